#include "LoadFailure.h"

namespace LoadFailure
{
juce::String line (const juce::String& action, const juce::String& name, const juce::String& reason)
{
    return "Could not " + action + " \"" + name + "\": " + reason;
}

juce::String reason (SamplePlayer::ReadFailure failure)
{
    using F = SamplePlayer::ReadFailure;
    switch (failure)
    {
        case F::missing:         return "file not found";
        case F::notAFile:        return "not a regular file";
        case F::tooLarge:        return "file too large";
        case F::unreadable:      return "file could not be read";
        case F::notAudio:        return "not an audio file this plug-in reads";
        case F::badChannelCount: return "unsupported number of channels";
        case F::tooLong:         return "too long for a sample";
        case F::badSampleRate:   return "unsupported sample rate";
        case F::outOfMemory:     return "not enough memory";
        case F::noFrames:        return "holds no audio";
        case F::none:            break;
    }
    return {};
}

juce::String missingOrNotAFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.exists())
        return "file not found";
    if (! file.existsAsFile())
        return "not a regular file";
    return {};
}

juce::String summary (const juce::StringArray& lines)
{
    juce::StringArray shown;
    for (int i = 0; i < juce::jmin (lines.size(), maxNamedLines); ++i)
        shown.add (lines[i]);

    if (lines.size() > maxNamedLines)
        shown.add ("(and " + juce::String (lines.size() - maxNamedLines) + " more)");

    return shown.joinIntoString ("\n");
}
}
