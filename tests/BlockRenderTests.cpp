/*
 * Proves that rendering audio in blocks gives bit-identical results at two levels. First, one
 * TrackSamplePlayer track rendered in runs with renderAdd is compared with its voices summed one
 * sample at a time, with and without wide lanes. Second, a whole DrumSynthEngine driven block by
 * block is compared with a per-sample clock run that records where hits start and a reference
 * engine that triggers those hits by hand. Every engine is built by makeEngine with fixed seeds,
 * so all three make the same random choices and stay in step.
 */
#include "TestHelpers.h"

#include "core/DrumSynthEngine.h"
#include "core/SamplePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// Block rendering must give the bits that sample-by-sample rendering gives.

namespace
{
// Returns frames × channels floats, uniform in [-1, 1) and scaled by a linear fade across the
// buffer. With 300 values, the last one is scaled by 1/300. The same seed always gives the same
// data.
std::vector<float> noiseSample (int frames, int channels, juce::int64 seed)
{
    juce::Random rng (seed);
    std::vector<float> data ((size_t) frames * (size_t) channels);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (rng.nextFloat() * 2.0f - 1.0f) * (1.0f - (float) i / (float) data.size());
    return data;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp compares raw bits, so -0 against +0 counts as a difference, while identical NaN
    // patterns compare equal.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

size_t firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    // If the shared part matches, the shorter length is returned, which points at the size
    // mismatch.
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return i;
    return std::min (a.size(), b.size());
}

struct Settings
{
    float gain = 0.0f, pitch = 0.0f, lowCut = 20.0f, highCut = 20000.0f, saturation = 0.0f;
    float attack = 0.0f, decay = 5000.0f, startPoint = 0.0f;

    // Settings are applied just before each trigger, so a voice starts with the track's parameters
    // as they stand at that moment.
    void applyTo (TrackSamplePlayer& t) const
    {
        t.gain = gain;
        t.pitch = pitch;
        t.lowCut = lowCut;
        t.highCut = highCut;
        t.saturation = saturation;
        t.attack = attack;
        t.decay = decay;
        t.startPoint = startPoint;
    }
};

// A hit at a sample, with the settings it is triggered with; a hit may also install new data.
struct PlayerHit
{
    int sample;
    float velocity;
    Settings settings;
    int reloadFrames = 0;  // > 0: install new data of this many frames first
    // reloadChannels is read only when reloadFrames is positive.
    int reloadChannels = 1;
};

struct PlayerCase
{
    const char* name;
    int frames, channels;
    double fileRate, outputRate;
    std::vector<PlayerHit> hits;
    // total is the number of output samples rendered for the case.
    int total;
    int runLength;  // renderAdd is called for runs of at most this many samples
};
}

TEST (BlockRender, TrackVoicesSideBySideEqualTheVoicesOneSampleAtATime)
{
    Settings plain;
    Settings allOn;
    allOn.lowCut = 180.0f;
    allOn.highCut = 6000.0f;
    allOn.saturation = 60.0f;
    allOn.gain = 4.0f;
    allOn.pitch = -3.5f;
    Settings highPassOnly;
    highPassOnly.lowCut = 400.0f;
    Settings lowPassSaturated;
    lowPassSaturated.highCut = 900.0f;
    lowPassSaturated.saturation = 100.0f;
    Settings shortAndLoud;
    shortAndLoud.decay = 1.0f;
    shortAndLoud.attack = 0.3f;
    shortAndLoud.gain = 24.0f;
    shortAndLoud.saturation = 0.5f;  // below the 1 % threshold: no curve
    Settings pitchedUpLate;
    pitchedUpLate.pitch = 19.0f;
    pitchedUpLate.startPoint = 0.7f;
    pitchedUpLate.lowCut = 30000.0f;  // limited below Nyquist

    // The six cases vary the channel count, the ratio between file rate and output rate, the
    // per-hit settings, the run length and data reloads in the middle of playback.
    const std::vector<PlayerCase> cases {
        { "mono, plain, overlapping hits and a stolen voice", 3000, 1, 44100.0, 44100.0,
          { { 0, 1.0f, plain }, { 5, 0.5f, plain }, { 70, 0.8f, plain }, { 71, 0.3f, plain }, { 200, 1.0f, plain }, { 333, 0.2f, plain } },
          2000, 64 },
        { "stereo, filters and saturation on every voice", 4000, 2, 44100.0, 48000.0,
          { { 0, 1.0f, allOn }, { 17, 0.9f, allOn }, { 64, 0.7f, allOn }, { 130, 1.0f, allOn } },
          5000, 64 },
        { "each voice with other filters, runs of odd length", 2500, 2, 22050.0, 48000.0,
          { { 0, 1.0f, plain }, { 3, 0.6f, highPassOnly }, { 40, 0.9f, lowPassSaturated }, { 41, 0.4f, allOn },
            { 500, 1.0f, shortAndLoud }, { 800, 0.7f, pitchedUpLate } },
          6000, 37 },
        { "envelopes and data ending inside a run", 300, 1, 48000.0, 48000.0,
          { { 2, 1.0f, shortAndLoud }, { 10, 1.0f, pitchedUpLate }, { 12, 0.5f, allOn }, { 90, 1.0f, shortAndLoud } },
          700, 64 },
        { "six channels, single-sample runs", 900, 6, 96000.0, 44100.0,
          { { 0, 1.0f, allOn }, { 9, 0.8f, highPassOnly }, { 10, 0.8f, lowPassSaturated } },
          1200, 1 },
        { "data replaced while voices sound, channel counts differ per voice", 3000, 2, 44100.0, 44100.0,
          { { 0, 1.0f, allOn }, { 20, 0.9f, plain }, { 100, 1.0f, lowPassSaturated, 1500, 1 }, { 150, 0.6f, highPassOnly },
            { 400, 1.0f, allOn, 200, 2 }, { 420, 0.5f, plain } },
          3000, 64 },
    };

    // Both ways of rendering the lanes, where the processor has the wide one.
    const bool wideOnThisCpu = TrackSamplePlayer::wideLanes;
    // wideLanes is a static shared by every player. The wide pass is skipped where it starts out
    // false, and it is restored after the loop.
    for (bool wide : { false, true })
    for (const auto& c : cases)
    {
        if (wide && ! wideOnThisCpu)
            continue;
        TrackSamplePlayer::wideLanes = wide;
        SCOPED_TRACE (testing::Message() << c.name << (wide ? ", wide lanes" : ", voice by voice"));

        // Both players get the same rates and the same noise data on track 3, so the only
        // difference between them is how they render.
        SamplePlayer block, reference;
        for (auto* p : { &block, &reference })
        {
            p->sampleRate = c.outputRate;
            // Both the player's rate and the track's playback rate are set; the track's playback
            // rate is set explicitly, not left to the player.
            p->tracks[3].playbackSampleRate = c.outputRate;
            p->loadSample (3, noiseSample (c.frames, c.channels, 7), c.channels, c.fileRate);
        }

        // Other tracks' sum already in the mix: some samples 0, others not.
        std::vector<float> mix ((size_t) c.total);
        // The mix is zero on every third sample and otherwise 0.01 × (i mod 17) − 0.08; for
        // example, sample 1 holds −0.07. expected copies it, so both paths add onto the same
        // starting values.
        for (size_t i = 0; i < mix.size(); ++i)
            mix[i] = i % 3 == 0 ? 0.0f : 0.01f * (float) (i % 17) - 0.08f;
        std::vector<float> expected = mix;

        size_t next = 0;
        // Every hit listed for the sample fires in list order: any reload first, then the
        // settings, then the trigger.
        auto hitAt = [&] (SamplePlayer& p, int sample)
        {
            for (const auto& h : c.hits)
            {
                if (h.sample != sample)
                    continue;
                if (h.reloadFrames > 0)
                    p.loadSample (3, noiseSample (h.reloadFrames, h.reloadChannels, h.sample), h.reloadChannels, c.fileRate);
                h.settings.applyTo (p.tracks[3]);
                p.trigger (3, h.velocity);
            }
        };

        // Reference path: at each sample, fire its hits, then add each active voice's next sample
        // in voice order onto the mix value. The order of the additions affects the resulting
        // bits.
        for (int i = 0; i < c.total; ++i)
        {
            hitAt (reference, i);
            float sum = expected[(size_t) i];
            for (auto& v : reference.tracks[3].voices)
                if (v.active)
                    sum += v.getNextSample();
            expected[(size_t) i] = sum;
        }

        // Runs end at the next hit, so every trigger lands at a run start, as in the reference.
        // With run length 64 and hits at 0, 5, 70, 71 and 200, the runs are [0,5), [5,69),
        // [69,70), [70,71), [71,135), [135,199) and [199,200). The run [5,69) is capped at 5 + 64
        // = 69, so it stops one short of the hit at 70.
        for (int from = 0; from < c.total;)
        {
            hitAt (block, from);
            int to = std::min (c.total, from + c.runLength);
            // This skips hits at or before from, because hitAt has just fired them.
            while (next < c.hits.size() && c.hits[next].sample <= from)
                ++next;
            if (next < c.hits.size())
                to = std::min (to, c.hits[next].sample);
            block.tracks[3].renderAdd (mix.data() + from, to - from);
            from = to;
        }

        // Beyond the output, the voice state must agree too, so that further rendering would keep
        // matching.
        EXPECT_TRUE (sameBits (mix, expected)) << "first difference at sample " << firstDifference (mix, expected);
        for (int v = 0; v < 4; ++v)
        {
            const auto& a = block.tracks[3].voices[v];
            const auto& b = reference.tracks[3].voices[v];
            EXPECT_EQ (a.active, b.active) << v;
            if (b.active)
            {
                EXPECT_EQ (a.position, b.position) << v;
                EXPECT_EQ (a.envelope, b.envelope) << v;
                // Of the filter state, only the low-pass's y1 is compared.
                EXPECT_EQ (a.lowPass.y1, b.lowPass.y1) << v;
            }
        }
    }
    TrackSamplePlayer::wideLanes = wideOnThisCpu;
}

namespace
{
// Every track busy, synthesized and sampled voices together, filters and saturation on some.
void setUpEverything (DrumSynthEngine& engine)
{
    // Each track gets a different step count: 16 << (t mod 3) gives 16, 32 or 64 steps. The
    // active-step stride is 1, 2 or 3, velocities fall in 30..126, ratchets in 1..5, and every
    // step where s mod 7 is 3 has probability 0.5.
    for (int t = 0; t < numTracks; ++t)
    {
        auto& track = engine.tracks[(size_t) t];
        track.numSteps = 16 << (t % 3);
        track.density = 1 + (t % 2);
        track.shuffleType = t + 2;
        track.shuffleAmount = 12.0f * (float) t;
        track.nudgeMs = (float) (t - 3) * 2.5f;
        track.humanize = t % 2 == 0 ? 0.4f : 0.0f;
        for (int s = 0; s < 64; s += 1 + (t % 3))
        {
            auto& step = track.steps[(size_t) s];
            step.active = true;
            step.velocity = (float) (30 + (13 * s) % 97);
            step.ratchet = 1 + (s % 5);
            step.probability = s % 7 == 3 ? 0.5f : 1.0f;
        }
    }

    // Four tracks get sampled data, each at a different file rate and from a distinct seed, so
    // resampling ratios above and below 1 are both exercised.
    engine.samplePlayer.loadSample (0, noiseSample (20000, 1, 1), 1, 44100.0);
    engine.samplePlayer.loadSample (2, noiseSample (3000, 2, 2), 2, 48000.0);
    engine.samplePlayer.loadSample (5, noiseSample (9000, 2, 3), 2, 22050.0);
    engine.samplePlayer.loadSample (6, noiseSample (700, 1, 4), 1, 96000.0);

    auto& kick = engine.samplePlayer.tracks[0];
    kick.lowCut = 60.0f;
    kick.saturation = 35.0f;
    auto& hat = engine.samplePlayer.tracks[2];
    hat.highCut = 7000.0f;
    hat.decay = 40.0f;
    auto& misc = engine.samplePlayer.tracks[5];
    misc.pitch = 7.0f;
    misc.lowCut = 300.0f;
    misc.highCut = 2500.0f;
    misc.saturation = 90.0f;
    misc.attack = 5.0f;
}

std::unique_ptr<DrumSynthEngine> makeEngine()
{
    // The engine's random generator and every voice's generator are seeded with fixed values, so
    // each engine built here draws the same probability and humanize decisions.
    auto engine = std::make_unique<DrumSynthEngine>();
    engine->random.setSeed (99);
    for (int t = 0; t < numTracks; ++t)
        for (int v = 0; v < 4; ++v)
            engine->voices[t][v].random.setSeed (1000 + 10 * t + v);
    setUpEverything (*engine);
    engine->setSampleRate (48000.0);
    engine->reset();
    return engine;
}
}

struct EngineCase
{
    const char* name;
    double bpm;
    double startBeat;  // position of the first sample
    int total;
    int blockSize;
    // Each change point is a multiple of the block size, for example 33300 = 100 × 333, so the
    // block-driven engine can apply it between blocks.
    int settingsChangeAt;  // a block start
};

TEST (BlockRender, EngineBlocksEqualHitsStartedAndMixedOneSampleAtATime)
{
    const EngineCase cases[] {
        { "from the start", 127.0, 0.0, 150000, 500, 20000 },
        { "before the start, slow, odd blocks", 61.3, -3.7, 120000, 333, 33300 },
        { "fast, far into the song", 300.0, 1.0e6 + 0.123, 60000, 4096, 40960 },
        { "position too far out to skip samples", 140.0, 3.0e12, 30000, 1000, 10000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // At 127 bpm and 48 kHz, this gives 48000 × 60 / 127 ≈ 22677.2 samples per beat.
        const double samplesPerBeat = 48000.0 * 60.0 / c.bpm;
        auto beatAt = [&] (int sample) { return sample / samplesPerBeat + c.startBeat; };

        // Changed between blocks: the voices of a track then differ in their filters.
        auto changeSettings = [] (DrumSynthEngine& e)
        {
            auto& kick = e.samplePlayer.tracks[0];
            kick.lowCut = 20.0f;
            kick.highCut = 1200.0f;
            kick.saturation = 0.0f;
            e.samplePlayer.tracks[6].saturation = 100.0f;
        };

        // The engine as the host drives it.
        auto blocks = makeEngine();
        std::vector<float> rendered;
        juce::AudioBuffer<float> buffer (2, c.blockSize);
        for (int done = 0; done < c.total; done += c.blockSize)
        {
            // The last block may be short: 120000 samples in blocks of 333 leaves 120000 − 360 ×
            // 333 = 120 samples.
            const int n = std::min (c.blockSize, c.total - done);
            if (done == c.settingsChangeAt)
                changeSettings (*blocks);
            blocks->processBlock (buffer, beatAt (done), c.bpm, n);
            // The output must be identical in both channels, so only the left channel is kept for
            // comparison.
            EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (1), sizeof (float) * (size_t) n), 0);
            rendered.insert (rendered.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        // The clock alone, one sample a call, so it runs on every sample: which hits start where.
        struct Hit
        {
            int sample, track;
            float level;
        };
        std::vector<Hit> hits;
        auto clock = makeEngine();
        juce::AudioBuffer<float> one (1, 1);
        // The clock engine renders one sample per processBlock call. It is driven with the same
        // settings change, so its step logic runs exactly as in the block engine.
        for (int i = 0; i < c.total; ++i)
        {
            if (i == c.settingsChangeAt)
                changeSettings (*clock);

            int synthBefore[numTracks], sampleBefore[numTracks];
            for (int t = 0; t < numTracks; ++t)
            {
                synthBefore[t] = clock->nextVoice[t];
                sampleBefore[t] = clock->samplePlayer.tracks[(size_t) t].nextVoice;
            }
            // The beat the block render computes for this sample, to the last bit.
            const int blockStart = i / c.blockSize * c.blockSize;
            // The beat is computed as block-start beat plus offset, not beatAt(i), because the two
            // expressions can round differently.
            clock->processBlock (one, (i - blockStart) / samplesPerBeat + beatAt (blockStart), c.bpm, 1);
            for (int t = 0; t < numTracks; ++t)
            {
                // A change in nextVoice means a hit started on this sample. Its level is read from
                // the voice that was next before the call. The synthesized and sampled voices of
                // one track are checked separately, so one sample can record two hits.
                if (clock->nextVoice[t] != synthBefore[t])
                    hits.push_back ({ i, t, clock->voices[t][synthBefore[t]].velocity });
                if (clock->samplePlayer.tracks[(size_t) t].nextVoice != sampleBefore[t])
                    hits.push_back ({ i, t, clock->samplePlayer.tracks[(size_t) t].voices[sampleBefore[t]].velocity });
            }
        }
        // This guards against a pattern that starts too few hits for the comparison to mean
        // anything.
        ASSERT_GT (hits.size(), 100u);

        // Those hits started by hand, every voice rendered one sample at a time.
        auto reference = makeEngine();
        std::vector<float> expected;
        size_t h = 0;
        for (int i = 0; i < c.total; ++i)
        {
            if (i == c.settingsChangeAt)
                changeSettings (*reference);
            // Hits are recorded in sample order, so one forward pass through the list fires each
            // hit at its sample.
            for (; h < hits.size() && hits[h].sample == i; ++h)
                reference->triggerHit (hits[h].track, hits[h].level);
            expected.push_back (reference->getNextSample());
        }

        EXPECT_TRUE (sameBits (rendered, expected)) << "first difference at sample " << firstDifference (rendered, expected);
        for (int t = 0; t < numTracks; ++t)
        {
            // The block engine's step and ratchet counters must end where the per-sample clock's
            // do.
            EXPECT_EQ (blocks->lastStep[t], clock->lastStep[t]) << t;
            EXPECT_EQ (blocks->lastRatchet[t], clock->lastRatchet[t]) << t;
        }

        // Stopped transport: the voices ring out through renderVoices as through getNextSample.
        juce::AudioBuffer<float> tail (1, 3001);
        // The block engine and the reference engine continue from the same state, so their tails
        // must also match bit for bit.
        blocks->renderVoices (tail, 3001);
        std::vector<float> ringing (tail.getReadPointer (0), tail.getReadPointer (0) + 3001);
        std::vector<float> expectedRinging;
        for (int i = 0; i < 3001; ++i)
            expectedRinging.push_back (reference->getNextSample());
        EXPECT_TRUE (sameBits (ringing, expectedRinging)) << "first difference at sample " << firstDifference (ringing, expectedRinging);
    }
}
