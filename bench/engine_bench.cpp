// Render benchmark of the drum engine: 48 kHz, 64-sample blocks.
//   engine_bench [seconds of audio per scenario, default 60] [a|b: one scenario only]
// Prints, per scenario, the real-time factor (audio seconds per CPU second) and the per-block
// render time (p50, p99) in microseconds.

#include "BenchScenarios.h"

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
using namespace bench;

// Figures for one scenario: the real-time factor, the median and 99th-percentile block times in
// microseconds, and the fewest voices after warm-up and the most at any block.
struct Result
{
    double realTimeFactor, p50, p99;
    int minVoicesAfterWarmUp, maxVoices;
};

// Builds a fresh engine and lets setUp write its pattern and samples with a generator seeded 1234,
// so each call gets the same input. It then sets the rate and resets before rendering.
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
    // At 60 s this is 60 × 48000 / 64 = 45000 blocks; warm-up is 750 blocks, so at the 1 s minimum
    // no block passes warm-up and the minimum stays at 2^30.
    const int numBlocks = (int) (seconds * rate / blockSize);
    const int warmUpBlocks = (int) (rate / blockSize); // the first second fills the voices
    std::vector<double> blockMicros ((size_t) numBlocks);

    int minVoices = 1 << 30, maxVoices = 0;
    volatile float sink = 0.0f;

    const double cpuStart = threadCpuSeconds();
    for (int b = 0; b < numBlocks; ++b)
    {
        const auto t0 = std::chrono::steady_clock::now();
        // Each block starts at its own beat position: 48000 × 60 / 120 = 24000 samples per beat,
        // so block 375 starts on beat 1.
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
    // The index into the sorted times is truncated and capped at the last element: of 45000
    // blocks, p99 reads index 44550.
    auto pct = [&] (double q) { return blockMicros[(size_t) std::min<double> (numBlocks - 1, q * numBlocks)]; };
    // The real-time factor is audio seconds rendered over thread CPU seconds spent, which leaves
    // out time the thread was not running.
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
    // A non-numeric or very small argument is raised to 1 second.
    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 60.0;
    std::printf ("DrumSynthEngine render, %.0f Hz, %d-sample blocks, %.0f s of audio per scenario\n", rate, blockSize, seconds);

    const char* only = argc > 2 ? argv[2] : "";

    if (only[0] != 'b')
        print ("(a) typical: kick, snare, hats, all sampled", run (setUpTypical, seconds), 300.0);

    if (only[0] != 'a')
        print ("(b) worst: 7 sampled, 64x2 cells, ratchet 4", run (setUpWorstCase, seconds), 100.0);

    return 0;
}
