// The track edit panel's and the transport bar's handlers.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "Theme.h"

namespace
{
    // Handles what the track edit panel and the transport bar report. It opens and closes the
    // panel for a track, writes sample, dynamics, groove, Euclidean and lock settings into the
    // per-track UI state and the processor, and edits a row's step cells by shifting, Euclidean
    // fill, randomising, humanising and clearing. Most pattern edits save an undo snapshot first,
    // change the grid's StepButton cells through setCellActive, and then call
    // syncPatternToProcessor so the processor plays what the grid shows. A row's step count is
    // numSteps times that track's density. The transport handlers pass play, step-count and
    // MIDI-only changes to the processor.
    bool isTrack (int track) { return track >= 0 && track < numTracks; }

    // Repaints only on a real change, so callers that also set velocity repaint again themselves.
    void setCellActive (StepButton& cell, bool active)
    {
        if (cell.active != active)
        {
            cell.active = active;
            cell.repaint();
        }
    }
}

//==============================================================================
void KorvaloNativeEditor::showTrackEditPanel (int track)
{
    // Asking for the track that is already open closes the panel instead of reopening it.
    if (track == selectedTrack)
    {
        closeTrackEditPanel();
        return;
    }

    auto& panel = *trackEditPanel;
    selectedTrack = track;
    panel.currentTrack = track;
    panel.isShown = true;
    const auto colour = Theme::getTrackColor (track);

    panel.titleLabel.setText (Theme::getTrackName (track), juce::dontSendNotification);
    panel.titleLabel.setFont (Theme::Fonts::getMonoBold (11.0f));
    panel.titleLabel.setColour (juce::Label::textColourId, colour);

    juce::Slider* sliders[] = { &panel.gainSlider, &panel.pitchSlider, &panel.saturationSlider,
                                &panel.lowCutSlider, &panel.highCutSlider, &panel.minVelocitySlider,
                                &panel.maxVelocitySlider, &panel.amountSlider, &panel.shiftSlider,
                                &panel.nudgeSlider, &panel.hitsSlider, &panel.rotationSlider };
    juce::Label* valueLabels[] = { &panel.gainValueLabel, &panel.pitchValueLabel, &panel.saturationValueLabel,
                                   &panel.lowCutValueLabel, &panel.highCutValueLabel, &panel.minVelocityValueLabel,
                                   &panel.maxVelocityValueLabel, &panel.amountValueLabel, &panel.shiftValueLabel,
                                   &panel.nudgeValueLabel, &panel.hitsValueLabel, &panel.rotationValueLabel };
    for (auto* slider : sliders)
        slider->setColour (juce::Slider::rotarySliderFillColourId, colour);
    for (auto* label : valueLabels)
        label->setColour (juce::Label::textColourId, colour);

    panel.velocityDisplay.trackColor = colour;
    panel.grooveDisplay.trackColor = colour;
    panel.euclideanPreview.trackColor = colour;
    panel.velocityDisplay.repaint();
    panel.grooveDisplay.repaint();
    panel.euclideanPreview.repaint();

    for (juce::Component* c : std::initializer_list<juce::Component*> { &panel.titleLabel, &panel.closeButton,
             &panel.sampleTabButton, &panel.dynamicsTabButton, &panel.grooveTabButton, &panel.euclideanTabButton })
        c->setVisible (true);
    // The panel always opens on tab 0.
    panel.setActiveTab (0);
    panel.updateEuclideanPreview();
    panel.setVisible (true);
    panel.resized();
    panel.repaint();
    if (panel.isShowing())
        panel.grabKeyboardFocus();

    // Highlights only the chosen row; a track outside the rows highlights none.
    for (int r = 0; r < sequencerGrid->rows.size(); ++r)
        sequencerGrid->rows[r]->setHighlighted (r == track);

    // The panel is filled from the saved state only for a valid track; otherwise it keeps whatever
    // it showed last.
    if (isTrack (track))
    {
        const auto& state = trackUIStates[(size_t) track];

        // A track without a sample has no channels and no name; one of no frames has both.
        panel.setWaveformData (state.sampleData, state.numChannels, state.sourceSampleRate);
        panel.waveformDisplay.fileName = state.sampleSettings.sampleName;
        panel.waveformDisplay.repaint();

        panel.setSampleSettings (state.sampleSettings);

        panel.setDynamicsSettings (state.dynamicsSettings);

        updateVelocityDisplay (track);

        panel.euclideanSettings = state.euclideanSettings;
        // dontSendNotification fills the controls without firing the sliders' change callbacks.
        panel.hitsSlider.setValue (state.euclideanSettings.hits, juce::dontSendNotification);
        panel.rotationSlider.setValue (state.euclideanSettings.rotation, juce::dontSendNotification);
        panel.hitsValueLabel.setText (juce::String (state.euclideanSettings.hits), juce::dontSendNotification);
        panel.rotationValueLabel.setText (juce::String (state.euclideanSettings.rotation), juce::dontSendNotification);
        panel.updateEuclideanPreview();

        panel.setGrooveSettings (state.grooveSettings);

        // setSampleLocked is called only when the lock state differs.
        if (panel.sampleLocked != state.sampleLocked)
            panel.setSampleLocked (state.sampleLocked);

        // For example, 16 steps at density 2 gives the panel 32 steps.
        panel.setSequenceSteps (sequencerGrid->numSteps * sequencerGrid->trackDensity[track]);
    }

    panel.setVisible (true);
    // The editor lays itself out again with the panel shown, and focus ends on the grid,
    // overriding the panel's grab above.
    resized();
    if (sequencerGrid->isShowing())
        sequencerGrid->grabKeyboardFocus();
}

// -1 marks that no track is selected, so the next showTrackEditPanel call for any track opens the
// panel instead of toggling it.
void KorvaloNativeEditor::closeTrackEditPanel()
{
    for (auto* row : sequencerGrid->rows)
        if (row->highlighted)
            row->setHighlighted (false);

    selectedTrack = -1;
    trackEditPanel->hide();
    trackEditPanel->setVisible (false);
    resized();
    if (sequencerGrid->isShowing())
        sequencerGrid->grabKeyboardFocus();
}

//==============================================================================
void KorvaloNativeEditor::handleStepVelocityChanged (int track, int step, float velocity, bool activate)
{
    // Tolerates a missing row or cell. While step is in range, the processor step is still
    // written, and with no cell it is written as inactive with probability 1.
    auto* row = isTrack (track) ? sequencerGrid->rows[track] : nullptr;
    auto* cell = row != nullptr ? row->stepButtons[step] : nullptr;

    if (cell != nullptr)
    {
        if (activate)
            setCellActive (*cell, true);
        cell->velocity = juce::jlimit (0.0f, 1.0f, velocity);
        cell->repaint();
    }

    if (step >= 0 && step < TrackData::maxSteps)
    {
        audioProcessor.editTrack (track, [&] (TrackData& data)
        {
            auto& s = data.steps[(size_t) step];
            s.active = cell != nullptr && cell->active;
            // Stored as a whole number on the 0 to 127 scale and truncated, so 0.5 gives 63.
            s.velocity = (float) (int) (velocity * 127.0f);
            s.probability = cell != nullptr ? cell->probability : 1.0f;
        });
    }

    // The lane changed the cell: the next toggle's undo snapshot must see it.
    lastSeenPattern = sequencerGrid->getPatternData();
}

// Syncs the whole pattern once the drag ends, after the per-step writes made during it.
void KorvaloNativeEditor::handleVelocityEditEnded()
{
    syncPatternToProcessor();
    if (selectedTrack >= 0)
        updateVelocityDisplay (selectedTrack);
}

//==============================================================================
void KorvaloNativeEditor::handleSampleSettingsChanged (int track, const TrackEditPanel::SampleSettings& settings)
{
    if (! isTrack (track))
        return;

    // A non-empty sample name is what marks a row as having a sample, and the indicator updates
    // only when that flag flips.
    trackUIStates[(size_t) track].sampleSettings = settings;
    applySoundSettingsToPlayer (track);

    if (auto* row = sequencerGrid->rows[track])
    {
        const bool hasSample = settings.sampleName.isNotEmpty();
        if (row->hasSample != hasSample)
        {
            row->hasSample = hasSample;
            row->updateFeatureIndicator();
        }
    }
}

void KorvaloNativeEditor::handleDynamicsSettingsChanged (int track, const TrackEditPanel::DynamicsSettings& settings)
{
    if (! isTrack (track))
        return;

    trackUIStates[(size_t) track].dynamicsSettings = settings;
    // The processor receives only the velocity range and humanize, while the UI state keeps the
    // whole struct.
    audioProcessor.editTrack (track, [&] (TrackData& data)
    {
        data.velocityMin = settings.velocityMin;
        data.velocityMax = settings.velocityMax;
        data.humanize = settings.humanize;
    });

    updateVelocityDisplay (track);

    if (auto* row = sequencerGrid->rows[track])
    {
        // The badge compares the minimum with 0.5, so the default range shows it too.
        const bool hasDynamics = ! (settings.velocityMin == 0.5f) || ! (settings.velocityMax == 1.0f)
                                 || settings.humanize > 0.0f;
        if (row->hasDynamics != hasDynamics)
        {
            row->hasDynamics = hasDynamics;
            row->updateFeatureIndicator();
        }
    }
}

// A groove change leaves density and velocity scale untouched.
void KorvaloNativeEditor::handleGrooveSettingsChanged (int track, const TrackEditPanel::GrooveSettings& settings)
{
    if (! isTrack (track))
        return;

    trackUIStates[(size_t) track].grooveSettings = settings;
    audioProcessor.editTrack (track, [&] (TrackData& data)
    {
        data.shuffleType = settings.shuffleType;
        data.shuffleAmount = settings.shuffleAmount;
        data.nudgeMs = settings.nudgeMs;
    });
}

// The settings are only stored here; the row's cells change through applyEuclideanPattern.
void KorvaloNativeEditor::handleEuclideanSettingsChanged (int track, const TrackEditPanel::EuclideanSettings& settings)
{
    if (isTrack (track))
        trackUIStates[(size_t) track].euclideanSettings = settings;
}

void KorvaloNativeEditor::handleSampleLockFromPanel (int track, bool locked)
{
    if (! isTrack (track))
        return;

    // Kept both in the UI state, which the random sample pickers check, and in the processor's
    // array.
    trackUIStates[(size_t) track].sampleLocked = locked;
    audioProcessor.sampleLocked[(size_t) track] = locked;
}

//==============================================================================
void KorvaloNativeEditor::shiftTrackPattern (int track, int deltaSteps)
{
    if (! isTrack (track) || deltaSteps == 0)
        return;

    saveUndoState();

    auto& row = *sequencerGrid->rows[track];
    // n covers all of the row's cells at its density.
    const int n = sequencerGrid->numSteps * sequencerGrid->trackDensity[track];
    if (n <= 0)
        return;

    struct Cell { bool active; float velocity; float probability; };
    // Copies every cell first, so the rotation reads old values while it writes new ones; a
    // missing button counts as an off cell.
    std::vector<Cell> cells ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const auto* b = row.stepButtons[i];
        cells[(size_t) i] = b != nullptr ? Cell { b->active, b->velocity, b->probability } : Cell { false, 0.0f, 1.0f };
    }

    for (int i = 0; i < n; ++i)
    {
        auto* b = row.stepButtons[i];
        if (b == nullptr)
            continue;
        // Rotates right by deltaSteps with wrap-around, and the double modulo keeps the index
        // non-negative. For example, with n = 16 and delta = 3, i = 1 reads cell 14; with delta =
        // -1, i = 15 reads cell 0.
        const auto& source = cells[(size_t) ((((i - deltaSteps) % n) + n) % n)];
        setCellActive (*b, source.active);
        b->velocity = juce::jlimit (0.0f, 1.0f, source.velocity);
        b->probability = juce::jlimit (0.0f, 1.0f, source.probability);
        b->repaint();
    }

    syncPatternToProcessor();
    updateVelocityDisplay (track);
    sequencerGrid->repaint();
}

void KorvaloNativeEditor::applyEuclideanPattern (int track, const juce::Array<bool>& pattern)
{
    saveUndoState();
    if (! isTrack (track))
        return;

    auto& row = *sequencerGrid->rows[track];
    const int n = sequencerGrid->numSteps * sequencerGrid->trackDensity[track];

    // Steps beyond the pattern's length are switched off, and hits get velocity 0.8 while rests
    // keep their velocity. For example, a 16-entry pattern on a 32-step row clears steps 16 to 31.
    for (int i = 0; i < n; ++i)
    {
        auto* b = row.stepButtons[i];
        if (b == nullptr)
            continue;

        if (i < pattern.size())
        {
            setCellActive (*b, pattern[i]);
            if (pattern[i])
            {
                b->velocity = 0.8f;
                b->repaint();
            }
        }
        else
        {
            setCellActive (*b, false);
        }
    }

    syncPatternToProcessor();
}

void KorvaloNativeEditor::randomizeTrackSteps (int track)
{
    saveUndoState();
    juce::Random random;

    if (! isTrack (track))
        return;

    auto& row = *sequencerGrid->rows[track];
    const int n = sequencerGrid->numSteps * sequencerGrid->trackDensity[track];

    for (int i = 0; i < n; ++i)
    {
        auto* b = row.stepButtons[i];
        // Each step is on with a 40% chance and then gets a velocity drawn uniformly from 0.5 to
        // 1.0. Off steps keep their old velocity.
        const bool on = random.nextFloat() < 0.4f;
        if (b != nullptr)
            setCellActive (*b, on);
        if (on)
        {
            const float velocity = 0.5f + 0.5f * random.nextFloat();
            if (b != nullptr)
            {
                b->velocity = velocity;
                b->repaint();
            }
        }
    }

    syncPatternToProcessor();
    updateVelocityDisplay (track);
}

void KorvaloNativeEditor::humanizeTrack (int track)
{
    saveUndoState();
    juce::Random random;

    if (! isTrack (track))
        return;

    auto& row = *sequencerGrid->rows[track];
    const int n = sequencerGrid->numSteps * sequencerGrid->trackDensity[track];

    for (int i = 0; i < n; ++i)
    {
        auto* b = row.stepButtons[i];
        if (b == nullptr || ! b->active)
            continue;
        const float r = random.nextFloat();
        // Shifts each active step's velocity by up to ±0.15 and clamps it to 0.1 to 1.0. For
        // example, 0.95 with r = 0.9 gives 1.07, clamped to 1.0.
        b->velocity = juce::jlimit (0.1f, 1.0f, b->velocity + (r - 0.5f) * 0.3f);
        b->repaint();
    }

    syncPatternToProcessor();
    updateVelocityDisplay (track);
}

//==============================================================================
void KorvaloNativeEditor::handlePlayToggled (bool playing)
{
    if (playing)
        audioProcessor.startPlayback();
    else
        audioProcessor.stopPlayback();
}

void KorvaloNativeEditor::handleNumStepsChanged (int numSteps)
{
    // Ignored while the editor is refreshing from the processor, so that refresh neither saves an
    // undo snapshot nor writes the pattern back.
    if (isRefreshingFromProcessor)
        return;

    // A length change rebuilds the rows with default cells: undo brings the old ones back,
    // and the processor plays what the grid shows.
    saveUndoState();
    sequencerGrid->setNumSteps (numSteps);
    syncPatternToProcessor();

    if (selectedTrack >= 0 && isTrack (selectedTrack))
    {
        trackEditPanel->setSequenceSteps (sequencerGrid->numSteps * sequencerGrid->trackDensity[selectedTrack]);
        updateVelocityDisplay (selectedTrack);
    }
}

void KorvaloNativeEditor::handleClearPattern()
{
    saveUndoState();

    for (int t = 0; t < sequencerGrid->rows.size(); ++t)
    {
        // Locked tracks keep their cells.
        if (sequencerGrid->trackLocked[t])
            continue;

        auto& row = *sequencerGrid->rows[t];
        const int n = sequencerGrid->numSteps * sequencerGrid->trackDensity[t];
        for (int i = 0; i < n; ++i)
        {
            auto* b = row.stepButtons[i];
            if (b == nullptr)
                continue;
            setCellActive (*b, false);
            // Cleared cells return to velocity 0.8 and probability 1, the same velocity Euclidean
            // hits get.
            b->velocity = 0.8f;
            b->probability = 1.0f;
            b->repaint();
        }
    }

    // Reports the change through the grid's pattern-changed callback rather than syncing directly.
    if (sequencerGrid->onPatternChanged)
        sequencerGrid->onPatternChanged();
}

void KorvaloNativeEditor::handleExportClicked()
{
    exportPanel->showPanel();
}

void KorvaloNativeEditor::handleMidiOnlyChanged (bool midiOnly)
{
    // Only sets the processor's flag; nothing else in the editor changes here.
    audioProcessor.midiOnlyMode = midiOnly;
}
