// A host's report read in its own dialect: the ticks it rounds its beat to are found from the
// beats themselves, and the error they carry is one tick.

#include "HostReport.h"
#include "ArdourLv2Beat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
using PositionInfo = juce::AudioPlayHead::PositionInfo;

enum class Rounding { down, up, nearest };

double roundTo (double beat, int ticks, Rounding rounding)
{
    const double t = beat * ticks;
    return (rounding == Rounding::down ? std::floor (t) : rounding == Rounding::up ? std::ceil (t) : std::round (t)) / ticks;
}

// Reads `calls` reports of a host rolling at `bpm` from `from` in calls of `block`, each made by
// `make` from the exact beat and frame; returns the error of each report.
std::vector<double> errorsOf (double sampleRate, double bpm, juce::int64 from, int block, int calls,
                              const std::function<PositionInfo (double beat, juce::int64 frame)>& make)
{
    HostReport report;
    HostReport::Count count;
    std::vector<double> errors;
    for (int i = 0; i < calls; ++i)
    {
        const auto frame = from + (juce::int64) i * block;
        const double beat = (double) frame * bpm / 60.0 / sampleRate;
        const auto reading = report.read (make (beat, frame), sampleRate, count);
        errors.push_back (reading.error);
    }
    return errors;
}
}

TEST (HostReport, FindsTheTicksItsHostRoundsToFromItsBeats)
{
    // Grids hosts use and grids no host is known to use, rounded every way, in small calls and in
    // large, as a double beside the frame (a VST3 host) and as the LV2 client's bar and float beat
    // within it, that float rounded once or worked out in floats as Ardour does (its whole beats
    // and its ticks over their count): after some reports every error is one tick.
    for (const int ticks : { 24, 96, 100, 384, 480, 960, 1920, 3840, 7000, 7680 })
        for (const auto rounding : { Rounding::down, Rounding::up, Rounding::nearest })
            for (const int block : { 16, 512 })
                for (const int kind : { 0, 1, 2 })
                {
                    const bool lv2 = kind > 0, floats = kind == 2;
                    if (lv2 && ticks > 1920)
                        continue;  // (a float beat within the bar tells no finer ticks apart)
                    SCOPED_TRACE (std::to_string (ticks) + " ticks, rounding " + std::to_string ((int) rounding) + ", blocks of "
                                  + std::to_string (block) + (floats ? ", LV2 in floats" : lv2 ? ", LV2" : ", VST3"));
                    const auto errors = errorsOf (44100.0, 93.0, 123457, block, 400, [&] (double beat, juce::int64 frame)
                    {
                        PositionInfo info;
                        info.setBpm (93.0);
                        info.setIsPlaying (true);
                        info.setTimeInSamples (frame);
                        const double rounded = roundTo (beat, ticks, rounding);
                        if (lv2)
                        {
                            const double barStart = std::floor (rounded / 4.0) * 4.0;
                            info.setBarCount ((juce::int64) (barStart / 4.0));
                            info.setPpqPositionOfLastBarStart (barStart);
                            const double inBar = rounded - barStart;
                            const float whole = (float) std::floor (inBar + 1.0e-9);
                            const float part = (float) std::llround ((inBar - (double) whole) * ticks) / (float) ticks;
                            info.setPpqPosition (barStart + (floats ? (double) (whole + part) : (double) (float) inBar));
                        }
                        else
                        {
                            info.setPpqPosition (rounded);
                        }
                        return info;
                    });
                    for (size_t i = 200; i < errors.size(); ++i)
                        ASSERT_DOUBLE_EQ (errors[i], 1.0 / ticks) << "report " << i;
                }
}

TEST (HostReport, ABeatOnNoGridCarriesOnlyItsPrecision)
{
    // An exact beat (93 bpm at 44.1 kHz lies on no grid of a few thousand a beat), and one jittered
    // off it: no ticks, and an error far below a sample.
    for (const double jitter : { 0.0, 1.0e-3 })
    {
        int call = 0;
        const auto errors = errorsOf (44100.0, 93.0, 99991, 512, 200, [&] (double beat, juce::int64 frame)
        {
            PositionInfo info;
            info.setBpm (93.0);
            info.setIsPlaying (true);
            info.setTimeInSamples (frame);
            info.setPpqPosition (beat + jitter * std::sin (++call * 1.7));
            return info;
        });
        for (size_t i = 0; i < errors.size(); ++i)
            ASSERT_LT (errors[i], 1.0e-9) << "report " << i << ", jitter " << jitter;
    }
}

TEST (HostReport, ABeatThatStaysWhileTheFramesRunOnShowsTicksThatCoarse)
{
    // A 24th of a beat rounded down, calls of 16 samples at 60.5 bpm and 44.1 kHz: the first beat
    // lies on a whole beat, so no ticks show yet, but the beat stays while the frames run on.
    const double rate = 60.5 / 60.0 / 44100.0;
    HostReport report;
    HostReport::Count count;
    for (int i = 0; i < 40; ++i)
    {
        const juce::int64 frame = 44100 * 2 + i * 16;
        PositionInfo info;
        info.setBpm (60.5);
        info.setIsPlaying (true);
        info.setTimeInSamples (frame);
        info.setPpqPosition (roundTo ((double) frame * rate, 24, Rounding::down));
        const auto reading = report.read (info, 44100.0, count);
        EXPECT_GE (reading.error + 1.0e-12, std::min (1.0 / 24.0, (double) (i * 16) * rate)) << "report " << i;
        EXPECT_LE (reading.error, 1.0 / 16.0) << "report " << i;
    }
}

TEST (HostReport, SimplestFractionsWithinAPrecision)
{
    struct Case { double x, tolerance; int expected; };
    const Case cases[] = {
        { 4.0, 1.0e-12, 1 },
        { 4.5, 1.0e-12, 2 },
        { 37.0 / 1920.0, 1.0e-12, 1920 },
        { 12.0 + 1.0 / 7000.0, 1.0e-12, 7000 },
        { (double) (float) (2.0 + 1919.0 / 1920.0), 1.2e-7, 1920 },
        { 3.0 + 1.0 / 3.0 + 2.0e-13, 1.0e-12, 3 },
        { M_PI, 1.0e-12, 0 },  // no fraction of 16384ths or coarser within it
        { 0.999999999999, 1.0e-11, 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (HostReport::simplestDenominator (c.x, c.tolerance, HostReport::finestGrid), c.expected) << c.x;
}

TEST (HostReport, TicksFollowTheMetersBeatUnit)
{
    // 6/8 for 8 bars, then 4/4, at 120 bpm, 48 kHz, calls of 512, through the LV2 client's bar and
    // float beat within it: a host that rounds that beat to 1920ths of the meter's beat (ticks of
    // 3840 a quarter note in 6/8, 1920 in 4/4), and Ardour, whose part of a beat is 1920ths of a
    // quarter note in any meter, worked out in floats. Past the first reports of each meter the
    // error is one of its ticks, never less (a smaller error would take a rounded beat as exact).
    for (const bool ardour : { false, true })
    {
        SCOPED_TRACE (ardour ? "Ardour" : "ticks of the meter's beat");
        HostReport report;
        HostReport::Count count;
        const double rate = 48000.0, eighthsEnd = 8 * 3.0;
        for (int i = 0; i < 2000; ++i)
        {
            const auto frame = (juce::int64) i * 512;
            const double beat = (double) frame * 2.0 / rate;
            const bool eighths = beat < eighthsEnd;
            const int num = eighths ? 6 : 4, den = eighths ? 8 : 4;
            const double barLength = num * 4.0 / den, meterStart = eighths ? 0.0 : eighthsEnd;
            const auto bar = (juce::int64) std::floor ((beat - meterStart) / barLength);
            const double inBar = beat - meterStart - (double) bar * barLength;
            const double quartersPerBeat = 4.0 / den;
            const juce::int64 bars = (eighths ? 0 : 8) + bar;
            const double barStart = (double) bars * num * quartersPerBeat;
            const auto barBeat = (float) (std::floor (inBar * den / 4.0 * 1920.0) / 1920.0);
            const double whole = std::floor ((double) barBeat), part = (double) barBeat - whole;
            PositionInfo info;
            info.setBpm (120.0);
            info.setIsPlaying (true);
            info.setTimeInSamples (frame);
            info.setBarCount (bars);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { num, den });
            info.setPpqPositionOfLastBarStart (barStart);
            info.setPpqPosition (ardour ? ardourLv2Beat (barStart, den, inBar) : barStart + whole * quartersPerBeat + part * quartersPerBeat);
            const auto reading = report.read (info, rate, count);
            const double tick = ardour || ! eighths ? 1.0 / 1920.0 : 1.0 / 3840.0;
            const double sinceMeter = eighths ? beat : beat - eighthsEnd;
            if (sinceMeter >= 2.0)
                ASSERT_DOUBLE_EQ (reading.error, tick) << "report " << i << " at beat " << beat;
            else if (! eighths)
                ASSERT_GE (reading.error, tick) << "report " << i << " at beat " << beat;
        }
    }
}
