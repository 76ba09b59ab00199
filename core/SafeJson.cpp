#include "SafeJson.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace SafeJson
{
bool isValidUtf8 (const void* data, size_t numBytes) noexcept
{
    auto* p = static_cast<const unsigned char*> (data);
    auto* end = p + numBytes;

    while (p < end)
    {
        const unsigned char c = *p;

        if (c < 0x80)
        {
            ++p;
            continue;
        }

        int extra = 0;
        juce::uint32 cp = 0, minimum = 0;

        if      (c >= 0xc2 && c <= 0xdf) { extra = 1; cp = c & 0x1fu; minimum = 0x80; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; cp = c & 0x0fu; minimum = 0x800; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; cp = c & 0x07u; minimum = 0x10000; }
        else return false;

        if (end - p <= extra)
            return false;

        for (int i = 1; i <= extra; ++i)
        {
            const unsigned char cont = p[i];

            if ((cont & 0xc0) != 0x80)
                return false;

            cp = (cp << 6) | (cont & 0x3fu);
        }

        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        p += extra + 1;
    }

    return true;
}

namespace
{
    // Walks the brackets of a JSON text from `from` on, outside its strings: onDepth (the depth
    // after the bracket) for each, stopping at the first for which it says true. Returns where it
    // stopped, or numBytes.
    template <typename OnDepth>
    size_t walkBrackets (const char* text, size_t from, size_t numBytes, OnDepth&& onDepth) noexcept
    {
        int depth = 0;
        char quote = 0;

        for (size_t i = from; i < numBytes; ++i)
        {
            const char c = text[i];

            if (quote != 0)
            {
                if (c == '\\')
                    ++i; // the escaped character never ends the string
                else if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '[' || c == '{')
            {
                if (onDepth (++depth))
                    return i;
            }
            else if ((c == ']' || c == '}') && depth > 0)
            {
                if (onDepth (--depth))
                    return i;
            }
        }

        return numBytes;
    }
}

namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    // The digits without their leading zeros (one zero stays for zero).
    void skipLeadingZeros (const char*& digits, size_t& count) noexcept
    {
        while (count > 1 && *digits == '0')
        {
            ++digits;
            --count;
        }
    }

    // Whether the digits (no sign) name a number above the largest 64-bit integer.
    bool exceedsInt64 (const char* digits, size_t count) noexcept
    {
        skipLeadingZeros (digits, count);
        static constexpr char largest[] = "9223372036854775807";
        constexpr size_t largestDigits = sizeof (largest) - 1;
        return count > largestDigits || (count == largestDigits && std::memcmp (digits, largest, count) > 0);
    }

    // The parser reads an exponent into an int that wraps: 1e4294967297 would read as 10. An
    // exponent of more digits than this is one no double reaches (the text is far shorter
    // than the digits a mantissa would need to bring it back): it is read as this one.
    constexpr char largestExponent[] = "999999999";

    // A change the parser needs: the bytes from `begin` to `end` replaced by `text`.
    struct Edit
    {
        size_t begin, end;
        std::string text;
    };

    // The double a number's text names, read as strtod reads it in the C locale (the parser's
    // own reading, whatever the program's locale).
    double readExactly (const std::string& number)
    {
        static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
        return strtod_l (number.c_str(), nullptr, cLocale);
    }

    // Text the parser reads as `d` (finite, above 0): its 18 significant digits with an exponent
    // the parser takes. It reads any exponent below -308 as zero, so a smaller number is
    // written as a fraction of 1e-307 (the parser keeps 18 of its digits, ample for the few
    // a number that small has).
    std::string textForParser (double d)
    {
        char printed[48];
        const auto written = std::to_chars (printed, printed + sizeof (printed), d, std::chars_format::scientific, 17);
        const char* first = printed;
        const char* end = written.ptr;
        const char* e = std::find (first, end, 'e');  // D.DDDDDDDDDDDDDDDDDe-XXX
        std::string digits;
        for (const char* p = first; p < e; ++p)
            if (isDigit (*p))
                digits += *p;
        const int exponent = std::atoi (std::string (e + 1, end).c_str());

        if (exponent >= -307)
            return digits.substr (0, 1) + "." + digits.substr (1) + "e" + std::to_string (exponent);

        auto fraction = std::string ((size_t) (-308 - exponent), '0') + digits;
        fraction.resize (18);
        return "0." + fraction + "e-307";
    }

    // The numbers of the text the parser would read wrongly. An integer (digits without a
    // fraction or exponent) that no 64-bit integer holds is given a fraction, so it reads as
    // the double it is; an exponent too long for an int becomes largestExponent. A number other
    // than zero that the parser reads as zero (an exponent below -308: 1e-320, and 100e-310,
    // which is 1e-308) is written so that it reads as its double; one too close to zero for
    // any double, as the smallest there is.
    std::vector<Edit> findNumbersToMend (const char* text, size_t numBytes)
    {
        std::vector<Edit> edits;
        char quote = 0;

        for (size_t i = 0; i < numBytes; ++i)
        {
            const char c = text[i];

            if (quote != 0)
            {
                if (c == '\\')
                    ++i;
                else if (c == quote)
                    quote = 0;
                continue;
            }

            if (c == '"' || c == '\'')
            {
                quote = c;
                continue;
            }

            if (! isDigit (c))
                continue;

            // A number from its first digit (a sign before it is the parser's): digits, a
            // fraction, an exponent.
            const auto digitsFrom = [text, numBytes] (size_t from)
            {
                while (from < numBytes && isDigit (text[from]))
                    ++from;
                return from;
            };
            const size_t begin = i;
            size_t end = digitsFrom (begin);
            const size_t integerEnd = end;
            if (end < numBytes && text[end] == '.')
                end = digitsFrom (end + 1);
            const size_t mantissaEnd = end;

            size_t exponentBegin = mantissaEnd;
            if (end < numBytes && (text[end] == 'e' || text[end] == 'E'))
            {
                exponentBegin = end + 1;
                if (exponentBegin < numBytes && (text[exponentBegin] == '-' || text[exponentBegin] == '+'))
                    ++exponentBegin;
                if (digitsFrom (exponentBegin) > exponentBegin)
                    end = digitsFrom (exponentBegin);
            }
            const bool hasExponent = end > mantissaEnd;
            i = end - 1;

            if (! hasExponent)
            {
                if (mantissaEnd == integerEnd && exceedsInt64 (text + begin, integerEnd - begin))
                    edits.push_back ({ end, end, ".0" });
                continue;
            }

            auto* exponentDigits = text + exponentBegin;
            auto exponentCount = end - exponentBegin;
            skipLeadingZeros (exponentDigits, exponentCount);
            const bool longExponent = exponentCount >= sizeof (largestExponent);

            const auto mantissa = std::string (text + begin, mantissaEnd - begin);
            const bool zero = mantissa.find_first_of ("123456789") == std::string::npos;
            const auto asRead = std::string (text + begin, exponentBegin - begin)
                              + (longExponent ? std::string (largestExponent) : std::string (exponentDigits, exponentCount));
            auto parserReads = juce::CharPointer_UTF8 (asRead.c_str());

            if (! zero && juce::CharacterFunctions::readDoubleValue (parserReads) == 0.0)
            {
                const auto exact = readExactly (asRead);
                edits.push_back ({ begin, end, textForParser (exact > 0.0 ? exact : std::numeric_limits<double>::denorm_min()) });
            }
            else if (longExponent)
            {
                edits.push_back ({ exponentBegin, end, largestExponent });
            }
        }

        return edits;
    }

    bool parseText (const char* text, size_t numBytes, juce::var& result)
    {
        const auto edits = findNumbersToMend (text, numBytes);

        juce::String source;
        if (edits.empty())
        {
            source = juce::String::fromUTF8 (text, (int) numBytes);
        }
        else
        {
            juce::MemoryOutputStream mended (numBytes + 16 * edits.size());
            size_t from = 0;
            for (const auto& edit : edits)
            {
                mended.write (text + from, edit.begin - from);
                mended.write (edit.text.data(), edit.text.size());
                from = edit.end;
            }
            mended.write (text + from, numBytes - from);
            source = mended.toUTF8();
        }

        return juce::JSON::parse (source, result).wasOk();
    }
}

int measureDepth (const char* text, size_t numBytes, int stopAbove) noexcept
{
    int deepest = 0;
    walkBrackets (text, 0, numBytes, [&] (int depth)
    {
        deepest = std::max (deepest, depth);
        return deepest > stopAbove;
    });
    return deepest;
}

juce::var parse (const void* data, size_t numBytes, const Limits& limits)
{
    if (data == nullptr || numBytes == 0 || numBytes > limits.maxBytes)
        return {};

    auto* bytes = static_cast<const char*> (data);

    if (auto* zero = static_cast<const char*> (std::memchr (bytes, 0, numBytes)))
        numBytes = (size_t) (zero - bytes);

    if (numBytes == 0
        || ! isValidUtf8 (bytes, numBytes)
        || measureDepth (bytes, numBytes, limits.maxDepth) > limits.maxDepth)
        return {};

    juce::var result;

    if (! parseText (bytes, numBytes, result))
        return {};

    return result;
}

juce::var parse (const juce::String& text, const Limits& limits)
{
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), limits);
}

namespace
{
    struct FileHandle
    {
        int fd = -1;
        ~FileHandle() { if (fd >= 0) ::close (fd); }
    };

    enum class OpenResult { ok, cannotOpen, notRegular, tooLarge };

    // Opens without blocking (a FIFO would otherwise wait for a writer) and checks the
    // opened object itself, so the check and the read concern the same file.
    OpenResult openRegularFile (const juce::File& file, juce::int64 maxBytes, FileHandle& handle, juce::int64& size)
    {
        handle.fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (handle.fd < 0)
            return errno == ENOENT || errno == ENOTDIR ? OpenResult::notRegular : OpenResult::cannotOpen;

        struct stat info {};

        if (::fstat (handle.fd, &info) != 0)
            return OpenResult::cannotOpen;
        if (! S_ISREG (info.st_mode))
            return OpenResult::notRegular;

        size = (juce::int64) info.st_size;
        return size > maxBytes ? OpenResult::tooLarge : OpenResult::ok;
    }

    enum class ReadResult { ok, failed, tooLarge };

    // Reads at most one byte more than allowed: a file that grew since fstat is refused too.
    // A file that holds more than its size said (one being written, or a /proc file, which
    // says 0) is read into a buffer that doubles, so it takes a few reads, not one per byte.
    ReadResult readAll (const FileHandle& handle, juce::int64 size, size_t maxBytes, juce::MemoryBlock& bytes, size_t& total)
    {
        constexpr size_t smallestGrowth = 64 * 1024;
        const size_t limit = maxBytes + 1;
        bytes.setSize (juce::jmin ((size_t) size + 1, limit));
        total = 0;

        for (;;)
        {
            if (total == bytes.getSize())
            {
                if (total > maxBytes)
                    return ReadResult::tooLarge;

                bytes.setSize (juce::jmin (limit, total + juce::jmax (total, smallestGrowth)));
            }

            const auto n = ::read (handle.fd, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total);

            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                return ReadResult::failed;
            }

            if (n == 0)
                return ReadResult::ok;

            total += (size_t) n;

            if (total > maxBytes)
                return ReadResult::tooLarge;
        }
    }

    bool isJsonSpace (char c) noexcept
    {
        return c == ' ' || (c >= 9 && c <= 13);
    }
}

bool isRegularFileNoLargerThan (const juce::File& file, juce::int64 maxBytes)
{
    if (file.getFullPathName().isEmpty())
        return false;

    FileHandle handle;
    juce::int64 size = 0;
    return openRegularFile (file, maxBytes, handle, size) == OpenResult::ok;
}

juce::var parseFile (const juce::File& file, const Limits& limits)
{
    if (file.getFullPathName().isEmpty())
        return {};

    FileHandle handle;
    juce::int64 size = 0;

    if (openRegularFile (file, (juce::int64) limits.maxBytes, handle, size) != OpenResult::ok)
        return {};

    juce::MemoryBlock bytes;
    size_t total = 0;

    if (readAll (handle, size, limits.maxBytes, bytes, total) != ReadResult::ok)
        return {};

    return parse (bytes.getData(), total, limits);
}

size_t findDocumentEnd (const char* text, size_t numBytes) noexcept
{
    size_t i = 0;
    while (i < numBytes && isJsonSpace (text[i]))
        ++i;

    if (i == numBytes || (text[i] != '{' && text[i] != '['))
        return 0;

    const auto last = walkBrackets (text, i, numBytes, [] (int depth) { return depth == 0; });
    return last < numBytes ? last + 1 : 0;
}

FileDocument readBytes (const void* data, size_t numBytes, const Limits& limits)
{
    FileDocument document;
    document.size = numBytes;

    if (numBytes > limits.maxBytes)
    {
        document.problem = FileProblem::tooLarge;
        return document;
    }

    auto* bytes = static_cast<const char*> (data);
    size_t begin = 0, end = numBytes;

    if (numBytes >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
        begin = 3;

    const char* zero = numBytes > begin ? static_cast<const char*> (std::memchr (bytes + begin, 0, numBytes - begin)) : nullptr;
    if (zero != nullptr)
        end = (size_t) (zero - bytes);

    auto isBlank = [bytes] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
            if (! isJsonSpace (bytes[i]))
                return false;
        return true;
    };

    auto fail = [&document, zero, end] (FileProblem problem)
    {
        // Before a zero byte, text that is no document says less than the zero byte does.
        document.problem = zero != nullptr && (problem == FileProblem::notJson || problem == FileProblem::empty)
                               ? FileProblem::notText : problem;
        if (zero != nullptr)
        {
            document.unreadFrom = (juce::int64) end;
            document.unreadAtZeroByte = true;
        }
        return document;
    };

    if (isBlank (begin, end))
        return fail (FileProblem::empty);

    if (! isValidUtf8 (bytes + begin, end - begin))
        return fail (FileProblem::notUtf8);

    if (measureDepth (bytes + begin, end - begin, limits.maxDepth) > limits.maxDepth)
        return fail (FileProblem::tooDeep);

    juce::var result;
    if (! parseText (bytes + begin, end - begin, result)
        || ! (result.isArray() || result.getDynamicObject() != nullptr))
        return fail (FileProblem::notJson);

    document.value = result;

    // (The parser took the text, so its brackets close; the scan finds where.)
    const auto length = findDocumentEnd (bytes + begin, end - begin);
    for (size_t i = length > 0 ? begin + length : end; i < end; ++i)
    {
        if (! isJsonSpace (bytes[i]))
        {
            document.unreadFrom = (juce::int64) i;
            return document;
        }
    }

    if (zero != nullptr)
    {
        document.unreadFrom = (juce::int64) end;
        document.unreadAtZeroByte = true;
    }

    return document;
}

FileDocument readFile (const juce::File& file, const Limits& limits)
{
    FileDocument document;

    FileHandle handle;
    juce::int64 size = 0;

    switch (file.getFullPathName().isEmpty() ? OpenResult::notRegular
                                             : openRegularFile (file, (juce::int64) limits.maxBytes, handle, size))
    {
        case OpenResult::ok:         break;
        case OpenResult::cannotOpen: document.problem = FileProblem::unreadable; return document;
        case OpenResult::notRegular: document.problem = FileProblem::notAFile; return document;
        case OpenResult::tooLarge:   document.problem = FileProblem::tooLarge; document.size = (size_t) size; return document;
    }

    juce::MemoryBlock bytes;
    size_t total = 0;

    switch (readAll (handle, size, limits.maxBytes, bytes, total))
    {
        case ReadResult::ok:       break;
        case ReadResult::failed:   document.problem = FileProblem::unreadable; return document;
        case ReadResult::tooLarge: document.problem = FileProblem::tooLarge; return document;
    }

    return readBytes (bytes.getData(), total, limits);
}
}
