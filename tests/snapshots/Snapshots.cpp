// Writes pictures of the widgets and the editor in chosen states, for people to look at.
// Not a test: it checks nothing. Usage: korvalo_snapshots [folder] (default <build>/snapshots).

#include "BackendBridge.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TrackEditPanel.h"
#include "TrackRow.h"
#include "TransportBar.h"
#include "Theme.h"
#include "BrowserTestUtils.h"
#include "RowWidgetTestUtils.h"
#include "TestHelpers.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace testing_helpers
{
namespace { juce::File home; }
// Returns the temporary home that main creates and fills in before any section runs; before that
// it is an empty juce::File.
juce::File getTestHome() { return home; }
}

namespace
{
using row_widget_tests::leftButton;
using row_widget_tests::mouseEventFor;
using row_widget_tests::snapshot;
using row_widget_tests::snapshotOn;

// Set by main before the first save; every picture goes here as <name>.png.
juce::File outputFolder;
// Running totals kept by save; main prints written and exits with 1 when failed is not zero.
int written = 0, failed = 0;

// Writes one PNG and counts it as written or failed; a failure is reported on stderr and the run
// goes on.
void save (const juce::Image& image, const juce::String& name)
{
    auto file = outputFolder.getChildFile (name + ".png");
    // A juce::FileOutputStream on an existing file writes after its old bytes, so the old picture
    // is deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // Both a stream that did not open and an encoder that returned false end up as a failure.
    if (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out))
    {
        ++written;
        return;
    }
    ++failed;
    std::cerr << "could not write " << file.getFullPathName() << "\n";
}

// Renders the component with row_widget_tests::snapshot and saves that image under the same name.
void save (juce::Component& c, const juce::String& name) { save (snapshot (c), name); }

// A decaying tone as interleaved frames.
std::vector<float> decayingTone (int frames, int channels, float hz, float decay)
{
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
    {
        // The envelope falls from 1 at the first frame to about exp(-decay) at the last; for decay
        // 5 that is about 0.0067.
        const float env = std::exp (-decay * (float) i / (float) frames);
        const float s = env * std::sin (2.0f * juce::MathConstants<float>::pi * hz * (float) i / 48000.0f);
        for (int c = 0; c < channels; ++c)
            samples.push_back ((c == 0 ? 0.95f : 0.3f) * s);
    }
    return samples;
}

// Holds everything one editor picture needs. The members are destroyed in reverse order, so the
// editor goes before the play head and the processor it was built on.
struct EditorRig
{
    KorvaloAudioProcessor processor;
    testing_helpers::FakePlayHead head;
    std::unique_ptr<KorvaloNativeEditor> editor;

    EditorRig()
    {
        // The play head belongs to the rig and is attached before prepareToPlay and before the
        // editor is built, so it outlives both calls.
        processor.setPlayHead (&head);
        processor.prepareToPlay (48000.0, 512);
        editor = std::make_unique<KorvaloNativeEditor> (processor);
    }

    // Reaches straight into the grid's rows with no range check; track and i must index existing
    // rows and buttons.
    StepButton& cell (int track, int i) { return *editor->sequencerGrid->rows[track]->stepButtons[i]; }
};

// The editor with the track panel open on each tab, and after a clear with one track locked.
void editorPanelTabs()
{
    // Each section builds its own rig, so no state carries over from one section to the next.
    EditorRig rig;
    auto& e = *rig.editor;
    // Uses steps 0, 3, … 30 of track 2, which is eleven cells, with velocity going up from 0.3 to
    // 0.3 + 0.02·30 = 0.9.
    for (int i = 0; i < 32; i += 3)
    {
        rig.cell (2, i).active = true;
        rig.cell (2, i).velocity = 0.3f + 0.02f * (float) i;
    }
    // Raised by hand once, after the direct field writes to the cells.
    e.sequencerGrid->onPatternChanged();
    // Both track states are written before the panel opens on track 2.
    e.trackUIStates[2].grooveSettings = { 4, 60.0f, 0, 0.0f };
    e.trackUIStates[2].euclideanSettings = { 5, 16, 0 };
    e.showTrackEditPanel (2);
    e.trackEditPanel->onDynamicsSettingsChanged (2, { 0.2f, 0.9f, 0.0f });

    // Saves editor-panel-tab0 to editor-panel-tab3, one picture for each tab index.
    for (int tab = 0; tab < 4; ++tab)
    {
        e.trackEditPanel->setActiveTab (tab);
        save (e, "editor-panel-tab" + juce::String (tab));
    }

    // The panel is closed before the clear so that the picture shows the grid. Track 1 is locked
    // and cells on tracks 0 and 1 are switched on, so the clear has a locked track and an unlocked
    // one to act on.
    e.closeTrackEditPanel();
    e.sequencerGrid->setTrackLocked (1, true);
    rig.cell (1, 0).active = true;
    rig.cell (0, 0).active = true;
    e.transportBar->onClearPattern();
    save (e, "editor-after-clear");
}

// The track panel as the editor shows it, with real data, on each tab and while a file is dragged.
void trackPanel()
{
    EditorRig rig;
    auto& e = *rig.editor;
    e.showTrackEditPanel (1);
    auto& panel = *e.trackEditPanel;

    // 24000 stereo frames at the reported 48 kHz make a half-second waveform.
    panel.setWaveformData (decayingTone (24000, 2, 200.0f, 5.0f), 2, 48000.0);
    panel.waveformDisplay.fileName = "Snare_Rimshot_Bright_Room_02.wav";

    TrackEditPanel::SampleSettings sample;
    sample.gain = -3.5f;
    sample.pitch = 2.0f;
    sample.saturation = 40.0f;
    sample.lowCut = 200.0f;
    sample.highCut = 12000.0f;
    panel.setSampleSettings (sample);

    // The settings struct, the sliders and the value labels are each set by hand.
    // dontSendNotification keeps slider listeners from firing, so the labels are written to match
    // the values.
    panel.dynamicsSettings.velocityMin = 0.2f;
    panel.dynamicsSettings.velocityMax = 0.9f;
    panel.minVelocitySlider.setValue (0.2, juce::dontSendNotification);
    panel.maxVelocitySlider.setValue (0.9, juce::dontSendNotification);
    panel.minVelocityValueLabel.setText ("20%", juce::dontSendNotification);
    panel.maxVelocityValueLabel.setText ("90%", juce::dontSendNotification);
    panel.velocityDisplay.velocities.clear();
    panel.velocityDisplay.activeSteps.clear();
    for (int i = 0; i < 16; ++i)
    {
        // (i·5) % 8 runs through 0, 5, 2, 7, 4, 1, 6, 3, so velocities stay between 0.2 and 0.9;
        // for example, i 1 gives 0.2 + 0.7·5/7 = 0.7. Steps 2, 5, 8 and so on are left inactive.
        panel.velocityDisplay.velocities.push_back (0.2f + 0.7f * (float) ((i * 5) % 8) / 7.0f);
        panel.velocityDisplay.activeSteps.push_back (i % 3 != 2);
    }

    // The Euclidean values are mirrored into the slider and its label, and then the preview is
    // rebuilt from them.
    panel.euclideanSettings = { 5, 16, 0 };
    panel.hitsSlider.setValue (5, juce::dontSendNotification);
    panel.hitsValueLabel.setText ("5", juce::dontSendNotification);
    panel.updateEuclideanPreview();

    TrackEditPanel::GrooveSettings groove;
    groove.shuffleType = 4;
    groove.shuffleAmount = 60.0f;
    groove.shift = 2;
    groove.nudgeMs = -6.0f;
    panel.setGrooveSettings (groove);
    panel.setSampleLocked (true);
    panel.setSequenceSteps (16);

    // The order matches the tab indices 0 to 3 used by setActiveTab.
    const char* names[] = { "sample", "dynamics", "groove", "euclidean" };
    for (int tab = 0; tab < 4; ++tab)
    {
        panel.setActiveTab (tab);
        save (panel, juce::String ("panel-tab-") + names[tab]);
    }

    panel.setActiveTab (0);
    // Simulates a file held over the panel at (500, 150) on the sample tab. The matching exit
    // after the save ends the drag state.
    panel.fileDragEnter ({ "/x/new-kick.wav" }, 500, 150);
    save (panel, "panel-drag-over");
    panel.fileDragExit ({});
}

// Each display of the track panel at the size the panel gives it at 1000 x 300.
void trackPanelDisplays()
{
    {
        // An unsized, empty display is given the 300 x 210 area first, for the empty-state
        // picture.
        TrackEditPanel::WaveformDisplay wave;
        wave.setSize (300, 210);
        save (wave, "display-waveform-empty");

        // A decaying 180 Hz tone, 0.6 s at 48 kHz, mono.
        const int frames = 28800;
        const auto samples = decayingTone (frames, 1, 180.0f, 6.0f);
        // 28800 / 400 gives bins of 72 frames, so each edge of the outline has 400 points; jmax
        // keeps the step at 1 or more for short inputs.
        const int bin = juce::jmax (1, frames / 400);
        // Largest absolute sample in [i, i + bin), cut off at the last frame.
        auto peakAt = [&] (int i)
        {
            float peak = 0.0f;
            for (int f = i; f < juce::jmin (i + bin, frames); ++f)
                peak = juce::jmax (peak, std::abs (samples[(size_t) f]));
            return peak;
        };
        auto& path = wave.waveformPath;
        // The outline goes right along the negative peaks and back left along the positive ones,
        // with x as a 0 to 1 fraction of the length, and then closes into a filled shape.
        path.startNewSubPath (0.0f, 0.0f);
        for (int i = 0; i < frames; i += bin)
            path.lineTo ((float) i / frames, -peakAt (i));
        for (int i = frames - 1; i >= 0; i -= bin)
            path.lineTo ((float) i / frames, peakAt (i));
        path.closeSubPath();
        // 28800 / 48000 = 0.6 s, matching the tone built above.
        wave.durationSeconds = frames / 48000.0;
        wave.fileName = "Deep_Analog_Kick_Long_Tail_04.wav";
        save (wave, "display-waveform");
    }

    {
        TrackEditPanel::VelocityDisplay lane;
        lane.setSize (300, 210);
        save (lane, "display-velocity-empty");
        lane.trackColor = Theme::getTrackColor (1);
        for (int i = 0; i < 32; ++i)
        {
            // (i·7) % 11 takes the values 0 to 10, so velocities run from 0.15 to 1.0; for
            // example, i 3 gives 21 % 11 = 10, which is 1.0. Steps 3, 8, 13 and so on are left
            // inactive.
            lane.velocities.push_back (0.15f + 0.85f * (float) ((i * 7) % 11) / 10.0f);
            lane.activeSteps.push_back (i % 5 != 3);
        }
        // Step 0 would come out at 0.15, so it is set to the maximum.
        lane.velocities[0] = 1.0f;
        save (lane, "display-velocity");

        // The same data is squeezed into 20 x 20.
        lane.setSize (20, 20);
        save (lane, "display-velocity-tiny");
    }

    {
        TrackEditPanel::EuclideanPreview preview;
        preview.setSize (300, 244);
        save (preview, "display-euclid-empty");
        preview.trackColor = Theme::getTrackColor (3);
        // Draws the pattern that generateEuclideanPattern returns for 5, 16 and 2.
        preview.pattern = TrackEditPanel::generateEuclideanPattern (5, 16, 2);
        save (preview, "display-euclid-5-16-r2");
    }

    // Types 0 to 8 each get their own display at full shuffle amount.
    for (int type = 0; type < 9; ++type)
    {
        TrackEditPanel::GrooveDisplay groove;
        groove.setSize (300, 244);
        groove.trackColor = Theme::getTrackColor (2);
        groove.shuffleType = type;
        groove.shuffleAmount = 100.0f;
        save (groove, "display-groove-type" + juce::String (type));
    }
    {
        // Type 3 with shuffleAmount left at its default.
        TrackEditPanel::GrooveDisplay groove;
        groove.setSize (300, 244);
        groove.shuffleType = 3;
        save (groove, "display-groove-type3-amount0");
    }
}

// A row with every kind of cell, at both densities, locked, muted and narrow.
void trackRows()
{
    // Step indices scale with the row's density, so the row needs at least 12·d + 1 buttons; at
    // density 2 the highest index is 24. Step 9·d gets an accent but stays inactive, and the
    // playhead sits on the active step 12·d.
    auto dress = [] (TrackRow& row)
    {
        auto& b = row.stepButtons;
        const auto d = row.density;
        b[0]->active = true; b[0]->velocity = 1.0f;
        b[2 * d]->active = true; b[2 * d]->accent = true;
        b[4 * d]->active = true; b[4 * d]->ratchet = 3; b[4 * d]->velocity = 1.0f;
        b[6 * d]->active = true; b[6 * d]->probability = 0.5f;
        b[8 * d]->active = true; b[8 * d]->velocity = 0.3f;
        b[9 * d]->accent = true;
        row.setSelectedStep (10 * d);
        row.setPlayheadStep (12 * d);
        b[12 * d]->active = true;
    };

    // A transparent 1000 x 240 image, filled with the panel colour, holds five 48 px strips: two
    // densities, locked, muted and narrow.
    juce::Image sheet (juce::Image::ARGB, 1000, 48 * 5, true);
    juce::Graphics g (sheet);
    g.fillAll (Theme::Colors::bgPanel);
    int y = 0;
    // Draws each row's snapshot at the current y and moves down one strip.
    auto add = [&] (TrackRow& row)
    {
        g.drawImageAt (snapshot (row), 0, y);
        y += 48;
    };

    for (int density : { 1, 2 })
    {
        TrackRow row (1, 16);
        row.setBounds (0, 0, 1000, 48);
        // Set before dress, because dress reads row.density to place its cells.
        row.setDensity (density);
        dress (row);
        row.hasSample = true;
        // Called after hasSample is changed directly, so the indicator is refreshed from it.
        row.updateFeatureIndicator();
        save (snapshotOn (row, Theme::Colors::bgPanel), "row-density-" + juce::String (density));
        add (row);
    }

    TrackRow locked (0, 16);
    locked.setBounds (0, 0, 1000, 48);
    dress (locked);
    // Runs the lock button's handler directly, without a mouse event.
    locked.lockButton.onClick();
    locked.setHighlighted (true);
    save (snapshotOn (locked, Theme::Colors::bgPanel), "row-locked");
    add (locked);

    TrackRow muted (3, 16);
    muted.setBounds (0, 0, 1000, 48);
    dress (muted);
    muted.setMuted (true);
    muted.setSolo (true);
    save (snapshotOn (muted, Theme::Colors::bgPanel), "row-muted");
    add (muted);

    TrackRow narrow (6, 16);
    // Only 700 px wide, so on the 1000 px sheet the last 300 px of its strip show the sheet
    // background; it is not saved on its own.
    narrow.setBounds (0, 0, 700, 48);
    dress (narrow);
    add (narrow);

    save (sheet, "rows-sheet");

    TrackRow zoomed (2, 16);
    zoomed.setBounds (0, 0, 1000, 48);
    dress (zoomed);
    // The 500 x 48 and 300 x 48 areas scaled by 3 give 1500 x 144 and 900 x 144 images.
    save (zoomed.createComponentSnapshot ({ 0, 0, 500, 48 }, true, 3.0f), "row-left-x3");
    save (zoomed.createComponentSnapshot ({ 700, 0, 300, 48 }, true, 3.0f), "row-right-x3");
}

// The transport bar stopped and playing, with MIDI-only on.
void transportBar()
{
    TransportBar bar;
    bar.setBounds (0, 0, 1200, 60);
    bar.setBpm (128.9);
    save (bar, "transport-stopped");

    // Both buttons are pressed through mouseDown with synthetic left-button events. The second
    // press on playStopButton below is the one the stopped-midi-only name refers to.
    bar.playStopButton.mouseDown (mouseEventFor (bar.playStopButton, leftButton));
    bar.midiOnlyButton->mouseDown (mouseEventFor (*bar.midiOnlyButton, leftButton));
    save (bar, "transport-playing-midi-only");
    // 440 x 60 at scale 3 gives 1320 x 180, and 250 x 60 at scale 4 gives 1000 x 240.
    save (bar.createComponentSnapshot ({ 0, 0, 440, 60 }, true, 3.0f), "transport-playing-left-x3");
    save (bar.createComponentSnapshot ({ 950, 0, 250, 60 }, true, 4.0f), "transport-playing-right-x4");

    bar.playStopButton.mouseDown (mouseEventFor (bar.playStopButton, leftButton));
    save (bar, "transport-stopped-midi-only");
}

// The preset browser's stars and favourites-only switch.
void favourites()
{
    using namespace browser_test_utils;
    MegaDropdown d;
    addPacksWithPresets (d, { 3, 2 });
    d.refreshContent();
    openBrowser (d);
    d.presetsView->onPresetClicked ("p0::s1");
    // The snapshot image is thrown away; it only paints the view before favoritesToggleBounds is
    // read and its centre is clicked.
    auto clickSwitch = [&d]
    {
        snapshot (*d.presetsView);
        auto centre = d.presetsView->favoritesToggleBounds.getCentre().toFloat();
        click (*d.presetsView, centre.x, centre.y);
    };

    // Disabled switch, no star on the bar or the rows.
    save (d, "favourites-none");

    d.presetsView->onFavoriteClicked ("p0::s1");
    d.presetsView->onFavoriteClicked ("p1::s0");
    save (d, "favourites-enabled-current-starred");

    clickSwitch();
    save (d, "favourites-switch-on");

    d.presetsView->onPresetClicked ("p0::s0");
    // Shrunk to a 756 x 44 strip with isOpen cleared directly, to show the closed bar.
    d.setBounds (0, 0, 756, 44);
    d.isOpen = false;
    save (d, "favourites-bar-current-not-starred");
}
// The editor's cards: pattern files with values of the wrong type or outside their controls'
// ranges, an empty one, one of a length only and one of a length without tracks, a kit that
// loads in part, a name with nothing usable, and a
// confirmation that waits behind a failure until the failure is closed.
void cards()
{
    EditorRig rig;
    auto& e = *rig.editor;

    // Every pattern and kit file is written inside the temporary home.
    const auto file = testing_helpers::home.getChildFile ("wrong types.json");
    file.replaceWithText (R"({"tracks":[{"steps":5,"muted":7,"solo":"1","samplePath":5}]})");
    e.loadPatternFile (file);
    save (e, "card-pattern-wrong-types");
    // Each card is dismissed after its picture, so the next load shows its own card alone.
    e.feedbackOverlay->dismiss();

    const auto ranges = testing_helpers::home.getChildFile ("out of range.json");
    // Valid JSON followed by " and more", with a gain of 1e30 and a numSteps of 1e300.
    ranges.replaceWithText (R"({"tracks":[{"steps":[{"active":true}],"sampleSettings":{"gain":1e30,"highCut":500}}],"numSteps":1e300} and more)");
    e.loadPatternFile (ranges);
    save (e, "card-pattern-out-of-range");
    e.feedbackOverlay->dismiss();

    const auto empty = testing_helpers::home.getChildFile ("empty.json");
    // create() leaves a file of zero bytes.
    empty.create();
    e.loadPatternFile (empty);
    save (e, "card-pattern-empty-file");
    e.feedbackOverlay->dismiss();

    const auto length = testing_helpers::home.getChildFile ("Half Bar.json");
    length.replaceWithText (R"({"tracks":[],"numSteps":8})");
    e.loadPatternFile (length);
    save (e, "card-pattern-length-only");
    e.feedbackOverlay->dismiss();

    const auto lengthAlone = testing_helpers::home.getChildFile ("length alone.json");
    lengthAlone.replaceWithText (R"({"numSteps":16,"bpm":90})");
    e.loadPatternFile (lengthAlone);
    save (e, "card-pattern-length-without-tracks");
    e.feedbackOverlay->dismiss();

    const auto kit = testing_helpers::home.getChildFile ("loud.drumkit");
    kit.replaceWithText (R"({"tracks":[{"samplePath":"","gain":"loud","highCut":null,"decay":"long"}]})");
    e.applyKitFile (kit);
    save (e, "card-kit-partly-loaded");
    e.feedbackOverlay->dismiss();

    // Not dismissed: this card is still open when the next one is shown.
    e.saveUnderName ("...");
    save (e, "card-name-unusable");

    // Shown while the unusable-name card is still up. After the dismiss, the second picture shows
    // what remains.
    e.feedbackOverlay->show ("Screenshot Saved", "korvalo.png");
    save (e, "card-failure-before-confirmation");
    e.feedbackOverlay->dismiss();
    save (e, "card-confirmation-after-failure");
}
}

int main (int argc, char** argv)
{
    // Keeps JUCE's GUI subsystem set up for the whole of main; it must exist before any component
    // is built.
    juce::ScopedJuceInitialiser_GUI juceInit;
    Theme::Fonts::FallbackLookAndFeel::install();

    // Nothing of the user's is read or written: a fresh home for the whole run.
    auto& home = testing_helpers::home;
    // createTempFile only picks an unused name, and createDirectory then makes it a folder.
    home = juce::File::createTempFile ("korvalo-snapshots-home");
    home.createDirectory();
    // The last argument 1 overwrites any existing value. Every later read of these variables in
    // this process sees folders inside the temporary home.
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName().toRawUTF8(), 1);

    // A relative argument is resolved against the working directory; without an argument the
    // folder goes under the build directory.
    outputFolder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                            : juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
    // Also succeeds when the folder already exists, so earlier pictures are overwritten name by
    // name.
    if (! outputFolder.createDirectory())
    {
        std::cerr << "cannot create " << outputFolder.getFullPathName() << "\n";
        return 1;
    }

    editorPanelTabs();
    trackPanel();
    trackPanelDisplays();
    trackRows();
    transportBar();
    favourites();
    cards();

    // The editors' connection checks run on request workers: let them end before the process does.
    for (int i = 0; i < 3000 && BackendBridge::getNumActiveWorkers() > 0; ++i)
        juce::Thread::sleep (10);

    // Runs after the wait above, which gives workers at most 3000 × 10 ms, about 30 s, to finish.
    home.deleteRecursively();
    std::cout << written << " images in " << outputFolder.getFullPathName() << "\n";
    // Exit code 0 only when every save succeeded.
    return failed == 0 ? 0 : 1;
}
