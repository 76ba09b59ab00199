#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

// The ranges a track's settings can take in the editor, for every reader of outside values:
// pattern and kit files take a value only inside its range (the rest is named to the user) and
// the state block reader keeps the sample settings inside them, so what a project holds is
// always something the controls could have set.
namespace SettingRanges
{
    struct Range
    {
        double min, max;
        const char* unit;  // empty for none

        // False for NaN.
        constexpr bool contains (double v) const noexcept { return v >= min && v <= max; }

        // A finite value kept inside the range; anything else (NaN, an infinity) the fallback.
        float limit (double v, float fallback) const noexcept
        {
            return std::isfinite (v) ? (float) juce::jlimit (min, max, v) : fallback;
        }

        // "from -12 to 12 dB", as a card says it.
        juce::String describe() const
        {
            auto number = [] (double d)
            {
                return d == std::floor (d) ? juce::String ((juce::int64) d) : juce::String (d);
            };
            auto text = "from " + number (min) + " to " + number (max);
            if (*unit != 0)
                text << " " << unit;
            return text;
        }
    };

    // A sound setting of a track's sample player, as kit and pattern files and the state block
    // name it, with the value of a fresh track.
    struct SampleSetting
    {
        const char* key;
        float defaultValue;
        Range range;
    };

    // The ranges of the track edit panel's Sample tab knobs (the panel takes them from here);
    // attack and decay have no knob, their ranges reach well past anything a drum sample needs.
    inline constexpr SampleSetting gain       { "gain",       0.0f,     { -12.0, 12.0, "dB" } };
    inline constexpr SampleSetting pitch      { "pitch",      0.0f,     { -12.0, 12.0, "semitones" } };
    inline constexpr SampleSetting lowCut     { "lowCut",     20.0f,    { 20.0, 2000.0, "Hz" } };
    inline constexpr SampleSetting highCut    { "highCut",    20000.0f, { 1000.0, 20000.0, "Hz" } };
    inline constexpr SampleSetting saturation { "saturation", 0.0f,     { 0.0, 100.0, "%" } };
    inline constexpr SampleSetting attack     { "attack",     0.0f,     { 0.0, 10000.0, "ms" } };
    inline constexpr SampleSetting decay      { "decay",      5000.0f,  { 0.0, 60000.0, "ms" } };

    // In the order kit and pattern files write them.
    inline constexpr std::array<SampleSetting, 7> sampleSettings { gain, pitch, lowCut, highCut, saturation, attack, decay };

    // Saved with the state only; the editor always sets them to 0.
    inline constexpr Range startPoint { 0.0, 1.0, "" };

    // The pattern: its length in steps (the grid's), a cell's velocity and probability on the
    // grid's 0..1 scale, and the dynamics knobs (humanize has no knob and the same range).
    inline constexpr Range numSteps { 4.0, 64.0, "" };
    inline constexpr Range unit { 0.0, 1.0, "" };

    // The Euclidean record: "steps" is the track's length in cells (up to 64 steps at density
    // 2); the Hits knob goes from 1 to it and the Rotation knob from 0 to one below it.
    inline constexpr Range euclideanSteps { 1.0, 128.0, "" };
    constexpr Range euclideanHits (int steps) noexcept { return { 1.0, (double) steps, "" }; }
    constexpr Range euclideanRotation (int steps) noexcept { return { 0.0, (double) steps - 1.0, "" }; }
}
