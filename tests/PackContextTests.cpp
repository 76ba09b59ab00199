/*
 * Checks how the native editor turns the selected preset id into a pack context (genre, style
 * family, pack and style) and how that context drives grooves, grid densities, velocity scales,
 * the mix and sample loading. Each test builds a PackRig, which writes two user packs and only
 * then creates the processor and editor, so every expected value traces back to the fixture files
 * below. Two roads are compared throughout: handlePresetSelected (the preset road), and
 * applyPackGrooveSettings fed by resolveCurrentPack (the generate road). Results are read back
 * from the processor's patternData and engine tracks under patternLock, and from samplePaths.
 */
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "PackManager.h"
#include "PatternFilter.h"
#include "TestHelpers.h"
#include "Theme.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace
{
    // Groove entries for the "fx" style, keyed by track name, whose numbers the tests depend on.
    // hihat_1 drives track 2: type 4, amount 10 to 20, nudge -5 to 5 ms, velocity scale 0.5. Kick
    // asks for density 2. Snare gives neither density nor velocity scale, so the defaults 1 and
    // 1.0 apply. There is no "tom" entry at all.
    const char* const fixtureStyle = R"json({
  "style_id": "fx_style",
  "track_groove": {
    "kick":    { "shuffle_type": 2, "amount_min": 0,  "amount_max": 5,  "nudge_min_ms": 0,  "nudge_max_ms": 1, "density": 2, "velocity_scale": 0.9 },
    "snare":   { "shuffle_type": 1, "amount_min": 1,  "amount_max": 2,  "nudge_min_ms": -2, "nudge_max_ms": 2 },
    "hihat_1": { "shuffle_type": 4, "amount_min": 10, "amount_max": 20, "nudge_min_ms": -5, "nudge_max_ms": 5, "velocity_scale": 0.5 },
    "clap":    { "shuffle_type": 0, "amount_min": 0,  "amount_max": 0,  "nudge_min_ms": 0,  "nudge_max_ms": 0 },
    "perc":    { "shuffle_type": 3, "amount_min": 30, "amount_max": 40, "nudge_min_ms": 1,  "nudge_max_ms": 3 },
    "hihat_2": { "shuffle_type": 5, "amount_min": 50, "amount_max": 60, "nudge_min_ms": 0,  "nudge_max_ms": 0 }
  }
})json";

    // Creates the parent folder first so nested names such as "Kick/notes.txt" can be written in
    // one call; returns the file so a caller can pass it straight on.
    juce::File writeText (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // A short mono WAV, whatever the file's name.
    juce::File writeWav (const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // createOutputStream appends to an existing file, so a file left by an earlier run is
        // removed first.
        file.deleteFile();
        auto out = file.createOutputStream();
        juce::WavAudioFormat wav;
        // The writer is handed the raw stream pointer; if it cannot be created, the file stays
        // empty and out still frees the stream.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 44100.0, 1, 16, {}, 0));
        if (writer != nullptr)
        {
            // On success the writer owns the stream, so out must give it up or the stream would be
            // deleted twice.
            out.release();
            juce::AudioBuffer<float> buffer (1, 64);
            buffer.clear();
            // 64 frames of 16-bit mono at 44.1 kHz, silent except for a single 0.5 sample at the
            // start.
            buffer.setSample (0, 0, 0.5f);
            writer->writeFromAudioSampleBuffer (buffer, 0, 64);
        }
        // The writer finishes the file when it is destroyed as this function returns.
        return file;
    }

    // The user's packs folder holds "fx" (style, samples) and "bare" (no genres, no style).
    // Written before the processor scans, so the built-in packs are not installed.
    void writeFixturePacks()
    {
        // The same root the processor's scan reads user packs from.
        auto root = PackManager::getUserPacksRoot();
        auto fx = root.getChildFile ("fx");
        writeText (fx.getChildFile ("pack.json"),
                   R"({ "pack_id": "fx", "display_name": "FX", "style_family": "fx_family",
                        "source_genres": ["Techno X", "Other"], "style_config_file": "style.json" })");
        writeText (fx.getChildFile ("style.json"), fixtureStyle);

        auto samples = fx.getChildFile ("samples");
        // The tree mixes files that count with files that must not: an upper-case ".WAV", an
        // ".ogg" name holding WAV data, a file in a nested sub folder, a lower-case "snare" folder
        // beside the empty "Snares", and a double extension. Only K1.wav, K2.wav and K3.WAV may
        // ever be drawn from Kick.
        for (auto* name : { "Kick/K1.wav", "Kick/K2.wav", "Kick/K3.WAV", "Kick/bad.ogg", "Kick/sub/S.wav",
                            "snare/X.wav", "Perc/P1.wav", "Perc/P2.aif.wav", "Hats/H1.wav" })
            writeWav (samples.getChildFile (name));
        // A non-audio file in the Kick folder that must never be chosen.
        writeText (samples.getChildFile ("Kick/notes.txt"), "not a sample");
        samples.getChildFile ("Snares").createDirectory();  // first snare candidate, empty

        // Without source_genres the genre falls back to the default, and without style_config_file
        // the pack has no style.
        writeText (root.getChildFile ("bare/pack.json"),
                   R"({ "pack_id": "bare", "display_name": "Bare", "style_family": "sf" })");
    }

    // Gives each test fresh packs, a processor that scanned them and an editor bound to that
    // processor. The editor is declared after the processor, so it is destroyed first and never
    // outlives the processor it refers to.
    struct PackRig
    {
        PackRig()
        {
            writeFixturePacks();
            // Created after the fixture packs are written, so its scan sees them.
            processor = std::make_unique<KorvaloAudioProcessor>();
            editor = std::make_unique<KorvaloNativeEditor> (*processor);
        }

        // Returns a copy of one track's pattern data taken under patternLock, so the caller can
        // inspect it after the lock is released.
        TrackData track (int t)
        {
            const juce::ScopedLock sl (processor->patternLock);
            return processor->patternData[(size_t) t];
        }

        // Same as track, but for the engine's copy, which must match patternData after each road.
        TrackData engineTrack (int t)
        {
            const juce::ScopedLock sl (processor->patternLock);
            return processor->drumSynthEngine.tracks[(size_t) t];
        }

        // Writes one groove into both copies at once, so a test starts from a state where they
        // agree.
        void setGroove (int t, int type, float amount, float nudge, float scale)
        {
            const juce::ScopedLock sl (processor->patternLock);
            for (auto* d : { &processor->patternData[(size_t) t], &processor->drumSynthEngine.tracks[(size_t) t] })
            {
                d->shuffleType = type;
                d->shuffleAmount = amount;
                d->nudgeMs = nudge;
                d->velocityScale = scale;
            }
        }

        // Reference to the loaded "fx" style so a test can change it in memory; operator[] on
        // styles adds an entry when the key is absent, as the "ghost" case relies on.
        StyleConfig& fxStyle() { return processor->packManager.styles["fx"]; }

        std::unique_ptr<KorvaloAudioProcessor> processor;
        std::unique_ptr<KorvaloNativeEditor> editor;
    };

    // Compares all four groove fields and tags each failure with what, so a mismatch names the
    // copy and road that failed.
    void expectGroove (const TrackData& d, int type, float amount, float nudge, float scale, const char* what)
    {
        EXPECT_EQ (d.shuffleType, type) << what;
        EXPECT_FLOAT_EQ (d.shuffleAmount, amount) << what;
        EXPECT_FLOAT_EQ (d.nudgeMs, nudge) << what;
        EXPECT_FLOAT_EQ (d.velocityScale, scale) << what;
    }

    juce::File fxSamples() { return PackManager::getUserPacksRoot().getChildFile ("fx/samples"); }
}

//==============================================================================
TEST (PackContext, ResolvesTheSelectionIntoGenrePackAndStyle)
{
    PackRig rig;
    auto& packs = rig.processor->packManager;
    ASSERT_EQ (packs.packs.size(), 2u);
    // Copying fx's style under "ghost" gives a style with no pack of that id; it must resolve to
    // the style with no pack.
    packs.styles["ghost"] = packs.styles["fx"];  // a style with no pack of its own

    // Scan order between the two user packs is not fixed, so each is found by id.
    const auto* fx = &packs.packs[packs.packs[0].pack_id == "fx" ? 0 : 1];
    const auto* bare = &packs.packs[packs.packs[0].pack_id == "bare" ? 0 : 1];

    struct Case { const char* selection; const char* genre; const char* family; const PackInfo* pack; const StyleConfig* style; };
    // The pack id is the text before the first "::", matched case-sensitively. "fx", "fx::p1" and
    // "fx::a::b" all give fx with its first source genre, "Techno X". "FX", an empty id and an
    // unknown id give no pack, the default genre and an empty family. "bare" resolves to its pack
    // and family but keeps the default genre and has no style.
    const Case cases[] = {
        { "fx::p1",     "Techno X",      "fx_family", fx,      &packs.styles["fx"] },
        { "fx",         "Techno X",      "fx_family", fx,      &packs.styles["fx"] },
        { "fx::a::b",   "Techno X",      "fx_family", fx,      &packs.styles["fx"] },
        { "FX::p1",     "Hip Hop & Rap", "",          nullptr, nullptr },
        { "::p1",       "Hip Hop & Rap", "",          nullptr, nullptr },
        { "",           "Hip Hop & Rap", "",          nullptr, nullptr },
        { "gone::p1",   "Hip Hop & Rap", "",          nullptr, nullptr },
        { "bare::p",    "Hip Hop & Rap", "sf",        bare,    nullptr },
        { "ghost::p",   "Hip Hop & Rap", "",          nullptr, &packs.styles["ghost"] },
    };

    for (const auto& c : cases)
    {
        // Set directly so only resolveCurrentPack runs, without the preset road's side effects.
        rig.editor->selectedPresetId = c.selection;
        const auto context = rig.editor->resolveCurrentPack();
        EXPECT_EQ (context.genre, juce::String (c.genre)) << c.selection;
        EXPECT_EQ (context.styleFamily, juce::String (c.family)) << c.selection;
        EXPECT_EQ (context.pack, c.pack) << c.selection;
        EXPECT_EQ (context.style, c.style) << c.selection;
    }
}

TEST (PackContext, PresetChoiceDrawsEachGrooveInItsRangeIntoBothCopies)
{
    PackRig rig;
    auto& editor = *rig.editor;
    // Values no preset would draw, in the order type, amount, shift, nudge; they show the preset
    // road leaves the editor's copy alone.
    editor.trackUIStates[2].grooveSettings = { 7, 33.0f, 2, 9.0f };

    std::set<float> amounts;
    // 200 draws from hihat_1's ranges. Every draw must land in [10, 20) for amount and [-5, 5) for
    // nudge and reach both copies. More than 100 distinct amounts show the values are drawn, not
    // fixed.
    for (int i = 0; i < 200; ++i)
    {
        editor.handlePresetSelected ("fx::p1");
        const auto hh = rig.track (2);
        ASSERT_GE (hh.shuffleAmount, 10.0f);
        ASSERT_LT (hh.shuffleAmount, 20.0f);
        ASSERT_GE (hh.nudgeMs, -5.0f);
        ASSERT_LT (hh.nudgeMs, 5.0f);
        const auto engine = rig.engineTrack (2);
        ASSERT_EQ (engine.shuffleType, 4);
        // Exact equality, not a range: the engine receives the very value drawn for patternData.
        ASSERT_EQ (engine.shuffleAmount, hh.shuffleAmount);
        ASSERT_EQ (engine.nudgeMs, hh.nudgeMs);
        ASSERT_EQ (engine.velocityScale, 0.5f);
        amounts.insert (hh.shuffleAmount);
    }
    EXPECT_GT (amounts.size(), 100u);
    EXPECT_EQ (editor.selectedPresetId, "fx::p1");

    // The editor's groove copy and the panel are not touched on this road.
    EXPECT_EQ (editor.trackUIStates[2].grooveSettings.shuffleType, 7);
    EXPECT_EQ (editor.trackUIStates[2].grooveSettings.shuffleAmount, 33.0f);

    // Kick asks for density 2, snare has none (1); velocity scale default 1.0 without a value.
    EXPECT_EQ (editor.sequencerGrid->trackDensity[0], 2);
    EXPECT_EQ (editor.sequencerGrid->rows[0]->density, 2);
    EXPECT_EQ (editor.sequencerGrid->trackDensity[1], 1);
    EXPECT_FLOAT_EQ (rig.track (1).velocityScale, 1.0f);
}

// The style has no "tom": choosing a preset resets Tom; Generate leaves it as it was.
TEST (PackContext, MissingTrackEntryResetsOnPresetRoadAndStaysOnGenerateRoad)
{
    PackRig rig;
    auto& editor = *rig.editor;

    // Puts Tom (track 4) into a non-default state everywhere a road might write: both groove
    // copies, both grid density stores and the editor's groove copy.
    auto dirtyTom = [&]
    {
        rig.setGroove (4, 6, 44.0f, 3.0f, 0.25f);
        editor.sequencerGrid->trackDensity[4] = 2;
        editor.sequencerGrid->rows[4]->setDensity (2);
        editor.trackUIStates[4].grooveSettings = { 6, 44.0f, 1, 3.0f };
    };

    dirtyTom();
    // The preset road resets a track the style does not list: straight groove (type 0, amount 0,
    // nudge 0, scale 1.0) and density 1.
    editor.handlePresetSelected ("fx::p1");
    expectGroove (rig.track (4), 0, 0.0f, 0.0f, 1.0f, "preset road, patternData");
    expectGroove (rig.engineTrack (4), 0, 0.0f, 0.0f, 1.0f, "preset road, engine");
    EXPECT_EQ (editor.sequencerGrid->trackDensity[4], 1);
    EXPECT_EQ (editor.sequencerGrid->rows[4]->density, 1);

    // Same dirty state and same selection, but now on the generate road, which must leave every
    // part of Tom as it was.
    dirtyTom();
    editor.selectedPresetId = "fx::p1";
    editor.applyPackGrooveSettings (editor.resolveCurrentPack());
    expectGroove (rig.track (4), 6, 44.0f, 3.0f, 0.25f, "generate road, patternData");
    expectGroove (rig.engineTrack (4), 6, 44.0f, 3.0f, 0.25f, "generate road, engine");
    EXPECT_EQ (editor.sequencerGrid->trackDensity[4], 2);
    EXPECT_EQ (editor.trackUIStates[4].grooveSettings.shuffleType, 6);
    EXPECT_EQ (editor.trackUIStates[4].grooveSettings.shift, 1);
}

TEST (PackContext, GenerateRoadKeepsEditorGrooveInStepAndLeavesVelocityScale)
{
    PackRig rig;
    auto& editor = *rig.editor;
    // Velocity scale 0.3 on track 2 must survive the generate road even though hihat_1 asks for
    // 0.5.
    rig.setGroove (2, 0, 0.0f, 0.0f, 0.3f);
    editor.trackUIStates[2].grooveSettings = { 0, 0.0f, 3, 0.0f };
    // Selecting track 2 makes the track edit panel the view that must show the new groove.
    editor.selectedTrack = 2;

    // Only the pack id before "::" picks the style; the preset name after it does not matter here.
    editor.selectedPresetId = "fx::whatever";
    editor.applyPackGrooveSettings (editor.resolveCurrentPack());

    const auto hh = rig.track (2);
    EXPECT_EQ (hh.shuffleType, 4);
    EXPECT_FLOAT_EQ (hh.velocityScale, 0.3f);  // velocity_scale is read on the preset road only
    const auto& ui = editor.trackUIStates[2].grooveSettings;
    EXPECT_EQ (ui.shuffleType, 4);
    EXPECT_EQ (ui.shuffleAmount, hh.shuffleAmount);
    EXPECT_EQ (ui.nudgeMs, hh.nudgeMs);
    // The generate road copies type, amount and nudge into the editor and the panel but keeps the
    // user's shift of 3.
    EXPECT_EQ (ui.shift, 3);
    const auto& shown = editor.trackEditPanel->grooveSettings;
    EXPECT_EQ (shown.shuffleType, 4);
    EXPECT_EQ (shown.shuffleAmount, hh.shuffleAmount);
    EXPECT_EQ (shown.shift, 3);

    // No style (empty selection or a style without entries): every track straight, density 1.
    for (const bool emptyStyle : { false, true })
    {
        // Before each pass, all seven tracks get a non-straight groove and density 2, so the reset
        // is visible.
        for (int t = 0; t < 7; ++t)
        {
            rig.setGroove (t, 3, 12.0f, 4.0f, 0.4f);
            editor.sequencerGrid->trackDensity[t] = 2;
            editor.sequencerGrid->rows[t]->setDensity (2);
        }
        // The two ways to have no groove: a style whose track_groove was cleared, or an empty
        // selection, which gives no pack and so no style.
        if (emptyStyle)
        {
            // Cleared only in memory; each test builds its own rig, which writes the style file
            // again.
            rig.fxStyle().track_groove.clear();
            editor.selectedPresetId = "fx::p";
        }
        else
        {
            editor.selectedPresetId = {};
        }
        editor.applyPackGrooveSettings (editor.resolveCurrentPack());
        for (int t = 0; t < 7; ++t)
        {
            expectGroove (rig.track (t), 0, 0.0f, 0.0f, 1.0f, emptyStyle ? "empty style" : "no selection");
            expectGroove (rig.engineTrack (t), 0, 0.0f, 0.0f, 1.0f, emptyStyle ? "empty style" : "no selection");
            EXPECT_EQ (editor.sequencerGrid->trackDensity[t], 1);
            EXPECT_EQ (editor.sequencerGrid->rows[t]->density, 1);
        }
        // The editor's groove copies keep type 4 from the earlier generate road.
        EXPECT_EQ (editor.trackUIStates[2].grooveSettings.shuffleType, 4);  // editor state left alone
    }
}

// The loader already limits these; a style changed in memory must be limited again here.
TEST (PackContext, DensityAndVelocityScaleAreLimited)
{
    PackRig rig;
    auto& editor = *rig.editor;
    // A reference into the loaded style; changing it bypasses the loader's own limits, so only the
    // editor's limiting can produce the expected values.
    auto& groove = rig.fxStyle().track_groove;

    struct Case { int density; float scale; int expectedDensity; float expectedScale; };
    // Density is held to 1..2 and velocity scale to 0..1. Density 0 becomes 1, 4 becomes 2 and -3
    // becomes 1. Scale 1.5 becomes 1.0 and -0.2 becomes 0.0. In-range values pass through
    // unchanged.
    const Case cases[] = { { 0, 1.5f, 1, 1.0f }, { 4, -0.2f, 2, 0.0f }, { 2, 0.7f, 2, 0.7f }, { -3, 0.0f, 1, 0.0f } };
    for (const auto& c : cases)
    {
        groove["snare"].density = c.density;
        groove["snare"].velocity_scale = c.scale;

        editor.handlePresetSelected ("fx::p");
        EXPECT_EQ (editor.sequencerGrid->trackDensity[1], c.expectedDensity) << c.density;
        EXPECT_EQ (editor.sequencerGrid->rows[1]->density, c.expectedDensity) << c.density;
        EXPECT_FLOAT_EQ (rig.track (1).velocityScale, c.expectedScale) << c.scale;
        EXPECT_FLOAT_EQ (rig.engineTrack (1).velocityScale, c.expectedScale) << c.scale;

        // Sets the grid to the other allowed density (3 - 2 = 1, 3 - 1 = 2), so the generate road
        // must actively write the limited density back for the next check to pass.
        editor.sequencerGrid->rows[1]->setDensity (3 - c.expectedDensity);
        editor.sequencerGrid->trackDensity[1] = 3 - c.expectedDensity;
        editor.selectedPresetId = "fx::p";
        editor.applyPackGrooveSettings (editor.resolveCurrentPack());
        EXPECT_EQ (editor.sequencerGrid->trackDensity[1], c.expectedDensity) << "generate road " << c.density;
    }
}

TEST (PackContext, PresetChoiceSetsTheMixInPlayersAndEditorAndSyncsThePattern)
{
    PackRig rig;
    auto& editor = *rig.editor;
    auto& grid = *editor.sequencerGrid;

    // Non-default settings go into both the editor's sample settings and the sample player, so the
    // preset road's resets can be seen, and so can the pitch and filters it leaves alone.
    for (int t = 0; t < 7; ++t)
    {
        auto& s = editor.trackUIStates[(size_t) t].sampleSettings;
        s.pitch = (float) t - 3.0f;
        s.lowCut = 100.0f + (float) t;
        s.highCut = 9000.0f + (float) t;
        s.saturation = 40.0f;
        s.attack = 12.0f;
        s.decay = 300.0f;
        auto& p = rig.processor->drumSynthEngine.samplePlayer.tracks[(size_t) t];
        p.compressor = 0.5f;
        p.saturation = 40.0f;
        p.attack = 12.0f;
        p.decay = 300.0f;
        p.startPoint = 0.25f;
        p.gain = 6.0f;
    }

    // Kick cells at density 1; the style doubles the kick's density.
    for (int i : { 0, 4, 8 })
        grid.rows[0]->stepButtons[i]->active = true;
    // Gives the processor the same cells as the grid, so both sides start equal.
    editor.syncPatternToProcessor();

    // An open panel on track 3 must be refreshed by the preset road too; its gain should read
    // gains[3], which is 0.0.
    editor.showTrackEditPanel (3);
    ASSERT_TRUE (editor.trackEditPanel->isShown);
    editor.handlePresetSelected ("fx::p1");

    // Expected per-track gains that the preset road sets in both the player and the editor.
    const float gains[] = { 1.0f, 0.0f, -4.1f, 0.0f, 0.0f, -4.3f, -7.0f };
    for (int t = 0; t < 7; ++t)
    {
        const auto& p = rig.processor->drumSynthEngine.samplePlayer.tracks[(size_t) t];
        const auto& s = editor.trackUIStates[(size_t) t].sampleSettings;
        EXPECT_FLOAT_EQ (p.gain.load(), gains[t]) << t;
        EXPECT_FLOAT_EQ (s.gain, gains[t]) << t;
        EXPECT_EQ (p.compressor.load(), 0.0f) << t;
        EXPECT_EQ (p.startPoint.load(), 0.0f) << t;
        EXPECT_EQ (p.saturation.load(), 0.0f) << t;
        EXPECT_EQ (p.attack.load(), 0.0f) << t;
        EXPECT_EQ (p.decay.load(), 5000.0f) << t;
        EXPECT_EQ (s.saturation, 0.0f) << t;
        EXPECT_EQ (s.attack, 0.0f) << t;
        EXPECT_EQ (s.decay, 5000.0f) << t;
        // Pitch and both cut filters are not reset; the player ends up holding the editor's values
        // for them.
        EXPECT_EQ (p.pitch.load(), s.pitch) << t;
        EXPECT_EQ (p.lowCut.load(), s.lowCut) << t;
        EXPECT_EQ (p.highCut.load(), s.highCut) << t;
    }
    EXPECT_FLOAT_EQ (editor.trackEditPanel->sampleSettings.gain, 0.0f);
    EXPECT_EQ (editor.trackEditPanel->sampleSettings.saturation, 0.0f);
    EXPECT_EQ (editor.trackEditPanel->sampleSettings.pitch, editor.trackUIStates[3].sampleSettings.pitch);

    // The processor holds the grid's new densities and cells.
    for (int t = 0; t < 7; ++t)
    {
        const auto d = rig.track (t);
        ASSERT_EQ (d.density, grid.trackDensity[t]) << t;
        // Only the first numSteps × density steps are in use, so only those are compared.
        for (int i = 0; i < grid.numSteps * d.density; ++i)
            ASSERT_EQ (d.steps[(size_t) i].active, grid.rows[t]->stepButtons[i]->active) << t << " " << i;
    }
    // Doubling moves cell i to 2i: 0 stays at 0, 4 goes to 8 and 8 goes to 16. That is why step 8
    // is set afterwards and step 4 is clear.
    EXPECT_EQ (rig.track (0).density, 2);
    EXPECT_TRUE (rig.track (0).steps[8].active);
    EXPECT_FALSE (rig.track (0).steps[4].active);

    // One snapshot was taken before the change: undo brings the old densities and cells back.
    ASSERT_EQ (editor.undoStack.size(), 1u);
    editor.undo();
    for (int t = 0; t < 7; ++t)
        EXPECT_EQ (grid.trackDensity[t], 1) << t;
    EXPECT_EQ (grid.rows[0]->density, 1);
    EXPECT_EQ (rig.track (0).density, 1);
    for (int i : { 0, 4, 8 })
    {
        EXPECT_TRUE (grid.rows[0]->stepButtons[i]->active) << i;
        EXPECT_TRUE (rig.track (0).steps[(size_t) i].active) << i;
    }
    // Back at density 1, step 16 lies outside the used range and is inactive in the processor
    // again.
    EXPECT_FALSE (rig.track (0).steps[16].active);
}

// Every built-in pack's listed presets resolve to a genre whose filter presets know them.
TEST (PackContext, BuiltInPresetsReachAFilterThatKnowsThem)
{
    // No rig here, so nothing is written to the user folder and the scan finds the built-in packs.
    auto processor = std::make_unique<KorvaloAudioProcessor>();
    ASSERT_GE (processor->packManager.packs.size(), 4u);
    const auto filterFile = juce::File (KORVALO_SOURCE_DIR).getChildFile ("resources/bundle/preset-filters.json");
    // The filter presets come from the source tree's bundled file and are loaded before the editor
    // is built.
    ASSERT_TRUE (processor->localGenerator.patternFilter->loadPresetsFromFile (filterFile));

    KorvaloNativeEditor editor (*processor);
    std::map<juce::String, int> perPack;
    for (auto* preset : editor.megaDropdown->presets)
    {
        editor.handlePresetSelected (preset->id);
        const auto context = editor.resolveCurrentPack();
        ASSERT_NE (context.pack, nullptr) << preset->id;

        // The pack's genre is mapped to the generator's internal key before that key's filter
        // presets are looked up.
        const auto key = processor->localGenerator.mapGenreToInternal (context.genre);
        // Drops the pack prefix, so "fx::p1" gives "p1"; a string without "::" gives an empty
        // result.
        const auto presetId = preset->id.fromFirstOccurrenceOf ("::", false, false);
        bool known = false;
        for (const auto& f : processor->localGenerator.patternFilter->getPresetsForGenre (key))
            known = known || f.id == presetId;
        EXPECT_TRUE (known) << preset->id << " genre " << context.genre << " key " << key;
        ++perPack[preset->packId];
    }
    // Every scanned pack must have contributed at least one preset to the dropdown.
    for (const auto& pack : processor->packManager.packs)
        EXPECT_GT (perPack[pack.pack_id], 0) << pack.pack_id;
}

//==============================================================================
TEST (PackSamples, AllTracksComeFromTheFirstExistingFolderAndSkipLockedTracks)
{
    PackRig rig;
    auto& editor = *rig.editor;
    auto& paths = rig.processor->samplePaths;
    // Locked track 6 must keep its empty path on every load.
    editor.trackUIStates[6].sampleLocked = true;

    // No selection: no pack, nothing loads.
    editor.selectedPresetId = {};
    editor.loadRandomSamplesFromPack (editor.resolveCurrentPack());
    for (int t = 0; t < 7; ++t)
        EXPECT_TRUE (paths[(size_t) t].isEmpty()) << t;

    editor.selectedPresetId = "fx::p";
    const auto samples = fxSamples();
    // Each round clears the paths and loads again. The file within a folder is random, but the
    // folder rules and skip rules must hold every time.
    for (int round = 0; round < 20; ++round)
    {
        for (auto& p : paths)
            p = {};
        editor.loadRandomSamplesFromPack (editor.resolveCurrentPack());

        const juce::File kick (paths[0]);
        EXPECT_EQ (kick.getParentDirectory(), samples.getChildFile ("Kick"));
        EXPECT_TRUE (kick.hasFileExtension ("wav")) << paths[0];
        // The first snare candidate, "Snares", exists but is empty, and the loader does not go on
        // to "snare", so snare stays empty.
        EXPECT_TRUE (paths[1].isEmpty()) << "first snare folder is empty";
        EXPECT_EQ (juce::File (paths[2]), samples.getChildFile ("Hats/H1.wav"));
        EXPECT_TRUE (paths[3].isEmpty()) << "no clap folder";
        // Tom has no folder of its own; on this road it falls back to the Perc folder.
        EXPECT_EQ (juce::File (paths[4]).getParentDirectory(), samples.getChildFile ("Perc")) << "tom falls back";
        EXPECT_EQ (juce::File (paths[5]).getParentDirectory(), samples.getChildFile ("Perc"));
        EXPECT_TRUE (paths[6].isEmpty()) << "locked";
    }

    editor.selectedPresetId = "gone::p";
    for (auto& p : paths)
        p = {};
    editor.loadRandomSamplesFromPack (editor.resolveCurrentPack());
    EXPECT_TRUE (paths[0].isEmpty());
}

TEST (PackSamples, RandomButtonPicksAnyListedFileAndObeysItsPackRule)
{
    PackRig rig;
    auto& editor = *rig.editor;
    auto& paths = rig.processor->samplePaths;
    const auto kickFolder = fxSamples().getChildFile ("Kick");

    std::set<juce::String> seen;
    editor.selectedPresetId = "fx::p";
    // 300 draws from a folder with three eligible files. All three must be seen, and the assert
    // shows that the nested sub folder, the .ogg name and notes.txt are never taken.
    for (int i = 0; i < 300; ++i)
    {
        paths[0] = {};
        editor.loadRandomSampleForTrack (0);
        const juce::File picked (paths[0]);
        ASSERT_EQ (picked.getParentDirectory(), kickFolder) << paths[0];  // never sub/ or a stray file
        seen.insert (picked.getFileName());
    }
    EXPECT_EQ (seen, (std::set<juce::String> { "K1.wav", "K2.wav", "K3.WAV" }));

    // Tom has no tom folder of its own; the button does not fall back to percussion.
    editor.loadRandomSampleForTrack (4);
    EXPECT_TRUE (paths[4].isEmpty());

    // A locked track and tracks out of range do nothing.
    editor.trackUIStates[5].sampleLocked = true;
    editor.loadRandomSampleForTrack (5);
    EXPECT_TRUE (paths[5].isEmpty());
    // Indices -1 and 7 lie outside the seven tracks and must neither crash nor change a path.
    editor.loadRandomSampleForTrack (-1);
    editor.loadRandomSampleForTrack (7);

    // Empty selection: the first pack in scan order; a missing pack: nothing.
    auto& packs = rig.processor->packManager.packs;
    // With two packs, this puts "fx" first in scan order, which is what an empty selection falls
    // back to.
    if (packs.front().pack_id != "fx")
        std::swap (packs.front(), packs.back());
    editor.selectedPresetId = {};
    editor.loadRandomSampleForTrack (2);
    EXPECT_EQ (juce::File (paths[2]), fxSamples().getChildFile ("Hats/H1.wav"));

    // Moves "bare" to the front. It has no samples, so nothing loads, which shows the fallback
    // uses only the first pack and tries no other.
    std::swap (packs.front(), packs.back());
    paths[2] = {};
    editor.loadRandomSampleForTrack (2);  // the first pack is now "bare", which has no samples
    EXPECT_TRUE (paths[2].isEmpty());

    // An unknown pack id does not fall back to the first pack either.
    editor.selectedPresetId = "gone::p";
    editor.loadRandomSampleForTrack (2);
    EXPECT_TRUE (paths[2].isEmpty());
}
