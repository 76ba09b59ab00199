// Pack, preset and style files; the pack scan, its version check and replacement rules.
#include "PackTestUtils.h"
#include "PackManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pack_test_utils;

namespace
{
// Root under the test home where the scan looks for user packs.
juce::File userRoot() { return PackManager::getUserPacksRoot(); }

// Writes packText as pack.json in the named sub folder of root and returns that folder; calling it
// again with the same name overwrites that pack.json.
juce::File makePack (const juce::File& root, const juce::String& folderName, const juce::String& packText)
{
    auto folder = root.getChildFile (folderName);
    writeText (folder.getChildFile ("pack.json"), packText);
    return folder;
}

// Exact, case-sensitive match on pack_id; null when no scanned pack has it.
const PackInfo* findPack (const PackManager& pm, const juce::String& id)
{
    for (const auto& p : pm.packs)
        if (p.pack_id == id)
            return &p;
    return nullptr;
}

// Reads one "pack.json" text the way the scan does; null when the folder is no pack.
std::unique_ptr<PackInfo> loadSinglePack (const juce::String& packText)
{
    // Every call reuses the "single" folder and overwrites the previous text.
    auto folder = makePack (userRoot(), "single", packText);
    PackManager pm;
    pm.loadPackFromFolder (folder);
    // No pack means the folder was refused; returning a copy lets the manager be dropped.
    if (pm.packs.size() != 1)
        return nullptr;
    return std::make_unique<PackInfo> (pm.packs.front());
}

// Returns the config even when loading fails, so callers can check which defaults stayed.
StyleConfig loadStyle (const juce::String& text, bool expectedResult = true)
{
    auto file = writeText (testing_helpers::getTestHome().getChildFile ("style.json"), text);
    StyleConfig config;
    EXPECT_EQ (PackManager::loadStyleJson (file, config), expectedResult) << text;
    return config;
}
}

TEST (PackVersions, CompareVersionsReadsEachPartAsLeadingInteger)
{
    struct Case { const char* a; const char* b; int expected; };
    // Missing and empty parts count as 0, and parts compare as numbers, each read as its leading
    // integer after optional spaces and a sign. So "0.9.1" is below "0.10" because 9 < 10. "0.x"
    // reads as 0.0, "2b" and "+2" as 2, "-1" is below 0, and "1..2" equals 1.0.2. A part beyond
    // the int range saturates at 2147483647.
    const Case cases[] = {
        { "0.9.1", "0.9.1", 0 },   { "0.9.1", "0.9.1.0", 0 }, { "0.9.1", "0.9.1.", 0 },
        { "0.9.1", "0.10", -1 },   { "0.9.1", "1.0.0", -1 },  { "0.9.1", "0.9", 1 },
        { "0.10.0", "0.9.1", 1 },  { "0.9.1", "0.x", 1 },     { "0.9.1", "0.X", 1 },
        { "2b", "2", 0 },          { " 3", "3", 0 },          { "+2", "2", 0 },
        { "-1", "0", -1 },         { "", "", 0 },             { "", "0.0", 0 },
        { "1..2", "1.0.2", 0 },    { "99999999999999999999", "2147483647", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PackManager::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST (PackVersions, EngineVersionLimitsDecideWhetherAPackLoads)
{
    struct Case { const char* min; const char* max; bool accepted; };
    // The accept and refuse pattern pins the running engine version at 0.9.1: min 0.9.1 passes and
    // 0.9.2 fails, max 0.9.1 passes and 0.9.0 fails, and an empty limit is no limit. A max with a
    // lowercase "x" is accepted in every case here, even "0.8.x". "0.X" reads as 0.0 and refuses.
    // A failing min refuses the pack whatever the max.
    const Case cases[] = {
        { "1.0.0", "", false }, { "0.9.1", "", true },  { "0.9", "", true },     { "", "", true },
        { "0.10.0", "", false }, { "", "0.9.0", false }, { "", "0.9.1", true },  { "", "1.x.x", true },
        { "", "0.x", true },    { "", "0.X", false },   { "", "0.8.x", true },   { "0.9.2", "1.x.x", false },
    };
    for (const auto& c : cases)
    {
        auto pack = loadSinglePack (packJson ("p", "P", juce::String ("\"min_engine_version\": \"") + c.min
                                              + "\", \"max_engine_version\": \"" + c.max + "\""));
        EXPECT_EQ (pack != nullptr, c.accepted) << "min " << c.min << " max " << c.max;
    }
}

TEST (PackFiles, PackJsonFillsEveryField)
{
    // Every known key is read and unknown_key is ignored; folder and color come from outside the
    // JSON text.
    auto pack = loadSinglePack (R"({
        "pack_id": "larchmere_vol_1", "display_name": "Larchmere Vol 1", "style_family": "boom_bap",
        "version": "1.0.0", "min_engine_version": "0.9.1", "max_engine_version": "1.x.x",
        "source_genres": ["Hip Hop & Rap", "Trap"],
        "tempo_bpm": { "min": 82, "max": 96, "default": 88 },
        "style_config_file": "style.json", "preset_file": "presets.json",
        "sample_map": { "kick": "samples/Kicks/Heat Kick.wav", "snare": "samples/Snares/Bitter Snr.wav" },
        "samples": { "kick": ["a.wav", "b.wav"] },
        "unknown_key": 5 })");
    ASSERT_NE (pack, nullptr);
    EXPECT_EQ (pack->pack_id, "larchmere_vol_1");
    EXPECT_EQ (pack->display_name, "Larchmere Vol 1");
    EXPECT_EQ (pack->style_family, "boom_bap");
    EXPECT_EQ (pack->version, "1.0.0");
    EXPECT_EQ (pack->min_engine_version, "0.9.1");
    EXPECT_EQ (pack->max_engine_version, "1.x.x");
    EXPECT_EQ (pack->source_genres, juce::StringArray ({ "Hip Hop & Rap", "Trap" }));
    EXPECT_EQ (pack->tempo_bpm_min, 82);
    EXPECT_EQ (pack->tempo_bpm_max, 96);
    EXPECT_EQ (pack->tempo_bpm_default, 88);
    EXPECT_EQ (pack->style_config_file, "style.json");
    EXPECT_EQ (pack->preset_file, "presets.json");
    ASSERT_EQ (pack->sample_map.size(), 2u);
    EXPECT_EQ (pack->sample_map.at ("snare"), "samples/Snares/Bitter Snr.wav");
    EXPECT_EQ (pack->samples.at ("kick"), juce::StringArray ({ "a.wav", "b.wav" }));
    EXPECT_EQ (pack->folder, userRoot().getChildFile ("single"));
    // The colour follows style_family "boom_bap", as the colour cases below also show.
    EXPECT_EQ (pack->color, juce::Colour (PackColors::Larchmere));
}

TEST (PackFiles, PackJsonMissingAndMistypedValues)
{
    // tempo_bpm
    struct TempoCase { const char* extra; int min, max, def; };
    // Without tempo_bpm, or with a non-object, the defaults 80, 140 and 120 hold. Once the object
    // exists, each missing key becomes 0. A string "96" gives 96 and true gives 1. Fractions
    // truncate toward zero, so 95.9 gives 95 and -95.9 gives -95. null gives 0, and 1e300
    // saturates at the int maximum.
    const TempoCase tempos[] = {
        { "\"x\": 0", 80, 140, 120 },
        { "\"tempo_bpm\": 100", 80, 140, 120 },
        { "\"tempo_bpm\": { \"default\": 100 }", 0, 0, 100 },
        { "\"tempo_bpm\": { \"min\": \"96\", \"max\": 95.9, \"default\": true }", 96, 95, 1 },
        { "\"tempo_bpm\": { \"min\": -95.9, \"max\": 1e300, \"default\": null }", -95, 2147483647, 0 },
        // Integers too large for 64 bits, which the parser alone wraps (to 100, -100 and 120).
        { "\"tempo_bpm\": { \"min\": 18446744073709551716, \"max\": -18446744073709551716, \"default\": 36893488147419103352 }",
          2147483647, -2147483647 - 1, 2147483647 },
    };
    // For the too-large integers, the expected values show the loader gives the int limits, not
    // the parser's wrapped results.
    for (const auto& c : tempos)
    {
        auto pack = loadSinglePack (packJson ("p", "P", c.extra));
        ASSERT_NE (pack, nullptr) << c.extra;
        EXPECT_EQ (pack->tempo_bpm_min, c.min) << c.extra;
        EXPECT_EQ (pack->tempo_bpm_max, c.max) << c.extra;
        EXPECT_EQ (pack->tempo_bpm_default, c.def) << c.extra;
    }

    // source_genres
    auto single = loadSinglePack (packJson ("p", "P", "\"source_genres\": \"Hip Hop & Rap\""));
    ASSERT_NE (single, nullptr);
    // A single string is not taken as a one-genre list; source_genres must be an array.
    EXPECT_TRUE (single->source_genres.isEmpty());

    auto withEmpty = loadSinglePack (packJson ("p", "P", "\"source_genres\": [\"\", \"Hip Hop & Rap\", 7]"));
    ASSERT_NE (withEmpty, nullptr);
    // Array elements keep their order, empty ones included, and non-strings become text.
    EXPECT_EQ (withEmpty->source_genres, juce::StringArray ({ "", "Hip Hop & Rap", "7" }));

    // maps
    auto maps = loadSinglePack (packJson ("p", "P", "\"sample_map\": { \"kick\": 5, \"kick\": \"k.wav\", \"n\": 5 },"
                                                    "\"samples\": { \"a\": \"x.wav\", \"b\": [\"y.wav\", 2] }"));
    ASSERT_NE (maps, nullptr);
    EXPECT_EQ (maps->sample_map.at ("kick"), "k.wav");   // the last of a repeated key counts
    // Non-string values in sample_map become text.
    EXPECT_EQ (maps->sample_map.at ("n"), "5");
    // A samples value that is a string rather than an array gives an empty list under its key.
    EXPECT_TRUE (maps->samples.at ("a").isEmpty());
    EXPECT_EQ (maps->samples.at ("b"), juce::StringArray ({ "y.wav", "2" }));

    auto notMaps = loadSinglePack (packJson ("p", "P", "\"sample_map\": [1], \"samples\": \"s\""));
    ASSERT_NE (notMaps, nullptr);
    // A map key holding a non-object leaves that map empty while the pack still loads.
    EXPECT_TRUE (notMaps->sample_map.empty());
    EXPECT_TRUE (notMaps->samples.empty());

    // texts from numbers
    auto numeric = loadSinglePack ("{ \"pack_id\": 12, \"display_name\": \"N\", \"style_family\": 3 }");
    ASSERT_NE (numeric, nullptr);
    // Numbers in pack_id and style_family become their text.
    EXPECT_EQ (numeric->pack_id, "12");
    EXPECT_EQ (numeric->style_family, "3");
}

TEST (PackFiles, FoldersThatAreNoPack)
{
    // A pack needs an object at the top, a complete parse, a non-null pack_id and a non-empty
    // display_name; each text here lacks one of these.
    const char* rejected[] = {
        "[ { \"pack_id\": \"p\", \"display_name\": \"P\" } ]",
        "42",
        "{ \"pack_id\": \"p\", \"display_name\": \"P\"",
        "",
        "{ \"display_name\": \"P\" }",
        "{ \"pack_id\": \"p\", \"display_name\": \"\" }",
        "{ \"pack_id\": null, \"display_name\": \"P\" }",
    };
    for (auto* text : rejected)
        EXPECT_EQ (loadSinglePack (text), nullptr) << text;

    // No "pack.json", or a folder of that name.
    PackManager pm;
    auto noFile = userRoot().getChildFile ("empty");
    noFile.createDirectory();
    auto dirNamed = userRoot().getChildFile ("dir_named");
    dirNamed.getChildFile ("pack.json").createDirectory();
    // Neither a missing pack.json nor a folder with that name adds a pack.
    pm.loadPackFromFolder (noFile);
    pm.loadPackFromFolder (dirNamed);
    EXPECT_TRUE (pm.packs.empty());
}

TEST (PackFiles, PresetsFileElements)
{
    // The presets are stored under the pack's id, "owner", not under the folder name.
    auto folder = makePack (userRoot(), "p", packJson ("owner", "Owner", "\"preset_file\": \"presets.json\""));
    // Nine elements; only objects with a non-empty preset_id are kept, which leaves "full",
    // "bare", "half" and "odd".
    writeText (folder.getChildFile ("presets.json"), R"([
        { "preset_id": "full", "display_name": "Full", "pack_id": "someone_else", "tempo_hint_bpm": 90.7,
          "density_profile": "standard", "swing_amount": 0.58, "humanization": { "timing": 0.55, "velocity": 0.75 },
          "notes": "n" },
        { "display_name": "no id" },
        { "preset_id": "" },
        "not an object",
        7,
        { "preset_id": "bare" },
        { "preset_id": "half", "humanization": { "timing": 0.3 }, "tempo_hint_bpm": "100" },
        { "preset_id": "odd", "humanization": [0.1, 0.2], "swing_amount": "0.25x" }
    ])");

    PackManager pm;
    pm.loadPackFromFolder (folder);
    ASSERT_EQ (pm.presets.count ("owner"), 1u);
    const auto& list = pm.presets.at ("owner");
    ASSERT_EQ (list.size(), 4u);

    EXPECT_EQ (list[0].preset_id, "full");
    EXPECT_EQ (list[0].display_name, "Full");
    // The owning pack's id replaces the pack_id written in the file.
    EXPECT_EQ (list[0].pack_id, "owner");
    // 90.7 truncates to 90.
    EXPECT_EQ (list[0].tempo_hint_bpm, 90);
    EXPECT_EQ (list[0].density_profile, "standard");
    EXPECT_FLOAT_EQ (list[0].swing_amount, 0.58f);
    EXPECT_FLOAT_EQ (list[0].humanization_timing, 0.55f);
    EXPECT_FLOAT_EQ (list[0].humanization_velocity, 0.75f);
    EXPECT_EQ (list[0].notes, "n");

    // Without the keys: 0 for tempo and swing, 0.5 and 0.7 kept for an absent humanization.
    EXPECT_EQ (list[1].preset_id, "bare");
    EXPECT_EQ (list[1].tempo_hint_bpm, 0);
    EXPECT_EQ (list[1].swing_amount, 0.0f);
    EXPECT_FLOAT_EQ (list[1].humanization_timing, 0.5f);
    EXPECT_FLOAT_EQ (list[1].humanization_velocity, 0.7f);
    EXPECT_TRUE (list[1].display_name.isEmpty());

    // The string "100" is read as 100.
    EXPECT_EQ (list[2].tempo_hint_bpm, 100);
    EXPECT_FLOAT_EQ (list[2].humanization_timing, 0.3f);
    // Once a humanization object exists, a missing velocity becomes 0, not the 0.7 that an absent
    // object keeps.
    EXPECT_EQ (list[2].humanization_velocity, 0.0f);

    // "0.25x" is read up to its leading number, 0.25.
    EXPECT_FLOAT_EQ (list[3].swing_amount, 0.25f);
    // A humanization array is not an object, so the default timing 0.5 stays.
    EXPECT_FLOAT_EQ (list[3].humanization_timing, 0.5f);
}

TEST (PackFiles, PresetsFileThatIsNoArray)
{
    struct Case { const char* text; bool hasEntry; size_t count; };
    // Only a JSON array gives the pack an entry in presets, even when the array is empty; in every
    // case the pack itself still loads.
    const Case cases[] = {
        { "[]", true, 0 },
        { "{ \"preset_id\": \"a\" }", false, 0 },
        { "not json", false, 0 },
        { nullptr, false, 0 },   // file missing
    };
    for (const auto& c : cases)
    {
        auto folder = makePack (userRoot(), "p", packJson ("p", "P", "\"preset_file\": \"presets.json\""));
        // The folder "p" is reused each round, so the old file is removed before deciding whether
        // to write a new one.
        folder.getChildFile ("presets.json").deleteFile();
        if (c.text != nullptr)
            writeText (folder.getChildFile ("presets.json"), c.text);

        PackManager pm;
        pm.loadPackFromFolder (folder);
        ASSERT_EQ (pm.packs.size(), 1u);
        EXPECT_EQ (pm.presets.count ("p") == 1, c.hasEntry) << (c.text ? c.text : "missing");
        if (c.hasEntry)
            EXPECT_EQ (pm.presets.at ("p").size(), c.count);
    }
}

TEST (StyleFile, EmptyObjectKeepsEveryDefault)
{
    // An empty object is still a valid style and leaves every field at its default.
    auto s = loadStyle ("{}");
    EXPECT_TRUE (s.style_id.isEmpty());
    EXPECT_EQ (s.grid_bars, 4);
    EXPECT_EQ (s.tempo_bpm_min, 80);
    EXPECT_EQ (s.tempo_bpm_max, 140);
    EXPECT_EQ (s.tempo_bpm_default, 120);
    EXPECT_FLOAT_EQ (s.swing_min, 0.5f);
    EXPECT_FLOAT_EQ (s.swing_max, 0.7f);
    EXPECT_FLOAT_EQ (s.swing_default, 0.5f);
    EXPECT_FLOAT_EQ (s.humanization_timing_min, 0.0f);
    EXPECT_FLOAT_EQ (s.humanization_timing_max, 1.0f);
    EXPECT_FLOAT_EQ (s.humanization_timing_default, 0.5f);
    EXPECT_FLOAT_EQ (s.humanization_velocity_min, 0.0f);
    EXPECT_FLOAT_EQ (s.humanization_velocity_max, 1.0f);
    EXPECT_FLOAT_EQ (s.humanization_velocity_default, 0.7f);
    EXPECT_EQ (s.syncopation_global_amount, 0.0f);
    EXPECT_TRUE (s.swing_apply_to.isEmpty());
    EXPECT_TRUE (s.density_profiles.empty());
    EXPECT_TRUE (s.track_groove.empty());
}

TEST (StyleFile, FilesThatGiveNoStyle)
{
    // A top-level value other than an object, a broken parse and an empty file all make
    // loadStyleJson return false.
    for (auto* text : { "[]", "3", "\"text\"", "null", "{ broken", "" })
    {
        StyleConfig config;
        config.style_id = "kept";
        auto file = writeText (testing_helpers::getTestHome().getChildFile ("style.json"), text);
        EXPECT_FALSE (PackManager::loadStyleJson (file, config)) << text;
        // A failed load leaves the config it was given untouched.
        EXPECT_EQ (config.style_id, "kept");
    }

    StyleConfig config;
    // A missing file, a directory and a default-constructed File all fail the same way.
    EXPECT_FALSE (PackManager::loadStyleJson (testing_helpers::getTestHome().getChildFile ("missing.json"), config));
    EXPECT_FALSE (PackManager::loadStyleJson (testing_helpers::getTestHome(), config));
    EXPECT_FALSE (PackManager::loadStyleJson (juce::File(), config));
}

TEST (StyleFile, SectionsPresentButIncomplete)
{
    // A number as style_id becomes text; keys match case-sensitively, so "Style_Family" does not
    // fill style_family.
    auto s = loadStyle (R"({ "style_id": 5, "grid": {}, "tempo_bpm": { "min": 82 },
                            "swing": { "apply_to": ["CH_HAT", "OP_HAT", null, 2] },
                            "humanization": { "timing_max": 0.4 }, "syncopation": { "kick_syncopation": "0.45" },
                            "Style_Family": "ignored" })");
    EXPECT_EQ (s.style_id, "5");
    EXPECT_TRUE (s.style_family.isEmpty());
    // A section that is an object but lacks a key sets that field to 0, instead of keeping the
    // default of 4.
    EXPECT_EQ (s.grid_bars, 0);
    EXPECT_EQ (s.tempo_bpm_min, 82);
    EXPECT_EQ (s.tempo_bpm_max, 0);
    EXPECT_EQ (s.tempo_bpm_default, 0);
    EXPECT_EQ (s.swing_min, 0.0f);
    EXPECT_EQ (s.swing_max, 0.0f);
    EXPECT_EQ (s.swing_default, 0.0f);
    // null in apply_to becomes an empty string, and 2 becomes "2".
    EXPECT_EQ (s.swing_apply_to, juce::StringArray ({ "CH_HAT", "OP_HAT", "", "2" }));
    EXPECT_EQ (s.humanization_timing_min, 0.0f);
    EXPECT_FLOAT_EQ (s.humanization_timing_max, 0.4f);
    EXPECT_EQ (s.humanization_velocity_default, 0.0f);
    // A numeric string is read as a number.
    EXPECT_FLOAT_EQ (s.kick_syncopation, 0.45f);
    EXPECT_EQ (s.syncopation_global_amount, 0.0f);

    // Sections that are no object keep their defaults; an empty apply_to list stays empty.
    auto t = loadStyle (R"({ "grid": 8, "tempo_bpm": [1], "swing": { "apply_to": [] }, "humanization": "x" })");
    EXPECT_EQ (t.grid_bars, 4);
    EXPECT_EQ (t.tempo_bpm_max, 140);
    EXPECT_TRUE (t.swing_apply_to.isEmpty());
    EXPECT_FLOAT_EQ (t.humanization_velocity_default, 0.7f);
}

TEST (StyleFile, TrackGrooveEntries)
{
    auto s = loadStyle (R"({ "track_groove": {
        "kick":  { "shuffle_type": 2 },
        "snare": { "shuffle_type": 1, "amount_min": 60.0, "amount_max": 90.0, "nudge_min_ms": 2.0, "nudge_max_ms": 5.0, "density": 2 },
        "d3":    { "density": 3 },   "dnull": { "density": null },  "d15": { "density": 1.5 },
        "dneg":  { "density": -4 }, "dtext": { "density": "2" },
        "vhigh": { "velocity_scale": 1.4 }, "vlow": { "velocity_scale": -0.2 },
        "vnull": { "velocity_scale": null }, "vmid": { "velocity_scale": 0.25 },
        "text":  "not an object",
        "Kick":  { "shuffle_type": 5 }
    } })");

    // Looks each entry up with at, so a missing key throws and fails the test instead of adding a
    // default.
    auto g = [&s] (const char* key) { return s.track_groove.at (key); };
    EXPECT_EQ (g ("kick").shuffle_type, 2);
    // Keys absent from an entry give 0 for amounts and nudges, 1 for density and 1.0 for velocity
    // scale.
    EXPECT_EQ (g ("kick").amount_max, 0.0f);
    EXPECT_EQ (g ("kick").density, 1);
    EXPECT_EQ (g ("kick").velocity_scale, 1.0f);

    EXPECT_EQ (g ("snare").shuffle_type, 1);
    EXPECT_FLOAT_EQ (g ("snare").amount_min, 60.0f);
    EXPECT_FLOAT_EQ (g ("snare").amount_max, 90.0f);
    EXPECT_FLOAT_EQ (g ("snare").nudge_min_ms, 2.0f);
    EXPECT_FLOAT_EQ (g ("snare").nudge_max_ms, 5.0f);
    EXPECT_EQ (g ("snare").density, 2);

    struct Case { const char* key; int density; float velocityScale; };
    // Density is held to 1..2: 3 becomes 2, 1.5 truncates to 1, -4 becomes 1, "2" reads as 2 and
    // null gives 1. Velocity scale is held to 0..1: 1.4 becomes 1.0 and -0.2 becomes 0.0, but null
    // gives 0.0 rather than the 1.0 default. An entry that is not an object is still stored, with
    // defaults.
    const Case cases[] = {
        { "d3", 2, 1.0f }, { "dnull", 1, 1.0f }, { "d15", 1, 1.0f }, { "dneg", 1, 1.0f }, { "dtext", 2, 1.0f },
        { "vhigh", 1, 1.0f }, { "vlow", 1, 0.0f }, { "vnull", 1, 0.0f }, { "vmid", 1, 0.25f }, { "text", 1, 1.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (g (c.key).density, c.density) << c.key;
        EXPECT_FLOAT_EQ (g (c.key).velocity_scale, c.velocityScale) << c.key;
    }
    EXPECT_EQ (g ("Kick").shuffle_type, 5);   // stored under its own spelling
    // Thirteen keys: kick, snare, five density cases, four velocity cases, "text" and "Kick".
    EXPECT_EQ (s.track_groove.size(), 13u);
}

TEST (StyleFile, DensityProfiles)
{
    auto s = loadStyle (R"({ "density_profiles": {
        "busy": { "KICK": 5, "SNARE": { "min_hits_per_bar": 2, "max_hits_per_bar": 16 }, "CH_HAT": { "max_hits_per_bar": 9 } },
        "empty": {}, "scalar": 3, "busy": { "KICK": { "min_hits_per_bar": 4 } }
    } })");
    // Three names remain: busy, empty and scalar.
    ASSERT_EQ (s.density_profiles.size(), 3u);
    const auto& busy = s.density_profiles.at ("busy").ranges;   // the later "busy" replaces the first
    ASSERT_EQ (busy.size(), 1u);
    EXPECT_EQ (busy.at ("KICK").min_hits_per_bar, 4);
    // The later "busy" lists only KICK, with min 4, so its max is 0.
    EXPECT_EQ (busy.at ("KICK").max_hits_per_bar, 0);
    EXPECT_TRUE (s.density_profiles.at ("empty").ranges.empty());
    // A profile that is not an object is kept, with no ranges.
    EXPECT_TRUE (s.density_profiles.at ("scalar").ranges.empty());

    auto t = loadStyle (R"({ "density_profiles": { "p": { "KICK": 5, "SNARE": { "min_hits_per_bar": 2, "max_hits_per_bar": 16 }, "CH_HAT": { "max_hits_per_bar": 9 } } } })");
    const auto& p = t.density_profiles.at ("p").ranges;
    // A range given as a bare number, as in "KICK": 5, gives min 1 and max 8; the number itself is
    // not used.
    EXPECT_EQ (p.at ("KICK").min_hits_per_bar, 1);
    EXPECT_EQ (p.at ("KICK").max_hits_per_bar, 8);
    EXPECT_EQ (p.at ("SNARE").min_hits_per_bar, 2);
    EXPECT_EQ (p.at ("SNARE").max_hits_per_bar, 16);
    // A range object without min_hits_per_bar gives 0 for it.
    EXPECT_EQ (p.at ("CH_HAT").min_hits_per_bar, 0);
    EXPECT_EQ (p.at ("CH_HAT").max_hits_per_bar, 9);
}

TEST (PackScan, ColoursByStyleFamily)
{
    struct Case { const char* family; juce::uint32 colour; };
    // Families map to colours by exact, case-sensitive name, and several families share one
    // colour. "Trap", "uk_rave" and an empty family all get Default.
    const Case cases[] = {
        { "boom_bap", PackColors::Larchmere }, { "ukg", PackColors::UKG },        { "garage", PackColors::UKG },
        { "trap", PackColors::Vantrell },      { "electro", PackColors::Electro }, { "techno", PackColors::Electro },
        { "house", PackColors::Electro },      { "uk_rave", PackColors::Default }, { "Trap", PackColors::Default },
        { "", PackColors::Default },
    };
    for (const auto& c : cases)
    {
        auto pack = loadSinglePack (packJson ("p", "P", juce::String ("\"style_family\": \"") + c.family + "\""));
        ASSERT_NE (pack, nullptr);
        EXPECT_EQ (pack->color.getARGB(), c.colour) << c.family;
    }
}

TEST (PackScan, UserRootReplacesEngineRootPackAndStandsLast)
{
    // At first the engine root is the packs folder beside the test bundle; the end of this test
    // adds one inside it.
    ScopedTestBundle bundle;
    auto engine = bundle.besideBundlePacks();

    makePack (engine, "a", packJson ("shared", "Engine Shared", "\"preset_file\": \"presets.json\", \"style_config_file\": \"style.json\""));
    writeText (engine.getChildFile ("a/presets.json"), "[ { \"preset_id\": \"engine_preset\" } ]");
    writeText (engine.getChildFile ("a/style.json"), "{ \"style_id\": \"engine_style\" }");
    makePack (engine, "b", packJson ("engine_only", "Engine Only"));
    // The user pack "shared" replaces the engine's pack of that id. Its style file is missing and
    // it names no preset file.
    makePack (userRoot(), "u", packJson ("shared", "User Shared", "\"style_config_file\": \"missing.json\""));
    // "Shared" differs only by case and stays a separate pack.
    makePack (userRoot(), "v", packJson ("Shared", "Other Case"));

    PackManager pm;
    pm.rescanPacks();
    // Three packs: engine_only, the user's shared and Shared.
    ASSERT_EQ (pm.packs.size(), 3u);
    EXPECT_EQ (pm.packs[0].pack_id, "engine_only");
    // The user pack stands after every engine pack; its missing files leave it without presets and style.
    auto* shared = findPack (pm, "shared");
    ASSERT_NE (shared, nullptr);
    EXPECT_EQ (shared->display_name, "User Shared");
    EXPECT_NE (findPack (pm, "Shared"), nullptr);
    EXPECT_TRUE (pm.packs[1].pack_id == "shared" || pm.packs[2].pack_id == "shared");
    // The replaced engine pack's presets and style go with it, and the user pack adds none of its
    // own.
    EXPECT_EQ (pm.presets.count ("shared"), 0u);
    EXPECT_EQ (pm.styles.count ("shared"), 0u);

    // A rescan gives the same result; the engine root inside the bundle wins over the one beside it.
    pm.rescanPacks();
    EXPECT_EQ (pm.packs.size(), 3u);
    // Once a packs folder exists inside the bundle, it becomes the engine root, and the one beside
    // the bundle is no longer scanned.
    makePack (bundle.bundledPacks(), "c", packJson ("bundled", "Bundled"));
    EXPECT_EQ (PackManager::getEnginePacksRoot(), bundle.bundledPacks());
    pm.rescanPacks();
    EXPECT_NE (findPack (pm, "bundled"), nullptr);
    EXPECT_EQ (findPack (pm, "engine_only"), nullptr);
}

TEST (PackScan, LaterPackFailingTheVersionCheckLeavesTheEarlierOne)
{
    ScopedTestBundle bundle;
    auto engine = bundle.besideBundlePacks();
    makePack (engine, "a", packJson ("same", "Good", "\"preset_file\": \"p.json\", \"style_config_file\": \"s.json\""));
    writeText (engine.getChildFile ("a/p.json"), "[ { \"preset_id\": \"x\" } ]");
    writeText (engine.getChildFile ("a/s.json"), "{ \"style_id\": \"good\" }");
    // A user pack with the same id but min_engine_version 2.0 is refused before it can replace
    // anything.
    makePack (userRoot(), "b", packJson ("same", "Too New", "\"min_engine_version\": \"2.0\""));

    PackManager pm;
    pm.rescanPacks();
    ASSERT_EQ (pm.packs.size(), 1u);
    EXPECT_EQ (pm.packs[0].display_name, "Good");
    // The engine pack keeps its presets and style as well.
    EXPECT_EQ (pm.presets.at ("same").size(), 1u);
    EXPECT_EQ (pm.styles.at ("same").style_id, "good");
}

TEST (PackScan, OnlyImmediateSubFoldersArePacks)
{
    // A pack.json directly in the root is not a pack, and neither is one two folders down.
    writeText (userRoot().getChildFile ("pack.json"), packJson ("root_level", "Root"));
    makePack (userRoot().getChildFile ("outer"), "inner", packJson ("nested", "Nested"));
    // A folder whose name starts with a dot is still scanned.
    makePack (userRoot(), ".hidden", packJson ("hidden", "Hidden"));
    makePack (userRoot(), "plain", packJson ("plain", "Plain"));

    PackManager pm;
    pm.rescanPacks();
    juce::StringArray ids;
    for (const auto& p : pm.packs)
        ids.add (p.pack_id);
    // Sorted, so the check does not depend on scan order.
    ids.sort (false);
    EXPECT_EQ (ids, juce::StringArray ({ "hidden", "plain" }));
}

TEST (PackScan, NamesInPackFilesStayInsideThePackFolder)
{
    // Files outside the pack that a hostile "pack.json" points at.
    auto outside = testing_helpers::getTestHome().getChildFile ("outside");
    // Files outside any pack folder, for the pack below to name.
    writeText (outside.getChildFile ("style.json"), "{ \"style_id\": \"stolen\" }");
    writeText (outside.getChildFile ("presets.json"), "[ { \"preset_id\": \"stolen\" } ]");

    const juce::String abs = outside.getFullPathName();
    struct Case { juce::String style, presets; };
    // Parent steps, an absolute path, steps hidden after a sub folder or "./", and a "~" home path
    // must all leave style and presets unread, while the pack itself still loads.
    const Case cases[] = {
        // The pack folder is <home>/.local/share/Korvalo/Packs/p: five steps up reach <home>.
        { "../../../../../outside/style.json", "../../../../../outside/presets.json" },
        { abs + "/style.json", abs + "/presets.json" },
        { "sub/../../../../../../outside/style.json", "./../../../../../outside/presets.json" },
        { "~/outside/style.json", "~/outside/presets.json" },
    };

    for (const auto& c : cases)
    {
        // juce::JSON::toString quotes each name as a JSON string and escapes any characters a path
        // may hold.
        auto folder = makePack (userRoot(), "p", "{ \"pack_id\": \"p\", \"display_name\": \"P\", \"style_config_file\": "
                                                + juce::JSON::toString (c.style) + ", \"preset_file\": "
                                                + juce::JSON::toString (c.presets) + " }");
        PackManager pm;
        pm.loadPackFromFolder (folder);
        ASSERT_EQ (pm.packs.size(), 1u) << c.style;
        EXPECT_EQ (pm.styles.count ("p"), 0u) << c.style;
        EXPECT_EQ (pm.presets.count ("p"), 0u) << c.presets;
    }

    // Relative names below the pack folder are read.
    auto folder = makePack (userRoot(), "q", packJson ("q", "Q", "\"style_config_file\": \"conf/style.json\", \"preset_file\": \"./presets.json\""));
    // A name in a sub folder and a "./" name both stay inside the pack folder and are read.
    writeText (folder.getChildFile ("conf/style.json"), "{ \"style_id\": \"inside\" }");
    writeText (folder.getChildFile ("presets.json"), "[ { \"preset_id\": \"inside\" } ]");
    PackManager pm;
    pm.loadPackFromFolder (folder);
    EXPECT_EQ (pm.styles.at ("q").style_id, "inside");
    EXPECT_EQ (pm.presets.at ("q").size(), 1u);
}

TEST (PackScan, OversizedDeepOrSpecialFilesAreSkippedWithoutHarm)
{
    // A nesting bomb as "pack.json" and as a presets file.
    makePack (userRoot(), "bomb", juce::String::repeatedString ("[", 200000));
    // This pack itself is valid. Its presets file is nested too deep, and its style file exceeds
    // maxJsonFileBytes because the padding alone has that length.
    auto folder = makePack (userRoot(), "ok", packJson ("ok", "Ok", "\"preset_file\": \"presets.json\", \"style_config_file\": \"style.json\""));
    // Balanced brackets 200000 levels deep, so depth alone has to make it fail.
    writeText (folder.getChildFile ("presets.json"), juce::String::repeatedString ("[", 200000) + juce::String::repeatedString ("]", 200000));
    // A style file above the size limit.
    writeText (folder.getChildFile ("style.json"), "{ \"style_id\": \"big\", \"pad\": \""
                                                   + juce::String::repeatedString ("x", (int) PackManager::maxJsonFileBytes) + "\" }");

    // A FIFO named "pack.json" would block a plain read for ever.
    auto fifoFolder = userRoot().getChildFile ("fifo");
    fifoFolder.createDirectory();
    // mkfifo returns 0 on success; mode 0600 gives read and write to the owner only.
    ASSERT_EQ (::mkfifo (fifoFolder.getChildFile ("pack.json").getFullPathName().toRawUTF8(), 0600), 0);

    PackManager pm;
    pm.rescanPacks();
    // Only "ok" loads: the bomb and the FIFO give no pack, and the pack keeps loading while its
    // deep presets and oversized style are dropped.
    ASSERT_EQ (pm.packs.size(), 1u);
    EXPECT_EQ (pm.packs[0].pack_id, "ok");
    EXPECT_EQ (pm.presets.count ("ok"), 0u);
    EXPECT_EQ (pm.styles.count ("ok"), 0u);

    // Nesting within the limit still parses.
    writeText (folder.getChildFile ("style.json"), "{ \"style_id\": \"fine\", \"deep\": "
                                                   + juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40) + " }");
    // The rescan rereads the replaced style file, and 40 levels of nesting load.
    pm.rescanPacks();
    EXPECT_EQ (pm.styles.at ("ok").style_id, "fine");
}
