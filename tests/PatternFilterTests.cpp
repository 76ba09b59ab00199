/*
 * Tests the pattern filter stage. It covers parsing filter steps from JSON into FilterConfig,
 * reading a preset file into presetsByGenre, choosing the file among four candidate places,
 * looking presets up by genre, and running a chain of steps over rows of 96 cells. applyFilters
 * runs each step on the previous step's result. Random steps draw from a generator seeded by
 * setRandomSeed, so the seeded tests replay the same draws, in the same order, with a juce::Random
 * of that seed to predict exact values. Later tests check the shipped preset file against the
 * built-in packs, the request path through BackendBridge, and loading when the processor starts.
 */
#include "BackendBridge.h"
#include "ComponentIndex.h"
#include "LocalGenerator.h"
#include "PatternFilter.h"
#include "PlatformPaths.h"
#include "PluginProcessor.h"
#include "SafeJson.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
using Pattern = PatternGenerator::GeneratedPattern;
using Config = PatternFilter::FilterConfig;

// Any JSON root goes through parseFilterConfig on a fresh filter. No presets are loaded there.
Config configFrom (const juce::String& json)
{
    PatternFilter filter;
    return filter.parseFilterConfig (juce::JSON::parse (json));
}

// A small pattern: kick on every beat (0.9), snare on beats 2 and 4 of each bar (0.8) with a
// ghost (0.2) before each, closed hats on every off-beat (0.6) and every beat (0.7),
// one percussion hit on cell 7 (0.5), and row 5 holding 0.4 everywhere.
Pattern makeFixture()
{
    // A bar is 24 cells and a beat 6, so 96 cells make four bars. Row 3 is left empty, so steps
    // that fill empty cells show up there. Row 5 is not among the five named tracks, so any change
    // to it means a step reached too far.
    Pattern p;
    for (int s = 0; s < 96; s += 6)
        p.steps[0][(size_t) s] = 0.9f;
    for (int bar = 0; bar < 4; ++bar)
    {
        p.steps[1][(size_t) (bar * 24 + 6)] = 0.8f;
        p.steps[1][(size_t) (bar * 24 + 18)] = 0.8f;
        p.steps[1][(size_t) (bar * 24 + 16)] = 0.2f;
    }
    for (int s = 0; s < 96; s += 3)
        p.steps[2][(size_t) s] = s % 6 == 0 ? 0.7f : 0.6f;
    p.steps[4][7] = 0.5f;
    p.steps[5].fill (0.4f);
    p.sourceLabels = { "fixture" };
    p.genre = "HipHop";
    return p;
}

// Only values above zero count as hits. Negative values left by strong swing are not hits.
std::vector<int> hitCells (const PatternGenerator::Row& row)
{
    std::vector<int> cells;
    for (int s = 0; s < 96; ++s)
        if (row[(size_t) s] > 0.0f)
            cells.push_back (s);
    return cells;
}

std::vector<Config> oneStep (const juce::String& json) { return { configFrom (json) }; }

juce::File writeFile (const juce::File& f, const juce::String& text)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText (text);
    return f;
}

// The smallest accepted file: one trap preset with the given id, so the test can tell which file a
// load came from.
const juce::String validFile (const juce::String& presetId)
{
    return "{\"presets\": {\"trap\": [{\"id\": \"" + presetId + "\", \"name\": \"N\", \"filters\": [{\"type\": \"swing\"}]}]}}";
}
}

//==============================================================================
TEST (PatternFilterConfig, DefaultsNullsAndConversions)
{
    // These are the values every missing key falls back to.
    const Config d;
    EXPECT_TRUE (d.type.isEmpty());
    EXPECT_TRUE (d.tracks.isEmpty());
    EXPECT_EQ (d.probability, 0.25f);
    EXPECT_EQ (d.velocity_min, 0.15f);
    EXPECT_EQ (d.velocity_max, 0.35f);
    EXPECT_EQ (d.velocity_threshold, 0.4f);
    EXPECT_EQ (d.keep_ratio, 0.5f);
    EXPECT_EQ (d.amount, 0.2f);
    EXPECT_EQ (d.scale, 1.0f);
    EXPECT_EQ (d.boost, 0.2f);
    EXPECT_EQ (d.swing_type, "light");
    EXPECT_TRUE (d.avoid_downbeats);
    EXPECT_TRUE (d.preserve_downbeats);
    EXPECT_TRUE (d.steps.empty());
    EXPECT_EQ (d.euclidean_hits_min, 7);
    EXPECT_EQ (d.euclidean_hits_max, 13);
    EXPECT_EQ (d.euclidean_rotation, 0);

    // Not an object: the defaults.
    for (auto json : { "3", "\"ghost_notes\"", "[{\"type\": \"swing\"}]", "null" })
    {
        // A root that is not an object, including an array of configs, gives the defaults rather
        // than its first element.
        auto c = configFrom (json);
        EXPECT_TRUE (c.type.isEmpty()) << json;
        EXPECT_EQ (c.probability, 0.25f) << json;
        EXPECT_EQ (c.euclidean_hits_max, 13) << json;
    }

    // Only "type": every other field keeps its default.
    auto t = configFrom ("{\"type\": \"ghost_notes\"}");
    EXPECT_EQ (t.type, "ghost_notes");
    EXPECT_EQ (t.probability, 0.25f);
    EXPECT_EQ (t.swing_type, "light");

    // Present keys with null give 0, false or empty text.
    auto n = configFrom ("{\"probability\": null, \"velocity_max\": null, \"swing_type\": null, \"avoid_downbeats\": null,"
                         " \"preserve_downbeats\": null, \"euclidean_hits_max\": null, \"type\": null}");
    EXPECT_EQ (n.probability, 0.0f);
    EXPECT_EQ (n.velocity_max, 0.0f);
    EXPECT_TRUE (n.swing_type.isEmpty());
    EXPECT_FALSE (n.avoid_downbeats);
    EXPECT_FALSE (n.preserve_downbeats);
    EXPECT_EQ (n.euclidean_hits_max, 0);
    EXPECT_TRUE (n.type.isEmpty());

    // Conversions of juce::var: text holding numbers, fractions cut toward zero, numbers as bools.
    auto c = configFrom ("{\"keep_ratio\": \"0.75\", \"euclidean_hits_min\": 9.7, \"euclidean_rotation\": -2.9,"
                         " \"euclidean_hits_max\": \"11\", \"avoid_downbeats\": 0, \"preserve_downbeats\": 2,"
                         " \"scale\": 3, \"boost\": true, \"steps\": [0, 4.9, -1.5, \"12\", 64]}");
    // "0.75" is read from text. 9.7 and -2.9 are cut to 9 and -2. 0 reads as false, 2 as true, and
    // the JSON true as 1.
    EXPECT_EQ (c.keep_ratio, 0.75f);
    EXPECT_EQ (c.euclidean_hits_min, 9);
    EXPECT_EQ (c.euclidean_rotation, -2);
    EXPECT_EQ (c.euclidean_hits_max, 11);
    EXPECT_FALSE (c.avoid_downbeats);
    EXPECT_TRUE (c.preserve_downbeats);
    EXPECT_EQ (c.scale, 3.0f);
    EXPECT_EQ (c.boost, 1.0f);
    EXPECT_EQ (c.steps, (std::vector<int> { 0, 4, -1, 12, 64 }));

    // Numbers too large for a float are not finite: the field keeps its default. Integers too
    // large for an int are kept inside it, not cut to their low bits (to 2, 15 and -16), read
    // as preset-filter files are.
    auto huge = PatternFilter().parseFilterConfig (SafeJson::parse ("{\"amount\": 1e300, \"scale\": -1e300, \"euclidean_hits_min\": 1e300,"
                            " \"euclidean_rotation\": 4294967298, \"euclidean_hits_max\": 18446744073709551631,"
                            " \"steps\": [-18446744073709551632]}"));
    EXPECT_EQ (huge.amount, 0.2f);
    EXPECT_EQ (huge.scale, 1.0f);
    // 1e300 in an int field is clamped to the maximum, like the oversized integers, while in float
    // fields it leaves the default.
    EXPECT_EQ (huge.euclidean_hits_min, std::numeric_limits<int>::max());
    EXPECT_EQ (huge.euclidean_rotation, std::numeric_limits<int>::max());
    EXPECT_EQ (huge.euclidean_hits_max, std::numeric_limits<int>::max());
    EXPECT_EQ (huge.steps, (std::vector<int> { std::numeric_limits<int>::min() }));
}

TEST (PatternFilterConfig, TracksAndSteps)
{
    struct Case { const char* json; juce::StringArray tracks; std::vector<int> steps; };
    // tracks may be one string or an array whose items become text. Any other shape gives no
    // tracks. steps must be an array; text or a single number gives none, and in an array, order
    // and duplicates are kept as written.
    const Case cases[] = {
        { "{\"tracks\": \"kick\"}", { "kick" }, {} },
        { "{\"tracks\": [\"kick\", \"snare\", 3]}", { "kick", "snare", "3" }, {} },
        { "{\"tracks\": 4}", {}, {} },
        { "{\"tracks\": {\"kick\": 1}}", {}, {} },
        { "{\"steps\": \"0, 4, 8\"}", {}, {} },
        { "{\"steps\": 4}", {}, {} },
        { "{\"steps\": []}", {}, {} },
        { "{\"steps\": [8, 8, 0]}", {}, { 8, 8, 0 } },
    };
    for (auto& c : cases)
    {
        auto config = configFrom (c.json);
        EXPECT_EQ (config.tracks, c.tracks) << c.json;
        EXPECT_EQ (config.steps, c.steps) << c.json;
    }
}

TEST (PatternFilterPresets, GenreKeysAndAliases)
{
    auto preset = [] (const char* id) { PatternFilter::PresetFilterConfig p; p.id = id; return p; };
    PatternFilter f;
    // Both normalised and unnormalised spellings are stored as keys, so the cases show which
    // spellings a look-up can reach.
    f.presetsByGenre["hip_hop"] = { preset ("hh") };
    f.presetsByGenre["uk_garage"] = { preset ("ukg1"), preset ("ukg2") };
    f.presetsByGenre["trap"] = {};
    f.presetsByGenre["deep_house"] = { preset ("deep") };
    f.presetsByGenre["2_step"] = { preset ("two") };
    f.presetsByGenre["Techno"] = { preset ("capital") };
    f.presetsByGenre["default"] = { preset ("fallback") };

    struct Case { const char* genre; std::vector<juce::String> ids; };
    // The look-up turns the genre to lower case and blanks to underscores, then maps aliases:
    // HipHop and Boom Bap to hip_hop; UKG, 2-Step and 2step to uk_garage. A key that exists wins
    // even when its list is empty. A missing key falls back to "default".
    const Case cases[] = {
        { "Hip Hop", { "hh" } }, { "HipHop", { "hh" } }, { "Boom Bap", { "hh" } }, { "boom_bap", { "hh" } },
        { "UKG", { "ukg1", "ukg2" } }, { "UK Garage", { "ukg1", "ukg2" } }, { "2-Step", { "ukg1", "ukg2" } },
        { "2step", { "ukg1", "ukg2" } }, { "ukg", { "ukg1", "ukg2" } },
        { "2 Step", { "two" } },            // a blank makes 2_step, which has no alias
        { "Deep House", { "deep" } },
        { "Trap", {} },                     // the key exists with an empty list: no fall-back
        { "Techno", { "fallback" } },       // stored keys are not normalised
        { "hip-hop", { "fallback" } },
        { "", { "fallback" } },
    };
    for (auto& c : cases)
    {
        std::vector<juce::String> ids;
        for (auto& p : f.getPresetsForGenre (c.genre))
            ids.push_back (p.id);
        EXPECT_EQ (ids, c.ids) << c.genre;
    }

    // Without a "default" key, an unknown genre gets an empty list.
    f.presetsByGenre.erase ("default");
    EXPECT_TRUE (f.getPresetsForGenre ("Techno").empty());

    // A copy: changing it leaves the table alone.
    auto copy = f.getPresetsForGenre ("UKG");
    copy[0].id = "changed";
    EXPECT_EQ (f.presetsByGenre["uk_garage"][0].id, "ukg1");
}

TEST (PatternFilterPresets, TrackIndices)
{
    PatternFilter f;
    struct Case { juce::StringArray tracks; std::vector<int> rows; };
    // An empty list, or one that contains "all" exactly, selects rows 0 to 4. Otherwise each known
    // name maps to its row in the order given, duplicates kept, and unknown or differently cased
    // names are dropped.
    const Case cases[] = {
        { {}, { 0, 1, 2, 3, 4 } },
        { { "all" }, { 0, 1, 2, 3, 4 } },
        { { "snare", "all" }, { 0, 1, 2, 3, 4 } },
        { { "kick", "snare", "closed_hh", "open_hh", "perc" }, { 0, 1, 2, 3, 4 } },
        { { "perc", "kick", "kick" }, { 4, 0, 0 } },
        { { "Kick" }, {} },
        { { "hihat", "tom", "ALL" }, {} },
        { { "open_hh", "x", "snare" }, { 3, 1 } },
    };
    for (auto& c : cases)
        EXPECT_EQ (f.getTrackIndices (c.tracks), c.rows) << c.tracks.joinIntoString (",");
}

//==============================================================================
TEST (PatternFilterFile, AcceptanceRules)
{
    auto folder = testing_helpers::getTestHome().getChildFile ("filters");
    struct Case { const char* name; juce::String text; bool accepted; };
    // Only a root object whose "presets" member is an object is accepted. Text that does not parse
    // is rejected, including 20000 nested brackets.
    const Case cases[] = {
        { "not json", "{\"presets\": {", false },
        { "empty text", "", false },
        { "array root", "[{\"presets\": {}}]", false },
        { "number root", "42", false },
        { "no presets", "{\"filters\": {}}", false },
        { "presets array", "{\"presets\": [{\"trap\": []}]}", false },
        { "presets text", "{\"presets\": \"trap\"}", false },
        { "presets null", "{\"presets\": null}", false },
        { "depth bomb", "{\"presets\": {\"trap\": " + juce::String::repeatedString ("[", 20000) + "}}", false },
        { "empty presets", "{\"presets\": {}}", true },
        { "valid", validFile ("x"), true },
    };
    for (auto& c : cases)
    {
        PatternFilter f;
        // This marker key shows whether the load replaced the table.
        f.presetsByGenre["keep"] = {};
        const bool accepted = f.loadPresetsFromFile (writeFile (folder.getChildFile (juce::String (c.name) + ".json"), c.text));
        EXPECT_EQ (accepted, c.accepted) << c.name;
        // A rejected file leaves the table as it was; an accepted one replaces it.
        EXPECT_EQ (f.presetsByGenre.count ("keep"), c.accepted ? 0u : 1u) << c.name;
    }

    PatternFilter f;
    EXPECT_FALSE (f.loadPresetsFromFile (folder.getChildFile ("missing.json")));
    auto dir = folder.getChildFile ("dir.json");
    dir.createDirectory();
    EXPECT_FALSE (f.loadPresetsFromFile (dir));
    auto fifo = folder.getChildFile ("fifo.json");
    // mkfifo is POSIX. A plain read of a named pipe waits until a writer opens it, so the loader
    // has to turn it away without reading.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (f.loadPresetsFromFile (fifo)); // must not block on the pipe
}

TEST (PatternFilterFile, ContentsAreReadAsTheFormatSays)
{
    auto file = writeFile (testing_helpers::getTestHome().getChildFile ("p.json"), R"({
      "ignored": 1,
      "presets": {
        "trap": [],
        "house": {"id": "object, not array"},
        "techno": 7,
        "Trap": [{"id": "capital"}],
        "hip_hop": [
          12,
          {"id": "first", "name": "First", "description": "D", "extra": true,
           "filters": [{"type": "ghost_notes", "tracks": ["snare"], "probability": 0.5},
                       5,
                       {"type": "swing", "amount": 0.4}]},
          {"id": "first", "name": "Second of the same id"},
          {"id": 17, "name": null, "filters": {"type": "swing"}},
          "text"
        ],
        "default": [{"id": "d"}]
      }
    })");

    PatternFilter f;
    ASSERT_TRUE (f.loadPresetsFromFile (file));

    std::vector<juce::String> keys;
    for (auto& [k, v] : f.presetsByGenre)
        keys.push_back (k);
    // Keys are stored as written and listed in sorted order, upper case first. "house" (an object)
    // and "techno" (a number) are dropped, while "trap" and "Trap" both stay.
    EXPECT_EQ (keys, (std::vector<juce::String> { "Trap", "default", "hip_hop", "trap" }));
    EXPECT_TRUE (f.presetsByGenre["trap"].empty());

    const auto& hh = f.presetsByGenre["hip_hop"];
    // Every array item becomes a preset. The number 12 and the text become empty presets, both
    // entries with the id "first" are kept, the id 17 reads as text, a null name reads as empty,
    // and a filters member that is not an array gives no filters.
    ASSERT_EQ (hh.size(), 5u);
    EXPECT_TRUE (hh[0].id.isEmpty() && hh[0].name.isEmpty() && hh[0].description.isEmpty() && hh[0].filters.empty());
    EXPECT_EQ (hh[1].id, "first");
    EXPECT_EQ (hh[1].name, "First");
    EXPECT_EQ (hh[1].description, "D");
    // A step that is not an object still counts, as a default config with no type, so the chain
    // keeps its length.
    ASSERT_EQ (hh[1].filters.size(), 3u);
    EXPECT_EQ (hh[1].filters[0].type, "ghost_notes");
    EXPECT_EQ (hh[1].filters[0].tracks, juce::StringArray { "snare" });
    EXPECT_EQ (hh[1].filters[0].probability, 0.5f);
    EXPECT_TRUE (hh[1].filters[1].type.isEmpty());
    EXPECT_EQ (hh[1].filters[1].probability, 0.25f);
    EXPECT_EQ (hh[1].filters[2].type, "swing");
    EXPECT_EQ (hh[1].filters[2].amount, 0.4f);
    EXPECT_EQ (hh[2].name, "Second of the same id");
    EXPECT_TRUE (hh[2].filters.empty());
    EXPECT_EQ (hh[3].id, "17");
    EXPECT_TRUE (hh[3].name.isEmpty());
    EXPECT_TRUE (hh[3].filters.empty());
    EXPECT_TRUE (hh[4].id.isEmpty());

    // Look-ups: "trap" is present and empty; "house" and "techno" were not stored.
    EXPECT_TRUE (f.getPresetsForGenre ("Trap").empty());
    ASSERT_EQ (f.getPresetsForGenre ("House").size(), 1u);
    EXPECT_EQ (f.getPresetsForGenre ("Techno")[0].id, "d");
    EXPECT_EQ (f.getPresetsForGenre ("Boom Bap")[1].name, "First");
}

TEST (PatternFilterFile, SearchOrderOfTheFourPlaces)
{
    const auto home = testing_helpers::getTestHome();
    const auto bundle = home.getChildFile ("plugins/Korvalo.vst3");
    // The bundle path is overridden so that the first candidate lies under the test home.
    KorvaloPaths::setBundleOverrideForTesting (bundle);

    // Candidates in search order: the bundle's own resources, a fixed system-wide bundle, the
    // user's bundle under the home folder, and the user data folder.
    const auto candidates = PatternFilter::getPresetFileCandidates();
    ASSERT_EQ (candidates.size(), 4);
    EXPECT_EQ (candidates[0], bundle.getChildFile ("Contents/Resources/preset-filters.json"));
    EXPECT_EQ (candidates[1], juce::File ("/usr/lib/vst3/Korvalo.vst3/Contents/Resources/preset-filters.json"));
    EXPECT_EQ (candidates[2], home.getChildFile (".vst3/Korvalo.vst3/Contents/Resources/preset-filters.json"));
    EXPECT_EQ (candidates[3], home.getChildFile (".local/share/Korvalo/preset-filters.json"));

    // A real file at the system path would be found before the test's files, so the cases below
    // could not hold.
    if (candidates[1].exists())
    {
        KorvaloPaths::setBundleOverrideForTesting ({});
        GTEST_SKIP() << "a system-wide install holds " << candidates[1].getFullPathName();
    }

    const auto first = candidates[0], third = candidates[2], fourth = candidates[3];
    // Loads through a fresh filter and lists genre:id pairs, which shows which file won.
    auto loadedIds = []
    {
        PatternFilter f;
        f.loadPresets();
        juce::StringArray ids;
        for (auto& [genre, presets] : f.presetsByGenre)
            for (auto& p : presets)
                ids.add (genre + ":" + p.id);
        return ids;
    };
    // The system path is never written. Only the other three places are cleared between cases.
    auto clear = [&] { for (auto& c : { first, third, fourth }) c.deleteRecursively(); };

    struct Case { const char* name; std::function<void()> setUp; juce::StringArray expected; };
    // The search ends at the first file that is accepted. Missing files, folders, text that does
    // not parse, and roots without a presets object are skipped. An accepted file with empty
    // presets still ends the search and leaves nothing loaded.
    const Case cases[] = {
        { "none exists", [] {}, {} },
        { "only the user data file", [&] { writeFile (fourth, validFile ("d4")); }, { "trap:d4" } },
        { "bundle first", [&] { writeFile (first, validFile ("b1")); writeFile (third, validFile ("u3")); }, { "trap:b1" } },
        { "invalid bundle file", [&] { writeFile (first, "not json"); writeFile (third, validFile ("u3")); }, { "trap:u3" } },
        { "folder in the bundle's place", [&] { first.createDirectory(); writeFile (fourth, validFile ("d4")); }, { "trap:d4" } },
        { "bundle file without presets", [&] { writeFile (first, "{\"x\": 1}"); writeFile (fourth, validFile ("d4")); }, { "trap:d4" } },
        { "bundle file is an array", [&] { writeFile (first, "[]"); writeFile (third, validFile ("u3")); }, { "trap:u3" } },
        { "empty presets end the search", [&] { writeFile (first, "{\"presets\": {}}"); writeFile (third, validFile ("u3")); }, {} },
        { "all rejected", [&] { writeFile (first, "1"); writeFile (third, "{"); writeFile (fourth, "{\"presets\": 3}"); }, {} },
    };
    for (auto& c : cases)
    {
        clear();
        c.setUp();
        EXPECT_EQ (loadedIds(), c.expected) << c.name;
    }

    // An LV2 bundle keeps its resources in Korvalo.lv2/Resources.
    clear();
    const auto lv2 = home.getChildFile ("plugins/Korvalo.lv2");
    KorvaloPaths::setBundleOverrideForTesting (lv2);
    writeFile (lv2.getChildFile ("Resources/preset-filters.json"), validFile ("lv2"));
    EXPECT_EQ (loadedIds(), juce::StringArray { "trap:lv2" });

    // Resetting the override lets later tests see the normal bundle path.
    KorvaloPaths::setBundleOverrideForTesting ({});
}

//==============================================================================
TEST (PatternFilterRun, FiltersWithoutDraws)
{
    // Each case runs one step that makes no random draws. Swing changes only off-beat closed-hat
    // cells, whose index leaves 3 when divided by 6, multiplying them by 1 - 0.15 × amount ×
    // factor. The factor is 1.5 for heavy, 1.3 for triplet, and 1 for light and for "Heavy", whose
    // case does not match. Amount 10 gives 1 - 1.5 = -0.5, so 0.6 becomes -0.3.
    struct Case
    {
        const char* name;
        const char* step;
        std::function<void (Pattern&)> expect; // turns the fixture into the expected result
    };
    // velocity_scale multiplies hits and limits them to 0.1..1.0: 0.9 × 0.5 = 0.45, scale 0 gives
    // 0.1, and 0.6 × 2 gives 1.0. Accent adds the default boost of 0.2 on beat cells, capped at
    // 1.0, so kick 0.9 becomes 1.0, hats 0.7 become 0.9, and the perc hit at cell 7 is off the
    // beat.
    const Case cases[] = {
        { "strip ghost notes", R"({"type": "strip_ghost_notes", "tracks": "snare", "velocity_threshold": 0.5})",
          [] (Pattern& p) { for (int bar = 0; bar < 4; ++bar) p.steps[1][(size_t) (bar * 24 + 16)] = 0.0f; } },
        { "velocity scale", R"({"type": "velocity_scale", "tracks": ["kick", "perc"], "scale": 0.5})",
          [] (Pattern& p) { for (auto& v : p.steps[0]) if (v > 0) v = 0.45f; p.steps[4][7] = 0.25f; } },
        { "velocity scale 0 keeps hits at 0.1", R"({"type": "velocity_scale", "tracks": "snare", "scale": 0})",
          [] (Pattern& p) { for (auto& v : p.steps[1]) if (v > 0) v = 0.1f; } },
        { "velocity scale limits at 1", R"({"type": "velocity_scale", "tracks": "closed_hh", "scale": 2})",
          [] (Pattern& p) { for (auto& v : p.steps[2]) if (v > 0) v = 1.0f; } },
        { "accent downbeats", R"({"type": "accent_downbeats", "tracks": ["kick", "closed_hh", "perc"]})",
          [] (Pattern& p) { for (int s = 0; s < 96; s += 6) { p.steps[0][(size_t) s] = 1.0f; p.steps[2][(size_t) s] = 0.9f; } } },
        { "swing light ignores tracks", R"({"type": "swing", "tracks": "kick"})",
          [] (Pattern& p) { for (int s = 3; s < 96; s += 6) p.steps[2][(size_t) s] = 0.6f * (1.0f - 0.15f * 0.2f * 1.0f); } },
        { "swing heavy", R"({"type": "swing", "amount": 1, "swing_type": "heavy"})",
          [] (Pattern& p) { for (int s = 3; s < 96; s += 6) p.steps[2][(size_t) s] = 0.6f * (1.0f - 0.15f * 1.0f * 1.5f); } },
        { "swing triplet", R"({"type": "swing", "swing_type": "triplet"})",
          [] (Pattern& p) { for (int s = 3; s < 96; s += 6) p.steps[2][(size_t) s] = 0.6f * (1.0f - 0.15f * 0.2f * 1.3f); } },
        { "swing to zero", R"({"type": "swing", "amount": 10, "swing_type": "Heavy"})",
          [] (Pattern& p) { for (int s = 3; s < 96; s += 6) p.steps[2][(size_t) s] = 0.6f * (1.0f - 0.15f * 10.0f); } },
        { "ensure downbeat default", R"({"type": "ensure_downbeat"})",
          [] (Pattern& p) { p.steps[1][0] = 0.15f; p.steps[3][0] = 0.15f; p.steps[4][0] = 0.15f; } },
        { "ensure downbeat fall-back", R"({"type": "ensure_downbeat", "tracks": "snare", "velocity_min": 0})",
          [] (Pattern& p) { p.steps[1][0] = 0.9f; } },
        { "unknown type", R"({"type": "Swing"})", [] (Pattern&) {} },
        { "no type", R"({"tracks": "kick", "scale": 0})", [] (Pattern&) {} },
    };

    // ensure_downbeat writes velocity_min (0.15 by default) to cell 0 of each selected row that is
    // empty there, so rows 1, 3 and 4 change. With velocity_min 0, the snare gets 0.9. Type names
    // compare exactly, and a step with no type changes nothing.
    for (auto& c : cases)
    {
        PatternFilter f;
        auto pattern = makeFixture();
        auto expected = makeFixture();
        c.expect (expected);
        f.applyFilters (pattern, oneStep (c.step));
        // All six rows are compared, so a step that touches row 5 or the wrong track fails.
        for (int row = 0; row < 6; ++row)
            for (int s = 0; s < 96; ++s)
                EXPECT_FLOAT_EQ (pattern.steps[(size_t) row][(size_t) s], expected.steps[(size_t) row][(size_t) s])
                    << c.name << " row " << row << " cell " << s;
        // Filtering changes only the cells, never the labels or the genre.
        EXPECT_EQ (pattern.sourceLabels, juce::StringArray { "fixture" });
        EXPECT_EQ (pattern.genre, "HipHop");
    }

    // Swing strong enough leaves off-beat cells at or below 0: no longer hits.
    PatternFilter f;
    auto p = makeFixture();
    f.applyFilters (p, oneStep (R"({"type": "swing", "amount": 10, "swing_type": "heavy"})"));
    EXPECT_LE (p.steps[2][3], 0.0f);
    // 16 of the 32 hat hits remain: the beat cells, which swing does not touch.
    EXPECT_EQ (hitCells (p.steps[2]).size(), 16u);

    // Accent with the default boost: 0.05 becomes 0.25; ensure_downbeat: 0.005 is empty, 0.01 is not.
    Pattern q;
    q.steps[0][0] = 0.05f;
    q.steps[1][0] = 0.005f;
    q.steps[2][0] = 0.01f;
    f.applyFilters (q, { configFrom (R"({"type": "accent_downbeats", "tracks": "kick"})"),
                         configFrom (R"({"type": "ensure_downbeat", "tracks": ["snare", "closed_hh"], "velocity_min": 0.7})") });
    EXPECT_FLOAT_EQ (q.steps[0][0], 0.25f);
    // EXPECT_EQ rather than FLOAT_EQ: the value written is velocity_min itself, with no jitter.
    EXPECT_EQ (q.steps[1][0], 0.7f);
    EXPECT_EQ (q.steps[2][0], 0.01f);
}

TEST (PatternFilterRun, GhostNotesSeeded)
{
    PatternFilter f;
    f.setRandomSeed (1234);
    juce::Random r (1234);

    Pattern p = makeFixture();
    p.steps[4][1] = 0.01f; // counts as empty
    p.steps[4][2] = 0.02f; // does not
    Pattern expected = p;
    // Rows are visited in the order tracks lists them, perc before snare, and cells from left to
    // right. Each empty non-beat cell costs one draw for the chance. Only when that draw passes is
    // a second drawn for the velocity, between velocity_min and velocity_max.
    for (int row : { 4, 1 })
        for (int s = 0; s < 96; ++s)
        {
            auto& cell = expected.steps[(size_t) row][(size_t) s];
            // A cell at 0.01 or below counts as empty. Beat cells, the multiples of 6, are skipped
            // under the default avoid_downbeats.
            if (cell > 0.01f || s % 6 == 0)
                continue;
            if (r.nextFloat() < 0.5f)
                cell = 0.3f + (0.6f - 0.3f) * r.nextFloat();
        }

    f.applyFilters (p, oneStep (R"({"type": "ghost_notes", "tracks": ["perc", "snare"], "probability": 0.5,
                                    "velocity_min": 0.3, "velocity_max": 0.6})"));
    // Exact equality of every row proves that the filter drew in this order and no more often.
    EXPECT_EQ (p.steps, expected.steps);
    EXPECT_EQ (p.steps[4][2], 0.02f);
    for (int s = 0; s < 96; s += 6)
        EXPECT_EQ (p.steps[4][(size_t) s], 0.0f);
    EXPECT_NE (p.steps[4][1], 0.01f);

    // Without avoid_downbeats and with probability 1 every empty cell gets a ghost note.
    Pattern empty;
    // With probability 1, every cell of the empty kick row is filled, at velocities from the
    // default range 0.15 to 0.35. Other rows are untouched.
    f.applyFilters (empty, oneStep (R"({"type": "ghost_notes", "tracks": "kick", "probability": 1, "avoid_downbeats": false})"));
    EXPECT_EQ (hitCells (empty.steps[0]).size(), 96u);
    for (float v : empty.steps[0])
    {
        EXPECT_GE (v, 0.15f);
        EXPECT_LT (v, 0.35f);
    }
    EXPECT_TRUE (hitCells (empty.steps[1]).empty());
}

TEST (PatternFilterRun, ReduceDensityAndHumanizeSeeded)
{
    PatternFilter f;
    f.setRandomSeed (99);
    juce::Random r (99);

    Pattern p = makeFixture();
    Pattern expected = p;
    // One draw per off-beat hat hit: the hit is cleared when the draw exceeds keep_ratio. Beat
    // cells are kept without a draw.
    for (int s = 0; s < 96; ++s) // reduce_density on closed hats, beat cells preserved
    {
        auto& cell = expected.steps[2][(size_t) s];
        if (cell > 0.0f && s % 6 != 0 && r.nextFloat() > 0.4f)
            cell = 0.0f;
    }
    // Humanising then draws once per hit, row by row. Each hit moves by up to ± amount and is
    // limited to 0.1..1.0. Row 5 is not part of "all".
    for (int row : { 0, 1, 2, 3, 4 }) // then velocity_humanize on every row
        for (auto& cell : expected.steps[(size_t) row])
            if (cell > 0.0f)
                cell = juce::jlimit (0.1f, 1.0f, cell + (2.0f * r.nextFloat() - 1.0f) * 0.3f);

    f.applyFilters (p, { configFrom (R"({"type": "reduce_density", "tracks": "closed_hh", "keep_ratio": 0.4})"),
                         configFrom (R"({"type": "velocity_humanize", "tracks": "all", "amount": 0.3})") });
    EXPECT_EQ (p.steps, expected.steps);
    for (int s = 0; s < 96; s += 6)
        EXPECT_GT (p.steps[2][(size_t) s], 0.0f);
    EXPECT_EQ (p.steps[5], makeFixture().steps[5]);

    // keep_ratio 1 keeps every hit; without preserve_downbeats and keep_ratio 0 none is left.
    Pattern all = makeFixture();
    // Draws never reach 1, so keep_ratio 1 clears nothing. With keep_ratio -1, every draw exceeds
    // it.
    f.applyFilters (all, oneStep (R"({"type": "reduce_density", "keep_ratio": 1, "preserve_downbeats": false})"));
    EXPECT_EQ (all.steps, makeFixture().steps);
    f.applyFilters (all, oneStep (R"({"type": "reduce_density", "tracks": "kick", "keep_ratio": -1, "preserve_downbeats": false})"));
    EXPECT_TRUE (hitCells (all.steps[0]).empty());
}

TEST (PatternFilterRun, SetPattern)
{
    // set_pattern clears the selected rows and places one hit per listed step. Step n lands on
    // cell n × 3 / 2, rounded down: 4 gives 6, 3 gives 4, 63 gives 94. Steps outside 0..63 are
    // dropped. The default velocity_min of 0.15 always gives 0.5, 0 gives 0.75 to 0.95, and 0.95
    // gives 0.85 to 1.0. With no steps, the rows are only cleared.
    struct Case { const char* step; std::vector<int> rows; std::vector<int> cells; float low, high; };
    const Case cases[] = {
        { R"({"type": "set_pattern", "tracks": "kick", "steps": [0, 4, 8, 12, 64, -1]})", { 0 }, { 0, 6, 12, 18 }, 0.5f, 0.5f },
        { R"({"type": "set_pattern", "steps": [1, 3, 63], "velocity_min": 0})", { 0, 1, 2, 3, 4 }, { 1, 4, 94 }, 0.75f, 0.95f },
        { R"({"type": "set_pattern", "tracks": "snare", "steps": [2, 2], "velocity_min": 0.95})", { 1 }, { 3 }, 0.85f, 1.0f },
        { R"({"type": "set_pattern", "tracks": ["perc", "open_hh"]})", { 4, 3 }, {}, 0.0f, 0.0f },
    };
    for (auto& c : cases)
    {
        PatternFilter f;
        auto p = makeFixture();
        f.applyFilters (p, oneStep (c.step));
        for (int row = 0; row < 6; ++row)
        {
            // Rows outside the selection must still equal the fixture.
            const bool touched = std::find (c.rows.begin(), c.rows.end(), row) != c.rows.end();
            if (! touched)
            {
                EXPECT_EQ (p.steps[(size_t) row], makeFixture().steps[(size_t) row]) << c.step << " row " << row;
                continue;
            }
            EXPECT_EQ (hitCells (p.steps[(size_t) row]), c.cells) << c.step << " row " << row;
            for (int s : c.cells)
            {
                EXPECT_GE (p.steps[(size_t) row][(size_t) s], c.low) << c.step;
                EXPECT_LE (p.steps[(size_t) row][(size_t) s], c.high) << c.step;
            }
        }
    }

    // Exact values from the draws: base + 0.2 r - 0.1 limited to 0.5 .. 1.0, one draw per
    // placed hit, the second of a repeated position winning.
    PatternFilter f;
    f.setRandomSeed (5);
    juce::Random r (5);
    Pattern p;
    // Steps 5, 5 and 10 give cells 7, 7 and 15: three draws, with the second overwriting the first
    // at cell 7.
    f.applyFilters (p, oneStep (R"({"type": "set_pattern", "tracks": "kick", "steps": [5, 5, 10], "velocity_min": 0.8})"));
    const float first = juce::jlimit (0.5f, 1.0f, 0.8f + 0.2f * r.nextFloat() - 0.1f);
    const float second = juce::jlimit (0.5f, 1.0f, 0.8f + 0.2f * r.nextFloat() - 0.1f);
    const float third = juce::jlimit (0.5f, 1.0f, 0.8f + 0.2f * r.nextFloat() - 0.1f);
    EXPECT_NE (first, second);
    EXPECT_EQ (p.steps[0][7], second);
    EXPECT_EQ (p.steps[0][15], third);
}

TEST (PatternFilterRun, EuclideanCycles)
{
    // A cycle has 32 slots, and the hits spread over them from slot 0. A positive rotation moves
    // each hit earlier by that many slots, modulo 32, so 33 acts like 1 and -1 moves one slot
    // later. Counts below 1 or above 32 give an empty cycle.
    struct Case { int hits, rotation; std::vector<int> set; };
    const Case cases[] = {
        { 7, 0, { 0, 5, 9, 14, 19, 23, 28 } },
        { 8, 0, { 0, 4, 8, 12, 16, 20, 24, 28 } },
        { 9, 0, { 0, 4, 7, 11, 15, 18, 22, 25, 29 } },
        { 10, 0, { 0, 4, 7, 10, 13, 16, 20, 23, 26, 29 } },
        { 11, 0, { 0, 3, 5, 8, 11, 14, 17, 20, 23, 26, 29 } },
        { 12, 0, { 0, 3, 5, 8, 11, 13, 16, 19, 21, 24, 27, 29 } },
        { 13, 0, { 0, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 30 } },
        { 8, 1, { 3, 7, 11, 15, 19, 23, 27, 31 } },
        { 8, -1, { 1, 5, 9, 13, 17, 21, 25, 29 } },
        { 8, 33, { 3, 7, 11, 15, 19, 23, 27, 31 } },
        { 1, 0, { 0 } },
        { 3, 0, { 0, 11, 21 } },
        { 0, 0, {} },
        { 33, 0, {} },
        { -4, 5, {} },
    };
    for (auto& c : cases)
    {
        const auto cycle = PatternFilter::makeEuclideanCycle (c.hits, c.rotation);
        std::vector<int> set;
        for (int i = 0; i < 32; ++i)
            if (cycle[(size_t) i])
                set.push_back (i);
        EXPECT_EQ (set, c.set) << c.hits << " hits, rotation " << c.rotation;
    }
    // 32 hits fill every slot whatever the rotation.
    const auto full = PatternFilter::makeEuclideanCycle (32, 7);
    EXPECT_EQ (std::count (full.begin(), full.end(), true), 32);
    // Every count from 1 to 31 keeps exactly that many hits and, without rotation, starts on slot
    // 0.
    for (int hits = 1; hits <= 31; ++hits)
    {
        const auto cycle = PatternFilter::makeEuclideanCycle (hits, 0);
        EXPECT_EQ (std::count (cycle.begin(), cycle.end(), true), hits);
        EXPECT_TRUE (cycle[0]);
    }
}

TEST (PatternFilterRun, ApplyEuclidean)
{
    // 7 hits, no draw for the count: cells 0, 15, 27, 42 and, laid over the four bars once,
    // 57, 69, 84; every other cell of the row cleared.
    {
        PatternFilter f;
        f.setRandomSeed (77);
        juce::Random r (77);
        auto p = makeFixture();
        f.applyFilters (p, oneStep (R"({"type": "apply_euclidean", "tracks": "closed_hh", "euclidean_hits_min": 7,
                                        "euclidean_hits_max": 7, "velocity_min": 0})"));
        // Slot i of the 32-slot cycle lands on cell 3 × i: slots 5, 9 and 14 become cells 15, 27
        // and 42.
        const std::vector<int> cells { 0, 15, 27, 42, 57, 69, 84 };
        EXPECT_EQ (hitCells (p.steps[2]), cells);
        for (int s : cells)
            EXPECT_EQ (p.steps[2][(size_t) s], juce::jlimit (0.5f, 1.0f, 0.8f + 0.2f * r.nextFloat() - 0.1f)) << s;
        EXPECT_EQ (p.steps[0], makeFixture().steps[0]);
    }

    // min above max: min used without a draw; 0 and 33 hits clear the rows.
    struct Case { const char* step; std::vector<int> cells; };
    // 13 hits give slots 0, 3, 5 … 30, each times 3. Rotation -1 moves the 8-hit cycle one slot
    // later, to cell 3. The full int range for min and max also leaves the row empty.
    const Case cases[] = {
        { R"({"type": "apply_euclidean", "tracks": "kick", "euclidean_hits_min": 13, "euclidean_hits_max": 7})",
          { 0, 9, 15, 21, 30, 36, 45, 51, 60, 66, 75, 81, 90 } },
        { R"({"type": "apply_euclidean", "tracks": "kick", "euclidean_hits_min": 0, "euclidean_hits_max": 0})", {} },
        { R"({"type": "apply_euclidean", "tracks": "kick", "euclidean_hits_min": 33, "euclidean_hits_max": 40})", {} },
        { R"({"type": "apply_euclidean", "tracks": "kick", "euclidean_hits_min": 8, "euclidean_hits_max": 8, "euclidean_rotation": -1})",
          { 3, 15, 27, 39, 51, 63, 75, 87 } },
        { R"({"type": "apply_euclidean", "tracks": "kick", "euclidean_hits_min": -2147483648, "euclidean_hits_max": 2147483647})", {} },
    };
    for (auto& c : cases)
    {
        PatternFilter f;
        f.setRandomSeed (3);
        auto p = makeFixture();
        f.applyFilters (p, oneStep (c.step));
        EXPECT_EQ (hitCells (p.steps[0]), c.cells) << c.step;
        for (int s : c.cells)
            EXPECT_EQ (p.steps[0][(size_t) s], 0.5f) << "velocity_min 0.15 with its jitter stays below 0.5";
    }

    // The count draw: min + an integer draw below (max - min + 1), taken before any velocity
    // draw and also when the step names no row.
    PatternFilter f;
    f.setRandomSeed (11);
    juce::Random r (11);
    Pattern p;
    f.applyFilters (p, { configFrom (R"({"type": "apply_euclidean", "tracks": "Kick"})"),
                         configFrom (R"({"type": "set_pattern", "tracks": "kick", "steps": [0], "velocity_min": 0.8})") });
    // Replays the count draw over the default range 7..13 before the velocity draw of the next
    // step. The unknown name "Kick" still spends the draw.
    r.nextInt (7);
    EXPECT_EQ (p.steps[0][0], juce::jlimit (0.5f, 1.0f, 0.8f + 0.2f * r.nextFloat() - 0.1f));

    f.setRandomSeed (12);
    juce::Random r2 (12);
    // The same formula: 7 plus a draw below 7.
    const int hits = 7 + r2.nextInt (13 - 7 + 1);
    Pattern q;
    f.applyFilters (q, oneStep (R"({"type": "apply_euclidean", "tracks": "perc"})"));
    EXPECT_EQ ((int) hitCells (q.steps[4]).size(), hits);
}

TEST (PatternFilterRun, StepsRunInOrderOnThePreviousResult)
{
    // Setting a pattern then scaling differs from scaling then setting.
    PatternFilter f;
    const auto set = configFrom (R"({"type": "set_pattern", "tracks": "kick", "steps": [0, 8], "velocity_min": 1})");
    const auto scale = configFrom (R"({"type": "velocity_scale", "tracks": "kick", "scale": 0.5})");
    const auto strip = configFrom (R"({"type": "strip_ghost_notes", "tracks": "kick", "velocity_threshold": 0.6})");
    const auto unknown = configFrom (R"({"type": "shuffle_everything", "tracks": "kick"})");

    auto a = makeFixture();
    f.applyFilters (a, { set, unknown, scale });
    // set puts hits of 0.9 to 1.0 on cells 0 and 12, the unknown type is skipped, and scale halves
    // them to at most 0.5.
    EXPECT_EQ (hitCells (a.steps[0]), (std::vector<int> { 0, 12 }));
    for (int s : { 0, 12 })
        EXPECT_LE (a.steps[0][(size_t) s], 0.5f);

    auto b = makeFixture();
    f.applyFilters (b, { scale, set });
    // Scaling first is overwritten by set, which leaves 0.9 to 1.0.
    for (int s : { 0, 12 })
        EXPECT_GE (b.steps[0][(size_t) s], 0.9f);

    auto c = makeFixture();
    f.applyFilters (c, { set, scale, strip }); // the scaled hits are now ghost notes
    // The halved values, at most 0.5, fall below the 0.6 threshold, so strip removes them all.
    EXPECT_TRUE (hitCells (c.steps[0]).empty());

    auto d = makeFixture();
    f.applyFilters (d, {});
    // An empty chain leaves the pattern unchanged.
    EXPECT_EQ (d.steps, makeFixture().steps);
}

//==============================================================================
namespace
{
juce::var readJson (const juce::File& f) { return juce::JSON::parse (f.loadFileAsString()); }

// The genre key under which the preset browser lists a pack's presets, by style family.
juce::String browserKeyOf (const juce::String& styleFamily)
{
    if (styleFamily == "boom_bap") return "hip_hop";
    if (styleFamily == "trap") return "trap";
    if (styleFamily == "house" || styleFamily == "techno" || styleFamily == "electro") return "house";
    if (styleFamily == "ukg" || styleFamily == "uk_rave") return "uk_garage";
    return "hip_hop";
}

// The step types and track names the shipped file may use. An unknown type would do nothing and an
// unknown track would be dropped, both without error, so they are checked here.
const juce::StringArray filterTypes { "ghost_notes", "strip_ghost_notes", "reduce_density", "velocity_humanize",
                                      "velocity_scale", "accent_downbeats", "swing", "ensure_downbeat",
                                      "set_pattern", "apply_euclidean" };
const juce::StringArray trackNames { "all", "kick", "snare", "closed_hh", "open_hh", "perc" };
}

TEST (PatternFilterShipped, EveryBuiltInPresetFindsAChainThatReshapesThePattern)
{
    const juce::File source (KORVALO_SOURCE_DIR);
    PatternFilter filter;
    ASSERT_TRUE (filter.loadPresetsFromFile (source.getChildFile ("resources/bundle/preset-filters.json")));

    // Every chain in the file is well-formed: known types, known track names, steps in range.
    for (auto& [genre, presets] : filter.presetsByGenre)
    {
        // Each genre key present must hold at least one preset.
        EXPECT_FALSE (presets.empty()) << genre;
        for (auto& preset : presets)
        {
            EXPECT_TRUE (preset.id.isNotEmpty() && preset.name.isNotEmpty() && preset.description.isNotEmpty()) << genre;
            EXPECT_FALSE (preset.filters.empty()) << preset.id;
            for (auto& step : preset.filters)
            {
                EXPECT_TRUE (filterTypes.contains (step.type)) << preset.id << ": " << step.type;
                for (auto& t : step.tracks)
                    EXPECT_TRUE (trackNames.contains (t)) << preset.id << ": " << t;
                // Steps must lie in 0..63, the range set_pattern places.
                for (int s : step.steps)
                    EXPECT_TRUE (s >= 0 && s <= 63) << preset.id;
            }
        }
    }
    ASSERT_FALSE (filter.getPresetsForGenre ("Drum & Bass").empty()); // "default"

    LocalGenerator local;
    PatternGenerator generator (local.componentIndex.get());
    // A fixed seed generates the same pattern on every run, so a chain that leaves it unchanged
    // fails the same way each time.
    generator.setRandomSeed (2024);

    int packs = 0, presetsChecked = 0;
    for (auto& packFolder : source.getChildFile ("resources/packs").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pack = readJson (packFolder.getChildFile ("pack.json"));
        const auto presetList = readJson (packFolder.getChildFile ("presets.json"));
        // Each pack folder must hold a pack object and a preset array.
        ASSERT_TRUE (pack.isObject() && presetList.isArray()) << packFolder.getFileName();
        ++packs;

        // The browser lists the pack under the key of its style family; generation asks with
        // the internal genre of the pack's first source genre ("Electro" generates as House,
        // or as "Electro" once the index holds stems under that name).
        const auto browserKey = browserKeyOf (pack["style_family"].toString());
        const auto sourceGenre = (*pack["source_genres"].getArray())[0].toString();
        ASSERT_TRUE (local.hasGenre (sourceGenre)) << sourceGenre;
        juce::StringArray genres { local.mapGenreToInternal (sourceGenre) };
        if (sourceGenre == "Electro")
            genres.add (sourceGenre);

        for (auto& p : *presetList.getArray())
        {
            const auto id = p["preset_id"].toString();
            ++presetsChecked;

            auto findChain = [&] (const juce::String& genre) -> std::vector<PatternFilter::FilterConfig>
            {
                for (auto& preset : filter.getPresetsForGenre (genre))
                    if (preset.id == id)
                        return preset.filters;
                return {};
            };
            // The chain is found by id under the browser key. The same id must give a chain of the
            // same length under each generation genre, so the browser and the generator agree.
            const auto chain = findChain (browserKey);
            ASSERT_FALSE (chain.empty()) << id << " under " << browserKey;
            for (auto& genre : genres)
                EXPECT_EQ (findChain (genre).size(), chain.size()) << id << " as " << genre;

            // Run over a generated pattern, the chain changes it.
            const auto generated = generator.generate (genres[0], 0.8f);
            auto filtered = generated;
            filter.applyFilters (filtered, chain);
            // The chain must change at least one cell of the generated pattern.
            EXPECT_NE (filtered.steps, generated.steps) << id;
        }
    }
    // Four pack folders and twelve presets in all.
    EXPECT_EQ (packs, 4);
    EXPECT_EQ (presetsChecked, 12);
}

TEST (PatternFilterRequest, GenerationRunsTheChosenPresetsChain)
{
    // Only the first preset of the genre with the requested id runs; its chain clears every
    // row and sets two kicks, whose velocity (0.15 with its jitter) is always 0.5.
    auto preset = [] (const char* id, const char* steps)
    {
        PatternFilter::PresetFilterConfig p;
        p.id = id;
        // The first step has no tracks and no steps, so it clears rows 0 to 4. The second places
        // the kicks.
        p.filters = { configFrom (R"({"type": "set_pattern", "steps": []})"),
                      configFrom (juce::String (R"({"type": "set_pattern", "tracks": "kick", "steps": )") + steps + "}") };
        return p;
    };

    PatternGenerator::GeneratedPattern twoKicks;
    twoKicks.steps[0][0] = 0.5f;
    twoKicks.steps[0][12] = 0.5f;

    struct Case { const char* genre; const char* presetId; bool filtered; };
    const Case cases[] = {
        { "Hip Hop & Rap", "two_kicks", true },
        { "Boom Bap", "two_kicks", true },
        { "Hip Hop & Rap", "Two_Kicks", false },
        { "Hip Hop & Rap", "", false },
        { "UKG", "two_kicks", false },   // uk_garage holds no preset of that id
    };
    for (auto& c : cases)
    {
        LocalGenerator generator;
        // Two presets share the id two_kicks. The first, with steps [0, 8] landing on cells 0 and
        // 12, must win over [4].
        generator.patternFilter->presetsByGenre["hip_hop"] = { preset ("other", "[1]"), preset ("two_kicks", "[0, 8]"),
                                                               preset ("two_kicks", "[4]") };
        generator.patternFilter->presetsByGenre["uk_garage"] = { preset ("other", "[1]") };
        BackendBridge bridge;
        bridge.setLocalGenerator (&generator);

        juce::String answer;
        // The answer text must equal the Base64 of the MIDI file built from twoKicks exactly when
        // the preset ran.
        bridge.generatePatternWithPreset (c.genre, c.presetId, 120, [&] (const juce::String& text, const juce::String&) { answer = text; });

        juce::MemoryOutputStream expected;
        generator.createMidiFile (twoKicks).writeTo (expected, 1);
        EXPECT_EQ (answer == juce::Base64::toBase64 (expected.getData(), expected.getDataSize()), c.filtered)
            << c.genre << " / " << c.presetId;
        // A request whose preset is not found still answers with a pattern.
        EXPECT_TRUE (answer.isNotEmpty());
    }
}

TEST (PatternFilterStartUp, ProcessorReadsThePresetsFromTheFirstUsablePlace)
{
    const auto home = testing_helpers::getTestHome();
    const auto bundle = home.getChildFile ("plugins/Korvalo.vst3");
    KorvaloPaths::setBundleOverrideForTesting (bundle);
    if (PatternFilter::getPresetFileCandidates()[1].exists())
    {
        KorvaloPaths::setBundleOverrideForTesting ({});
        GTEST_SKIP() << "a system-wide install holds a preset file";
    }

    // Nothing anywhere: no presets.
    {
        // Building the processor loads the presets. With no file in any place, the table stays
        // empty.
        KorvaloAudioProcessor processor;
        EXPECT_TRUE (processor.localGenerator.patternFilter->presetsByGenre.empty());
    }

    // The user's data folder only.
    writeFile (KorvaloPaths::getUserDataFolder().getChildFile ("preset-filters.json"), validFile ("mine"));
    {
        KorvaloAudioProcessor processor;
        const auto trap = processor.localGenerator.patternFilter->getPresetsForGenre ("Trap");
        ASSERT_EQ (trap.size(), 1u);
        EXPECT_EQ (trap[0].id, "mine");
    }

    // The shipped file in the bundle comes first: every built-in pack's browser key has presets.
    const juce::File shipped (juce::File (KORVALO_SOURCE_DIR).getChildFile ("resources/bundle/preset-filters.json"));
    const auto bundled = bundle.getChildFile ("Contents/Resources/preset-filters.json");
    bundled.getParentDirectory().createDirectory();
    // The shipped file copied into the bundle now comes ahead of the user's file.
    ASSERT_TRUE (shipped.copyFileTo (bundled));
    {
        KorvaloAudioProcessor processor;
        auto& filter = *processor.localGenerator.patternFilter;
        EXPECT_EQ (filter.getPresetsForGenre ("Trap")[0].id, "trap_house_145");
        // Each of the four browser keys holds three presets, twelve in all.
        for (auto key : { "hip_hop", "trap", "house", "uk_garage" })
            EXPECT_EQ (filter.getPresetsForGenre (key).size(), 3u) << key;
    }

    // Resetting the override lets later tests see the normal bundle path.
    KorvaloPaths::setBundleOverrideForTesting ({});
}
