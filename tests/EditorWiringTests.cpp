/*
 * Drives the processor the way a host does and checks that the editor's grid, panel, transport and
 * key handlers write into both pattern copies: the processor's patternData and the engine's
 * tracks. Rig sets the play head before prepareToPlay, renders 512-sample blocks at 48 kHz and
 * calls the editor's timerCallback by hand, so each test fixes the order of blocks and ticks. The
 * pattern and engine copies are always taken under patternLock and compared field by field with
 * samePattern or stepsEqual. Later tests add a second audio thread and three lock-stepped
 * instances to show that an open editor changes nothing heard.
 */
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
    // A processor driven as a host drives it, with an editor open on it.
    struct Rig
    {
        // The editor is declared last, so it is destroyed first, before the processor it was built
        // on.
        KorvaloAudioProcessor processor;
        testing_helpers::FakePlayHead head;
        std::unique_ptr<KorvaloNativeEditor> editor;

        Rig()
        {
            // The play head is set before prepareToPlay so that the first rendered block already
            // reads the fake host's position.
            processor.setPlayHead (&head);
            processor.prepareToPlay (48000.0, 512);
        }

        void open() { editor = std::make_unique<KorvaloNativeEditor> (processor); }

        // Renders one block of 512 samples in 2 channels, the size given to prepareToPlay; the
        // buffer and MIDI output are thrown away.
        void block()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }

        // A host block and then one editor tick, as they alternate in a host.
        void blockThenTick()
        {
            block();
            // The timer is called directly rather than waited for, so a tick always follows a
            // finished block.
            editor->timerCallback();
        }
    };

    // Compares the track-level flags and the five step fields of every step; any other TrackData
    // fields are not compared. Returns false at the first difference.
    bool samePattern (const PatternTracks& a, const PatternTracks& b)
    {
        for (size_t t = 0; t < a.size(); ++t)
        {
            const auto& x = a[t];
            const auto& y = b[t];
            if (x.numSteps != y.numSteps || x.density != y.density || x.muted != y.muted || x.soloed != y.soloed)
                return false;
            for (size_t i = 0; i < x.steps.size(); ++i)
            {
                const auto& s = x.steps[i];
                const auto& u = y.steps[i];
                if (s.active != u.active || s.velocity != u.velocity || s.probability != u.probability
                    || s.ratchet != u.ratchet || s.locked != u.locked)
                    return false;
            }
        }
        return true;
    }

    // Copies under patternLock so the snapshot is not taken halfway through another writer's
    // change.
    PatternTracks patternCopy (KorvaloAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.patternLock);
        return p.patternData;
    }

    PatternTracks engineCopy (KorvaloAudioProcessor& p)
    {
        const juce::ScopedLock sl (p.patternLock);
        return p.drumSynthEngine.tracks;
    }

    // Edits the pattern and copies the edited track into the engine under one lock, so both copies
    // match, as a real edit would leave them.
    void editTrack (KorvaloAudioProcessor& p, int track, const std::function<void (TrackData&)>& change)
    {
        const juce::ScopedLock hold (p.patternLock);
        change (p.patternData[(size_t) track]);
        p.drumSynthEngine.tracks[(size_t) track] = p.patternData[(size_t) track];
    }

    // Checks the same five step fields that samePattern checks.
    bool stepsEqual (const TrackStep& a, const TrackStep& b)
    {
        return a.active == b.active && a.velocity == b.velocity && a.probability == b.probability
               && a.ratchet == b.ratchet && a.locked == b.locked;
    }
}

// Opening the window must leave a restored project exactly as it was, also once the widgets'
// first combo-box notifications have arrived.
TEST (EditorWiring, OpeningTheEditorChangesNothingInTheProcessor)
{
    // All tracks are set to 64 steps and track 2 to density 2; the edited steps include the last
    // one, 63, so any truncation on opening would show.
    Rig rig;
    for (int t = 0; t < numTracks; ++t)
        rig.processor.updateTrackSettings (t, 64, 1, t == 2 ? 2 : 1, false, false);
    editTrack (rig.processor, 2, [] (TrackData& d) { d.steps[5].active = true; d.steps[5].velocity = 90.0f; });
    editTrack (rig.processor, 0, [] (TrackData& d) { d.steps[63].active = true; d.steps[63].ratchet = 3; });

    const auto patternBefore = patternCopy (rig.processor);
    const auto engineBefore = engineCopy (rig.processor);

    rig.open();
    // Gives the combo boxes' asynchronous change notifications time to be delivered before the
    // copies are compared.
    testing_helpers::pumpMessages (1000);

    EXPECT_TRUE (samePattern (patternCopy (rig.processor), patternBefore));
    EXPECT_TRUE (samePattern (engineCopy (rig.processor), engineBefore));
}

TEST (EditorWiring, StepToggleAndPatternSyncReachBothCopies)
{
    Rig rig;
    rig.open();
    auto& grid = *rig.editor->sequencerGrid;
    auto& p = rig.processor;

    // The grid notifies after changing the cell; the handler writes the truncated velocity.
    grid.rows[1]->stepButtons[3]->active = true;
    // 0.8 × 127 = 101.6; the toggle handler stores it truncated to 101.
    grid.onStepToggled (1, 3, true, 0.8f, 1.0f);
    EXPECT_TRUE (p.patternData[1].steps[3].active);
    EXPECT_EQ (p.patternData[1].steps[3].velocity, 101.0f);
    EXPECT_TRUE (stepsEqual (p.patternData[1].steps[3], p.drumSynthEngine.tracks[1].steps[3]));

    // A whole-pattern sync stores the exact product.
    grid.onPatternChanged();
    // The full sync keeps the unrounded float product, 101.6, in both copies.
    EXPECT_EQ (p.patternData[1].steps[3].velocity, 0.8f * 127.0f);
    EXPECT_EQ (p.drumSynthEngine.tracks[1].steps[3].velocity, 0.8f * 127.0f);

    // Ratchet and probability from the step menu, no snapshot and no change of activity.
    grid.onStepParamsChanged (1, 3, 3, 0.5f);
    EXPECT_EQ (p.patternData[1].steps[3].ratchet, 3);
    EXPECT_EQ (p.drumSynthEngine.tracks[1].steps[3].probability, 0.5f);
    EXPECT_TRUE (p.patternData[1].steps[3].active);

    // A cell without a processor step changes neither copy.
    grid.setNumSteps (64);
    // With 64 grid cells and density 2 on track 4, cell 70 has no processor step behind it.
    grid.rows[4]->setDensity (2);
    grid.trackDensity[4] = 2;
    const auto patternBefore = patternCopy (p);
    const auto engineBefore = engineCopy (p);
    grid.rows[4]->stepButtons[70]->active = true;
    grid.onStepToggled (4, 70, true, 0.8f, 1.0f);
    EXPECT_TRUE (samePattern (patternCopy (p), patternBefore));
    EXPECT_TRUE (samePattern (engineCopy (p), engineBefore));

    // A sync at 16 steps leaves the steps beyond the grid as they were.
    editTrack (p, 0, [] (TrackData& d) { d.steps[40].active = true; d.steps[40].velocity = 77.0f; });
    // Shrinking to 16 steps sets numSteps to 16 but keeps step 40's data in both copies.
    grid.setNumSteps (16);
    grid.onPatternChanged();
    EXPECT_TRUE (p.patternData[0].steps[40].active);
    EXPECT_EQ (p.patternData[0].steps[40].velocity, 77.0f);
    EXPECT_EQ (p.patternData[0].numSteps, 16);
    EXPECT_TRUE (stepsEqual (p.patternData[0].steps[40], p.drumSynthEngine.tracks[0].steps[40]));
}

TEST (EditorWiring, MuteSoloLockAndDensityReachTheProcessor)
{
    Rig rig;
    rig.open();
    auto& grid = *rig.editor->sequencerGrid;
    auto& p = rig.processor;

    // The handler takes mute and solo from the row's state, so the solo set here is written with
    // the mute.
    grid.rows[3]->solo = true;
    grid.onMuteChanged (3, true);
    EXPECT_TRUE (p.patternData[3].muted);
    EXPECT_TRUE (p.patternData[3].soloed);
    EXPECT_TRUE (p.drumSynthEngine.tracks[3].muted);

    grid.rows[5]->muted = true;
    grid.onSoloChanged (5, true);
    EXPECT_TRUE (p.patternData[5].muted);
    EXPECT_TRUE (p.patternData[5].soloed);

    // Locks go to trackLocked, not into the pattern data.
    grid.onLockChanged (6, true);
    EXPECT_TRUE (p.trackLocked[6]);

    grid.rows[2]->stepButtons[1]->active = true;
    grid.rows[2]->setDensity (2);
    grid.trackDensity[2] = 2;
    // At density 2 the grid's cell 1 lands on processor step 2.
    grid.onDensityChanged (2, 2);
    EXPECT_EQ (p.patternData[2].density, 2);
    EXPECT_EQ (p.drumSynthEngine.tracks[2].density, 2);
    EXPECT_TRUE (p.patternData[2].steps[2].active);  // cell 1 moved to cell 2
}

TEST (EditorWiring, RefreshGuardStopsExactlyTheSixGridHandlers)
{
    Rig rig;
    rig.open();
    auto& e = *rig.editor;
    auto& grid = *e.sequencerGrid;
    auto& p = rig.processor;

    grid.rows[0]->stepButtons[0]->active = true;
    // Simulates the editor pushing processor state into the widgets, when widget callbacks must
    // not write back.
    e.isRefreshingFromProcessor = true;

    const auto before = patternCopy (p);
    // The six handlers that the flag must block; each one would otherwise change the pattern.
    const std::function<void()> guarded[] = {
        [&] { grid.onStepToggled (0, 0, true, 1.0f, 1.0f); },
        [&] { grid.onPatternChanged(); },
        [&] { grid.onMuteChanged (0, true); },
        [&] { grid.onSoloChanged (0, true); },
        [&] { grid.onStepParamsChanged (0, 0, 4, 0.25f); },
        [&] { grid.onDensityChanged (0, 2); },
    };
    for (size_t i = 0; i < std::size (guarded); ++i)
    {
        guarded[i]();
        EXPECT_TRUE (samePattern (patternCopy (p), before)) << "guarded handler " << i;
    }

    // Lock and play toggles are not blocked by the flag.
    grid.onLockChanged (1, true);
    EXPECT_TRUE (p.trackLocked[1]);

    grid.onTogglePlay();
    EXPECT_TRUE (p.isPlaying.load());
    grid.onTogglePlay();
    EXPECT_FALSE (p.isPlaying.load());
    // Cleared so the editor is torn down in its normal state.
    e.isRefreshingFromProcessor = false;
}

TEST (EditorWiring, GenerateFromTheGridAndTheKeys)
{
    Rig rig;
    rig.open();
    auto& e = *rig.editor;

    int generated = 0;
    e.generateButton.onClick = [&] { ++generated; };

    // The grid's generate request runs the generate button's onClick.
    e.sequencerGrid->onGenerate();
    EXPECT_EQ (generated, 1);

    const auto ctrl = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto alt = juce::ModifierKeys::altModifier;

    struct KeyCase { juce::KeyPress key; bool consumed; int generatesAfter; };
    // generatesAfter is cumulative. G, with or without Shift, generates; Ctrl+Shift+P is consumed,
    // whether the key code is 'p' or 'P', but does not generate; Space, Shift+P, Ctrl+Alt+Shift+P
    // and X are not consumed.
    const KeyCase cases[] = {
        { juce::KeyPress ('g', 0, 'g'), true, 2 },
        { juce::KeyPress ('g', shift, 'G'), true, 3 },
        { juce::KeyPress ('p', ctrl | shift, 'P'), true, 3 },
        { juce::KeyPress ('P', ctrl | shift, 0), true, 3 },
        { juce::KeyPress (juce::KeyPress::spaceKey, 0, ' '), false, 3 },
        { juce::KeyPress ('p', shift, 'P'), false, 3 },
        { juce::KeyPress ('p', ctrl | alt | shift, 'P'), false, 3 },
        { juce::KeyPress ('x', 0, 'x'), false, 3 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (e.keyPressed (c.key, &e), c.consumed) << c.key.getTextDescription();
        EXPECT_EQ (generated, c.generatesAfter) << c.key.getTextDescription();
    }

    // Consumed even when nothing is connected.
    e.generateButton.onClick = nullptr;
    // The key is consumed even with no onClick handler set.
    EXPECT_TRUE (e.keyPressed (juce::KeyPress ('g', 0, 'g'), &e));
}

TEST (EditorWiring, TimerFollowsTheHostTransportTempoAndPlayhead)
{
    Rig rig;
    rig.open();
    auto& e = *rig.editor;
    auto& grid = *e.sequencerGrid;
    auto& p = rig.processor;
    grid.rows[2]->setDensity (2);
    grid.trackDensity[2] = 2;

    rig.head.setTempo (97.0);
    rig.head.setPpq (10.6);
    rig.head.setPlaying (true);

    // Host tempo 97 bpm, starting at ppq 10.6.
    rig.blockThenTick();  // the block starts the transport, the tick shows it
    EXPECT_TRUE (p.isPlaying.load());
    EXPECT_EQ (grid.bpm, 97.0);
    EXPECT_EQ (e.transportBar->bpm, 97.0);

    rig.block();
    // The pattern starts on the whole beat at or below the host's start position: 10.6 gives 10.0.
    EXPECT_EQ (p.hostStartPpq.load(), 10.0);

    // The host rolls on, block by block, to beat 12.1.
    const double blockBeats = 512.0 * (97.0 / 60.0) / 48000.0;
    double ppq = 10.6;
    while (ppq + blockBeats < 12.1)
    {
        ppq += blockBeats;
        rig.head.setPpq (ppq);
        rig.block();
    }
    rig.head.setPpq (ppq + blockBeats);
    rig.blockThenTick();
    EXPECT_EQ (p.hostStartPpq.load(), 10.0);
    // About 2.1 beats after the start at 10.0, the grid's position is 16; the density-1 row shows
    // 8 and the density-2 row shows 16.
    EXPECT_EQ (grid.playPosition, 16);
    EXPECT_EQ (grid.rows[0]->playheadStep, 8);
    EXPECT_EQ (grid.rows[2]->playheadStep, 16);
    EXPECT_TRUE (grid.rows[0]->stepButtons[8]->isPlayhead);
    EXPECT_TRUE (grid.rows[2]->stepButtons[16]->isPlayhead);
    EXPECT_TRUE (e.transportBar->isPlaying);
    EXPECT_TRUE (e.transportBar->playStopButton.isPlaying);

    // A jump back starts the pattern again on the whole beat there.
    rig.head.setPpq (9.5);
    rig.blockThenTick();
    // Jumping back to 9.5 restarts the pattern at 9.0; 0.5 beats in, the grid's position is 4.
    EXPECT_EQ (p.hostStartPpq.load(), 9.0);
    EXPECT_EQ (grid.playPosition, 4);

    rig.head.setPlaying (false);
    rig.blockThenTick();
    EXPECT_FALSE (p.isPlaying.load());
    // When stopped, -1 marks no playhead in the grid and in every row.
    EXPECT_EQ (grid.playPosition, -1);
    for (auto* row : grid.rows)
        EXPECT_EQ (row->playheadStep, -1);
    EXPECT_FALSE (grid.rows[0]->stepButtons[8]->isPlayhead);
    EXPECT_FALSE (e.transportBar->isPlaying);

    // A tempo below the range shows the lowest.
    rig.head.setTempo (20.0);
    rig.blockThenTick();
    // A host tempo of 20 is shown as 30, the lowest in the range.
    EXPECT_EQ (grid.bpm, 30.0);
    EXPECT_EQ (e.transportBar->bpm, 30.0);

    // A host position without a tempo plays, and shows, 120.
    rig.head.info = juce::AudioPlayHead::PositionInfo();
    rig.blockThenTick();
    EXPECT_EQ (grid.bpm, 120.0);
    EXPECT_EQ (e.transportBar->bpm, 120.0);
}

// The host's start and stop reach the transport in the block where they happen, so a window,
// open or opened while the host plays, changes nothing heard: three instances play one script,
// one without a window, one with a window from the start, one whose window opens mid-way.
TEST (EditorWiring, AnOpenWindowChangesNothingHeard)
{
    // An independent processor and play head per instance, recording every MIDI event at its
    // absolute sample position and channel 0's samples.
    struct Instance
    {
        KorvaloAudioProcessor processor;
        testing_helpers::FakePlayHead head;
        std::unique_ptr<KorvaloNativeEditor> editor;
        std::vector<std::array<int, 4>> midi;  // sample, status, note, velocity
        std::vector<float> audio;
        juce::int64 samples = 0;

        Instance()
        {
            processor.setPlayHead (&head);
            processor.prepareToPlay (48000.0, 512);
            processor.updateTrackSettings (0, 16, 1, 1, false, false);
            processor.updateTrackSettings (1, 16, 1, 1, false, false);
            editTrack (processor, 0, [] (TrackData& t) { for (int i : { 0, 4, 8, 12 }) t.steps[(size_t) i].active = true; });
            editTrack (processor, 1, [] (TrackData& t) { t.steps[6].active = true; t.steps[6].ratchet = 3; });

            // Every instance draws its noise and chances from generators seeded alike.
            processor.drumSynthEngine.random.setSeed (7);
            for (auto& row : processor.drumSynthEngine.voices)
                for (auto& voice : row)
                    voice.random.setSeed (11);
        }

        // Sets the host state, renders n samples, records the output and, if a window is open,
        // ticks it once, as a host would.
        void block (bool hostPlays, double ppq, int n)
        {
            head.setPlaying (hostPlays);
            head.setPpq (ppq);
            juce::AudioBuffer<float> buffer (2, n);
            juce::MidiBuffer out;
            processor.processBlock (buffer, out);
            for (const auto m : out)
                midi.push_back ({ (int) (samples + m.samplePosition), m.data[0], m.data[1], m.data[2] });
            for (int i = 0; i < n; ++i)
                audio.push_back (buffer.getSample (0, i));
            samples += n;
            if (editor != nullptr)
                editor->timerCallback();
        }
    };

    Instance closed, openFirst, openedLater;
    openFirst.editor = std::make_unique<KorvaloNativeEditor> (openFirst.processor);

    // Stopped, a start on a beat, a stop, a second start at an odd place; 300-sample blocks so
    // that steps fall inside blocks.
    struct Stretch { bool plays; double fromPpq; int blocks; };
    // 6 stopped blocks, 120 playing from beat 8, 8 stopped, 60 playing from beat 2.9.
    const Stretch script[] = { { false, 0.0, 6 }, { true, 8.0, 120 }, { false, 0.0, 8 }, { true, 2.9, 60 } };
    int blockCount = 0;

    for (const auto& stretch : script)
    {
        double ppq = stretch.fromPpq;
        for (int b = 0; b < stretch.blocks; ++b, ++blockCount)
        {
            // Block 60 falls inside the first playing stretch, blocks 6 to 125.
            if (blockCount == 60)  // the host plays: the window opens
                openedLater.editor = std::make_unique<KorvaloNativeEditor> (openedLater.processor);

            for (auto* instance : { &closed, &openFirst, &openedLater })
                instance->block (stretch.plays, ppq, 300);
            // 300 samples at 48 kHz, at 2 beats per second (120 bpm), advance 0.0125 beats.
            ppq += stretch.plays ? 300.0 * 2.0 / 48000.0 : 0.0;
        }
    }

    ASSERT_FALSE (closed.midi.empty());
    // The first event falls at sample 1800, the first sample of the first playing block; 0x99 is a
    // MIDI note-on on channel 10.
    EXPECT_EQ (closed.midi.front(), (std::array<int, 4> { 6 * 300, 0x99, 36, 100 }));  // at the host's start
    EXPECT_EQ (openFirst.midi, closed.midi);
    EXPECT_EQ (openedLater.midi, closed.midi);
    // Audio is compared sample for sample with exact float equality.
    EXPECT_TRUE (openFirst.audio == closed.audio);
    EXPECT_TRUE (openedLater.audio == closed.audio);
    EXPECT_TRUE (openedLater.processor.isPlaying.load());
    EXPECT_TRUE (openedLater.editor->transportBar->isPlaying);
}

// The editor's timer and grid edits on the message thread while a host thread renders.
TEST (EditorWiringConcurrency, TicksAndEditsWhileTheHostRenders)
{
    Rig rig;
    rig.head.setPlaying (true);
    rig.head.setPpq (0.0);
    rig.open();
    auto& grid = *rig.editor->sequencerGrid;

    // Shared with the audio thread: a stop request, a flag cleared on any non-finite sample, and a
    // count of rendered blocks.
    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };
    // Renders back to back until stopped, checking channel 0 of every block.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            midi.clear();
            rig.processor.processBlock (buffer, midi);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (0, i)))
                    finite = false;
            ++blocks;
        }
    });

    // Each round waits for a block rendered after the previous one.
    bool rendering = true;
    for (int i = 0; rendering && i < 300; ++i)
    {
        // waitForCount returns false if no new block arrives in time; that ends the loop and fails
        // the assertion after the join.
        rendering = testing_helpers::waitForCount (blocks, blocks.load() + 1);
        // Cycles through the tracks and walks the first 32 cells in steps of 7.
        const int t = i % numTracks;
        const int s = (i * 7) % 32;
        auto* button = grid.rows[t]->stepButtons[s];
        button->active = ! button->active;
        grid.onStepToggled (t, s, button->active, button->velocity, button->probability);
        // Every 10th round adds a full sync and every 25th a density write, so they too overlap
        // rendering.
        if (i % 10 == 0)
            grid.onPatternChanged();
        if (i % 25 == 0)
            grid.onDensityChanged (t, grid.trackDensity[t]);
        rig.editor->timerCallback();
    }

    // The thread is stopped and joined before any assertion, so it never outlives the rig.
    stop = true;
    audio.join();
    ASSERT_TRUE (rendering) << "the audio thread stopped rendering at block " << blocks.load();
    EXPECT_TRUE (finite.load());

    // No edit made while the audio thread held its copy is lost: the next block plays the grid.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    rig.processor.processBlock (buffer, midi);
    // The copy the engine renders from; after one more block it must match every toggled button in
    // the first 32 cells.
    const auto& played = rig.processor.drumSynthEngine.getRenderTracks();
    for (int t = 0; t < numTracks; ++t)
        for (int s = 0; s < 32; ++s)
            EXPECT_EQ (played[(size_t) t].steps[(size_t) s].active, grid.rows[t]->stepButtons[s]->active) << t << " " << s;
}

// Every editor write of the pattern reaches the copy the audio thread plays from at its next block.
TEST (EditorWiring, EveryPatternWriteIsPlayedFromTheNextBlock)
{
    Rig rig;
    rig.open();
    auto& e = *rig.editor;
    auto& grid = *e.sequencerGrid;
    // A reference to the render copy, read again after each block.
    const auto& played = rig.processor.drumSynthEngine.getRenderTracks();
    // Opens the panel on track 2, the track that the panel's cases write to.
    e.showTrackEditPanel (2);

    struct Case
    {
        const char* what;
        std::function<void()> write;
        std::function<bool()> heard;
    };
    // Velocity lane: 0.5 × 127 = 63.5 is heard as 63. Length is checked on track 6, which no
    // earlier case touches.
    const Case cases[] = {
        { "step toggle", [&] { grid.rows[0]->stepButtons[1]->active = true; grid.onStepToggled (0, 1, true, 0.8f, 1.0f); },
          [&] { return played[0].steps[1].active; } },
        { "pattern sync", [&] { grid.rows[1]->stepButtons[2]->active = true; grid.onPatternChanged(); },
          [&] { return played[1].steps[2].active; } },
        { "ratchet", [&] { grid.onStepParamsChanged (0, 1, 3, 0.5f); },
          [&] { return played[0].steps[1].ratchet == 3; } },
        { "density", [&] { grid.rows[4]->setDensity (2); grid.trackDensity[4] = 2; grid.onDensityChanged (4, 2); },
          [&] { return played[4].density == 2; } },
        { "mute", [&] { grid.onMuteChanged (5, true); },
          [&] { return played[5].muted; } },
        { "velocity lane", [&] { e.trackEditPanel->onStepVelocityChanged (2, 7, 0.5f, true); },
          [&] { return played[2].steps[7].active && played[2].steps[7].velocity == 63.0f; } },
        { "dynamics", [&] { e.trackEditPanel->onDynamicsSettingsChanged (2, { 0.25f, 0.75f, 0.0f }); },
          [&] { return played[2].velocityMin == 0.25f && played[2].velocityMax == 0.75f; } },
        { "groove", [&] { e.trackEditPanel->onGrooveSettingsChanged (2, { 3, 40.0f, 0, 5.0f }); },
          [&] { return played[2].shuffleType == 3 && played[2].nudgeMs == 5.0f; } },
        { "length", [&] { e.transportBar->onNumStepsChanged (16); },
          [&] { return played[6].numSteps == 16; } },
    };

    // Starts playback and renders once before the first write.
    rig.processor.startPlayback();
    rig.block();
    for (const auto& c : cases)
    {
        c.write();
        // One block after each write; heard reads what that block played from.
        rig.block();
        EXPECT_TRUE (c.heard()) << c.what;
    }
}
