/*
 * Writes a juce::var tree as JSON bytes to an output stream. writeValue picks a writer by the
 * var's kind: writeQuoted, writeDouble, writeArray or writeObject. The container writers call
 * writeValue again for each element or member, two spaces deeper, and writeItemEnd sets the
 * separators for the layout. Each piece goes out through writeBytes as raw bytes. write begins at
 * indent 0, and toUtf8 and toString wrap it around a MemoryOutputStream; formatDouble and
 * escapeString call writeDouble and writeEscaped directly.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace JsonWriter
{
namespace
{
    // Raw bytes to the stream (operator<< on a String would re-encode).
    void writeBytes (juce::OutputStream& out, const char* bytes, size_t numBytes)
    {
        out.write (bytes, numBytes);
    }

    void writeAscii (juce::OutputStream& out, const char* text)
    {
        writeBytes (out, text, std::strlen (text));
    }

    void writeLineEnd (juce::OutputStream& out) { writeBytes (out, "\r\n", 2); }

    void writeSpaces (juce::OutputStream& out, int count)
    {
        out.writeRepeatedByte (' ', (size_t) count);
    }

    // Removes trailing zeros of the fraction in [begin, end), keeping one digit after the point.
    char* trimFraction (char* begin, char* end)
    {
        // With no point in the text there is no fraction to trim, and the end comes back
        // unchanged.
        auto* point = static_cast<char*> (std::memchr (begin, '.', (size_t) (end - begin)));

        if (point == nullptr)
            return end;

        // The bound point + 2 keeps one digit after the point: "0.500000000000000" becomes "0.5",
        // and "2.000" becomes "2.0".
        while (end > point + 2 && end[-1] == '0')
            --end;

        return end;
    }

    void writeEscaped (juce::OutputStream& out, const juce::String& text)
    {
        auto p = text.getCharPointer();
        char buffer[8];

        for (;;)
        {
            // Reads code points, not bytes. A zero code point is the end of the text, so the loop
            // returns there.
            auto c = (juce::uint32) p.getAndAdvance();

            if (c == 0)
                return;

            // For a high surrogate, the next code point is only peeked at. It is taken only when
            // it is a low surrogate: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. Otherwise only the high one becomes U+FFFD, and the next code point, even
            // the terminating zero, is read in the next round.
            if (c >= 0xd800 && c <= 0xdbff)
            {
                // A pair that arrived as two code points (a JSON \u escape pair) is one character.
                auto next = p;
                auto low = (juce::uint32) next.getAndAdvance();

                if (low >= 0xdc00 && low <= 0xdfff)
                {
                    c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                    p = next;
                }
                else
                {
                    c = 0xfffd;
                }
            }
            else if ((c >= 0xdc00 && c <= 0xdfff) || c > 0x10ffff)
            {
                c = 0xfffd;
            }

            // `continue` inside the switch goes on with the outer for loop, so an escaped
            // character is not also written as UTF-8 below.
            switch (c)
            {
                case '"':  writeAscii (out, "\\\""); continue;
                case '\\': writeAscii (out, "\\\\"); continue;
                case '\b': writeAscii (out, "\\b");  continue;
                case '\f': writeAscii (out, "\\f");  continue;
                case '\n': writeAscii (out, "\\n");  continue;
                case '\r': writeAscii (out, "\\r");  continue;
                case '\t': writeAscii (out, "\\t");  continue;
                default: break;
            }

            if (c < 32)
            {
                static const char hex[] = "0123456789abcdef";
                const char escape[] = { '\\', 'u', '0', '0', hex[c >> 4], hex[c & 15] };
                writeBytes (out, escape, sizeof (escape));
                continue;
            }

            // By this point c is a valid scalar value (U+FFFD at worst), so its UTF-8 form is at
            // most four bytes and fits the buffer.
            juce::CharPointer_UTF8 dest (buffer);
            dest.write ((juce::juce_wchar) c);
            writeBytes (out, buffer, (size_t) (dest.getAddress() - buffer));
        }
    }

    void writeQuoted (juce::OutputStream& out, const juce::String& text)
    {
        writeBytes (out, "\"", 1);
        writeEscaped (out, text);
        writeBytes (out, "\"", 1);
    }

    void writeDouble (juce::OutputStream& out, double value)
    {
        char buffer[64];
        auto* end = buffer;
        auto magnitude = std::abs (value);

        // NaN and infinities have no JSON number form, so they become null.
        if (! std::isfinite (value))
        {
            writeAscii (out, "null");
            return;
        }

        // Zero fails this test, so it goes to the exponent form: "0.000000000000000e+00" trims to
        // "0.0", and its all-zero exponent is left out.
        if (magnitude > 0.00001 && magnitude < 1000000.0)
        {
            // Whole values are written fixed with one decimal, so 100 becomes "100.0". Other
            // values get 15 decimals and then have their trailing zeros trimmed.
            if (value == std::floor (value))
                end = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, 1).ptr;
            else
                end = trimFraction (buffer, std::to_chars (buffer, buffer + sizeof (buffer), value,
                                                           std::chars_format::fixed, 15).ptr);

            writeBytes (out, buffer, (size_t) (end - buffer));
            return;
        }

        // Exponent form: mantissa "d.ddd..." then "e", sign and digits.
        end = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific, 15).ptr;
        auto* e = static_cast<char*> (std::memchr (buffer, 'e', (size_t) (end - buffer)));
        jassert (e != nullptr);

        auto* mantissaEnd = trimFraction (buffer, e);
        writeBytes (out, buffer, (size_t) (mantissaEnd - buffer));

        auto* exponent = e + 1;
        bool negative = *exponent == '-';

        if (*exponent == '-' || *exponent == '+')
            ++exponent;

        // This stops one character before the end, so the last exponent digit stays even when it
        // is a zero.
        while (exponent < end - 1 && *exponent == '0')
            ++exponent;

        // Only "00" reaches this point, as a single '0', and then no exponent is written at all.
        if (exponent == end - 1 && *exponent == '0')
            return; // zero exponent: left out

        writeAscii (out, negative ? "e-" : "e");
        writeBytes (out, exponent, (size_t) (end - exponent));
    }

    void writeValue (juce::OutputStream& out, const juce::var& v, int indent, Layout layout);

    // After an array element or object member: a separator, and the line end of the layout.
    void writeItemEnd (juce::OutputStream& out, bool isLast, bool multi)
    {
        // In the multi-line form a comma and a line end follow each item, and the last item gets
        // only the line end. In the one-line form items are separated by ", " and nothing follows
        // the last one.
        if (! isLast)
        {
            if (multi) { writeBytes (out, ",", 1); writeLineEnd (out); }
            else       writeBytes (out, ", ", 2);
        }
        else if (multi)
        {
            writeLineEnd (out);
        }
    }

    void writeArray (juce::OutputStream& out, const juce::Array<juce::var>& array, int indent, Layout layout)
    {
        const bool multi = layout == Layout::multiLine;
        writeBytes (out, "[", 1);

        // An empty array skips the line ends and the indent, so it is written as "[]" in both
        // layouts.
        if (! array.isEmpty())
        {
            if (multi)
                writeLineEnd (out);

            for (int i = 0; i < array.size(); ++i)
            {
                if (multi)
                    writeSpaces (out, indent + 2);

                writeValue (out, array.getReference (i), indent + 2, layout);

                writeItemEnd (out, i == array.size() - 1, multi);
            }

            if (multi)
                writeSpaces (out, indent);
        }

        writeBytes (out, "]", 1);
    }

    void writeObject (juce::OutputStream& out, const juce::NamedValueSet& properties, int indent, Layout layout)
    {
        const bool multi = layout == Layout::multiLine;
        writeBytes (out, "{", 1);

        // Unlike arrays, objects always break the line after "{". An empty multi-line object is
        // therefore "{", a line end, the indent spaces and "}".
        if (multi)
            writeLineEnd (out);

        const int count = properties.size();

        for (int i = 0; i < count; ++i)
        {
            if (multi)
                writeSpaces (out, indent + 2);

            writeQuoted (out, properties.getName (i).toString());
            writeBytes (out, ": ", 2);
            writeValue (out, properties.getValueAt (i), indent + 2, layout);

            writeItemEnd (out, i == count - 1, multi);
        }

        if (multi)
            writeSpaces (out, indent);

        writeBytes (out, "}", 1);
    }

    void writeValue (juce::OutputStream& out, const juce::var& v, int indent, Layout layout)
    {
        if (v.isString())
        {
            writeQuoted (out, v.toString());
        }
        else if (v.isBool())
        {
            writeAscii (out, static_cast<bool> (v) ? "true" : "false");
        }
        else if (v.isInt() || v.isInt64())
        {
            writeAscii (out, juce::String (static_cast<juce::int64> (v)).toRawUTF8());
        }
        else if (v.isDouble())
        {
            writeDouble (out, static_cast<double> (v));
        }
        else if (auto* array = v.getArray())
        {
            writeArray (out, *array, indent, layout);
        }
        else if (auto* object = v.getDynamicObject())
        {
            writeObject (out, object->getProperties(), indent, layout);
        }
        else
        {
            writeAscii (out, "null");
        }
    }
}

void write (juce::OutputStream& out, const juce::var& value, Layout layout)
{
    writeValue (out, value, 0, layout);
}

juce::MemoryBlock toUtf8 (const juce::var& value, Layout layout)
{
    // 1024 is only the stream's starting capacity; it grows as needed.
    juce::MemoryOutputStream out (1024);
    write (out, value, layout);
    return out.getMemoryBlock();
}

juce::String toString (const juce::var& value, Layout layout)
{
    juce::MemoryOutputStream out (1024);
    write (out, value, layout);
    // Nothing writes a terminating zero, so the length comes from the stream's data size.
    return juce::String::fromUTF8 (static_cast<const char*> (out.getData()), (int) out.getDataSize());
}

juce::String formatDouble (double value)
{
    juce::MemoryOutputStream out (64);
    writeDouble (out, value);
    // formatDouble only ever writes ASCII, so reading the stream back as text changes nothing.
    return out.toString();
}

juce::String escapeString (const juce::String& text)
{
    juce::MemoryOutputStream out;
    // Only the inside of the string is written here; writeQuoted adds the quotes around it.
    writeEscaped (out, text);
    return juce::String::fromUTF8 (static_cast<const char*> (out.getData()), (int) out.getDataSize());
}
}
