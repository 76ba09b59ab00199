/*
 * Tests how LocalGenerator turns a drum pattern into MIDI and how it maps genre names. The MIDI
 * tests set cells in a grid of rows by 96 cells. They convert it with createMidiFile or
 * patternToMidi, then compare exact bytes or the events JUCE parses back. Cells at or below 0.01
 * never sound, and row 5 stays silent. The genre tests check mapGenreToInternal,
 * getAvailableGenres and hasGenre, and how stems added to componentIndex widen the genre list and
 * change what Electro maps to.
 */
#include "BackendBridge.h"
#include "LocalGenerator.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace
{
using Pattern = PatternGenerator::GeneratedPattern;

// Writes the file as a type 1 MIDI file into memory and returns the raw bytes, so tests can
// compare them byte for byte with a hex string.
std::vector<juce::uint8> fileBytes (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE (file.writeTo (out, 1));
    auto* data = static_cast<const juce::uint8*> (out.getData());
    return { data, data + out.getDataSize() };
}

// Turns a space-separated hex string into bytes; each token is read as a 32-bit hex value and cast
// down to its low byte.
std::vector<juce::uint8> hex (const char* text)
{
    std::vector<juce::uint8> bytes;
    for (auto& token : juce::StringArray::fromTokens (text, " ", ""))
        bytes.push_back ((juce::uint8) token.getHexValue32());
    return bytes;
}

// Passes the file through its bytes and JUCE's reader, so the checks run on events as parsed from
// the written data.
juce::MidiFile readBack (const juce::MidiFile& file)
{
    auto bytes = fileBytes (file);
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    juce::MidiFile back;
    EXPECT_TRUE (back.readFrom (in, false));
    return back;
}
}

TEST (LocalGeneratorMidiFile, ExactBytes)
{
    struct Case { const char* name; int row; int cell; float value; const char* bytes; };
    const Case cases[] = {
        { "one kick of 1.0 on cell 0", 0, 0, 1.0f,
          "4D 54 68 64 00 00 00 06 00 01 00 01 01 E0 4D 54 72 6B 00 00 00 14 00 FF 51 03 07 A1 20 "
          "00 99 24 7F 28 89 24 00 BB 58 FF 2F 00" },
        { "no value above 0.01", 0, 5, 0.01f,
          "4D 54 68 64 00 00 00 06 00 01 00 01 01 E0 4D 54 72 6B 00 00 00 0C 00 FF 51 03 07 A1 20 BC 00 FF 2F 00" },
        { "row 5 never sounds", 5, 0, 1.0f,
          "4D 54 68 64 00 00 00 06 00 01 00 01 01 E0 4D 54 72 6B 00 00 00 0C 00 FF 51 03 07 A1 20 BC 00 FF 2F 00" },
        { "open hat of 0.5 on the last cell", 3, 95, 0.5f,
          // note on at tick 7600 (BB 30), off at 7640 (delta 40), end of track at 7680 (delta 40)
          "4D 54 68 64 00 00 00 06 00 01 00 01 01 E0 4D 54 72 6B 00 00 00 14 00 FF 51 03 07 A1 20 "
          "BB 30 99 2E 3F 28 89 2E 00 28 FF 2F 00" },
    };

    LocalGenerator generator;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Pattern pattern;
        // Each case builds a fresh pattern, so only this one cell is set.
        pattern.steps[(size_t) c.row][(size_t) c.cell] = c.value;
        EXPECT_EQ (fileBytes (generator.createMidiFile (pattern)), hex (c.bytes));
    }
}

TEST (LocalGeneratorMidiFile, VelocityMapping)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { float value; int velocity; };  // 0 = no note
    // Velocity is (int)(value * 127) clamped to 1..127. For example, 0.5 gives 63.5, truncated to
    // 63, and 0.8 gives 101. A value must be strictly above 0.01, so 0.01, negatives, NaN and -inf
    // give no messages, while +inf clamps to 127.
    const Case cases[] = { { 0.5f, 63 }, { 0.8f, 101 }, { 0.011f, 1 }, { 1.0f, 127 }, { 1.2f, 127 }, { inf, 127 },
                           { 0.01f, 0 }, { 0.0f, 0 }, { -0.5f, 0 }, { nan, 0 }, { -inf, 0 } };

    LocalGenerator generator;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        Pattern pattern;
        pattern.steps[1][12] = c.value;
        auto messages = generator.patternGenerator->patternToMidi (pattern);

        if (c.velocity == 0)
        {
            EXPECT_TRUE (messages.empty());
            continue;
        }

        ASSERT_EQ (messages.size(), 2u);
        EXPECT_TRUE (messages[0].isNoteOn());
        EXPECT_EQ (messages[0].getVelocity(), c.velocity);
        // Cell 12 lands at 2.0, six cells per unit, and the note lasts 1/12 of a unit, half a
        // cell; at 480 ticks per unit these are tick 960 and 40 ticks.
        EXPECT_DOUBLE_EQ (messages[0].getTimeStamp(), 2.0);
        EXPECT_TRUE (messages[1].isNoteOff());
        EXPECT_DOUBLE_EQ (messages[1].getTimeStamp(), 2.0 + 1.0 / 12.0);
    }
}

TEST (LocalGeneratorMidiFile, SameCellNotesUseRunningStatus)
{
    LocalGenerator generator;
    Pattern pattern;
    pattern.steps[0][6] = 1.0f;  // kick
    pattern.steps[2][6] = 1.0f;  // closed hat

    auto bytes = fileBytes (generator.createMidiFile (pattern));
    // Both notes share a cell, so their output order is not fixed; the lambda builds the expected
    // track for either order, with the second note-on and note-off carrying no status byte.
    auto events = [] (const char* a, const char* b)
    {
        return hex ((juce::String ("00 FF 51 03 07 A1 20 83 60 99 ") + a + " 7F 00 " + b + " 7F 28 89 " + a + " 00 00 " + b
                     + " 00 B7 78 FF 2F 00").toRawUTF8());
    };
    // Skips the 14-byte header chunk plus the track chunk's 4-byte tag and 4-byte length, leaving
    // only the track events.
    std::vector<juce::uint8> track (bytes.begin() + 22, bytes.end());
    EXPECT_TRUE (track == events ("24", "2A") || track == events ("2A", "24"));
}

TEST (LocalGeneratorMidiFile, WholePatternEvents)
{
    LocalGenerator generator;
    // The fixed seed makes generate return the same pattern on each run.
    generator.patternGenerator->setRandomSeed (1234);
    auto pattern = generator.patternGenerator->generate ("HipHop", 0.8f);
    pattern.steps[5][0] = 1.0f;  // the unused row never sounds

    const int notes[] = { 36, 38, 42, 46, 56 };
    std::multiset<std::tuple<int, int, int>> expectedOn, expectedOff;  // tick, note, velocity

    // Expected events are built independently: cell c starts at tick c * 80 and its note-off
    // follows 40 ticks later with velocity 0. For example, cell 3 at 0.5 on row 1 gives on (240,
    // 38, 63) and off (280, 38, 0).
    for (int row = 0; row < 5; ++row)
        for (int cell = 0; cell < 96; ++cell)
            if (auto v = pattern.steps[(size_t) row][(size_t) cell]; v > 0.01f)
            {
                expectedOn.insert ({ cell * 80, notes[row], juce::jlimit (1, 127, (int) (v * 127.0f)) });
                expectedOff.insert ({ cell * 80 + 40, notes[row], 0 });
            }

    // Guards against a sparse pattern that would let the multiset comparisons pass with almost
    // nothing to check.
    ASSERT_GT (expectedOn.size(), 8u);

    auto file = readBack (generator.createMidiFile (pattern));
    EXPECT_EQ (file.getTimeFormat(), 480);
    ASSERT_EQ (file.getNumTracks(), 1);
    const auto& track = *file.getTrack (0);

    std::multiset<std::tuple<int, int, int>> on, off;
    int tempos = 0, others = 0;
    double lastStamp = 0.0;

    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer (i)->message;
        // After readBack the timestamps are ticks at 480 per quarter note, so rounding gives whole
        // ticks to compare with cell * 80.
        const int tick = juce::roundToInt (m.getTimeStamp());
        EXPECT_GE (m.getTimeStamp(), lastStamp);
        lastStamp = m.getTimeStamp();

        if (m.isTempoMetaEvent())
        {
            ++tempos;
            EXPECT_EQ (tick, 0);
            EXPECT_DOUBLE_EQ (m.getTempoSecondsPerQuarterNote(), 0.5);
        }
        else if (m.isNoteOn())
        {
            EXPECT_EQ (m.getChannel(), 10);
            on.insert ({ tick, m.getNoteNumber(), m.getVelocity() });
        }
        else if (m.isNoteOff (true))
        {
            // isNoteOff (true) also counts a note-on with velocity 0, which fits the zero velocity
            // expected for every off event.
            EXPECT_EQ (m.getChannel(), 10);
            off.insert ({ tick, m.getNoteNumber(), m.getVelocity() });
        }
        else if (m.isEndOfTrackMetaEvent())
        {
            EXPECT_EQ (i, track.getNumEvents() - 1);
            // 96 cells of 80 ticks put the end of the track at 7680.
            EXPECT_EQ (tick, 7680);
        }
        else
        {
            ++others;  // no time signature or anything else
        }
    }

    EXPECT_EQ (tempos, 1);
    EXPECT_EQ (others, 0);
    EXPECT_EQ (on, expectedOn);
    EXPECT_EQ (off, expectedOff);
}

TEST (LocalGeneratorGenres, MappingRulesInOrder)
{
    struct Case { const char* genre; const char* internal; };
    // When a name matches several rules, the earlier rule wins; for example, "Techno Pop" gives
    // Techno. Matching ignores case, and names no rule matches, such as "hip-hop" or "", come back
    // unchanged.
    const Case cases[] = {
        { "Hip Hop & Rap", "HipHop" }, { "Future Bass & Melodic Trap", "Trap" }, { "House & Deep House", "House" },
        { "Techno & Melodic Techno", "Techno" }, { "Pop & Future Pop", "Pop" }, { "UKG", "UKG" },
        { "boom bap", "HipHop" }, { "Deep House", "House" }, { "UK Garage", "UKG" }, { "2-Step", "UKG" },
        { "Techno Pop", "Techno" }, { "Trap House", "Trap" }, { "Hip Hop & Pop", "HipHop" },
        { "hip-hop", "hip-hop" }, { "ukg", "ukg" }, { "Drum & Bass", "Drum & Bass" }, { "", "" },
        // electro has no generator of its own and generates as House
        { "Electro", "House" }, { "electro", "House" }, { "Electro Pop", "Pop" }, { "Electro House", "House" },
    };

    LocalGenerator generator;

    for (const auto& c : cases)
        EXPECT_EQ (generator.mapGenreToInternal (c.genre), juce::String (c.internal)) << c.genre;
}

TEST (LocalGeneratorGenres, AvailableGenresAndHasGenre)
{
    LocalGenerator generator;
    // With no stems in componentIndex, only the built-in genres are listed, in alphabetical order.
    EXPECT_EQ (generator.getAvailableGenres().joinIntoString (","), "HipHop,House,Pop,Techno,Trap,UKG");

    struct Case { const char* genre; bool has; };
    // hasGenre accepts case variants such as "ukg" and "HIPHOP" even though mapGenreToInternal
    // returns "ukg" unchanged; Electro counts because it maps to House.
    const Case cases[] = { { "Hip Hop & Rap", true }, { "ukg", true }, { "HIPHOP", true }, { "Electro", true },
                           { "Drum & Bass", false }, { "hip-hop", false }, { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ (generator.hasGenre (c.genre), c.has) << c.genre;

    MidiStemParser::ParsedComponent component;
    component.velocities[0] = 1.0f;
    // The same one-hit component is registered for pack "p" under three genres, one of them built
    // in.
    generator.componentIndex->addComponent ("p", "House", component);
    generator.componentIndex->addComponent ("p", "Electro", component);
    generator.componentIndex->addComponent ("p", "Drum & Bass", component);

    // Stem genres come first in sorted order, then the built-ins not already listed, so House
    // appears once and comes before HipHop.
    EXPECT_EQ (generator.getAvailableGenres().joinIntoString (","), "Drum & Bass,Electro,House,HipHop,Pop,Techno,Trap,UKG");
    EXPECT_TRUE (generator.hasGenre ("Drum & Bass"));
    // With stems of its own, an electro pack generates from them as Electro.
    EXPECT_EQ (generator.mapGenreToInternal ("Electro"), "Electro");
}
