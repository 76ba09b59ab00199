/*
 * Tests how MIDIGenerator loads Standard MIDI File bytes and how it lays those events out as step
 * patterns. The helpers build each file in memory with juce::MidiFile from lists of messages
 * stamped in ticks, so every input can be read in ticks; notes default to channel 10. Each test
 * loads bytes through loadMIDIData. It then checks the public fields (events, lengthInBeats,
 * ticksPerQuarterNote, the playback position) or the seven rows that getStepPattern returns.
 * Failing loads are made over a holder that already has a good pattern, so the tests show which
 * fields survive a failure.
 */
#include "MIDIGenerator.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

namespace
{
    // The tick is the only time used: makeMidiFile copies the message and overwrites its timestamp
    // with this value.
    struct TimedMessage
    {
        double tick;
        juce::MidiMessage message;
    };

    // A Standard MIDI File with one track per list, timed in ticks per quarter note
    // (or in SMPTE frames when smpte is set).
    juce::MemoryBlock makeMidiFile (const std::vector<std::vector<TimedMessage>>& tracks, int ticks = 480, bool smpte = false)
    {
        juce::MidiFile file;
        // In SMPTE mode the ticks argument is ignored; the file is written at 25 frames per second
        // with 40 ticks per frame.
        if (smpte)
            file.setSmpteTimeFormat (25, 40);
        else
            file.setTicksPerQuarterNote (ticks);

        for (auto& list : tracks)
        {
            juce::MidiMessageSequence seq;
            for (auto& tm : list)
            {
                auto m = tm.message;
                m.setTimeStamp (tm.tick);
                seq.addEvent (m);
            }
            file.addTrack (seq);
        }

        juce::MemoryOutputStream out;
        // Format 1 keeps one track per inner list, so tests can spread events over several tracks.
        file.writeTo (out, 1);
        return out.getMemoryBlock();
    }

    // JUCE channels are numbered from 1, so the default 10 is written as the tenth channel.
    juce::MidiMessage noteOn (int note, int velocity, int channel = 10)
    {
        return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    }

    // Gives a file with exactly two events, a note-on and its note-off 10 ticks later, both on
    // channel 10.
    juce::MemoryBlock singleNoteAt (double tick, int note = 36, int velocity = 100)
    {
        return makeMidiFile ({ { { tick, noteOn (note, velocity) }, { tick + 10, juce::MidiMessage::noteOff (10, note) } } });
    }

    // One density per row of getStepPattern, which always answers seven rows.
    std::array<int, 7> allDensities (int d) { return { d, d, d, d, d, d, d }; }
}

// A fresh holder is unloaded and has default timing, so its pattern is seven rows of 16 cells, all
// inactive at velocity 0.
TEST (MIDIGenerator, NewHolderIsEmpty)
{
    MIDIGenerator g;
    EXPECT_EQ (g.midiData.getSize(), 0u);
    EXPECT_TRUE (g.events.empty());
    EXPECT_FALSE (g.isLoaded);
    EXPECT_EQ (g.lengthInBeats, 4.0);
    EXPECT_EQ (g.ticksPerQuarterNote, 480);
    EXPECT_EQ (g.playbackEventIndex, 0);
    EXPECT_EQ (g.playbackSamplePosition, 0);

    auto pattern = g.getStepPattern (16, allDensities (1));
    for (auto& row : pattern)
    {
        ASSERT_EQ (row.size(), 16u);
        for (auto& cell : row)
        {
            EXPECT_FALSE (cell.active);
            EXPECT_EQ (cell.velocity, 0.0f);
        }
    }
}

// Every row of the failure table, each loaded over a holder that already has a good pattern
// (events at beats 0 and 7, length 7 beats, 480 ticks) and a moved playback position.
TEST (MIDIGenerator, LoadFailureTable)
{
    // At 480 ticks, 3360 is beat 7.0, so a successful load gives two events and a length of
    // exactly 7 beats.
    const auto good = makeMidiFile ({ { { 0, noteOn (36, 100) }, { 3360, noteOn (38, 90) } } }, 480);

    // eventsReplaced is false when the old events must survive; that is checked through events[1]
    // still sitting at beat 7.
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool expectedResult;
        bool eventsReplaced;
        size_t expectedEvents;
        double expectedLength;
        int expectedTicks;
    };

    const char garbage[] = "this is not a MIDI file";
    // Dropping the last 5 bytes cuts off the end of the track, so the file no longer parses.
    auto truncated = good;
    truncated.setSize (good.getSize() - 5);

    // In the SMPTE row, ticksPerQuarterNote is replaced even though the load fails: the expected
    // value is the 16-bit division word read as a signed short, with −25 (0xe7) in the high byte
    // and 40 (0x28) in the low byte. The file without notes or controllers parses, but it clears
    // the events, resets the length to the default 4.0, keeps its 96 ticks and still returns
    // false. The last file is at 240 ticks, where tick 960 is beat 4, so its length is 4.0.
    const std::vector<Case> cases = {
        { "garbage bytes", juce::MemoryBlock (garbage, sizeof (garbage)), false, false, 2, 7.0, 480 },
        { "empty bytes", juce::MemoryBlock(), false, false, 2, 7.0, 480 },
        { "truncated file", truncated, false, false, 2, 7.0, 480 },
        { "SMPTE time format", makeMidiFile ({ { { 0, noteOn (36, 100) } } }, 0, true), false, false, 2, 7.0, (int) (short) 0xe728 },
        { "no note or controller", makeMidiFile ({ { { 0, juce::MidiMessage::tempoMetaEvent (500000) },
                                                     { 0, juce::MidiMessage::programChange (10, 5) } } }, 96),
          false, true, 0, 4.0, 96 },
        { "file with events", makeMidiFile ({ { { 0, noteOn (42, 64) }, { 960, juce::MidiMessage::controllerEvent (10, 7, 100) } } }, 240),
          true, true, 2, 4.0, 240 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MIDIGenerator g;
        ASSERT_TRUE (g.loadMIDIData (good));
        ASSERT_EQ (g.events.size(), 2u);
        ASSERT_EQ (g.lengthInBeats, 7.0);
        // The playback position is moved on purpose: a successful load resets both fields to 0,
        // and a failed one leaves them as they are.
        g.playbackEventIndex = 3;
        g.playbackSamplePosition = 12345;

        EXPECT_EQ (g.loadMIDIData (c.bytes), c.expectedResult);
        EXPECT_EQ (g.isLoaded, c.expectedResult);
        EXPECT_TRUE (g.midiData == c.bytes);  // the bytes are always kept
        EXPECT_EQ (g.events.size(), c.expectedEvents);
        EXPECT_EQ (g.lengthInBeats, c.expectedLength);
        EXPECT_EQ (g.ticksPerQuarterNote, c.expectedTicks);

        if (! c.eventsReplaced)
        {
            EXPECT_EQ (g.events[1].timeInBeats, 7.0);
        }

        EXPECT_EQ (g.playbackEventIndex, c.expectedResult ? 0 : 3);
        EXPECT_EQ (g.playbackSamplePosition, c.expectedResult ? 0 : 12345);

        // A holder that is not loaded answers empty cells even with old events left in it.
        auto pattern = g.getStepPattern (16, allDensities (1));
        bool anyActive = false;
        for (auto& row : pattern)
            for (auto& cell : row)
                anyActive = anyActive || cell.active;
        EXPECT_EQ (anyActive, c.expectedResult);
    }
}

// The argument is the holder's own midiData, so the load reads from the member that it also
// overwrites. The test expects the same bytes and the same two events afterwards.
TEST (MIDIGenerator, LoadingItsOwnBytesAgainWorks)
{
    MIDIGenerator g;
    ASSERT_TRUE (g.loadMIDIData (singleNoteAt (240)));
    const auto copy = g.midiData;
    EXPECT_TRUE (g.loadMIDIData (g.midiData));
    EXPECT_TRUE (g.midiData == copy);
    EXPECT_EQ (g.events.size(), 2u);
}

TEST (MIDIGenerator, LengthIsTheCeilingOfTheLastKeptEvent)
{
    struct Case { double lastTick; double expected; };
    // At 480 ticks: 7640 is 15.92 beats and rounds up to 16; 7680 is exactly 16; 7681 rounds up to
    // 17. The tick-1 case gives 1/480 of a beat, which rounds up to 1. When every kept event is at
    // tick 0, the ceiling is 0 and the length falls back to 4.0.
    const Case cases[] = { { 7640, 16.0 }, { 7680, 16.0 }, { 7681, 17.0 }, { 0, 4.0 }, { 1, 1.0 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.lastTick);
        // A tempo event far later is dropped and does not count towards the length.
        auto bytes = makeMidiFile ({ { { 0, noteOn (36, 100) },
                                       { c.lastTick, juce::MidiMessage::controllerEvent (10, 1, 1) },
                                       { 20000, juce::MidiMessage::tempoMetaEvent (400000) } } });
        MIDIGenerator g;
        ASSERT_TRUE (g.loadMIDIData (bytes));
        EXPECT_EQ (g.lengthInBeats, c.expected);
    }
}

// Only note messages (0x80–0x9f) and controllers (0xb0–0xbf) are kept, from every track and
// channel. Program change, pitch wheel, channel pressure, polyphonic aftertouch, sysex and tempo
// are all dropped, which leaves 5 of the 11 events.
TEST (MIDIGenerator, KeepsNotesAndControllersOfEveryChannelSortedByTime)
{
    const juce::uint8 sysexData[] = { 0x7e, 0x7f, 0x09, 0x01 };
    auto bytes = makeMidiFile ({
        { { 960, noteOn (38, 80, 1) },
          { 960, juce::MidiMessage::noteOff (1, 38) },
          { 480, juce::MidiMessage::programChange (10, 3) },
          { 480, juce::MidiMessage::pitchWheel (10, 9000) },
          { 480, juce::MidiMessage::channelPressureChange (10, 20) },
          { 480, juce::MidiMessage::aftertouchChange (10, 36, 20) },
          { 480, juce::MidiMessage::createSysExMessage (sysexData, (int) sizeof (sysexData)) },
          { 0, juce::MidiMessage::tempoMetaEvent (500000) } },
        { { 240, noteOn (36, 0, 16) },                              // velocity 0: kept, a note-off
          { 120, juce::MidiMessage::controllerEvent (5, 64, 127) },
          { 1440, noteOn (42, 100, 10) } } });

    MIDIGenerator g;
    ASSERT_TRUE (g.loadMIDIData (bytes));
    ASSERT_EQ (g.events.size(), 5u);

    // These are tick divided by 480 after merging both tracks: 120, 240, 960, 960 and 1440.
    const double expectedTimes[] = { 0.25, 0.5, 2.0, 2.0, 3.0 };
    for (size_t i = 0; i < g.events.size(); ++i)
    {
        EXPECT_EQ (g.events[i].timeInBeats, expectedTimes[i]);
        // The time is carried only in timeInBeats; each kept message has its timestamp cleared to
        // 0.
        EXPECT_EQ (g.events[i].message.getTimeStamp(), 0.0);
        const int status = g.events[i].message.getRawData()[0];
        EXPECT_TRUE ((status >= 0x80 && status <= 0x9f) || (status >= 0xb0 && status <= 0xbf)) << status;
    }
    EXPECT_TRUE (g.events[0].message.isControllerOfType (64));
    // A note-on with velocity 0 on channel 16 keeps its status byte 0x9f and is not rewritten as a
    // note-off.
    EXPECT_EQ (g.events[1].message.getRawData()[0], 0x9f);
    EXPECT_EQ (g.events[4].message.getNoteNumber(), 42);
    EXPECT_EQ (g.lengthInBeats, 3.0);

    // A note-on without its note-off is not paired up with an invented one.
    MIDIGenerator lone;
    ASSERT_TRUE (lone.loadMIDIData (makeMidiFile ({ { { 0, noteOn (36, 100) }, { 480, noteOn (36, 100) } } })));
    EXPECT_EQ (lone.events.size(), 2u);
}

TEST (MIDIGenerator, NoteMapSendsEveryDrumNoteToItsTrack)
{
    struct Case { int note; int track; };
    // Notes 35–36 go to row 0, 38 and 40 to row 1, 42 and 44 to row 2, 39 to row 3, 41–50 (all
    // except 42, 44 and 46) to row 4, and 46 to row 6. Every other note, including the ends 0 and
    // 127, goes to row 5.
    const Case cases[] = {
        { 35, 0 }, { 36, 0 }, { 38, 1 }, { 40, 1 }, { 42, 2 }, { 44, 2 }, { 39, 3 },
        { 41, 4 }, { 43, 4 }, { 45, 4 }, { 47, 4 }, { 48, 4 }, { 50, 4 }, { 46, 6 },
        { 37, 5 }, { 49, 5 }, { 56, 5 }, { 0, 5 }, { 127, 5 }, { 34, 5 }, { 51, 5 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        EXPECT_EQ (MIDIGenerator::getTrackForNote (c.note), c.track);

        // The same through a loaded file: the note lands on its track's first cell only.
        MIDIGenerator g;
        ASSERT_TRUE (g.loadMIDIData (singleNoteAt (0, c.note, 100)));
        auto pattern = g.getStepPattern (16, allDensities (1));
        // All seven rows are checked, so a note may show up only in its own row.
        for (int t = 0; t < 7; ++t)
            EXPECT_EQ (pattern[(size_t) t][0].active, t == c.track) << "track " << t;
    }
}

TEST (MIDIGenerator, StepPatternQuantisesByTruncationAndWraps)
{
    struct Case { double tick; int numSteps; int density; int cell; };
    // Every row fits cell = floor(beats × 4 × density) mod (numSteps × density). Example: tick
    // 23520 is beat 49, and 49 × 4 = 196, which mod 16 gives cell 4. Example: tick 7679 at density
    // 2 is 15.998 beats, and 15.998 × 8 truncates to 127 in a 128-cell row.
    const Case cases[] = {
        { 240, 16, 1, 2 },     // half a beat: the third sixteenth
        { 240, 16, 2, 4 },     // at density 2 the fifth thirty-second
        { 1920, 16, 1, 0 },    // beat 4.0 wraps to the start of a 16-step grid
        { 1920, 32, 1, 16 },   // but not on a 32-step grid
        { 119, 16, 1, 0 },     // one tick before a cell boundary stays in the earlier cell
        { 120, 16, 1, 1 },
        { 59, 16, 2, 0 },
        { 60, 16, 2, 1 },
        { 7679, 64, 2, 127 },  // the last cell of the longest grid
        { 7680 * 3 + 480, 16, 1, 4 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "tick " << c.tick << " steps " << c.numSteps << " density " << c.density);
        MIDIGenerator g;
        ASSERT_TRUE (g.loadMIDIData (singleNoteAt (c.tick, 36, 100)));
        std::array<int, 7> densities = allDensities (1);
        densities[0] = c.density;
        auto pattern = g.getStepPattern (c.numSteps, densities);

        // Only row 0 takes the custom density, so it has numSteps × density cells while row 1
        // keeps plain numSteps.
        ASSERT_EQ (pattern[0].size(), (size_t) (c.numSteps * c.density));
        EXPECT_EQ (pattern[1].size(), (size_t) c.numSteps);
        for (int i = 0; i < (int) pattern[0].size(); ++i)
            EXPECT_EQ (pattern[0][(size_t) i].active, i == c.cell) << "cell " << i;
    }
}

TEST (MIDIGenerator, StepPatternVelocities)
{
    // With 16 steps at 480 ticks each cell spans 120 ticks, so ticks 360 and 400 both fall in cell
    // 3 and the velocity 90 note overwrites the velocity 20 one.
    auto bytes = makeMidiFile ({ {
        { 0, noteOn (36, 127) },
        { 120, noteOn (36, 64) },
        { 240, noteOn (36, 0) },      // a note-off in disguise: never sets a cell
        { 360, noteOn (38, 1) },
        { 360, noteOn (36, 20) },     // two note-ons in one cell: the later one in event order wins
        { 400, noteOn (36, 90) },
    } });

    MIDIGenerator g;
    ASSERT_TRUE (g.loadMIDIData (bytes));
    auto pattern = g.getStepPattern (16, allDensities (1));

    EXPECT_TRUE (pattern[0][0].active);
    // Velocity is the MIDI velocity scaled by 1/127, so 127 becomes exactly 1.0.
    EXPECT_EQ (pattern[0][0].velocity, 1.0f);
    EXPECT_TRUE (pattern[0][1].active);
    EXPECT_FLOAT_EQ (pattern[0][1].velocity, 0.503937f);
    // Compared exactly against the product with the float 1/127, which pins how the scaled value
    // is computed.
    EXPECT_EQ (pattern[0][1].velocity, 64.0f * (1.0f / 127.0f));
    EXPECT_FALSE (pattern[0][2].active);
    EXPECT_EQ (pattern[0][2].velocity, 0.0f);
    EXPECT_TRUE (pattern[0][3].active);
    EXPECT_EQ (pattern[0][3].velocity, 90.0f * (1.0f / 127.0f));
    EXPECT_TRUE (pattern[1][3].active);
    EXPECT_EQ (pattern[1][3].velocity, 1.0f / 127.0f);
}

TEST (MIDIGenerator, StepPatternWithoutCellsGivesEmptyRows)
{
    MIDIGenerator g;
    // Two notes at tick 0, on rows 0 and 1, so both of the rows given custom densities below would
    // hold a cell if they had any.
    ASSERT_TRUE (g.loadMIDIData (makeMidiFile ({ { { 0, noteOn (36, 100) }, { 0, noteOn (38, 100) } } })));

    // Zero steps gives seven empty rows rather than a failure.
    auto noSteps = g.getStepPattern (0, allDensities (1));
    for (auto& row : noSteps)
        EXPECT_TRUE (row.empty());

    // A density of zero or below makes that row empty, while the other rows keep their sizes.
    std::array<int, 7> densities = allDensities (1);
    densities[0] = 0;
    densities[1] = -2;
    densities[2] = 2;
    auto pattern = g.getStepPattern (16, densities);
    EXPECT_TRUE (pattern[0].empty());
    EXPECT_TRUE (pattern[1].empty());
    EXPECT_EQ (pattern[2].size(), 32u);
    EXPECT_EQ (pattern[3].size(), 16u);
}
