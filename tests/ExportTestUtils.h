/*
 * Helpers for the export tests. They parse exported Standard MIDI files and 16-bit stereo WAV
 * files by hand into plain structs, build step patterns that can carry sample data, and set up
 * processors that play a fixed rhythm. readChunks splits a MIDI file into header fields and track
 * chunks. readNoteTrack then walks the second chunk's delta times and running status into
 * NoteEvents, which the small filters reduce to tick or velocity lists. LockstepPlayer drives two
 * processors on its own thread while expectExportsLeaveThePlayingOutputUnchanged runs exports on
 * the calling thread, and the two sides share only atomic counters.
 */
#pragma once

#include "DrumSynthEngine.h"
#include "ExportRendering.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Readers of the export files written against the file layouts (not JUCE's readers), and
// patterns and processors set up for the export tests.
namespace export_test
{
using ExportRendering::Pattern;

inline std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    // Copies every byte of the block into a fresh vector, so the parsers below index plain bytes.
    auto* p = static_cast<const uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

inline std::vector<uint8_t> hexBytes (const std::string& text)
{
    std::vector<uint8_t> result;
    // Reads two characters at a time and skips any spaces, so "4D 54" and "4D54" both give {0x4D,
    // 0x54}, and a trailing single digit such as "A" gives 0x0A.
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
inline Pattern makePattern (int numSteps)
{
    Pattern pattern;
    pattern.numSteps = numSteps;
    // Each track gets exactly numSteps cells, all off.
    for (auto& track : pattern.tracks)
        track.cells.assign ((size_t) numSteps, { false, 0.8f });
    return pattern;
}

inline void setCell (Pattern& pattern, int track, int cell, float velocity = 0.8f)
{
    auto& cells = pattern.tracks[(size_t) track].cells;
    // Grows the cells, filling new ones as off, when the index is past the end; numSteps is left
    // as it was. For example, 16 cells and cell 20 resize to 21.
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

    // Any channel counts: the high nibble 0x9 marks a note-on, even with velocity 0.
    bool isOn() const { return (status & 0xF0) == 0x90; }
    bool operator== (const NoteEvent& o) const
    {
        return tick == o.tick && status == o.status && note == o.note && velocity == o.velocity;
    }
};

inline std::ostream& operator<< (std::ostream& os, const NoteEvent& e)
{
    // Prints the status in hex and then switches the stream back to decimal for the note and
    // velocity.
    return os << "{" << e.tick << " " << std::hex << e.status << std::dec << " " << e.note << " " << e.velocity << "}";
}

struct MidiReadResult
{
    // The values stay -1 when the bytes have no MThd header.
    int format = -1, numTracks = -1, division = -1;
    std::vector<std::vector<uint8_t>> trackChunks;
};

inline MidiReadResult readChunks (const std::vector<uint8_t>& b)
{
    MidiReadResult r;
    auto be32 = [&] (size_t i) { return (int) ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]); };
    auto be16 = [&] (size_t i) { return (int) ((b[i] << 8) | b[i + 1]); };

    // With fewer than 14 bytes or a wrong magic, the result keeps its -1 fields and no chunks.
    if (b.size() < 14 || std::string (b.begin(), b.begin() + 4) != "MThd")
        return r;
    // The header fields sit after the 4-byte id and 4-byte length: format at 8, track count at 10,
    // division at 12.
    r.format = be16 (8);
    r.numTracks = be16 (10);
    r.division = be16 (12);

    size_t pos = 14;
    // Collection stops at the first chunk that is not MTrk, or at one whose declared length runs
    // past the file end.
    while (pos + 8 <= b.size() && std::string (b.begin() + (long) pos, b.begin() + (long) pos + 4) == "MTrk")
    {
        const auto len = (size_t) be32 (pos + 4);
        if (pos + 8 + len > b.size())
            break;
        // Keeps only the chunk body, without its 8-byte id and length.
        r.trackChunks.emplace_back (b.begin() + (long) pos + 8, b.begin() + (long) (pos + 8 + len));
        pos += 8 + len;
    }
    return r;
}

inline std::vector<NoteEvent> readNoteTrack (const juce::MemoryBlock& file)
{
    const auto chunks = readChunks (bytesOf (file));
    // Notes are read from the chunk at index 1, so the file must have exactly two track chunks.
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
        // Variable-length delta: seven bits per byte, and a set high bit means more bytes follow.
        // For example, 0x81 0x40 gives (1 << 7) | 0x40 = 192 ticks.
        for (;;)
        {
            const int byte = t[i++];
            delta = (delta << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                break;
        }
        tick += delta;

        // A meta event is 0xFF, a type, a one-byte length and a body, and it is skipped whole.
        if (t[i] == 0xFF)
        {
            const int type = t[i + 1];
            const int len = t[i + 2];
            i += 3 + (size_t) len;
            // End-of-track (type 0x2F) must be the last event, with nothing after it.
            if (type == 0x2F)
            {
                EXPECT_EQ (i, t.size()) << "bytes after the end of the track";
                break;
            }
            continue;
        }

        // A status byte has its high bit set. Otherwise the previous status is reused (running
        // status), and this byte is already the note.
        if (t[i] & 0x80)
            running = t[i++];

        // Every channel event is taken as two data bytes, a note and a velocity.
        const int note = t[i++];
        const int velocity = t[i++];
        events.push_back ({ tick, running, note, velocity });
    }
    return events;
}

// Note-on ticks in track order, with note-offs dropped.
inline std::vector<int> noteOnTicks (const std::vector<NoteEvent>& events)
{
    std::vector<int> ticks;
    for (const auto& e : events)
        if (e.isOn())
            ticks.push_back (e.tick);
    return ticks;
}

inline std::vector<int> noteOnVelocities (const std::vector<NoteEvent>& events)
{
    std::vector<int> v;
    for (const auto& e : events)
        if (e.isOn())
            v.push_back (e.velocity);
    return v;
}

struct WavInfo
{
    // True only when the RIFF size field plus 8 equals the file's byte count.
    bool riff = false;
    int formatTag = 0, channels = 0, bitsPerSample = 0;
    int sampleRate = 0;
    size_t dataBytes = 0;
    std::vector<int16_t> left, right;
};

inline WavInfo readWav (const juce::MemoryBlock& block)
{
    const auto b = bytesOf (block);
    WavInfo info;
    auto le32 = [&] (size_t i) { return (uint32_t) (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | ((uint32_t) b[i + 3] << 24)); };
    auto le16 = [&] (size_t i) { return (int) (b[i] | (b[i + 1] << 8)); };

    if (b.size() < 12 || std::string (b.begin(), b.begin() + 4) != "RIFF" || std::string (b.begin() + 8, b.begin() + 12) != "WAVE")
        return info;
    // The RIFF size counts everything after its own 8-byte header.
    info.riff = le32 (4) + 8 == b.size();

    size_t pos = 12;
    while (pos + 8 <= b.size())
    {
        const std::string id (b.begin() + (long) pos, b.begin() + (long) pos + 4);
        const size_t len = le32 (pos + 4);
        const size_t body = pos + 8;
        if (id == "fmt ")
        {
            // Offsets in the fmt body: format tag at 0, channels at 2, sample rate at 4, bits per
            // sample at 14 (byte rate and block align are skipped).
            info.formatTag = le16 (body);
            info.channels = le16 (body + 2);
            info.sampleRate = (int) le32 (body + 4);
            info.bitsPerSample = le16 (body + 14);
        }
        else if (id == "data")
        {
            // Keeps the declared length even when fewer bytes are present.
            info.dataBytes = len;
            // Splits each 4-byte frame into a left and a right int16, stopping at the chunk end or
            // the file end, whichever comes first.
            for (size_t i = body; i + 3 < body + len && i + 3 < b.size(); i += 4)
            {
                info.left.push_back ((int16_t) le16 (i));
                info.right.push_back ((int16_t) le16 (i + 2));
            }
        }
        // Chunk bodies are padded to an even length, so a 5-byte body puts the next chunk at body
        // + 6.
        pos = body + len + (len & 1);
    }
    return info;
}

inline int peakOf (const std::vector<int16_t>& samples)
{
    int peak = 0;
    // Gives 0 for an empty vector. Widening to int lets -32768 give 32768.
    for (auto s : samples)
        peak = std::max (peak, std::abs ((int) s));
    return peak;
}

inline bool allZero (const std::vector<int16_t>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (int16_t s) { return s == 0; });
}

inline int firstNonZero (const std::vector<int16_t>& samples, int from = 0)
{
    // Gives -1 when no nonzero sample lies at or after `from`.
    for (int i = from; i < (int) samples.size(); ++i)
        if (samples[(size_t) i] != 0)
            return i;
    return -1;
}

// A mono sample of constant level.
inline std::vector<float> constantSample (float level, int frames)
{
    return std::vector<float> ((size_t) frames, level);
}

inline void giveSample (Pattern& pattern, int track, const std::vector<float>& data)
{
    auto& t = pattern.tracks[(size_t) track];
    // Only the address is stored, so `data` must outlive every use of the pattern.
    t.sampleData = &data;
    t.numChannels = 1;
    t.sourceSampleRate = 44100.0;
}

// A processor playing kick, tom (both without noise) and a sampled snare on its own clock,
// so two processors set up alike give the same bits.
inline void setUpPlayingProcessor (KorvaloAudioProcessor& p, const std::vector<float>& snare)
{
    // 256-sample blocks at 44100 Hz, the same size LockstepPlayer's buffers use.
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
            // The engine gets its own copy of each track while patternLock is held.
            p.drumSynthEngine.tracks[(size_t) t] = track;
        }
        p.markPatternChanged();
    }
    p.drumSynthEngine.samplePlayer.loadSample (1, snare, 1, 44100.0);
    p.startPlayback();
}

// The host's audio thread for the export concurrency tests: plays `played` and `reference`
// (set up alike) block by block and counts the blocks whose output differs. It plays at least
// `minBlocks`, and on until `workDone` reaches `workNeeded`, so all of that work happens while
// it plays, however fast either side is. The time-out only ends it when the work never comes.
class LockstepPlayer
{
public:
    // The thread starts inside the constructor and holds references to both processors and to
    // workDone, so these must outlive it.
    LockstepPlayer (KorvaloAudioProcessor& played, KorvaloAudioProcessor& reference,
                    const std::atomic<int>& workDone, int workNeeded, int minBlocks)
        : thread ([&played, &reference, &workDone, workNeeded, minBlocks, this]
                  {
                      juce::AudioBuffer<float> a (2, 256), b (2, 256);
                      juce::MidiBuffer midiA, midiB;
                      // The time-out is 120000 ms, that is 120 seconds from the start.
                      const auto end = juce::Time::getMillisecondCounterHiRes() + 120000.0;
                      while ((blocks < minBlocks || workDone < workNeeded)
                             && juce::Time::getMillisecondCounterHiRes() < end)
                      {
                          // Both sides start each block from silence and empty MIDI, so leftover
                          // output cannot make them differ.
                          a.clear();
                          b.clear();
                          midiA.clear();
                          midiB.clear();
                          played.processBlock (a, midiA);
                          reference.processBlock (b, midiB);
                          bool same = true;
                          for (int ch = 0; ch < 2; ++ch)
                              same = same && std::equal (a.getReadPointer (ch), a.getReadPointer (ch) + 256, b.getReadPointer (ch));
                          differingBlocks += same ? 0 : 1;
                          // Only this thread writes peak, so a load followed by a store is enough;
                          // it tracks the reference's channel 0.
                          peak = std::max (peak.load(), b.getMagnitude (0, 256));
                          ++blocks;
                      }
                      finishedTheWork = blocks >= minBlocks && workDone >= workNeeded;
                  })
    {
    }

    // Joining here keeps the thread from outliving the referenced processors when the player
    // leaves scope.
    ~LockstepPlayer() { join(); }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 }, differingBlocks { 0 };
    std::atomic<float> peak { 0.0f };
    std::atomic<bool> finishedTheWork { false }; // false: it stopped at the time-out

private:
    // Declared last, so every counter above is built before the thread starts reading and writing
    // it.
    std::thread thread;
};

// Runs `exportOnce` `numExports` times while `played` and `reference` play in lockstep (at least
// 1200 blocks, about 7 seconds), and checks that `played` sounded exactly as the reference did.
inline void expectExportsLeaveThePlayingOutputUnchanged (KorvaloAudioProcessor& played, KorvaloAudioProcessor& reference,
                                                        int numExports, const std::function<void()>& exportOnce)
{
    std::atomic<int> exports { 0 };
    LockstepPlayer audio (played, reference, exports, numExports, 1200);
    // Exports begin only once a block has played, so all of them overlap the playing.
    const bool audioStarted = testing_helpers::waitForCount (audio.blocks, 1);
    for (int i = 0; audioStarted && i < numExports; ++i)
    {
        exportOnce();
        ++exports;
    }
    // Joins before reading the counters, so the values checked are final.
    audio.join();

    ASSERT_TRUE (audioStarted);
    EXPECT_TRUE (audio.finishedTheWork.load()) << audio.blocks.load() << " blocks, " << exports.load() << " exports";
    EXPECT_EQ (audio.differingBlocks.load(), 0);
    // A peak above 0.1 shows the reference really sounded, so zero differing blocks cannot come
    // from two silent outputs.
    EXPECT_GT (audio.peak.load(), 0.1f);
}
}
