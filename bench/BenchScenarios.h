#pragma once

// The benchmark scenarios shared by the engine and processor benchmarks.

#include "DrumSynthEngine.h"

#include <cmath>
#include <ctime>
#include <vector>

namespace bench
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double bpm = 120.0;

// A decaying, slightly detuned stereo tone with noise: long enough to ring through a bar.
inline std::vector<float> makeSample (int frames, int channels, double freq, juce::Random& rng)
{
    std::vector<float> data ((size_t) frames * (size_t) channels);
    for (int f = 0; f < frames; ++f)
    {
        const double env = std::exp (-0.4 * f / 44100.0);
        for (int c = 0; c < channels; ++c)
        {
            const double tone = std::sin (2.0 * juce::MathConstants<double>::pi * freq * (1.0 + 0.01 * c) * f / 44100.0);
            data[(size_t) (f * channels + c)] = (float) (env * (0.6 * tone + 0.2 * (rng.nextFloat() * 2.0f - 1.0f)));
        }
    }
    return data;
}

// (a) Kick, snare and hats, a sample on each of the three tracks.
inline void setUpTypical (DrumSynthEngine& engine, juce::Random& rng)
{
    auto& kick = engine.tracks[0];
    auto& snare = engine.tracks[1];
    auto& hats = engine.tracks[2];

    for (int s = 0; s < 32; ++s)
    {
        kick.steps[(size_t) s].active = s % 4 == 0;
        snare.steps[(size_t) s].active = s % 8 == 4;
        hats.steps[(size_t) s].active = s % 2 == 0;
        hats.steps[(size_t) s].velocity = s % 4 == 0 ? 110.0f : 80.0f;
    }
    hats.shuffleType = 1;
    hats.shuffleAmount = 60.0f;
    hats.humanize = 0.2f;
    hats.steps[14].ratchet = 3;
    snare.steps[28].probability = 0.5f;

    engine.samplePlayer.loadSample (0, makeSample (30000, 1, 55.0, rng), 1, 44100.0);
    engine.samplePlayer.loadSample (1, makeSample (20000, 2, 190.0, rng), 2, 44100.0);
    engine.samplePlayer.loadSample (2, makeSample (6000, 2, 3100.0, rng), 2, 48000.0);
}

// (b) Seven sampled tracks, 64 steps at density 2, ratchet 4 everywhere, every sound setting on.
inline void setUpWorstCase (DrumSynthEngine& engine, juce::Random& rng)
{
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = engine.tracks[(size_t) t];
        track.numSteps = 64;
        track.density = 2;
        track.shuffleType = 1 + t;
        track.shuffleAmount = 50.0f;
        track.nudgeMs = 2.0f;
        track.humanize = 0.3f;
        for (auto& step : track.steps)
        {
            step.active = true;
            step.ratchet = 4;
            step.probability = 0.9f;
        }

        // Six seconds of stereo at another rate: every voice still sounds through the silent
        // second half of the 128-cell pass.
        engine.samplePlayer.loadSample (t, makeSample (6 * 44100, 2, 80.0 + 150.0 * t, rng), 2, 44100.0);
        auto& player = engine.samplePlayer.tracks[(size_t) t];
        player.lowCut = 120.0f;
        player.highCut = 9000.0f;
        player.saturation = 40.0f;
        player.pitch = 1.5f;
        player.attack = 1.0f;
        player.decay = 8000.0f;
    }
}

inline int countActiveVoices (const DrumSynthEngine& engine)
{
    int n = 0;
    for (const auto& row : engine.voices)
        for (const auto& v : row)
            n += v.active ? 1 : 0;
    for (const auto& player : engine.samplePlayer.tracks)
        for (const auto& v : player.voices)
            n += v.active ? 1 : 0;
    return n;
}

inline double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}
}
