#pragma once

#include <juce_core/juce_core.h>

#include "SafeJson.h"
#include "SamplePlayer.h"

// The words of the failure card when a file or folder could not be used. Every road that loads
// a sample, a pattern or a kit file, or opens a folder, says it the same way, in one line:
//     Could not load "kick.wav": not an audio file this plug-in reads
namespace LoadFailure
{
    // `Could not <action> "<name>": <reason>`.
    juce::String line (const juce::String& action, const juce::String& name, const juce::String& reason);

    // Why a sample file was refused.
    juce::String reason (SamplePlayer::ReadFailure failure);

    // "file not found" or "not a regular file" for a file that is missing or is no regular file
    // (a folder, a device); empty for a regular file.
    juce::String missingOrNotAFile (const juce::File& file);

    // Why a pattern or kit file read by SafeJson::readFile could not be used; `notThis` is the
    // reason for a file that holds no JSON document ("not a pattern file"). Empty when read.
    juce::String reason (const SafeJson::FileDocument& document, const juce::String& notThis);

    // The line for what a read document left unread: text after it, or from a zero byte on.
    // `what` names the document ("pattern", "drum kit"). Empty when all of it was read.
    juce::String unreadLine (const juce::String& fileName, const SafeJson::FileDocument& document, const juce::String& what);

    // Most failure lines one card names; the rest are counted.
    inline constexpr int maxNamedLines = 3;

    // Several failures on one card: the first maxNamedLines lines, one per line, then
    // "(and N more)" on a line of its own when there were more.
    juce::String summary (const juce::StringArray& lines);
}
