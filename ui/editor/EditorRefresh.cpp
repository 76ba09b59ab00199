// Refresh from the processor's state, and the undo and redo history.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "LoadFailure.h"

#include <cmath>

namespace
{
    // These caps apply only when history is read back from a var; snapshots taken live keep their
    // full size.
    constexpr int historyTracks = 7;     // tracks read per history entry
    constexpr int historyCells = 128;    // cells read per history track
    // Each entry read back gets exactly this many sample slots, and each entry written holds this
    // many paths.
    constexpr int samplePathCount = 7;

    float finiteOr (double value, float fallback)
    {
        // The cast can overflow: 1e40 becomes infinity as a float, and then the fallback is
        // returned.
        const auto f = (float) value;
        return std::isfinite (f) ? f : fallback;
    }

    float unitOr (float value, float fallback)
    {
        // NaN and infinity give the fallback; finite values are clamped to 0 to 1, so 1.3 becomes
        // 1.
        return std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : fallback;
    }

    // A path from a snapshot is handed to the sample loader only when it names a regular file.
}

//==============================================================================
void KorvaloNativeEditor::refreshUIFromProcessorState()
{
    // The flag stays set for the whole refresh and is cleared just before showUnloadedSamples.
    isRefreshingFromProcessor = true;

    PatternTracks tracks;
    {
        // The tracks are copied under the pattern lock, and the rest of the refresh works on the
        // copy without holding it.
        const juce::ScopedLock sl (audioProcessor.patternLock);
        tracks = audioProcessor.drumSynthEngine.tracks;
    }

    auto& grid = *sequencerGrid;

    // Every edit gives the seven tracks one length: track 0's is the pattern's.
    setPatternLength (tracks[0].numSteps);

    for (int t = 0; t < numTracks; ++t)
    {
        const auto& e = tracks[(size_t) t];
        auto& state = trackUIStates[(size_t) t];
        auto* row = grid.rows[t];

        // Density is reduced to 1 or 2: 0 and 1 give 1, and anything above 1 gives 2.
        const int density = e.density <= 1 ? 1 : 2;
        grid.trackDensity[t] = density;
        if (row != nullptr)
        {
            row->setDensity (density);

            // Mute and solo are written, and their buttons updated, only when they differ from the
            // processor's state.
            if (row->muted != e.muted)
            {
                row->muted = e.muted;
                row->updateButtonStates();
                row->repaint();
            }
            if (row->solo != e.soloed)
            {
                row->solo = e.soloed;
                row->updateButtonStates();
                row->repaint();
            }

            // Cells are capped at maxSteps. For example, 64 steps at density 2 gives 128 cells
            // unless maxSteps is lower.
            const int cells = juce::jmin (density * grid.numSteps, TrackData::maxSteps);
            for (int s = 0; s < cells; ++s)
            {
                auto* button = row->stepButtons[s];
                if (button == nullptr)
                    continue;

                const auto& step = e.steps[(size_t) s];
                if (button->active != step.active)
                {
                    button->active = step.active;
                    button->repaint();
                }
                // The processor stores velocity as 0 to 127 and the grid as 0 to 1, so 100 becomes
                // about 0.79. A non-finite value gives 0.8.
                button->velocity = unitOr (step.velocity / 127.0f, 0.8f);
                button->probability = unitOr (step.probability, 1.0f);
                // The ratchet is copied every time; unlike active, it has no change check, so the
                // button always repaints.
                button->ratchet = step.ratchet;
                button->repaint();
            }
        }

        // What the track's player plays, not what its file holds now: the file may have been
        // moved or changed since it was loaded. A track whose player holds no sample plays
        // its synthesized voice, and the editor shows and exports none either.
        const auto path = audioProcessor.samplePaths[(size_t) t];
        bool playing = false;
        {
            std::vector<float> data;
            int channels = 0;
            double rate = 0.0;
            // On success the copied data is moved into the track's state, and the overview card,
            // its name and the row's sample indicator are refreshed.
            if (audioProcessor.copyPlayingSample (t, data, channels, rate))
            {
                playing = true;
                state.sampleData = std::move (data);
                state.numChannels = channels;
                state.sourceSampleRate = rate;
                state.sampleSettings.sampleName = path.fromLastOccurrenceOf ("/", false, false);  // as a fresh load names it

                auto& card = *sampleOverview->waveforms[(size_t) t];
                card.sampleName = state.sampleSettings.sampleName;
                card.repaint();
                sampleOverview->setTrackWaveform (t, state.sampleData, state.numChannels, state.sourceSampleRate);

                if (row != nullptr && ! row->hasSample)
                {
                    row->hasSample = true;
                    row->updateFeatureIndicator();
                }
            }
        }

        // Without a playing sample, the state and the card are cleared only when they still show
        // something, which avoids needless repaints.
        if (! playing && (! state.sampleData.empty() || state.sampleSettings.sampleName.isNotEmpty()))
        {
            state.sampleData.clear();
            state.numChannels = 0;
            state.sourceSampleRate = 0.0;
            state.sampleSettings.sampleName.clear();

            auto& card = *sampleOverview->waveforms[(size_t) t];
            card.sampleName.clear();
            sampleOverview->setTrackWaveform (t, {}, 0, 0.0);
            card.repaint();

            if (row != nullptr && row->hasSample)
            {
                row->hasSample = false;
                row->updateFeatureIndicator();
            }
        }

        // Groove and dynamics values come from the copied track; sound settings are read from the
        // sample player's atomics.
        state.grooveSettings.shuffleType = e.shuffleType;
        state.grooveSettings.shuffleAmount = e.shuffleAmount;
        state.grooveSettings.nudgeMs = e.nudgeMs;

        grid.setTrackLocked (t, audioProcessor.trackLocked[(size_t) t]);

        state.sampleLocked = audioProcessor.sampleLocked[(size_t) t];
        auto& card = *sampleOverview->waveforms[(size_t) t];
        if (card.locked != state.sampleLocked)
        {
            card.locked = state.sampleLocked;
            card.repaint();
        }

        state.dynamicsSettings.velocityMin = e.velocityMin;
        state.dynamicsSettings.velocityMax = e.velocityMax;
        state.dynamicsSettings.humanize = e.humanize;

        const auto& player = audioProcessor.drumSynthEngine.samplePlayer.tracks[(size_t) t];
        auto& sound = state.sampleSettings;
        sound.gain = player.gain.load();
        sound.pitch = player.pitch.load();
        sound.lowCut = player.lowCut.load();
        sound.highCut = player.highCut.load();
        sound.saturation = player.saturation.load();
        sound.attack = player.attack.load();
        sound.decay = player.decay.load();
    }

    transportBar->midiOnly = audioProcessor.midiOnlyMode.load();
    if (transportBar->midiOnlyButton != nullptr)
        transportBar->midiOnlyButton->repaint();

    // Only the selected track's edit panel is refreshed from the state just rebuilt.
    if (selectedTrack >= 0 && selectedTrack < numTracks)
    {
        const auto& s = trackUIStates[(size_t) selectedTrack];
        auto& panel = *trackEditPanel;

        panel.setWaveformData (s.sampleData, s.numChannels, s.sourceSampleRate);
        panel.waveformDisplay.fileName = s.sampleSettings.sampleName;
        panel.waveformDisplay.repaint();

        panel.setSampleSettings (s.sampleSettings);
        panel.setDynamicsSettings (s.dynamicsSettings);
        panel.setGrooveSettings (s.grooveSettings);

        // The length may have changed: the lane follows the row.
        updateVelocityDisplay (selectedTrack);
    }

    grid.repaint();
    sampleOverview->repaint();
    if (trackEditPanel->isShown)
        trackEditPanel->repaint();

    // The recorded pattern is set to the refreshed grid before the flag is cleared.
    lastSeenPattern = grid.getPatternData();
    isRefreshingFromProcessor = false;

    // This runs outside the refresh flag, after the grid is up to date.
    showUnloadedSamples();
}

void KorvaloNativeEditor::showUnloadedSamples()
{
    // The samples the restored state named but could not load, once per restore: those tracks
    // play their synthesized voices. Only a window on the screen takes them; one a host makes
    // and drops unseen leaves them for the next.
    if (feedbackOverlay == nullptr || ! isShowing())
        return;

    juce::StringArray failures;
    // The list is taken from the processor, so each unloaded sample is reported once.
    for (const auto& unloaded : audioProcessor.takeUnloadedSamples())
    {
        // A reason of none is reported as a path that was not absolute, and only the text after
        // its last "/" is shown.
        if (unloaded.reason == SamplePlayer::ReadFailure::none)
            failures.add (LoadFailure::line ("load", unloaded.path.fromLastOccurrenceOf ("/", false, false), "not an absolute path"));
        else
            failures.add (LoadFailure::line ("load", juce::File (unloaded.path).getFileName(), LoadFailure::reason (unloaded.reason)));
    }
    showLoadFailures ("Sample Not Loaded", failures);
}

void KorvaloNativeEditor::setPatternLength (int numSteps)
{
    sequencerGrid->setNumSteps (numSteps);

    // The length is read back, not taken from the argument, because setNumSteps may settle on a
    // different value.
    const int n = sequencerGrid->numSteps;
    transportBar->numSteps = n;
    // 16, 32 and 64 map to combo ids 1, 2 and 3; any other length selects id 0, which clears the
    // selection. No notification is sent, so the combo's handler does not run.
    transportBar->stepsCombo.setSelectedId (n == 16 ? 1 : n == 32 ? 2 : n == 64 ? 3 : 0, juce::dontSendNotification);
}

//==============================================================================
std::vector<KorvaloNativeEditor::UndoState> KorvaloNativeEditor::undoStackFromVar (const juce::var& history)
{
    std::vector<UndoState> stack;
    // Anything that is not an array gives an empty stack.
    const auto* entries = history.getArray();
    if (entries == nullptr)
        return stack;

    // Every entry comes back, oldest first: only new snapshots are capped. An element that is
    // not an object is skipped.
    stack.reserve ((size_t) entries->size());
    for (const auto& entry : *entries)
        if (entry.isObject())
            stack.push_back (undoStateFromVar (entry));

    return stack;
}

KorvaloNativeEditor::UndoState KorvaloNativeEditor::undoStateFromVar (const juce::var& entry)
{
    UndoState state;
    // All seven slots are made first, so the paths below can be set by index and a short list
    // leaves the rest empty.
    for (int t = 0; t < samplePathCount; ++t)
        state.samples.add ({});

    // numSteps and densities are not read here, and undoStateToVar does not write them.
    if (const auto* tracks = entry.getProperty ("pattern", {}).getArray())
    {
        // Tracks past seven and cells past 128 are dropped. A track that is not an array still
        // adds an empty row, so later tracks keep their indices.
        for (int t = 0; t < juce::jmin (tracks->size(), historyTracks); ++t)
        {
            juce::Array<SequencerGrid::StepData> cells;
            if (const auto* source = tracks->getReference (t).getArray())
            {
                const int n = juce::jmin (source->size(), historyCells);
                cells.ensureStorageAllocated (n);
                for (int i = 0; i < n; ++i)
                {
                    const auto& cell = source->getReference (i);
                    SequencerGrid::StepData data;
                    data.active = (bool) cell.getProperty ("active", false);
                    // A missing velocity gives 0.8 and a missing probability gives 1; a non-finite
                    // one gets the same fallback.
                    data.velocity = finiteOr ((double) cell.getProperty ("velocity", 0.8), 0.8f);
                    data.probability = finiteOr ((double) cell.getProperty ("probability", 1.0), 1.0f);
                    cells.add (data);
                }
            }
            state.pattern.add (std::move (cells));
        }
    }

    if (const auto* paths = entry.getProperty ("samples", {}).getArray())
        for (int t = 0; t < juce::jmin (paths->size(), samplePathCount); ++t)
            state.samples.set (t, paths->getReference (t).toString());

    return state;
}

juce::var KorvaloNativeEditor::undoStateToVar (const UndoState& state)
{
    juce::Array<juce::var> pattern;
    for (const auto& track : state.pattern)
    {
        juce::Array<juce::var> cells;
        // Only cells and sample paths are written, with active, velocity and probability for each
        // cell.
        cells.ensureStorageAllocated (track.size());
        for (const auto& cell : track)
        {
            auto* step = new juce::DynamicObject();
            step->setProperty ("active", cell.active);
            step->setProperty ("velocity", (double) cell.velocity);
            step->setProperty ("probability", (double) cell.probability);
            cells.add (juce::var (step));
        }
        pattern.add (cells);
    }

    juce::Array<juce::var> samples;
    // Exactly seven paths are written. An index past the state's list gives an empty string.
    for (int t = 0; t < samplePathCount; ++t)
        samples.add (state.samples[t]);

    auto* entry = new juce::DynamicObject();
    entry->setProperty ("pattern", pattern);
    entry->setProperty ("samples", samples);
    return juce::var (entry);
}

void KorvaloNativeEditor::restoreUndoHistoryFromProcessor()
{
    juce::var undoHistory, redoHistory;
    audioProcessor.getUndoRedoHistory (undoHistory, redoHistory);

    // Both stacks are replaced outright, not merged with what the editor already holds.
    undoStack = undoStackFromVar (undoHistory);
    redoStack = undoStackFromVar (redoHistory);
    updateUndoRedoButtons();
}

void KorvaloNativeEditor::syncUndoHistoryToProcessor()
{
    // Both whole stacks are serialized on every call, so the processor's copy always matches the
    // editor's.
    juce::Array<juce::var> undoEntries, redoEntries;
    for (const auto& state : undoStack)
        undoEntries.add (undoStateToVar (state));
    for (const auto& state : redoStack)
        redoEntries.add (undoStateToVar (state));

    audioProcessor.setUndoRedoHistory (juce::var (undoEntries), juce::var (redoEntries));
}

//==============================================================================
KorvaloNativeEditor::UndoState KorvaloNativeEditor::makeUndoSnapshot (const SequencerGrid::Pattern& pattern) const
{
    UndoState state;
    state.pattern = pattern;
    // Sample paths come from the processor, while length and densities come from the grid as it is
    // now.
    for (const auto& path : audioProcessor.samplePaths)
        state.samples.add (path);
    state.numSteps = sequencerGrid->numSteps;
    for (int t = 0; t < numTracks; ++t)
        state.densities.add (sequencerGrid->trackDensity[t]);
    return state;
}

bool KorvaloNativeEditor::undoStatesEqual (const UndoState& a, const UndoState& b)
{
    // Cells are compared track by track; any difference in size counts as unequal.
    if (a.pattern.size() != b.pattern.size())
        return false;

    for (int t = 0; t < a.pattern.size(); ++t)
    {
        const auto& x = a.pattern.getReference (t);
        const auto& y = b.pattern.getReference (t);
        if (x.size() != y.size())
            return false;

        // Exact comparison: a NaN equals nothing.
        for (int i = 0; i < x.size(); ++i)
        {
            const auto& p = x.getReference (i);
            const auto& q = y.getReference (i);
            if (p.active != q.active || ! (p.velocity == q.velocity) || ! (p.probability == q.probability))
                return false;
        }
    }

    // All seven paths are compared; an index past either list reads as an empty string.
    for (int t = 0; t < samplePathCount; ++t)
        if (a.samples[t] != b.samples[t])
            return false;

    // Length and densities count only where both snapshots know them.
    if (a.numSteps > 0 && b.numSteps > 0 && (a.numSteps != b.numSteps || a.densities != b.densities))
        return false;

    return true;
}

void KorvaloNativeEditor::updateUndoRedoButtons()
{
    undoButton->setEnabled (! undoStack.empty());
    redoButton->setEnabled (! redoStack.empty());
}

void KorvaloNativeEditor::saveUndoState()
{
    saveUndoState (sequencerGrid->getPatternData());
}

void KorvaloNativeEditor::saveUndoState (const SequencerGrid::Pattern& pattern)
{
    pushUndoSnapshot (makeUndoSnapshot (pattern));
}

void KorvaloNativeEditor::pushUndoSnapshot (UndoState snapshot)
{
    // A snapshot equal to the top of the stack is dropped, so repeated saves of the same state
    // make one entry.
    if (! undoStack.empty() && undoStatesEqual (undoStack.back(), snapshot))
        return;

    undoStack.push_back (std::move (snapshot));
    // Above maxUndoEntries the oldest entry is erased from the front.
    if ((int) undoStack.size() > maxUndoEntries)
        undoStack.erase (undoStack.begin());

    // Any new entry clears redo.
    redoStack.clear();
    updateUndoRedoButtons();
    syncUndoHistoryToProcessor();
}

void KorvaloNativeEditor::undo()
{
    if (undoStack.empty())
        return;

    // The current state is pushed onto redo before the restore, so redo can return to it.
    const auto current = makeUndoSnapshot (sequencerGrid->getPatternData());
    redoStack.push_back (current);
    const auto restored = undoStack.back();
    undoStack.pop_back();

    // The current snapshot is passed so that only sample paths that differ are reloaded.
    restoreUndoSnapshot (restored, current);
    updateUndoRedoButtons();
    syncUndoHistoryToProcessor();
}

void KorvaloNativeEditor::redo()
{
    if (redoStack.empty())
        return;

    // Mirror of undo: the current state goes onto undo before the redo entry is restored.
    const auto current = makeUndoSnapshot (sequencerGrid->getPatternData());
    undoStack.push_back (current);
    const auto restored = redoStack.back();
    redoStack.pop_back();

    restoreUndoSnapshot (restored, current);
    updateUndoRedoButtons();
    syncUndoHistoryToProcessor();
}

void KorvaloNativeEditor::restoreUndoSnapshot (const UndoState& restored, const UndoState& current)
{
    auto& grid = *sequencerGrid;

    // Length and densities first, so the cells land on rows of the size they were taken from.
    if (restored.numSteps > 0 && restored.densities.size() == numTracks)
    {
        // Entries read back from a var carry no densities, so they restore cells and paths but
        // keep the present length.
        setPatternLength (restored.numSteps);
        for (int t = 0; t < numTracks; ++t)
        {
            // Densities are clamped to 1 or 2 before they reach the rows.
            const int density = juce::jlimit (1, 2, restored.densities[t]);
            grid.trackDensity[t] = density;
            if (auto* row = grid.rows[t])
                row->setDensity (density);
        }
    }

    // Cells are set on the grid and then sent to the processor in one sync.
    grid.setPatternData (restored.pattern);
    syncPatternToProcessor();

    juce::StringArray failures;
    for (int t = 0; t < numTracks; ++t)
    {
        const auto& path = restored.samples[t];
        // Unchanged paths are skipped, so an undo that touches only cells reloads no sample.
        if (path == current.samples[t])
            continue;

        // An empty path clears the track. A failed load leaves a line, and all the lines are shown
        // together afterwards.
        if (path.isEmpty())
            clearTrackSample (t);
        else if (const auto failure = loadSampleFromPath (t, path); failure.isNotEmpty())
            failures.add (failure);
    }
    showLoadFailures ("Sample Not Loaded", failures);

    if (selectedTrack >= 0)
        updateVelocityDisplay (selectedTrack);
}

void KorvaloNativeEditor::clearTrackSample (int track)
{
    // Indices outside the tracks are ignored.
    if (track < 0 || track >= numTracks)
        return;

    // The player gets an empty sample: the track's synthesized voice plays again.
    audioProcessor.samplePaths[(size_t) track] = {};
    auto& players = audioProcessor.drumSynthEngine.samplePlayer;
    // The player's own rate is used when it has one; otherwise 44100 is used.
    players.loadSample (track, {}, 1, players.sampleRate > 0.0 ? players.sampleRate : 44100.0);

    auto& state = trackUIStates[(size_t) track];
    state.sampleData.clear();
    state.numChannels = 0;
    state.sourceSampleRate = 0.0;
    state.sampleSettings.sampleName = {};

    auto& card = *sampleOverview->waveforms[(size_t) track];
    card.waveformPath.clear();
    card.sampleName = {};
    card.repaint();

    // The row's indicator is updated only when the row exists and still shows a sample.
    if (auto* row = sequencerGrid->rows[track]; row != nullptr && row->hasSample)
    {
        row->hasSample = false;
        row->updateFeatureIndicator();
    }

    // The edit panel shows only the selected track, so it is cleared only when that track is this
    // one.
    if (track == selectedTrack)
    {
        auto& panel = *trackEditPanel;
        panel.setWaveformData ({}, 0, 0.0);
        panel.waveformDisplay.fileName = {};
        panel.waveformDisplay.durationSeconds = 0.0;
        panel.waveformDisplay.repaint();
        panel.setSampleSettings (state.sampleSettings);
    }
}
