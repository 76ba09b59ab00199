#pragma once

#include <juce_core/juce_core.h>
#include <limits>
#include <cmath>

// The one way JSON from outside (state blocks, pattern, kit, pack and preset-filter files,
// favourites, server answers) is parsed. juce::JSON::parse recurses without a limit, so the
// text is checked first: its size, that it is valid UTF-8, and its nesting depth. A text that
// fails a check is treated exactly like text that does not parse: the result is void.
//
// The text ends at its first zero byte, as a juce::String built from the bytes would.
// On success the result is what juce::JSON::parse gives (an object or an array; void for
// empty or blank text), except that an integer too large for 64 bits reads as the double it
// is, and an exponent too large for an int as the infinity it gives: JUCE's parser alone wraps
// both (18446744073709551632 would read as 16, 1.6e4294967297 as 16 too). A number other than
// zero never reads as zero: JUCE's parser reads every exponent below -308 as zero (1e-320, and
// 100e-310, which is 1e-308), here it reads as its double, and one too close to zero for any
// double (1e-400) as the smallest double of its sign.
namespace SafeJson
{
    struct Limits
    {
        size_t maxBytes = 16 * 1024 * 1024;
        int maxDepth = 64; // arrays and objects nested inside each other, the outermost counts 1
    };

    // True when the bytes are well-formed UTF-8: no stray or missing continuation bytes,
    // no overlong forms, no surrogates, nothing above U+10FFFF.
    bool isValidUtf8 (const void* data, size_t numBytes) noexcept;

    // Deepest nesting of arrays and objects in the text, with brackets inside strings (double
    // or single quoted, with backslash escapes) not counted. Stops scanning and returns a value
    // above `stopAbove` as soon as the depth exceeds it.
    int measureDepth (const char* text, size_t numBytes, int stopAbove) noexcept;

    // Checks and parses raw bytes. Void when too large, not UTF-8, too deep or not JSON.
    juce::var parse (const void* data, size_t numBytes, const Limits& limits = {});

    // The same for text already held as a String.
    juce::var parse (const juce::String& text, const Limits& limits = {});

    // The same for a file: it must be a regular file (not a folder, FIFO or device) no larger
    // than limits.maxBytes; its size is checked before it is read.
    juce::var parseFile (const juce::File& file, const Limits& limits = {});

    // A document the user picked (a pattern or kit file), read with a reason for each way it can
    // fail, and word of what of it was left unread.
    enum class FileProblem
    {
        none,
        notAFile,    // no regular file (a folder, a FIFO, a device), or gone
        unreadable,  // could not be opened or read
        tooLarge,    // above limits.maxBytes
        empty,       // no bytes, or only white space (and a byte-order mark)
        notUtf8,
        notText,     // a zero byte, and what comes before it is no document
        tooDeep,     // nested deeper than limits.maxDepth
        notJson      // no JSON object or array
    };

    struct FileDocument
    {
        juce::var value;                        // void unless problem is none
        FileProblem problem = FileProblem::none;
        size_t size = 0;                        // bytes in the file
        // Where the bytes that were not read begin: the first one after the document's closing
        // bracket that is not white space, or a zero byte (which ends the text; also given with
        // notText); -1 for none.
        juce::int64 unreadFrom = -1;
        bool unreadAtZeroByte = false;
    };

    // parseFile's checks, each with its own problem, for text that may begin with a UTF-8
    // byte-order mark (skipped). A document followed by more text, or by a zero byte, is read
    // and the rest reported in unreadFrom.
    FileDocument readFile (const juce::File& file, const Limits& limits = {});

    // The same for bytes already in memory.
    FileDocument readBytes (const void* data, size_t numBytes, const Limits& limits = {});

    // Where the JSON array or object that begins the text (after white space) ends: the index
    // after its closing bracket, brackets inside strings not counted. 0 when the text does not
    // begin with one or it is not closed.
    size_t findDocumentEnd (const char* text, size_t numBytes) noexcept;

    // True when the path names a regular file (symbolic links followed) of at most maxBytes.
    bool isRegularFileNoLargerThan (const juce::File& file, juce::int64 maxBytes);

    // A number read from a document as an int: cut toward zero and kept inside the int range
    // (a cast of a larger value would be undefined); NaN gives 0.
    inline int doubleToInt (double d) noexcept
    {
        if (std::isnan (d))
            return 0;
        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                                   (double) std::numeric_limits<int>::max(), std::trunc (d));
    }

    // A value read from a document as an int. A number is cut toward zero and kept inside the
    // int range: a 64-bit integer such as 4294967312 reads as the largest int, not as the 16
    // of its low bits. Any other value is converted as juce::var converts it.
    inline int toInt (const juce::var& v) noexcept
    {
        if (v.isDouble())
            return doubleToInt ((double) v);
        if (v.isInt64())
            return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                       (juce::int64) std::numeric_limits<int>::max(), (juce::int64) v);
        return (int) v;
    }
}
