#pragma once

#include <juce_core/juce_core.h>

#include "SettingRanges.h"

#include <optional>

// Reads the keys of one object of a document the user picked (a pattern or a drum kit) by type
// and range. A key present with a value of another type, or a number outside its range, is no
// value: it is named in `unusable` as a card says it and counted in `wrong`.
//     Could not use "gain" in "sampleSettings" of Kick: not from -12 to 12 dB
// A number is finite, and 0 or one a float holds at full precision: every number a document
// sets is kept as a float or an int, and one as close to 0 as 1e-320 would be kept as 0 or a
// subnormal ("too close to 0").
struct DocumentReader
{
    enum class Kind { flag, number, text, list, object };

    const juce::DynamicObject& object;
    juce::String where;             // " of Kick" and the like; empty at the top level
    juce::StringArray& unusable;
    int wrong = 0;

    // The value when present and of the kind; void when absent or of another kind.
    juce::var get (const char* key, Kind kind);

    // Present and of the kind: the value; absent or of another kind: empty.
    std::optional<bool> flag (const char* key);

    // A number inside the range (an integer key is cut toward zero first); empty when absent,
    // and also, named, when of another kind or outside the range.
    std::optional<double> number (const char* key, const SettingRanges::Range& range, bool integer = false);

    // The object a value holds (not an array); null for anything else.
    static const juce::DynamicObject* asObject (const juce::var& v);

    // The line for the elements of a list past the `used` first ones, of `total`, counted
    // from 1: "Could not use track 8: <reason>" or "Could not use tracks 8 to 9: <reason>".
    static juce::String linePast (const juce::String& one, const juce::String& many, int used, int total,
                                  const juce::String& reason);
};
