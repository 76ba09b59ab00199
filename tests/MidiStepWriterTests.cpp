/*
 * Checks MidiStepWriter::writeTrack against a sample-by-sample reference clock, defined here, that
 * turns a track's steps, density, resolution and ratchets into note-on and note-off pairs.
 * runWriter drives either writer through a BlockRun of consecutive blocks. It carries the Memory
 * from block to block, moves the place on by each block's length and jumps back for host loops. It
 * records every event at its absolute sample, plus the memory after each block.
 * expectSameAsReference runs both writers and compares the results; the other tests cover muted or
 * unplayable tracks, note-offs carried across blocks, and notes landing exactly on the grid
 * sample.
 */
#include "CellGrid.h"
#include "MidiStepWriter.h"
#include "TrackLimits.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
    // The clock as it was written first, one sample at a time: the reference that the writer,
    // which skips the samples where nothing can happen, must match event for event.
    void referenceWriteTrack (juce::MidiBuffer& midi, const TrackData& track, int note, double blockStart,
                              double samplesPerBeat, int numSamples, MidiStepWriter::Memory& memory)
    {
        // A block of no samples returns before anything else, so a pending note-off waits for the
        // next block that has samples.
        if (numSamples < 1)
            return;

        const juce::uint8 noteOff[] = { 0x89, (juce::uint8) note, 0 };
        // A note-on sent on the previous block's last sample gets its note-off here, at sample 0.
        // It comes before any note of this block, and is sent even when the track is muted or
        // unplayable below.
        if (memory.noteOffDue)
        {
            midi.addEvent (noteOff, 3, 0);
            memory.noteOffDue = false;
        }

        // A muted or unplayable track sends nothing more, and its step, ratchet and cell memory
        // stay exactly as they came in.
        if (track.muted || ! track.isPlayable())
            return;

        // Cells per quarter note: density 1 and resolution 1 give 4, so at 120 bpm and 44.1 kHz
        // (22050 samples a beat) a cell is 5512.5 samples.
        const double cellsPerBeat = (double) track.density * (4.0 / (double) track.resolution);
        // len is the pattern length in cells; a cell index at or past maxSteps has no stored step
        // and plays nothing.
        const int len = track.numSteps * track.density;
        // Working copies of the memory, written back only after the loop, so the last sample's
        // state carries into the next block.
        int lastStep = memory.step;
        int lastRatchet = memory.ratchet;
        double lastCell = memory.cell;

        // Sends a note-on at sample and its note-off one sample later; on the block's last sample
        // the off is deferred through memory.noteOffDue.
        auto send = [&] (int sample, float velocity)
        {
            const juce::uint8 noteOn[] = { 0x99, (juce::uint8) note, MidiStepWriter::toVelocityByte (velocity) };
            midi.addEvent (noteOn, 3, sample);
            if (sample + 1 < numSamples)
                midi.addEvent (noteOff, 3, sample + 1);
            else
                memory.noteOffDue = true;
        };

        for (int i = 0; i < numSamples; ++i)
        {
            // The place in cells is computed from the block start for each sample rather than
            // accumulated, so rounding does not build up across a block.
            const double pos = ((double) i / samplesPerBeat + blockStart) * cellsPerBeat;
            // Adding CellGrid::hair before flooring lets a place that rounding left a hair short
            // of a cell boundary count as that cell.
            const double cell = std::floor (pos + CellGrid::hair);  // a step begins on its sample
            // fmod keeps the sign of cell, so a negative place is wrapped into 0..len-1: with len
            // 16, cell -3 gives 13.
            double wrapped = std::fmod (cell, (double) len);
            if (wrapped < 0.0)
                wrapped += (double) len;
            // step is the cell index within the pattern, used directly as the index into
            // track.steps.
            const int step = (int) wrapped;

            // A place back behind the furthest cell entered sends nothing again.
            if (cell < lastCell)
                continue;
            // A cell equal to the last one entered is still the same cell, where only ratchet
            // sub-hits can sound.
            const bool newCell = cell > lastCell;
            lastCell = cell;

            // Entering a new step resets the sub-hit count; entering the same step again (a
            // one-cell pattern, len 1) falls through to the ratchet branch instead.
            if (newCell && step != lastStep)
            {
                lastStep = step;
                lastRatchet = 0;

                if (step < TrackData::maxSteps && track.steps[(size_t) step].active)
                    send (i, track.steps[(size_t) step].velocity);
            }
            else if (step < TrackData::maxSteps)
            {
                const auto& s = track.steps[(size_t) step];

                if (s.active && s.ratchet >= 2)
                {
                    // k is the sub-hit index from the fraction of the cell passed: ratchet 4 at
                    // 0.6 of the cell gives k = 2. pos - cell can dip below zero by up to the
                    // hair; the cast truncates that to 0, which is never above a reset
                    // lastRatchet.
                    const int k = (int) ((double) s.ratchet * (pos - cell));

                    if (k < s.ratchet && k > lastRatchet)
                    {
                        lastRatchet = k;
                        // Each sub-hit is 15 percent of the step's velocity quieter than the one
                        // before: k = 2 plays at 0.7 of it.
                        send (i, ((float) k * -0.15f + 1.0f) * s.velocity);
                    }
                }
            }
        }

        // The next block continues from this memory, and runWriter compares step and ratchet after
        // each block.
        memory.step = lastStep;
        memory.ratchet = lastRatchet;
        memory.cell = lastCell;
    }

    // One MIDI event as the writers are compared on: absolute sample plus the three bytes.
    struct Event
    {
        juce::int64 sample;  // from the start of the run
        int status, note, velocity;

        bool operator== (const Event& o) const
        {
            return sample == o.sample && status == o.status && note == o.note && velocity == o.velocity;
        }
    };

    std::ostream& operator<< (std::ostream& os, const Event& e)
    {
        // Printed by gtest when events differ; the status byte shows in hex.
        return os << "{" << e.sample << " " << std::hex << e.status << std::dec << " " << e.note << " " << e.velocity << "}";
    }

    // A run of consecutive blocks: sizes cycle through blockSizes; the position restarts at
    // loopStart every loopEvery blocks (a host looping), when loopEvery > 0.
    struct BlockRun
    {
        // Field order matters, because the test tables fill it by braces: rate, bpm, start
        // (quarter notes), total samples, block sizes, loopEvery, loopStart, memory, moveBack.
        double sampleRate = 48000.0, bpm = 120.0, start = 0.0;
        int totalSamples = 48000;
        std::vector<int> blockSizes { 64 };
        int loopEvery = 0;
        double loopStart = 0.0;
        // Starting memory; a list such as { 40, 3 } sets step and ratchet, and the rest keep their
        // defaults.
        MidiStepWriter::Memory memory {};
        double moveBack = 0.0;  // (where above 0: every loopEvery blocks the place moves back as far)
    };

    using Writer = void (*) (juce::MidiBuffer&, const TrackData&, int, double, double, int, MidiStepWriter::Memory&);

    // What one writer produced over a run. The per-block memory holds step, ratchet and
    // noteOffDue, but not the cell.
    struct Output
    {
        std::vector<Event> events;
        std::vector<std::tuple<int, int, bool>> memoryAfterEachBlock;
    };

    Output runWriter (Writer write, const TrackData& track, const BlockRun& run)
    {
        Output out;
        auto memory = run.memory;
        // Samples per quarter note: 48 kHz at 120 bpm gives 24000.
        const double samplesPerBeat = run.sampleRate * 60.0 / run.bpm;
        double position = run.start;
        juce::int64 done = 0;
        juce::MidiBuffer midi;

        // Block b takes blockSizes[b mod size], so the sizes repeat until totalSamples is reached.
        for (int b = 0; done < run.totalSamples; ++b)
        {
            // Every loopEvery blocks (never at the first) the place jumps to loopStart or moves
            // back by moveBack. Memory is kept, as across a host loop.
            if (run.loopEvery > 0 && b > 0 && b % run.loopEvery == 0)
                position = run.moveBack > 0.0 ? position - run.moveBack : run.loopStart;

            const int n = run.blockSizes[(size_t) b % run.blockSizes.size()];
            // The buffer is reused, so it is cleared before each block.
            midi.clear();
            write (midi, track, 42, position, samplesPerBeat, n, memory);

            for (const auto meta : midi)
            {
                EXPECT_EQ (meta.numBytes, 3);
                // Sample positions become absolute by adding the samples done before this block.
                out.events.push_back ({ done + meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
            }
            out.memoryAfterEachBlock.emplace_back (memory.step, memory.ratchet, memory.noteOffDue);

            // The next block starts where this one ended, in quarter notes.
            position += (double) n / samplesPerBeat;
            done += n;
        }

        return out;
    }

    // Runs both writers; expects the same events and memory. Returns the reference's events.
    std::vector<Event> expectSameAsReference (const TrackData& track, const BlockRun& run)
    {
        const auto expected = runWriter (referenceWriteTrack, track, run);
        // A captureless lambda converts to the Writer function pointer, wrapping writeTrack.
        const auto actual = runWriter ([] (juce::MidiBuffer& midi, const TrackData& t, int note, double start, double samplesPerBeat,
                                           int numSamples, MidiStepWriter::Memory& memory)
                                       { MidiStepWriter::writeTrack (midi, t, note, start, samplesPerBeat, numSamples, memory); },
                                       track, run);

        // Sizes are checked, then only the first differing event is reported, so one difference
        // does not flood the log.
        EXPECT_EQ (actual.events.size(), expected.events.size());
        const auto n = std::min (actual.events.size(), expected.events.size());
        for (size_t i = 0; i < n; ++i)
            if (! (actual.events[i] == expected.events[i]))
            {
                ADD_FAILURE() << "event " << i << ": " << actual.events[i] << " instead of " << expected.events[i];
                break;
            }

        // Memory after every block must match too, so reaching the same events with different
        // carried state still fails.
        EXPECT_TRUE (actual.memoryAfterEachBlock == expected.memoryAfterEachBlock);
        return expected.events;
    }

    // Counts note-ons, used to check that runs are not nearly silent.
    int countNoteOns (const std::vector<Event>& events)
    {
        int n = 0;
        for (auto& e : events)
            n += e.status == 0x99 ? 1 : 0;
        return n;
    }

    // Steps of many kinds: active or not, velocities across (and outside) 1..127, ratchets
    // from none to the cap, then limited as the played copy is.
    TrackData makeTrack (int numSteps, int density, int resolution, juce::Random& rng, int maxRatchet = 16)
    {
        // About a third of steps are inactive, velocities span -5 to 135, and ratchets are 1 a
        // third of the time, otherwise 0..maxRatchet. keepPlayable then limits them.
        TrackData t;
        t.numSteps = numSteps;
        t.density = density;
        t.resolution = resolution;
        for (auto& s : t.steps)
        {
            s.active = rng.nextInt (3) != 0;
            s.velocity = rng.nextFloat() * 140.0f - 5.0f;
            s.ratchet = rng.nextInt (3) == 0 ? 1 : rng.nextInt (maxRatchet + 1);
        }
        TrackLimits::keepPlayable (t);
        return t;
    }
}

TEST (MidiStepWriter, SameNotesAsTheSampleBySampleClockOverATableOfCases)
{
    // Fixed seed, so the table's tracks are the same on every run.
    juce::Random rng (38);

    struct Case
    {
        const char* name;
        int numSteps, density, resolution;
        BlockRun run;
    };

    const std::vector<int> mixedBlocks { 1, 2, 3, 7, 64, 100, 511, 512, 4096, 1, 333 };
    // Largest int, as an extreme ratchet count.
    const int maxI = std::numeric_limits<int>::max();

    // After the track shape, each brace list fills BlockRun in order. A trailing 40, -0.25 loops
    // every 40 blocks back to -0.25, and the last three cases start from preset memory.
    const Case cases[] = {
        { "16 steps, 120 bpm, 44.1 kHz, 512", 16, 1, 1, { 44100.0, 120.0, 0.0, 44100 * 9, { 512 } } },
        { "32 steps, 48 kHz, 64-sample blocks", 32, 1, 1, { 48000.0, 120.0, 0.0, 48000 * 9, { 64 } } },
        { "one-sample blocks", 16, 2, 1, { 44100.0, 137.0, 0.0, 44100 * 2, { 1 } } },
        { "4096-sample blocks", 64, 2, 1, { 96000.0, 93.7, 0.0, 96000 * 20, { 4096 } } },
        { "mixed blocks, odd tempo", 29, 2, 1, { 44100.0, 171.3, 0.37, 44100 * 12, mixedBlocks } },
        { "resolution 3", 16, 2, 3, { 44100.0, 133.33, 0.0, 44100 * 12, mixedBlocks } },
        { "resolution 5, density 1", 11, 1, 5, { 22050.0, 88.0, 0.1, 22050 * 20, mixedBlocks } },
        { "one-cell track", 1, 1, 1, { 48000.0, 120.0, 0.0, 48000 * 4, mixedBlocks } },
        { "two-cell track", 1, 2, 1, { 48000.0, 120.0, -0.3, 48000 * 4, mixedBlocks } },
        { "128 cells, half without storage", 64, 2, 1, { 48000.0, 160.0, 0.0, 48000 * 30, { 256 } } },
        { "negative start", 16, 1, 1, { 44100.0, 120.0, -2.37, 44100 * 4, mixedBlocks } },
        { "start on -len cells", 16, 1, 1, { 48000.0, 120.0, -4.0, 48000 * 3, { 64 } } },
        { "start on a cell boundary", 16, 2, 1, { 48000.0, 120.0, 0.625, 48000 * 3, { 128 } } },
        { "far into a song", 16, 1, 1, { 48000.0, 126.0, 1.0e5 + 0.3, 48000 * 8, mixedBlocks } },
        { "very far into a song", 32, 2, 1, { 44100.0, 120.0, 3.0e7 + 0.77, 44100 * 4, mixedBlocks } },
        { "beyond the skipping range", 16, 1, 1, { 48000.0, 120.0, 1.0e9 + 0.5, 48000, { 64, 4096 } } },
        { "slow tempo", 16, 1, 1, { 48000.0, 20.0, 0.0, 48000 * 15, mixedBlocks } },
        { "fast tempo, low rate", 64, 2, 1, { 8000.0, 999.0, 0.0, 8000 * 10, mixedBlocks } },
        { "high rate", 16, 2, 1, { 192000.0, 174.0, 0.0, 192000 * 4, mixedBlocks } },
        { "cells shorter than a sub-hit per sample", 64, 2, 1, { 100.0, 300.0, 0.0, 2000, mixedBlocks } },
        { "host loop back before the start", 16, 1, 1, { 44100.0, 120.0, 3.5, 44100 * 6, { 512 }, 40, -0.25 } },
        { "host loop to a fraction", 16, 2, 1, { 48000.0, 111.0, 1.0, 48000 * 6, mixedBlocks, 25, 0.4 } },
        // (a place moved back a little, as a host's corrected place is: nothing is sent twice)
        { "moved back a little now and then", 16, 2, 1, { 48000.0, 120.0, 0.0, 48000 * 4, { 480 }, 3, 0.0, {}, 0.02 } },
        { "memory from an earlier pattern", 16, 1, 1, { 48000.0, 120.0, 0.1, 48000, { 64 }, 0, 0.0, { 40, 3 } } },
        { "memory on the current step", 16, 1, 1, { 48000.0, 120.0, 0.01, 48000, { 64 }, 0, 0.0, { 0, 1 } } },
        { "memory before any sub-hit", 16, 1, 1, { 48000.0, 120.0, 0.01, 48000, { 64 }, 0, 0.0, { 0, -1 } } },
    };

    int totalNoteOns = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto track = makeTrack (c.numSteps, c.density, c.resolution, rng);
        // Every stored step active in one pass, none in the other: both edges of each rule.
        for (int pass = 0; pass < 2; ++pass)
        {
            // The second pass flips the activity of every even-indexed stored step, keeping the
            // same random track otherwise.
            if (pass == 1)
                for (int s = 0; s < TrackData::maxSteps; s += 2)
                    track.steps[(size_t) s].active = ! track.steps[(size_t) s].active;
            totalNoteOns += countNoteOns (expectSameAsReference (track, c.run));
        }
    }
    // Ensures the table is not nearly silent, where matching would prove little.
    EXPECT_GT (totalNoteOns, 10000);

    // Ratchet counts of every size, also beyond the cap of the played copy.
    for (int ratchet : { 0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 1000, maxI })
    {
        SCOPED_TRACE (ratchet);
        TrackData track;
        track.numSteps = 16;
        // Every step is active with the same raw ratchet, not passed through keepPlayable, so the
        // full count reaches both writers.
        for (auto& s : track.steps)
        {
            s.active = true;
            s.ratchet = ratchet;
            s.velocity = 117.5f;
        }
        for (double rate : { 44100.0, 48000.0, 800.0 })
        {
            // Beyond the cap a sub-hit falls on nearly every sample: a short run at a low rate.
            if (ratchet > 1000 && rate > 1000.0)
                continue;

            // Three seconds at 127 bpm from just before the start: 6.35 beats, 25.4 cells at four
            // cells a beat; at 800 Hz this is 2400 samples.
            const BlockRun run { rate, 127.0, -0.01, (int) rate * 3, mixedBlocks };
            const auto events = expectSameAsReference (track, run);
            // With ratchet r each full cell gives r note-ons (the step plus r - 1 sub-hits), so 24
            // full cells give 24r; the bound leaves a cell's worth of room.
            if (rate > 1000.0 && ratchet >= 2 && ratchet <= 16)
            {
                EXPECT_GT (countNoteOns (events), 24 * ratchet - 24);
            }
        }
    }
}

TEST (MidiStepWriter, SameNotesAsTheSampleBySampleClockOverRandomSettings)
{
    juce::Random rng (3838);
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 1000.0 };
    int totalNoteOns = 0;

    for (int i = 0; i < 300; ++i)
    {
        const int numSteps = 1 + rng.nextInt (64);
        const int density = 1 + rng.nextInt (2);
        // Resolution is 1 three times in four, otherwise 1 to 6.
        const int resolution = 1 + (rng.nextInt (4) == 0 ? rng.nextInt (6) : 0);
        const auto track = makeTrack (numSteps, density, resolution, rng);

        BlockRun run;
        run.sampleRate = rates[rng.nextInt (7)];
        run.bpm = 20.0 + rng.nextDouble() * 400.0;
        const int far = rng.nextInt (5);
        // Start is -12 to 28 quarter notes, and one case in five adds a multiple of a million, up
        // to 999 million.
        run.start = (rng.nextDouble() - 0.3) * 40.0 + (far == 0 ? 1.0e6 * rng.nextInt (1000) : 0.0);
        run.totalSamples = 20000 + rng.nextInt (60000);
        run.blockSizes.clear();
        for (int b = 0; b < 5; ++b)
            run.blockSizes.push_back (rng.nextInt (3) == 0 ? 1 + rng.nextInt (8) : 1 + rng.nextInt (4096));
        // A third of runs loop every 2 to 31 blocks back to a start between -2 and 8.
        if (rng.nextInt (3) == 0)
        {
            run.loopEvery = 2 + rng.nextInt (30);
            run.loopStart = (rng.nextDouble() - 0.2) * 10.0;
        }

        SCOPED_TRACE (testing::Message() << "case " << i << ": " << numSteps << "x" << density << " res " << resolution
                                         << " rate " << run.sampleRate << " bpm " << run.bpm << " start " << run.start);
        totalNoteOns += countNoteOns (expectSameAsReference (track, run));
        // Stops at the first failing case, so it is reported once with its settings in the trace.
        if (HasFailure())
            break;
    }

    EXPECT_GT (totalNoteOns, 10000);
}

TEST (MidiStepWriter, MutedOrUnplayableTracksSendNothingAndKeepTheirMemory)
{
    juce::Random rng (7);
    const auto base = makeTrack (16, 1, 1, rng);

    struct Case { const char* name; std::function<void (TrackData&)> change; };
    // Each change either mutes the track or makes it unplayable; every case must leave the buffer
    // empty and the memory as given.
    const Case cases[] = {
        { "muted", [] (TrackData& t) { t.muted = true; } },
        { "muted and soloed", [] (TrackData& t) { t.muted = true; t.soloed = true; } },
        { "no steps", [] (TrackData& t) { t.numSteps = 0; } },
        { "65 steps", [] (TrackData& t) { t.numSteps = 65; } },
        { "density 0", [] (TrackData& t) { t.density = 0; } },
        { "density 3", [] (TrackData& t) { t.density = 3; } },
        { "resolution 0", [] (TrackData& t) { t.resolution = 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto track = base;
        c.change (track);
        juce::MidiBuffer midi;
        // Step 3, ratchet 1 and no pending note-off, so any event would have to come from the
        // track itself.
        MidiStepWriter::Memory memory { 3, 1 };
        MidiStepWriter::writeTrack (midi, track, 36, 0.3, 22050.0, 4096, memory);
        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (memory.step, 3);
        EXPECT_EQ (memory.ratchet, 1);
    }

    // A block of no samples sends nothing either.
    juce::MidiBuffer midi;
    MidiStepWriter::Memory memory;
    // A zero-sample block returns at once, and step keeps its starting -1.
    MidiStepWriter::writeTrack (midi, base, 36, 0.0, 22050.0, 0, memory);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (memory.step, -1);
}

// A note-on on a block's last sample gets its note-off on the first sample of the next block,
// before anything else there: also when that block sends the same note at its first sample,
// when the track is muted by then, or when the block comes after one of no samples.
TEST (MidiStepWriter, NoteOnOnTheLastSampleGetsItsNoteOffAtTheNextBlocksFirstSample)
{
    // 16 steps, all active at velocity 100; at 120 bpm and 44100 Hz a cell is 5512.5 samples,
    // so the note of cell 1 falls on sample 5513.
    TrackData track;
    track.numSteps = 16;
    for (auto& s : track.steps)
    {
        s.active = true;
        s.velocity = 100.0f;
    }
    // 120 bpm at 44.1 kHz.
    const double samplesPerBeat = 22050.0;

    using Bytes = std::vector<std::pair<int, std::array<int, 3>>>;
    auto bytesOf = [] (const juce::MidiBuffer& midi)
    {
        Bytes out;
        for (const auto meta : midi)
            out.push_back ({ meta.samplePosition, { meta.data[0], meta.data[1], meta.data[2] } });
        return out;
    };

    struct Case
    {
        const char* name;
        std::function<void (TrackData&)> changeBeforeSecond;
        int emptyBlocksBetween;
        double secondStart;  // the next block's position (quarter notes)
        Bytes second;
    };
    // The place just after a first block of 5514 samples; cell 1 began at 5512.5, so its note fell
    // on sample 5513, the block's last.
    const double afterFirst = 5514.0 / samplesPerBeat;
    const double cell2 = 0.5;  // the next block starts right on cell 2: its note at sample 0
    // Every expected second block begins with the deferred note-off at sample 0; only the cell-2
    // case then plays its own note and off.
    const Case cases[] = {
        { "the next block", [] (TrackData&) {}, 0, afterFirst, { { 0, { 0x89, 42, 0 } } } },
        { "the same note at its first sample", [] (TrackData&) {}, 0, cell2,
          { { 0, { 0x89, 42, 0 } }, { 0, { 0x99, 42, 100 } }, { 1, { 0x89, 42, 0 } } } },
        { "muted by then", [] (TrackData& t) { t.muted = true; }, 0, cell2, { { 0, { 0x89, 42, 0 } } } },
        { "after a block of no samples", [] (TrackData&) {}, 2, afterFirst, { { 0, { 0x89, 42, 0 } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto played = track;
        MidiStepWriter::Memory memory;
        juce::MidiBuffer midi;
        MidiStepWriter::writeTrack (midi, played, 42, 0.0, samplesPerBeat, 5514, memory);
        // First block: cell 0's note and off, then cell 1's note on the last sample, with its off
        // deferred.
        EXPECT_EQ (bytesOf (midi), (Bytes { { 0, { 0x99, 42, 100 } }, { 1, { 0x89, 42, 0 } }, { 5513, { 0x99, 42, 100 } } }));
        EXPECT_TRUE (memory.noteOffDue);

        // Blocks of no samples must keep the note-off pending.
        for (int i = 0; i < c.emptyBlocksBetween; ++i)
        {
            midi.clear();
            MidiStepWriter::writeTrack (midi, played, 42, afterFirst, samplesPerBeat, 0, memory);
            EXPECT_TRUE (midi.isEmpty());
            EXPECT_TRUE (memory.noteOffDue);
        }

        // The change applies only before the second block, so the first block is the same in every
        // case.
        c.changeBeforeSecond (played);
        midi.clear();
        MidiStepWriter::writeTrack (midi, played, 42, c.secondStart, samplesPerBeat, 512, memory);
        EXPECT_EQ (bytesOf (midi), c.second);
        EXPECT_FALSE (memory.noteOffDue);
    }

    // Blocks of one sample: every note's off comes with the next block.
    MidiStepWriter::Memory memory;
    int ons = 0, offs = 0;
    // 11028 one-sample blocks cover cells 0, 1 and 2 (cell 2 begins at 11025), hence 3 notes.
    for (int i = 0; i < 5514 * 2; ++i)
    {
        juce::MidiBuffer midi;
        MidiStepWriter::writeTrack (midi, track, 42, i / samplesPerBeat, samplesPerBeat, 1, memory);
        for (const auto meta : midi)
        {
            EXPECT_EQ (meta.samplePosition, 0);
            ons += meta.data[0] == 0x99 ? 1 : 0;
            offs += meta.data[0] == 0x89 ? 1 : 0;
        }
        // Every note-on so far has either had its off sent or has one pending.
        EXPECT_EQ (ons, offs + (memory.noteOffDue ? 1 : 0));
    }
    EXPECT_EQ (ons, 3);
}

TEST (MidiStepWriter, AStepThatBeginsOnASampleSoundsOnThatSample)
{
    // Steps of 16 cells a bar at 48 kHz and 120 bpm begin every 6000 samples, and at 44.1 kHz
    // with 8 cells a bar every 11025: each note lies on that sample, whether the count comes from
    // the run's start or from each block's own place (a host that says where every block lies
    // after jumping to a place off the grid), whose rounding may fall a hair short of the step.
    struct Case
    {
        const char* name;
        double sampleRate;
        int resolution;
        juce::int64 firstFrame;
        bool placeEachBlock;
        int block;
    };
    const Case cases[] = {
        { "48 kHz, counted from the start", 48000.0, 1, 0, false, 512 },
        { "48 kHz, each block placed after a jump off the grid", 48000.0, 1, 48064, true, 256 },
        { "44.1 kHz, each block placed", 44100.0, 2, 13, true, 512 },
        { "44.1 kHz, counted from a place off the grid", 44100.0, 2, 7777, false, 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrackData track;
        track.numSteps = 16;
        track.resolution = c.resolution;
        for (auto& s : track.steps)
        {
            s.active = true;
            s.velocity = 100.0f;
        }
        const double samplesPerBeat = c.sampleRate / 2.0;
        // Samples per cell: 24000 / 4 = 6000 at 48 kHz with resolution 1; 22050 / 2 = 11025 at
        // 44.1 kHz with resolution 2.
        const juce::int64 cellSamples = (juce::int64) (samplesPerBeat / (4.0 / (double) c.resolution));
        MidiStepWriter::Memory memory;
        const double firstBeat = (double) c.firstFrame / samplesPerBeat;
        int notes = 0;
        for (juce::int64 frame = c.firstFrame; frame < c.firstFrame + (juce::int64) c.sampleRate * 4; frame += c.block)
        {
            // Placed blocks take their position from the absolute frame, while counted blocks add
            // to firstBeat. The two round differently, and notes must land on the grid either way.
            const double blockStart = c.placeEachBlock ? (double) frame / samplesPerBeat
                                                       : firstBeat + (double) (frame - c.firstFrame) / samplesPerBeat;
            juce::MidiBuffer midi;
            MidiStepWriter::writeTrack (midi, track, 42, blockStart, samplesPerBeat, c.block, memory);
            for (const auto meta : midi)
            {
                // Frames are absolute, so grid samples are multiples of cellSamples counted from
                // frame 0, not from firstFrame.
                if (meta.data[0] != 0x99 || frame + meta.samplePosition == c.firstFrame)
                    continue;  // the step the run begins in sounds at once
                ++notes;
                EXPECT_EQ ((frame + meta.samplePosition) % cellSamples, 0) << "note at frame " << frame + meta.samplePosition;
            }
        }
        // Four seconds hold 32 cells at 48 kHz and 16 at 44.1 kHz; without the first note, at
        // least 15 remain.
        EXPECT_GE (notes, 15);
    }
}
