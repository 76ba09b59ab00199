#pragma once

#include <juce_core/juce_core.h>

// The program's JSON text writer. Every document whose exact text matters (the state block,
// pattern and kit files, favourites, request bodies) is written here, never with juce::JSON.
//
// Layout, multi-line form: "{" or "[" ends its line, members and elements one per line indented
// two spaces deeper than the line that opened them, "}" or "]" on a line of its own at the
// opener's indentation, a comma directly after every member but the last, "key": value with
// one blank after the colon, CRLF line ends, no line end after the last character. An empty
// array is "[]"; an empty object is "{", a line end and "}".
// One-line form: {"a": 1, "b": [1, 2]}, members and elements separated by a comma and a blank.
//
// Values: void, undefined and anything without a JSON form (methods, binary data) are null;
// ints and int64s are decimal; doubles follow formatDouble; strings follow escapeString.
namespace JsonWriter
{
    enum class Layout
    {
        multiLine,
        oneLine
    };

    // The whole document as text.
    juce::String toString (const juce::var& value, Layout layout = Layout::multiLine);

    // The whole document as UTF-8 bytes, no terminating zero.
    juce::MemoryBlock toUtf8 (const juce::var& value, Layout layout = Layout::multiLine);

    // Writes the document's UTF-8 bytes to a stream.
    void write (juce::OutputStream& out, const juce::var& value, Layout layout = Layout::multiLine);

    // The text of one double:
    //  - NaN or infinite: null
    //  - 0.00001 < |v| < 1000000, whole: the integer digits and ".0" (100.0, -4.0)
    //  - 0.00001 < |v| < 1000000, not whole: fixed with 15 decimals, trailing zeros removed
    //    (0.5, 0.300000011920929)
    //  - otherwise (zero included): 15-decimal exponent form, trailing mantissa zeros removed
    //    (one digit stays), no "+" and no leading zeros in the exponent, a zero exponent left
    //    out (0.0, 2.5e6, 9.999999974752427e-7)
    // Independent of the C locale.
    juce::String formatDouble (double value);

    // The inside of a JSON string (no quotes): \" and \\; \b \f \n \r \t; other characters below
    // 32 as \u00xx (lower-case hex); everything else as raw UTF-8. Code points that cannot be
    // UTF-8 (lone surrogates, values above U+10FFFF) become U+FFFD, so the output is always
    // valid UTF-8; a surrogate pair held as two code points is joined into one.
    juce::String escapeString (const juce::String& text);
}
