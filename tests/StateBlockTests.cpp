/*
 * Tests the processor's saved state block: getStateInformation writes JSON text, with CRLF line
 * ends and indentation as the expected strings show, and setStateInformation reads such a block
 * back. The helpers read and write the pattern, writing both the engine and editor copies under
 * patternLock, and read and write the nine per-track sample player settings. Snapshot records
 * everything a restore may touch, and makeUsed fills an instance with non-default values so that
 * anything a restore leaves alone, or resets, can be seen. The tests cover the exact writer
 * output, round trips, the limits on sample settings, blocks that are refused or partial, sample
 * loading and the record of files that failed, hostile and mutated blocks rendered against a fake
 * play head, and saves and restores running while audio renders.
 */
#include "PluginProcessor.h"
#include "JsonWriter.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace
{
using Processor = KorvaloAudioProcessor;

// Copies the block's bytes with an explicit length, so the exact size is kept and no terminating
// zero is assumed.
std::string stateText (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void restore (Processor& p, const std::string& bytes)
{
    // The size is passed explicitly, so test blocks that contain zero bytes reach the processor
    // whole.
    p.setStateInformation (bytes.data(), (int) bytes.size());
}

juce::var parseState (Processor& p)
{
    // c_str would stop at the first zero byte. This is used only on the writer's own output.
    return juce::JSON::parse (juce::String::fromUTF8 (stateText (p).c_str()));
}

// A writer of the pattern: both copies, under the lock.
void setTrack (Processor& p, int t, const TrackData& track)
{
    // Both copies change under one lock, then markPatternChanged runs. This keeps the editor copy
    // and the engine copy equal before the tests compare either of them.
    const juce::ScopedLock hold (p.patternLock);
    p.patternData[(size_t) t] = track;
    p.drumSynthEngine.tracks[(size_t) t] = track;
    p.markPatternChanged();
}

// NaN never equals NaN, so two NaNs count as equal here. This lets tracks built from NaN input be
// compared.
bool sameFloat (float a, float b) { return a == b || (std::isnan (a) && std::isnan (b)); }

bool sameStep (const TrackStep& a, const TrackStep& b)
{
    return a.active == b.active && sameFloat (a.velocity, b.velocity) && sameFloat (a.probability, b.probability)
        && a.ratchet == b.ratchet && a.locked == b.locked;
}

// Compares all maxSteps slots and not just the first numSteps, since the writer also saves slots
// beyond numSteps.
bool sameTrack (const TrackData& a, const TrackData& b)
{
    for (int s = 0; s < TrackData::maxSteps; ++s)
        if (! sameStep (a.steps[(size_t) s], b.steps[(size_t) s]))
            return false;

    return a.numSteps == b.numSteps && a.resolution == b.resolution && a.density == b.density
        && a.muted == b.muted && a.soloed == b.soloed && a.shuffleType == b.shuffleType
        && sameFloat (a.shuffleAmount, b.shuffleAmount) && sameFloat (a.nudgeMs, b.nudgeMs)
        && sameFloat (a.velocityScale, b.velocityScale) && sameFloat (a.velocityMin, b.velocityMin)
        && sameFloat (a.velocityMax, b.velocityMax) && sameFloat (a.humanize, b.humanize);
}

// The nine sample player settings of one track, in the order used by writeFx, readFx and the
// expected values below.
struct Fx { float gain, pitch, lowCut, highCut, compressor, saturation, attack, decay, startPoint; };

Fx readFx (Processor& p, int t)
{
    auto& pl = p.drumSynthEngine.samplePlayer.tracks[(size_t) t];
    return { pl.gain, pl.pitch, pl.lowCut, pl.highCut, pl.compressor, pl.saturation, pl.attack, pl.decay, pl.startPoint };
}

void writeFx (Processor& p, int t, const Fx& fx)
{
    auto& pl = p.drumSynthEngine.samplePlayer.tracks[(size_t) t];
    pl.gain = fx.gain; pl.pitch = fx.pitch; pl.lowCut = fx.lowCut; pl.highCut = fx.highCut;
    pl.compressor = fx.compressor; pl.saturation = fx.saturation; pl.attack = fx.attack;
    pl.decay = fx.decay; pl.startPoint = fx.startPoint;
}

bool sameFx (const Fx& a, const Fx& b)
{
    return a.gain == b.gain && a.pitch == b.pitch && a.lowCut == b.lowCut && a.highCut == b.highCut
        && a.compressor == b.compressor && a.saturation == b.saturation && a.attack == b.attack
        && a.decay == b.decay && a.startPoint == b.startPoint;
}

// The values a setting takes when a restored sampleFx object omits it or gives no finite number:
// gain 0, low cut 20 Hz, high cut 20000 Hz, decay 5000, and 0 for the rest.
const Fx defaultFx { 0.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 0.0f, 5000.0f, 0.0f };

size_t sampleSize (Processor& p, int t) { return p.drumSynthEngine.samplePlayer.tracks[(size_t) t].sampleData.size(); }

// Writes a 16-bit WAV at 44100 Hz holding a 0.25-amplitude sine on every channel. Any earlier file
// is deleted first. The stream is released after createWriterFor, because the writer takes it
// over. The file is finished when the writer is destroyed at return. A frame count of 0 gives a
// file with no audio frames.
juce::File writeWav (const juce::File& file, int numChannels, int numFrames)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, (unsigned int) numChannels, 16, {}, 0));
    EXPECT_NE (writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> buffer (numChannels, numFrames);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numFrames; ++i)
            buffer.setSample (c, i, 0.25f * std::sin ((float) i * 0.1f));
    writer->writeFromAudioSampleBuffer (buffer, 0, numFrames);
    return file;
}

// One history entry in the shape the editor stores: a pattern of seven tracks where only track 0
// holds an active cell, and seven sample paths where only the first is set. The velocity is a
// float widened to double, so the written text reads 0.800000011920929.
juce::var historyEntry (const juce::String& samplePath)
{
    auto* cell = new juce::DynamicObject();
    cell->setProperty ("active", true);
    cell->setProperty ("velocity", (double) 0.8f);
    cell->setProperty ("probability", 1.0);
    juce::Array<juce::var> track { juce::var (cell) };
    juce::Array<juce::var> pattern;
    for (int t = 0; t < 7; ++t)
        pattern.add (t == 0 ? juce::var (track) : juce::var (juce::Array<juce::var>()));
    juce::Array<juce::var> samples;
    for (int t = 0; t < 7; ++t)
        samples.add (t == 0 ? samplePath : juce::String());
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("pattern", pattern);
    entry->setProperty ("samples", samples);
    return juce::var (entry);
}

// A used instance: every member the block names holds something other than its default.
void makeUsed (Processor& p)
{
    p.isPlaying = true;
    p.midiOnlyMode = true;

    // Each track gets its own path and a sample of (t + 1) * 10 values, so that sample sizes tell
    // the tracks apart after a restore.
    for (int t = 0; t < numTracks; ++t)
    {
        p.samplePaths[(size_t) t] = "/nonexistent/used" + juce::String (t) + ".wav";
        p.drumSynthEngine.samplePlayer.loadSample (t, std::vector<float> ((size_t) (t + 1) * 10, 0.1f), 1, 44100.0);

        TrackData td;
        td.numSteps = 16;
        td.density = 2;
        td.muted = (t % 2) == 1;
        td.soloed = t == 3;
        td.shuffleType = 3;
        td.shuffleAmount = 40.0f;
        td.nudgeMs = 5.0f;
        td.velocityScale = 0.5f;
        td.velocityMin = 0.2f;
        td.velocityMax = 0.9f;
        td.humanize = 0.1f;
        // Step t is active with ratchet 3 and locked. Step 40 is inactive but has velocity 64, so
        // it differs from the default and is written.
        td.steps[(size_t) t] = { true, 90.0f, 0.75f, 3, true };
        td.steps[40] = { false, 64.0f, 1.0f, 1, false };
        setTrack (p, t, td);

        p.trackLocked[(size_t) t] = true;
        p.sampleLocked[(size_t) t] = true;
        // The gain is -3 - t, so track 0 holds -3 and track 1 holds -4. The edge cases check these
        // values to prove a track's settings were left alone.
        writeFx (p, t, { -3.0f - (float) t, 2.0f, 120.0f, 9000.0f, 0.4f, 25.0f, 3.0f, 800.0f, 0.125f });
    }

    // Four bytes that form no MIDI file, loaded under midiLock.
    const char midi[] = { 1, 2, 3, 4 };
    {
        const juce::ScopedLock hold (p.midiLock);
        p.midiGenerator.loadMIDIData (juce::MemoryBlock (midi, sizeof (midi)));
    }

    // Non-empty undo and redo histories, so that both are written and a restore that empties them
    // can be seen.
    p.setUndoRedoHistory (juce::Array<juce::var> { historyEntry ("/u.wav") }, juce::Array<juce::var> { "r" });
}

// Everything the restore may touch, taken before a case runs.
struct Snapshot
{
    std::string text;
    // Both pattern copies are kept, because some checks compare the engine's copy and others the
    // editor's.
    PatternTracks engine, editor;
    std::array<size_t, numTracks> sampleSizes {};
    juce::MemoryBlock midi;
    juce::var undo, redo;

    explicit Snapshot (Processor& p)
    {
        // The text is taken first, before any other reads, and reflects the state before the case
        // runs.
        text = stateText (p);
        engine = p.drumSynthEngine.tracks;
        editor = p.patternData;
        for (int t = 0; t < numTracks; ++t)
            sampleSizes[(size_t) t] = sampleSize (p, t);
        midi = p.midiGenerator.midiData;
        p.getUndoRedoHistory (undo, redo);
    }
};

// The MIDI data and the histories are covered by the text comparison, since the writer includes
// both.
void expectUnchanged (Processor& p, const Snapshot& before)
{
    EXPECT_EQ (stateText (p), before.text);
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[(size_t) t], before.engine[(size_t) t])) << t;
        EXPECT_TRUE (sameTrack (p.patternData[(size_t) t], before.editor[(size_t) t])) << t;
        EXPECT_EQ (sampleSize (p, t), before.sampleSizes[(size_t) t]) << t;
    }
}

// The block as written once both histories are empty: they are left out.
std::string withoutHistories (const std::string& text)
{
    // Cuts at the comma before "undoHistory" and closes the object again. This gives what the
    // writer emits when both histories are empty, which only holds when undoHistory is present and
    // follows every other member.
    const auto pos = text.find (",\r\n  \"undoHistory\"");
    EXPECT_NE (pos, std::string::npos);
    return pos == std::string::npos ? text : text.substr (0, pos) + "\r\n}";
}

bool historiesEmpty (Processor& p)
{
    juce::var undo, redo;
    p.getUndoRedoHistory (undo, redo);
    // Void histories do not count as empty: each must be an array of size 0.
    return undo.isArray() && undo.size() == 0 && redo.isArray() && redo.size() == 0;
}

// A block that is identical to `text` with one exact piece replaced.
std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    // Only the first occurrence is replaced, and a missing piece fails the test instead of passing
    // unchanged.
    auto pos = text.find (from);
    EXPECT_NE (pos, std::string::npos) << from;
    if (pos != std::string::npos)
        text.replace (pos, from.size(), to);
    return text;
}
}

//==============================================================================
TEST (StateBlockWriter, FreshProcessorMatchesTheHandWrittenBlock)
{
    // Compared with a fixture file, byte for byte, including line ends.
    auto fixture = testing_helpers::getFixturesFolder().getChildFile ("fresh_state_block.json");
    juce::MemoryBlock expected;
    ASSERT_TRUE (fixture.loadFileAsData (expected));

    Processor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);

    EXPECT_EQ (std::string (static_cast<const char*> (block.getData()), block.getSize()),
               std::string (static_cast<const char*> (expected.getData()), expected.getSize()));

    // The same state gives the same bytes, and a block that held more ends up exactly as long.
    juce::MemoryBlock reused;
    // The target starts 5000 bytes too long with zeroed contents. getStateInformation must shrink
    // it to the block's exact size.
    reused.setSize (block.getSize() + 5000, true);
    p.getStateInformation (reused);
    EXPECT_EQ (reused, block);

    // A void, non-array or empty history writes no key.
    p.setUndoRedoHistory (juce::Array<juce::var>(), juce::var ("not an array"));
    p.getStateInformation (reused);
    EXPECT_EQ (reused, block);
}

TEST (StateBlockWriter, StepSelectionRatchetAndLockedMembers)
{
    Processor p;
    TrackData td;
    td.numSteps = 16; // slots beyond numSteps x density are still examined
    td.steps[0] = { false, 100.0f, 1.0f, 4, false };   // inactive, default: left out despite ratchet
    td.steps[1] = { false, 100.0f, 1.0f, 1, true };    // only locked: left out
    td.steps[3] = { false, 101.6f, 1.0f, 4, false };   // velocity differs: written with ratchet
    td.steps[5] = { true, 100.0f, 0.3f, 2, true };     // ratchet 2 and locked
    td.steps[6] = { true, 127.0f, 1.0f, 1, false };    // ratchet 1: no member
    td.steps[7] = { true, 0.0f, 1.0f, 0, false };      // ratchet 0: no member
    td.steps[8] = { false, 100.0f, std::numeric_limits<float>::quiet_NaN(), -5, false };  // plays as the default: left out
    td.steps[63] = { false, 100.0f, 0.999f, 1, false };
    setTrack (p, 2, td);

    const std::string expected =
        "      \"steps\": [\r\n"
        "        {\r\n"
        "          \"index\": 3,\r\n"
        "          \"active\": false,\r\n"
        "          \"velocity\": 101.599998474121094,\r\n"
        "          \"probability\": 1.0,\r\n"
        "          \"ratchet\": 4\r\n"
        "        },\r\n"
        "        {\r\n"
        "          \"index\": 5,\r\n"
        "          \"active\": true,\r\n"
        "          \"velocity\": 100.0,\r\n"
        "          \"probability\": 0.300000011920929,\r\n"
        "          \"ratchet\": 2,\r\n"
        "          \"locked\": true\r\n"
        "        },\r\n"
        "        {\r\n"
        "          \"index\": 6,\r\n"
        "          \"active\": true,\r\n"
        "          \"velocity\": 127.0,\r\n"
        "          \"probability\": 1.0\r\n"
        "        },\r\n"
        "        {\r\n"
        "          \"index\": 7,\r\n"
        "          \"active\": true,\r\n"
        "          \"velocity\": 0.0,\r\n"
        "          \"probability\": 1.0\r\n"
        "        },\r\n"
        "        {\r\n"
        "          \"index\": 63,\r\n"
        "          \"active\": false,\r\n"
        "          \"velocity\": 100.0,\r\n"
        "          \"probability\": 0.999000012874603\r\n"
        "        }\r\n"
        "      ],\r\n"
        "      \"trackLocked\": false,\r\n";

    // Only this track's steps and the next member are matched, as a substring of the whole block.
    const auto text = stateText (p);
    EXPECT_NE (text.find (expected), std::string::npos) << text;

    // The engine's copy is what is saved, not the editor's.
    {
        const juce::ScopedLock hold (p.patternLock);
        // Only the editor copy changes here, so the saved track 4 still has no steps.
        p.patternData[4].steps[9].active = true;
    }
    EXPECT_EQ (parseState (p)["tracks"][4]["steps"].size(), 0);
}

TEST (StateBlockWriter, TextMidiPatternAndHistories)
{
    Processor p;
    p.samplePaths[0] = juce::String::fromUTF8 ("/Samples/K\xc3\xa4se \"Live\"\\Take/\xe6\x97\xa5\xe6\x9c\xac.wav");
    p.samplePaths[6] = "tab\there";

    // Bytes that are no MIDI file are still written.
    const char junk[] = { 'n', 'o', 't', 0, 'm', 'i', 'd', 'i', (char) 0xff };
    p.midiGenerator.loadMIDIData (juce::MemoryBlock (junk, sizeof (junk)));

    p.setUndoRedoHistory (juce::Array<juce::var>(), juce::Array<juce::var> { historyEntry ("/r.wav") });

    const auto text = stateText (p);
    // Checks the order of the first members: version, then the MIDI bytes written as Base64 text,
    // then isPlaying.
    EXPECT_NE (text.find ("  \"version\": 1,\r\n  \"midiPattern\": \"bm90AG1pZGn/\",\r\n  \"isPlaying\": false,\r\n"),
               std::string::npos);
    EXPECT_NE (text.find ("    \"/Samples/K\xc3\xa4se \\\"Live\\\"\\\\Take/\xe6\x97\xa5\xe6\x9c\xac.wav\",\r\n"),
               std::string::npos);
    EXPECT_NE (text.find ("    \"tab\\there\"\r\n  ],\r\n"), std::string::npos);
    EXPECT_EQ (text.find ("\\u00"), std::string::npos);

    // The empty undo history is left out entirely, while the redo history is written.
    EXPECT_EQ (text.find ("\"undoHistory\""), std::string::npos);
    const std::string redo =
        "  ],\r\n"
        "  \"redoHistory\": [\r\n"
        "    {\r\n"
        "      \"pattern\": [\r\n"
        "        [\r\n"
        "          {\r\n"
        "            \"active\": true,\r\n"
        "            \"velocity\": 0.800000011920929,\r\n"
        "            \"probability\": 1.0\r\n"
        "          }\r\n"
        "        ],\r\n"
        "        [],\r\n";
    EXPECT_NE (text.find (redo), std::string::npos);
    // The block ends with the redo array, so redoHistory is the last member.
    EXPECT_EQ (text.substr (text.size() - 6), "  ]\r\n}");
}

TEST (StateBlockRoundTrip, EverySavedFieldReachesASecondInstance)
{
    Processor a;
    // The sample sits in a folder with a non-ASCII name, to check that the path survives writing
    // and reading.
    const auto wav = writeWav (testing_helpers::getTestHome().getChildFile (juce::String::fromUTF8 ("\xc3\x84hnlich/kick.wav")), 2, 100);

    a.isPlaying = true;
    a.midiOnlyMode = true;

    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    juce::MidiMessageSequence seq;
    seq.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 0.0);
    seq.addEvent (juce::MidiMessage::noteOff (10, 36), 120.0);
    file.addTrack (seq);
    juce::MemoryOutputStream midiOut;
    file.writeTo (midiOut, 1);
    const auto midiBytes = midiOut.getMemoryBlock();
    a.midiGenerator.loadMIDIData (midiBytes);

    for (int t = 0; t < numTracks; ++t)
    {
        TrackData td;
        // Each value varies with t, so a mix-up between tracks or fields shows in the comparison.
        td.numSteps = 16 + t;
        td.resolution = 1 + t % 2;
        td.density = 1 + t % 2;
        td.muted = t == 1;
        td.soloed = t == 2;
        td.shuffleType = t + 1;
        td.shuffleAmount = 12.3f * (float) t;
        td.nudgeMs = -4.5f + (float) t;
        td.velocityScale = 0.5f; // not saved
        td.velocityMin = 0.05f * (float) t;
        td.velocityMax = 1.0f - 0.01f * (float) t;
        td.humanize = 0.3f;
        // The step stride grows with t, from 3 to 9, so different slots are filled on each track,
        // reaching late slots up to maxSteps - 1.
        for (int s = 0; s < TrackData::maxSteps; s += 3 + t)
            td.steps[(size_t) s] = { s % 2 == 0, 1.5f * (float) s, 0.01f * (float) (s + 1), 1 + s % 4, s % 4 == 0 };
        setTrack (a, t, td);

        a.trackLocked[(size_t) t] = t % 2 == 0;
        a.sampleLocked[(size_t) t] = t % 3 == 0;
        writeFx (a, t, { -6.5f, 3.25f, 80.0f + (float) t, 12000.0f, 0.7f, 33.3f, 2.5f, 1234.5f, 0.1f * (float) t });
    }

    a.samplePaths[0] = wav.getFullPathName();
    a.samplePaths[3] = "/nonexistent/snare.wav";
    // Two undo entries and one redo entry with an empty path, to check that histories survive as
    // given.
    a.setUndoRedoHistory (juce::Array<juce::var> { historyEntry ("/one.wav"), historyEntry ("/two.wav") },
                          juce::Array<juce::var> { historyEntry ("") });

    const auto block = stateText (a);

    Processor b;
    restore (b, block);

    EXPECT_TRUE (b.stateWasRestored.load());
    // The second instance writes the same bytes, so every saved field arrived unchanged, including
    // float bit patterns.
    EXPECT_EQ (stateText (b), block); // every saved field, bit for bit

    EXPECT_TRUE (b.isPlaying.load());
    EXPECT_TRUE (b.midiOnlyMode.load());
    EXPECT_EQ (b.midiGenerator.midiData, midiBytes);
    EXPECT_TRUE (b.midiGenerator.isLoaded);
    EXPECT_EQ (b.samplePaths[0], wav.getFullPathName());
    EXPECT_EQ (b.samplePaths[3], "/nonexistent/snare.wav");
    EXPECT_EQ (sampleSize (b, 0), 200u); // the file was read again: 100 frames, 2 channels
    EXPECT_EQ (b.drumSynthEngine.samplePlayer.tracks[0].numChannels, 2);
    // The path to the missing snare is kept, but nothing loads for it.
    EXPECT_EQ (sampleSize (b, 3), 0u);

    for (int t = 0; t < numTracks; ++t)
    {
        auto expected = a.drumSynthEngine.tracks[(size_t) t];
        // velocityScale is not saved, so the restored track carries the TrackData default of 1.0.
        expected.velocityScale = 1.0f; // what is not saved is reset
        EXPECT_TRUE (sameTrack (b.drumSynthEngine.tracks[(size_t) t], expected)) << t;
        EXPECT_TRUE (sameTrack (b.patternData[(size_t) t], expected)) << t;
        EXPECT_EQ (b.trackLocked[(size_t) t], a.trackLocked[(size_t) t]);
        EXPECT_EQ (b.sampleLocked[(size_t) t], a.sampleLocked[(size_t) t]);
        EXPECT_TRUE (sameFx (readFx (b, t), readFx (a, t))) << t;
    }

    juce::var undo, redo;
    b.getUndoRedoHistory (undo, redo);
    EXPECT_EQ (undo.size(), 2);
    EXPECT_EQ (undo[1]["samples"][0].toString(), "/two.wav");
    EXPECT_EQ (redo.size(), 1);
}

// JSON has no NaN or infinity, and a null reads back as 0 (a high cut of 0 Hz): a value that is
// not finite is written as the value played in its place, so the block holds no null and a
// second instance plays what the first did.
TEST (StateBlockWriter, NonFiniteValuesAreWrittenAsWhatIsPlayed)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    Processor a;
    TrackData td;
    td.shuffleAmount = nan;
    td.nudgeMs = -inf;
    td.velocityMin = nan;
    td.velocityMax = inf;
    td.humanize = nan;
    td.steps[2] = { true, inf, nan, 1, false };
    setTrack (a, 1, td);
    // Every sample setting of track 0 is NaN or infinite.
    writeFx (a, 0, { nan, inf, -inf, inf, nan, inf, nan, -inf, nan });

    const auto text = stateText (a);
    // Writing the value that plays in place of a non-finite one keeps null out of the text.
    EXPECT_EQ (text.find ("null"), std::string::npos) << text;

    Processor b;
    restore (b, text);
    // After restoring, the non-finite settings come back as the defaults.
    EXPECT_TRUE (sameFx (readFx (b, 0), defaultFx));

    // refreshRenderTracks builds the tracks as played, and the restored track must equal that.
    ASSERT_TRUE (a.drumSynthEngine.refreshRenderTracks());
    const auto& played = a.drumSynthEngine.getRenderTracks()[1];
    TrackData restored;
    {
        const juce::ScopedLock hold (b.patternLock);
        restored = b.drumSynthEngine.tracks[1];
    }
    EXPECT_TRUE (sameTrack (restored, played));
    // An infinite velocity plays, and is therefore saved, as 100. A NaN probability plays as 1.
    EXPECT_EQ (restored.steps[2].velocity, 100.0f);
    EXPECT_EQ (restored.steps[2].probability, 1.0f);
}

// A block is outside input: the sample settings it restores lie inside the ranges of the
// controls that set them, and one that is no finite number restores as the default.
TEST (StateBlockRestore, SampleSettingsStayInsideTheRangesOfTheirControls)
{
    // What the cases show about the limits: gain and pitch from -12 to 12, low cut from 20 to
    // 2000, high cut from 1000 to 20000, saturation from 0 to 100, attack at least 0, decay from 0
    // to 60000, start point from 0 to 1. A key missing from sampleFx takes its default, such as
    // compressor 0 in the first case. Low cut above high cut (2500 and 500) is limited but not
    // reordered. null, strings (even "20000"), booleans, objects, arrays and 1e999 (infinite) all
    // give the default.
    struct Case { const char* fx; Fx expected; };
    const Case cases[] = {
        { "\"gain\": 30, \"pitch\": -40, \"lowCut\": -5, \"highCut\": 1e300, \"saturation\": 250,"
          " \"attack\": -1, \"decay\": 1e9, \"startPoint\": 2",
          { 12.0f, -12.0f, 20.0f, 20000.0f, 0.0f, 100.0f, 0.0f, 60000.0f, 1.0f } },
        { "\"lowCut\": 2500, \"highCut\": 500, \"startPoint\": -0.5, \"compressor\": 0.5",
          { 0.0f, 0.0f, 2000.0f, 1000.0f, 0.5f, 0.0f, 0.0f, 5000.0f, 0.0f } },
        { "\"gain\": null, \"highCut\": null, \"decay\": null", defaultFx },
        { "\"gain\": \"loud\", \"lowCut\": true, \"highCut\": \"20000\", \"decay\": {}, \"pitch\": [1]", defaultFx },
        { "\"highCut\": 1e999, \"gain\": -1e999, \"decay\": 1e999", defaultFx },
        { "\"gain\": -4.5, \"highCut\": 8000, \"decay\": 0", { -4.5f, 0.0f, 20.0f, 8000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        Processor p;
        // Starts from non-default values, so a key the block omits shows that it returned to its
        // default rather than keeping the old value.
        writeFx (p, 0, { 1.0f, 1.0f, 100.0f, 9000.0f, 0.25f, 5.0f, 5.0f, 300.0f, 0.5f });
        // A minimal block that names only track 0 and only its sampleFx.
        restore (p, std::string ("{\"tracks\": [{\"sampleFx\": {") + c.fx + "}}]}");
        const auto fx = readFx (p, 0);
        EXPECT_TRUE (sameFx (fx, c.expected)) << c.fx << "\n gain " << fx.gain << " pitch " << fx.pitch << " lowCut " << fx.lowCut
                                              << " highCut " << fx.highCut << " compressor " << fx.compressor << " saturation "
                                              << fx.saturation << " attack " << fx.attack << " decay " << fx.decay
                                              << " startPoint " << fx.startPoint;
    }
}

//==============================================================================
TEST (StateBlockRestore, EdgeCases)
{
    const auto home = testing_helpers::getTestHome();
    const auto folder = home.getFullPathName().toStdString();

    using Check = std::function<void (Processor&, const Snapshot&)>;
    struct Case { const char* name; std::string block; Check check; };

    // For a refused block, the flag stays down, isPlaying keeps the true that makeUsed set, and
    // the text, pattern copies and samples are unchanged.
    const auto unchangedAndNotRaised = [] (Processor& p, const Snapshot& before)
    {
        EXPECT_FALSE (p.stateWasRestored.load());
        EXPECT_TRUE (p.isPlaying.load());
        expectUnchanged (p, before);
    };

    // Only the two flags and the histories change: everything else the block lacks keeps its value.
    const auto onlyFlagsCleared = [] (Processor& p, const Snapshot& before)
    {
        // For an accepted object, absent flags read as false and absent histories become empty
        // arrays. Everything else the block does not name keeps its value.
        EXPECT_TRUE (p.stateWasRestored.load());
        EXPECT_FALSE (p.isPlaying.load());
        EXPECT_FALSE (p.midiOnlyMode.load());
        EXPECT_TRUE (historiesEmpty (p));
        auto expected = replaced (replaced (before.text, "\"isPlaying\": true", "\"isPlaying\": false"),
                                  "\"midiOnlyMode\": true", "\"midiOnlyMode\": false");
        // The text must equal the earlier text with both flags flipped and both histories cut.
        EXPECT_EQ (stateText (p), withoutHistories (expected));
        for (int t = 0; t < numTracks; ++t)
        {
            EXPECT_TRUE (sameTrack (p.patternData[(size_t) t], before.editor[(size_t) t]));
            EXPECT_EQ (sampleSize (p, t), before.sampleSizes[(size_t) t]);
        }
    };

    // Returns a copy of one step of the engine's copy of the pattern.
    const auto step = [] (Processor& p, int t, int s) { return p.drumSynthEngine.tracks[(size_t) t].steps[(size_t) s]; };
    const auto bothCopiesEqual = [] (Processor& p, int t)
    {
        EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[(size_t) t], p.patternData[(size_t) t])) << t;
    };

    // Sixty-four nested arrays, all closed. The block parses but lies beyond the allowed depth, so
    // it is refused.
    std::string deepButClosed = "{\"x\": " + std::string (64, '[') + std::string (64, ']') + "}";

    // Refused: text with no object at the top, text that stops early, a leading zero byte, bytes
    // that are not valid UTF-8, 100000 unclosed brackets, and a string padded to 64 MiB. Accepted
    // with only the flags and histories cleared: empty objects, keys that differ only in case,
    // anything after a zero byte (the block is read up to that byte, so only {} counts), and
    // arrays given as other types. Flags convert like values: 1 and "true" give true, while null
    // and 0.0 give false.
    const std::vector<Case> cases = {
        // Blocks that are refused change nothing and raise nothing.
        { "empty text", "", unchangedAndNotRaised },
        { "blank text", "  \r\n ", unchangedAndNotRaised },
        { "not JSON", "isPlaying=false", unchangedAndNotRaised },
        { "array", "[{\"isPlaying\": false}]", unchangedAndNotRaised },
        { "bare number", "42", unchangedAndNotRaised },
        { "bare string", "\"text\"", unchangedAndNotRaised },
        { "truncated object", "{\"isPlaying\": false, \"tracks\": [{}", unchangedAndNotRaised },
        { "zero byte first", std::string ("\0{}", 3), unchangedAndNotRaised },
        { "invalid UTF-8", "{\"isPlaying\": false, \"samplePaths\": [\"\xc3\x28\"]}", unchangedAndNotRaised },
        { "nesting bomb", "{\"tracks\": " + std::string (100000, '['), unchangedAndNotRaised },
        { "too deep though it parses", deepButClosed, unchangedAndNotRaised },
        { "too large", "{\"isPlaying\": false, \"pad\": \"" + std::string (64 * 1024 * 1024, 'x') + "\"}", unchangedAndNotRaised },

        { "empty object", "{}", onlyFlagsCleared },
        { "unknown keys only", "{\"Tracks\": [], \"ISPLAYING\": true, \"extra\": {\"a\": [1, 2]}}", onlyFlagsCleared },
        { "bytes after a zero byte", std::string ("{}\0{\"tracks\": [{}]}", 19), onlyFlagsCleared },
        { "wrong types for the arrays", "{\"samplePaths\": \"/a.wav\", \"tracks\": {\"0\": {}}, \"undoHistory\": 5, \"redoHistory\": {}}", onlyFlagsCleared },

        { "flags converted as values convert", "{\"isPlaying\": 1, \"midiOnlyMode\": \"true\"}",
          [] (Processor& p, const Snapshot&) { EXPECT_TRUE (p.isPlaying.load()); EXPECT_TRUE (p.midiOnlyMode.load()); } },
        { "flags null", "{\"isPlaying\": null, \"midiOnlyMode\": 0.0}",
          [] (Processor& p, const Snapshot&) { EXPECT_FALSE (p.isPlaying.load()); EXPECT_FALSE (p.midiOnlyMode.load()); } },

        // The MIDI pattern.
        { "midiPattern with a character outside the alphabet", "{\"midiPattern\": \"AAAA*AAA\"}",
          [] (Processor& p, const Snapshot& b) { EXPECT_EQ (p.midiGenerator.midiData, b.midi); } },
        { "midiPattern with a short last group", "{\"midiPattern\": \"AAAAAA\"}",
          [] (Processor& p, const Snapshot& b) { EXPECT_EQ (p.midiGenerator.midiData, b.midi); } },
        { "midiPattern with white space", "{\"midiPattern\": \"AAAA AAAA\"}",
          [] (Processor& p, const Snapshot& b) { EXPECT_EQ (p.midiGenerator.midiData, b.midi); } },
        { "midiPattern empty", "{\"midiPattern\": \"\"}",
          [] (Processor& p, const Snapshot& b) { EXPECT_EQ (p.midiGenerator.midiData, b.midi); } },
        { "midiPattern valid Base64 of no MIDI file", "{\"midiPattern\": \"AQID\"}",
          [] (Processor& p, const Snapshot&)
          {
              // Valid Base64 is stored even when the decoded bytes form no MIDI file. Text outside
              // the alphabet, padding that is cut short, white space, or an empty string leaves
              // the old data as it was.
              const char bytes[] = { 1, 2, 3 };
              EXPECT_EQ (p.midiGenerator.midiData, juce::MemoryBlock (bytes, 3));
          } },

        // Sample paths.
        { "nine sample paths", "{\"samplePaths\": [\"/p0\", \"/p1\", \"/p2\", \"/p3\", \"/p4\", \"/p5\", \"/p6\", \"/p7\", \"/p8\"]}",
          [] (Processor& p, const Snapshot& b)
          {
              // Only the first numTracks paths are used, and the extra two are ignored. A path
              // whose file is missing still replaces the old sample with none.
              for (int t = 0; t < numTracks; ++t)
              {
                  EXPECT_EQ (p.samplePaths[(size_t) t], "/p" + juce::String (t));
                  EXPECT_EQ (sampleSize (p, t), 0u); // missing files: the path stays, no stale sample plays
              }
          } },
        { "three sample paths, empty, null and a number", "{\"samplePaths\": [\"\", null, 5]}",
          [] (Processor& p, const Snapshot& b)
          {
              // null reads as an empty path and a number as its text. Tracks past the end of the
              // array keep both their path and their sample.
              EXPECT_EQ (p.samplePaths[0], "");
              EXPECT_EQ (p.samplePaths[1], "");
              EXPECT_EQ (p.samplePaths[2], "5");
              for (int t = 3; t < numTracks; ++t)
              {
                  EXPECT_EQ (p.samplePaths[(size_t) t], "/nonexistent/used" + juce::String (t) + ".wav");
                  EXPECT_EQ (sampleSize (p, t), b.sampleSizes[(size_t) t]);
              }
              for (int t = 0; t < 3; ++t)
                  EXPECT_EQ (sampleSize (p, t), 0u);
          } },
        { "sample paths naming a folder, a device and a relative file",
          "{\"samplePaths\": [\"" + folder + "\", \"/dev/zero\", \"kick.wav\"]}",
          [folder] (Processor& p, const Snapshot& b)
          {
              // A folder, a device and a relative name are all kept as paths, but none of them
              // loads a sample.
              EXPECT_EQ (p.samplePaths[0].toStdString(), folder);
              EXPECT_EQ (p.samplePaths[1], "/dev/zero");
              EXPECT_EQ (p.samplePaths[2], "kick.wav");
              for (int t = 0; t < 3; ++t)
                  EXPECT_EQ (sampleSize (p, t), 0u);
              for (int t = 3; t < numTracks; ++t)
                  EXPECT_EQ (sampleSize (p, t), b.sampleSizes[(size_t) t]);
          } },

        // Tracks.
        { "two tracks", "{\"tracks\": [{\"numSteps\": 64}, {\"numSteps\": 16}]}",
          [] (Processor& p, const Snapshot& b)
          {
              // Tracks past the end of the array are left whole: both pattern copies and
              // trackLocked.
              EXPECT_EQ (p.drumSynthEngine.tracks[0].numSteps, 64);
              EXPECT_EQ (p.drumSynthEngine.tracks[1].numSteps, 16);
              for (int t = 2; t < numTracks; ++t)
              {
                  EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[(size_t) t], b.engine[(size_t) t]));
                  EXPECT_TRUE (sameTrack (p.patternData[(size_t) t], b.editor[(size_t) t]));
                  EXPECT_TRUE (p.trackLocked[(size_t) t]);
              }
          } },
        { "non-object entries are skipped in place", "{\"tracks\": [{\"numSteps\": 8}, null, 3, {\"numSteps\": 9}]}",
          [] (Processor& p, const Snapshot& b)
          {
              // Entries that are not objects keep their place in the array, so the fourth entry
              // goes to track 3. Track 1 keeps everything, including the gain of -4 that makeUsed
              // gave it.
              EXPECT_EQ (p.drumSynthEngine.tracks[0].numSteps, 8);
              EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[1], b.engine[1]));
              EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[2], b.engine[2]));
              EXPECT_TRUE (p.trackLocked[1]);
              EXPECT_TRUE (sameFx (readFx (p, 1), { -4.0f, 2.0f, 120.0f, 9000.0f, 0.4f, 25.0f, 3.0f, 800.0f, 0.125f }));
              EXPECT_EQ (p.drumSynthEngine.tracks[3].numSteps, 9);
          } },
        { "eight tracks", "{\"tracks\": [{}, {}, {}, {}, {}, {}, {}, {\"numSteps\": 5}]}",
          [] (Processor& p, const Snapshot&)
          {
              // The eighth entry is ignored, and each {} resets its track to the default
              // TrackData.
              for (int t = 0; t < numTracks; ++t)
                  EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[(size_t) t], TrackData()));
          } },
        { "empty track object gives the default track", "{\"tracks\": [{}]}",
          [bothCopiesEqual] (Processor& p, const Snapshot&)
          {
              // A track object replaces the whole track and both lock flags. Sample settings stay
              // as they were when sampleFx is absent. Track 1 keeps its velocityScale of 0.5,
              // because the array has only one entry.
              EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[0], TrackData())); // velocityScale 1.0 again
              bothCopiesEqual (p, 0);
              EXPECT_FALSE (p.trackLocked[0]);
              EXPECT_FALSE (p.sampleLocked[0]);
              EXPECT_TRUE (sameFx (readFx (p, 0), { -3.0f, 2.0f, 120.0f, 9000.0f, 0.4f, 25.0f, 3.0f, 800.0f, 0.125f }));
              EXPECT_EQ (p.drumSynthEngine.tracks[1].velocityScale, 0.5f);
          } },
        { "values converted, stored as read",
          "{\"tracks\": [{\"numSteps\": \"80\", \"resolution\": null, \"density\": 0, \"muted\": 2, \"soloed\": \"no\","
          " \"shuffleType\": 2.9, \"shuffleAmount\": true, \"nudgeMs\": \"12.5ms\", \"trackLocked\": 1, \"sampleLocked\": 0.0}]}",
          [] (Processor& p, const Snapshot&)
          {
              // Values convert and are stored without limits: "80" gives 80, null gives 0, 2 gives
              // true, "no" gives false, 2.9 is truncated to 2, true gives 1.0, and "12.5ms" gives
              // its leading number, 12.5.
              const auto& t = p.drumSynthEngine.tracks[0];
              EXPECT_EQ (t.numSteps, 80);
              EXPECT_EQ (t.resolution, 0);
              EXPECT_EQ (t.density, 0);
              EXPECT_TRUE (t.muted);
              EXPECT_FALSE (t.soloed);
              EXPECT_EQ (t.shuffleType, 2);
              EXPECT_EQ (t.shuffleAmount, 1.0f);
              EXPECT_EQ (t.nudgeMs, 12.5f);
              EXPECT_TRUE (p.trackLocked[0]);
              EXPECT_FALSE (p.sampleLocked[0]);
          } },
        { "huge and infinite numbers",
          "{\"tracks\": [{\"numSteps\": 1e300, \"density\": -1e300, \"shuffleType\": 4294967298, \"nudgeMs\": 1e999,"
          " \"dynamics\": {\"velocityMax\": -1e999}}]}",
          [] (Processor& p, const Snapshot&)
          {
              // Numbers beyond int saturate at its limits rather than wrapping. Infinities stay as
              // float infinities.
              const auto& t = p.drumSynthEngine.tracks[0];
              EXPECT_EQ (t.numSteps, std::numeric_limits<int>::max());
              EXPECT_EQ (t.density, std::numeric_limits<int>::min());
              EXPECT_EQ (t.shuffleType, std::numeric_limits<int>::max()); // not the 2 of its low 32 bits
              EXPECT_EQ (t.nudgeMs, std::numeric_limits<float>::infinity());
              EXPECT_EQ (t.velocityMax, -std::numeric_limits<float>::infinity());
          } },
        // Integers too large for 64 bits, which the parser alone wraps (to 16, -1, 5 and 6),
        // and one too large for 32 bits.
        { "integers too large for their types",
          "{\"tracks\": [{\"numSteps\": 18446744073709551632, \"density\": -18446744073709551617,"
          " \"steps\": [{\"index\": 18446744073709551621, \"active\": true}, {\"index\": 4294967302, \"active\": true}]}]}",
          [] (Processor& p, const Snapshot&)
          {
              // Values outside the 64-bit range still saturate. Neither step index lands in a
              // slot, so no step is active, not even slot 6, which 4294967302 would reach if cut
              // to 32 bits.
              const auto& t = p.drumSynthEngine.tracks[0];
              EXPECT_EQ (t.numSteps, std::numeric_limits<int>::max());
              EXPECT_EQ (t.density, std::numeric_limits<int>::min());
              for (const auto& step : t.steps)
                  EXPECT_FALSE (step.active);
          } },
        { "dynamics of the wrong type and partial",
          "{\"tracks\": [{\"dynamics\": 5}, {\"dynamics\": {\"humanize\": 0.5}}, {\"dynamics\": {\"velocityMin\": null}}]}",
          [] (Processor& p, const Snapshot&)
          {
              // A track object resets its dynamics. A non-object or a partial one leaves the other
              // members at 0, 1 and 0, not at the 0.2, 0.9 and 0.1 that makeUsed set. A null
              // velocityMin reads as 0.
              const auto& t0 = p.drumSynthEngine.tracks[0];
              EXPECT_EQ (t0.velocityMin, 0.0f); EXPECT_EQ (t0.velocityMax, 1.0f); EXPECT_EQ (t0.humanize, 0.0f);
              const auto& t1 = p.drumSynthEngine.tracks[1];
              EXPECT_EQ (t1.velocityMin, 0.0f); EXPECT_EQ (t1.velocityMax, 1.0f); EXPECT_EQ (t1.humanize, 0.5f);
              const auto& t2 = p.drumSynthEngine.tracks[2];
              EXPECT_EQ (t2.velocityMin, 0.0f); EXPECT_EQ (t2.velocityMax, 1.0f);
          } },
        { "sampleFx of the wrong type, empty and partial",
          "{\"tracks\": [{\"sampleFx\": []}, {\"sampleFx\": {}}, {\"sampleFx\": {\"gain\": -6, \"startPoint\": -0.5, \"decay\": null}}]}",
          [] (Processor& p, const Snapshot&)
          {
              // A sampleFx that is not an object leaves track 0's settings (gain -3) alone. An
              // empty one gives the defaults.
              EXPECT_TRUE (sameFx (readFx (p, 0), { -3.0f, 2.0f, 120.0f, 9000.0f, 0.4f, 25.0f, 3.0f, 800.0f, 0.125f }));
              EXPECT_TRUE (sameFx (readFx (p, 1), defaultFx));
              // Inside their ranges; a value that is no number reads as the default.
              EXPECT_TRUE (sameFx (readFx (p, 2), { -6.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 0.0f, 5000.0f, 0.0f }));
              EXPECT_EQ (sampleSize (p, 1), 20u); // the sample data is not touched
          } },

        // Steps.
        { "step indices",
          "{\"tracks\": [{\"steps\": [{\"index\": -1, \"active\": true}, {\"index\": 64, \"active\": true},"
          " {\"index\": 100, \"active\": true}, {\"index\": 1e300, \"active\": true}, {\"active\": true},"
          " {\"index\": 63, \"active\": true}, {\"index\": 5.9, \"active\": true}, {\"index\": \"9\", \"active\": true},"
          " {\"index\": -0.5, \"active\": true}]}]}",
          [step] (Processor& p, const Snapshot&)
          {
              // The indices that land are 63, 5 (5.9 truncated), 9 (the string "9") and 0 (-0.5
              // truncated). -1, 64, 100, 1e300 and a missing index are all skipped. The track
              // starts from defaults, so the step 0 that makeUsed set counts only because of -0.5.
              int active = 0;
              for (int s = 0; s < TrackData::maxSteps; ++s)
                  active += step (p, 0, s).active ? 1 : 0;
              EXPECT_EQ (active, 4);
              EXPECT_TRUE (step (p, 0, 63).active);
              EXPECT_TRUE (step (p, 0, 5).active);
              EXPECT_TRUE (step (p, 0, 9).active);
              EXPECT_TRUE (step (p, 0, 0).active); // truncated toward zero
          } },
        { "later entry for an index replaces all five fields",
          "{\"tracks\": [{\"steps\": [{\"index\": 4, \"active\": true, \"velocity\": 10, \"probability\": 0.5, \"ratchet\": 3, \"locked\": true},"
          " {\"index\": 4, \"velocity\": 20}]}]}",
          [step] (Processor& p, const Snapshot&)
          {
              // Each entry writes all five fields, taking the default for any it omits. The second
              // entry for index 4 therefore undoes the first entry's active, probability, ratchet
              // and locked.
              EXPECT_TRUE (sameStep (step (p, 0, 4), { false, 20.0f, 1.0f, 1, false }));
          } },
        { "step defaults, nulls and stored-as-read values",
          "{\"tracks\": [{\"steps\": [{\"index\": 7}, {\"index\": 3, \"probability\": null},"
          " {\"index\": 8, \"active\": true, \"velocity\": 300, \"ratchet\": 0}, 5, null, \"x\", [], {\"index\": 2, \"velocity\": null}]}]}",
          [step, bothCopiesEqual] (Processor& p, const Snapshot&)
          {
              // A default step is inactive, velocity 100, probability 1, ratchet 1, unlocked. null
              // reads as 0, and values out of range such as velocity 300 and ratchet 0 are stored
              // as given. Entries that are not objects are skipped.
              EXPECT_TRUE (sameStep (step (p, 0, 7), TrackStep()));
              EXPECT_TRUE (sameStep (step (p, 0, 3), { false, 100.0f, 0.0f, 1, false }));
              EXPECT_TRUE (sameStep (step (p, 0, 8), { true, 300.0f, 1.0f, 0, false }));
              EXPECT_TRUE (sameStep (step (p, 0, 2), { false, 0.0f, 1.0f, 1, false }));
              EXPECT_FALSE (step (p, 0, 0).active); // the used instance's step 0 is gone
              bothCopiesEqual (p, 0);
          } },
        { "steps of the wrong type", "{\"tracks\": [{\"steps\": {\"index\": 0, \"active\": true}}]}",
          [] (Processor& p, const Snapshot&) { EXPECT_TRUE (sameTrack (p.drumSynthEngine.tracks[0], TrackData())); } },

        // Histories.
        { "histories: a missing one empties, an array replaces", "{\"redoHistory\": [\"b\"]}",
          [] (Processor& p, const Snapshot&)
          {
              // A missing undo history becomes an empty array, and the redo array is taken as it
              // stands.
              juce::var undo, redo;
              p.getUndoRedoHistory (undo, redo);
              ASSERT_TRUE (undo.isArray());
              EXPECT_EQ (undo.size(), 0);
              EXPECT_EQ (JsonWriter::toString (redo, JsonWriter::Layout::oneLine), "[\"b\"]");
          } },
        { "histories stored unchanged", "{\"undoHistory\": [1, \"x\", null, {\"pattern\": 5}]}",
          [] (Processor& p, const Snapshot&)
          {
              // History entries are stored without any check of their shape.
              juce::var undo, redo;
              p.getUndoRedoHistory (undo, redo);
              EXPECT_EQ (JsonWriter::toString (undo, JsonWriter::Layout::oneLine), "[1, \"x\", null, {\"pattern\": 5}]");
              EXPECT_EQ (redo.size(), 0);
          } },
    };

    // Each case starts from a new, used instance, so the cases cannot affect one another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor p;
        makeUsed (p);
        const Snapshot before (p);
        restore (p, c.block);
        c.check (p, before);
    }

    // A null pointer or a size of zero or less is the empty block.
    Processor p;
    makeUsed (p);
    const Snapshot before (p);
    // A null pointer, or a size of zero or below, counts as the empty block and is refused, so the
    // state stays unchanged.
    p.setStateInformation (nullptr, 100);
    p.setStateInformation ("{}", 0);
    p.setStateInformation ("{}", -2);
    unchangedAndNotRaised (p, before);
}

TEST (StateBlockRestore, SampleFilesLoadThroughTheirPaths)
{
    // A sample file named with non-ASCII characters, written and restored through the block.
    const auto wav = writeWav (testing_helpers::getTestHome().getChildFile (juce::String::fromUTF8 ("Caf\xc3\xa9/snare.wav")), 1, 64);

    Processor a;
    a.samplePaths[1] = wav.getFullPathName();
    const auto block = stateText (a);
    // The writer keeps the non-ASCII path as raw UTF-8.
    EXPECT_NE (block.find ("Caf\xc3\xa9/snare.wav"), std::string::npos);

    Processor b;
    // A sample loaded straight into track 2 must go, because the block gives track 2 an empty
    // path.
    b.drumSynthEngine.samplePlayer.loadSample (2, std::vector<float> (10, 0.5f), 1, 44100.0);
    restore (b, block);
    // exchange reads the flag and clears it in one step, ready for the next restore.
    EXPECT_TRUE (b.stateWasRestored.exchange (false));
    EXPECT_EQ (b.samplePaths[1], wav.getFullPathName());
    EXPECT_EQ (sampleSize (b, 1), 64u);
    EXPECT_EQ (sampleSize (b, 2), 0u); // an empty path: the track plays its synthesized voice

    // A readable file without frames leaves the track without a sample (and is recorded as
    // not loaded, below).
    const auto empty = writeWav (testing_helpers::getTestHome().getChildFile ("empty.wav"), 1, 0);
    // The second restore names an empty path for track 0 and the zero-frame file for track 1.
    // Track 1 ends up with no sample data.
    restore (b, "{\"samplePaths\": [\"\", \"" + empty.getFullPathName().toStdString() + "\"]}");
    EXPECT_TRUE (b.drumSynthEngine.samplePlayer.tracks[1].sampleData.empty());
}

// The named samples a restore could not load are recorded with the reason, in track order, and
// handed over once; their paths stay in the state as given. The next restore replaces the
// record; a block that does not parse changes nothing, the record included.
TEST (StateBlockRestore, SamplesThatDoNotLoadAreRecordedOnce)
{
    using F = SamplePlayer::ReadFailure;
    const auto home = testing_helpers::getTestHome().getChildFile ("unloaded");
    const auto good = writeWav (home.getChildFile ("good.wav"), 1, 64);
    const auto empty = writeWav (home.getChildFile ("zero.wav"), 1, 0);
    const auto folder = home.getChildFile ("kicks");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto text = home.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));

    // One case per track, in track order: the path, the reason expected in the record, and whether
    // a sample should load.
    struct Case { juce::String path; F reason; bool loads; };
    const Case cases[] = {
        { "", F::none, false },  // names no file: nothing to report
        { home.getChildFile ("gone/kick.wav").getFullPathName(), F::missing, false },
        { folder.getFullPathName(), F::notAFile, false },
        { text.getFullPathName(), F::notAudio, false },
        { empty.getFullPathName(), F::noFrames, false },
        { "samples/kick.wav", F::none, false },  // not an absolute path
        { good.getFullPathName(), F::none, true },
    };

    juce::Array<juce::var> paths;
    for (const auto& c : cases)
        paths.add (c.path);
    // The paths are written as a JSON array, so the quotes and backslashes in them are escaped by
    // the library.
    const auto block = ("{\"samplePaths\": " + juce::JSON::toString (juce::var (paths), true) + "}").toStdString();

    Processor p;
    restore (p, block);
    // The first take hands the record over and empties it.
    const auto unloaded = p.takeUnloadedSamples();
    EXPECT_TRUE (p.takeUnloadedSamples().empty()) << "handed over once";

    size_t next = 0;
    for (int t = 0; t < numTracks; ++t)
    {
        const auto& c = cases[t];
        EXPECT_EQ (p.samplePaths[(size_t) t], c.path) << t;
        EXPECT_EQ (sampleSize (p, t) > 0, c.loads) << t;

        // Empty paths and loaded files produce no entry. Every other path must appear, in track
        // order. The relative path is recorded with the reason none.
        if (c.loads || c.path.isEmpty())
            continue;

        ASSERT_LT (next, unloaded.size()) << t;
        EXPECT_EQ (unloaded[next].track, t);
        EXPECT_EQ (unloaded[next].path, c.path) << t;
        EXPECT_EQ (unloaded[next].reason, c.reason) << t;
        ++next;
    }
    EXPECT_EQ (next, unloaded.size());

    restore (p, block);
    restore (p, "{not a state block");
    // The second restore replaced the record with an equal one, and the block that failed to parse
    // left it alone.
    EXPECT_EQ (p.takeUnloadedSamples().size(), unloaded.size());

    restore (p, block);
    restore (p, "{\"samplePaths\": [\"" + good.getFullPathName().toStdString() + "\"]}");
    // A block whose only path loads replaces the record with an empty one.
    EXPECT_TRUE (p.takeUnloadedSamples().empty());
}

namespace
{
// Renders a few blocks on the plug-in's own clock and hands back the left channel.
std::vector<float> renderOwnClock (Processor& p, int numBlocks = 8)
{
    // No play head is set, so the processor runs on its own clock whenever isPlaying is true. The
    // output is 512 samples per block, left channel only.
    p.prepareToPlay (44100.0, 512);
    std::vector<float> out;
    for (int b = 0; b < numBlocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}
}

TEST (StateBlockRestore, AnotherProjectIntoTheSameInstanceLeavesNothingOfTheLastOne)
{
    const auto wav = writeWav (testing_helpers::getTestHome().getChildFile ("projectA/kick.wav"), 1, 4000);

    // Project A: a sample on the kick, a kick on step 0, and both histories.
    Processor a;
    a.isPlaying = true;
    a.samplePaths[0] = wav.getFullPathName();
    a.patternData[0].steps[0].active = true;
    // Marks the edited step through setTrack, so both copies and the engine hold it.
    setTrack (a, 0, a.patternData[0]);
    a.setUndoRedoHistory (juce::Array<juce::var> { historyEntry ("/a1.wav"), historyEntry ("/a2.wav") },
                          juce::Array<juce::var> { historyEntry ("/a3.wav") });
    const auto blockA = stateText (a);

    struct Case { const char* name; juce::String kickPath; };
    const std::vector<Case> cases = {
        { "project B without samples", {} },
        { "project B whose sample cannot be read now", "/nonexistent/projectB/kick.wav" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Processor b;
        b.isPlaying = true;
        b.samplePaths[0] = c.kickPath;
        b.patternData[0].steps[0].active = true;
        setTrack (b, 0, b.patternData[0]);
        // B's block has no histories, and either no kick path or one that cannot be read.
        const auto blockB = stateText (b);

        Processor p;
        restore (p, blockA);
        // A's kick loaded 4000 mono frames, and its histories are present, before B is restored.
        ASSERT_EQ (sampleSize (p, 0), 4000u);
        ASSERT_FALSE (historiesEmpty (p));
        // Restoring B must clear A's sample and histories, even though B names no sample or names
        // one that fails to load.
        restore (p, blockB);

        // What is saved, what undo offers and what plays all belong to B.
        EXPECT_EQ (stateText (p), blockB);
        EXPECT_EQ (p.samplePaths[0], c.kickPath);
        EXPECT_TRUE (historiesEmpty (p));
        EXPECT_EQ (sampleSize (p, 0), 0u);

        // A fresh instance restored from the same block gives the audio to compare with.
        Processor fresh;
        restore (fresh, blockB);
        const auto heard = renderOwnClock (p);
        const auto expected = renderOwnClock (fresh);
        // The reference must not be silent, otherwise the comparison would pass for two silent
        // outputs.
        EXPECT_TRUE (std::any_of (expected.begin(), expected.end(), [] (float v) { return v != 0.0f; }));
        EXPECT_EQ (heard, expected);  // the synthesized kick, as in a fresh instance
    }
}

//==============================================================================
namespace
{
// Renders one block as a playing host would and reports whether every sample is finite.
bool renderIsFinite (Processor& p, testing_helpers::FakePlayHead& head, double& ppq)
{
    // One 256-sample block at the given position, with the fake host playing.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    head.setPlaying (true);
    head.setPpq (ppq);
    p.processBlock (buffer, midi);
    // 256 samples at 44100 Hz, times 2 quarter notes a second (120 beats a minute), advances the
    // position by about 0.0116 quarter notes.
    ppq += 256.0 / 44100.0 * 2.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}

// A block with every track busy: dense steps, ratchets, groove, humanize, and a sample file.
std::string busyBlock (const juce::File& wav)
{
    // Starts from makeUsed, then gives every track sixteen active steps, a ratchet of 3 on every
    // fourth step, groove, nudge and humanize. Even tracks also get the sample file.
    Processor p;
    makeUsed (p);
    for (int t = 0; t < numTracks; ++t)
    {
        TrackData td;
        td.numSteps = 16;
        td.shuffleType = t + 1;
        td.shuffleAmount = 50.0f;
        td.nudgeMs = 3.0f;
        td.humanize = 0.2f;
        for (int s = 0; s < 16; ++s)
            td.steps[(size_t) s] = { true, 100.0f, 1.0f, s % 4 == 0 ? 3 : 1, false };
        setTrack (p, t, td);
        p.samplePaths[(size_t) t] = t % 2 == 0 ? wav.getFullPathName() : juce::String();
    }
    // Empty histories keep the block short, and keep the mutations below on the pattern.
    p.setUndoRedoHistory ({}, {});
    return stateText (p);
}

// Seven tracks with sixteen active steps each, and the given extra members.
std::string hostileBlock (const juce::File& wav, const std::string& stepExtra, const std::string& trackExtra,
                          const std::string& fx)
{
    // Every step entry carries the same extra members, so a hostile value reaches all sixteen
    // active steps.
    std::string steps;
    for (int s = 0; s < 16; ++s)
        steps += std::string (s > 0 ? ", " : "") + "{\"index\": " + std::to_string (s) + ", \"active\": true" + stepExtra + "}";

    std::string track = "{\"numSteps\": 16, \"steps\": [" + steps + "]" + trackExtra + ", \"sampleFx\": {" + fx + "}}";
    std::string tracks, paths;
    for (int t = 0; t < numTracks; ++t)
    {
        tracks += (t > 0 ? ", " : "") + track;
        // Even tracks name the sample file and odd tracks name none, so both sample playback and
        // synthesized voices are rendered.
        paths += std::string (t > 0 ? ", " : "") + "\"" + (t % 2 == 0 ? wav.getFullPathName().toStdString() : "") + "\"";
    }

    return "{\"isPlaying\": true, \"samplePaths\": [" + paths + "], \"tracks\": [" + tracks + "]}";
}
}

TEST (StateBlockFuzz, HostileValuesAreStoredAndPlaySafely)
{
    const auto wav = writeWav (testing_helpers::getTestHome().getChildFile ("hit.wav"), 2, 2000);
    struct Case { const char* step; const char* track; const char* fx; };
    const Case cases[] = {
        { ", \"velocity\": 1e999", "", "" },
        { ", \"velocity\": -1e999", "", "" },
        { ", \"velocity\": 3e38, \"ratchet\": 4", "", "" },
        { ", \"probability\": -1e999", "", "" },
        { ", \"ratchet\": 2147483647", "", "" },
        { "", ", \"dynamics\": {\"velocityMin\": -1e999, \"velocityMax\": 1e999}", "" },
        { "", ", \"dynamics\": {\"velocityMin\": 1e999, \"velocityMax\": 1e999, \"humanize\": 1e999}", "" },
        { "", ", \"nudgeMs\": 1e999, \"shuffleType\": 5, \"shuffleAmount\": -1e999", "" },
        { "", ", \"nudgeMs\": -3e38, \"shuffleType\": 8, \"shuffleAmount\": 3e38", "" },
        { "", ", \"numSteps\": 0, \"density\": -3, \"resolution\": 0", "" },
        { "", ", \"numSteps\": 2147483647, \"density\": 2147483647", "" },
        { "", "", "\"gain\": 1e999, \"pitch\": 1e999" },
        { "", "", "\"gain\": 3e38, \"pitch\": -1e999, \"saturation\": 1e999" },
        { "", "", "\"pitch\": 3e38, \"lowCut\": -1, \"highCut\": 1e999" },
        { "", "", "\"lowCut\": 1e999, \"highCut\": -1e999" },
        { "", "", "\"lowCut\": 3e38, \"highCut\": 0" },
        { "", "", "\"attack\": 1e999, \"decay\": -1e999" },
        { "", "", "\"attack\": -5, \"decay\": 0, \"saturation\": -1e30" },
        { "", "", "\"startPoint\": -3e38" },
        { "", "", "\"startPoint\": 1e999" },
        { "", "", "\"startPoint\": 2, \"gain\": -1e999" },
    };

    for (const auto& c : cases)
    {
        // Each case puts its values into every track, or into every sampleFx.
        const auto block = hostileBlock (wav, c.step, c.track, c.fx);
        SCOPED_TRACE (block.substr (0, 300));

        Processor p;
        // The processor is prepared and given the play head before the restore, so the values
        // arrive in a running instance.
        p.prepareToPlay (44100.0, 256);
        testing_helpers::FakePlayHead head;
        p.setPlayHead (&head);
        restore (p, block);
        ASSERT_TRUE (p.stateWasRestored.load());
        // The 2000-frame stereo file gives 4000 values, so the sample did load despite the hostile
        // values.
        EXPECT_EQ (sampleSize (p, 0), 4000u);

        double ppq = 0.0;
        // Renders 40 blocks, about 0.23 seconds, and stops at the first non-finite block so a
        // failure is reported once.
        for (int b = 0; b < 40; ++b)
        {
            const bool finite = renderIsFinite (p, head, ppq);
            EXPECT_TRUE (finite) << "block " << b << " " << c.step << c.track << c.fx;
            if (! finite)
                break;
        }

        p.setPlayHead (nullptr);
    }
}

TEST (StateBlockFuzz, StoredAsGivenLimitedWherePlayed)
{
    Processor p;
    // Infinite values sit in the nudge, the dynamics and one step.
    restore (p, "{\"tracks\": [{\"nudgeMs\": -1e999, \"dynamics\": {\"velocityMax\": 1e999},"
                " \"steps\": [{\"index\": 2, \"active\": true, \"velocity\": 1e999, \"probability\": -1e999}]}]}");

    const auto inf = std::numeric_limits<float>::infinity();
    // The engine's copy keeps the values exactly as read.
    const auto& stored = p.drumSynthEngine.tracks[0];
    EXPECT_EQ (stored.nudgeMs, -inf);
    EXPECT_EQ (stored.velocityMax, inf);
    EXPECT_EQ (stored.steps[2].velocity, inf);
    EXPECT_EQ (stored.steps[2].probability, -inf);

    // Only the tracks as played are limited: nudge 0, velocityMax 1, velocity 100 and probability
    // 1, with the step still active.
    ASSERT_TRUE (p.drumSynthEngine.refreshRenderTracks());
    const auto& played = p.drumSynthEngine.getRenderTracks()[0];
    EXPECT_EQ (played.nudgeMs, 0.0f);
    EXPECT_EQ (played.velocityMax, 1.0f);
    EXPECT_EQ (played.steps[2].velocity, 100.0f);
    EXPECT_EQ (played.steps[2].probability, 1.0f);
    EXPECT_TRUE (played.steps[2].active);
}

TEST (StateBlockFuzz, MutatedBlocksNeverCrashHangOrMakeNonFiniteAudio)
{
    const auto wav = writeWav (testing_helpers::getTestHome().getChildFile ("hit.wav"), 1, 500);
    const std::string base = busyBlock (wav);
    // Tokens put in place of scalar values: extreme and boundary numbers, wrong types, an unclosed
    // nesting, a zero escape, a lone surrogate escape, and the bare word NaN, which is not JSON.
    const char* replacements[] = {
        "1e999", "-1e999", "-1", "0", "2147483648", "-2147483649", "99999999999999999999", "1e-320",
        "null", "\"x\"", "[]", "{}", "true", "64", "65", "127", "0.5", "-0.5", "1e38", "-1e38",
        "[[[[[[[[", "\"\\u0000\"", "\"\\ud800\"", "NaN", "{\"index\": 3}", "3.4e39",
    };

    Processor p;
    p.prepareToPlay (44100.0, 256);
    testing_helpers::FakePlayHead head;
    p.setPlayHead (&head);
    double ppq = 0.0;

    // A fixed seed, so every mutated block can be rebuilt.
    juce::Random rng (20261213);
    int rejected = 0;

    for (int i = 0; i < 3000; ++i)
    {
        // Every 200 iterations the instance goes back to the base block, so mutations that were
        // accepted do not pile up.
        if (i % 200 == 0)
            restore (p, base);

        std::string block;
        // Five kinds of mutation, taken in turn by i % 5.
        const int kind = i % 5;

        if (kind == 0) // garbage
        {
            // Up to 1999 random bytes, and on half the draws with "{" in front so that parsing
            // gets past the first character.
            block.resize ((size_t) rng.nextInt (2000));
            for (auto& c : block)
                c = (char) rng.nextInt (256);
            if (rng.nextBool())
                block = "{" + block;
        }
        else if (kind == 1) // truncation
        {
            // A prefix shorter than the whole block, so the text always stops early.
            block = base.substr (0, (size_t) rng.nextInt ((int) base.size()));
        }
        else if (kind == 2) // bit flips
        {
            block = base;
            // Flips one to eight single bits at random positions.
            for (int f = 1 + rng.nextInt (8); --f >= 0;)
                block[(size_t) rng.nextInt ((int) block.size())] ^= (char) (1 << rng.nextInt (8));
        }
        else if (kind == 3) // a value replaced by another token
        {
            block = base;
            for (int m = 1 + rng.nextInt (6); --m >= 0;)
            {
                // Finds the next ": " after a random offset, and skips it when the value opens an
                // object or array. The value ends at the next comma or CR.
                auto at = block.find (": ", (size_t) rng.nextInt ((int) block.size()));
                if (at == std::string::npos)
                    continue;
                at += 2;
                auto end = block.find_first_of (",\r", at);
                if (end == std::string::npos || block[at] == '{' || block[at] == '[')
                    continue;
                block.replace (at, end - at, replacements[rng.nextInt ((int) std::size (replacements))]);
            }
        }
        else // nesting bombs, inside and outside strings
        {
            // Nesting from 1000 to 200999 levels, either as the tracks value or inside a string,
            // where it is only text.
            const int depth = 1000 + rng.nextInt (200000);
            const std::string opener = rng.nextBool() ? "[" : "{\"a\":";
            std::string bomb;
            bomb.reserve ((size_t) depth * opener.size());
            for (int d = 0; d < depth; ++d)
                bomb += opener;
            block = rng.nextBool() ? "{\"tracks\": " + bomb : "{\"x\": \"" + bomb + "\", \"tracks\": []}";
        }

        const auto before = stateText (p);
        // The flag is cleared first, so whether this block was accepted can be told afterwards.
        p.stateWasRestored = false;
        restore (p, block);

        if (! p.stateWasRestored.load())
        {
            ++rejected;
            // A refused block must leave the saved text byte for byte as before.
            ASSERT_EQ (stateText (p), before) << "case " << i;
        }

        // Play whatever was stored, with the transport running and audio on.
        p.isPlaying = true;
        p.midiOnlyMode = false;
        ASSERT_TRUE (renderIsFinite (p, head, ppq)) << "case " << i << "\n" << block.substr (0, 4000);
    }

    // Both roads were taken many times.
    EXPECT_GT (rejected, 500);
    EXPECT_LT (rejected, 2900);
    p.setPlayHead (nullptr);
}

//==============================================================================
TEST (StateConcurrency, HostSavesAndRestoresWhileTheEditorReplacesHistoriesAndAudioRuns)
{
    const auto wav = writeWav (testing_helpers::getTestHome().getChildFile ("kick.wav"), 1, 256);
    std::string block;
    {
        Processor source;
        makeUsed (source);
        source.samplePaths[0] = wav.getFullPathName();
        block = stateText (source);
    }

    Processor p;
    p.prepareToPlay (44100.0, 128);
    p.isPlaying = true;
    std::atomic<bool> done { false }, hostDone { false };
    std::atomic<int> blocks { 0 };

    // Renders without a play head until done is set, counting each block.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        while (! done.load())
        {
            midi.clear();
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // Each save or restore of the host waits for a block rendered after the previous one.
    std::atomic<bool> rendering { true };
    // Up to 60 saves, with a restore on every third one. Each waits for a block rendered after the
    // previous step, and rendering drops to false when the wait fails.
    std::thread host ([&]
    {
        for (int i = 0; rendering && i < 60; ++i)
        {
            rendering = testing_helpers::waitForCount (blocks, blocks.load() + 1);
            if (i % 3 == 0)
                restore (p, block);

            const auto text = stateText (p);
            // A save taken while the histories are being replaced must still parse as a JSON
            // object.
            EXPECT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text.c_str())).isObject());
        }
        hostDone = true;
    });

    // The editor's side: the histories are replaced whole after every change, once a block, for
    // as long as the host saves and restores.
    for (int i = 0; rendering && (i < 400 || ! hostDone); ++i)
    {
        if (! testing_helpers::waitForCount (blocks, blocks.load() + 1))
            rendering = false;
        juce::Array<juce::var> undo;
        for (int e = 0; e <= i % 5; ++e)
            undo.add (historyEntry ("/h" + juce::String (i) + ".wav"));
        p.setUndoRedoHistory (undo, juce::Array<juce::var>());

        juce::var u, r;
        p.getUndoRedoHistory (u, r);
        EXPECT_TRUE (u.isArray());
    }

    // The host is joined first and done is set only afterwards, so the audio thread keeps
    // rendering while the host waits on the block count.
    host.join();
    done = true;
    audio.join();
    // If a wait failed, rendering is false, and the message gives the block count at which the
    // audio stopped.
    EXPECT_TRUE (rendering.load()) << "the audio thread stopped rendering at block " << blocks.load();
}
