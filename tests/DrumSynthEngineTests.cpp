/*
 * Tests the drum synth engine's step clock, groove types, velocity mapping, probability, ratchets,
 * mute and solo, the choice between sample and synthesized voice, the output soft clip, and how
 * blocks, reset and sample rate behave. Most tests watch hits through renderHits, which renders
 * one sample per processBlock call and records a hit whenever a track's synth or sample
 * round-robin index moves, taking the level from the voice that index pointed at. The rest check
 * exact output, bit-exact equality across block sizes, the pattern copy held while another thread
 * owns the lock, and two engines rendering at once without sharing state.
 */
#include "DrumSynthEngine.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// One observed onset: the output sample index within the render, the track, and the level given to
// the voice.
struct Hit
{
    int sample;
    int track;
    float level;

    // Levels are compared exactly; expected values are built with the same float operations the
    // engine uses.
    bool operator== (const Hit& o) const { return sample == o.sample && track == o.track && level == o.level; }
};

std::ostream& operator<< (std::ostream& os, const Hit& h)
{
    return os << "{" << h.sample << ", t" << h.track << ", " << h.level << "}";
}

// Renders one sample per processBlock call (the beat of each call is exactly the one a single
// long block computes) and records every hit as a move of a track's round-robin index.
std::vector<Hit> renderHits (DrumSynthEngine& engine, int numSamples, double bpm = 120.0, double startBeat = 0.0)
{
    std::vector<Hit> hits;
    juce::AudioBuffer<float> buffer (1, 1);
    // At the default rate, as the 5512.5-sample cells below show (44100 × 60 / 120 = 22050 samples
    // a beat), one sixteenth is 5512.5 samples.
    const double samplesPerBeat = engine.sampleRate * 60.0 / bpm;

    for (int i = 0; i < numSamples; ++i)
    {
        // Both round-robin indices are taken before the call; a hit is whatever moved them.
        int synthBefore[numTracks], sampleBefore[numTracks];
        for (int t = 0; t < numTracks; ++t)
        {
            synthBefore[t] = engine.nextVoice[t];
            sampleBefore[t] = engine.samplePlayer.tracks[(size_t) t].nextVoice;
        }

        // The beat of sample i is i / samplesPerBeat past startBeat, the same value a single long
        // block gives that sample.
        engine.processBlock (buffer, i / samplesPerBeat + startBeat, bpm, 1);

        for (int t = 0; t < numTracks; ++t)
        {
            // The level recorded is the velocity of the voice nextVoice pointed at before the
            // call, which is the voice just started.
            if (engine.nextVoice[t] != synthBefore[t])
                hits.push_back ({ i, t, engine.voices[t][synthBefore[t]].velocity });
            // Sample voices are watched separately, so a hit on a track with a loaded sample is
            // seen too.
            if (engine.samplePlayer.tracks[(size_t) t].nextVoice != sampleBefore[t])
                hits.push_back ({ i, t, engine.samplePlayer.tracks[(size_t) t].voices[sampleBefore[t]].velocity });
        }
    }
    return hits;
}

std::vector<int> onsetsOf (const std::vector<Hit>& hits, int track)
{
    std::vector<int> result;
    for (auto& h : hits)
        if (h.track == track)
            result.push_back (h.sample);
    return result;
}

std::vector<float> levelsOf (const std::vector<Hit>& hits, int track)
{
    std::vector<float> result;
    for (auto& h : hits)
        if (h.track == track)
            result.push_back (h.level);
    return result;
}

void activateAll (TrackData& track, int velocity = 100)
{
    // Every step of the track is made active at the given velocity.
    for (auto& s : track.steps)
    {
        s.active = true;
        s.velocity = (float) velocity;
    }
}

// A fresh engine whose random generators are seeded, so two of them render the same noise.
std::unique_ptr<DrumSynthEngine> makeSeededEngine (juce::int64 seed = 42)
{
    auto engine = std::make_unique<DrumSynthEngine>();
    // The engine-wide generator gets the seed itself.
    engine->random.setSeed (seed);
    for (int t = 0; t < numTracks; ++t)
        for (int v = 0; v < 4; ++v)
            engine->voices[t][v].random.setSeed (seed + 10 * t + v);
    return engine;
}

// tanh in single precision, correctly rounded: the curve the engine uses.
float roundedTanh (float x)
{
    // Computed in double and rounded once to float, so the expected values below match bit for
    // bit.
    return (float) std::tanh ((double) x);
}

std::vector<float> constantSample (float value, int frames)
{
    // A constant signal, so the mix at any point after the attack is a known multiple of this
    // value.
    return std::vector<float> ((size_t) frames, value);
}
}

//==============================================================================
// Step clock: onset sample indices at 120 bpm, 44.1 kHz (a cell is 5512.5 samples).

struct OnsetCase
{
    const char* name;
    int shuffleType;
    float shuffleAmount;
    float nudgeMs;
    std::vector<int> expected; // first five onsets
};

TEST (DrumSynthEngineClock, OnsetsWithGrooveAt120Bpm)
{
    // Onsets are the first sample at or after each step's time. Straight: 5512.5 becomes 5513 and
    // 16537.5 becomes 16538. Hard swing 100 % moves odd steps by half a cell: 5512.5 + 2756.25 =
    // 8268.75, sounding at 8269. A +10 ms nudge is 441 samples at 44.1 kHz.
    const std::vector<OnsetCase> cases {
        { "straight",            0, 0.0f,    0.0f, { 0, 5513, 11025, 16538, 22050 } },
        { "hard swing 100 %",    3, 100.0f,  0.0f, { 0, 8269, 11025, 19294, 22050 } },   // + 2756.25
        { "hard swing 50 %",     3, 50.0f,   0.0f, { 0, 6891, 11025, 17916, 22050 } },   // + 1378.125
        // Positive nudge: the shifted position starts before 0, so the last step sounds first.
        { "nudge +10 ms",        0, 0.0f,   10.0f, { 0, 441, 5954, 11466, 16979 } },
        // 0.08f is just below 0.08: a boundary that would fall exactly on a sample (11025 - 441)
        // lands just after it.
        { "nudge -10 ms",        0, 0.0f,  -10.0f, { 0, 5072, 10585, 16097, 21610 } },
        { "lazy 100 %",          6, 100.0f,  0.0f, { 0, 441, 5954, 11466, 16979 } },
        { "rushed 100 %",        7, 100.0f,  0.0f, { 0, 5072, 10585, 16097, 21610 } },
        { "unknown type 9",      9, 100.0f,  0.0f, { 0, 5513, 11025, 16538, 22050 } },
        { "dotted 100 %",        5, 100.0f,  0.0f, { 0, 8269, 11025, 15160, 22050 } },
        // 0.4f is just above 0.4: 11025 + 2205 lands one sample later.
        { "ukg 100 %",           8, 100.0f,  0.0f, { 0, 5954, 13231, 17365, 22050 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumSynthEngine engine;
        activateAll (engine.tracks[0]);
        engine.tracks[0].shuffleType = c.shuffleType;
        engine.tracks[0].shuffleAmount = c.shuffleAmount;
        engine.tracks[0].nudgeMs = c.nudgeMs;

        // 22051 samples, so the fifth straight onset at 22050 is included.
        auto onsets = onsetsOf (renderHits (engine, 22051), 0);
        // Only the first five onsets are compared.
        onsets.resize (std::min<size_t> (onsets.size(), 5));
        EXPECT_EQ (onsets, c.expected);
    }
}

TEST (DrumSynthEngineClock, MediumSwingAndTripletRenderIdentically)
{
    auto render = [] (int type)
    {
        // Seeded engines, so any difference in output comes from timing and not from noise.
        auto engine = makeSeededEngine();
        for (int t = 0; t < numTracks; ++t)
        {
            activateAll (engine->tracks[(size_t) t]);
            engine->tracks[(size_t) t].shuffleType = type;
            engine->tracks[(size_t) t].shuffleAmount = 80.0f;
        }
        juce::AudioBuffer<float> buffer (1, 30000);
        // One block of 30000 samples; every track plays at shuffle amount 80.
        engine->processBlock (buffer, 0.0, 120.0, 30000);
        return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 30000);
    };

    // Shuffle types 2 and 4 must give identical output.
    EXPECT_EQ (render (2), render (4));
}

TEST (DrumSynthEngineClock, StepIndexFollowsDensityResolutionAndNegativePositions)
{
    {
        SCOPED_TRACE ("density 2: a cell is a thirty-second note");
        DrumSynthEngine engine;
        activateAll (engine.tracks[0]);
        engine.tracks[0].density = 2;
        // At density 2 a cell is 2756.25 samples: 0, 2756.25 → 2757, 5512.5 → 5513, 8268.75 →
        // 8269.
        auto onsets = onsetsOf (renderHits (engine, 8300), 0);
        EXPECT_EQ (onsets, (std::vector<int> { 0, 2757, 5513, 8269 }));
    }
    {
        SCOPED_TRACE ("beat -0.25 is the last step");
        DrumSynthEngine engine;
        engine.tracks[0].steps[31].active = true;
        // A quarter beat before 0 is one cell back, which wraps to step 31; it sounds on the first
        // rendered sample.
        const auto hits = renderHits (engine, 10, 120.0, -0.25);
        ASSERT_EQ (hits.size(), 1u);
        EXPECT_EQ (hits[0].sample, 0);
        EXPECT_EQ (engine.lastStep[0], 31);
    }
    {
        SCOPED_TRACE ("64 steps at density 2: cells 64 to 127 stay silent, cell 0 comes back");
        DrumSynthEngine engine;
        activateAll (engine.tracks[0]);
        engine.tracks[0].numSteps = 64;
        engine.tracks[0].density = 2;
        // Cells are 2756.25 samples long; render from cell 62 to the start of the next pass.
        const double startBeat = 62.0 / 8.0;
        // 62 + 66 = 128 cells, the start of the next pass. 66 × 2756.25 = 181912.5; the cast gives
        // 181912 and +2 gives 181914 samples, so the last index, 181913, is the first sample at or
        // after that onset.
        const int numSamples = (int) (66.0 * 2756.25) + 2;
        const auto onsets = onsetsOf (renderHits (engine, numSamples, 120.0, startBeat), 0);
        // Cells 62 and 63 sound at 0 and 2757; the 64 cells past the 64 steps stay silent until
        // cell 0 of the next pass.
        EXPECT_EQ (onsets, (std::vector<int> { 0, 2757, numSamples - 1 }));
    }
}

//==============================================================================
// Dynamics, probability and the order of random draws.

TEST (DrumSynthEngineDynamics, LevelFromVelocityRangeAndScale)
{
    struct Case { float vMin, vMax, velocity, scale, expected; };
    // Level = (vMax − vMin) × velocity / 127 + vMin, then times the scale. For 0.5..1 at velocity
    // 0 that is 0.5. The last case gives (0.4 × 0.5 + 0.2) × 2.5, with nothing limiting the scaled
    // result.
    const std::vector<Case> cases {
        { 0.0f, 1.0f, 127.0f, 1.0f, 1.0f },
        { 0.0f, 1.0f, 100.0f, 1.0f, (1.0f - 0.0f) * (100.0f / 127.0f) + 0.0f },
        { 0.5f, 1.0f,   0.0f, 1.0f, 0.5f },
        { 0.5f, 1.0f, 127.0f, 1.0f, 1.0f },
        { 0.0f, 1.0f, 127.0f, 0.5f, 0.5f },
        { 0.2f, 0.6f,  63.5f, 2.5f, ((0.6f - 0.2f) * (63.5f / 127.0f) + 0.2f) * 2.5f }, // no clamp after the scale
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.vMin << ".." << c.vMax << " v" << c.velocity << " x" << c.scale);
        DrumSynthEngine engine;
        // Track 4, to show the mapping does not depend on track 0.
        auto& track = engine.tracks[4];
        track.steps[0].active = true;
        track.steps[0].velocity = c.velocity;
        track.velocityMin = c.vMin;
        track.velocityMax = c.vMax;
        track.velocityScale = c.scale;

        const auto hits = renderHits (engine, 10);
        ASSERT_EQ (hits.size(), 1u);
        // Exact comparison, since both sides use the same float expression.
        EXPECT_EQ (hits[0].level, c.expected);
    }
}

TEST (DrumSynthEngineDynamics, ProbabilityAndHumanizeDrawInStepAndTrackOrder)
{
    const juce::int64 seed = 987654321;
    DrumSynthEngine engine;
    engine.random.setSeed (seed);

    // Track 0: half the steps sound, with humanize and a scale after the clamp.
    auto& a = engine.tracks[0];
    activateAll (a, 127);
    for (auto& s : a.steps)
        s.probability = 0.5f;
    a.humanize = 1.0f;
    a.velocityScale = 0.5f;

    // Track 1: muted, makes no draw. Track 2: probability 1, no humanize, still one draw a step.
    activateAll (engine.tracks[1]);
    engine.tracks[1].muted = true;
    activateAll (engine.tracks[2], 127);

    // 44100 samples at 5512.5 a step cover steps 0 to 7.
    const auto hits = renderHits (engine, 44100); // steps 0 to 7

    // A generator with the engine's seed replays the expected draws in the engine's order: step by
    // step, and within a step track by track.
    juce::Random model (seed);
    std::vector<Hit> expected;
    for (int step = 0; step < 8; ++step)
    {
        const int sample = (int) std::ceil (step * 5512.5);
        // Track 0's probability draw: the step sounds unless 0.5 < r.
        const float r = model.nextFloat();
        if (! (0.5f < r))
        {
            // A second draw, only for a step that sounds, sets the humanize swing: 1 + (2 × r2 −
            // 1) × 0.3, limited to 0..1 and then halved by the scale.
            const float r2 = model.nextFloat();
            float level = 1.0f + 1.0f * (2.0f * r2 - 1.0f) * 0.3f;
            level = juce::jlimit (0.0f, 1.0f, level);
            expected.push_back ({ sample, 0, level * 0.5f });
        }
        // Track 2 draws once a step even at probability 1; track 1 is muted and draws nothing.
        // Leaving this draw out would shift every later value.
        model.nextFloat(); // track 2's draw
        expected.push_back ({ sample, 2, 1.0f });
    }

    EXPECT_EQ (hits, expected);
}

TEST (DrumSynthEngineDynamics, ProbabilityZeroSilencesTheStepButNotItsSubHits)
{
    DrumSynthEngine engine;
    engine.random.setSeed (7); // first draw is not exactly 0
    engine.tracks[0].steps[0].active = true;
    engine.tracks[0].steps[0].probability = 0.0f;
    engine.tracks[0].steps[0].ratchet = 3;
    engine.tracks[0].steps[0].velocity = 127.0f;

    const auto hits = renderHits (engine, 5500);
    // Ratchet 3 splits 5512.5 into thirds. The first hit is silenced, and the sub-hits at 1837.5 →
    // 1838 and 3675 sound at 0.85 and 0.7.
    EXPECT_EQ (hits, (std::vector<Hit> { { 1838, 0, 1.0f - 0.15f * 1.0f }, { 3675, 0, 1.0f - 0.15f * 2.0f } }));
}

//==============================================================================
// Ratchets.

TEST (DrumSynthEngineRatchet, SubHitTimesAndLevels)
{
    struct Case
    {
        const char* name;
        int ratchet;
        float velocity;
        int shuffleType;
        int stepIndex;
        std::vector<Hit> expected;
    };

    // The level velocity 100 gives with the default 0..1 range.
    const float l = (100.0f / 127.0f);
    // Ratchet 4 divides a cell into 1378.125 samples: 1378.125 → 1379, 2756.25 → 2757, 4134.375 →
    // 4135. Each sub-hit is 0.15 lower, then times the step's level.
    const std::vector<Case> cases {
        { "ratchet 4 at full level", 4, 127.0f, 0, 0,
          { { 0, 0, 1.0f }, { 1379, 0, 1.0f - 0.15f * 1 }, { 2757, 0, 1.0f - 0.15f * 2 }, { 4135, 0, 1.0f - 0.15f * 3 } } },
        { "ratchet 2 at velocity 100", 2, 100.0f, 0, 0, { { 0, 0, l }, { 2757, 0, (1.0f - 0.15f * 1) * l } } },
        { "ratchet 1", 1, 127.0f, 0, 0, { { 0, 0, 1.0f } } },
        { "ratchet 0", 0, 127.0f, 0, 0, { { 0, 0, 1.0f } } },
        // The step starts half a cell late and ends when the third sixteenth begins.
        { "hard swing on the second sixteenth", 4, 127.0f, 3, 1, { { 8269, 0, 1.0f }, { 9647, 0, 1.0f - 0.15f * 1 } } },
        // The step starts already a quarter in: its first sub-hit follows on the next sample.
        { "dotted on the eighth after the beat", 4, 127.0f, 5, 2,
          { { 11025, 0, 1.0f }, { 11026, 0, 1.0f - 0.15f * 1 }, { 12404, 0, 1.0f - 0.15f * 2 }, { 13782, 0, 1.0f - 0.15f * 3 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumSynthEngine engine;
        auto& track = engine.tracks[0];
        track.shuffleType = c.shuffleType;
        // Amount 100 for every case; it only matters where shuffleType is not 0.
        track.shuffleAmount = 100.0f;
        track.steps[(size_t) c.stepIndex].active = true;
        track.steps[(size_t) c.stepIndex].velocity = c.velocity;
        track.steps[(size_t) c.stepIndex].ratchet = c.ratchet;

        // The hits of all tracks are compared, so an extra hit anywhere fails the case.
        EXPECT_EQ (renderHits (engine, 22000), c.expected);
    }
}

TEST (DrumSynthEngineRatchet, LevelsStopAtTheFloor)
{
    DrumSynthEngine engine;
    engine.tracks[0].steps[0].active = true;
    engine.tracks[0].steps[0].velocity = 127.0f;
    engine.tracks[0].steps[0].ratchet = 8;

    // Ratchet 8 within one cell; 5500 samples stay inside step 0.
    const auto levels = levelsOf (renderHits (engine, 5500), 0);
    ASSERT_EQ (levels.size(), 8u);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ (levels[(size_t) k], 1.0f - 0.15f * (float) k) << "k " << k;
    // The eighth would be 1 − 1.05 = −0.05; it is held at the 0.05 floor.
    EXPECT_EQ (levels[7], 0.05f);
}

//==============================================================================
// Mute and solo.

TEST (DrumSynthEngineMix, MuteWinsOverSolo)
{
    struct Case { const char* name; bool muted[3]; bool soloed[3]; std::vector<int> sounding; };
    // Each case lists the tracks expected to sound at step 0. A muted track stays silent even when
    // soloed, and solo still silences the others when the only soloed track is muted.
    const std::vector<Case> cases {
        { "nothing set",                { false, false, false }, { false, false, false }, { 0, 1, 2 } },
        { "one muted",                  { true,  false, false }, { false, false, false }, { 1, 2 } },
        { "one soloed",                 { false, false, false }, { false, true,  false }, { 1 } },
        { "muted and soloed",           { true,  false, false }, { true,  true,  false }, { 1 } },
        { "the only solo is muted",     { true,  false, false }, { true,  false, false }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumSynthEngine engine;
        for (int t = 0; t < 3; ++t)
        {
            engine.tracks[(size_t) t].steps[0].active = true;
            engine.tracks[(size_t) t].muted = c.muted[t];
            engine.tracks[(size_t) t].soloed = c.soloed[t];
        }

        std::vector<int> sounding;
        for (const auto& h : renderHits (engine, 10))
            sounding.push_back (h.track);
        EXPECT_EQ (sounding, c.sounding);
    }
}

TEST (DrumSynthEngineMix, UnmutedTrackStartsTheCurrentStepLateButASkippedStepIsNotReplayed)
{
    DrumSynthEngine engine;
    activateAll (engine.tracks[0]);
    engine.tracks[0].muted = true;
    juce::AudioBuffer<float> buffer (1, 3000);
    // 3000 samples into step 0, which lasts until 5512.5.
    engine.processBlock (buffer, 0.0, 120.0, 3000);
    EXPECT_EQ (engine.lastStep[0], -1); // a skipped track keeps its memory

    engine.tracks[0].muted = false;
    // Resumes at sample 3000. The current step sounds at once, on sample 0 of this render, and
    // step 1 follows at 5512.5 − 3000 = 2512.5 → 2513.
    const auto hits = renderHits (engine, 3000, 120.0, 3000.0 / 22050.0);
    EXPECT_EQ (hits, (std::vector<Hit> { { 0, 0, 100.0f / 127.0f }, { 2513, 0, 100.0f / 127.0f } }));
}

//==============================================================================
// Hits: sample voice or synthesized voice.

TEST (DrumSynthEngineMix, HitUsesTheSampleWhenLoadedElseTheTracksOwnDrumKind)
{
    DrumSynthEngine engine;
    // Only track 3 gets a sample, so it alone should use the sample player.
    engine.samplePlayer.loadSample (3, constantSample (0.25f, 1000), 1, 44100.0);

    for (int t = 0; t < numTracks; ++t)
        engine.triggerHit (t, 0.75f);

    for (int t = 0; t < numTracks; ++t)
    {
        SCOPED_TRACE (t);
        const auto& player = engine.samplePlayer.tracks[(size_t) t];
        if (t == 3)
        {
            // The sampled track's synth round robin did not move.
            EXPECT_EQ (engine.nextVoice[t], 0);
            EXPECT_FALSE (engine.voices[t][0].active);
            EXPECT_TRUE (player.voices[0].active);
            EXPECT_EQ (player.voices[0].velocity, 0.75f);
        }
        else
        {
            EXPECT_EQ (engine.nextVoice[t], 1);
            EXPECT_TRUE (engine.voices[t][0].active);
            // Without a sample, each track's synth voice uses the drum kind numbered like the
            // track.
            EXPECT_EQ ((int) engine.voices[t][0].drumType, t);
            EXPECT_EQ (engine.voices[t][0].velocity, 0.75f);
            EXPECT_FALSE (player.voices[0].active);
        }
    }

    // Four voices a track, taken in turn: the fifth hit restarts the first voice.
    for (int i = 0; i < 4; ++i)
        engine.triggerHit (5, 0.5f);
    EXPECT_EQ (engine.nextVoice[5], 1);
    EXPECT_EQ (engine.voices[5][0].velocity, 0.5f);
    // The reused voice starts again from 0 elapsed samples.
    EXPECT_EQ (engine.voices[5][0].samplesElapsed, 0.0);

    // Out-of-range tracks must be ignored without touching anything.
    engine.triggerHit (-1, 1.0f); // ignored
    engine.triggerHit (numTracks, 1.0f);
}

TEST (DrumSynthEngineMix, SoftClipCurveAndEveryChannelFilled)
{
    {
        DrumSynthEngine engine;
        // An engine with nothing playing outputs exactly 0.
        EXPECT_EQ (engine.getNextSample(), 0.0f);
    }

    // A constant sample at 0 dB reaches its full level on the fifth output sample (0.1 ms attack
    // at 44.1 kHz), so the mix sum there is exactly the sample value times the voice count.
    struct Case { float value; int hits; float expected; };
    // The output is tanh (1.3 × sum) / tanh (1.3) × 0.977, so a sum of 1 gives 0.977. Two hits of
    // 0.5 also sum to 1, and a sum of 2 goes past 0.977 to about 1.1213.
    const std::vector<Case> cases {
        { 1.0f, 1, 0.977f },
        { 0.5f, 2, 0.977f },
        { 2.0f, 1, roundedTanh (1.3f * 2.0f) / roundedTanh (1.3f) * 0.977f },
        { -1.0f, 1, -0.977f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.value << " x" << c.hits);
        DrumSynthEngine engine;
        engine.samplePlayer.loadSample (0, constantSample (c.value, 100), 1, 44100.0);
        for (int i = 0; i < c.hits; ++i)
            engine.triggerHit (0, 1.0f);

        float out = 0.0f;
        // The fifth sample is the first at full level.
        for (int i = 0; i < 5; ++i)
            out = engine.getNextSample();
        EXPECT_EQ (out, c.expected);
    }
    // The soft clip is not limited to 1: a sum of 2 comes out near 1.1213.
    EXPECT_NEAR (roundedTanh (1.3f * 2.0f) / roundedTanh (1.3f) * 0.977f, 1.1213f, 1e-4f);

    // processBlock writes the same value into every channel, samples 0..n-1 only.
    DrumSynthEngine engine;
    activateAll (engine.tracks[0]);
    // Three channels and 600 samples, with only 500 rendered below.
    juce::AudioBuffer<float> buffer (3, 600);
    buffer.clear();
    // Markers at sample 500 must survive, because only samples 0 to 499 are written.
    buffer.setSample (0, 500, 9.0f);
    buffer.setSample (2, 500, 9.0f);
    engine.processBlock (buffer, 0.0, 120.0, 500);

    EXPECT_NE (buffer.getSample (0, 10), 0.0f);
    // Channels 1 and 2 carry exactly channel 0's values.
    for (int i = 0; i < 500; ++i)
        for (int ch = 1; ch < 3; ++ch)
            ASSERT_EQ (buffer.getSample (ch, i), buffer.getSample (0, i)) << i;
    EXPECT_EQ (buffer.getSample (0, 500), 9.0f);
    EXPECT_EQ (buffer.getSample (2, 500), 9.0f);
    // The buffer was written, so it is not flagged as cleared.
    EXPECT_FALSE (buffer.hasBeenCleared());

    // Nothing rendered for a length below 1.
    juce::AudioBuffer<float> untouched (1, 4);
    untouched.clear();
    untouched.setSample (0, 0, 3.0f);
    // A length of 0 leaves the buffer as it was.
    engine.processBlock (untouched, 0.0, 120.0, 0);
    EXPECT_EQ (untouched.getSample (0, 0), 3.0f);
}

//==============================================================================
// Seams, reset and sample rate.

namespace
{
// A pattern that uses nearly every feature at once. Each track t steps every t + 1 cells with
// ratchets 1 to 4, shuffle type t + 1, amount 15t, nudge (t − 3) × 3.5 ms (−10.5 to +10.5),
// density 1 or 2, and lengths 16, 32, 64 in turn.
void setUpBusyPattern (DrumSynthEngine& engine)
{
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = engine.tracks[(size_t) t];
        for (int s = 0; s < 64; s += (t + 1))
        {
            track.steps[(size_t) s].active = true;
            // % binds before +, so velocities run from 40 to 126.
            track.steps[(size_t) s].velocity = (float) (40 + 11 * s % 87);
            track.steps[(size_t) s].ratchet = 1 + (s % 4);
        }
        track.shuffleType = t + 1;
        track.shuffleAmount = 15.0f * (float) t;
        track.nudgeMs = (float) (t - 3) * 3.5f;
        track.density = 1 + (t % 2);
        track.numSteps = 16 << (t % 3);
        track.velocityMin = 0.1f;
        track.velocityMax = 0.9f;
    }
    // Two samples loaded with other rates than the 48 kHz render, on tracks 1 and 4.
    engine.samplePlayer.loadSample (1, constantSample (0.3f, 3000), 1, 48000.0);
    engine.samplePlayer.loadSample (4, constantSample (-0.2f, 9000), 2, 22050.0);
}

std::vector<float> renderInBlocks (int blockSize, int total, double bpm)
{
    auto engine = makeSeededEngine();
    setUpBusyPattern (*engine);
    engine->setSampleRate (48000.0);
    // reset after setSampleRate, so every render starts from the same state.
    engine->reset();

    const double samplesPerBeat = 48000.0 * 60.0 / bpm;
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<float> out;
    for (int done = 0; done < total; done += blockSize)
    {
        const int n = std::min (blockSize, total - done);
        // Each block starts at the beat of its first sample, the sample count over samplesPerBeat.
        engine->processBlock (buffer, done / samplesPerBeat, bpm, n);
        // Channel 1 is recorded, so the copy to the second channel is compared too.
        out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }
    return out;
}
}

TEST (DrumSynthEngineSeams, ConsecutiveBlocksEqualOneBlockBitForBit)
{
    // The blocks start where the editor's export starts them: rendered samples / samples per beat.
    EXPECT_EQ (renderInBlocks (256, 512, 120.0), renderInBlocks (512, 512, 120.0));

    // At 133 bpm a beat is about 21654.1 samples at 48 kHz, so block starts fall between sample
    // positions of the beat grid.
    const auto whole = renderInBlocks (96000, 96000, 133.0);
    for (int blockSize : { 1, 64, 256, 1000 })
    {
        SCOPED_TRACE (blockSize);
        // Every block size divides 96000, so each render covers the same span.
        const auto pieces = renderInBlocks (blockSize, 96000, 133.0);
        EXPECT_EQ (pieces, whole);
    }
}

TEST (DrumSynthEngineSeams, ResetSilencesAndForgetsStepsButKeepsPatternAndSamples)
{
    DrumSynthEngine engine;
    activateAll (engine.tracks[0]);
    activateAll (engine.tracks[2]);
    engine.samplePlayer.loadSample (2, constantSample (0.5f, 40000), 1, 44100.0);
    engine.samplePlayer.tracks[2].gain = 3.0f;

    juce::AudioBuffer<float> buffer (1, 6000);
    // 6000 samples pass the step-1 onset at 5513.
    engine.processBlock (buffer, 0.0, 120.0, 6000);
    EXPECT_EQ (engine.lastStep[0], 1);

    // Rendering that resumes on the step it saw last does not start it again, also after a
    // stretch of getNextSample alone.
    for (int i = 0; i < 100; ++i)
        engine.getNextSample();
    // Sample 6100 is still inside step 1, which has already sounded, so resuming there starts
    // nothing.
    EXPECT_TRUE (renderHits (engine, 100, 120.0, 6100.0 / 22050.0).empty());

    // reset ends every voice and clears the step memory, but keeps pattern, loaded samples and
    // gains.
    engine.reset();
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_EQ (engine.lastStep[t], -1);
        EXPECT_EQ (engine.lastRatchet[t], -1);
        EXPECT_EQ (engine.samplePlayer.tracks[(size_t) t].nextVoice, 0);
        for (int v = 0; v < 4; ++v)
        {
            EXPECT_FALSE (engine.voices[t][v].active);
            EXPECT_FALSE (engine.samplePlayer.tracks[(size_t) t].voices[v].active);
        }
    }
    EXPECT_EQ (engine.getNextSample(), 0.0f);
    EXPECT_EQ (engine.samplePlayer.tracks[2].sampleData.size(), 40000u);
    EXPECT_EQ (engine.samplePlayer.tracks[2].gain.load(), 3.0f);
    EXPECT_TRUE (engine.tracks[0].steps[5].active);

    // After the reset the step under the position plays again.
    const auto hits = renderHits (engine, 1, 120.0, 6100.0 / 22050.0);
    // With the memory cleared, step 1 sounds again on tracks 0 and 2.
    EXPECT_EQ (hits.size(), 2u);
}

// Forgetting the steps keeps every voice sounding; taking back the last block's hits ends
// only the voices that block's step clock started (synthesized and sampled alike).
TEST (DrumSynthEngineSeams, ForgettingStepsKeepsVoicesAndTakingBackEndsOnlyTheLastBlocksHits)
{
    DrumSynthEngine engine;
    activateAll (engine.tracks[0]);
    activateAll (engine.tracks[2]);
    engine.samplePlayer.loadSample (2, constantSample (0.5f, 40000), 1, 44100.0);

    juce::AudioBuffer<float> buffer (1, 512);
    // Block one starts step 0 on track 0's synth voice 0 and on track 2's sample voice 0.
    engine.processBlock (buffer, 0.0, 120.0, 512);
    ASSERT_TRUE (engine.voices[0][0].active);
    ASSERT_TRUE (engine.samplePlayer.tracks[2].voices[0].active);
    engine.triggerHit (2, 1.0f);  // a preview, not the clock's
    // The preview takes sample voice 1; the clock does not know about it.
    ASSERT_TRUE (engine.samplePlayer.tracks[2].voices[1].active);

    engine.forgetSteps();
    EXPECT_EQ (engine.lastStep[0], -1);
    EXPECT_EQ (engine.lastRatchet[2], -1);
    EXPECT_TRUE (engine.voices[0][0].active);
    EXPECT_TRUE (engine.samplePlayer.tracks[2].voices[0].active);

    // The same span again: the steps start anew on the next voices.
    engine.processBlock (buffer, 0.0, 120.0, 512);
    EXPECT_TRUE (engine.voices[0][1].active);
    EXPECT_TRUE (engine.samplePlayer.tracks[2].voices[2].active);

    // Only the two voices this block's clock started are ended.
    engine.dropLastBlockHits();
    EXPECT_FALSE (engine.voices[0][1].active);
    EXPECT_FALSE (engine.samplePlayer.tracks[2].voices[2].active);
    EXPECT_TRUE (engine.voices[0][0].active);                     // from the block before
    EXPECT_TRUE (engine.samplePlayer.tracks[2].voices[0].active);
    EXPECT_TRUE (engine.samplePlayer.tracks[2].voices[1].active);  // the preview
    EXPECT_EQ (engine.lastStep[0], -1);

    // Voices ringing out without the clock were started by no block of it.
    engine.renderVoices (buffer, 512);
    engine.dropLastBlockHits();
    EXPECT_TRUE (engine.voices[0][0].active);
    EXPECT_TRUE (engine.samplePlayer.tracks[2].voices[0].active);
}

TEST (DrumSynthEngineSeams, SampleRateReachesEveryVoiceAndPlayer)
{
    DrumSynthEngine engine;
    engine.setSampleRate (96000.0);
    EXPECT_EQ (engine.sampleRate, 96000.0);
    EXPECT_EQ (engine.samplePlayer.sampleRate, 96000.0);
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_EQ (engine.samplePlayer.tracks[(size_t) t].playbackSampleRate, 96000.0);
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ (engine.voices[t][v].sampleRate, 96000.0);
    }

    // At 96 kHz and 120 bpm a sixteenth is 12000 samples.
    activateAll (engine.tracks[0]);
    // 96000 × 60 / 120 / 4 = 12000 samples a sixteenth.
    EXPECT_EQ (onsetsOf (renderHits (engine, 24001), 0), (std::vector<int> { 0, 12000, 24000 }));
}

//==============================================================================
// Values out of range and the render copy.

TEST (DrumSynthEngineSafety, OutOfRangeTrackRendersSilenceOthersPlay)
{
    struct Case { const char* name; int numSteps, density, resolution; };
    // Each case puts one value out of range: step counts outside 1..64, density outside 1..2,
    // resolution below 1. Track 0 must stay silent, while track 1 plays its step 0.
    const std::vector<Case> cases {
        { "numSteps 0", 0, 1, 1 },       { "numSteps -3", -3, 1, 1 }, { "numSteps 65", 65, 1, 1 },
        { "density 0", 32, 0, 1 },       { "density -1", 32, -1, 1 }, { "density 3", 32, 3, 1 },
        { "resolution 0", 32, 1, 0 },    { "resolution -2", 32, 1, -2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DrumSynthEngine engine;
        activateAll (engine.tracks[0]);
        engine.tracks[0].numSteps = c.numSteps;
        engine.tracks[0].density = c.density;
        engine.tracks[0].resolution = c.resolution;
        engine.tracks[1].steps[0].active = true;

        // 12000 samples, longer than two sixteenths, so a broken track 0 would have had time to
        // sound.
        const auto hits = renderHits (engine, 12000);
        EXPECT_TRUE (onsetsOf (hits, 0).empty());
        EXPECT_EQ (onsetsOf (hits, 1), (std::vector<int> { 0 }));
    }
}

TEST (DrumSynthEngineSafety, RenderCopyKeptWhileTheLockIsBusyAndRefreshedAfter)
{
    juce::CriticalSection patternLock;
    DrumSynthEngine engine;
    // The engine copies the pattern under this lock; while another thread holds it, it keeps
    // rendering from its last copy.
    engine.setPatternLock (&patternLock);
    engine.samplePlayer.loadSample (1, constantSample (0.5f, 500), 1, 44100.0);
    juce::AudioBuffer<float> buffer (2, 256);

    std::atomic<bool> holding { false }, release { false };
    // The writer edits track 1 and marks it changed while holding the lock, then keeps holding it
    // until released.
    std::thread writer ([&]
    {
        const juce::ScopedLock hold (patternLock);
        activateAll (engine.tracks[1]);
        engine.markTracksChanged();
        holding = true;
        while (! release)
            std::this_thread::yield();
    });
    // processBlock below must run while the lock is held.
    while (! holding)
        std::this_thread::yield();

    {
        // The helper's scope wraps the render call made while the lock is busy.
        testing_helpers::ScopedRealtimeSection realtime;
        engine.processBlock (buffer, 0.0, 120.0, 256); // lock busy: the old, empty pattern
    }
    EXPECT_FALSE (engine.getRenderTracks()[1].steps[0].active);
    EXPECT_EQ (engine.samplePlayer.tracks[1].nextVoice, 0);
    // The clock still advanced on the old copy, so it remembers step 0, though track 1 sounded
    // nothing.
    EXPECT_EQ (engine.lastStep[1], 0); // the clock ran on the old copy

    release = true;
    writer.join();

    // reset clears lastStep, so step 0 can sound again once the new copy is taken.
    engine.reset();
    {
        testing_helpers::ScopedRealtimeSection realtime;
        engine.processBlock (buffer, 0.0, 120.0, 256);
    }
    EXPECT_TRUE (engine.getRenderTracks()[1].steps[0].active);
    // The refreshed copy plays track 1's step 0 on its sample voice, and the output is no longer
    // silent.
    EXPECT_EQ (engine.samplePlayer.tracks[1].nextVoice, 1);
    EXPECT_NE (buffer.getSample (0, 100), 0.0f);
}

TEST (DrumSynthEngineSafety, ProcessBlockIsRealtimeSafeWithEveryFeatureOn)
{
    juce::CriticalSection patternLock;
    DrumSynthEngine engine;
    engine.setPatternLock (&patternLock);
    setUpBusyPattern (engine);
    for (auto& track : engine.tracks)
        track.humanize = 0.4f;
    engine.tracks[2].steps[0].probability = 0.3f;
    engine.markTracksChanged();
    engine.samplePlayer.tracks[1].lowCut = 300.0f;
    engine.samplePlayer.tracks[1].highCut = 5000.0f;
    engine.samplePlayer.tracks[1].saturation = 60.0f;
    engine.setSampleRate (48000.0);
    engine.reset();

    juce::AudioBuffer<float> buffer (2, 64);
    // Starting half a beat before 0 also exercises negative positions.
    double beat = -0.5;
    {
        testing_helpers::ScopedRealtimeSection realtime;
        for (int block = 0; block < 1500; ++block)
        {
            engine.processBlock (buffer, beat, 140.0, 64);
            // Each block of 64 advances 64 / (48000 × 60 / 140), about 0.0031 beat.
            beat += 64.0 / (48000.0 * 60.0 / 140.0);
            for (int i = 0; i < 64; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
        }
        // reset and getNextSample also run inside the realtime section.
        engine.reset();
        for (int i = 0; i < 64; ++i)
            engine.getNextSample();
    }
}

//==============================================================================
// Threads: the audio thread renders while the message thread writes the pattern under the
// lock, and a second engine (an export render) runs alongside the first.

TEST (DrumSynthEngineConcurrency, PatternWritesUnderTheLockWhileRendering)
{
    juce::CriticalSection patternLock;
    DrumSynthEngine engine;
    engine.setPatternLock (&patternLock);
    activateAll (engine.tracks[0]);
    engine.markTracksChanged();

    // The audio thread renders until every edit is made, and each edit waits for a new block.
    constexpr int numEdits = 2000;
    std::atomic<int> blocks { 0 }, edits { 0 };
    std::atomic<bool> finite { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        double beat = 0.0;
        // Renders until all edits are done, one block after another.
        while (edits < numEdits)
        {
            engine.processBlock (buffer, beat, 120.0, 64);
            // 64 samples at the default 22050 samples a beat.
            beat += 64.0 / 22050.0;
            if (! std::isfinite (buffer.getMagnitude (0, 64)))
                finite = false;
            ++blocks;
        }
    });

    bool rendering = true;
    for (int i = 0; rendering && i < numEdits; ++i)
    {
        // Each edit waits until the audio thread has finished one more block. If that wait fails,
        // rendering becomes false and the loop stops.
        rendering = testing_helpers::waitForCount (blocks, i + 1);
        const juce::ScopedLock hold (patternLock);
        // Track, step, shuffle type and nudge all change under the lock, and markTracksChanged
        // flags the new pattern.
        auto& track = engine.tracks[(size_t) (i % numTracks)];
        track.steps[(size_t) (i % 64)].active = ! track.steps[(size_t) (i % 64)].active;
        track.shuffleType = i % 9;
        track.nudgeMs = (float) (i % 20);
        engine.markTracksChanged();
        ++edits;
    }
    // Set to the total even when the loop stopped early, so the audio thread's loop ends and join
    // returns.
    edits = numEdits;
    audio.join();

    EXPECT_TRUE (rendering) << "the audio thread stopped rendering at block " << blocks.load();
    EXPECT_TRUE (finite.load());
}

TEST (DrumSynthEngineConcurrency, TwoEnginesShareNothingWhileRenderingHiHats)
{
    auto render = [] (DrumSynthEngine& engine, std::vector<float>& out)
    {
        juce::AudioBuffer<float> buffer (1, 128);
        for (int block = 0; block < 400; ++block)
        {
            // Each block starts at its first sample's beat, at the default 22050 samples a beat.
            engine.processBlock (buffer, block * 128 / 22050.0, 120.0, 128);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 128);
        }
    };

    // Three engines with the same seed. One renders alone as the reference, and two render on
    // different threads at once.
    auto first = makeSeededEngine (5), second = makeSeededEngine (5), alone = makeSeededEngine (5);
    for (auto* e : { first.get(), second.get(), alone.get() })
    {
        // Only tracks 2 and 6 play.
        activateAll (e->tracks[2]);
        activateAll (e->tracks[6]);
    }

    std::vector<float> a, b, reference;
    render (*alone, reference);
    std::thread other ([&] { render (*second, b); });
    render (*first, a);
    other.join();

    // Same seeds, same output: no hi-hat memory or generator is shared between engines.
    EXPECT_EQ (a, reference);
    EXPECT_EQ (b, reference);
}
