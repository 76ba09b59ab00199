#pragma once

#include <juce_core/juce_core.h>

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

    // Most failure lines one card names; the rest are counted.
    inline constexpr int maxNamedLines = 3;

    // Several failures on one card: the first maxNamedLines lines, one per line, then
    // "(and N more)" on a line of its own when there were more.
    juce::String summary (const juce::StringArray& lines);
}
