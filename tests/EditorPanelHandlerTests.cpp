/*
 * Drives the native editor's handlers against a real processor and checks that each action reaches
 * the grid and panel widgets and also the processor's pattern data and engine track copies. Each
 * test builds a Rig that attaches a fake play head, prepares the processor at 48 kHz with
 * 512-sample blocks and only then constructs the editor. Tests call the handler callbacks directly
 * instead of simulating mouse input. They then read back widget fields, processor arrays (under
 * the processor's locks where the test touches them), the JSON state block, or the MIDI and audio
 * of rendered blocks.
 */
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
    // Bundles a processor, its fake play head and an editor for one test. The editor is declared
    // last, so it is destroyed first, before the processor it was built from.
    struct Rig
    {
        KorvaloAudioProcessor processor;
        testing_helpers::FakePlayHead head;
        std::unique_ptr<KorvaloNativeEditor> editor;

        Rig()
        {
            // The play head is attached before preparing, so every rendered block reads tempo,
            // play state and position from the fake head.
            processor.setPlayHead (&head);
            processor.prepareToPlay (48000.0, 512);
            // Built after prepareToPlay, so the editor starts from a prepared processor.
            editor = std::make_unique<KorvaloNativeEditor> (processor);
        }

        KorvaloNativeEditor& e() { return *editor; }
        SequencerGrid& grid() { return *editor->sequencerGrid; }
        TrackEditPanel& panel() { return *editor->trackEditPanel; }
        // Unchecked indexing into the row's step buttons; a row at density 2 holds twice numSteps
        // buttons, so i may run past numSteps there.
        StepButton& cell (int track, int i) { return *grid().rows[track]->stepButtons[i]; }

        // Renders one stereo 512-sample block with an empty MIDI input and returns the MIDI the
        // processor wrote; when out is given, it also receives a copy of the rendered audio.
        juce::MidiBuffer block (juce::AudioBuffer<float>* out = nullptr)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            if (out != nullptr)
                out->makeCopyOf (buffer);
            return midi;
        }
    };

    // Collects note numbers of note-on messages in buffer order; note-offs and all other messages
    // are skipped.
    std::vector<int> noteOns (const juce::MidiBuffer& midi)
    {
        std::vector<int> notes;
        for (const auto m : midi)
            if (m.getMessage().isNoteOn())
                notes.push_back (m.getMessage().getNoteNumber());
        return notes;
    }

    // Peak absolute sample over every channel and the whole length of the buffer.
    float peak (const juce::AudioBuffer<float>& b)
    {
        return b.getMagnitude (0, b.getNumSamples());
    }

    // Parses the saved state as JSON, so tests can index it as ["tracks"][i][...]; unparseable
    // text yields a void var.
    juce::var stateBlock (KorvaloAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return juce::JSON::parse (block.toString());
    }
}

TEST (EditorPanelHandlers, OpeningAndClosingTheTrackPanel)
{
    Rig rig;
    auto& e = rig.e();

    // Opening track 2 selects it and shows the panel in place of the sample overview. It titles
    // and tints the panel with track 2's colour, resets the panel to tab 0, and highlights only
    // row 2 with its edit button toggled.
    e.showTrackEditPanel (2);
    EXPECT_EQ (e.selectedTrack, 2);
    EXPECT_EQ (rig.panel().currentTrack, 2);
    EXPECT_TRUE (rig.panel().isShown);
    EXPECT_TRUE (rig.panel().isVisible());
    EXPECT_FALSE (e.sampleOverview->isVisible());
    EXPECT_EQ (rig.panel().titleLabel.getText(), "HH 1");
    EXPECT_EQ (rig.panel().titleLabel.findColour (juce::Label::textColourId), Theme::getTrackColor (2));
    EXPECT_EQ (rig.panel().gainSlider.findColour (juce::Slider::rotarySliderFillColourId), Theme::getTrackColor (2));
    EXPECT_EQ (rig.panel().activeTab, 0);
    // Seven rows, one per track.
    for (int r = 0; r < 7; ++r)
    {
        EXPECT_EQ (rig.grid().rows[r]->highlighted, r == 2);
        EXPECT_EQ (rig.grid().rows[r]->editButton.toggled, r == 2);
    }

    // Another track moves the highlight; the same track again closes.
    e.showTrackEditPanel (5);
    EXPECT_EQ (e.selectedTrack, 5);
    EXPECT_FALSE (rig.grid().rows[2]->highlighted);
    EXPECT_TRUE (rig.grid().rows[5]->highlighted);

    e.showTrackEditPanel (5);
    EXPECT_EQ (e.selectedTrack, -1);
    EXPECT_FALSE (rig.panel().isVisible());
    EXPECT_TRUE (e.sampleOverview->isVisible());
    for (auto* row : rig.grid().rows)
        EXPECT_FALSE (row->highlighted);

    // The panel's own close button does the same.
    e.showTrackEditPanel (1);
    rig.panel().closeButton.triggerClick();
    // triggerClick delivers the click through the message queue, so the queue must be pumped
    // before the close takes effect.
    testing_helpers::pumpMessages (50);
    EXPECT_EQ (e.selectedTrack, -1);
    EXPECT_TRUE (e.sampleOverview->isVisible());
}

TEST (EditorPanelHandlers, StepTools)
{
    Rig rig;
    auto& e = rig.e();
    // A 16-step grid makes shift amounts wrap modulo 16.
    rig.grid().setNumSteps (16);

    // Shift: +1 moves the last cell to the first; -17 equals -1.
    rig.cell (0, 15).active = true;
    rig.cell (0, 15).velocity = 0.3f;
    // A shift of +1 wraps step 15 to step 0 and carries its velocity along.
    e.shiftTrackPattern (0, 1);
    EXPECT_TRUE (rig.cell (0, 0).active);
    EXPECT_FLOAT_EQ (rig.cell (0, 0).velocity, 0.3f);
    EXPECT_FALSE (rig.cell (0, 15).active);
    // The shift is also written into the processor's pattern data, not just the grid.
    EXPECT_TRUE (rig.processor.patternData[0].steps[0].active);

    // -17 mod 16 = -1, so the hit at step 0 goes back to step 15.
    e.shiftTrackPattern (0, -17);
    EXPECT_TRUE (rig.cell (0, 15).active);
    EXPECT_FALSE (rig.cell (0, 0).active);

    // A zero shift leaves the pattern as it is.
    e.shiftTrackPattern (0, 0);
    EXPECT_TRUE (rig.cell (0, 15).active);
    EXPECT_FALSE (rig.cell (0, 0).active);

    // Euclid apply of 16 entries on 32 cells.
    rig.grid().setNumSteps (32);
    // Every cell of track 1 starts on, so the check below also shows that the apply clears cells
    // the pattern does not set.
    for (int i = 0; i < 32; ++i)
        rig.cell (1, i).active = true;
    // 4 hits over 16 steps with rotation 0 give hits at 0, 4, 8 and 12. Cells 16..31 lie past the
    // pattern's end and end up off.
    auto pattern = TrackEditPanel::generateEuclideanPattern (4, 16, 0);
    e.applyEuclideanPattern (1, pattern);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (rig.cell (1, i).active, i < 16 && i % 4 == 0) << i;
        if (i < 16 && i % 4 == 0)
        {
            EXPECT_FLOAT_EQ (rig.cell (1, i).velocity, 0.8f);
        }
    }
    // The engine's copy gets the same result: step 4 is on, step 20 (past the 16 pattern entries)
    // is off.
    EXPECT_TRUE (rig.processor.drumSynthEngine.tracks[1].steps[4].active);
    EXPECT_FALSE (rig.processor.drumSynthEngine.tracks[1].steps[20].active);

    // Randomise: about 40 % on, on-velocities 0.5..1, velocities of cells left off unchanged.
    rig.grid().setNumSteps (64);
    // Counts hits over 20 runs of 64 cells, 1280 draws in all, so the fraction stays close to the
    // expected 40 %.
    int on = 0;
    for (int run = 0; run < 20; ++run)
    {
        for (int i = 0; i < 64; ++i)
        {
            // Before each run every cell is off with an odd velocity of 0.123, so an off cell
            // whose velocity was touched shows up.
            rig.cell (3, i).active = false;
            rig.cell (3, i).velocity = 0.123f;
        }
        e.randomizeTrackSteps (3);
        for (int i = 0; i < 64; ++i)
        {
            const auto& c = rig.cell (3, i);
            if (c.active)
            {
                ++on;
                EXPECT_GE (c.velocity, 0.5f);
                EXPECT_LE (c.velocity, 1.0f);
            }
            else
            {
                EXPECT_FLOAT_EQ (c.velocity, 0.123f);
            }
        }
    }
    // For example, 512 hits out of 1280 give 0.4, well inside the 0.3..0.5 band.
    const double fraction = on / (20.0 * 64.0);
    EXPECT_GT (fraction, 0.3);
    EXPECT_LT (fraction, 0.5);

    // Humanize keeps active cells within 0.1..1 and leaves the others alone.
    for (int i = 0; i < 64; ++i)
    {
        // Even cells are active. Multiples of 4 start at 1.0 and the other even cells at 0.1, so
        // the active cells sit exactly on the two limits and 20 humanize runs press against both.
        rig.cell (4, i).active = (i % 2 == 0);
        rig.cell (4, i).velocity = (i % 4 == 0) ? 1.0f : 0.1f;
    }
    for (int run = 0; run < 20; ++run)
        e.humanizeTrack (4);
    for (int i = 0; i < 64; ++i)
    {
        const auto& c = rig.cell (4, i);
        if (c.active)
        {
            EXPECT_GE (c.velocity, 0.1f);
            EXPECT_LE (c.velocity, 1.0f);
        }
        else
        {
            // Odd cells are off and must keep their starting velocity of 0.1 (i % 4 is never 0 for
            // odd i).
            EXPECT_FLOAT_EQ (c.velocity, (i % 4 == 0) ? 1.0f : 0.1f);
        }
    }
}

TEST (EditorPanelHandlers, DynamicsLaneAndBadge)
{
    Rig rig;
    auto& e = rig.e();
    // Step 0 is on at full velocity and step 1 is off at zero, so the lane shows the two ends of
    // the new range.
    rig.cell (2, 0).active = true;
    rig.cell (2, 0).velocity = 1.0f;
    rig.cell (2, 1).velocity = 0.0f;
    e.showTrackEditPanel (2);

    TrackEditPanel::DynamicsSettings d;
    d.velocityMin = 0.2f;
    d.velocityMax = 0.6f;
    // The handler is called for track 2, the track open in the panel, so the velocity lane
    // refreshes.
    rig.panel().onDynamicsSettingsChanged (2, d);

    const auto& lane = rig.panel().velocityDisplay;
    // 32 entries, one per step of the default grid; no step count was set in this test.
    ASSERT_EQ (lane.velocities.size(), 32u);
    // Full velocity 1.0 shows as the new maximum 0.6, and 0.0 shows as the minimum 0.2.
    EXPECT_FLOAT_EQ (lane.velocities[0], 0.6f);
    EXPECT_FLOAT_EQ (lane.velocities[1], 0.2f);
    EXPECT_TRUE (lane.activeSteps[0]);
    EXPECT_FALSE (lane.activeSteps[1]);
    // The range reaches both the pattern data and the engine track copy.
    EXPECT_FLOAT_EQ (rig.processor.patternData[2].velocityMin, 0.2f);
    EXPECT_FLOAT_EQ (rig.processor.drumSynthEngine.tracks[2].velocityMax, 0.6f);
    EXPECT_TRUE (rig.grid().rows[2]->hasDynamics);

    // The badge compares the minimum with 0.5.
    struct BadgeCase { float min, max, humanize; bool badge; };
    // The badge is off only for the neutral setting of min 0.5, max 1.0 and no humanize; moving
    // any one of the three values turns it on.
    const BadgeCase cases[] = { { 0.5f, 1.0f, 0.0f, false }, { 0.0f, 1.0f, 0.0f, true },
                                { 0.5f, 0.9f, 0.0f, true }, { 0.5f, 1.0f, 0.1f, true } };
    for (const auto& c : cases)
    {
        // The brace list fills the settings in order: minimum, maximum, humanize.
        rig.panel().onDynamicsSettingsChanged (2, { c.min, c.max, c.humanize });
        EXPECT_EQ (rig.grid().rows[2]->hasDynamics, c.badge) << c.min << " " << c.max << " " << c.humanize;
    }

    // Dragging a bar to 0.5: the grid holds 0.5, the processor 63.
    rig.panel().onVelocityEditStarted();
    rig.panel().onStepVelocityChanged (2, 5, 0.5f, true);
    rig.panel().onVelocityEditEnded();
    EXPECT_TRUE (rig.cell (2, 5).active);
    EXPECT_FLOAT_EQ (rig.cell (2, 5).velocity, 0.5f);
    EXPECT_TRUE (rig.processor.patternData[2].steps[5].active);
    EXPECT_FLOAT_EQ (rig.processor.patternData[2].steps[5].velocity, 0.5f * 127.0f);

    // Called without the start and end calls, the same 0.5 arrives as 63.0 in both the pattern
    // data and the engine copy.
    rig.panel().onStepVelocityChanged (2, 6, 0.5f, true);
    EXPECT_FLOAT_EQ (rig.processor.patternData[2].steps[6].velocity, 63.0f);
    EXPECT_FLOAT_EQ (rig.processor.drumSynthEngine.tracks[2].steps[6].velocity, 63.0f);
}

// Every value label of the panel shows the value its own knob stands on, whichever way the
// track came into the panel: opened after another track, after a density change, after a
// reload into a new instance, and refreshed from the processor while open.
TEST (EditorPanelHandlers, EveryValueLabelShowsItsOwnKnob)
{
    using Format = std::function<juce::String (double)>;
    // Mirrors of the label formats. Decibel and semitone labels show one decimal; whole-number
    // formats truncate toward zero.
    const Format decibels = [] (double v) { return juce::String (v, 1) + " dB"; };
    const Format semitones = [] (double v) { return juce::String (v, 1) + " st"; };
    const Format whole = [] (double v) { return juce::String ((int) v); };
    const Format percent = [] (double v) { return juce::String ((int) v) + "%"; };
    const Format hertz = [] (double v) { return juce::String ((int) v) + " Hz"; };
    // Knob values of 0..1 shown as rounded percent: 0.12 gives "12%".
    const Format unitPercent = [] (double v) { return juce::String (juce::roundToInt (v * 100.0)) + "%"; };
    // Positive shifts get a "+", zero and negatives none: 2 gives "+2" and -3 gives "-3".
    const Format shift = [] (double v) { return ((int) v > 0 ? "+" : "") + juce::String ((int) v); };
    // Nudge gets "+" only above zero and a "ms" suffix: -7.0 gives "-7ms".
    const Format nudge = [] (double v) { return (v > 0.0 ? "+" : "") + juce::String ((int) v) + "ms"; };

    // Checks all twelve knob and label pairs of the panel; the trace names the route that brought
    // the track in, so a failure says which route broke.
    auto expectLabelsFollowKnobs = [&] (TrackEditPanel& p, const char* road)
    {
        SCOPED_TRACE (road);
        // Entries hold references to the live sliders and labels, so each call reads the panel as
        // it stands at that moment.
        const struct { const char* name; juce::Slider& knob; juce::Label& label; const Format& format; } pairs[] = {
            { "gain", p.gainSlider, p.gainValueLabel, decibels },
            { "pitch", p.pitchSlider, p.pitchValueLabel, semitones },
            { "saturation", p.saturationSlider, p.saturationValueLabel, percent },
            { "low cut", p.lowCutSlider, p.lowCutValueLabel, hertz },
            { "high cut", p.highCutSlider, p.highCutValueLabel, hertz },
            { "min vel", p.minVelocitySlider, p.minVelocityValueLabel, unitPercent },
            { "max vel", p.maxVelocitySlider, p.maxVelocityValueLabel, unitPercent },
            { "hits", p.hitsSlider, p.hitsValueLabel, whole },
            { "rotation", p.rotationSlider, p.rotationValueLabel, whole },
            { "amount", p.amountSlider, p.amountValueLabel, percent },
            { "shift", p.shiftSlider, p.shiftValueLabel, shift },
            { "nudge", p.nudgeSlider, p.nudgeValueLabel, nudge },
        };
        for (const auto& pair : pairs)
            EXPECT_EQ (pair.label.getText(), pair.format (pair.knob.getValue())) << pair.name;
    };

    // A 16-step pattern. The user turns knobs of the Kick; the Snare runs at density 2 with 24 hits.
    Rig rig;
    auto& e = rig.e();
    auto& panel = rig.panel();
    // Synchronous notification runs the slider's callbacks before setValue returns, so the label
    // is updated by the time it is checked.
    auto turn = [] (juce::Slider& knob, double value) { knob.setValue (value, juce::sendNotificationSync); };
    // Goes through the transport bar's handler, the same way a user changes the length.
    e.transportBar->onNumStepsChanged (16);

    e.showTrackEditPanel (0);
    turn (panel.minVelocitySlider, 0.12);
    turn (panel.maxVelocitySlider, 0.9);
    turn (panel.gainSlider, 3.5);
    turn (panel.amountSlider, 30.0);
    turn (panel.nudgeSlider, -7.0);
    turn (panel.rotationSlider, 3.0);
    expectLabelsFollowKnobs (panel, "turned");

    e.showTrackEditPanel (1);
    // Track 1 moves to density 2, so its 16 steps become 32 cells and its hits knob may go past
    // 16.
    rig.grid().rows[1]->onDensityChanged (1, 2);
    // A density change leaves the grid's step count at 16.
    ASSERT_EQ (rig.grid().numSteps, 16);
    turn (panel.hitsSlider, 24.0);  // above the Kick's range of 16
    // The knob keeps 24 rather than being clamped.
    ASSERT_EQ (panel.hitsSlider.getValue(), 24.0);
    expectLabelsFollowKnobs (panel, "density changed");

    e.showTrackEditPanel (0);
    expectLabelsFollowKnobs (panel, "Kick after Snare");
    // The Kick keeps its own turned value: 0.12 shows as 12%.
    EXPECT_EQ (panel.minVelocityValueLabel.getText(), "12%");

    e.showTrackEditPanel (1);
    expectLabelsFollowKnobs (panel, "Snare after Kick");
    // The Snare never had its minimum turned and shows its own 0%, not the Kick's 12%; its hits
    // label keeps 24.
    EXPECT_EQ (panel.minVelocityValueLabel.getText(), "0%");
    EXPECT_EQ (panel.hitsValueLabel.getText(), "24");

    // Refreshed from the processor while the Kick is open (a host restoring a state).
    e.showTrackEditPanel (0);
    // Edits the Kick's data in the processor behind the editor's back, as a host restore would.
    rig.processor.editTrack (0, [] (TrackData& t) { t.velocityMin = 0.3f; t.shuffleAmount = 55.0f; });
    e.refreshUIFromProcessorState();
    expectLabelsFollowKnobs (panel, "refreshed");
    // 0.3 shows as 30%.
    EXPECT_EQ (panel.minVelocityValueLabel.getText(), "30%");

    // Reloaded into a new instance.
    juce::MemoryBlock saved;
    // Captures the state that includes the refreshed Kick values.
    rig.processor.getStateInformation (saved);
    Rig reloaded;
    reloaded.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // The reloaded Rig built an editor before the state was restored; replacing it builds the
    // editor from the restored processor.
    reloaded.editor = std::make_unique<KorvaloNativeEditor> (reloaded.processor);
    reloaded.e().showTrackEditPanel (0);
    expectLabelsFollowKnobs (reloaded.panel(), "reloaded");
    EXPECT_EQ (reloaded.panel().minVelocityValueLabel.getText(), "30%");
}

TEST (EditorPanelHandlers, SoundGrooveAndLocksReachTheProcessor)
{
    Rig rig;
    auto& e = rig.e();
    e.showTrackEditPanel (3);

    auto& player = rig.processor.drumSynthEngine.samplePlayer.tracks[3];
    // Both are preset to 0.7. The settings struct leaves them at its defaults, and the checks
    // expect the handler to write 0 over them.
    player.compressor = 0.7f;
    player.startPoint = 0.7f;

    TrackEditPanel::SampleSettings s;
    s.sampleName = "x.wav";
    s.gain = -3.5f;
    s.pitch = 2.0f;
    s.lowCut = 200.0f;
    s.highCut = 9000.0f;
    s.saturation = 40.0f;
    s.attack = 5.0f;
    s.decay = 800.0f;
    // Every field of the settings reaches track 3's sample player; the name is kept in the
    // editor's track state and lights the row's sample badge.
    rig.panel().onSampleSettingsChanged (3, s);
    EXPECT_FLOAT_EQ (player.gain.load(), -3.5f);
    EXPECT_FLOAT_EQ (player.pitch.load(), 2.0f);
    EXPECT_FLOAT_EQ (player.lowCut.load(), 200.0f);
    EXPECT_FLOAT_EQ (player.highCut.load(), 9000.0f);
    EXPECT_FLOAT_EQ (player.saturation.load(), 40.0f);
    EXPECT_FLOAT_EQ (player.attack.load(), 5.0f);
    EXPECT_FLOAT_EQ (player.decay.load(), 800.0f);
    EXPECT_FLOAT_EQ (player.compressor.load(), 0.0f);
    EXPECT_FLOAT_EQ (player.startPoint.load(), 0.0f);
    EXPECT_EQ (e.trackUIStates[3].sampleSettings.sampleName, "x.wav");
    EXPECT_TRUE (rig.grid().rows[3]->hasSample);

    // Fields in order: shuffle type 4, amount 60, shift 2, nudge -7.5 ms. Type, amount and nudge
    // reach the processor; shift is checked in the editor's track state.
    rig.panel().onGrooveSettingsChanged (3, { 4, 60.0f, 2, -7.5f });
    EXPECT_EQ (rig.processor.patternData[3].shuffleType, 4);
    EXPECT_FLOAT_EQ (rig.processor.drumSynthEngine.tracks[3].shuffleAmount, 60.0f);
    EXPECT_FLOAT_EQ (rig.processor.drumSynthEngine.tracks[3].nudgeMs, -7.5f);
    EXPECT_EQ (e.trackUIStates[3].grooveSettings.shift, 2);

    // A density change copies the whole track again and keeps the groove.
    rig.grid().rows[3]->setDensity (2);
    rig.grid().trackDensity[3] = 2;
    rig.grid().onDensityChanged (3, 2);
    EXPECT_EQ (rig.processor.drumSynthEngine.tracks[3].shuffleType, 4);

    // Calls the click handler directly. The lock reaches the editor's state, the processor's array
    // and the saved JSON.
    rig.panel().sampleLockButton.onClick();
    EXPECT_TRUE (e.trackUIStates[3].sampleLocked);
    EXPECT_TRUE (rig.processor.sampleLocked[3]);
    EXPECT_TRUE ((bool) stateBlock (rig.processor)["tracks"][3]["sampleLocked"]);

    // Hits of 5 are stored in the editor's track state for track 3.
    rig.panel().onEuclideanSettingsChanged (3, { 5, 16, 2 });
    EXPECT_EQ (e.trackUIStates[3].euclideanSettings.hits, 5);
}

TEST (EditorPanelHandlers, PlayStopAndMidiOnly)
{
    Rig rig;
    auto& e = rig.e();
    auto& p = rig.processor;

    // 16 steps at a quarter note per 4 steps: one step is 0.25 quarter notes.
    rig.grid().setNumSteps (16);

    // 37.6 quarter notes after an anchor at 37 is step 2 of the pattern; put a hit there.
    rig.cell (0, 2).active = true;
    rig.grid().onPatternChanged();

    // The host's start runs the transport by itself; the play button while the host plays
    // anchors at the host's whole beat again and starts the MIDI cursor afresh.
    rig.head.setTempo (120.0);
    rig.head.setPlaying (true);
    rig.head.setPpq (37.6);
    // With the host playing, one block is enough for the transport to run and send note 36 for the
    // first track's hit.
    EXPECT_EQ (noteOns (rig.block()), std::vector<int> { 36 });
    EXPECT_TRUE (p.isPlaying.load());

    {
        // Moves the MIDI cursor away from zero under midiLock, so the reset done by the play
        // button can be seen.
        const juce::ScopedLock sl (p.midiLock);
        p.midiGenerator.playbackEventIndex = 5;
        p.midiGenerator.playbackSamplePosition = 999;
    }
    e.transportBar->onPlayToggled (true);
    EXPECT_TRUE (p.isPlaying.load());
    {
        const juce::ScopedLock sl (p.midiLock);
        EXPECT_EQ (p.midiGenerator.playbackEventIndex, 0);
        EXPECT_EQ (p.midiGenerator.playbackSamplePosition, 0);
    }

    const auto notes = noteOns (rig.block());
    // The anchor is the whole beat below the host's 37.6.
    EXPECT_EQ (p.hostStartPpq.load(), 37.0);
    EXPECT_EQ (notes, std::vector<int> { 36 });

    juce::AudioBuffer<float> out;
    // Stop: the sounding voice rings out in the next blocks.
    e.transportBar->onPlayToggled (false);
    EXPECT_FALSE (p.isPlaying.load());
    rig.block (&out);
    // Stopping leaves the voice sounding, so the block after the stop still has signal.
    EXPECT_GT (peak (out), 0.0f);
}

TEST (EditorPanelHandlers, MidiOnlySilencesAudioButKeepsTheNotes)
{
    Rig rig;
    auto& p = rig.processor;
    rig.grid().setNumSteps (16);
    rig.cell (0, 0).active = true;
    rig.grid().onPatternChanged();

    // MIDI-only is switched on before playback starts.
    rig.e().transportBar->onMidiOnlyChanged (true);
    rig.e().transportBar->onPlayToggled (true);
    juce::AudioBuffer<float> out;
    const auto notes = noteOns (rig.block (&out));
    // The first track's hit still arrives as note 36, while the audio block stays exactly silent.
    EXPECT_EQ (notes, std::vector<int> { 36 });
    EXPECT_EQ (peak (out), 0.0f);
    EXPECT_TRUE (p.isPlaying.load());
}

TEST (EditorPanelHandlers, LengthChangeAndClear)
{
    Rig rig;
    auto& e = rig.e();
    // Track 2 at density 2 is checked below for 2 × 16 buttons after the length change.
    rig.grid().rows[2]->setDensity (2);
    rig.grid().trackDensity[2] = 2;
    // Step 20 lies inside the default grid but past the new 16-step length.
    rig.cell (0, 20).active = true;
    rig.grid().onPatternChanged();

    // Cutting to 16 steps resizes every row and both processor copies; the hit at step 20 of track
    // 0 is not kept in the 16 remaining cells.
    e.transportBar->onNumStepsChanged (16);
    EXPECT_EQ (rig.grid().numSteps, 16);
    for (int t = 0; t < 7; ++t)
    {
        EXPECT_EQ (rig.grid().rows[t]->stepButtons.size(), 16 * rig.grid().trackDensity[t]);
        EXPECT_EQ (rig.processor.patternData[t].numSteps, 16);
        EXPECT_EQ (rig.processor.drumSynthEngine.tracks[t].numSteps, 16);
    }
    for (auto* b : rig.grid().rows[0]->stepButtons)
        EXPECT_FALSE (b->active);

    // Clear with track 1 locked: the locked row stays, the others go back to defaults.
    rig.grid().setNumSteps (32);
    // Track 1 is locked before the cells are filled, so the clear must skip it.
    rig.grid().setTrackLocked (1, true);
    for (int t = 0; t < 7; ++t)
    {
        // Every track gets a non-default step 3: on, velocity 0.4, probability 0.5, accent and
        // ratchet 3.
        auto& c = rig.cell (t, 3);
        c.active = true;
        c.velocity = 0.4f;
        c.probability = 0.5f;
        c.accent = true;
        c.ratchet = 3;
    }
    rig.grid().onPatternChanged();
    {
        // Sets ratchet 3 directly in the processor under patternLock, then copies the pattern into
        // the engine so both copies agree before the clear.
        const juce::ScopedLock sl (rig.processor.patternLock);
        for (auto& track : rig.processor.patternData)
            track.steps[3].ratchet = 3;
        rig.processor.drumSynthEngine.tracks = rig.processor.patternData;
    }

    e.transportBar->onClearPattern();
    for (int t = 0; t < 7; ++t)
    {
        const auto& c = rig.cell (t, 3);
        if (t == 1)
        {
            EXPECT_TRUE (c.active);
            EXPECT_FLOAT_EQ (c.velocity, 0.4f);
        }
        else
        {
            // Unlocked rows return to the defaults: off, velocity 0.8 and probability 1.0.
            EXPECT_FALSE (c.active) << t;
            EXPECT_FLOAT_EQ (c.velocity, 0.8f);
            EXPECT_FLOAT_EQ (c.probability, 1.0f);
        }
        // Ratchet 3 is still in the processor's pattern data after the clear, for locked and
        // unlocked tracks alike.
        EXPECT_EQ (rig.processor.patternData[t].steps[3].ratchet, 3);
        EXPECT_EQ (rig.processor.patternData[t].steps[3].active, c.active);
        EXPECT_EQ (rig.processor.drumSynthEngine.tracks[t].steps[3].active, c.active);
    }
}

TEST (EditorPanelHandlers, ExportButtonOpensThePanelAtTheFormatStep)
{
    Rig rig;
    auto& e = rig.e();
    // One track is deselected first; opening the panel selects all tracks again.
    e.exportPanel->trackSelected[3] = false;
    e.transportBar->onExportClicked();
    EXPECT_TRUE (e.exportPanel->isVisible());
    EXPECT_TRUE (e.exportPanel->isShown);
    EXPECT_EQ (e.exportPanel->selectedFormat, 0);
    for (bool selected : e.exportPanel->trackSelected)
        EXPECT_TRUE (selected);
    // The panel covers the whole editor.
    EXPECT_EQ (e.exportPanel->getBounds(), e.getLocalBounds());
}

