// The host's place, call by call: refined within the host's error by what its frames say, never
// beyond it; the host's place as sent where nothing agrees with it; a ramp's rate read over
// samples, not calls, and a host that reports once a beat carried along the ramp as it curves.

#include "PlaceEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
using PositionInfo = juce::AudioPlayHead::PositionInfo;

// A song of 100 bpm with 140 from beat 8, at 48 kHz.
double markedBeatAt (double frame)
{
    const double mark = 8.0 * 60.0 / 100.0 * 48000.0;
    return frame < mark ? frame * 100.0 / 60.0 / 48000.0 : 8.0 + (frame - mark) * 140.0 / 60.0 / 48000.0;
}

// A ramp as Ardour makes one: the tempo even in quarter notes, from `from` bpm at beat `start` to
// `to` at beat `end`, `from` before it and `to` after it.
struct Ramp
{
    double from, to, start, end, sampleRate = 48000.0;

    double slope() const { return (to - from) / (end - start); }
    double beatAt (double frame) const
    {
        const double seconds = frame / sampleRate, toRamp = start * 60.0 / from;
        const double rampSeconds = 60.0 / slope() * std::log (to / from);
        if (seconds <= toRamp)
            return seconds * from / 60.0;
        if (seconds <= toRamp + rampSeconds)
            return start + from / slope() * (std::exp ((seconds - toRamp) * slope() / 60.0) - 1.0);
        return end + (seconds - toRamp - rampSeconds) * to / 60.0;
    }
    double bpmAt (double frame) const
    {
        const double beat = beatAt (frame);
        return beat < start ? from : beat >= end ? to : from + slope() * (beat - start);
    }
    // As Ardour reports it: the ramp's first tempo through it.
    double reportedAt (double frame) const { return beatAt (frame) < end ? from : to; }
};

PositionInfo report (double bpm, double beat, juce::int64 frame)
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setIsPlaying (true);
    info.setPpqPosition (beat);
    info.setTimeInSamples (frame);
    return info;
}
}

TEST (PlaceEstimate, KeepsWithinTheHostsErrorAndFindsTheExactPlaceFromItsFrames)
{
    // A beat rounded to ticks beside exact frames, started past a tempo mark (its frames at the
    // tempo place nothing from the song's start): every place lies within a tick of the host's beat
    // and of the exact one. Started in a song of one tempo, the frames place it exactly.
    for (const int ticks : { 96, 1920 })
        for (const bool marked : { true, false })
            for (const int rounding : { -1, 0, 1 })
            {
                SCOPED_TRACE (std::to_string (ticks) + " ticks, rounding " + std::to_string (rounding) + (marked ? ", past a mark" : ""));
                PlaceEstimate estimate;
                estimate.setSampleRate (48000.0);
                const auto exactAt = [&] (juce::int64 frame) { return marked ? markedBeatAt ((double) frame) : (double) frame * 100.0 / 60.0 / 48000.0; };
                const auto round = [&] (double beat)
                {
                    const double t = beat * ticks;
                    return (rounding < 0 ? std::floor (t) : rounding > 0 ? std::ceil (t) : std::round (t)) / ticks;
                };
                const double bpm = marked ? 140.0 : 100.0;
                for (int i = 0; i < 2000; ++i)
                {
                    const juce::int64 frame = 400000 + (juce::int64) i * 64;
                    const double exact = exactAt (frame), sent = round (exact);
                    const auto& e = estimate.update (report (bpm, sent, frame), 64);
                    ASSERT_LE (std::abs (e.place - sent), e.error + 1.0e-12) << "call " << i;
                    ASSERT_LE (std::abs (e.place - exact), 1.0 / ticks + 1.0e-12) << "call " << i;
                    if (! marked)
                        ASSERT_NEAR (e.place, exact, 1.0e-9) << "call " << i;
                }
            }
}

TEST (PlaceEstimate, TakesTheHostsPlaceAsSentWhereNothingAgreesWithIt)
{
    // An exact beat jittered by up to a thousandth of a beat: nothing it could be refined by lies
    // within its error, so each place is the host's (or a sample off it), at the host's tempo.
    PlaceEstimate estimate;
    estimate.setSampleRate (48000.0);
    for (int i = 0; i < 300; ++i)
    {
        const juce::int64 frame = 96000 + (juce::int64) i * 512;
        const double sent = (double) frame / 24000.0 + 1.0e-3 * std::sin (i * 2.3);
        const auto& e = estimate.update (report (120.0, sent, frame), 512);
        ASSERT_NEAR (e.place, sent, e.rate) << "call " << i;
        ASSERT_EQ (e.rate, 120.0 / 60.0 / 48000.0) << "call " << i;
    }
}

TEST (PlaceEstimate, ReadsARampsRateOverSamplesNotCalls)
{
    // Calls of 1 and of 4096 samples alternating through a ramp from 120 to 160 over 8 beats, the
    // beat in 1920 ticks as Ardour rounds it: from the ramp's second beat on, each long call runs
    // as far as the ramp does then, within a sixth of a millisecond (the ticks' rounding, read over
    // some 30000 samples).
    const Ramp ramp { 120.0, 160.0, 8.0, 16.0 };
    PlaceEstimate estimate;
    estimate.setSampleRate (48000.0);
    juce::int64 frame = 4 * 24000;
    while (ramp.beatAt ((double) frame) < 16.0)
    {
        for (const int n : { 1, 4096 })
        {
            const double exact = ramp.beatAt ((double) frame);
            const auto& e = estimate.update (report (ramp.reportedAt ((double) frame), std::round (exact * 1920.0) / 1920.0, frame), n);
            if (n > 1 && exact > 9.0)
                ASSERT_NEAR (e.rate * n, ramp.beatAt ((double) (frame + n)) - exact, 8.0 * e.rate) << "at beat " << exact;
            frame += n;
        }
    }
}

TEST (PlaceEstimate, CarriesAHostThatReportsOnceABeatAlongTheRampAsItCurves)
{
    // Ramps Ardour's map can hold, steep ones both ways, reported in the first call of each beat
    // (beat in 1920 ticks, frame exact), calls of 64: from the ramp's third beat on, where the count
    // says each beat begins lies within a millisecond of where it does.
    for (const auto& ramp : { Ramp { 200.0, 30.0, 4.0, 8.0 }, Ramp { 60.0, 180.0, 4.0, 8.0 }, Ramp { 160.0, 90.0, 4.0, 12.0 } })
    {
        SCOPED_TRACE (std::to_string ((int) ramp.from) + " to " + std::to_string ((int) ramp.to));
        PlaceEstimate estimate;
        estimate.setSampleRate (48000.0);
        double lastBeat = -1.0;
        for (juce::int64 frame = 0; ramp.beatAt ((double) frame) < ramp.end + 2.0; frame += 64)
        {
            const double exact = ramp.beatAt ((double) frame);
            const bool newBeat = std::floor (exact) != std::floor (lastBeat);
            const auto position = newBeat ? juce::Optional<PositionInfo> (report (ramp.reportedAt ((double) frame),
                                                                                    std::round (exact * 1920.0) / 1920.0, frame))
                                          : juce::nullopt;
            const auto& e = estimate.update (position, 64);
            lastBeat = exact;
            if (exact < ramp.start + 2.0)
                continue;
            // The sample where the count passes the next whole beat, against where the ramp does.
            const double next = std::ceil (e.place);
            if (next > e.place + e.rate * 64)
                continue;
            const double counted = (double) frame + (next - e.place) / e.rate;
            double lo = (double) frame, hi = (double) frame + 64.0;
            for (int i = 0; i < 60; ++i)
                (ramp.beatAt (0.5 * (lo + hi)) < next ? lo : hi) = 0.5 * (lo + hi);
            ASSERT_NEAR (counted, lo, 48.0) << "beat " << next;
        }
    }
}
