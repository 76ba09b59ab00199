// The editor's refresh from the processor, its undo and redo history and the history's trip
// through the processor and its state block.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "RowWidgetTestUtils.h"
#include "TestHelpers.h"
#include "Theme.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
    using row_widget_tests::leftButton;
    using row_widget_tests::mouseEventFor;
    using row_widget_tests::rightButton;
    using row_widget_tests::saveSnapshot;

    // Owns one processor and at most one editor on it. The editor is declared after the processor,
    // so it is destroyed first and never outlives the processor it was built on.
    struct Rig
    {
        KorvaloAudioProcessor processor;
        std::unique_ptr<KorvaloNativeEditor> editor;

        // make_unique builds the new editor before the assignment destroys any earlier one, so the
        // tests call editor.reset() before reopening. That keeps a single editor on the processor
        // at a time.
        KorvaloNativeEditor& open()
        {
            editor = std::make_unique<KorvaloNativeEditor> (processor);
            return *editor;
        }
    };

    // A stereo 16-bit WAV of `frames` frames, left `left` and right `right` throughout.
    juce::File writeWav (const juce::String& name, int frames, float left, float right)
    {
        // Any file left from an earlier run is deleted first, so the stream writes a fresh file
        // rather than appending to old bytes.
        auto file = testing_helpers::getTestHome().getChildFile (name);
        file.deleteFile();
        juce::AudioBuffer<float> buffer (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            buffer.setSample (0, i, left);
            buffer.setSample (1, i, right);
        }
        // A JUCE writer that is created takes ownership of the stream. So the unique_ptr gives the
        // stream up only once the writer exists. If creation fails, the unique_ptr still deletes
        // the stream.
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream().release());
        juce::WavAudioFormat wav;
        // The writer is destroyed when the function returns, which flushes the WAV header and data
        // before the caller reads the file.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), 44100.0, 2, 16, {}, 0));
        if (writer != nullptr)
        {
            out.release();
            writer->writeFromAudioSampleBuffer (buffer, 0, frames);
        }
        return file;
    }

    juce::MemoryBlock stateOf (KorvaloAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void restore (KorvaloAudioProcessor& p, const juce::MemoryBlock& block)
    {
        // The block's size is narrowed to int because setStateInformation takes an int length.
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Lets the open editor's timer take the restored-state flag.
    bool waitForRefresh (Rig& rig)
    {
        // The result tells whether the flag went false within the wait, so the tests that follow
        // check the editor only after it has consumed the restore.
        return testing_helpers::pumpMessages (3000, [&] { return ! rig.processor.stateWasRestored.load(); });
    }

    void setStep (KorvaloAudioProcessor& p, int track, int step, bool active, float velocity, float probability = 1.0f)
    {
        // The pattern is written under patternLock. The edited track is then copied whole into the
        // engine's track, so the processor's two copies agree, as the tests check in several
        // places. Velocity here is on the raw 0..127 scale, and the cells later show it divided by
        // 127.
        const juce::ScopedLock sl (p.patternLock);
        auto& s = p.patternData[(size_t) track].steps[(size_t) step];
        s.active = active;
        s.velocity = velocity;
        s.probability = probability;
        p.drumSynthEngine.tracks[(size_t) track] = p.patternData[(size_t) track];
    }

    StepButton& cell (KorvaloNativeEditor& e, int track, int step)
    {
        // Indexes without bounds checks. Callers must pass a track below seven and a step below
        // the row's current number of buttons, which follows its density.
        return *e.sequencerGrid->rows[track]->stepButtons[step];
    }

    // A left click on a grid cell, as the user makes it.
    void click (KorvaloNativeEditor& e, int track, int step)
    {
        auto& button = cell (e, track, step);
        // The press goes to mouseDown alone, which is enough for the cell to toggle and for the
        // editor to record an undo snapshot.
        button.mouseDown (mouseEventFor (button, leftButton));
    }

    int historySize (const juce::var& history)
    {
        // A value that is not an array gives -1, so a void history stays distinct from an empty
        // one.
        return history.getArray() != nullptr ? history.getArray()->size() : -1;
    }

    // Builds a minimal history entry: one track holding one cell with only "active", and seven
    // sample paths of which only the first is set. Tests use that first path to tell entries
    // apart.
    juce::var historyEntry (const juce::String& firstSample, bool firstCellActive = false)
    {
        auto* cellObject = new juce::DynamicObject();
        cellObject->setProperty ("active", firstCellActive);
        juce::Array<juce::var> track { juce::var (cellObject) };
        juce::Array<juce::var> pattern { juce::var (track) };
        juce::Array<juce::var> samples { firstSample, "", "", "", "", "", "" };
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("pattern", pattern);
        entry->setProperty ("samples", samples);
        return juce::var (entry);
    }

    // Entries are numbered from 0 in order, so for example historyOf (3, "b") gives first paths
    // b0, b1, b2, oldest first.
    juce::var historyOf (int count, const juce::String& prefix)
    {
        juce::Array<juce::var> entries;
        for (int i = 0; i < count; ++i)
            entries.add (historyEntry (prefix + juce::String (i)));
        return entries;
    }
}

//==============================================================================
TEST (EditorRefresh, StateRestoredWhileOpenReachesGridSamplesAndSettingsAndChangesNothing)
{
    // 1000 stereo frames should reach the editor as 2000 interleaved floats, so the test checks
    // index 0 against the left level and index 1 against the right.
    const auto kick = writeWav ("kick_a.wav", 1000, 0.5f, -0.25f);

    KorvaloAudioProcessor source;
    for (int t = 0; t < 7; ++t)
        source.updateTrackSettings (t, 32, 1, t == 2 ? 2 : 1, false, false);
    // Velocity 127 is expected as 1.0 in the cell and 63.5 as 0.5, because the raw value is
    // divided by 127.
    setStep (source, 2, 0, true, 127.0f);
    setStep (source, 2, 40, true, 63.5f);
    source.samplePaths[0] = kick.getFullPathName();
    source.drumSynthEngine.samplePlayer.tracks[0].gain = 3.5f;
    {
        // The shuffle type is written under the lock and mirrored into the engine, in the same way
        // setStep does.
        const juce::ScopedLock sl (source.patternLock);
        source.patternData[1].shuffleType = 4;
        source.drumSynthEngine.tracks[1] = source.patternData[1];
    }
    source.sampleLocked[5] = true;
    // The block is taken from a processor that never had an editor, so it carries no undo history.
    const auto block = stateOf (source);

    Rig rig;
    auto& e = rig.open();
    saveSnapshot (e.createComponentSnapshot (e.getLocalBounds()), "undo-editor-fresh");

    restore (rig.processor, block);
    // This copy is taken after the restore but before the editor's refresh runs. Comparing it with
    // the block after the refresh shows whether the refresh wrote anything back.
    const auto before = stateOf (rig.processor);
    ASSERT_TRUE (waitForRefresh (rig));
    // The refreshing flag is expected to be down once the refresh is done, so later edits are
    // treated as user edits.
    EXPECT_FALSE (e.isRefreshingFromProcessor);

    auto& row2 = *e.sequencerGrid->rows[2];
    ASSERT_EQ (row2.stepButtons.size(), 64);
    EXPECT_EQ (e.sequencerGrid->trackDensity[2], 2);
    EXPECT_TRUE (cell (e, 2, 0).active);
    EXPECT_FLOAT_EQ (cell (e, 2, 0).velocity, 1.0f);
    EXPECT_TRUE (cell (e, 2, 40).active);
    EXPECT_FLOAT_EQ (cell (e, 2, 40).velocity, 0.5f);
    EXPECT_FALSE (cell (e, 2, 1).active);

    const auto& kickState = e.trackUIStates[0];
    ASSERT_EQ (kickState.sampleData.size(), 2000u);
    EXPECT_NEAR (kickState.sampleData[0], 0.5f, 1.0e-4f);
    EXPECT_NEAR (kickState.sampleData[1], -0.25f, 1.0e-4f);
    EXPECT_EQ (kickState.numChannels, 2);
    EXPECT_EQ (kickState.sourceSampleRate, 44100.0);
    EXPECT_EQ (kickState.sampleSettings.sampleName, "kick_a.wav");
    EXPECT_EQ (e.sampleOverview->waveforms[0]->sampleName, "kick_a.wav");
    EXPECT_FALSE (e.sampleOverview->waveforms[0]->waveformPath.isEmpty());
    EXPECT_FLOAT_EQ (kickState.sampleSettings.gain, 3.5f);
    EXPECT_EQ (e.trackUIStates[1].grooveSettings.shuffleType, 4);
    EXPECT_TRUE (e.trackUIStates[5].sampleLocked);
    EXPECT_TRUE (e.sampleOverview->waveforms[5]->locked);
    EXPECT_FALSE (e.trackUIStates[4].sampleLocked);

    // Nothing travelled back: the processor's block is the same, byte for byte.
    EXPECT_TRUE (stateOf (rig.processor) == before);
    // The refresh itself must not push an undo snapshot.
    EXPECT_TRUE (e.undoStack.empty());

    // Layout is redone before the snapshot image, so the picture reflects the restored row sizes.
    e.resized();
    saveSnapshot (e.createComponentSnapshot (e.getLocalBounds()), "undo-editor-restored");

    // One edit and its undo: the restored cell is back, the buttons show the stacks.
    click (e, 2, 8);
    // The click pushed exactly one snapshot, taken before the toggle. Undoing it clears cell 8 and
    // keeps the restored cell 40.
    ASSERT_EQ (e.undoStack.size(), 1u);
    e.undo();
    EXPECT_FALSE (cell (e, 2, 8).active);
    EXPECT_TRUE (cell (e, 2, 40).active);
    EXPECT_FALSE (e.undoButton->enabled);
    EXPECT_TRUE (e.redoButton->enabled);
    saveSnapshot (e.createComponentSnapshot (e.getLocalBounds()), "undo-editor-after-undo");
}

// A sample brought back from a saved state is named as a fresh load names it, on the card, in
// the open track panel and in the pattern file the editor writes.
TEST (EditorRefresh, RestoredSampleKeepsTheNameOfAFreshLoad)
{
    // One name has an upper-case extension and one has two dots. Each must come back exactly as
    // the fresh load shows it, extension included.
    for (const char* name : { "lk_b.WAV", "snare.tight.wav" })
    {
        SCOPED_TRACE (name);
        const auto file = writeWav (name, 200, 0.5f, 0.5f);

        Rig loaded;
        loaded.open().loadSampleFromFile (3, file);
        ASSERT_EQ (loaded.processor.samplePaths[3], file.getFullPathName());
        const auto freshName = loaded.editor->trackUIStates[3].sampleSettings.sampleName;
        EXPECT_EQ (freshName, name);

        Rig reopened;
        // Restoring before the editor exists exercises the constructor's read. The second restore
        // with the editor open exercises the direct refresh call rather than the timer.
        restore (reopened.processor, stateOf (loaded.processor));
        auto& e = reopened.open();
        e.showTrackEditPanel (3);
        restore (reopened.processor, stateOf (loaded.processor));  // a host restoring while it is open
        e.refreshUIFromProcessorState();

        EXPECT_EQ (e.trackUIStates[3].sampleSettings.sampleName, freshName);
        EXPECT_EQ (e.sampleOverview->waveforms[3]->sampleName, freshName);
        EXPECT_EQ (e.trackEditPanel->waveformDisplay.fileName, freshName);
        // The preset data is what the editor writes to a pattern file. Its track 3 must carry the
        // same name as the card and the panel.
        const auto track = e.createPresetData().getProperty ("tracks", {})[3];
        EXPECT_EQ (track.getProperty ("sampleSettings", {}).getProperty ("sampleName", {}).toString(), freshName);
    }
}

TEST (EditorRefresh, LengthComesFromTheTracksAndWholePatternWritesKeepIt)
{
    KorvaloAudioProcessor source;
    for (int t = 0; t < 7; ++t)
        source.updateTrackSettings (t, 64, 1, 1, false, false);
    setStep (source, 3, 60, true, 100.0f);
    // A folder and a missing file decode nothing: a new editor shows no sample for them.
    source.samplePaths[5] = testing_helpers::getTestHome().getFullPathName();
    // The path of a file that does not exist, next to the folder path above. Neither may leave
    // sample data in the editor.
    source.samplePaths[6] = testing_helpers::getTestHome().getChildFile ("gone.wav").getFullPathName();
    const auto block = stateOf (source);

    Rig rig;
    restore (rig.processor, block);
    auto& e = rig.open();

    EXPECT_EQ (e.sequencerGrid->numSteps, 64);
    EXPECT_EQ (e.transportBar->numSteps, 64);
    // The test expects id 3 for a 64-step length in the steps box.
    EXPECT_EQ (e.transportBar->stepsCombo.getSelectedId(), 3);
    EXPECT_EQ (e.sequencerGrid->rows[3]->stepButtons.size(), 64);
    EXPECT_TRUE (cell (e, 3, 60).active);
    EXPECT_TRUE (e.trackUIStates[5].sampleData.empty());
    EXPECT_TRUE (e.trackUIStates[6].sampleData.empty());
    EXPECT_TRUE (e.sampleOverview->waveforms[6]->sampleName.isEmpty());

    // Every whole-pattern action ends in the pattern sync: the length stays 64.
    if (e.transportBar->onClearPattern)
        e.transportBar->onClearPattern();
    e.syncPatternToProcessor();
    for (int t = 0; t < 7; ++t)
    {
        // Both processor copies of each track must still hold 64 steps after the sync. The << t
        // names the failing track.
        EXPECT_EQ (rig.processor.patternData[(size_t) t].numSteps, 64) << t;
        EXPECT_EQ (rig.processor.drumSynthEngine.tracks[(size_t) t].numSteps, 64) << t;
    }
    EXPECT_EQ (e.sequencerGrid->numSteps, 64);
}

TEST (EditorRefresh, StepValuesAreClampedIntoTheCells)
{
    // Expected values, traced from the raw inputs. Velocity 200 clamps to 1, 100 gives 100 / 127 ≈
    // 0.787, and −5 clamps to 0. Probability −1 clamps to 0, 3 clamps to 1, and 0.25 passes
    // through.
    struct Case { int step; float velocity; float probability; float shownVelocity; float shownProbability; };
    const Case cases[] = {
        { 0, 200.0f, 1.0f, 1.0f, 1.0f },
        { 1, 100.0f, -1.0f, 100.0f / 127.0f, 0.0f },
        { 2, -5.0f, 3.0f, 0.0f, 1.0f },
        { 3, 127.0f, 0.25f, 1.0f, 0.25f },
    };

    Rig rig;
    for (const auto& c : cases)
        setStep (rig.processor, 4, c.step, true, c.velocity, c.probability);
    auto& e = rig.open();

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (cell (e, 4, c.step).velocity, c.shownVelocity) << c.step;
        EXPECT_FLOAT_EQ (cell (e, 4, c.step).probability, c.shownProbability) << c.step;
    }
}

TEST (EditorRefresh, OpenTrackPanelShowsTheRestoredSettingsWithoutFiringItsHandlers)
{
    KorvaloAudioProcessor source;
    {
        const juce::ScopedLock sl (source.patternLock);
        auto& track = source.patternData[3];
        track.velocityMin = 0.2f;
        track.velocityMax = 0.9f;
        track.shuffleType = 2;
        track.nudgeMs = 5.0f;
        source.drumSynthEngine.tracks[3] = track;
    }
    setStep (source, 3, 1, true, 127.0f);
    // Gain and pitch go to the sample player only, so the panel must pick them up from there and
    // not from the pattern.
    source.drumSynthEngine.samplePlayer.tracks[3].gain = -6.0f;
    source.drumSynthEngine.samplePlayer.tracks[3].pitch = 2.0f;

    Rig rig;
    auto& e = rig.open();
    testing_helpers::pumpMessages (50);  // the panel's own first notifications go out first
    e.showTrackEditPanel (3);
    ASSERT_EQ (e.selectedTrack, 3);
    auto& panel = *e.trackEditPanel;
    int dynamicsNotifications = 0;
    // The counter is installed after the panel is shown, so only notifications caused by the
    // restore would count. The test expects none.
    panel.onDynamicsSettingsChanged = [&] (int, const TrackEditPanel::DynamicsSettings&) { ++dynamicsNotifications; };

    restore (rig.processor, stateOf (source));
    ASSERT_TRUE (waitForRefresh (rig));

    EXPECT_FLOAT_EQ (panel.sampleSettings.gain, -6.0f);
    EXPECT_FLOAT_EQ (panel.sampleSettings.pitch, 2.0f);
    EXPECT_FLOAT_EQ (panel.dynamicsSettings.velocityMin, 0.2f);
    // The sliders must show the restored range as well as the settings struct, within a small
    // tolerance for the double value.
    EXPECT_NEAR (panel.minVelocitySlider.getValue(), 0.2, 1.0e-6);
    EXPECT_NEAR (panel.maxVelocitySlider.getValue(), 0.9, 1.0e-6);
    EXPECT_EQ (panel.grooveSettings.shuffleType, 2);
    EXPECT_FLOAT_EQ (panel.grooveSettings.nudgeMs, 5.0f);
    EXPECT_EQ (dynamicsNotifications, 0);
    // The size is asserted before indexing, so a short lane fails the test instead of reading out
    // of range.
    ASSERT_GT (panel.velocityDisplay.activeSteps.size(), 1u);
    EXPECT_TRUE (panel.velocityDisplay.activeSteps[1]);

    // With the panel open, undo refreshes its velocity lane.
    click (e, 3, 6);
    // The click both toggles the cell and updates the open panel's velocity lane. Undo must then
    // clear step 6 and leave step 1 as restored.
    EXPECT_TRUE (panel.velocityDisplay.activeSteps[6]);
    e.undo();
    EXPECT_FALSE (panel.velocityDisplay.activeSteps[6]);
    EXPECT_TRUE (panel.velocityDisplay.activeSteps[1]);
}

//==============================================================================
TEST (EditorUndoHistory, RestoreReadsEntriesAsTheyWereStored)
{
    Rig rig;
    // The history mixes one full entry, a number, a string and an array. The test expects two
    // entries: the object, and the array read as an entry with no keys. The number and the string
    // are dropped. The object's second cell is empty, so it gets velocity 0.8 and probability 1.
    // Its nine paths are cut to seven.
    const auto undo = juce::JSON::parse (
        R"([{"pattern":[[{"active":true,"velocity":0.5},{}]],"samples":["a","b","c","d","e","f","g","h","i"]}, 5, "x", [1]])");
    rig.processor.setUndoRedoHistory (undo, juce::var());
    rig.processor.editorHasOpened = true;  // an instance set up before: the pulling road
    auto& e = rig.open();

    ASSERT_EQ (e.undoStack.size(), 2u);
    const auto& first = e.undoStack[0];
    ASSERT_EQ (first.pattern.size(), 1);
    ASSERT_EQ (first.pattern[0].size(), 2);
    EXPECT_TRUE (first.pattern[0][0].active);
    EXPECT_FLOAT_EQ (first.pattern[0][0].velocity, 0.5f);
    EXPECT_FLOAT_EQ (first.pattern[0][0].probability, 1.0f);
    EXPECT_FALSE (first.pattern[0][1].active);
    EXPECT_FLOAT_EQ (first.pattern[0][1].velocity, 0.8f);
    EXPECT_FLOAT_EQ (first.pattern[0][1].probability, 1.0f);
    EXPECT_EQ (first.samples, juce::StringArray ({ "a", "b", "c", "d", "e", "f", "g" }));
    // Entries read back from the processor carry no step count, so numSteps stays 0.
    EXPECT_EQ (first.numSteps, 0);

    // The array element has no keys: no tracks and seven empty paths.
    EXPECT_TRUE (e.undoStack[1].pattern.isEmpty());
    EXPECT_EQ (e.undoStack[1].samples.size(), 7);
    EXPECT_TRUE (e.redoStack.empty());
    EXPECT_TRUE (e.undoButton->enabled);
    EXPECT_FALSE (e.redoButton->enabled);

    // Reading changes nothing in the processor.
    juce::var u, r;
    rig.processor.getUndoRedoHistory (u, r);
    // The processor still holds all four raw elements. Reading the history in the editor does not
    // write a cleaned copy back.
    EXPECT_EQ (historySize (u), 4);
    EXPECT_TRUE (r.isVoid());
}

TEST (EditorUndoHistory, EveryEntryComesBackAndOnlyNewSnapshotsAreCapped)
{
    Rig rig;
    // Both histories are longer than the 50 kept for new snapshots. All 60 and 55 entries must
    // still load, oldest at the front.
    rig.processor.setUndoRedoHistory (historyOf (60, "u"), historyOf (55, "r"));
    rig.processor.editorHasOpened = true;
    auto& e = rig.open();

    ASSERT_EQ (e.undoStack.size(), 60u);
    EXPECT_EQ (e.undoStack.front().samples[0], "u0");
    EXPECT_EQ (e.undoStack.back().samples[0], "u59");
    ASSERT_EQ (e.redoStack.size(), 55u);
    EXPECT_EQ (e.redoStack.front().samples[0], "r0");
    EXPECT_EQ (e.redoStack.back().samples[0], "r54");

    // Closing and reopening the window keeps them all.
    rig.editor.reset();
    EXPECT_EQ (rig.open().undoStack.size(), 60u);

    // A new snapshot above 50 drops the single oldest entry.
    click (*rig.editor, 0, 0);
    ASSERT_EQ (rig.editor->undoStack.size(), 60u);
    EXPECT_EQ (rig.editor->undoStack.front().samples[0], "u1");
    EXPECT_TRUE (rig.editor->redoStack.empty());

    // Oversized tracks and cells from outside are cut at 7 and 128.
    juce::Array<juce::var> cells;
    // 12 tracks of 300 empty cells each; the reader is expected to keep 7 tracks of 128 cells.
    for (int i = 0; i < 300; ++i)
        cells.add (juce::var (new juce::DynamicObject()));
    juce::Array<juce::var> pattern;
    for (int t = 0; t < 12; ++t)
        pattern.add (cells);
    auto* big = new juce::DynamicObject();
    big->setProperty ("pattern", pattern);
    const auto state = KorvaloNativeEditor::undoStateFromVar (juce::var (big));
    ASSERT_EQ (state.pattern.size(), 7);
    EXPECT_EQ (state.pattern[6].size(), 128);
}

TEST (EditorUndoHistory, FreshProcessorStartsEmptyAndLeavesStoredHistoryAlone)
{
    // editorHasOpened is still false here, so the editor starts with empty stacks. The processor's
    // stored 3 and 1 entries must stay untouched.
    Rig rig;
    rig.processor.setUndoRedoHistory (historyOf (3, "u"), historyOf (1, "r"));
    auto& e = rig.open();

    EXPECT_TRUE (e.undoStack.empty());
    EXPECT_TRUE (e.redoStack.empty());
    EXPECT_FALSE (e.undoButton->enabled);
    EXPECT_FALSE (e.redoButton->enabled);
    juce::var u, r;
    rig.processor.getUndoRedoHistory (u, r);
    EXPECT_EQ (historySize (u), 3);
    EXPECT_EQ (historySize (r), 1);
}

//==============================================================================
TEST (EditorUndo, EqualSnapshotsAreDroppedAndTheStackKeepsFifty)
{
    Rig rig;
    auto& e = rig.open();

    // Two saves with nothing changed between them leave one entry, because the second snapshot
    // equals the top of the stack.
    e.saveUndoState();
    e.saveUndoState();
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_TRUE (e.undoButton->enabled);
    EXPECT_FALSE (e.redoButton->enabled);

    // An equal snapshot leaves a waiting redo entry alone.
    e.redoStack.push_back (e.undoStack.back());
    e.saveUndoState();
    EXPECT_EQ (e.undoStack.size(), 1u);
    EXPECT_EQ (e.redoStack.size(), 1u);
    e.redoStack.clear();

    // Exact comparison of every cell and path; a NaN equals nothing.
    struct Change { const char* what; std::function<void()> apply; };
    // Each change must add an entry. A velocity off by 0.00001 and a single path differ under
    // exact comparison. A NaN velocity compares unequal even to itself, so saving again with
    // nothing changed still adds one.
    const Change changes[] = {
        { "velocity by 0.00001", [&] { cell (e, 0, 0).velocity = 0.80001f; } },
        { "probability", [&] { cell (e, 0, 0).probability = 0.5f; } },
        { "one sample path", [&] { rig.processor.samplePaths[4] = "/x/y.wav"; } },
        { "NaN velocity", [&] { cell (e, 0, 1).velocity = std::numeric_limits<float>::quiet_NaN(); } },
        { "NaN again", [] {} },
    };
    for (const auto& change : changes)
    {
        const auto size = e.undoStack.size();
        change.apply();
        e.saveUndoState();
        EXPECT_EQ (e.undoStack.size(), size + 1) << change.what;
    }

    // 51 distinct snapshots: the first is gone, 50 stay, and undo runs 50 times.
    e.undoStack.clear();
    // Velocities 0.00 through 0.50 give 51 distinct snapshots. The cap of 50 drops the first,
    // 0.00, so the oldest left holds 0.01.
    for (int i = 0; i < 51; ++i)
    {
        cell (e, 1, 0).velocity = (float) i / 100.0f;
        e.saveUndoState();
    }
    ASSERT_EQ (e.undoStack.size(), 50u);
    EXPECT_FLOAT_EQ (e.undoStack.front().pattern[1][0].velocity, 0.01f);
    juce::var u, r;
    rig.processor.getUndoRedoHistory (u, r);
    // Each save also mirrors the stacks to the processor, which now holds 50 undo entries and an
    // empty redo array.
    EXPECT_EQ (historySize (u), 50);
    EXPECT_EQ (historySize (r), 0);

    int undos = 0;
    // The limit of 60 only stops the loop if the button never disables. Each press moves one entry
    // to redo, so the count stops at 50.
    while (e.undoButton->enabled && undos < 60)
    {
        e.undoButton->mouseDown (mouseEventFor (*e.undoButton, leftButton));
        ++undos;
    }
    EXPECT_EQ (undos, 50);
    EXPECT_EQ (e.redoStack.size(), 50u);
}

TEST (EditorUndo, ToggleUndoRedoRoundTripThroughGridAndProcessor)
{
    Rig rig;
    auto& e = rig.open();
    auto& p = rig.processor;

    // Reads a step from the processor's pattern and checks that the engine's copy agrees, so every
    // check covers both copies.
    auto processorActive = [&] (int t, int s)
    {
        const bool edited = p.patternData[(size_t) t].steps[(size_t) s].active;
        EXPECT_EQ (edited, p.drumSynthEngine.tracks[(size_t) t].steps[(size_t) s].active) << t << "/" << s;
        return edited;
    };

    click (e, 1, 4);
    ASSERT_TRUE (cell (e, 1, 4).active);
    EXPECT_TRUE (processorActive (1, 4));
    ASSERT_EQ (e.undoStack.size(), 1u);
    EXPECT_FALSE (e.undoStack[0].pattern[1][4].active);  // the cell as it was before the click

    click (e, 1, 6);
    EXPECT_EQ (e.undoStack.size(), 2u);

    e.undoButton->mouseDown (mouseEventFor (*e.undoButton, rightButton));  // any button
    // Undo restores the snapshot taken before the second click: cell 4 on, cell 6 off, in the grid
    // and in the processor.
    EXPECT_TRUE (cell (e, 1, 4).active);
    EXPECT_FALSE (cell (e, 1, 6).active);
    EXPECT_FALSE (processorActive (1, 6));
    EXPECT_TRUE (e.redoButton->enabled);

    e.undo();
    EXPECT_FALSE (cell (e, 1, 4).active);
    EXPECT_FALSE (processorActive (1, 4));
    EXPECT_FALSE (e.undoButton->enabled);
    juce::var u, r;
    p.getUndoRedoHistory (u, r);
    // After both undos the processor's mirror holds zero undo entries and two redo entries.
    EXPECT_EQ (historySize (u), 0);
    EXPECT_EQ (historySize (r), 2);

    // A press on a disabled button does nothing.
    e.undoButton->mouseDown (mouseEventFor (*e.undoButton, leftButton));
    EXPECT_EQ (e.redoStack.size(), 2u);

    // Redo restores the state saved when the first undo ran: cell 4 on, cell 6 still off. One redo
    // entry is left.
    e.redoButton->mouseDown (mouseEventFor (*e.redoButton, leftButton));
    EXPECT_TRUE (cell (e, 1, 4).active);
    EXPECT_TRUE (processorActive (1, 4));
    EXPECT_FALSE (processorActive (1, 6));
    EXPECT_EQ (e.redoStack.size(), 1u);

    // A new edit empties redo.
    click (e, 3, 0);
    EXPECT_TRUE (e.redoStack.empty());
    EXPECT_FALSE (e.redoButton->enabled);
    p.getUndoRedoHistory (u, r);
    // The undo stack holds two entries: the one left after the redo, plus the snapshot taken
    // before this click.
    EXPECT_EQ (historySize (u), 2);
    EXPECT_EQ (historySize (r), 0);
}

// Values set through the step menu stay on the cell through a toggle, its undo and its redo,
// in the grid and in both processor copies; also after a density change rebuilt the cells and
// in an editor opened afterwards.
TEST (EditorUndo, StepMenuValuesSurviveToggleUndoAndRedo)
{
    // Each case lists menu results applied to the cell in order, and the probability and ratchet
    // expected on it afterwards. A case may also ask for a density round trip that rebuilds the
    // row's cells.
    struct Case { const char* name; std::vector<int> menuResults; float probability; int ratchet; bool changeDensity; };
    const Case cases[] = {
        { "probability", { StepButton::probability25 }, 0.25f, 1, false },
        { "ratchet", { StepButton::ratchet3 }, 1.0f, 3, false },
        { "both, then a density change", { StepButton::ratchet4, StepButton::probability75 }, 0.75f, 4, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        auto& p = rig.processor;
        // A pointer, because the editor is replaced near the end of each case and the helpers
        // below must follow the new one.
        auto* e = &rig.open();

        // Checks the cell and both processor copies. Probability and ratchet must keep the menu
        // values whether the step is on or off.
        auto expectStep = [&] (bool active)
        {
            const auto& b = cell (*e, 0, 0);
            EXPECT_EQ (b.active, active);
            EXPECT_EQ (b.probability, c.probability);
            EXPECT_EQ (b.ratchet, c.ratchet);
            for (const auto* copy : { &p.patternData[0], &p.drumSynthEngine.tracks[0] })
            {
                EXPECT_EQ (copy->steps[0].active, active);
                EXPECT_EQ (copy->steps[0].probability, c.probability);
                EXPECT_EQ (copy->steps[0].ratchet, c.ratchet);
            }
        };

        // The cell is switched on first, and only then do the menu results set its values.
        click (*e, 0, 0);
        for (int result : c.menuResults)
            cell (*e, 0, 0).handleMenuResult (result);
        if (c.changeDensity)
        {
            // Going to 2x and back to 1x rebuilds row 0's buttons, so the menu values must come
            // back from the pattern, not from the old buttons.
            e->sequencerGrid->rows[0]->onDensityChanged (0, 2);
            e->sequencerGrid->rows[0]->onDensityChanged (0, 1);
        }
        expectStep (true);

        // Toggling off keeps the values. Undo and redo then move between on and off without losing
        // them.
        click (*e, 0, 0);
        expectStep (false);
        e->undo();
        expectStep (true);
        e->redo();
        expectStep (false);
        e->undo();
        expectStep (true);

        // The cell shows the processor's values in the next editor too.
        rig.editor.reset();
        // editorHasOpened is now true, so the new editor takes the cell from the processor rather
        // than starting fresh.
        e = &rig.open();
        expectStep (true);
    }
}

TEST (EditorUndo, UndoAcrossADensityChangeRestoresDensitiesBeforeCells)
{
    Rig rig;
    auto& e = rig.open();
    auto& grid = *e.sequencerGrid;

    // The click pushes a snapshot of the empty row. The explicit save then records cell 5 on at
    // density 1, and that is the snapshot undo returns to.
    click (e, 2, 5);
    e.saveUndoState();  // as Generate does before it writes

    // The density box of row 2 goes to 2x; a cell of the finer grid is set.
    grid.rows[2]->onDensityChanged (2, 2);
    ASSERT_EQ (grid.trackDensity[2], 2);
    ASSERT_EQ (grid.rows[2]->stepButtons.size(), 64);
    cell (e, 2, 51).active = true;
    e.syncPatternToProcessor();
    ASSERT_EQ (rig.processor.patternData[2].density, 2);

    // Undo must first put row 2 back to 32 buttons at density 1, so that the snapshot's cells fit
    // the row. The processor's density and steps follow. The test also checks that step 10 is not
    // switched on.
    e.undo();
    EXPECT_EQ (grid.trackDensity[2], 1);
    ASSERT_EQ (grid.rows[2]->stepButtons.size(), 32);
    EXPECT_TRUE (cell (e, 2, 5).active);
    EXPECT_EQ (rig.processor.patternData[2].density, 1);
    EXPECT_EQ (rig.processor.drumSynthEngine.tracks[2].density, 1);
    EXPECT_TRUE (rig.processor.patternData[2].steps[5].active);
    EXPECT_FALSE (rig.processor.patternData[2].steps[10].active);

    // Redo brings back the state saved when undo ran: density 2, 64 buttons and cell 51 on.
    e.redo();
    EXPECT_EQ (grid.trackDensity[2], 2);
    ASSERT_EQ (grid.rows[2]->stepButtons.size(), 64);
    EXPECT_TRUE (cell (e, 2, 51).active);
    EXPECT_TRUE (rig.processor.patternData[2].steps[51].active);

    // An entry read back from the processor carries no length: it restores the cells only.
    KorvaloNativeEditor::UndoState cellsOnly;
    cellsOnly.pattern = grid.getPatternData();
    cellsOnly.pattern.getReference (0).getReference (0).active = true;
    e.undoStack.push_back (cellsOnly);
    e.undo();
    EXPECT_EQ (grid.trackDensity[2], 2);
    EXPECT_TRUE (cell (e, 0, 0).active);
}

TEST (EditorUndo, SampleFilesFollowTheRestoredPaths)
{
    const auto wavA = writeWav ("a.wav", 400, 0.25f, 0.25f);
    const auto wavB = writeWav ("b.wav", 300, 0.5f, 0.5f);

    Rig rig;
    auto& e = rig.open();
    auto& p = rig.processor;

    // Track 3 has no sample when the snapshot is taken; a sample is loaded afterwards.
    e.saveUndoState();
    std::vector<float> data (600, 0.5f);
    p.samplePaths[3] = wavB.getFullPathName();
    p.drumSynthEngine.samplePlayer.loadSample (3, data, 2, 44100.0);
    e.trackUIStates[3].sampleData = data;
    e.trackUIStates[3].numChannels = 2;
    e.trackUIStates[3].sampleSettings.sampleName = "b.wav";
    e.sampleOverview->setTrackWaveform (3, data, 2, 44100.0);
    e.sampleOverview->waveforms[3]->sampleName = "b.wav";
    ASSERT_FALSE (p.drumSynthEngine.samplePlayer.tracks[3].sampleData.empty());

    // Undo to an empty path must clear the sample from the processor path, the engine, the
    // editor's track state and the overview card.
    e.undo();
    EXPECT_TRUE (p.samplePaths[3].isEmpty());
    EXPECT_TRUE (p.drumSynthEngine.samplePlayer.tracks[3].sampleData.empty());
    EXPECT_TRUE (e.trackUIStates[3].sampleData.empty());
    EXPECT_TRUE (e.trackUIStates[3].sampleSettings.sampleName.isEmpty());
    EXPECT_TRUE (e.sampleOverview->waveforms[3]->sampleName.isEmpty());
    EXPECT_TRUE (e.sampleOverview->waveforms[3]->waveformPath.isEmpty());

    // A stored path whose file is gone leaves the track's sample as it is.
    e.undoStack.clear();
    // The path is saved while its file is missing, then replaced by a real file. Undo cannot load
    // the missing file and keeps a.wav.
    p.samplePaths[4] = testing_helpers::getTestHome().getChildFile ("gone.wav").getFullPathName();
    e.saveUndoState();
    p.samplePaths[4] = wavA.getFullPathName();
    e.undo();
    EXPECT_EQ (p.samplePaths[4], wavA.getFullPathName());

    // Undo to another existing file loads it.
    e.undoStack.clear();
    p.samplePaths[0] = wavA.getFullPathName();
    e.saveUndoState();
    e.loadSampleFromFile (0, wavB);
    ASSERT_EQ (p.samplePaths[0], wavB.getFullPathName());
    // Undo to an existing file loads it again. a.wav holds 400 stereo frames, so 800 interleaved
    // samples are expected.
    e.undo();
    EXPECT_EQ (p.samplePaths[0], wavA.getFullPathName());
    EXPECT_EQ (e.trackUIStates[0].sampleData.size(), 800u);
}

//==============================================================================
TEST (EditorUndoHistory, StateBlockCarriesBothStacksInTheirOwnFormat)
{
    Rig rig;
    auto& e = rig.open();

    // Both stacks empty: empty arrays in the processor, neither key in the block.
    e.syncUndoHistoryToProcessor();
    juce::var u, r;
    rig.processor.getUndoRedoHistory (u, r);
    EXPECT_TRUE (u.isArray() && r.isArray());
    EXPECT_EQ (historySize (u), 0);
    auto text = stateOf (rig.processor).toString();
    EXPECT_FALSE (text.contains ("undoHistory"));
    EXPECT_FALSE (text.contains ("redoHistory"));

    // Three clicks push three snapshots, and one undo moves one to redo, giving two undo entries
    // and one redo entry.
    click (e, 0, 0);
    click (e, 0, 1);
    click (e, 0, 2);
    e.undo();

    text = stateOf (rig.processor).toString();
    const auto state = juce::JSON::parse (text);
    const auto* undo = state.getProperty ("undoHistory", {}).getArray();
    const auto* redo = state.getProperty ("redoHistory", {}).getArray();
    ASSERT_TRUE (undo != nullptr && redo != nullptr);
    ASSERT_EQ (undo->size(), 2);
    ASSERT_EQ (redo->size(), 1);

    for (const auto& entry : { undo->getReference (0), undo->getReference (1), redo->getReference (0) })
    {
        // Each stored entry has exactly two properties, pattern and then samples, with 7 paths and
        // 7 tracks of 32 cells.
        const auto& props = entry.getDynamicObject()->getProperties();
        ASSERT_EQ (props.size(), 2);
        EXPECT_EQ (props.getName (0).toString(), "pattern");
        EXPECT_EQ (props.getName (1).toString(), "samples");
        EXPECT_EQ (entry["samples"].getArray()->size(), 7);
        const auto* pattern = entry["pattern"].getArray();
        ASSERT_EQ (pattern->size(), 7);
        for (const auto& track : *pattern)
            EXPECT_EQ (track.getArray()->size(), 32);
    }

    // Oldest first: the first entry is the empty grid, the redo entry holds all three cells.
    EXPECT_FALSE ((bool) undo->getReference (0)["pattern"][0][0]["active"]);
    EXPECT_TRUE ((bool) undo->getReference (1)["pattern"][0][0]["active"]);
    // The redo entry was captured when undo ran, after the third click, so cell 2 is on in it.
    EXPECT_TRUE ((bool) redo->getReference (0)["pattern"][0][2]["active"]);

    // Every cell is written with its keys in order, velocity widened from the float.
    const auto compact = text.removeCharacters (" \r\n");
    // 0.8f widened to double prints as 0.800000011920929, which is why that text is expected.
    EXPECT_TRUE (compact.contains (R"({"active":false,"velocity":0.800000011920929,"probability":1.0})"));

    // Undo down to nothing: only the redo history is in the block.
    e.undo();
    e.undo();
    text = stateOf (rig.processor).toString();
    EXPECT_FALSE (text.contains ("undoHistory"));
    EXPECT_TRUE (text.contains ("redoHistory"));
}

TEST (EditorUndoHistory, RestoreWhileOpenBringsTheRestoredProjectsHistory)
{
    Rig rig;
    auto& e = rig.open();
    click (e, 0, 0);
    click (e, 0, 1);
    ASSERT_EQ (e.undoStack.size(), 2u);

    KorvaloAudioProcessor projectB;
    // Project B has a cell and a history of its own, so the restore must replace the grid and both
    // stacks together.
    setStep (projectB, 6, 3, true, 90.0f);
    projectB.setUndoRedoHistory (historyOf (3, "b"), historyOf (1, "rb"));
    restore (rig.processor, stateOf (projectB));
    ASSERT_TRUE (waitForRefresh (rig));

    ASSERT_EQ (e.undoStack.size(), 3u);
    EXPECT_EQ (e.undoStack.back().samples[0], "b2");
    ASSERT_EQ (e.redoStack.size(), 1u);
    EXPECT_TRUE (e.redoButton->enabled);
    EXPECT_TRUE (cell (e, 6, 3).active);
    EXPECT_FALSE (cell (e, 0, 0).active);

    // The next edit builds on B's history.
    click (e, 5, 5);
    juce::var u, r;
    rig.processor.getUndoRedoHistory (u, r);
    ASSERT_EQ (historySize (u), 4);
    EXPECT_EQ (u[0]["samples"][0].toString(), "b0");
    EXPECT_EQ (historySize (r), 0);

    // A block without history keys: the stacks are whatever the processor then holds.
    KorvaloAudioProcessor projectC;
    restore (rig.processor, stateOf (projectC));
    ASSERT_TRUE (waitForRefresh (rig));
    rig.processor.getUndoRedoHistory (u, r);
    // jmax turns the -1 of a void history into 0, so the check holds whether the processor then
    // has arrays or nothing.
    EXPECT_EQ ((int) e.undoStack.size(), juce::jmax (0, historySize (u)));
    EXPECT_EQ ((int) e.redoStack.size(), juce::jmax (0, historySize (r)));
}

//==============================================================================
TEST (EditorFirstOpen, QuietProcessorKeepsItsSettingsAndHistoryWhenReopened)
{
    KorvaloAudioProcessor processor;
    // A processor that never had an editor reports the flag as false.
    EXPECT_FALSE (processor.editorHasOpened.load());

    {
        // The first editor sets the flag and applies the default gains. Its saved snapshot stays
        // in the processor after the editor is destroyed.
        KorvaloNativeEditor e (processor);
        EXPECT_TRUE (processor.editorHasOpened.load());
        EXPECT_FLOAT_EQ (processor.drumSynthEngine.samplePlayer.tracks[2].gain.load(),
                         KorvaloNativeEditor::defaultTrackGainsDb[2]);
        e.saveUndoState();
    }

    // The user's gains on a processor with no sample and no active step.
    processor.drumSynthEngine.samplePlayer.tracks[2].gain = 7.0f;
    processor.drumSynthEngine.samplePlayer.tracks[0].lowCut = 300.0f;

    KorvaloNativeEditor reopened (processor);
    EXPECT_FLOAT_EQ (processor.drumSynthEngine.samplePlayer.tracks[2].gain.load(), 7.0f);
    EXPECT_FLOAT_EQ (processor.drumSynthEngine.samplePlayer.tracks[0].lowCut.load(), 300.0f);
    // The reopened editor keeps the user's gain and cut, shows the gain on the track, and brings
    // back the one saved snapshot.
    EXPECT_FLOAT_EQ (reopened.trackUIStates[2].sampleSettings.gain, 7.0f);
    EXPECT_EQ (reopened.undoStack.size(), 1u);
    EXPECT_TRUE (reopened.undoButton->enabled);

    // A new instance still gets the defaults.
    KorvaloAudioProcessor fresh;
    // A separate processor has its own flag, so its first editor still applies the default gain to
    // all seven tracks.
    KorvaloNativeEditor first (fresh);
    for (int t = 0; t < 7; ++t)
        EXPECT_FLOAT_EQ (fresh.drumSynthEngine.samplePlayer.tracks[(size_t) t].gain.load(),
                         KorvaloNativeEditor::defaultTrackGainsDb[(size_t) t]);
}

TEST (ProcessorEditorFlag, NotPartOfTheStateBlock)
{
    KorvaloAudioProcessor set;
    set.editorHasOpened = true;
    const auto block = stateOf (set);
    // No text in the block mentions the editor, so the flag cannot travel with a saved state.
    EXPECT_FALSE (block.toString().containsIgnoreCase ("editor"));

    KorvaloAudioProcessor other;
    restore (other, block);
    EXPECT_FALSE (other.editorHasOpened.load());

    // A restore leaves the instance's own flag as it is.
    restore (set, stateOf (other));
    // Restoring another block into the flagged processor must leave its own flag set.
    EXPECT_TRUE (set.editorHasOpened.load());
}

//==============================================================================
TEST (IconOnlyButton, PaintsCardHoverAndIconInItsInset)
{
    // The painter is passed as a member function pointer, and the same button class serves undo
    // and redo.
    IconOnlyButton button (&IconOnlyButton::paintUndoArrow);
    button.setSize (36, 44);
    EXPECT_TRUE (button.enabled);

    auto paint = [&] (const juce::String& name)
    {
        juce::Image image (juce::Image::ARGB, 36, 44, true);
        juce::Graphics g (image);
        button.paintEntireComponent (g, false);
        saveSnapshot (image, name);
        return image;
    };

    // The icon lives in x 0.3w .. 0.7w, y 0.3w .. h - 0.3w; the rest is the card.
    const float w = 36.0f;
    // With w = 36 the inset runs from x 10.8 to 25.2 and from y 10.8 to 33.2. The icon must stay
    // inside that box.
    const juce::Rectangle<float> inset (0.3f * w, 0.3f * w, w - 0.6f * w, 44.0f - 0.6f * w);
    auto check = [&] (const juce::Image& image, juce::Colour card, juce::Colour icon, const char* what)
    {
        // Pixel (3, 20) lies outside the inset, so it must show only the card colour.
        EXPECT_EQ (image.getPixelAt (3, 20).getARGB(), card.getARGB()) << what;
        int strayPixels = 0;
        juce::Colour brightest = card;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // Pixel centres are tested against the inset. Outside it, any red value more than
                // one above the card's counts as a stray icon pixel. Inside it, the reddest pixel
                // is kept as the icon colour.
                if (! inset.contains ((float) x + 0.5f, (float) y + 0.5f))
                    strayPixels += c.getRed() > card.getRed() + 1 ? 1 : 0;  // icon colour outside
                else if (c.getRed() > brightest.getRed())
                    brightest = c;
            }
        EXPECT_EQ (strayPixels, 0) << what;
        // Outside the inset only the card shows (its rounded edges may be softened); the icon's
        // solid pixels have the icon's colour; anti-aliased edges lie between.
        EXPECT_COLOUR_NEAR (brightest, icon, 3);
    };

    check (paint ("undo-button-enabled"), Theme::Colors::bgCard, juce::Colours::white, "enabled");

    button.mouseEnter (mouseEventFor (button, {}));
    // Hovering changes the card colour but must leave the icon white.
    check (paint ("undo-button-hover"), juce::Colour (0xFF333333), juce::Colours::white, "hovered");

    button.setEnabled (false);
    EXPECT_FALSE (button.enabled);
    // A disabled button under the mouse keeps the hover card and draws the icon grey.
    check (paint ("undo-button-disabled-hover"), juce::Colour (0xFF333333), juce::Colour (0xFF888888), "disabled, hovered");

    button.mouseExit (mouseEventFor (button, {}));
    check (paint ("undo-button-disabled"), Theme::Colors::bgCard, juce::Colour (0xFF888888), "disabled");

    IconOnlyButton redo (&IconOnlyButton::paintRedoArrow);
    redo.setSize (36, 44);
    juce::Image image (juce::Image::ARGB, 36, 44, true);
    juce::Graphics g (image);
    redo.paintEntireComponent (g, false);
    saveSnapshot (image, "redo-button-enabled");
}

TEST (IconOnlyButton, FiresOnPressOnlyWhileEnabled)
{
    IconOnlyButton button (&IconOnlyButton::paintRedoArrow);
    button.setSize (36, 44);
    int clicks = 0;
    // A press before any handler is set must not fail. It also must not count once the handler is
    // installed later.
    button.mouseDown (mouseEventFor (button, leftButton));  // no handler yet
    button.onClick = [&] { ++clicks; };

    button.mouseDown (mouseEventFor (button, leftButton));
    // A right press fires as well, so the two presses give two clicks.
    button.mouseDown (mouseEventFor (button, rightButton));
    EXPECT_EQ (clicks, 2);

    button.setEnabled (false);
    // Once disabled, a press must not call the handler.
    button.mouseDown (mouseEventFor (button, leftButton));
    EXPECT_EQ (clicks, 2);
}
