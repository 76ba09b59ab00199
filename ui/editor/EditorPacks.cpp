// Pack context, style groove, random pack samples and the browser's backdrop.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "PacksNavigationView.h"
#include "PresetsScrollView.h"

#include <algorithm>

namespace
{
    // Ties the selected preset's pack to the editor. It finds the pack and style named by the
    // selection, applies the style's per-track groove (shuffle, nudge, velocity scale, density) to
    // the processor and the grid, and picks random sample files from the pack's sample folders.
    // Selections take the form packId::presetId, and each lookup goes through packIdOfSelection.
    // Groove values are drawn uniformly between each entry's minimum and maximum, so selecting the
    // same preset again can give different timing. Sample loads are gathered so all their failures
    // appear on one card, and the browser's backdrop covers the editor beneath the browser while
    // it is open.
    constexpr int numEditorTracks = 7;
    const char* const defaultGenre = "Hip Hop & Rap";

    // Keys of a style's per-track groove entries, by track.
    const char* const grooveKeys[numEditorTracks] = { "kick", "snare", "hihat_1", "clap", "tom", "perc", "hihat_2" };

    // Accepts tracks 0 to 6 and rejects -1, which selectedTrack holds when no panel is open.
    bool isEditorTrack (int track) { return track >= 0 && track < numEditorTracks; }

    // The pack id of a selection "packId::presetId": the text before the first "::", or the
    // whole text when it holds none.
    juce::String packIdOfSelection (const juce::String& selection)
    {
        const int split = selection.indexOf ("::");
        return split < 0 ? selection : selection.substring (0, split);
    }

    // A linear search that returns the first match, so a duplicated id resolves to the earlier
    // pack; returns null when none matches.
    const PackInfo* findPack (const PackManager& packs, const juce::String& packId)
    {
        for (const auto& pack : packs.packs)
            if (pack.pack_id == packId)
                return &pack;
        return nullptr;
    }

    // Returns null when the style map has no entry for the pack id.
    const StyleConfig* findStyle (const PackManager& packs, const juce::String& packId)
    {
        auto it = packs.styles.find (packId);
        return it != packs.styles.end() ? &it->second : nullptr;
    }

    // Sample folder names per track, tried in order. The all-tracks load lets Tom fall back to
    // the percussion folders; a waveform's own random button does not.
    const juce::StringArray& sampleFolderCandidates (int track, bool allTracks)
    {
        // Indexed by track with no bounds check here, so callers pass 0 to 6. The two hat lists
        // differ only in their numbered folder.
        static const juce::StringArray lists[] = {
            { "Kicks", "Kick", "kicks", "kick" },
            { "Snares", "Snare", "snares", "snare" },
            { "Hats", "HiHats", "HiHat", "Hats_1", "hats" },
            { "Claps", "Clap", "claps", "clap" },
            { "Toms", "Tom", "toms", "tom" },
            { "Perc", "Percs", "Percussion", "perc", "Misc", "misc" },
            { "Hats", "HiHats", "HiHat", "Hats_2", "hats" },
        };
        static const juce::StringArray tomWithPercussion { "Toms", "Tom", "toms", "tom", "Perc", "Percs", "perc" };

        // Track 4 is the tom track, as grooveKeys[4] shows.
        if (track == 4 && allTracks)
            return tomWithPercussion;
        return lists[track];
    }

    // The track's sample files in the pack: the files directly inside the first existing
    // candidate folder whose extension is a sample type (any case), sorted by name so the
    // order does not depend on the file system.
    juce::Array<juce::File> findTrackSampleFiles (const juce::File& packFolder, int track, bool allTracks)
    {
        static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".mp3", ".flac" };

        juce::Array<juce::File> files;
        const auto samplesRoot = packFolder.getChildFile ("samples");
        for (const auto& name : sampleFolderCandidates (track, allTracks))
        {
            const auto folder = samplesRoot.getChildFile (name);
            if (! folder.isDirectory())
                continue;

            // Non-recursive: files inside subfolders of the candidate folder are not found.
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
                if (extensions.contains (file.getFileExtension().toLowerCase()))
                    files.add (file);

            std::sort (files.begin(), files.end(),
                       [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
            // Stops at the first folder that exists even when it holds no sample files, so an
            // empty existing folder yields an empty list without trying later names.
            break;
        }
        return files;
    }

    // velocityScale is optional; passing null leaves the track's current scale unchanged.
    void writeGroove (KorvaloAudioProcessor& processor, int track, int type, float amount, float nudge,
                      const float* velocityScale)
    {
        processor.editTrack (track, [&] (TrackData& data)
        {
            data.shuffleType = type;
            data.shuffleAmount = amount;
            data.nudgeMs = nudge;
            if (velocityScale != nullptr)
                data.velocityScale = *velocityScale;
        });
    }
}

//==============================================================================
KorvaloNativeEditor::CurrentPackContext KorvaloNativeEditor::resolveCurrentPack() const
{
    // With no selection, every field stays at its default. The pack and the style are looked up
    // separately, so either may be null on its own. The genre is taken from the pack's first
    // source genre only when it has one.
    CurrentPackContext context;
    if (selectedPresetId.isEmpty())
        return context;

    const auto packId = packIdOfSelection (selectedPresetId);
    const auto& packs = audioProcessor.packManager;
    context.pack = findPack (packs, packId);
    context.style = findStyle (packs, packId);

    if (context.pack != nullptr)
    {
        if (! context.pack->source_genres.isEmpty())
            context.genre = context.pack->source_genres[0];
        context.styleFamily = context.pack->style_family;
    }
    return context;
}

// Straight timing, full velocity and single density on every track.
static void resetAllGrooves (KorvaloAudioProcessor& processor, SequencerGrid& grid)
{
    // Also resets the density in the grid model and on each row that exists.
    const float fullScale = 1.0f;
    for (int t = 0; t < numEditorTracks; ++t)
    {
        writeGroove (processor, t, 0, 0.0f, 0.0f, &fullScale);
        grid.trackDensity[t] = 1;
        if (auto* row = grid.rows[t])
            row->setDensity (1);
    }
}

// Clamps density to 1 or 2; for example, a style asking for 3 gets 2 and one asking for 0 gets 1.
static void setGridDensity (SequencerGrid& grid, int track, int density)
{
    density = juce::jlimit (1, 2, density);
    grid.trackDensity[track] = density;
    if (auto* row = grid.rows[track])
        row->setDensity (density);
}

// Tracks missing from the style's groove map keep their current groove and density here, and the
// velocity scale is never touched. The drawn values are also copied into trackUIStates so the
// panel can show them.
void KorvaloNativeEditor::applyPackGrooveSettings (const CurrentPackContext& context)
{
    if (context.style == nullptr || context.style->track_groove.empty())
    {
        resetAllGrooves (audioProcessor, *sequencerGrid);
        return;
    }

    juce::Random random;
    const auto& grooves = context.style->track_groove;
    for (int t = 0; t < numEditorTracks; ++t)
    {
        auto it = grooves.find (grooveKeys[t]);
        if (it == grooves.end())
            continue;

        const auto& e = it->second;
        const float r1 = random.nextFloat();
        const float r2 = random.nextFloat();
        // A uniform draw between min and max; for example, an amount range of 0.2 to 0.6 with r1 =
        // 0.5 gives 0.4.
        const float amount = e.amount_min + (e.amount_max - e.amount_min) * r1;
        const float nudge = e.nudge_min_ms + (e.nudge_max_ms - e.nudge_min_ms) * r2;

        writeGroove (audioProcessor, t, e.shuffle_type, amount, nudge, nullptr);
        setGridDensity (*sequencerGrid, t, e.density);

        auto& groove = trackUIStates[(size_t) t].grooveSettings;
        groove.shuffleType = e.shuffle_type;
        groove.shuffleAmount = amount;
        groove.nudgeMs = nudge;
    }

    // Only the open track's panel is refreshed. Other tracks' states are read when their panel
    // opens.
    if (isEditorTrack (selectedTrack))
        trackEditPanel->setGrooveSettings (trackUIStates[(size_t) selectedTrack].grooveSettings);
}

void KorvaloNativeEditor::handlePresetSelected (const juce::String& presetId)
{
    selectedPresetId = presetId;
    const auto* style = findStyle (audioProcessor.packManager, packIdOfSelection (presetId));

    // The densities below change the grid's cells: keep the old pattern for undo and hand the
    // new one to the processor afterwards.
    saveUndoState();

    // Draws values the same way as applyPackGrooveSettings. Here, though, tracks absent from the
    // style get straight timing, full scale and density 1, and the style's velocity scale is
    // clamped into 0 to 1.
    if (style != nullptr && ! style->track_groove.empty())
    {
        juce::Random random;
        const auto& grooves = style->track_groove;
        for (int t = 0; t < numEditorTracks; ++t)
        {
            auto it = grooves.find (grooveKeys[t]);
            if (it == grooves.end())
            {
                const float fullScale = 1.0f;
                writeGroove (audioProcessor, t, 0, 0.0f, 0.0f, &fullScale);
                setGridDensity (*sequencerGrid, t, 1);
                continue;
            }

            const auto& e = it->second;
            const float r1 = random.nextFloat();
            const float r2 = random.nextFloat();
            const float amount = e.amount_min + (e.amount_max - e.amount_min) * r1;
            const float nudge = e.nudge_min_ms + (e.nudge_max_ms - e.nudge_min_ms) * r2;
            const float scale = juce::jlimit (0.0f, 1.0f, e.velocity_scale);

            writeGroove (audioProcessor, t, e.shuffle_type, amount, nudge, &scale);
            setGridDensity (*sequencerGrid, t, e.density);
        }
    }
    else
    {
        resetAllGrooves (audioProcessor, *sequencerGrid);
    }

    // Hands the pattern to the processor only after all grid density changes, then resets every
    // track's sound settings.
    syncPatternToProcessor();
    applyDefaultSampleSettings();

    // The sample settings were just reset, so an open panel is refreshed to show the defaults.
    if (trackEditPanel->isShown && isEditorTrack (trackEditPanel->currentTrack))
        trackEditPanel->setSampleSettings (trackUIStates[(size_t) trackEditPanel->currentTrack].sampleSettings);

    repaint();
}

void KorvaloNativeEditor::applyDefaultSampleSettings()
{
    for (int t = 0; t < numEditorTracks; ++t)
    {
        auto& settings = trackUIStates[(size_t) t].sampleSettings;
        // Each track starts from its own entry in defaultTrackGainsDb.
        settings.gain = defaultTrackGainsDb[(size_t) t];
        // The editor keeps what the player now plays, so the panel and saved patterns match it.
        settings.saturation = 0.0f;
        settings.attack = 0.0f;
        settings.decay = 5000.0f;
        // Pushes each track's settings to its player one track at a time.
        applySoundSettingsToPlayer (t);
    }
}

//==============================================================================
std::vector<std::pair<int, juce::File>> KorvaloNativeEditor::pickRandomPackSamples (const CurrentPackContext& context) const
{
    // Returns at most one pick per track. Tracks with no files or a locked sample are skipped, so
    // the result may be empty.
    std::vector<std::pair<int, juce::File>> picks;
    if (context.pack == nullptr)
        return picks;

    juce::Random random;
    for (int t = 0; t < numEditorTracks; ++t)
    {
        const auto files = findTrackSampleFiles (context.pack->folder, t, true);
        if (files.isEmpty() || trackUIStates[(size_t) t].sampleLocked)
            continue;

        // nextInt(n) gives 0 to n-1, a valid index because files is non-empty at this point.
        picks.emplace_back (t, files[random.nextInt (files.size())]);
    }
    return picks;
}

void KorvaloNativeEditor::loadRandomSamplesFromPack (const CurrentPackContext& context)
{
    loadPackSamples (pickRandomPackSamples (context));
}

int KorvaloNativeEditor::loadPackSamples (const std::vector<std::pair<int, juce::File>>& picks)
{
    // Every file that does not load is named on one card.
    juce::StringArray failures;
    for (const auto& [track, file] : picks)
        if (const auto failure = loadSample (track, file); failure.isNotEmpty())
            failures.add (failure);

    showLoadFailures ("Sample Not Loaded", failures);
    // Returns how many picks loaded; for example, 7 picks with 2 failures gives 5. An empty
    // failure text from loadSample counts as a success.
    return (int) picks.size() - failures.size();
}

// Explains why a random load found nothing to pick. It checks only whether some track has files,
// not the locks, so the locked message presumes the caller already found no picks.
juce::String KorvaloNativeEditor::whyNoPackSamples (const CurrentPackContext& context) const
{
    if (context.pack == nullptr)
        return "No pack is selected.";

    const auto name = "\"" + context.pack->display_name + "\"";
    for (int t = 0; t < numEditorTracks; ++t)
        if (! findTrackSampleFiles (context.pack->folder, t, true).isEmpty())
            return "Every track that " + name + " has samples for has its sample locked.";

    return "The pack " + name + " has no samples.";
}

void KorvaloNativeEditor::loadRandomSampleForTrack (int track)
{
    if (! isEditorTrack (track) || trackUIStates[(size_t) track].sampleLocked)
        return;

    const auto& packs = audioProcessor.packManager;
    const PackInfo* pack = nullptr;
    // With no selection, falls back to the first pack, if there is one.
    if (selectedPresetId.isEmpty())
        pack = packs.packs.empty() ? nullptr : &packs.packs.front();
    else
        pack = findPack (packs, packIdOfSelection (selectedPresetId));

    if (pack == nullptr)
        return;

    // allTracks is false, so the tom track does not fall back to the percussion folders here.
    const auto files = findTrackSampleFiles (pack->folder, track, false);
    if (files.isEmpty())
        return;

    juce::Random random;
    loadSampleFromFile (track, files[random.nextInt (files.size())]);
}

//==============================================================================
void KorvaloNativeEditor::handleBrowserOpenChanged (bool isOpen)
{
    // Sizes the backdrop over the whole editor and raises it first, then the browser above it, so
    // the browser stays on top. Passing false to toFront keeps either from taking keyboard focus.
    if (isOpen)
        megaDropdownBackdrop.setBounds (0, 0, getWidth(), getHeight());
    megaDropdownBackdrop.setVisible (isOpen);
    if (isOpen)
    {
        megaDropdownBackdrop.toFront (false);
        megaDropdown->toFront (false);
    }
}

// Does nothing when the browser is already closed, so its callbacks never fire twice for one
// close.
void KorvaloNativeEditor::closeBrowserFromBackdrop()
{
    auto& browser = *megaDropdown;
    if (! browser.isOpen)
        return;

    browser.isOpen = false;
    browser.packsView->setVisible (false);
    browser.presetsView->setVisible (false);
    if (browser.onOpenChanged)
        browser.onOpenChanged (false);
    if (browser.onLayoutChanged)
        browser.onLayoutChanged (false);
    // Layout and repaint run after the open flag and the views change, so the browser lays itself
    // out in its closed state.
    browser.resized();
    browser.repaint();
}
