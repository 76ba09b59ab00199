// The clock's placement of the pattern, report by report: how each host's report is judged in
// the units it gives, where units disagree or say little.

#include "PatternPlacement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// How each report is judged, in the units it gives, where units disagree or say little.
TEST (PatternPlacement, JudgesEachReportInTheUnitsItGives)
{
    using Move = PatternPlacement::Move;
    // 512 samples at 48 kHz is about 0.0107 s, which at 120 bpm is 512/24000 ≈ 0.02133 beats. The
    // table writes beats as samples/24000 at 120 bpm, samples/28800 at 100 bpm and samples × bpm /
    // 2880000 in general.
    constexpr double block = 512.0 * 2.0 / 48000.0;  // beats in a block of 512 at 120 bpm

    // One host call with its expectations. Table entries use positional braces for playing, ppq,
    // frame, bar, expected, samples, bpm and beatAfter, so reordering these fields changes every
    // case. The later fields are set only through the helper lambdas.
    struct Report
    {
        bool playing = true;
        double ppq = std::nan ("");     // NaN: none
        juce::int64 frame = -1;         // below 0: none
        juce::int64 bar = -1;           // below 0: none
        Move expected = Move::none;
        // The block length, passed both to the estimate's update and to the placement's follow.
        int samples = 512;
        // Sent with every report, including out-of-range values such as 1e300 or 0.5 that the
        // placement must ignore.
        double bpm = 120.0;
        double beatAfter = std::nan ("");  // where the count is then (NaN: not checked)
        // When false, an empty optional is sent and the playing state is not checked.
        bool sent = true;                   // false: the host sends no position with the block
        double loopFrom = 0.0, loopTo = 0.0;  // the loop it says it plays (none where equal)
        // The seam's offset in samples within the block. For example, a block starting 256 samples
        // before a loop end at beat 5.0 has its seam at sample 256, and the place after it is the
        // loop start, 1.0.
        int seamAt = -1;                    // the block's seam (below 0: none expected)
        double seamPlace = std::nan ("");
        double startPlace = std::nan ("");  // where it begins (NaN: not checked)
        int numerator = 4, denominator = 4;  // its meter
        double seamBpm = std::nan ("");     // the tempo after the seam (NaN: not checked)
    };

    // Reports of a host that sends frames and bars but no beat, and of one that says it loops.
    auto noBeat = [] (juce::int64 frame, juce::int64 bar, Move expected = Move::none, double bpm = 120.0, double beatAfter = std::nan (""))
    {
        // Leaves ppq unset so the estimate sees only the frame and, when the bar is 0 or more, the
        // bar count.
        Report r;
        r.frame = frame;
        r.bar = bar;
        r.expected = expected;
        r.bpm = bpm;
        r.beatAfter = beatAfter;
        return r;
    };
    // A call for which the host sends no position at all.
    auto silent = [] { Report r; r.sent = false; return r; };
    // These helpers take a report by value and return an altered copy, so they can be nested, as
    // in seamAtTempo (withSeam (looping (...))).
    auto looping = [] (Report r, double from, double to) { r.loopFrom = from; r.loopTo = to; return r; };
    auto withSeam = [] (Report r, int at, double place) { r.seamAt = at; r.seamPlace = place; return r; };
    auto startingAt = [] (Report r, double place) { r.startPlace = place; return r; };
    auto inMeter = [] (Report r, int numerator, int denominator) { r.numerator = numerator; r.denominator = denominator; return r; };
    auto seamAtTempo = [] (Report r, double bpm) { r.seamBpm = bpm; return r; };
    // A host whose beat alone lies on 480ths: a start, and calls of a tick each up to beat 1, then
    // the reports given.
    auto onTicks = [] (std::vector<Report> then)
    {
        // Nine warm-up calls run the beat from 1 − 8/480 up to 1.0. Each call has 50 samples,
        // which at 120 bpm is exactly 50/24000 = 1/480 beat, so each block spans one tick. Only
        // the first call expects a start, and each call checks that the place equals the beat
        // sent.
        std::vector<Report> reports;
        for (int k = 8; k >= 0; --k)
            reports.push_back ({ true, 1.0 - k / 480.0, -1, -1, k == 8 ? Move::started : Move::none, 50, 120.0, 1.0 - k / 480.0 });
        // The call at beat 1.0 takes the block length of the first following report, so the step
        // into the reports under test is as long as they are; then must not be empty.
        reports.back().samples = then.front().samples;
        reports.insert (reports.end(), then.begin(), then.end());
        return reports;
    };
    // A beat as Ardour's VST3 host gives it: rounded to 1920 ticks.
    auto ticks = [] (double beat) { return std::round (beat * 1920.0) / 1920.0; };

    // Each case runs on a fresh estimate and placement, so no state carries over between cases.
    struct Case { const char* name; std::vector<Report> reports; };
    // Expected places are derived from the table's own sample counts. For example, 383744 samples
    // is 16 beats less 256 samples at 24000 samples per beat, so beat 16 falls 256 samples into
    // that block. The next report then counts its 256 samples past beat 16 at 100 bpm's 28800
    // samples per beat, giving 16 + 256/28800.
    const Case cases[] = {
        { "beat and frame run on, then both jump",
          { { true, 0.0, 0, -1, Move::started }, { true, block, 512 }, { true, 5.0, 96000, -1, Move::jumped } } },
        { "the frame jumps while the beat runs on: runs on",
          { { true, 0.0, 0, -1, Move::started }, { true, block, 70000 }, { true, 2 * block, 70512 } } },
        { "the beat jumps while the frame runs on: the beats were mapped anew",
          { { true, 0.0, 0, -1, Move::started }, { true, 3.0, 512, -1, Move::replaced, 512, 120.0, 3.0 } } },
        { "frame and beat repeat in blocks far shorter than the tolerance: stands",
          { { true, 1.0, 24000, -1, Move::started, 64 }, { true, 1.0, 24000, -1, Move::stoodStill, 64, 120.0, 1.0 },
            { true, 1.0, 24000, -1, Move::stoodStill, 64 }, { true, 1.0 + 64.0 / 24000.0, 24064, -1, Move::none, 64 } } },
        { "a beat alone on ticks (480ths, as its last beats lay on) that repeats runs on within a tick, then stands there",
          onTicks ({ { true, 1.0, -1, -1, Move::none, 32, 120.0, 1.0 + 32.0 / 24000.0 }, { true, 1.0, -1, -1, Move::stoodStill, 32, 120.0, 1.0 },
                     { true, 1.0, -1, -1, Move::stoodStill, 32, 120.0, 1.0 } }) },
        { "an exact beat alone that repeats stands at once",
          { { true, 1.0001, -1, -1, Move::started, 32 }, { true, 1.0001, -1, -1, Move::stoodStill, 32, 120.0, 1.0001 } } },
        { "the beat and the bar repeat without a frame: stands",
          { { true, 4.5, -1, 1, Move::started }, { true, 4.5, -1, 1, Move::stoodStill, 512, 120.0, 4.5 } } },
        { "the frame alone runs on as the tempo steps: placed at the frame at the new tempo",
          { { true, std::nan (""), 0, -1, Move::started }, { true, std::nan (""), 512, -1, Move::none },
            { true, std::nan (""), 48000, -1, Move::jumped }, { true, std::nan (""), 48512, -1, Move::replaced, 512, 90.0, 48512.0 * 1.5 / 48000.0 } } },
        { "a frame alone (no bar: no tempo map) through tempos that change call after call: each places it at the frame at that tempo",
          { { true, std::nan (""), 48000, -1, Move::started }, { true, std::nan (""), 48512 },
            { true, std::nan (""), 49024, -1, Move::replaced, 512, 119.0, 49024.0 * 119.0 / 2880000.0 },
            { true, std::nan (""), 49536, -1, Move::replaced, 512, 118.0, 49536.0 * 118.0 / 2880000.0 } } },
        { "a tempo outside 1 to 10000 bpm is not used",
          { { true, 0.0, 0, -1, Move::started }, { true, block, 512, -1, Move::none, 512, 1.0e300 },
            { true, 2 * block, 1024, -1, Move::none, 512, 0.5, 2 * block } } },
        { "a place less than a sample before a step begins at that step",
          { startingAt ({ true, 3.5 - 0.4 / 24000.0, -1, -1, Move::started, 512, 120.0, 3.5 - 0.4 / 24000.0 }, 3.5) } },
        { "both stand still",
          { { true, 1.0, 24000, -1, Move::started }, { true, 1.0, 24000, -1, Move::stoodStill }, { true, 1.0, 24000, -1, Move::stoodStill },
            { true, 1.0 + block, 24512 } } },
        { "frames that stay put beside a running beat: runs on",
          { { true, 0.0, 0, -1, Move::started }, { true, block, 0 }, { true, 2 * block, 0 }, { true, 4.0, 0, -1, Move::jumped } } },
        { "a beat on ticks that repeats over blocks shorter than a tick: runs on",
          onTicks ({ { true, 1.0, -1, -1, Move::none, 16 }, { true, 1.0, -1, -1, Move::none, 16 },
                     { true, 1.0, -1, -1, Move::none, 16, 120.0, 1.0 + 48.0 / 24000.0 } }) },
        { "a start with no place, then the first place",
          { { true, std::nan (""), -1, -1, Move::started }, { true, std::nan ("") }, { true, 2.5, -1, -1, Move::jumped } } },
        { "a stop at a place before the start is a stop",
          { { true, 0.0, 0, -1, Move::started }, { false, -0.5, 0 }, { true, 0.0, 0, -1, Move::started } } },
        { "a beat before the start, a hair back from a count past it: a move",
          { { true, 64.0 / 24000.0, 64, -1, Move::started, 64 }, { true, 64.0 / 24000.0, 64, -1, Move::stoodStill, 64 },
            { true, -32.0 / 24000.0, 0, -1, Move::jumped, 32 } } },
        { "frame and bar, no beat, a song's next tempo (the bar runs on): from the whole beat it began on",
          { noBeat (383744, 3, Move::started), noBeat (384256, 4, Move::none, 100.0, 16.0 + 256.0 / 28800.0) } },
        { "frame and bar, no beat, the tempo map replaced (the bar moves with it): the frame at the new tempo",
          { noBeat (100352, 2, Move::started), noBeat (100864, 0, Move::replaced, 100.0, 100864.0 / 28800.0) } },
        { "frame and bar, no beat, both bars fit and the last block passed no whole beat: the song's next tempo, from here",
          { noBeat (57088, 0, Move::started), noBeat (57600, 0, Move::none, 100.0, 2.4) } },
        { "frame and bar, no beat, in 6/8: a bar of three beats",
          { inMeter (noBeat (383744, 5, Move::started), 6, 8),
            inMeter (noBeat (384256, 5, Move::none, 100.0, 16.0 + 256.0 / 28800.0), 6, 8) } },
        { "a frame alone: the first tempo a host sends is no change, the next one is a step",
          { noBeat (96000, -1, Move::started), silent(), silent(), silent(), noBeat (98048, -1, Move::replaced, 100.0, 98048.0 / 28800.0) } },
        { "frame and bar, no beat, bars of other meters before: a new tempo while the bar runs on is the song's next one",
          { inMeter (noBeat (383744, 7, Move::started), 7, 8),
            inMeter (noBeat (384256, 7, Move::none, 100.0, 16.0 + 256.0 / 28800.0), 7, 8),
            inMeter (noBeat (384768, 8, Move::none, 100.0, 16.0 + 768.0 / 28800.0), 7, 8) } },
        { "frame and bar, no beat: a bar that skips one says the map was replaced",
          { noBeat (100352, 1, Move::started), noBeat (100864, 3, Move::replaced, 100.0, 100864.0 / 28800.0) } },
        { "a loop the host says it plays, its end inside the block: the rest plays from its start",
          { looping ({ true, 5.0 - 768.0 / 24000.0, 120000 - 768, -1, Move::started }, 1.0, 5.0),
            withSeam (looping ({ true, 5.0 - 256.0 / 24000.0, 120000 - 256 }, 1.0, 5.0), 256, 1.0),
            looping ({ true, 1.0 + 256.0 / 24000.0, 24000 + 256, -1, Move::none, 512, 120.0, 1.0 + 256.0 / 24000.0 }, 1.0, 5.0) } },
        { "a block that runs on from within the loop to past its end plays from the loop's start",
          { looping ({ true, 5.0 - block, 120000 - 512, -1, Move::started }, 1.0, 5.0),
            withSeam (looping ({ true, 5.0 + 0.0, 120000 }, 1.0, 5.0), 0, 1.0),
            looping ({ true, 1.0 + block, 24000 + 512, -1, Move::none, 512, 120.0, 1.0 + block }, 1.0, 5.0) } },
        { "a first call split where the host begins: it runs up to the call that reaches where the host rested",
          { { false, 2.0 + 64.0 / 24000.0, 48064, -1, Move::none, 256 },
            { true, 2.0 - 192.0 / 24000.0, 47808, -1, Move::started, 192, 120.0, 2.0 - 192.0 / 24000.0 },
            startingAt ({ true, 2.0, 48000, -1, Move::jumped, 64, 120.0, 2.0 }, 2.0),
            { true, 2.0 + 64.0 / 24000.0, 48064, -1, Move::none, 256, 120.0, 2.0 + 64.0 / 24000.0 } } },
        { "the same where the host begins inside a step",
          { { false, 1.1 + 32.0 / 24000.0, 26432, -1, Move::none, 128 },
            { true, 1.1 - 96.0 / 24000.0, 26304, -1, Move::started, 96 },
            startingAt ({ true, 1.1, 26400, -1, Move::jumped, 32, 120.0, 1.1 }, 1.1) } },
        { "a first call that reaches where the host rested: a plain start",
          { { false, 2.0, 48000, -1, Move::none, 256 },
            startingAt ({ true, 2.0 - 256.0 / 24000.0, 47744, -1, Move::started, 256, 120.0, 2.0 - 256.0 / 24000.0 }, 2.0 - 256.0 / 24000.0) } },
        { "a whole cycle, then one split where the host begins, after a stop: both run up to it",
          { { false, 2.0 + 272.0 / 24000.0, 48272, -1, Move::none, 1024 },
            { true, 2.0 - 1776.0 / 24000.0, 46224, -1, Move::started, 1024, 120.0, 2.0 - 1776.0 / 24000.0 },
            { true, 2.0 - 752.0 / 24000.0, 47248, -1, Move::none, 752, 120.0, 2.0 - 752.0 / 24000.0 },
            startingAt ({ true, 2.0, 48000, -1, Move::jumped, 272, 120.0, 2.0 }, 2.0) } },
        { "a first call after a stop that starts before where the host rested and ends past it: a plain start",
          { { false, 2.0, 48000, -1, Move::none, 256 },
            startingAt ({ true, 2.0 - 128.0 / 24000.0, 47872, -1, Move::started, 256, 120.0, 2.0 - 128.0 / 24000.0 }, 2.0 - 128.0 / 24000.0) } },
        { "a jump (not a start) whose call is shorter than the one before and ends on a step: a plain jump",
          { { true, 0.0, 0, -1, Move::started, 4096 }, { true, 4096.0 / 24000.0, 4096, -1, Move::none, 4096 },
            startingAt ({ true, 1.97, 47280, -1, Move::jumped, 720, 120.0, 1.97 }, 1.97) } },
        { "a beat alone that moves as the tempo changes: the beats were mapped anew",
          { { true, 20.0, -1, -1, Move::started }, { true, 20.0 + block, -1, -1, Move::none },
            { true, 17.5, -1, -1, Move::replaced, 512, 100.0, 17.5 }, { true, 17.5 + 512.0 / 28800.0, -1, -1, Move::none, 512, 100.0 } } },
        { "a beat alone that moves at the same tempo: a jump",
          { { true, 20.0, -1, -1, Move::started }, { true, 20.0 + block, -1, -1, Move::none }, { true, 17.5, -1, -1, Move::jumped } } },
        { "the song's next tempo under a beat in ticks: counted from the step where it began",
          { { true, ticks (16.0 - 768.0 / 24000.0), 383232, -1, Move::started, 512 },
            { true, ticks (16.0 - 256.0 / 24000.0), 383744, -1, Move::none, 512 },
            { true, ticks (16.0 + 256.0 * 140.0 / 2880000.0), 384256, -1, Move::none, 512, 140.0, 16.0 + 256.0 * 140.0 / 2880000.0 } } },
        { "the song's next tempo off the steps: counted from the host's beat",
          { { true, 4.0, 96000, -1, Move::started, 512 }, { true, 4.0 + block, 96512 },
            { true, 4.0 + 612.0 / 24000.0 + 412.0 * 140.0 / 2880000.0, 97024, -1, Move::none, 512, 140.0,
              4.0 + 612.0 / 24000.0 + 412.0 * 140.0 / 2880000.0 } } },
        { "the meter changes under running frames, the beat counted from the new bar lines: the same place",
          { { true, 8.0 - 1024.0 / 24000.0, 190976, 1, Move::started },
            { true, 8.0 - 512.0 / 24000.0, 191488, 1, Move::none },
            inMeter ({ true, 6.0, 192000, 2, Move::none, 512, 120.0, 8.0 }, 3, 4),
            inMeter ({ true, 6.0 + block, 192512, 2, Move::none, 512, 120.0, 8.0 + block }, 3, 4),
            inMeter ({ true, 9.0, 216000, 3, Move::jumped, 512, 120.0, 9.0 }, 3, 4) } },
        { "a report past the loop's end from a host that has not wrapped yet, after the seam: runs on from the loop's start",
          { looping ({ true, 5.0 - 768.0 / 24000.0, 120000 - 768, -1, Move::started, 384 }, 1.0, 5.0),
            withSeam (looping ({ true, 5.0 - 384.0 / 24000.0, 120000 - 384, -1, Move::none, 512 }, 1.0, 5.0), 384, 1.0),
            looping ({ true, 5.0 + 128.0 / 24000.0, 120128, -1, Move::none, 128, 120.0, 1.0 + 128.0 / 24000.0 }, 1.0, 5.0),
            looping ({ true, 1.0 + 256.0 / 24000.0, 24256, -1, Move::none, 512, 120.0, 1.0 + 256.0 / 24000.0 }, 1.0, 5.0) } },
        { "a loop over a tempo mark: the part after the seam at the loop's start's tempo",
          { looping ({ true, 14.0, 336000, -1, Move::started }, 14.0, 18.0),
            looping ({ true, 14.0 + block, 336512 }, 14.0, 18.0),
            looping ({ true, 18.0 - 512.0 / 28800.0, 499200, -1, Move::jumped, 512, 100.0 }, 14.0, 18.0),
            seamAtTempo (withSeam (looping ({ true, 18.0, 499712, -1, Move::none, 512, 100.0 }, 14.0, 18.0), 0, 14.0), 120.0),
            looping ({ true, 14.0 + block, 336512, -1, Move::none, 512, 120.0, 14.0 + block }, 14.0, 18.0) } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The sample rate is set before the first update, because every beat-to-sample conversion
        // here assumes 48000.
        PlaceEstimate estimate;
        PatternPlacement placement;
        estimate.setSampleRate (48000.0);
        for (size_t i = 0; i < c.reports.size(); ++i)
        {
            const auto& r = c.reports[i];
            // A fresh position is built for each call, so any field the report leaves out stays
            // unset rather than carrying over.
            juce::AudioPlayHead::PositionInfo info;
            info.setBpm (r.bpm);
            info.setIsPlaying (r.playing);
            if (! std::isnan (r.ppq))
                info.setPpqPosition (r.ppq);
            if (r.frame >= 0)
                info.setTimeInSamples (r.frame);
            if (r.bar >= 0)
                info.setBarCount (r.bar);
            // The meter is always sent; only the cases that test meters change it from 4/4.
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { r.numerator, r.denominator });
            // The default loop points 0 and 0 are equal, so by default no loop is sent.
            if (r.loopTo > r.loopFrom)
            {
                info.setIsLooping (true);
                info.setLoopPoints (juce::AudioPlayHead::LoopPoints { r.loopFrom, r.loopTo });
            }
            const auto report = r.sent ? juce::Optional<juce::AudioPlayHead::PositionInfo> (info) : juce::nullopt;
            // The estimate must be updated before the placement follows it, because follow reads
            // the estimate's state for this block.
            const auto& e = estimate.update (report, r.samples);
            placement.follow (estimate, r.samples, false);
            // A correction is treated as running on, so the table need not distinguish small
            // adjustments from plain continuation.
            const auto move = placement.getMove() == Move::corrected ? Move::none : placement.getMove();
            // Compared as integers so that a failure prints readable values for the two moves.
            EXPECT_EQ ((int) move, (int) r.expected) << "report " << i;
            if (r.sent)
            {
                EXPECT_EQ (e.playing, r.playing) << "report " << i;
            }
            if (! std::isnan (r.beatAfter))
            {
                // The place is checked within 1e-9 beats, which is tight enough to catch an error
                // of one sample, 1/24000 ≈ 4.2e-5 beats.
                EXPECT_NEAR (placement.getPlace(), r.beatAfter, 1.0e-9) << "report " << i;
            }
            if (! std::isnan (r.startPlace))
            {
                // Checked only where the case gives a start place, for example a start snapped
                // forward to step 3.5.
                EXPECT_NEAR (placement.getStartPlace(), r.startPlace, 1.0e-9) << "report " << i;
            }
            // Every report checks the seam count: exactly one where a seam is expected and none
            // otherwise.
            EXPECT_EQ (e.numSeams, r.seamAt >= 0 ? 1 : 0) << "report " << i;
            // The guard keeps getSeam (0) from being read when the count check has already failed.
            if (r.seamAt >= 0 && e.numSeams == 1)
            {
                EXPECT_EQ (estimate.getSeam (0).sample, r.seamAt) << "report " << i;
                EXPECT_NEAR (estimate.getSeam (0).place, r.seamPlace, 1.0e-9) << "report " << i;
                if (! std::isnan (r.seamBpm))
                {
                    // The seam's rate is in beats per sample, so multiplying by 60 × 48000 gives
                    // bpm; 120 bpm corresponds to a rate of 1/24000.
                    EXPECT_NEAR (estimate.getSeam (0).rate * 60.0 * 48000.0, r.seamBpm, 1.0e-9) << "report " << i;
                }
            }
        }
    }
}
