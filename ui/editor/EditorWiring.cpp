// Wiring of the widgets' notifications, the pattern sync and the grid's handlers.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

namespace
{
    // True for an existing track index, 0 up to numTracks - 1; the handlers test it before
    // indexing the grid's rows or the UI state arrays.
    bool isTrack (int track) { return track >= 0 && track < numTracks; }
    // True for a step index that fits the processor's step array; the handlers here check it or
    // clamp to it before writing a cell to the processor.
    bool isProcessorStep (int step) { return step >= 0 && step < TrackData::maxSteps; }
}

//==============================================================================
void KorvaloNativeEditor::wireSequencerGrid()
{
    // Each grid notification is routed to one editor handler; the lambdas capture this, so the
    // editor must outlive the grid that holds them.
    auto& grid = *sequencerGrid;
    grid.onStepToggled = [this] (int t, int s, bool a, float v, float p) { handleStepToggled (t, s, a, v, p); };
    grid.onPatternChanged = [this] { handlePatternChanged(); };
    grid.onBeforeRandomize = [this] { saveUndoState(); };
    // Selecting a step needs no reaction from the editor, so this callback does nothing.
    grid.onStepSelected = [] (int, int) {};
    // The grid reports only the changed flag, so the other flag is read back from the row; a
    // missing row or an out-of-range track counts as not soloed, and the processor receives both
    // flags together.
    grid.onMuteChanged = [this] (int t, bool muted)
    {
        const auto* row = isTrack (t) ? sequencerGrid->rows[t] : nullptr;
        handleMuteSoloChanged (t, muted, row != nullptr && row->solo);
    };
    grid.onSoloChanged = [this] (int t, bool solo)
    {
        // Mirror of the mute case: the row's current mute flag travels with the new solo state.
        const auto* row = isTrack (t) ? sequencerGrid->rows[t] : nullptr;
        handleMuteSoloChanged (t, row != nullptr && row->muted, solo);
    };
    grid.onLockChanged = [this] (int t, bool locked) { handleLockChanged (t, locked); };
    grid.onStepParamsChanged = [this] (int t, int s, int r, float p) { handleStepParamsChanged (t, s, r, p); };
    grid.onDensityChanged = [this] (int t, int d) { handleDensityChanged (t, d); };
    grid.onTogglePlay = [this] { togglePlayback(); };
    grid.onEditTrack = [this] (int t) { showTrackEditPanel (t); };
    grid.onGenerate = [this]
    {
        // Looked up at call time, so the grid's generate action does whatever the header button's
        // onClick does, and nothing while that callback is unset.
        if (generateButton.onClick)
            generateButton.onClick();
    };
    grid.onRandomizeTrack = [this] (int t) { regenerateTrack (t); };
}

void KorvaloNativeEditor::wireTransportBar()
{
    auto& bar = *transportBar;
    // Each transport notification forwards its value to one editor handler with nothing added.
    bar.onPlayToggled = [this] (bool playing) { handlePlayToggled (playing); };
    bar.onNumStepsChanged = [this] (int n) { handleNumStepsChanged (n); };
    bar.onClearPattern = [this] { handleClearPattern(); };
    bar.onExportClicked = [this] { handleExportClicked(); };
    bar.onMidiOnlyChanged = [this] (bool midiOnly) { handleMidiOnlyChanged (midiOnly); };
}

void KorvaloNativeEditor::wireTrackEditPanel()
{
    auto& panel = *trackEditPanel;
    panel.onClose = [this] { closeTrackEditPanel(); };
    panel.onLoadSample = [this] (int t) { chooseSampleFile (t); };
    panel.onSampleLockChanged = [this] (int t, bool locked) { handleSampleLockFromPanel (t, locked); };
    panel.onPreviewSample = [this] (int t) { previewTrack (t); };
    panel.onSampleSettingsChanged = [this] (int t, const TrackEditPanel::SampleSettings& s) { handleSampleSettingsChanged (t, s); };
    panel.onDynamicsSettingsChanged = [this] (int t, const TrackEditPanel::DynamicsSettings& s) { handleDynamicsSettingsChanged (t, s); };
    panel.onEuclideanSettingsChanged = [this] (int t, const TrackEditPanel::EuclideanSettings& s) { handleEuclideanSettingsChanged (t, s); };
    panel.onGrooveSettingsChanged = [this] (int t, const TrackEditPanel::GrooveSettings& s) { handleGrooveSettingsChanged (t, s); };
    panel.onShiftPattern = [this] (int t, int delta) { shiftTrackPattern (t, delta); };
    panel.onApplyEuclidean = [this] (int t, const juce::Array<bool>& pattern) { applyEuclideanPattern (t, pattern); };
    panel.onSampleDropped = [this] (int t, const juce::File& file) { loadSampleFromFile (t, file); };
    panel.onRandomizeSteps = [this] (int t) { randomizeTrackSteps (t); };
    panel.onHumanize = [this] (int t) { humanizeTrack (t); };
    panel.onStepVelocityChanged = [this] (int t, int s, float v, bool a) { handleStepVelocityChanged (t, s, v, a); };
    // The undo snapshot is taken when a velocity edit starts, before any changed value reaches
    // handleStepVelocityChanged.
    panel.onVelocityEditStarted = [this] { saveUndoState(); };
    panel.onVelocityEditEnded = [this] { handleVelocityEditEnded(); };
    // The velocity bars are rebuilt from the grid only on request, so showing the dynamics tab
    // refreshes them.
    panel.onDynamicsTabShown = [this] (int t) { updateVelocityDisplay (t); };
}

void KorvaloNativeEditor::wireSampleOverview()
{
    auto& overview = *sampleOverview;
    overview.onTrackClicked = [this] (int t) { showTrackEditPanel (t); };
    // A sample dropped on the overview goes through the same loadSampleFromFile as one dropped on
    // the edit panel; only the lock handlers differ by source.
    overview.onSampleDropped = [this] (int t, const juce::File& file) { loadSampleFromFile (t, file); };
    overview.onSampleLockChanged = [this] (int t, bool locked) { handleSampleLockFromOverview (t, locked); };
    overview.onRandomizeSample = [this] (int t) { loadRandomSampleForTrack (t); };
    overview.onPreviewSample = [this] (int t) { previewTrack (t); };
    overview.onSaveKit = [this] { saveKit(); };
    overview.onLoadKit = [this] { loadKit(); };
}

void KorvaloNativeEditor::wireExportPanel()
{
    auto& panel = *exportPanel;
    // Closing only hides the panel; the object stays alive for the next export.
    panel.onClose = [this] { exportPanel->setVisible (false); };
    // The panel calls these renderers with the set of chosen track indices and receives whatever
    // the editor's MIDI and WAV render functions return.
    panel.midiRenderer = [this] (const std::set<int>& tracks) { return renderMidiExport (tracks); };
    panel.wavRenderer = [this] (const std::set<int>& tracks) { return generateAudioFromPattern (tracks); };
}

void KorvaloNativeEditor::wireBrowser()
{
    auto& browser = *megaDropdown;
    browser.onPresetSelected = [this] (const juce::String& id) { handlePresetSelected (id); };
    // The flag is ignored: any layout change of the browser lays out and repaints the whole
    // editor.
    browser.onLayoutChanged = [this] (bool)
    {
        resized();
        repaint();
    };
    // A click on the backdrop closes the browser; the backdrop's own mouseDown also forwards the
    // press to a small control beneath it.
    megaDropdownBackdrop.onClick = [this] { closeBrowserFromBackdrop(); };
    addAndMakeVisible (megaDropdownBackdrop);
    browser.onOpenChanged = [this] (bool isOpen) { handleBrowserOpenChanged (isOpen); };
}

void KorvaloNativeEditor::wireHeaderButtons()
{
    generateButton.onClick = [this] { generate(); };
    generateButton.onOptionsClick = [this] { showGenerateOptions(); };
    addAndMakeVisible (generateButton);
    patternsButton.onClick = [this] { showPatternsMenu(); };
    addAndMakeVisible (patternsButton);

    undoButton = std::make_unique<IconOnlyButton> (&IconOnlyButton::paintUndoArrow);
    undoButton->onClick = [this] { undo(); };
    // Undo and redo are created disabled; nothing in this method enables them.
    undoButton->setEnabled (false);
    addAndMakeVisible (*undoButton);

    redoButton = std::make_unique<IconOnlyButton> (&IconOnlyButton::paintRedoArrow);
    redoButton->onClick = [this] { redo(); };
    redoButton->setEnabled (false);
    addAndMakeVisible (*redoButton);
}

//==============================================================================
void KorvaloNativeEditor::syncPatternToProcessor()
{
    // Each track pushes numSteps × its density cells, e.g. 16 steps at density 2 gives 32;
    // syncTrackToProcessor caps that count at TrackData::maxSteps.
    for (int t = 0; t < numTracks; ++t)
        syncTrackToProcessor (t, sequencerGrid->numSteps * sequencerGrid->trackDensity[t]);

    // handleStepToggled rebuilds the pre-toggle cell for undo from this snapshot, so it must be
    // refreshed after every full sync.
    lastSeenPattern = sequencerGrid->getPatternData();
}

void KorvaloNativeEditor::syncTrackToProcessor (int track, int cells)
{
    const auto* row = sequencerGrid->rows[track];
    // A missing row sends unmuted, unsoloed settings, and each of its cells goes over as inactive
    // with velocity 0 and probability 1, so the processor's steps are still overwritten.
    const bool muted = row != nullptr && row->muted;
    const bool solo = row != nullptr && row->solo;

    // Length, resolution 1, density, mute and solo are sent before the cells are pushed.
    audioProcessor.updateTrackSettings (track, sequencerGrid->numSteps, 1, sequencerGrid->trackDensity[track], muted, solo);

    // The ratchet is not part of the grid's pattern: the processor keeps it, and a cell
    // rebuilt by a length or density change shows it again.
    const int pushed = juce::jmin (cells, TrackData::maxSteps);
    audioProcessor.editTrack (track, [&] (TrackData& data)
    {
        for (int i = 0; i < pushed; ++i)
        {
            auto* button = row != nullptr ? row->stepButtons[i] : nullptr;
            auto& step = data.steps[(size_t) i];
            step.active = button != nullptr && button->active;
            // Grid velocities run 0..1 and the processor stores 0..127: 0.5 becomes 63.5 here,
            // unrounded, unlike the truncation in handleStepToggled.
            step.velocity = (button != nullptr ? button->velocity : 0.0f) * 127.0f;
            step.probability = button != nullptr ? button->probability : 1.0f;
            // Only a differing ratchet triggers a repaint, so an unchanged row causes no redraws.
            if (button != nullptr && button->ratchet != step.ratchet)
            {
                button->ratchet = step.ratchet;
                button->repaint();
            }
        }
    });
}

void KorvaloNativeEditor::updateVelocityDisplay (int track)
{
    // A negative index means no selection; an index past the last track falls back to density 1,
    // no row and default dynamics, giving inactive bars at the default minimum.
    if (track < 0)
        return;

    const int density = isTrack (track) ? sequencerGrid->trackDensity[track] : 1;
    const int cells = sequencerGrid->numSteps * density;
    const auto* row = isTrack (track) ? sequencerGrid->rows[track] : nullptr;
    const auto& dynamics = isTrack (track) ? trackUIStates[(size_t) track].dynamicsSettings
                                           : TrackEditPanel::DynamicsSettings {};

    auto& display = trackEditPanel->velocityDisplay;
    display.velocities.clear();
    display.activeSteps.clear();

    for (int i = 0; i < cells; ++i)
    {
        const auto* button = row != nullptr ? row->stepButtons[i] : nullptr;
        const float velocity = button != nullptr ? button->velocity : 0.0f;
        // Each bar maps the grid velocity into the track's dynamics range: min 0.2, max 0.8 and
        // velocity 0.5 give 0.2 + 0.5 × 0.6 = 0.5.
        display.velocities.push_back (dynamics.velocityMin + velocity * (dynamics.velocityMax - dynamics.velocityMin));
        display.activeSteps.push_back (button != nullptr && button->active);
    }

    display.repaint();
    trackEditPanel->setSequenceSteps (cells);
}

//==============================================================================
void KorvaloNativeEditor::handleStepToggled (int track, int step, bool active, float velocity, float probability)
{
    // While the grid is being refreshed from the processor, returning here keeps those
    // programmatic changes from being written back or put on the undo stack.
    if (isRefreshingFromProcessor)
        return;

    // The grid has already changed the cell: the snapshot takes it back as it was.
    auto before = sequencerGrid->getPatternData();
    if (isTrack (track) && track < before.size() && step >= 0 && step < before.getReference (track).size())
    {
        auto& cell = before.getReference (track).getReference (step);
        const bool seen = track < lastSeenPattern.size() && step < lastSeenPattern.getReference (track).size();
        // The last seen cell also restores velocity and probability; without it only the active
        // flag can be inverted.
        if (seen)
            cell = lastSeenPattern.getReference (track)[step];
        else
            cell.active = ! active;
    }
    // The rebuilt pre-toggle pattern is stored, not the live one, so undo brings back the cell as
    // it was.
    saveUndoState (before);

    if (isProcessorStep (step))
    {
        audioProcessor.editTrack (track, [&] (TrackData& data)
        {
            auto& s = data.steps[(size_t) step];
            s.active = active;
            // Velocity is truncated to a whole 0..127 value: 0.5 × 127 = 63.5 becomes 63.
            s.velocity = (float) (int) (velocity * 127.0f);
            s.probability = probability;
        });
    }

    // Only the selected track's bars are on show, so only they are rebuilt.
    if (track == selectedTrack)
        updateVelocityDisplay (track);

    // The post-toggle pattern becomes the base for the next toggle's undo snapshot.
    lastSeenPattern = sequencerGrid->getPatternData();
}

void KorvaloNativeEditor::handlePatternChanged()
{
    if (isRefreshingFromProcessor)
        return;

    // A pattern-wide change resyncs every track and refreshes the snapshot, then redraws the
    // selected track's bars.
    syncPatternToProcessor();
    if (selectedTrack >= 0)
        updateVelocityDisplay (selectedTrack);
}

void KorvaloNativeEditor::handleMuteSoloChanged (int track, bool muted, bool solo)
{
    if (isRefreshingFromProcessor)
        return;

    // Density is sent again unchanged so that this call alters only the mute and solo flags; an
    // out-of-range track sends density 1.
    const int density = isTrack (track) ? sequencerGrid->trackDensity[track] : 1;
    audioProcessor.updateTrackSettings (track, sequencerGrid->numSteps, 1, density, muted, solo);
}

void KorvaloNativeEditor::handleLockChanged (int track, bool locked)
{
    // trackLocked is indexed directly, so out-of-range tracks are ignored.
    if (isTrack (track))
        audioProcessor.trackLocked[(size_t) track] = locked;
}

void KorvaloNativeEditor::handleStepParamsChanged (int track, int step, int ratchet, float probability)
{
    if (isRefreshingFromProcessor || ! isTrack (track) || ! isProcessorStep (step))
        return;

    // Only ratchet and probability change; the active flag and velocity stay as the processor
    // holds them.
    audioProcessor.editTrack (track, [&] (TrackData& data)
    {
        auto& s = data.steps[(size_t) step];
        s.ratchet = ratchet;
        s.probability = probability;
    });

    // The menu changed the cell: the next toggle's undo snapshot must see it.
    lastSeenPattern = sequencerGrid->getPatternData();
}

void KorvaloNativeEditor::handleDensityChanged (int track, int density)
{
    if (isRefreshingFromProcessor)
        return;

    const auto* row = isTrack (track) ? sequencerGrid->rows[track] : nullptr;
    // The processor gets the new density first; syncPatternToProcessor then reads the grid's
    // trackDensity and pushes the resized cell list.
    audioProcessor.updateTrackSettings (track, sequencerGrid->numSteps, 1, density,
                                        row != nullptr && row->muted, row != nullptr && row->solo);
    syncPatternToProcessor();

    if (track == selectedTrack && isTrack (track))
    {
        updateVelocityDisplay (track);
        trackEditPanel->setSequenceSteps (sequencerGrid->numSteps * sequencerGrid->trackDensity[track]);
    }
}

void KorvaloNativeEditor::togglePlayback()
{
    // The choice follows the processor's atomic playing flag rather than any UI copy of it.
    if (audioProcessor.isPlaying.load())
        audioProcessor.stopPlayback();
    else
        audioProcessor.startPlayback();
}
