/*
 * Builds the one-line texts of the failure card. Each reason overload maps a failure code to short
 * words and returns an empty string for `none`. line() joins an action, a quoted name and a
 * reason. unreadLine reports what a document left unread, and summary caps a list at maxNamedLines
 * lines plus a count of the rest.
 */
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
    // Reached only for `none`, which gives an empty reason.
    return {};
}

juce::String missingOrNotAFile (const juce::File& file)
{
    // A File with an empty path counts as not found, just like one that does not exist.
    if (file.getFullPathName().isEmpty() || ! file.exists())
        return "file not found";
    if (! file.existsAsFile())
        return "not a regular file";
    return {};
}

juce::String reason (const SafeJson::FileDocument& document, const juce::String& notThis)
{
    using P = SafeJson::FileProblem;
    const SafeJson::Limits limits;
    // unreadFrom is a zero-based offset and is shown one-based: an offset of 0 reads as "byte 1".
    const auto byte = juce::String (document.unreadFrom + 1);

    switch (document.problem)
    {
        case P::notAFile:   return "not a regular file";
        case P::unreadable: return "file could not be read";
        // The shift by 20 divides by 1048576 and drops the fraction, so a limit of 10485760 bytes
        // reads "over 10 MB".
        case P::tooLarge:   return "file too large (over " + juce::String ((juce::int64) (limits.maxBytes >> 20)) + " MB)";
        case P::empty:      return "the file is empty";
        case P::notUtf8:    return "not UTF-8 text";
        case P::notText:    return "not text (a zero byte at byte " + byte + ")";
        case P::tooDeep:    return "nested more than " + juce::String (limits.maxDepth) + " levels deep";
        // The caller supplies the words for a file that parsed as no JSON document.
        case P::notJson:    return notThis;
        case P::none:       break;
    }
    return {};
}

juce::String unreadLine (const juce::String& fileName, const SafeJson::FileDocument& document, const juce::String& what)
{
    // A file that failed to read, or one with nothing unread (a negative offset), gives no line.
    if (document.problem != SafeJson::FileProblem::none || document.unreadFrom < 0)
        return {};

    return "Could not use \"" + fileName + "\" from byte " + juce::String (document.unreadFrom + 1) + " on: "
         + (document.unreadAtZeroByte ? juce::String ("a zero byte ends the text") : "text after the " + what);
}

juce::String summary (const juce::StringArray& lines)
{
    juce::StringArray shown;
    // For example, five lines show the first three, then "(and 2 more)"; three or fewer are all
    // shown with no count.
    for (int i = 0; i < juce::jmin (lines.size(), maxNamedLines); ++i)
        shown.add (lines[i]);

    if (lines.size() > maxNamedLines)
        shown.add ("(and " + juce::String (lines.size() - maxNamedLines) + " more)");

    return shown.joinIntoString ("\n");
}
}
