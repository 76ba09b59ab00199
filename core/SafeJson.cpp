#include "SafeJson.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int measureDepth (const char* text, size_t numBytes, int stopAbove) noexcept
{
    int depth = 0, deepest = 0;
    char quote = 0;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const char c = text[i];

        if (quote != 0)
        {
            if (c == '\\')
                ++i; // the escaped character never ends the string
            else if (c == quote)
                quote = 0;

            continue;
        }

        switch (c)
        {
            case '"':
            case '\'':
                quote = c;
                break;

            case '[':
            case '{':
                if (++depth > deepest)
                {
                    deepest = depth;

                    if (deepest > stopAbove)
                        return deepest;
                }
                break;

            case ']':
            case '}':
                if (depth > 0)
                    --depth;
                break;

            default:
                break;
        }
    }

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

    if (juce::JSON::parse (juce::String::fromUTF8 (bytes, (int) numBytes), result).failed())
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

    // Opens without blocking (a FIFO would otherwise wait for a writer) and checks the
    // opened object itself, so the check and the read concern the same file.
    bool openRegularFile (const juce::File& file, juce::int64 maxBytes, FileHandle& handle, juce::int64& size)
    {
        handle.fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

        if (handle.fd < 0)
            return false;

        struct stat info {};

        if (::fstat (handle.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
            return false;

        size = (juce::int64) info.st_size;
        return true;
    }
}

bool isRegularFileNoLargerThan (const juce::File& file, juce::int64 maxBytes)
{
    if (file.getFullPathName().isEmpty())
        return false;

    FileHandle handle;
    juce::int64 size = 0;
    return openRegularFile (file, maxBytes, handle, size);
}

juce::var parseFile (const juce::File& file, const Limits& limits)
{
    if (file.getFullPathName().isEmpty())
        return {};

    FileHandle handle;
    juce::int64 size = 0;

    if (! openRegularFile (file, (juce::int64) limits.maxBytes, handle, size))
        return {};

    // Read at most one byte more than allowed: a file that grew since fstat is refused too.
    juce::MemoryBlock bytes ((size_t) size + 1);
    size_t total = 0;

    for (;;)
    {
        if (total == bytes.getSize())
        {
            if (total > limits.maxBytes)
                return {};

            bytes.ensureSize (total + 1);
        }

        auto n = ::read (handle.fd, static_cast<char*> (bytes.getData()) + total, bytes.getSize() - total);

        if (n < 0)
            return {};

        if (n == 0)
            break;

        total += (size_t) n;

        if (total > limits.maxBytes)
            return {};
    }

    return parse (bytes.getData(), total, limits);
}
}
