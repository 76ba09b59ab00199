#pragma once

#include <juce_core/juce_core.h>

// The one rule that turns a name the user typed (a pattern, a kit, an export) into a file
// name, and the words that say why a name or a write could not be used.
namespace FileNames
{
    inline constexpr int maxLength = 100;  // characters
    inline constexpr int maxBytes = 200;   // UTF-8 bytes, well below a file name's 255

    // The typed name as a file name: trimmed, without control characters, path separators or
    // characters that file systems refuse (\ / < > : " | ? *), without leading dots, tildes and
    // blanks, at most maxLength characters and maxBytes bytes. Empty when nothing usable is left.
    juce::String fromTyped (const juce::String& typed);

    // Why the typed name gives no file name, as a sentence for a card; empty when it gives one.
    juce::String whyUnusable (const juce::String& typed);

    // Why a file could not be written, from what the file system shows now: its folder is
    // missing or is no folder, a folder holds the file's name, or the folder cannot be written.
    juce::String whyNotWritten (const juce::File& file);
}
