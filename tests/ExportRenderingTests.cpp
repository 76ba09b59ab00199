/*
 * Checks the export renderers against exact expectations: writeMidiFile's bytes and decoded note
 * events, writeWavFile's layout, length and samples, limitPeak on plain buffers, and that
 * exporting during playback leaves a processor's output as it was. Each test builds a 16- or
 * 64-step Pattern with makePattern and setCell and sets per-track fields such as ratchets,
 * density, nudgeMs and shuffle. It then renders the pattern for a set of track indices and reads
 * the result back with readChunks, readNoteTrack or readWav. Most expected numbers come from two
 * facts: at 480 ticks a beat, a step is 120 ticks, and at 120 BPM and 44100 Hz a beat is 22050
 * frames.
 */
#include "ExportTestUtils.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace export_test;
using ExportRendering::Pattern;

//==============================================================================
TEST (ExportMidi, KickOnTwoCellsGivesTheExactFile)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 0);
    setCell (pattern, 0, 8);

    // The literal is compared byte for byte. A change in header, event order, delta times or
    // velocities fails here, and the size check catches a mistyped literal.
    const auto expected = hexBytes (
        "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 4D 54 72 6B 00 00 00 13 00 FF 51 03 07 A1 20 00 FF 58 04 04 02 01 60 00 FF 2F 00 "
        "4D 54 72 6B 00 00 00 15 00 99 24 65 6C 89 24 00 86 54 99 24 65 6C 89 24 00 00 FF 2F 00");
    ASSERT_EQ (expected.size(), 70u);

    // The selection { 0 } exports only track 0, whose two hits are cells 0 and 8.
    EXPECT_EQ (bytesOf (ExportRendering::writeMidiFile (pattern, 120.0, { 0 })), expected);
}

TEST (ExportMidi, HeaderTempoAndTimeSignature)
{
    // 60000000 / 97 = 618556.7 -> 618556 = 0x09703C, truncated, not rounded.
    const auto file = bytesOf (ExportRendering::writeMidiFile (makePattern (16), 97.0, { 0 }));
    // readChunks splits the file into its header fields and its track chunks. The first track
    // chunk holds only meta events and is compared whole against the truncated tempo.
    const auto chunks = readChunks (file);
    EXPECT_EQ (chunks.format, 1);
    EXPECT_EQ (chunks.numTracks, 2);
    EXPECT_EQ (chunks.division, 480);
    ASSERT_EQ (chunks.trackChunks.size(), 2u);
    EXPECT_EQ (chunks.trackChunks[0], hexBytes ("00 FF 51 03 09 70 3C 00 FF 58 04 04 02 01 60 00 FF 2F 00"));
}

TEST (ExportMidi, EmptySelectionOrNoActiveCellGivesOnlyTheMarkerPair)
{
    auto pattern = makePattern (16);
    setCell (pattern, 3, 4);  // a track that is not chosen

    // With no note to write, the note track still holds one note-on at tick 0 and its release at
    // the pattern's end. That end is 16 steps × 120 = 1920 ticks, so the file spans the whole
    // pattern.
    const std::vector<NoteEvent> marker { { 0, 0x99, 36, 0 }, { 1920, 0x89, 36, 0 } };
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, {})), marker);
    // Tracks 0 to 2 are chosen but none has an active cell. Track 3's active cell is ignored
    // because track 3 is not chosen.
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 0, 1, 2 })), marker);

    // The marker's release marks the pattern's length.
    auto longer = makePattern (64);
    // For 64 steps the release lands at 64 × 120 = 7680.
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (longer, 120.0, { 0 })).back().tick, 64 * 120);
}

TEST (ExportMidi, TimingCases)
{
    // Each case changes a fresh 16-step pattern, exports only track 0 at 120 BPM and compares the
    // note-on ticks. It also compares the velocities when they are listed.
    struct Case
    {
        const char* name;
        std::function<void (Pattern&)> setUp;
        std::vector<int> onTicks;
        std::vector<int> onVelocities;  // empty: not checked
    };

    // A ratchet of n splits a 120-tick step into n hits, so 3 gives hits 40 ticks apart from 960.
    // A ratchet of 1000 is capped at 16 hits 7.5 ticks apart, and the expected half-tick starts
    // become 8, 22, 38 and 52. Repeats lose velocity hit by hit down to a floor of 1, and a
    // ratchet of 0 or less plays once.
    const std::vector<Case> cases {
        { "ratchet 3 on step 8", [] (Pattern& p) { setCell (p, 0, 8); p.tracks[0].ratchets[8] = 3; },
          { 960, 1000, 1040 }, { 101, 85, 70 } },
        { "ratchet 1000 is limited to 16 hits", [] (Pattern& p) { setCell (p, 0, 0, 1.0f); p.tracks[0].ratchets[0] = 1000; },
          { 0, 8, 15, 22, 30, 38, 45, 52, 60, 68, 75, 82, 90, 98, 105, 112 },
          { 127, 107, 88, 69, 50, 31, 12, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
        { "ratchet 0 and negative are one hit", [] (Pattern& p) { setCell (p, 0, 0); setCell (p, 0, 4); p.tracks[0].ratchets[0] = 0; p.tracks[0].ratchets[4] = -5; },
          { 0, 480 }, { 101, 101 } },
        { "ratchet 8: the seventh repeat at velocity 1", [] (Pattern& p) { setCell (p, 0, 0); p.tracks[0].ratchets[0] = 8; },
          { 0, 15, 30, 45, 60, 75, 90, 105 }, { 101, 85, 70, 55, 40, 25, 10, 1 } },
        { "velocity 0.005 -> 1, 1.0 -> 127, 0 -> 1", [] (Pattern& p) { setCell (p, 0, 0, 0.005f); setCell (p, 0, 1, 1.0f); setCell (p, 0, 2, 0.0f); },
          { 0, 120, 240 }, { 1, 127, 1 } },
        { "nudge 10 ms at 120 BPM adds 10 ticks", [] (Pattern& p) { setCell (p, 0, 0); setCell (p, 0, 4); p.tracks[0].nudgeMs = 10.0f; },
          { 10, 490 }, {} },
        { "a negative nudge keeps cell 0 at tick 0", [] (Pattern& p) { setCell (p, 0, 0); setCell (p, 0, 4); p.tracks[0].nudgeMs = -50.0f; },
          { 0, 432 }, {} },
        { "density 2: cells at 60 ticks, all 32 of a 16-step pattern", [] (Pattern& p) {
              // Density 2 halves the cell length to 60 ticks and needs 32 cells to cover 16 steps,
              // so cell 31 starts at 31 × 60 = 1860.
              p.tracks[0].density = 2; p.tracks[0].cells.assign (32, { false, 0.8f });
              setCell (p, 0, 1); setCell (p, 0, 31); },
          { 60, 1860 }, {} },
        { "density 2 with ratchet 2: sub-hits at 30 ticks", [] (Pattern& p) {
              // Ratchet 2 on a 60-tick cell gives sub-hits 30 ticks apart, at 60 and 90.
              p.tracks[0].density = 2; p.tracks[0].cells.assign (32, { false, 0.8f });
              setCell (p, 0, 1); p.tracks[0].ratchets[1] = 2; },
          { 60, 90 }, {} },
        { "density 2 in 64 steps: only the first 64 cells", [] (Pattern& p) {
              // Only cells 0 to 63 play. Cell 63 lands at 63 × 60 = 3780, while cell 64 is dropped
              // even though its start, 3840, lies inside the 7680-tick pattern.
              p.numSteps = 64; p.tracks[0].density = 2; p.tracks[0].cells.assign (128, { false, 0.8f });
              setCell (p, 0, 63); setCell (p, 0, 64); },
          { 3780 }, {} },
        { "cells past the row's buttons are skipped", [] (Pattern& p) { p.tracks[0].cells.resize (2); setCell (p, 0, 1); },
          { 120 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Nudge goes from ms to ticks through the tempo. At 120 BPM a beat is 500 ms = 480 ticks,
        // so 10 ms is 9.6 ticks, written as 10, and −50 ms is −48, which moves cell 4 to 432 while
        // cell 0 is held at 0.
        auto pattern = makePattern (16);
        c.setUp (pattern);
        const auto events = readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 0 }));
        EXPECT_EQ (noteOnTicks (events), c.onTicks);
        if (! c.onVelocities.empty())
        {
            // Velocity 0.005 × 127 = 0.635 and velocity 0 both come out as 1, so no note-on is
            // written with velocity 0.
            EXPECT_EQ (noteOnVelocities (events), c.onVelocities);
        }
    }
}

TEST (ExportMidi, RatchetNoteOffsAre90PercentOfTheSubHit)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 8);
    pattern.tracks[0].ratchets[8] = 3;

    // Each 40-tick sub-hit is held 36 ticks (90 %), so every release lands before the next
    // sub-hit's note-on.
    const std::vector<NoteEvent> expected {
        { 960, 0x99, 36, 101 }, { 996, 0x89, 36, 0 },
        { 1000, 0x99, 36, 85 }, { 1036, 0x89, 36, 0 },
        { 1040, 0x99, 36, 70 }, { 1076, 0x89, 36, 0 },
    };
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 0 })), expected);
}

TEST (ExportMidi, EachShuffleTypeAtHalfAmountMovesItsCells)
{
    // Cells 0..3 on; the starts of the four cells at 50 %.
    struct Case { int type; std::vector<int> ticks; };
    // Each type moves cells by its own offsets scaled by shuffleAmount. Types 0, 9 and −1 leave
    // the grid unchanged, and type 7's negative offset is clamped at cell 0 so no note starts
    // before tick 0.
    const std::vector<Case> cases {
        { 0, { 0, 120, 240, 360 } },
        { 1, { 0, 129, 240, 369 } },   // 9
        { 2, { 0, 140, 240, 380 } },   // 19.8
        { 3, { 0, 150, 240, 390 } },   // 30
        { 4, { 0, 140, 240, 380 } },
        { 5, { 0, 150, 225, 360 } },   // +30 at 1, -15 at 2
        { 6, { 5, 125, 245, 365 } },   // +4.8 everywhere
        { 7, { 0, 115, 235, 355 } },   // -4.8, cell 0 held at 0
        { 8, { 0, 125, 264, 369 } },   // 4.8, 24, 9
        { 9, { 0, 120, 240, 360 } },
        { -1, { 0, 120, 240, 360 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("shuffle type " + std::to_string (c.type));
        auto pattern = makePattern (16);
        for (int s = 0; s < 4; ++s)
            setCell (pattern, 2, s);
        pattern.tracks[2].shuffleType = c.type;
        pattern.tracks[2].shuffleAmount = 50.0f;
        EXPECT_EQ (noteOnTicks (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 2 }))), c.ticks);
    }

    // The second beat repeats the first: cells 4..7 of "UKG Swing" at 100 %.
    auto pattern = makePattern (16);
    // At 100 % the type 8 offsets are twice those at 50 % (5, 24, 9 become 10, 48, 18). Added to
    // the second beat's 480, 600, 720 and 840 they give 480, 610, 768 and 858.
    for (int s = 4; s < 8; ++s)
        setCell (pattern, 0, s);
    pattern.tracks[0].shuffleType = 8;
    pattern.tracks[0].shuffleAmount = 100.0f;
    EXPECT_EQ (noteOnTicks (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 0 }))),
               (std::vector<int> { 480, 610, 768, 858 }));
}

TEST (ExportMidi, ANoteMovedBeforeThePreviousReleaseIsReleasedFirst)
{
    // "Dotted" at 50 %: cell 1 sounds 150..258, cell 2 starts at 225.
    auto pattern = makePattern (16);
    setCell (pattern, 0, 1);
    setCell (pattern, 0, 2);
    pattern.tracks[0].shuffleType = 5;
    pattern.tracks[0].shuffleAmount = 50.0f;

    // Cell 1 starts at 150 and is held 108 ticks (90 % of a step), to 258. Cell 2 starts at 225,
    // inside that span, so a release is written at 225 before the new note-on. Cell 1's later
    // release still follows at 258, and cell 2's own release comes at 225 + 108 = 333.
    const std::vector<NoteEvent> expected {
        { 150, 0x99, 36, 101 }, { 225, 0x89, 36, 0 }, { 225, 0x99, 36, 101 },
        { 258, 0x89, 36, 0 }, { 333, 0x89, 36, 0 },
    };
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 0 })), expected);
}

TEST (ExportMidi, TracksInAscendingOrderWithTheirNotesAndEqualTimesInInsertionOrder)
{
    auto pattern = makePattern (16);
    for (int t = 0; t < numTracks; ++t)
        setCell (pattern, t, 0);

    // Indices 42 and −3 are out of range and dropped. Tracks 6, 1 and 0 are written in ascending
    // order, and events at the same tick keep that order.
    const auto events = readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 6, 1, 0, 42, -3 }));
    const std::vector<NoteEvent> expected {
        { 0, 0x99, 36, 101 }, { 0, 0x99, 38, 101 }, { 0, 0x99, 46, 101 },
        { 108, 0x89, 36, 0 }, { 108, 0x89, 38, 0 }, { 108, 0x89, 46, 0 },
    };
    EXPECT_EQ (events, expected);

    // Every track's note.
    const int notes[] = { 36, 38, 42, 39, 45, 56, 46 };
    for (int t = 0; t < numTracks; ++t)
    {
        const auto one = readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { t }));
        ASSERT_EQ (one.size(), 2u);
        EXPECT_EQ (one[0].note, notes[t]);
    }
}

TEST (ExportMidi, TempoThatCannotBeWrittenGivesAnEmptyBlock)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 0);
    // Zero, negative, NaN and infinite tempos give no bytes at all, not a file with a tempo that
    // cannot be written.
    for (double bpm : { 0.0, -120.0, (double) std::nan (""), (double) INFINITY })
        EXPECT_EQ (ExportRendering::writeMidiFile (pattern, bpm, { 0 }).getSize(), 0u) << bpm;
}



TEST (ExportWav, FileLayoutAt120Bpm16StepsAnd44100Hz)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 0);
    setCell (pattern, 1, 4);
    const auto block = ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0, 1 });

    // At 120 BPM, 16 steps are 4 beats = 2 s = 88200 frames. Times 2 channels and 2 bytes that is
    // 352800 data bytes, and the remaining 104 bytes are the file's header.
    EXPECT_EQ (block.getSize(), 352904u);
    const auto wav = readWav (block);
    EXPECT_TRUE (wav.riff);
    EXPECT_EQ (wav.formatTag, 1);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.sampleRate, 44100);
    EXPECT_EQ (wav.bitsPerSample, 16);
    EXPECT_EQ (wav.dataBytes, 352800u);
    ASSERT_EQ (wav.left.size(), 88200u);
    // Left and right hold the same samples, so the mix is mono in both channels.
    EXPECT_EQ (wav.left, wav.right);
    EXPECT_GT (peakOf (wav.left), 1000);  // the synthesized kick and snare sound
    // 31130 is just above 0.95 × 32768 ≈ 31129.6, the ceiling the peak rule leaves.
    EXPECT_LE (peakOf (wav.left), 31130);
}

TEST (ExportWav, LengthFollowsRateTempoAndSteps)
{
    struct Case { double rate; double bpm; int steps; size_t frames; };
    // frames = steps / 4 beats × 60 / bpm × rate. For example 16 steps at 97 BPM and 44100 Hz
    // gives 4 × 60 / 97 × 44100 ≈ 109113.4.
    const std::vector<Case> cases {
        { 44100.0, 120.0, 16, 88200 },
        { 48000.0, 120.0, 16, 96000 },
        { 44100.0, 60.0, 16, 176400 },
        { 44100.0, 120.0, 64, 352800 },
        { 44100.0, 97.0, 16, 109113 },  // 109113.4 truncated
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        auto pattern = makePattern (c.steps);
        setCell (pattern, 0, 0);
        const auto wav = readWav (ExportRendering::writeWavFile (pattern, c.bpm, c.rate, { 0 }));
        EXPECT_EQ (wav.sampleRate, (int) c.rate);
        EXPECT_EQ (wav.left.size(), c.frames);
    }
}

TEST (ExportWav, EmptySelectionIsSilenceOfThePatternLength)
{
    auto pattern = makePattern (16);
    for (int t = 0; t < numTracks; ++t)
        setCell (pattern, t, 0);

    // Every track has an active cell but none is chosen, so the file keeps its full length and
    // holds only zero samples.
    const auto wav = readWav (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, {}));
    EXPECT_EQ (wav.left.size(), 88200u);
    EXPECT_TRUE (allZero (wav.left));
    EXPECT_TRUE (allZero (wav.right));

    // Chosen tracks without active cells: silence too.
    const auto quiet = readWav (ExportRendering::writeWavFile (makePattern (16), 120.0, 44100.0, { 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ (quiet.left.size(), 88200u);
    EXPECT_TRUE (allZero (quiet.left));
}

TEST (ExportWav, NothingToRenderGivesAnEmptyBlock)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 0);
    EXPECT_EQ (ExportRendering::writeWavFile (pattern, 0.0, 44100.0, { 0 }).getSize(), 0u);
    EXPECT_EQ (ExportRendering::writeWavFile (pattern, -10.0, 44100.0, { 0 }).getSize(), 0u);
    EXPECT_EQ (ExportRendering::writeWavFile (pattern, std::nan (""), 44100.0, { 0 }).getSize(), 0u);

    // With no steps there is no length to render either, even at a valid tempo.
    pattern.numSteps = 0;
    EXPECT_EQ (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0 }).getSize(), 0u);
}

TEST (ExportWav, SevenFullScaleTracksAreBroughtDownTo095)
{
    const auto loud = constantSample (1.0f, 4000);
    auto pattern = makePattern (16);
    for (int t = 0; t < numTracks; ++t)
    {
        // Seven tracks each play a constant 1.0 sample at full velocity on step 0, so their sum
        // goes past full scale.
        setCell (pattern, t, 0, 1.0f);
        giveSample (pattern, t, loud);
    }

    // Before the rule the soft-clipped sum lies above 1.
    auto raw = ExportRendering::renderAudio (pattern, 120.0, 44100.0, { 0, 1, 2, 3, 4, 5, 6 });
    EXPECT_GT (raw.getMagnitude (0, 0, raw.getNumSamples()), 1.0f);

    const auto wav = readWav (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0, 1, 2, 3, 4, 5, 6 }));
    // 0.95 × 32768 ≈ 31129, so the written peak shows the loud mix was scaled down to 0.95 before
    // conversion to 16 bit.
    EXPECT_NEAR (peakOf (wav.left), 31129, 1);
    EXPECT_EQ (wav.left, wav.right);
}

TEST (ExportWav, PeakRule)
{
    struct Case { float peak; float expected; };
    // Going by these cases, a peak above 0.95 comes down to 0.95 unless it is exactly 1.0. A peak
    // of exactly 0.95 or 1.0, lower peaks and silence stay as they are.
    const std::vector<Case> cases {
        { 1.2f, 0.95f },
        { 0.96f, 0.95f },
        { 0.5f, 0.5f },
        { 0.95f, 0.95f },
        { 1.0f, 1.0f },   // exactly full scale is kept
        { 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peak);
        juce::AudioBuffer<float> audio (2, 100);
        audio.clear();
        // Channel 0 holds half the peak, so the test also checks that both samples are scaled by
        // one common factor and keep their 0.5 ratio.
        audio.setSample (0, 10, c.peak * 0.5f);
        audio.setSample (1, 20, -c.peak);  // the peak may lie in either channel, either sign
        ExportRendering::limitPeak (audio);
        EXPECT_NEAR (audio.getSample (1, 20), -c.expected, 1.0e-6f);
        EXPECT_NEAR (audio.getSample (0, 10), c.expected * 0.5f, 1.0e-6f);
    }
}

TEST (ExportWav, QuietMixIsNotScaledAndEqualsADirectRender)
{
    const auto soft = constantSample (0.3f, 4000);
    auto pattern = makePattern (16);
    setCell (pattern, 5, 0, 1.0f);
    setCell (pattern, 5, 8, 0.5f);
    giveSample (pattern, 5, soft);
    pattern.tracks[5].gain = -3.0f;
    pattern.tracks[5].decay = 40.0f;

    const auto wav = readWav (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 5 }));
    ASSERT_EQ (wav.left.size(), 88200u);

    // The same track through an engine of the test's own, in host-sized blocks.
    DrumSynthEngine engine;
    // The engine mirrors the pattern: the same sample, gain and decay on track 5, the other tracks
    // muted, and velocities on the engine's 0 to 127 scale, so 1.0 → 127 and 0.5 → 63.5.
    engine.setSampleRate (44100.0);
    engine.reset();
    engine.samplePlayer.loadSample (5, soft, 1, 44100.0);
    engine.samplePlayer.tracks[5].gain = -3.0f;
    engine.samplePlayer.tracks[5].decay = 40.0f;
    for (int t = 0; t < numTracks; ++t)
    {
        engine.tracks[(size_t) t].numSteps = 16;
        engine.tracks[(size_t) t].muted = t != 5;
    }
    engine.tracks[5].steps[0].active = true;
    engine.tracks[5].steps[0].velocity = 127.0f;
    engine.tracks[5].steps[8].active = true;
    engine.tracks[5].steps[8].velocity = 0.5f * 127.0f;

    juce::AudioBuffer<float> direct (2, 88200);
    juce::AudioBuffer<float> block (2, 512);
    // The 512-frame blocks mimic a host. The position is passed in beats, p / 22050 at 120 BPM and
    // 44100 Hz, and the last block is 88200 − 172 × 512 = 136 frames.
    for (int p = 0; p < 88200; p += 512)
    {
        const int n = std::min (512, 88200 - p);
        engine.processBlock (block, p / 22050.0, 120.0, n);
        direct.copyFrom (0, p, block, 0, 0, n);
    }

    const float directPeak = direct.getMagnitude (0, 0, 88200);
    // A direct peak between 0.2 and 0.9 gives limitPeak nothing to scale, so the export must equal
    // this render.
    ASSERT_GT (directPeak, 0.2f);
    ASSERT_LT (directPeak, 0.9f);

    int worst = 0;
    for (int i = 0; i < 88200; ++i)
    {
        // The direct sample is rounded to the nearest step of 1/32768, and the export may differ
        // from it by at most one step.
        const int expected = (int) std::floor (direct.getSample (0, i) * 32768.0f + 0.5f);
        worst = std::max (worst, std::abs (expected - (int) wav.left[(size_t) i]));
    }
    EXPECT_LE (worst, 1);
    EXPECT_EQ (wav.left, wav.right);
}

TEST (ExportWav, ChosenTracksSoundAndOthersAreSilent)
{
    const auto click = constantSample (0.5f, 200);
    auto pattern = makePattern (16);
    setCell (pattern, 1, 4, 1.0f);
    setCell (pattern, 3, 8, 1.0f);
    giveSample (pattern, 1, click);
    giveSample (pattern, 3, click);

    // Track 1 alone: its hit at step 4 (frame 22050), nothing at step 8.
    const auto one = readWav (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 1 }));
    const int onset = firstNonZero (one.left);
    // Step 4 is one beat, 22050 frames, at 120 BPM.
    EXPECT_NEAR (onset, 22050, 2);
    // From frame 30000 on, the 200-frame click is long over, and track 3's hit at step 8 must not
    // sound here.
    EXPECT_TRUE (std::all_of (one.left.begin() + 30000, one.left.end(), [] (int16_t s) { return s == 0; }));

    // Track 3 alone.
    const auto three = readWav (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 3 }));
    EXPECT_NEAR (firstNonZero (three.left), 44100, 2);

    // A track without a sample plays its synthesized voice when chosen.
    auto synth = makePattern (16);
    setCell (synth, 4, 0, 1.0f);
    // Track 4 has no sample here, so it sounds through its synthesized voice. Choosing track 3,
    // which has no active cell in this pattern, gives silence.
    EXPECT_GT (peakOf (readWav (ExportRendering::writeWavFile (synth, 120.0, 44100.0, { 4 })).left), 1000);
    EXPECT_TRUE (allZero (readWav (ExportRendering::writeWavFile (synth, 120.0, 44100.0, { 3 })).left));
}

TEST (ExportWav, DensityRatchetAndGrooveReachTheEngine)
{
    const auto click = constantSample (0.5f, 100);

    // Density 2: cell 1 sits an eighth of a beat in (frame 2756.25).
    auto dense = makePattern (16);
    dense.tracks[0].density = 2;
    dense.tracks[0].cells.assign (32, { false, 0.8f });
    setCell (dense, 0, 1, 1.0f);
    giveSample (dense, 0, click);
    // An eighth of a beat is 22050 / 8 = 2756.25 frames, so the first sound is expected near frame
    // 2757.
    EXPECT_NEAR (firstNonZero (readWav (ExportRendering::writeWavFile (dense, 120.0, 44100.0, { 0 })).left), 2757, 2);

    // Ratchet 3 from the engine copy: three hits a third of a step apart.
    auto ratchet = makePattern (16);
    setCell (ratchet, 0, 0, 1.0f);
    ratchet.tracks[0].ratchets[0] = 3;
    giveSample (ratchet, 0, click);
    const auto wav = readWav (ExportRendering::writeWavFile (ratchet, 120.0, 44100.0, { 0 }));
    const int first = firstNonZero (wav.left);
    // Each search starts 150 frames past the previous onset, which skips the rest of the 100-frame
    // click.
    const int second = firstNonZero (wav.left, first + 150);
    const int third = firstNonZero (wav.left, second + 150);
    EXPECT_NEAR (first, 0, 2);
    // A third of a 5512.5-frame step is 1837.5 frames, so the hits fall near 0, 1838 and 3675, and
    // nothing follows the third.
    EXPECT_NEAR (second, 1838, 2);   // a step is 5512.5 frames
    EXPECT_NEAR (third, 3675, 2);
    EXPECT_EQ (firstNonZero (wav.left, third + 150), -1);

    // Nudge of 10 ms moves the hit 441 frames.
    auto nudged = makePattern (16);
    setCell (nudged, 0, 4, 1.0f);
    nudged.tracks[0].nudgeMs = 10.0f;
    giveSample (nudged, 0, click);
    // 10 ms at 44100 Hz is 441 frames, added to step 4's 22050.
    EXPECT_NEAR (firstNonZero (readWav (ExportRendering::writeWavFile (nudged, 120.0, 44100.0, { 0 })).left), 22050 + 441, 2);
}



TEST (ExportConcurrency, RenderingAnExportLeavesThePlayingEngineUntouched)
{
    const auto snare = constantSample (0.4f, 3000);

    // The two processors are set up identically. Only p plays while exports run, and reference's
    // output is what p's must still equal.
    KorvaloAudioProcessor p, reference;
    setUpPlayingProcessor (p, snare);
    setUpPlayingProcessor (reference, snare);

    // Exports of every kind of track (synthesized noise voices included) while it plays.
    auto pattern = makePattern (16);
    // Cells from t % 4 on every third step give each track, noise voices included, its own hit
    // pattern.
    for (int t = 0; t < numTracks; ++t)
        for (int s = t % 4; s < 16; s += 3)
            setCell (pattern, t, s, 0.9f);
    giveSample (pattern, 1, snare);

    expectExportsLeaveThePlayingOutputUnchanged (p, reference, 3, [&]
    {
        // The export run during playback, checked against the 352904-byte size of a 16-step file
        // at 120 BPM.
        EXPECT_EQ (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0, 1, 2, 3, 4, 5, 6 }).getSize(), 352904u);
    });
}
