// MIDI stems of packs: reading onto the 96-cell grid, typing, labelling and indexing.
#include "PackTestUtils.h"
#include "ComponentIndex.h"
#include "LocalGenerator.h"
#include "MidiStemParser.h"
#include "PackManager.h"
#include "PatternGenerator.h"

#include <gtest/gtest.h>

using namespace pack_test_utils;
using Type = MidiStemParser::InstrumentType;

namespace
{
// Every stem is written under the test home's stems folder, and cases that reuse a name overwrite
// the same file.
juce::File stemFile (const juce::String& name) { return testing_helpers::getTestHome().getChildFile ("stems/" + name); }

// Collects the indices of cells with a velocity above zero in ascending order, so they compare
// directly with the expected vectors.
std::vector<int> hitCells (const MidiStemParser::ParsedComponent& c)
{
    std::vector<int> cells;
    for (int i = 0; i < MidiStemParser::numCells; ++i)
        if (c.velocities[(size_t) i] > 0.0f)
            cells.push_back (i);
    return cells;
}

// Repeats the given offsets in each bar; for example everyBar ({ 0, 6 }, 24, 4) gives 0, 6, 24,
// 30, 48, 54, 72, 78.
std::vector<int> everyBar (std::initializer_list<int> cellsInBar, int barLength, int bars)
{
    std::vector<int> cells;
    for (int b = 0; b < bars; ++b)
        for (int c : cellsInBar)
            cells.push_back (b * barLength + c);
    return cells;
}
}

TEST (PackStems, FileLengthDecidesGridLengthAndTiling)
{
    // 480 ticks per quarter: 80 ticks per cell, 1920 ticks per bar.
    struct Case
    {
        const char* what;
        std::initializer_list<Note> notes;
        // Where the file ends in ticks; together with the notes it decides how many bars the loop
        // spans.
        double endTick;
        // Expected hit cells across the whole 96-cell grid, after any tiling.
        std::vector<int> cells;
    };
    // The cases trace the tiling: a one-bar file repeats four times and a two-bar file twice
    // (ticks 0 and 2400 give cells 0 and 30, then 48 and 78), while 2.3 bars is not repeated. In
    // five bars, tick 5840 gives cell 73 and tick 7680 would be cell 96, so it is dropped. Tick 40
    // is half a cell and rounds up to 1; tick 39 rounds to 0.
    const Case cases[] = {
        { "one bar ending on the bar line", { { 0, 36, 127 }, { 480, 36, 127 }, { 960, 36, 127 }, { 1440, 36, 127 } }, 1920,
          everyBar ({ 0, 6, 12, 18 }, 24, 4) },
        { "one bar ending a little past it", { { 0, 36, 100 } }, 1920 * 1.2, everyBar ({ 0 }, 24, 4) },
        { "two bars ending on bar 2", { { 0, 36, 100 }, { 1920 + 480, 36, 100 } }, 3840, { 0, 30, 48, 78 } },
        { "last event at 2.3 bars", { { 0, 36, 100 }, { 1920 * 2, 36, 100 } }, 1920 * 2.3, { 0, 48 } },
        { "five bars keep the first four", { { 0, 36, 100 }, { 1920 * 3 + 80, 36, 100 }, { 1920 * 4, 36, 100 } }, 1920 * 5, { 0, 73 } },
        { "tick 40 rounds half away from zero", { { 40, 36, 100 } }, 1920, everyBar ({ 1 }, 24, 4) },
        { "tick 39 rounds down", { { 39, 36, 100 } }, 1920, everyBar ({ 0 }, 24, 4) },
    };

    for (const auto& c : cases)
    {
        auto comp = MidiStemParser::parseStemFile (writeMidi (stemFile ("kick_test.mid"), c.notes, c.endTick));
        ASSERT_TRUE (comp.has_value()) << c.what;
        EXPECT_EQ (hitCells (*comp), c.cells) << c.what;
    }

    auto oneBar = MidiStemParser::parseStemFile (writeMidi (stemFile ("Kick Loop.mid"),
        { { 0, 36, 127 }, { 480, 36, 127 }, { 960, 36, 127 }, { 1440, 36, 127 } }, 1920));
    ASSERT_TRUE (oneBar.has_value());
    // The name keeps the full file name with its extension, while the type comes from "Kick" in
    // it.
    EXPECT_EQ (oneBar->name, "Kick Loop.mid");
    EXPECT_EQ (oneBar->type, Type::KICK);
    EXPECT_EQ (oneBar->instrumentName, "Kick");
    EXPECT_EQ (oneBar->hitCount, 16);
    // Sixteen hits over 96 cells give a density of 1/6, and every note at 127 gives a mean
    // velocity of 1.
    EXPECT_FLOAT_EQ (oneBar->density, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ (oneBar->meanVelocity, 1.0f);
    EXPECT_TRUE (oneBar->hasDownbeat);
    EXPECT_TRUE (oneBar->hasBackbeat);
}

TEST (PackStems, CellKeepsTheLoudestNoteAndVelocityZeroIsNoHit)
{
    // Ticks 0 and 10 both land in cell 0, and the louder 120 is kept although the quieter note
    // came first; the velocity-0 note at tick 480 leaves cell 6 empty.
    auto comp = MidiStemParser::parseStemFile (writeMidi (stemFile ("snare.mid"),
        { { 0, 38, 40 }, { 10, 38, 120 }, { 480, 38, 0 } }, 1920 * 4));
    ASSERT_TRUE (comp.has_value());
    EXPECT_EQ (hitCells (*comp), std::vector<int> ({ 0 }));
    // Stored velocities are MIDI velocity divided by 127.
    EXPECT_FLOAT_EQ (comp->velocities[0], 120.0f / 127.0f);
}

TEST (PackStems, FilesThatGiveNoComponent)
{
    // SMPTE timing: the division field holds a negative frame rate.
    juce::MidiMessageSequence seq;
    seq.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 0);
    juce::MidiFile smpte;
    smpte.setSmpteTimeFormat (25, 40);
    smpte.addTrack (seq);
    auto smpteFile = stemFile ("kick_smpte.mid");
    smpteFile.getParentDirectory().createDirectory();
    {
        juce::FileOutputStream out (smpteFile);
        smpte.writeTo (out);
    }

    auto notMidi = writeText (stemFile ("kick_text.mid"), "MThd but not really");
    auto folder = stemFile ("kick_folder.mid");
    folder.createDirectory();
    auto noNotes = writeMidi (stemFile ("kick_empty.mid"), {}, 1920);
    auto outside = writeMidi (stemFile ("kick_negative.mid"), { { 1920 * 4, 36, 100 } }, 1920 * 4);   // 96 cells, note at cell 96

    // Each bad input, plus a missing path and a default-constructed File, must give nothing from
    // both the single-stem and the kit parser.
    for (const auto& f : { smpteFile, notMidi, folder, noNotes, outside, stemFile ("missing.mid"), juce::File() })
    {
        EXPECT_FALSE (MidiStemParser::parseStemFile (f).has_value()) << f.getFullPathName();
        EXPECT_TRUE (MidiStemParser::parseMultiInstrumentFile (f, "boom_bap").empty()) << f.getFullPathName();
    }

    // Above the size limit.
    auto big = writeMidi (stemFile ("kick_big.mid"), { { 0, 36, 100 } }, 1920);
    {
        juce::FileOutputStream out (big);
        // Appending maxStemFileBytes zero bytes after valid MIDI data pushes the file past the
        // limit, so only the size can be why it is refused.
        out.setPosition (big.getSize());
        juce::MemoryBlock pad ((size_t) MidiStemParser::maxStemFileBytes, true);
        out.write (pad.getData(), pad.getSize());
    }
    EXPECT_FALSE (MidiStemParser::parseStemFile (big).has_value());
}

TEST (PackStems, TypeFromTheFileName)
{
    struct Case { const char* name; Type type; };
    // Names match inside words: "bottom" and "custom" give TOM and "stride" gives PERC. Some
    // matches win over others: "snare_clap" is SNARE rather than CLAP, "groove_offsnare" is
    // GHOST_SNARE, and "grime_hats" is GHOST_SNARE rather than a hat.
    const Case cases[] = {
        { "kick loop", Type::KICK },       { "big_kick", Type::KICK },        { "808-kick 2", Type::KICK },
        { "snare_clap", Type::SNARE },     { "loop_snare-clap", Type::SNARE }, { "x-snare", Type::SNARE },
        { "snr roll", Type::SNARE },       { "groove_offsnare", Type::GHOST_SNARE }, { "ghost notes", Type::GHOST_SNARE },
        { "sidestick", Type::GHOST_SNARE }, { "grime_hats", Type::GHOST_SNARE }, { "loop_hatclsd", Type::CH_HAT },
        { "closed 16ths", Type::CH_HAT },  { "cl_hat", Type::CH_HAT },        { "loop_hatopen", Type::OP_HAT },
        { "open hat", Type::OP_HAT },      { "op_hat", Type::OP_HAT },        { "hh pattern", Type::CH_HAT },
        { "trap hats", Type::CH_HAT },     { "hi-hat groove", Type::CH_HAT }, { "clap", Type::CLAP },
        { "bottom", Type::TOM },           { "custom", Type::TOM },           { "stride", Type::PERC },
        { "shaker", Type::PERC },          { "crash", Type::PERC },           { "loop_a", Type::UNKNOWN },
        { "groove_full", Type::UNKNOWN },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MidiStemParser::detectInstrumentType (c.name), c.type) << c.name;
}

// The name "loop_a" gives UNKNOWN, so the notes decide the type.
TEST (PackStems, TypeFromTheNotesWhenTheNameSaysNothing)
{
    struct Case { std::initializer_list<Note> notes; Type type; };
    // A single note gives that note's type, and some pairs reduce to one type: 36 with 39 gives
    // KICK, 38 with 39 gives SNARE, and 42 with 44 gives CH_HAT. Other pairs, such as 36 with 38
    // or 49 with 51, fall back to PERC.
    const Case cases[] = {
        { { { 0, 42, 100 }, { 240, 44, 100 } }, Type::CH_HAT },
        { { { 0, 36, 100 }, { 480, 38, 100 } }, Type::PERC },
        { { { 0, 36, 100 }, { 480, 39, 100 } }, Type::KICK },
        { { { 0, 38, 100 }, { 480, 39, 100 } }, Type::SNARE },
        { { { 0, 42, 100 }, { 480, 46, 100 } }, Type::OP_HAT },
        { { { 0, 45, 100 }, { 480, 39, 100 } }, Type::PERC },
        { { { 0, 49, 100 }, { 480, 51, 100 } }, Type::PERC },
        { { { 0, 37, 100 } }, Type::GHOST_SNARE },
        { { { 0, 40, 100 } }, Type::SNARE },
        { { { 0, 39, 100 } }, Type::CLAP },
        { { { 0, 46, 100 } }, Type::OP_HAT },
        { { { 0, 47, 100 } }, Type::TOM },
        // A kick past the grid still counts for the type.
        { { { 0, 42, 100 }, { 1920 * 5, 36, 100 } }, Type::PERC },
    };
    for (const auto& c : cases)
    {
        auto comp = MidiStemParser::parseStemFile (writeMidi (stemFile ("loop_a.mid"), c.notes, 1920));
        ASSERT_TRUE (comp.has_value());
        // On failure the message names the first note, which identifies the case.
        EXPECT_EQ (comp->type, c.type) << "first note " << c.notes.begin()->note;
        // instrumentName is always the display name of the detected type.
        EXPECT_EQ (comp->instrumentName, MidiStemParser::getInstrumentTypeName (c.type));
    }
}

TEST (PackStems, MultiInstrumentFileByNoteMap)
{
    // Ticks 0, 240, 480, 720 and 960 are cells 0, 3, 6, 9 and 12 of the single bar, later tiled
    // over four bars.
    auto file = writeMidi (stemFile ("groove_full.mid"),
        { { 0, 36, 127 }, { 240, 42, 64 }, { 480, 58, 100 }, { 720, 34, 100 }, { 960, 37, 100 } }, 1920);

    // Under the boom bap map, 58 and 34 give no part. The parts come out as KICK, GHOST_SNARE,
    // CH_HAT rather than in the order the notes first sound.
    auto gm = MidiStemParser::parseMultiInstrumentFile (file, "boom_bap");
    ASSERT_EQ (gm.size(), 3u);
    EXPECT_EQ (gm[0].type, Type::KICK);
    EXPECT_EQ (gm[1].type, Type::GHOST_SNARE);
    EXPECT_EQ (gm[2].type, Type::CH_HAT);
    // A kit part keeps the file name as its name and takes the instrument name from its type.
    EXPECT_EQ (gm[2].instrumentName, "Closed HH");
    EXPECT_EQ (gm[2].name, "groove_full.mid");
    // The hat note at cell 3 repeats in every bar because the one-bar file is tiled, and it keeps
    // its velocity of 64/127.
    EXPECT_EQ (hitCells (gm[2]), everyBar ({ 3 }, 24, 4));
    EXPECT_FLOAT_EQ (gm[2].velocities[3], 64.0f / 127.0f);

    // The UK garage map skips 42 and reads 37 as a snare.
    for (auto* genre : { "ukg", "UKG", "garage", "2step", "uk_garage" })
    {
        auto ukg = MidiStemParser::parseMultiInstrumentFile (file, genre);
        ASSERT_EQ (ukg.size(), 2u) << genre;
        EXPECT_EQ (ukg[0].type, Type::KICK);
        EXPECT_EQ (ukg[1].type, Type::SNARE);
    }

    // A type whose notes all fall outside the grid gives no component.
    auto late = writeMidi (stemFile ("kit_late.mid"), { { 0, 36, 100 }, { 1920 * 4, 42, 100 } }, 1920 * 4);
    auto lateParts = MidiStemParser::parseMultiInstrumentFile (late, "boom_bap");
    ASSERT_EQ (lateParts.size(), 1u);
    EXPECT_EQ (lateParts[0].type, Type::KICK);
}

TEST (PackStems, GenreLabels)
{
    struct Case { juce::StringArray genres; const char* family; const char* label; };
    // Only the first source genre is looked at when the list is non-empty: a lowercase name comes
    // back as written, and an empty first entry gives "" even with a family set. With no genres
    // the family decides, and an unknown family such as "uk_rave" is returned as is.
    const Case cases[] = {
        { { "Hip Hop & Rap" }, "", "HipHop" },           { {}, "boom_bap", "HipHop" },
        { { "Future Bass & Melodic Trap" }, "", "Trap" }, { {}, "trap", "Trap" },
        { { "House & Deep House" }, "", "House" },       { {}, "house", "House" },
        { { "Techno & Melodic Techno" }, "", "Techno" }, { {}, "techno", "Techno" },
        { { "Pop & Future Pop" }, "", "Pop" },           { {}, "pop", "Pop" },
        { { "UKG" }, "", "UKG" }, { {}, "ukg", "UKG" },  { {}, "garage", "UKG" },
        { { "Electro", "Techno & Melodic Techno" }, "electro", "Electro" },
        { { "hip hop & rap" }, "boom_bap", "hip hop & rap" },
        { { "", "Hip Hop & Rap" }, "boom_bap", "" },
        { {}, "uk_rave", "uk_rave" },
    };
    for (const auto& c : cases)
    {
        PackInfo info;
        info.source_genres = c.genres;
        info.style_family = c.family;
        EXPECT_EQ (PackManager::genreLabelFor (info), c.label) << c.genres.joinIntoString ("|") << " / " << c.family;
    }
}

TEST (PackStems, ScanAddsThePacksStemsToTheIndex)
{
    // A boom bap pack: names decide single stems and kit files; extensions in any case.
    auto bap = PackManager::getUserPacksRoot().getChildFile ("bap");
    // The third argument adds extra JSON fields to pack.json, here the family and genre used to
    // label the stems.
    writeText (bap.getChildFile ("pack.json"), packJson ("bap", "Bap", "\"style_family\": \"boom_bap\", \"source_genres\": [\"Hip Hop & Rap\"]"));
    auto pat = bap.getChildFile ("patterns");
    writeMidi (pat.getChildFile ("Kick Loop.mid"), { { 0, 36, 100 }, { 960, 36, 100 } }, 1920);
    writeMidi (pat.getChildFile ("snare_clap.MID"), { { 480, 38, 100 } }, 1920);
    // The ".midi" extension is also read, and since the name says nothing, notes 42 and 44 type
    // the file as CH_HAT.
    writeMidi (pat.getChildFile ("loop_a.midi"), { { 0, 42, 100 }, { 240, 44, 100 } }, 1920);
    writeMidi (pat.getChildFile ("groove_full.mid"), { { 0, 36, 100 }, { 240, 42, 100 } }, 1920);
    // Unlike groove_full.mid, this file stays a single stem typed PERC from its kick and snare
    // notes.
    writeMidi (pat.getChildFile ("groove_full_halftime.mid"), { { 0, 36, 100 }, { 480, 38, 100 } }, 1920);
    // The nested file and readme.txt are not in the expected rows, and the total check below rules
    // them out, so subfolders and other extensions are skipped.
    writeMidi (pat.getChildFile ("nested/kick_deep.mid"), { { 0, 36, 100 } }, 1920);
    writeText (pat.getChildFile ("readme.txt"), "not a stem");

    // A UK garage pack: unnamed files are kits read with the garage note map.
    auto ukg = PackManager::getUserPacksRoot().getChildFile ("garage");
    writeText (ukg.getChildFile ("pack.json"), packJson ("garage", "Garage", "\"style_family\": \"ukg\""));
    writeMidi (ukg.getChildFile ("patterns/loop_a.mid"), { { 0, 36, 100 }, { 240, 38, 100 }, { 480, 42, 100 } }, 1920);
    writeMidi (ukg.getChildFile ("patterns/groove_full_halftime.mid"), { { 0, 37, 100 } }, 1920);

    LocalGenerator generator;
    PackManager pm;
    pm.setLocalGenerator (&generator);
    pm.rescanPacks();
    ASSERT_EQ (pm.packs.size(), 2u);

    const auto& index = *generator.componentIndex;
    struct Expected { const char* pack; const char* genre; const char* name; Type type; };
    const Expected expected[] = {
        { "bap", "HipHop", "Kick Loop.mid", Type::KICK },
        { "bap", "HipHop", "snare_clap.MID", Type::SNARE },
        { "bap", "HipHop", "loop_a.midi", Type::CH_HAT },
        { "bap", "HipHop", "groove_full.mid", Type::KICK },
        { "bap", "HipHop", "groove_full.mid", Type::CH_HAT },
        { "bap", "HipHop", "groove_full_halftime.mid", Type::PERC },
        { "garage", "UKG", "loop_a.mid", Type::KICK },
        { "garage", "UKG", "loop_a.mid", Type::CH_HAT },
        { "garage", "UKG", "groove_full_halftime.mid", Type::SNARE },
    };

    // Each expected row must match exactly one component; with the size check after the loop, this
    // rules out both missing and extra entries.
    auto count = [&index] (const Expected& e)
    {
        int n = 0;
        for (const auto& s : index.components)
            if (s.packId == e.pack && s.genre == e.genre && s.component.name == e.name && s.component.type == e.type)
                ++n;
        return n;
    };
    for (const auto& e : expected)
        EXPECT_EQ (count (e), 1) << e.pack << "/" << e.name << " type " << (int) e.type;
    EXPECT_EQ (index.components.size(), std::size (expected));

    // Within a pack, "*.mid" files come before "*.midi" files.
    int lastMid = -1, firstMidi = -1;
    for (size_t i = 0; i < index.components.size(); ++i)
    {
        const auto& name = index.components[i].component.name;
        if (index.components[i].packId != "bap") continue;
        if (name.endsWithIgnoreCase (".midi")) { if (firstMidi < 0) firstMidi = (int) i; }
        else lastMid = (int) i;
    }
    EXPECT_LT (lastMid, firstMidi);

    // The lookup map lists every position once, under its genre and type, ascending.
    size_t listed = 0;
    for (const auto& g : index.genreIndex)
        for (const auto& t : g.second)
        {
            EXPECT_TRUE (std::is_sorted (t.second.begin(), t.second.end()));
            for (auto pos : t.second)
            {
                EXPECT_EQ (index.components[pos].genre, g.first);
                EXPECT_EQ (index.components[pos].component.type, t.first);
                ++listed;
            }
        }
    EXPECT_EQ (listed, index.components.size());
    // The two HipHop kicks are Kick Loop.mid and the kick part of groove_full.mid. Lookups match
    // the label exactly, so a lowercase label or the raw source genre finds nothing.
    EXPECT_EQ (index.getComponents ("HipHop", Type::KICK).size(), 2u);
    EXPECT_TRUE (index.getComponents ("hiphop", Type::KICK).empty());
    EXPECT_TRUE (index.getComponents ("Hip Hop & Rap", Type::KICK).empty());
}

TEST (PackStems, NoGeneratorOrNoPatternsFolderGivesNoStems)
{
    auto folder = PackManager::getUserPacksRoot().getChildFile ("p");
    writeText (folder.getChildFile ("pack.json"), packJson ("p", "P", "\"style_family\": \"boom_bap\""));
    writeMidi (folder.getChildFile ("patterns/kick.mid"), { { 0, 36, 100 } }, 1920);

    PackManager without;
    // Without a generator the pack still loads, but its stems go nowhere.
    without.rescanPacks();
    EXPECT_EQ (without.packs.size(), 1u);

    // Linking a generator afterwards rescans, so the stems reach it.
    LocalGenerator generator;
    without.setLocalGenerator (&generator);
    // The single kick stem shows that setLocalGenerator rescans by itself; no rescanPacks call
    // follows it.
    EXPECT_EQ (generator.componentIndex->components.size(), 1u);

    // A "patterns" file instead of a folder gives nothing.
    auto other = PackManager::getUserPacksRoot().getChildFile ("q");
    writeText (other.getChildFile ("pack.json"), packJson ("q", "Q"));
    writeText (other.getChildFile ("patterns"), "file");
    LocalGenerator second;
    PackManager pm;
    pm.setLocalGenerator (&second);
    // Loading one folder directly with a "patterns" file rather than a folder still adds the pack
    // but no stems.
    pm.loadPackFromFolder (other);
    EXPECT_EQ (pm.packs.size(), 1u);
    EXPECT_TRUE (second.componentIndex->components.empty());
}

TEST (PackStems, StemsChangeWhatTheGeneratorProduces)
{
    LocalGenerator generator;
    // A fixed seed makes generate repeatable, so the before and after results differ only because
    // of the indexed stem.
    generator.patternGenerator->setRandomSeed (7);
    auto before = generator.patternGenerator->generate ("HipHop", 0.5f);
    EXPECT_TRUE (before.sourceLabels.contains ("procedural_kick"));

    // A kick figure no procedural part makes: every third cell of each bar's first half.
    auto folder = PackManager::getUserPacksRoot().getChildFile ("fixture");
    // "Hip Hop & Rap" labels the stem HipHop, the same genre that generate is asked for below.
    writeText (folder.getChildFile ("pack.json"), packJson ("fixture", "Fixture", "\"source_genres\": [\"Hip Hop & Rap\"]"));
    // Ticks 0, 240, 480, 720, 1200, 1440 and 1680 give cells 0, 3, 6, 9, 15, 18 and 21, tiled over
    // four bars.
    writeMidi (folder.getChildFile ("patterns/kick_fixture.mid"),
               { { 0, 36, 127 }, { 240, 36, 127 }, { 480, 36, 127 }, { 720, 36, 127 }, { 1200, 36, 127 },
                 { 1440, 36, 127 }, { 1680, 36, 127 } }, 1920);

    PackManager pm;
    pm.setLocalGenerator (&generator);
    pm.rescanPacks();
    ASSERT_EQ (generator.componentIndex->components.size(), 1u);
    const auto& stem = generator.componentIndex->components[0].component;

    auto after = generator.patternGenerator->generate ("HipHop", 0.5f);
    EXPECT_TRUE (after.sourceLabels.contains ("kick_fixture.mid"));
    EXPECT_FALSE (after.sourceLabels.contains ("procedural_kick"));
    // The first step row equals the stem's 96 velocities exactly, and the kick is now labelled
    // with the stem's file name instead of procedural_kick.
    EXPECT_EQ (after.steps[0], stem.velocities);
}
