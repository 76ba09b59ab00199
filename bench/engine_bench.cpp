// Render benchmark of the drum engine: 48 kHz, 64-sample blocks.
//   engine_bench [seconds of audio per scenario, default 60] [a|b: one scenario only]
// Prints, per scenario, the real-time factor (audio seconds per CPU second) and the per-block
// render time (p50, p99) in microseconds.

#include "DrumSynthEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr double bpm = 120.0;

// A decaying, slightly detuned stereo tone with noise: long enough to ring through a bar.
std::vector<float> makeSample (int frames, int channels, double freq, juce::Random& rng)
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

void setUpTypical (DrumSynthEngine& engine, juce::Random& rng)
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

    // A sample on each of the three tracks.
    engine.samplePlayer.loadSample (0, makeSample (30000, 1, 55.0, rng), 1, 44100.0);
    engine.samplePlayer.loadSample (1, makeSample (20000, 2, 190.0, rng), 2, 44100.0);
    engine.samplePlayer.loadSample (2, makeSample (6000, 2, 3100.0, rng), 2, 48000.0);
}

void setUpWorstCase (DrumSynthEngine& engine, juce::Random& rng)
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

int countActiveVoices (const DrumSynthEngine& engine)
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

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Result
{
    double realTimeFactor, p50, p99;
    int minVoicesAfterWarmUp, maxVoices;
};

template <typename SetUp>
Result run (SetUp setUp, double seconds)
{
    juce::Random rng (1234);
    auto engine = std::make_unique<DrumSynthEngine>();
    setUp (*engine, rng);
    engine->setSampleRate (rate);
    engine->reset();

    juce::AudioBuffer<float> buffer (2, blockSize);
    const double samplesPerBeat = rate * 60.0 / bpm;
    const int numBlocks = (int) (seconds * rate / blockSize);
    const int warmUpBlocks = (int) (rate / blockSize); // the first second fills the voices
    std::vector<double> blockMicros ((size_t) numBlocks);

    int minVoices = 1 << 30, maxVoices = 0;
    volatile float sink = 0.0f;

    const double cpuStart = threadCpuSeconds();
    for (int b = 0; b < numBlocks; ++b)
    {
        const auto t0 = std::chrono::steady_clock::now();
        engine->processBlock (buffer, (double) b * blockSize / samplesPerBeat, bpm, blockSize);
        const auto t1 = std::chrono::steady_clock::now();
        blockMicros[(size_t) b] = std::chrono::duration<double, std::micro> (t1 - t0).count();
        sink = sink + buffer.getSample (0, 0);

        const int active = countActiveVoices (*engine);
        maxVoices = std::max (maxVoices, active);
        if (b >= warmUpBlocks)
            minVoices = std::min (minVoices, active);
    }
    const double cpu = threadCpuSeconds() - cpuStart;

    std::sort (blockMicros.begin(), blockMicros.end());
    auto pct = [&] (double q) { return blockMicros[(size_t) std::min<double> (numBlocks - 1, q * numBlocks)]; };
    return { numBlocks * (double) blockSize / rate / cpu, pct (0.50), pct (0.99), minVoices, maxVoices };
}

void print (const char* name, const Result& r, double target)
{
    std::printf ("%-44s %8.1fx real time (target %.0fx)  block p50 %6.2f us  p99 %6.2f us  voices %d..%d\n",
                 name, r.realTimeFactor, target, r.p50, r.p99, r.minVoicesAfterWarmUp, r.maxVoices);
}
}

int main (int argc, char** argv)
{
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 60.0;
    std::printf ("DrumSynthEngine render, %.0f Hz, %d-sample blocks, %.0f s of audio per scenario\n", rate, blockSize, seconds);

    const char* only = argc > 2 ? argv[2] : "";

    if (only[0] != 'b')
        print ("(a) typical: kick, snare, hats, all sampled", run (setUpTypical, seconds), 300.0);

    if (only[0] != 'a')
        print ("(b) worst: 7 sampled, 64x2 cells, ratchet 4", run (setUpWorstCase, seconds), 100.0);

    return 0;
}
