/*
 * Checks the drum voice's rendered output against stored figures, sample by sample, for each kind.
 * Covers the first samples, the length at a given velocity, what an ended voice does, restarting,
 * noise peaks, the clap gate and the hi-hat memory. A test seeds the voice's `random` before
 * `trigger`, then pulls `getNextSample` until `active` drops. It passes in a `HiHatMemory` that
 * the caller owns. The last test runs two sets of voices, each with its own memory, on two threads
 * at once, and expects no crosstalk between them.
 */
#include "DrumVoice.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
// Every exact noise-kind figure below depends on this seed, because `trigger` does not reseed the
// voice's noise source.
constexpr juce::int64 noiseSeed = 42;

// Keeps the voice after its last sample so that tests can inspect its final counters, amplitude
// and type.
struct Rendered
{
    std::vector<float> samples; // every sample returned while the voice was active
    DrumVoice voice;
};

// Starts a voice of `type` and renders it until it ends (with a safety limit).
Rendered renderHit (DrumVoice::DrumType type, float velocity, DrumVoice::HiHatMemory& hiHat)
{
    // The 200000-sample cap stops the loop if a voice never deactivates, so a broken voice fails
    // the length check instead of hanging the run.
    Rendered r;
    r.voice.random.setSeed (noiseSeed);
    r.voice.trigger (type, velocity);
    while (r.voice.active && r.samples.size() < 200000)
        r.samples.push_back (r.voice.getNextSample (hiHat));
    return r;
}

// Uniform draw of a voice's noise source mapped to -1..1, as the noise kinds use it.
float noiseValue (juce::Random& r) { return 2.0f * r.nextFloat() - 1.0f; }
}

TEST (DrumVoice, EveryKindFirstSamplesAndLengthAtFullVelocity)
{
    // 44.1 kHz, velocity 1, noise kinds seeded with 42. The length counts every sample the
    // voice returns, the last one (on which its level first falls below 0.001) included.
    struct Case { DrumVoice::DrumType type; double k; float first[3]; size_t length; float last; };
    // `k` is the kind's level at velocity 1. It matches the sine levels in the next test and the
    // noise bounds further down.
    const Case cases[] = {
        { DrumVoice::Kick,  1.0, { 0.0213697515f, 0.0427171551f, 0.0640324727f }, 38081, -6.06696221e-06f },
        { DrumVoice::Snare, 0.3, { -0.297742546f, 0.120910794f, 0.252173752f },    10063, -0.000861561857f },
        { DrumVoice::Hihat, 0.2, { -0.19849503f, 0.13994731f, 0.143588766f },      2922,  0.00125036261f },
        { DrumVoice::Clap,  0.4, { -0.238194034f, 0.0967176706f, 0.201693267f },   8809,  0.000108310414f },
        { DrumVoice::Tom,   0.7, { 0.0249280017f, 0.0498108305f, 0.0746169686f },  28892, 0.000999753596f },
        { DrumVoice::Perc,  0.3, { 0.0510417894f, 0.100519493f, 0.146994874f },    8386,  0.000705545535f },
        { DrumVoice::Bass,  0.5, { 0.0106848758f, 0.0213585738f, 0.0320162326f },  22840, 0.0009084802f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "kind " << (int) c.type);
        DrumVoice::HiHatMemory hiHat;
        auto r = renderHit (c.type, 1.0f, hiHat);
        ASSERT_GE (r.samples.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (r.samples[(size_t) i], c.first[i]) << "sample " << i;
        EXPECT_EQ (r.samples.size(), c.length);
        EXPECT_EQ (r.voice.drumType, c.type);

        // It ends on the sample whose level first falls below 0.001, and still returns it.
        EXPECT_EQ (r.samples.back(), c.last);
        // `samplesElapsed` counts returned samples, so after the run it equals the number of
        // samples collected.
        EXPECT_EQ (r.voice.samplesElapsed, (double) c.length);
        EXPECT_LT (r.voice.amplitude, 0.001);
        // At the time of the second-to-last sample, the level k·exp(-ampDecay·t) is still at least
        // 0.001, so the voice did not stop one sample early.
        EXPECT_GE (c.k * std::exp (-r.voice.ampDecay * (double) (c.length - 2) / 44100.0), 0.001);
    }

    // The documented figures: about 0.863 s of kick, 0.066 s of hi-hat.
    EXPECT_NEAR (38081 / 44100.0, 0.863, 0.001);
    EXPECT_NEAR (2922 / 44100.0, 0.066, 0.001);
}

TEST (DrumVoice, SineKindsStartOnTheirSweepsFirstStep)
{
    struct Case { DrumVoice::DrumType type; double startHz; double level; };
    const Case cases[] = {
        { DrumVoice::Kick, 150.0, 1.0 },
        { DrumVoice::Tom, 250.0, 0.7 },
        { DrumVoice::Perc, 1200.0, 0.3 },
        { DrumVoice::Bass, 150.0, 0.5 },
    };
    for (auto& c : cases)
    {
        DrumVoice v;
        DrumVoice::HiHatMemory hiHat;
        v.trigger (c.type, 1.0f);
        // The first sample uses one phase step: level × sin(2π·f/44100). For the kick,
        // 2π·150/44100 ≈ 0.02137.
        const double expected = c.level * std::sin (2.0 * juce::MathConstants<double>::pi * c.startHz / 44100.0);
        EXPECT_NEAR (v.getNextSample (hiHat), expected, 1e-7) << (int) c.type;
    }

    DrumVoice kick;
    DrumVoice::HiHatMemory hiHat;
    kick.trigger (DrumVoice::Kick, 1.0f);
    EXPECT_NEAR (kick.getNextSample (hiHat), 0.02137f, 0.000005f);
    DrumVoice tom;
    tom.trigger (DrumVoice::Tom, 1.0f);
    // Tom: 0.7 × sin(2π·250/44100) ≈ 0.7 × 0.03561 ≈ 0.02493.
    EXPECT_NEAR (tom.getNextSample (hiHat), 0.02493f, 0.000005f);
}

TEST (DrumVoice, LengthFollowsVelocity)
{
    // ln (1000 k v) / ampDecay seconds; a hit whose k v is below 0.001 sounds one sample.
    struct Case { DrumVoice::DrumType type; float velocity; size_t length; };
    const Case cases[] = {
        { DrumVoice::Kick, 0.5f, 34260 },
        { DrumVoice::Hihat, 0.25f, 2158 },
        { DrumVoice::Bass, 0.8f, 22020 },
        { DrumVoice::Snare, 0.003f, 1 },
        { DrumVoice::Kick, 0.0f, 1 },
    };
    for (auto& c : cases)
    {
        DrumVoice::HiHatMemory hiHat;
        auto r = renderHit (c.type, c.velocity, hiHat);
        EXPECT_EQ (r.samples.size(), c.length) << (int) c.type << " at " << c.velocity;
        EXPECT_FALSE (r.voice.active);
    }
}

TEST (DrumVoice, InactiveVoiceReturnsZeroAndKeepsItsState)
{
    DrumVoice::HiHatMemory hiHat;
    // Set to a non-zero value so that any write by a silent voice would show.
    hiHat.lastSample = 0.5f;

    DrumVoice fresh;
    EXPECT_FALSE (fresh.active);
    EXPECT_EQ (fresh.drumType, DrumVoice::Kick);
    EXPECT_EQ (fresh.velocity, 1.0f);
    EXPECT_EQ (fresh.sampleRate, 44100.0);
    EXPECT_EQ (fresh.getNextSample (hiHat), 0.0f);
    EXPECT_EQ (fresh.samplesElapsed, 0.0);
    EXPECT_EQ (fresh.phase, 0.0);
    EXPECT_EQ (fresh.amplitude, 0.0);

    // A voice that has ended stays where it ended, and draws no noise.
    auto r = renderHit (DrumVoice::Hihat, 1.0f, hiHat);
    // The copy's noise source is compared by drawing one int from each. The two draws are equal
    // only if the ended voice drew nothing while silent.
    auto ended = r.voice;
    const float memory = hiHat.lastSample;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (r.voice.getNextSample (hiHat), 0.0f);
    EXPECT_EQ (r.voice.samplesElapsed, ended.samplesElapsed);
    EXPECT_EQ (r.voice.amplitude, ended.amplitude);
    EXPECT_EQ (r.voice.random.nextInt(), ended.random.nextInt());
    EXPECT_EQ (hiHat.lastSample, memory);
}

TEST (DrumVoice, TriggerRestartsFromTheBeginning)
{
    DrumVoice::HiHatMemory hiHat;
    DrumVoice v;
    v.trigger (DrumVoice::Tom, 1.0f);
    const float first = v.getNextSample (hiHat);
    for (int i = 0; i < 500; ++i)
        v.getNextSample (hiHat);
    // 500 samples into the tom, its pitch decay is 5.0.
    EXPECT_EQ (v.pitchDecay, 5.0);

    v.trigger (DrumVoice::Tom, 1.0f);
    EXPECT_TRUE (v.active);
    EXPECT_EQ (v.samplesElapsed, 0.0);
    EXPECT_EQ (v.phase, 0.0);
    EXPECT_EQ (v.getNextSample (hiHat), first);

    // A noise kind keeps the pitch decay of the sine kind before it; the noise source is not
    // reseeded and the hi-hat memory is not touched.
    hiHat.lastSample = 0.25f;
    // `expected` mirrors the voice's noise source. The first snare sample is the noise draw ×
    // velocity 0.5 × level 0.3. Because the second trigger does not reseed, its first sample uses
    // the next draw from the same sequence.
    juce::Random expected (7);
    v.random.setSeed (7);
    v.trigger (DrumVoice::Snare, 0.5f);
    EXPECT_EQ (v.pitchDecay, 5.0);
    EXPECT_EQ (v.ampDecay, 25.0);
    EXPECT_EQ (v.velocity, 0.5f);
    EXPECT_EQ (hiHat.lastSample, 0.25f);
    EXPECT_EQ (v.getNextSample (hiHat), (float) ((double) noiseValue (expected) * (0.5 * 0.3)));
    v.trigger (DrumVoice::Snare, 0.5f);
    EXPECT_EQ (v.getNextSample (hiHat), (float) ((double) noiseValue (expected) * (0.5 * 0.3)));
}

TEST (DrumVoice, NoisePeaksStayWithinTheirLevel)
{
    struct Case { DrumVoice::DrumType type; double bound; };
    // A hi-hat subtracts 0.3 × the last noise value from each draw, so its magnitude can reach 1.3
    // × its level.
    const Case cases[] = { { DrumVoice::Snare, 0.3 }, { DrumVoice::Clap, 0.4 }, { DrumVoice::Hihat, 1.3 * 0.2 } };
    for (auto& c : cases)
    {
        for (float velocity : { 1.0f, 0.6f })
        {
            for (juce::int64 seed = 1; seed <= 20; ++seed)
            {
                DrumVoice v;
                DrumVoice::HiHatMemory hiHat;
                v.random.setSeed (seed);
                v.trigger (c.type, velocity);
                float peak = 0.0f;
                while (v.active)
                    peak = std::max (peak, std::abs (v.getNextSample (hiHat)));
                EXPECT_LE (peak, c.bound * velocity) << (int) c.type;
                // The lower bound checks that the noise really reaches near its level, so a nearly
                // silent voice cannot pass.
                EXPECT_GT (peak, 0.5 * c.bound * velocity) << (int) c.type;
            }
        }
    }
}

TEST (DrumVoice, ClapGateOpensOnSinOf200tAbove08)
{
    DrumVoice v;
    DrumVoice::HiHatMemory hiHat;
    juce::Random draws (noiseSeed);
    v.random.setSeed (noiseSeed);
    v.trigger (DrumVoice::Clap, 1.0f);

    std::vector<double> gain;
    while (v.active)
    {
        const float n = noiseValue (draws);
        const float out = v.getNextSample (hiHat);
        // The gate gain is recovered as output / (noise × amplitude). A zero draw is logged as -1
        // to avoid dividing by zero.
        gain.push_back (n == 0.0f ? -1.0 : (double) out / ((double) n * v.amplitude));
    }

    // Sample index -> gate gain (0.6 until 4.64 ms, 1.0 until 11.07 ms, 0.6 until 36.05 ms, ...).
    struct Case { int index; double gate; };
    // The gate is 1.0 when sin(200·t) > 0.8 and 0.6 otherwise. At index 204, 200·204/44100 ≈ 0.925
    // rad and sin ≈ 0.799, so the gain is 0.6. At index 205, 0.930 rad gives sin ≈ 0.801, so the
    // gain is 1.0.
    const Case cases[] = {
        { 0, 0.6 }, { 204, 0.6 }, { 205, 1.0 }, { 300, 1.0 }, { 488, 1.0 }, { 489, 0.6 },
        { 1000, 0.6 }, { 1589, 0.6 }, { 1590, 1.0 }, { 1873, 1.0 }, { 1874, 0.6 }, { 2975, 0.6 }, { 2976, 1.0 },
    };
    for (auto& c : cases)
    {
        ASSERT_LT ((size_t) c.index, gain.size());
        const double t = c.index / 44100.0;
        // Checks the table against the rule before checking the voice against the table.
        ASSERT_EQ (std::sin (200.0 * t) > 0.8, c.gate == 1.0) << "table entry " << c.index;
        EXPECT_NEAR (gain[(size_t) c.index], c.gate, 1e-5) << "sample " << c.index;
    }
}

TEST (DrumVoice, HiHatsOfOneEngineShareTheirMemory)
{
    // Two hi-hats sounding at once: each subtracts 0.3 x the noise value drawn last by either.
    DrumVoice a, b;
    a.random.setSeed (1);
    b.random.setSeed (2);
    juce::Random ra (1), rb (2);
    DrumVoice::HiHatMemory hiHat;
    a.trigger (DrumVoice::Hihat, 1.0f);
    b.trigger (DrumVoice::Hihat, 1.0f);

    // `last` follows the most recent draw by either voice, because a and b take turns writing the
    // shared memory.
    float last = 0.0f;
    for (int i = 0; i < 100; ++i)
    {
        const float na = noiseValue (ra);
        const float outA = a.getNextSample (hiHat);
        EXPECT_NEAR (outA, (na - 0.3f * last) * a.amplitude, 1e-6) << i;
        // The memory stores the raw noise draw, not the scaled output.
        EXPECT_EQ (hiHat.lastSample, na);
        last = na;

        const float nb = noiseValue (rb);
        const float outB = b.getNextSample (hiHat);
        EXPECT_NEAR (outB, (nb - 0.3f * last) * b.amplitude, 1e-6) << i;
        last = nb;
    }

    // Other kinds neither read nor write it.
    hiHat.lastSample = 0.75f;
    for (auto type : { DrumVoice::Kick, DrumVoice::Snare, DrumVoice::Clap, DrumVoice::Tom, DrumVoice::Perc, DrumVoice::Bass })
    {
        DrumVoice v;
        v.trigger (type, 1.0f);
        for (int i = 0; i < 64; ++i)
            v.getNextSample (hiHat);
        EXPECT_EQ (hiHat.lastSample, 0.75f);
    }
}

namespace
{
// An engine's voices: four per track, with the one hi-hat memory they share.
struct VoiceSet
{
    // One row per kind, indexed by the kind's number, with four voices each so that restarts can
    // overlap earlier hits.
    std::array<std::array<DrumVoice, 4>, DrumVoice::numDrumTypes> voices;
    DrumVoice::HiHatMemory hiHat;

    // Each voice gets its own consecutive seed. Two sets built with the same seed therefore render
    // the same noise.
    explicit VoiceSet (juce::int64 seed)
    {
        for (auto& row : voices)
            for (auto& v : row)
                v.random.setSeed (seed++);
    }

    // Restarts voice `hit % 4` of every track each `interval` samples, renders the mix.
    void render (float* out, int numSamples, int interval)
    {
        testing_helpers::ScopedRealtimeSection realtime;
        for (int i = 0; i < numSamples; ++i)
        {
            // Round robin: at every `interval`, voice (i / interval) % 4 of each row restarts.
            // Each voice is thus restarted every fourth interval, and earlier hits keep ringing.
            if (i % interval == 0)
                for (int t = 0; t < DrumVoice::numDrumTypes; ++t)
                    voices[(size_t) t][(size_t) ((i / interval) % 4)].trigger ((DrumVoice::DrumType) t, 0.9f);
            float sum = 0.0f;
            for (auto& row : voices)
                for (auto& v : row)
                    if (v.active)
                        sum += v.getNextSample (hiHat);
            out[i] = sum;
        }
    }
};
}

// `alone` is rendered single-threaded as the reference. Equality then shows that the other set,
// running at the same time, shares no state with the first (no hi-hat memory, no noise).
TEST (DrumVoiceConcurrency, SecondVoiceSetOnAnotherThreadLeavesTheFirstUnchanged)
{
    constexpr int numSamples = 44100;
    std::vector<float> alone ((size_t) numSamples), together ((size_t) numSamples), other ((size_t) numSamples);

    {
        VoiceSet first (100);
        first.render (alone.data(), numSamples, 1500);
    }

    VoiceSet first (100), second (500);
    std::atomic<bool> go { false };
    std::thread exportThread ([&]
    {
        // Spins until `go` is set so that both renders start at about the same time.
        while (! go.load())
            std::this_thread::yield();
        second.render (other.data(), numSamples, 37); // hi-hats retriggered constantly
    });
    go = true;
    first.render (together.data(), numSamples, 1500);
    exportThread.join();

    EXPECT_EQ (alone, together);
    // Proves the other set really ran hi-hats, so the equality above means something.
    EXPECT_NE (second.hiHat.lastSample, 0.0f);
    EXPECT_NE (alone, other);
}

TEST (DrumVoice, UnknownKindDoesNotStart)
{
    DrumVoice v;
    DrumVoice::HiHatMemory hiHat;
    // Values above and below the listed kinds leave the voice inactive, and its output stays 0.
    v.trigger ((DrumVoice::DrumType) 7, 1.0f);
    EXPECT_FALSE (v.active);
    v.trigger ((DrumVoice::DrumType) -1, 1.0f);
    EXPECT_FALSE (v.active);
    EXPECT_EQ (v.getNextSample (hiHat), 0.0f);
}
