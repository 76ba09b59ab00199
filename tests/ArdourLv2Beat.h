#pragma once

// What the LV2 client gives from Ardour's bar and beat within the bar: the place in the bar
// rounded to the nearest of 1920 ticks a quarter note, whole beats of the meter and the ticks
// left over 1920 (a quarter note's, in any meter) summed in floats, read back as the bar's start
// (`barStart`, the bars counted in the meter in force), those beats and that part of a quarter
// note. Include JUCE's core module first.

#include <cmath>

inline double ardourLv2Beat (double barStart, int denominator, double inBar)
{
    const auto ticks = (juce::int64) std::llround (inBar * 1920.0);
    const juce::int64 ticksPerBeat = 4 * 1920 / denominator;
    const auto barBeat = (float) (ticks / ticksPerBeat) + (float) (ticks % ticksPerBeat) * (1.0f / 1920.0f);
    const double whole = std::floor ((double) barBeat), part = (double) barBeat - whole;
    const double quartersPerBeat = 4.0 / denominator;
    return barStart + whole * quartersPerBeat + (quartersPerBeat <= 1.0 ? part : part * quartersPerBeat);
}
