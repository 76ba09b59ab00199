#pragma once

#include <juce_core/juce_core.h>

#include "SettingRanges.h"

#include <array>
#include <optional>
#include <vector>

// Drum kit documents read by type and range, as pattern documents are: a key present with a
// value of another type, or a number outside the range of its knob, is no value; nothing is
// taken from it and it is named in `unusable`. An absent setting reads as a fresh track's.
namespace KitFiles
{
    struct EntryValues
    {
        // An object holding a key that can be used (or no key at all). An entry that is not
        // present leaves its track as it is; one that is no object is named.
        bool present = false;
        std::optional<juce::String> samplePath;  // empty when absent or not text
        // In the order of SettingRanges::sampleSettings; empty: the track keeps its value.
        std::array<std::optional<float>, SettingRanges::sampleSettings.size()> settings;
    };

    struct KitValues
    {
        bool isKit = false;                // an object whose "tracks" is a list
        std::vector<EntryValues> entries;  // its first seven elements
        juce::StringArray unusable;        // one line per value that cannot be used, and one for
                                           // the elements past the seventh

        // Whether applying it would set anything: a present entry.
        bool setsAnything() const;
    };

    KitValues readKit (const juce::var& document);
}
