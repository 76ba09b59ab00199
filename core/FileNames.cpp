/*
 * Turns a typed name into a file name and gives user-facing reasons when a name or a write fails.
 * `fromTyped` drops characters, strips leading dots, tildes and blanks, then caps length.
 * `whyUnusable` judges by `fromTyped`'s result, so the two always agree. `whyNotWritten` checks
 * the file system in order and falls back to a generic sentence.
 */
#include "FileNames.h"

#include <unistd.h>

namespace FileNames
{
namespace
{
    bool isControl (juce::juce_wchar c)
    {
        // C0 controls, DEL and C1 controls.
        return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
    }

    // Separators of any platform and the characters common file systems refuse.
    bool isRefused (juce::juce_wchar c)
    {
        return juce::CharPointer_ASCII ("/\\<>:\"|?*").indexOf (c) >= 0;
    }

    juce::String quoted (const juce::String& name)
    {
        return "\"" + name + "\"";
    }
}

juce::String fromTyped (const juce::String& typed)
{
    juce::String name;
    for (auto p = typed.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! isControl (c) && ! isRefused (c))
            name += juce::String::charToString (c);
    }

    // Leading dots would hide the file or step out of the folder; a leading tilde reads as a
    // home folder.
    for (;;)
    {
        // Repeats because trimming and stripping uncover each other: " . ~x" becomes ". ~x", then
        // " ~x", then "x".
        auto stripped = name.trim().trimCharactersAtStart (".~");
        if (stripped == name)
            break;
        name = stripped;
    }

    if (name.length() > maxLength)
        name = name.substring (0, maxLength);
    // The byte cap can cut further: 100 three-byte characters are 300 bytes, trimmed to 66
    // characters.
    while (name.getNumBytesAsUTF8() > (size_t) maxBytes)
        name = name.dropLastCharacters (1);

    return name.trimEnd();
}

juce::String whyUnusable (const juce::String& typed)
{
    if (fromTyped (typed).isNotEmpty())
        return {};
    if (typed.trim().isEmpty())
        return "Enter a name.";
    return "A name needs more than dots, blanks, ~ and / \\ < > : \" | ? *";
}

juce::String whyNotWritten (const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    if (! folder.exists())
        return "the folder " + quoted (folder.getFileName()) + " does not exist";
    if (! folder.isDirectory())
        return quoted (folder.getFileName()) + " is a file, not a folder";
    if (file.isDirectory())
        return "a folder has that name";
    // Creating an entry needs both write and search permission on the folder.
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return "the folder " + quoted (folder.getFileName()) + " cannot be written";
    if (file.exists() && ! file.hasWriteAccess())
        return "the file cannot be written";
    return "the file system refused it";
}
}
