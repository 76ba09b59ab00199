// The four built-in packs: their texts, when they are installed, and what the scan reads from them.
#include "PackTestUtils.h"
#include "BuiltInPacks.h"
#include "PackManager.h"

#include <gtest/gtest.h>

using namespace pack_test_utils;

// The embedded texts use LF line ends and the resource files use CR LF. Each resource is rebuilt
// byte for byte by turning every LF of the embedded text into CR LF, so a file edited on only one
// side fails here.
TEST (BuiltInPacks, EmbeddedTextsAreTheResourceFiles)
{
    const auto& packs = BuiltInPacks::getAll();
    // Packs and files are compared by position, so getAll must list the packs in packIds order,
    // and each pack's files must follow the order of fileNames.
    ASSERT_EQ (packs.size(), 4u);
    for (size_t p = 0; p < packs.size(); ++p)
    {
        EXPECT_STREQ (packs[p].packId, packIds[p]);
        for (size_t f = 0; f < 3; ++f)
        {
            EXPECT_STREQ (packs[p].files[f].name, fileNames[f]);
            const juce::String text (packs[p].files[f].text);
            // With no CR in the embedded text, the replace below cannot produce CR CR LF, and a
            // resource with a bare LF cannot match.
            EXPECT_FALSE (text.containsChar ('\r'));

            auto resource = bytesOf (resourcePacks().getChildFile (packIds[p]).getChildFile (fileNames[f]));
            // For example, an embedded "{\n}" of 3 bytes becomes "{\r\n}" of 4 bytes, which must
            // equal the resource's bytes exactly.
            const auto withCrLf = text.replace ("\n", "\r\n");
            EXPECT_TRUE (resource == juce::MemoryBlock (withCrLf.toRawUTF8(), withCrLf.getNumBytesAsUTF8()))
                << packIds[p] << "/" << fileNames[f];

            // Plain ASCII, no byte-order mark, no line end after the closing bracket.
            const auto* bytes = static_cast<const unsigned char*> (resource.getData());
            // At least three bytes, so the first and last reads below index real bytes and a bare
            // "{}" fails.
            ASSERT_GT (resource.getSize(), 2u);
            for (size_t i = 0; i < resource.getSize(); ++i)
                ASSERT_LT (bytes[i], 0x80) << packIds[p] << "/" << fileNames[f];
            // The first byte must be an opening brace or bracket, so no whitespace or mark comes
            // before the JSON value.
            EXPECT_TRUE (bytes[0] == '{' || bytes[0] == '[');
            const auto last = bytes[resource.getSize() - 1];
            // The last byte must be a closing brace or bracket, so no CR LF or space follows the
            // value.
            EXPECT_TRUE (last == '}' || last == ']');

            // Every line ends in CR LF.
            for (size_t i = 0; i < resource.getSize(); ++i)
                if (bytes[i] == '\n')
                    ASSERT_TRUE (i > 0 && bytes[i - 1] == '\r');
        }
    }
}

// Installs into the user root and scans it with a fresh PackManager, then checks every field read
// from the installed texts against the tables below.
TEST (BuiltInPacks, FirstStartWritesFourPacksThatScanWithTheirValues)
{
    ScopedTestBundle bundle;
    PackManager::getUserPacksRoot().createDirectory();
    PackManager::installBuiltInPacks();
    expectFourInstalledPacks();

    // A new PackManager reads the installed folders. Exactly four packs, styles and preset lists
    // means the scan finds nothing beyond the installed packs.
    PackManager pm;
    pm.rescanPacks();
    ASSERT_EQ (pm.packs.size(), 4u);
    ASSERT_EQ (pm.styles.size(), 4u);
    ASSERT_EQ (pm.presets.size(), 4u);

    // One row per pack. swing, timing and velocity hold min, max and default. sync holds the
    // global, kick, snare and perc amounts. chHatMax and snareMin are the density-range values
    // that differ between packs.
    struct PackRow
    {
        const char* id; const char* name; const char* family; int tmin, tmax, tdef;
        juce::StringArray genres; juce::uint32 colour; const char* styleId;
        float swing[3]; juce::StringArray applyTo; float timing[3]; float velocity[3]; float sync[4];
        int chHatMax, snareMin;
    };
    const PackRow rows[] = {
        { "larchmere_vol_1", "Larchmere Vol 1", "boom_bap", 82, 96, 88, { "Hip Hop & Rap" }, PackColors::Larchmere,
          "larchmere", { 0.54f, 0.64f, 0.58f }, { "CH_HAT", "OP_HAT", "GHOST_SNARE" }, { 0.35f, 0.7f, 0.5f },
          { 0.5f, 0.9f, 0.7f }, { 0.4f, 0.45f, 0.25f, 0.5f }, 32, 2 },
        { "vantrell_bands_vol_1", "Vantrell Bands Vol 1", "trap", 130, 160, 145,
          { "Future Bass & Melodic Trap", "Hip Hop & Rap" }, PackColors::Vantrell,
          "vantrell", { 0.5f, 0.55f, 0.52f }, { "CH_HAT" }, { 0.1f, 0.4f, 0.25f },
          { 0.6f, 1.0f, 0.85f }, { 0.3f, 0.4f, 0.2f, 0.5f }, 48, 2 },
        { "sorvane_vol_1", "Sorvane Vol 1", "electro", 120, 140, 128,
          { "Electro", "Techno & Melodic Techno", "House & Deep House" }, PackColors::Electro,
          "electro", { 0.5f, 0.52f, 0.5f }, {}, { 0.05f, 0.25f, 0.15f },
          { 0.7f, 1.0f, 0.9f }, { 0.2f, 0.3f, 0.4f, 0.5f }, 32, 0 },
        { "dellomar_vol_1", "Dellomar Vol 1", "uk_rave", 130, 142, 138, { "UKG" }, PackColors::Default,
          "uk_rave", { 0.54f, 0.62f, 0.58f }, { "CH_HAT", "PERC", "GHOST_SNARE" }, { 0.2f, 0.5f, 0.35f },
          { 0.4f, 0.85f, 0.65f }, { 0.6f, 0.65f, 0.45f, 0.55f }, 32, 2 },
    };

    for (const auto& r : rows)
    {
        // Packs are found by id rather than by position, so the order of the scanned packs is not
        // checked.
        const PackInfo* pack = nullptr;
        for (const auto& p : pm.packs)
            if (p.pack_id == r.id)
                pack = &p;
        ASSERT_NE (pack, nullptr) << r.id;
        EXPECT_EQ (pack->display_name, r.name);
        EXPECT_EQ (pack->style_family, r.family);
        // The version and engine-range strings are the same for all four packs.
        EXPECT_EQ (pack->version, "1.0.0");
        EXPECT_EQ (pack->min_engine_version, "0.9.1");
        EXPECT_EQ (pack->max_engine_version, "1.x.x");
        EXPECT_EQ (pack->source_genres, r.genres);
        EXPECT_EQ (pack->tempo_bpm_min, r.tmin);
        EXPECT_EQ (pack->tempo_bpm_max, r.tmax);
        EXPECT_EQ (pack->tempo_bpm_default, r.tdef);
        EXPECT_EQ (pack->style_config_file, "style.json");
        EXPECT_EQ (pack->preset_file, "presets.json");
        // Colours are compared as 32-bit ARGB, so the alpha byte counts too.
        EXPECT_EQ (pack->color.getARGB(), r.colour);
        // The folder is the installed copy under the user root, named by pack id.
        EXPECT_EQ (pack->folder, PackManager::getUserPacksRoot().getChildFile (r.id));
        // Only Larchmere has a sample map, with three entries; the other packs have an empty one.
        EXPECT_EQ (pack->sample_map.size(), juce::String (r.id) == "larchmere_vol_1" ? 3u : 0u);

        // Styles are keyed by pack id, not by style id: "larchmere_vol_1" holds the style whose
        // style_id is "larchmere". If the key is missing, at throws and the test fails.
        const auto& s = pm.styles.at (r.id);
        EXPECT_EQ (s.style_id, r.styleId);
        // A style's display name and family repeat its pack's.
        EXPECT_EQ (s.display_name, r.name);
        EXPECT_EQ (s.style_family, r.family);
        EXPECT_EQ (s.grid_bars, 4);
        EXPECT_EQ (s.tempo_bpm_min, r.tmin);
        EXPECT_EQ (s.tempo_bpm_max, r.tmax);
        EXPECT_EQ (s.tempo_bpm_default, r.tdef);
        EXPECT_FLOAT_EQ (s.swing_min, r.swing[0]);
        EXPECT_FLOAT_EQ (s.swing_max, r.swing[1]);
        EXPECT_FLOAT_EQ (s.swing_default, r.swing[2]);
        EXPECT_EQ (s.swing_apply_to, r.applyTo);
        EXPECT_FLOAT_EQ (s.humanization_timing_min, r.timing[0]);
        EXPECT_FLOAT_EQ (s.humanization_timing_max, r.timing[1]);
        EXPECT_FLOAT_EQ (s.humanization_timing_default, r.timing[2]);
        EXPECT_FLOAT_EQ (s.humanization_velocity_min, r.velocity[0]);
        EXPECT_FLOAT_EQ (s.humanization_velocity_max, r.velocity[1]);
        EXPECT_FLOAT_EQ (s.humanization_velocity_default, r.velocity[2]);
        EXPECT_FLOAT_EQ (s.syncopation_global_amount, r.sync[0]);
        EXPECT_FLOAT_EQ (s.kick_syncopation, r.sync[1]);
        EXPECT_FLOAT_EQ (s.snare_syncopation, r.sync[2]);
        EXPECT_FLOAT_EQ (s.perc_syncopation, r.sync[3]);

        // Each pack has three density profiles over the same three tracks. KICK is 2 to 16 and
        // CH_HAT starts at 4 everywhere. SNARE's minimum (0 for Sorvane, 2 otherwise) and CH_HAT's
        // maximum (48 for Vantrell, 32 otherwise) vary by pack but not by profile.
        ASSERT_EQ (s.density_profiles.size(), 3u);
        for (auto* profile : { "minimal", "standard", "busy" })
        {
            const auto& ranges = s.density_profiles.at (profile).ranges;
            ASSERT_EQ (ranges.size(), 3u);
            EXPECT_EQ (ranges.at ("KICK").min_hits_per_bar, 2);
            EXPECT_EQ (ranges.at ("KICK").max_hits_per_bar, 16);
            EXPECT_EQ (ranges.at ("SNARE").min_hits_per_bar, r.snareMin);
            EXPECT_EQ (ranges.at ("SNARE").max_hits_per_bar, 16);
            EXPECT_EQ (ranges.at ("CH_HAT").min_hits_per_bar, 4);
            EXPECT_EQ (ranges.at ("CH_HAT").max_hits_per_bar, r.chHatMax);
        }
    }

    // Track grooves: {type, amount min, amount max, nudge min, nudge max, density}; no velocity scale anywhere.
    struct Groove { const char* pack; const char* track; int type; float a0, a1, n0, n1; int density; };
    // Amounts here run on a 0-100 scale, unlike the 0-1 style values above. There are 26 rows:
    // seven for each pack with a tom track and six for each of the others.
    const Groove grooves[] = {
        { "larchmere_vol_1", "kick", 1, 60, 90, 0, 0, 1 },      { "larchmere_vol_1", "snare", 2, 80, 100, 0, 0, 1 },
        { "larchmere_vol_1", "hihat_1", 1, 10, 20, 2, 5, 1 },   { "larchmere_vol_1", "hihat_2", 1, 10, 20, 2, 5, 1 },
        { "larchmere_vol_1", "clap", 2, 80, 100, 0, 0, 1 },     { "larchmere_vol_1", "tom", 1, 40, 60, 0, 0, 1 },
        { "larchmere_vol_1", "perc", 1, 30, 50, 0, 0, 1 },
        { "vantrell_bands_vol_1", "kick", 0, 0, 10, 0, 0, 1 },  { "vantrell_bands_vol_1", "snare", 0, 0, 0, 0, 0, 1 },
        { "vantrell_bands_vol_1", "hihat_1", 1, 0, 15, 0, 3, 2 }, { "vantrell_bands_vol_1", "hihat_2", 1, 0, 15, 0, 3, 2 },
        { "vantrell_bands_vol_1", "clap", 0, 0, 0, 0, 0, 1 },   { "vantrell_bands_vol_1", "perc", 1, 0, 20, 0, 2, 2 },
        { "sorvane_vol_1", "kick", 0, 0, 0, 0, 0, 1 },          { "sorvane_vol_1", "snare", 0, 0, 0, 0, 0, 1 },
        { "sorvane_vol_1", "hihat_1", 0, 0, 5, 0, 2, 1 },       { "sorvane_vol_1", "hihat_2", 0, 0, 5, 0, 2, 1 },
        { "sorvane_vol_1", "clap", 0, 0, 0, 0, 0, 1 },          { "sorvane_vol_1", "perc", 0, 0, 10, 0, 3, 1 },
        { "dellomar_vol_1", "kick", 1, 25, 45, 0, 4, 1 },       { "dellomar_vol_1", "snare", 2, 65, 90, 0, 0, 1 },
        { "dellomar_vol_1", "hihat_1", 1, 45, 75, 0, 5, 1 },    { "dellomar_vol_1", "hihat_2", 1, 35, 65, 1, 6, 1 },
        { "dellomar_vol_1", "clap", 2, 65, 90, 0, 0, 1 },       { "dellomar_vol_1", "tom", 1, 35, 55, 0, 3, 1 },
        { "dellomar_vol_1", "perc", 1, 45, 70, 0, 4, 1 },
    };
    size_t groovesSeen = 0;
    for (const auto& g : grooves)
    {
        const auto& map = pm.styles.at (g.pack).track_groove;
        // The count is asserted before at, so a missing track stops the test with its pack and
        // track named instead of throwing.
        ASSERT_EQ (map.count (g.track), 1u) << g.pack << " " << g.track;
        const auto& t = map.at (g.track);
        EXPECT_EQ (t.shuffle_type, g.type) << g.pack << " " << g.track;
        EXPECT_FLOAT_EQ (t.amount_min, g.a0) << g.pack << " " << g.track;
        EXPECT_FLOAT_EQ (t.amount_max, g.a1) << g.pack << " " << g.track;
        EXPECT_FLOAT_EQ (t.nudge_min_ms, g.n0) << g.pack << " " << g.track;
        EXPECT_FLOAT_EQ (t.nudge_max_ms, g.n1) << g.pack << " " << g.track;
        EXPECT_EQ (t.density, g.density) << g.pack << " " << g.track;
        // The texts hold no velocity scale, so every track must keep exactly 1.0f.
        EXPECT_EQ (t.velocity_scale, 1.0f);
        ++groovesSeen;
    }
    // Map keys are unique and every row's track was found, so equal totals mean the scan read no
    // track beyond the table.
    size_t grooveEntries = 0;
    for (const auto& s : pm.styles)
        grooveEntries += s.second.track_groove.size();
    EXPECT_EQ (grooveEntries, groovesSeen);   // packs 2 and 3 have no "tom"

    struct PresetRow { const char* pack; const char* id; const char* name; int tempo; const char* density;
                       float swing, timing, velocity; const char* notes; };
    // A pack's rows follow the order its presets.json lists them in. The scan must keep that
    // order, because the checks below index the list by row.
    const PresetRow presetRows[] = {
        { "larchmere_vol_1", "streetlight_swing_90", "Streetlight Swing 90", 90, "standard", 0.58f, 0.5f, 0.7f, "Swung hats, slightly late snare, classic head-nod." },
        { "larchmere_vol_1", "stoop_cypher_88", "Stoop Cypher 88", 88, "busy", 0.6f, 0.55f, 0.75f, "Busier kicks, more ghost snares, gritty swing." },
        { "larchmere_vol_1", "corner_store_84", "Corner Store 84", 84, "minimal", 0.55f, 0.45f, 0.65f, "Laid back, minimal kick pattern, smooth hats." },
        { "vantrell_bands_vol_1", "trap_house_145", "Trap House 145", 145, "standard", 0.52f, 0.25f, 0.85f, "Classic trap bounce, rolling hats." },
        { "vantrell_bands_vol_1", "hard_808s", "Hard 808s", 140, "busy", 0.5f, 0.2f, 0.95f, "Aggressive kicks, rapid-fire hats." },
        { "vantrell_bands_vol_1", "mellow_trap", "Mellow Trap", 150, "minimal", 0.54f, 0.3f, 0.75f, "Spacious, melodic trap vibes." },
        { "sorvane_vol_1", "four_on_floor", "Four on Floor", 128, "standard", 0.5f, 0.15f, 0.9f, "Classic four-to-the-floor, driving hats." },
        { "sorvane_vol_1", "dark_industrial", "Dark Industrial", 135, "busy", 0.5f, 0.1f, 0.95f, "Hard kicks, relentless rhythm." },
        { "sorvane_vol_1", "minimal_techno", "Minimal Techno", 125, "minimal", 0.5f, 0.2f, 0.85f, "Hypnotic, stripped-back groove." },
        { "dellomar_vol_1", "two_step_bounce", "2-Step Bounce", 138, "standard", 0.58f, 0.35f, 0.65f, "Classic UK Garage shuffle." },
        { "dellomar_vol_1", "speed_garage", "Speed Garage", 140, "busy", 0.55f, 0.25f, 0.75f, "Driving, bassline-heavy rhythm." },
        { "dellomar_vol_1", "vocal_ukg", "Vocal UKG", 135, "minimal", 0.6f, 0.4f, 0.6f, "Spacious, vocal-friendly groove." },
    };
    size_t totalPresets = 0;
    for (const auto& p : pm.presets)
        totalPresets += p.second.size();
    // Four packs of three presets each.
    EXPECT_EQ (totalPresets, 12u);

    // operator[] starts each pack's counter at 0, so a pack's first row checks list[0], its second
    // list[1], and so on.
    std::map<juce::String, size_t> position;
    for (const auto& r : presetRows)
    {
        const auto& list = pm.presets.at (r.pack);
        ASSERT_EQ (list.size(), 3u);
        const auto& p = list[position[r.pack]++];
        EXPECT_EQ (p.preset_id, r.id);
        EXPECT_EQ (p.display_name, r.name);
        EXPECT_EQ (p.pack_id, r.pack);
        EXPECT_EQ (p.tempo_hint_bpm, r.tempo);
        // Each preset names one of the three density profiles defined in its pack's style.
        EXPECT_EQ (p.density_profile, r.density);
        EXPECT_FLOAT_EQ (p.swing_amount, r.swing);
        EXPECT_FLOAT_EQ (p.humanization_timing, r.timing);
        EXPECT_FLOAT_EQ (p.humanization_velocity, r.velocity);
        EXPECT_EQ (p.notes, r.notes);
    }
}

// The install is skipped when any of the three pack roots already holds a file named pack.json one
// folder below it, whatever that file holds: valid, broken, empty or inside a hidden folder. A
// folder named pack.json, a pack.json in the root itself, or one two levels down does not count,
// and the four packs are written.
TEST (BuiltInPacks, WhatCountsAsAnInstalledPack)
{
    enum Where { engineInBundle, engineBeside, user };
    struct Case
    {
        const char* what;
        Where where;
        // Writes the case's files under the chosen root.
        std::function<void (const juce::File& root)> make;
        // Whether the four built-in packs exist after installBuiltInPacks.
        bool installs;
    };

    const Case cases[] = {
        { "valid pack in the bundle", engineInBundle,
          [] (const juce::File& r) { writeText (r.getChildFile ("a/pack.json"), packJson ("a")); }, false },
        { "valid pack beside the bundle", engineBeside,
          [] (const juce::File& r) { writeText (r.getChildFile ("a/pack.json"), packJson ("a")); }, false },
        { "unrelated user pack", user,
          [] (const juce::File& r) { writeText (r.getChildFile ("mine/pack.json"), packJson ("mine")); }, false },
        { "broken pack.json", user,
          [] (const juce::File& r) { writeText (r.getChildFile ("broken/pack.json"), "{ not json"); }, false },
        { "zero-byte pack.json", user,
          [] (const juce::File& r) { r.getChildFile ("zero").createDirectory(); r.getChildFile ("zero/pack.json").create(); }, false },
        { "hidden folder", user,
          [] (const juce::File& r) { writeText (r.getChildFile (".hidden/pack.json"), "{}"); }, false },
        { "pack.json that is a folder", user,
          [] (const juce::File& r) { r.getChildFile ("dir/pack.json").createDirectory(); }, true },
        { "pack.json directly in the root", user,
          [] (const juce::File& r) { writeText (r.getChildFile ("pack.json"), packJson ("root")); }, true },
        { "pack.json two levels down", user,
          [] (const juce::File& r) { writeText (r.getChildFile ("outer/inner/pack.json"), packJson ("deep")); }, true },
        { "pack.json two levels down in the bundle", engineInBundle,
          [] (const juce::File& r) { writeText (r.getChildFile ("outer/inner/pack.json"), packJson ("deep")); }, true },
    };

    for (const auto& c : cases)
    {
        // Each case starts from an empty user root and no bundled or beside-bundle packs, so only
        // the files written by make can stop the install.
        ScopedTestBundle bundle;
        auto userRoot = PackManager::getUserPacksRoot();
        userRoot.deleteRecursively();
        userRoot.createDirectory();
        bundle.bundledPacks().deleteRecursively();
        bundle.besideBundlePacks().deleteRecursively();

        // The chosen root is recreated after the deletions above, so make writes into an existing
        // folder.
        auto root = c.where == user ? userRoot : (c.where == engineInBundle ? bundle.bundledPacks() : bundle.besideBundlePacks());
        root.createDirectory();
        c.make (root);

        PackManager::installBuiltInPacks();
        // All four packs must match the expectation in every case: the install writes either all
        // of them or none.
        for (auto* id : packIds)
            EXPECT_EQ (userRoot.getChildFile (id).getChildFile ("pack.json").existsAsFile(), c.installs) << c.what << ": " << id;
    }

    // A broken pack prevents the install and is no pack itself.
    ScopedTestBundle bundle;
    auto userRoot = PackManager::getUserPacksRoot();
    userRoot.deleteRecursively();
    writeText (userRoot.getChildFile ("broken/pack.json"), "{ not json");
    PackManager::installBuiltInPacks();
    PackManager pm;
    pm.rescanPacks();
    // The scan skips the unparseable pack.json, and with the install stopped there is nothing else
    // to list.
    EXPECT_TRUE (pm.packs.empty());
}

// A user folder with edited pack texts and an extra sample. The install overwrites the pack texts
// with the resource bytes and leaves every other file in place.
TEST (BuiltInPacks, ReinstallReplacesTheTextsAndLeavesOtherFiles)
{
    ScopedTestBundle bundle;
    auto root = PackManager::getUserPacksRoot();
    auto larchmere = root.getChildFile ("larchmere_vol_1");
    // No pack.json is written here, so by the rule of the test above this folder does not stop the
    // install.
    writeText (larchmere.getChildFile ("style.json"), "{ \"edited\": true }");
    writeText (larchmere.getChildFile ("presets.json"), "[]");
    // This file is not one of the pack's texts, so the install must neither remove nor change it.
    writeText (larchmere.getChildFile ("samples/Kicks/k.wav"), "not really audio");

    PackManager::installBuiltInPacks();

    // The written files are compared with the resource files, not the embedded texts, so they must
    // carry CR LF line ends.
    for (auto* name : fileNames)
        EXPECT_TRUE (bytesOf (larchmere.getChildFile (name))
                     == bytesOf (resourcePacks().getChildFile ("larchmere_vol_1").getChildFile (name))) << name;
    EXPECT_EQ (larchmere.getChildFile ("samples/Kicks/k.wav").loadFileAsString(), "not really audio");
    // The other three packs, absent before, are written too.
    for (auto* id : packIds)
        EXPECT_TRUE (root.getChildFile (id).getChildFile ("presets.json").existsAsFile()) << id;
}

// A plain file sits where the user root should be. The install must leave it as it is, and a scan
// finds no packs.
TEST (BuiltInPacks, UserRootThatIsAFileWritesNothing)
{
    ScopedTestBundle bundle;
    auto root = PackManager::getUserPacksRoot();
    // The parent folder must exist for replaceWithText to create the file.
    root.getParentDirectory().createDirectory();
    root.replaceWithText ("in the way");

    PackManager::installBuiltInPacks();
    EXPECT_TRUE (root.existsAsFile());
    // The unchanged content shows the file was neither replaced by a folder nor overwritten.
    EXPECT_EQ (root.loadFileAsString(), "in the way");

    PackManager pm;
    pm.rescanPacks();
    EXPECT_TRUE (pm.packs.empty());
}
