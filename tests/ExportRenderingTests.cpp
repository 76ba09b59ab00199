#include "DrumSynthEngine.h"
#include "PluginProcessor.h"
#include "ExportRendering.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace
{
using ExportRendering::Pattern;

std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    auto* p = static_cast<const uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

std::vector<uint8_t> hexBytes (const std::string& text)
{
    std::vector<uint8_t> result;
    for (size_t i = 0; i < text.size();)
    {
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size())
            break;
        result.push_back ((uint8_t) std::stoi (text.substr (i, 2), nullptr, 16));
        i += 2;
    }
    return result;
}

// A pattern of `numSteps` steps with every cell of every track off (velocity 0.8).
Pattern makePattern (int numSteps)
{
    Pattern pattern;
    pattern.numSteps = numSteps;
    for (auto& track : pattern.tracks)
        track.cells.assign ((size_t) numSteps, { false, 0.8f });
    return pattern;
}

void setCell (Pattern& pattern, int track, int cell, float velocity = 0.8f)
{
    auto& cells = pattern.tracks[(size_t) track].cells;
    if ((int) cells.size() <= cell)
        cells.resize ((size_t) cell + 1, { false, 0.8f });
    cells[(size_t) cell] = { true, velocity };
}

//==============================================================================
// A small reader of the note track, written against the file layout (not JUCE's reader):
// every channel event of track 2 with its absolute tick.
struct NoteEvent
{
    int tick;
    int status;
    int note;
    int velocity;

    bool isOn() const { return (status & 0xF0) == 0x90; }
    bool operator== (const NoteEvent& o) const
    {
        return tick == o.tick && status == o.status && note == o.note && velocity == o.velocity;
    }
};

std::ostream& operator<< (std::ostream& os, const NoteEvent& e)
{
    return os << "{" << e.tick << " " << std::hex << e.status << std::dec << " " << e.note << " " << e.velocity << "}";
}

struct MidiReadResult
{
    int format = -1, numTracks = -1, division = -1;
    std::vector<std::vector<uint8_t>> trackChunks;
};

MidiReadResult readChunks (const std::vector<uint8_t>& b)
{
    MidiReadResult r;
    auto be32 = [&] (size_t i) { return (int) ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]); };
    auto be16 = [&] (size_t i) { return (int) ((b[i] << 8) | b[i + 1]); };

    if (b.size() < 14 || std::string (b.begin(), b.begin() + 4) != "MThd")
        return r;
    r.format = be16 (8);
    r.numTracks = be16 (10);
    r.division = be16 (12);

    size_t pos = 14;
    while (pos + 8 <= b.size() && std::string (b.begin() + (long) pos, b.begin() + (long) pos + 4) == "MTrk")
    {
        const auto len = (size_t) be32 (pos + 4);
        if (pos + 8 + len > b.size())
            break;
        r.trackChunks.emplace_back (b.begin() + (long) pos + 8, b.begin() + (long) (pos + 8 + len));
        pos += 8 + len;
    }
    return r;
}

std::vector<NoteEvent> readNoteTrack (const juce::MemoryBlock& file)
{
    const auto chunks = readChunks (bytesOf (file));
    EXPECT_EQ (chunks.trackChunks.size(), 2u);
    if (chunks.trackChunks.size() < 2)
        return {};

    const auto& t = chunks.trackChunks[1];
    std::vector<NoteEvent> events;
    size_t i = 0;
    int tick = 0;
    int running = 0;

    while (i < t.size())
    {
        int delta = 0;
        for (;;)
        {
            const int byte = t[i++];
            delta = (delta << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                break;
        }
        tick += delta;

        if (t[i] == 0xFF)
        {
            const int type = t[i + 1];
            const int len = t[i + 2];
            i += 3 + (size_t) len;
            if (type == 0x2F)
            {
                EXPECT_EQ (i, t.size()) << "bytes after the end of the track";
                break;
            }
            continue;
        }

        if (t[i] & 0x80)
            running = t[i++];

        const int note = t[i++];
        const int velocity = t[i++];
        events.push_back ({ tick, running, note, velocity });
    }
    return events;
}

std::vector<int> noteOnTicks (const std::vector<NoteEvent>& events)
{
    std::vector<int> ticks;
    for (const auto& e : events)
        if (e.isOn())
            ticks.push_back (e.tick);
    return ticks;
}

std::vector<int> noteOnVelocities (const std::vector<NoteEvent>& events)
{
    std::vector<int> v;
    for (const auto& e : events)
        if (e.isOn())
            v.push_back (e.velocity);
    return v;
}
}

//==============================================================================
TEST (ExportMidi, KickOnTwoCellsGivesTheExactFile)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 0);
    setCell (pattern, 0, 8);

    const auto expected = hexBytes (
        "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 4D 54 72 6B 00 00 00 13 00 FF 51 03 07 A1 20 00 FF 58 04 04 02 01 60 00 FF 2F 00 "
        "4D 54 72 6B 00 00 00 15 00 99 24 65 6C 89 24 00 86 54 99 24 65 6C 89 24 00 00 FF 2F 00");
    ASSERT_EQ (expected.size(), 70u);

    EXPECT_EQ (bytesOf (ExportRendering::writeMidiFile (pattern, 120.0, { 0 })), expected);
}

TEST (ExportMidi, HeaderTempoAndTimeSignature)
{
    // 60000000 / 97 = 618556.7 -> 618556 = 0x09703C, truncated, not rounded.
    const auto file = bytesOf (ExportRendering::writeMidiFile (makePattern (16), 97.0, { 0 }));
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

    const std::vector<NoteEvent> marker { { 0, 0x99, 36, 0 }, { 1920, 0x89, 36, 0 } };
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, {})), marker);
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 0, 1, 2 })), marker);

    // The marker's release marks the pattern's length.
    auto longer = makePattern (64);
    EXPECT_EQ (readNoteTrack (ExportRendering::writeMidiFile (longer, 120.0, { 0 })).back().tick, 64 * 120);
}

TEST (ExportMidi, TimingCases)
{
    struct Case
    {
        const char* name;
        std::function<void (Pattern&)> setUp;
        std::vector<int> onTicks;
        std::vector<int> onVelocities;  // empty: not checked
    };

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
              p.tracks[0].density = 2; p.tracks[0].cells.assign (32, { false, 0.8f });
              setCell (p, 0, 1); setCell (p, 0, 31); },
          { 60, 1860 }, {} },
        { "density 2 with ratchet 2: sub-hits at 30 ticks", [] (Pattern& p) {
              p.tracks[0].density = 2; p.tracks[0].cells.assign (32, { false, 0.8f });
              setCell (p, 0, 1); p.tracks[0].ratchets[1] = 2; },
          { 60, 90 }, {} },
        { "density 2 in 64 steps: only the first 64 cells", [] (Pattern& p) {
              p.numSteps = 64; p.tracks[0].density = 2; p.tracks[0].cells.assign (128, { false, 0.8f });
              setCell (p, 0, 63); setCell (p, 0, 64); },
          { 3780 }, {} },
        { "cells past the row's buttons are skipped", [] (Pattern& p) { p.tracks[0].cells.resize (2); setCell (p, 0, 1); },
          { 120 }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto pattern = makePattern (16);
        c.setUp (pattern);
        const auto events = readNoteTrack (ExportRendering::writeMidiFile (pattern, 120.0, { 0 }));
        EXPECT_EQ (noteOnTicks (events), c.onTicks);
        if (! c.onVelocities.empty())
        {
            EXPECT_EQ (noteOnVelocities (events), c.onVelocities);
        }
    }
}

TEST (ExportMidi, RatchetNoteOffsAre90PercentOfTheSubHit)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 8);
    pattern.tracks[0].ratchets[8] = 3;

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
    for (double bpm : { 0.0, -120.0, (double) std::nan (""), (double) INFINITY })
        EXPECT_EQ (ExportRendering::writeMidiFile (pattern, bpm, { 0 }).getSize(), 0u) << bpm;
}

//==============================================================================
namespace
{
struct WavInfo
{
    bool riff = false;
    int formatTag = 0, channels = 0, bitsPerSample = 0;
    int sampleRate = 0;
    size_t dataBytes = 0;
    std::vector<int16_t> left, right;
};

WavInfo readWav (const juce::MemoryBlock& block)
{
    const auto b = bytesOf (block);
    WavInfo info;
    auto le32 = [&] (size_t i) { return (uint32_t) (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | ((uint32_t) b[i + 3] << 24)); };
    auto le16 = [&] (size_t i) { return (int) (b[i] | (b[i + 1] << 8)); };

    if (b.size() < 12 || std::string (b.begin(), b.begin() + 4) != "RIFF" || std::string (b.begin() + 8, b.begin() + 12) != "WAVE")
        return info;
    info.riff = le32 (4) + 8 == b.size();

    size_t pos = 12;
    while (pos + 8 <= b.size())
    {
        const std::string id (b.begin() + (long) pos, b.begin() + (long) pos + 4);
        const size_t len = le32 (pos + 4);
        const size_t body = pos + 8;
        if (id == "fmt ")
        {
            info.formatTag = le16 (body);
            info.channels = le16 (body + 2);
            info.sampleRate = (int) le32 (body + 4);
            info.bitsPerSample = le16 (body + 14);
        }
        else if (id == "data")
        {
            info.dataBytes = len;
            for (size_t i = body; i + 3 < body + len && i + 3 < b.size(); i += 4)
            {
                info.left.push_back ((int16_t) le16 (i));
                info.right.push_back ((int16_t) le16 (i + 2));
            }
        }
        pos = body + len + (len & 1);
    }
    return info;
}

int peakOf (const std::vector<int16_t>& samples)
{
    int peak = 0;
    for (auto s : samples)
        peak = std::max (peak, std::abs ((int) s));
    return peak;
}

bool allZero (const std::vector<int16_t>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (int16_t s) { return s == 0; });
}

int firstNonZero (const std::vector<int16_t>& samples, int from = 0)
{
    for (int i = from; i < (int) samples.size(); ++i)
        if (samples[(size_t) i] != 0)
            return i;
    return -1;
}

// A mono sample of constant level.
std::vector<float> constantSample (float level, int frames)
{
    return std::vector<float> ((size_t) frames, level);
}

void giveSample (Pattern& pattern, int track, const std::vector<float>& data)
{
    auto& t = pattern.tracks[(size_t) track];
    t.sampleData = &data;
    t.numChannels = 1;
    t.sourceSampleRate = 44100.0;
}
}

TEST (ExportWav, FileLayoutAt120Bpm16StepsAnd44100Hz)
{
    auto pattern = makePattern (16);
    setCell (pattern, 0, 0);
    setCell (pattern, 1, 4);
    const auto block = ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0, 1 });

    EXPECT_EQ (block.getSize(), 352904u);
    const auto wav = readWav (block);
    EXPECT_TRUE (wav.riff);
    EXPECT_EQ (wav.formatTag, 1);
    EXPECT_EQ (wav.channels, 2);
    EXPECT_EQ (wav.sampleRate, 44100);
    EXPECT_EQ (wav.bitsPerSample, 16);
    EXPECT_EQ (wav.dataBytes, 352800u);
    ASSERT_EQ (wav.left.size(), 88200u);
    EXPECT_EQ (wav.left, wav.right);
    EXPECT_GT (peakOf (wav.left), 1000);  // the synthesized kick and snare sound
    EXPECT_LE (peakOf (wav.left), 31130);
}

TEST (ExportWav, LengthFollowsRateTempoAndSteps)
{
    struct Case { double rate; double bpm; int steps; size_t frames; };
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

    pattern.numSteps = 0;
    EXPECT_EQ (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0 }).getSize(), 0u);
}

TEST (ExportWav, SevenFullScaleTracksAreBroughtDownTo095)
{
    const auto loud = constantSample (1.0f, 4000);
    auto pattern = makePattern (16);
    for (int t = 0; t < numTracks; ++t)
    {
        setCell (pattern, t, 0, 1.0f);
        giveSample (pattern, t, loud);
    }

    // Before the rule the soft-clipped sum lies above 1.
    auto raw = ExportRendering::renderAudio (pattern, 120.0, 44100.0, { 0, 1, 2, 3, 4, 5, 6 });
    EXPECT_GT (raw.getMagnitude (0, 0, raw.getNumSamples()), 1.0f);

    const auto wav = readWav (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0, 1, 2, 3, 4, 5, 6 }));
    EXPECT_NEAR (peakOf (wav.left), 31129, 1);
    EXPECT_EQ (wav.left, wav.right);
}

TEST (ExportWav, PeakRule)
{
    struct Case { float peak; float expected; };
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
    for (int p = 0; p < 88200; p += 512)
    {
        const int n = std::min (512, 88200 - p);
        engine.processBlock (block, p / 22050.0, 120.0, n);
        direct.copyFrom (0, p, block, 0, 0, n);
    }

    const float directPeak = direct.getMagnitude (0, 0, 88200);
    ASSERT_GT (directPeak, 0.2f);
    ASSERT_LT (directPeak, 0.9f);

    int worst = 0;
    for (int i = 0; i < 88200; ++i)
    {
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
    EXPECT_NEAR (onset, 22050, 2);
    EXPECT_TRUE (std::all_of (one.left.begin() + 30000, one.left.end(), [] (int16_t s) { return s == 0; }));

    // Track 3 alone.
    const auto three = readWav (ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 3 }));
    EXPECT_NEAR (firstNonZero (three.left), 44100, 2);

    // A track without a sample plays its synthesized voice when chosen.
    auto synth = makePattern (16);
    setCell (synth, 4, 0, 1.0f);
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
    EXPECT_NEAR (firstNonZero (readWav (ExportRendering::writeWavFile (dense, 120.0, 44100.0, { 0 })).left), 2757, 2);

    // Ratchet 3 from the engine copy: three hits a third of a step apart.
    auto ratchet = makePattern (16);
    setCell (ratchet, 0, 0, 1.0f);
    ratchet.tracks[0].ratchets[0] = 3;
    giveSample (ratchet, 0, click);
    const auto wav = readWav (ExportRendering::writeWavFile (ratchet, 120.0, 44100.0, { 0 }));
    const int first = firstNonZero (wav.left);
    const int second = firstNonZero (wav.left, first + 150);
    const int third = firstNonZero (wav.left, second + 150);
    EXPECT_NEAR (first, 0, 2);
    EXPECT_NEAR (second, 1838, 2);   // a step is 5512.5 frames
    EXPECT_NEAR (third, 3675, 2);
    EXPECT_EQ (firstNonZero (wav.left, third + 150), -1);

    // Nudge of 10 ms moves the hit 441 frames.
    auto nudged = makePattern (16);
    setCell (nudged, 0, 4, 1.0f);
    nudged.tracks[0].nudgeMs = 10.0f;
    giveSample (nudged, 0, click);
    EXPECT_NEAR (firstNonZero (readWav (ExportRendering::writeWavFile (nudged, 120.0, 44100.0, { 0 })).left), 22050 + 441, 2);
}

//==============================================================================
namespace
{
// A processor playing kick, tom (both without noise) and a sampled snare on its own clock,
// so two processors set up alike give the same bits.
void setUpPlayingProcessor (KorvaloAudioProcessor& p, const std::vector<float>& snare)
{
    p.prepareToPlay (44100.0, 256);
    {
        const juce::ScopedLock hold (p.patternLock);
        for (int t = 0; t < numTracks; ++t)
        {
            auto& track = p.patternData[(size_t) t];
            track.numSteps = 16;
            for (int s = 0; s < 16; ++s)
                track.steps[(size_t) s].active = (t == 0 && s % 4 == 0) || (t == 1 && s % 8 == 4) || (t == 4 && s % 8 == 2);
            track.steps[6].ratchet = 3;
            p.drumSynthEngine.tracks[(size_t) t] = track;
        }
    }
    p.drumSynthEngine.samplePlayer.loadSample (1, snare, 1, 44100.0);
    p.startPlayback();
}

std::vector<float> runBlocks (KorvaloAudioProcessor& p, int numBlocks, std::atomic<int>* blocksDone = nullptr)
{
    std::vector<float> out;
    out.reserve ((size_t) numBlocks * 256 * 2);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.clear();
        midi.clear();
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + 256);
        if (blocksDone != nullptr)
            ++*blocksDone;
    }
    return out;
}
}

TEST (ExportConcurrency, RenderingAnExportLeavesThePlayingEngineUntouched)
{
    const auto snare = constantSample (0.4f, 3000);
    constexpr int numBlocks = 1200;  // about 7 seconds

    KorvaloAudioProcessor reference;
    setUpPlayingProcessor (reference, snare);
    const auto expected = runBlocks (reference, numBlocks);

    KorvaloAudioProcessor p;
    setUpPlayingProcessor (p, snare);

    std::atomic<int> blocksDone { 0 };
    std::vector<float> heard;
    std::thread audio ([&] { heard = runBlocks (p, numBlocks, &blocksDone); });

    // Exports of every kind of track (synthesized noise voices included) while it plays.
    auto pattern = makePattern (16);
    for (int t = 0; t < numTracks; ++t)
        for (int s = t % 4; s < 16; s += 3)
            setCell (pattern, t, s, 0.9f);
    giveSample (pattern, 1, snare);

    int exports = 0;
    while (blocksDone < numBlocks && exports < 40)
    {
        const auto wav = ExportRendering::writeWavFile (pattern, 120.0, 44100.0, { 0, 1, 2, 3, 4, 5, 6 });
        EXPECT_EQ (wav.getSize(), 352904u);
        ++exports;
    }
    audio.join();

    EXPECT_GT (exports, 1);
    ASSERT_EQ (heard.size(), expected.size());
    EXPECT_TRUE (heard == expected);
    EXPECT_GT (std::abs (*std::max_element (expected.begin(), expected.end())), 0.1f);
}
