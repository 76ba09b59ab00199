/*
 * Unit tests that drive a `TrackEditPanel` through its public members, its child controls and its
 * callbacks. The `Panel` fixture builds a panel and drains the message queue so that the
 * asynchronous first Type selection has already run. It then attaches a `PanelSpy` whose lambdas
 * record each callback with its arguments. Helpers click buttons (drained afterwards), move
 * sliders with synchronous notification and build mouse events for direct calls. `showTrack` opens
 * a track the way the editor does, and most tests then check three things: track notifications
 * fire only when `currentTrack` is not -1, setters change state silently, and layout and painting
 * match fixed numbers at 1000 x 300.
 */
#include "TrackEditPanel.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <cmath>
#include <set>

namespace
{
// Runs every message already queued (button clicks, asynchronous combo box changes).
void drainMessages()
{
    // `dispatchNextMessageOnSystemQueue (true)` returns false as soon as nothing is pending, which
    // ends the loop. The cap of 200 stops a message that keeps reposting itself from hanging the
    // test.
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
}

void click (juce::Button& button)
{
    // `triggerClick` posts the click rather than running `onClick` at once, so the drain that
    // follows is what makes the handler run before the test inspects the spy.
    button.triggerClick();
    drainMessages();
}

// With `sendNotificationSync` the slider's change handler runs before this returns. A slider only
// notifies on an actual change, so moving to the value it already holds reports nothing.
void move (juce::Slider& slider, double value) { slider.setValue (value, juce::sendNotificationSync); }

juce::String textOf (const juce::Label& label) { return label.getText(); }

// Builds a left-button press at (x, y) whose event and originating component are both `c`, with
// click count 1 and no drag. The tests pass it straight to `mouseDown` and `mouseUp` without
// needing a window or real mouse input.
juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> pos ((float) x, (float) y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, 1, false);
}

// Records every notification of the panel.
struct PanelSpy
{
    // Counts of close and velocity-edit start and end notifications, which carry no arguments.
    int closes = 0, editStarts = 0, editEnds = 0;
    // Each vector holds the track index of every report of its kind, in arrival order.
    std::vector<int> loads, previews, randomizes, humanizes, dynamicsTabs;
    std::vector<std::pair<int, bool>> locks;
    std::vector<std::pair<int, juce::File>> drops;
    std::vector<std::pair<int, TrackEditPanel::SampleSettings>> samples;
    std::vector<std::pair<int, TrackEditPanel::EuclideanSettings>> euclids;
    std::vector<std::pair<int, TrackEditPanel::DynamicsSettings>> dynamics;
    std::vector<std::pair<int, TrackEditPanel::GrooveSettings>> grooves;
    std::vector<std::pair<int, int>> shifts;
    std::vector<std::pair<int, juce::Array<bool>>> applies;
    // One velocity-lane report: the step touched, the new velocity and whether the step should
    // become active.
    struct Velocity { int track, step; float velocity; bool activate; };
    std::vector<Velocity> velocities;

    // Replaces every callback of the panel with a recorder. `SetUp` calls this only after its
    // first drain, so whatever construction queued has already been dispatched before recording
    // begins.
    void attach (TrackEditPanel& p)
    {
        p.onClose = [this] { ++closes; };
        p.onLoadSample = [this] (int t) { loads.push_back (t); };
        p.onPreviewSample = [this] (int t) { previews.push_back (t); };
        p.onSampleLockChanged = [this] (int t, bool l) { locks.push_back ({ t, l }); };
        p.onSampleDropped = [this] (int t, const juce::File& f) { drops.push_back ({ t, f }); };
        p.onSampleSettingsChanged = [this] (int t, const TrackEditPanel::SampleSettings& s) { samples.push_back ({ t, s }); };
        p.onEuclideanSettingsChanged = [this] (int t, const TrackEditPanel::EuclideanSettings& s) { euclids.push_back ({ t, s }); };
        p.onDynamicsSettingsChanged = [this] (int t, const TrackEditPanel::DynamicsSettings& s) { dynamics.push_back ({ t, s }); };
        p.onGrooveSettingsChanged = [this] (int t, const TrackEditPanel::GrooveSettings& s) { grooves.push_back ({ t, s }); };
        p.onShiftPattern = [this] (int t, int d) { shifts.push_back ({ t, d }); };
        p.onApplyEuclidean = [this] (int t, const juce::Array<bool>& a) { applies.push_back ({ t, a }); };
        p.onRandomizeSteps = [this] (int t) { randomizes.push_back (t); };
        p.onHumanize = [this] (int t) { humanizes.push_back (t); };
        p.onStepVelocityChanged = [this] (int t, int s, float v, bool a) { velocities.push_back ({ t, s, v, a }); };
        p.onVelocityEditStarted = [this] { ++editStarts; };
        p.onVelocityEditEnded = [this] { ++editEnds; };
        p.onDynamicsTabShown = [this] (int t) { dynamicsTabs.push_back (t); };
    }
};

// Concatenates the controls of tab groups 0 to 3. The tests expect 48 in all (19 + 9 + 12 + 8),
// with none listed twice.
juce::Array<juce::Component*> allTabControls (TrackEditPanel& p)
{
    juce::Array<juce::Component*> all;
    for (int t = 0; t < 4; ++t)
        all.addArray (p.getTabControls (t));
    return all;
}

// Counts the controls whose own visible flag is set, regardless of whether their parent is
// showing.
int visibleCount (const juce::Array<juce::Component*>& controls)
{
    int n = 0;
    for (auto* c : controls)
        n += c->isVisible() ? 1 : 0;
    return n;
}

// A built panel whose first asynchronous Type selection has already run (as in the editor, where
// the message loop runs long before a track is opened), with every notification recorded.
struct Panel : public ::testing::Test
{
    TrackEditPanel panel;
    PanelSpy spy;

    void SetUp() override
    {
        // Lets the asynchronous first Type selection run before the spy attaches, so it can never
        // appear among the recorded reports.
        drainMessages();
        spy.attach (panel);
    }

    // What the editor does when it opens a track.
    void showTrack (int track)
    {
        // The theme colour for this track index. It replaces the default accent colour on knobs,
        // value labels and the three displays.
        const auto colour = Theme::getTrackColor (track);
        // The panel's handlers compare `currentTrack` against -1 before firing any track
        // notification, so this assignment is what enables the reports checked below.
        panel.currentTrack = track;
        panel.isShown = true;
        panel.titleLabel.setText (Theme::getTrackName (track), juce::dontSendNotification);
        panel.titleLabel.setFont (Theme::Fonts::getMonoBold (11.0f));
        panel.titleLabel.setColour (juce::Label::textColourId, colour);

        // Only the fill colour changes; the outline and thumb colours keep their built values.
        for (auto* knob : { &panel.gainSlider, &panel.pitchSlider, &panel.saturationSlider, &panel.lowCutSlider,
                            &panel.highCutSlider, &panel.minVelocitySlider, &panel.maxVelocitySlider, &panel.hitsSlider,
                            &panel.rotationSlider, &panel.amountSlider, &panel.shiftSlider, &panel.nudgeSlider })
            knob->setColour (juce::Slider::rotarySliderFillColourId, colour);
        for (auto* label : { &panel.gainValueLabel, &panel.pitchValueLabel, &panel.saturationValueLabel,
                             &panel.lowCutValueLabel, &panel.highCutValueLabel, &panel.minVelocityValueLabel,
                             &panel.maxVelocityValueLabel, &panel.hitsValueLabel, &panel.rotationValueLabel,
                             &panel.amountValueLabel, &panel.shiftValueLabel, &panel.nudgeValueLabel })
            label->setColour (juce::Label::textColourId, colour);
        panel.velocityDisplay.trackColor = colour;
        panel.grooveDisplay.trackColor = colour;
        panel.euclideanPreview.trackColor = colour;

        // Construction leaves every child hidden, so the header controls are made visible here.
        // Tab controls are left to `setActiveTab`.
        for (juce::Component* c : { (juce::Component*) &panel.titleLabel, (juce::Component*) &panel.closeButton,
                                    (juce::Component*) &panel.sampleTabButton, (juce::Component*) &panel.dynamicsTabButton,
                                    (juce::Component*) &panel.grooveTabButton, (juce::Component*) &panel.euclideanTabButton })
            c->setVisible (true);
        // Shows the Sample group. Because the tab is 0, this does not fire `onDynamicsTabShown`
        // even though a track is now set.
        panel.setActiveTab (0);
        // Regenerates the Euclidean preview from the current record, so the preview is filled
        // before any test reads it.
        panel.updateEuclideanPreview();
        panel.setVisible (true);
        // Layout is skipped while the panel is not shown, so the explicit call after `isShown =
        // true` is what places the visible controls.
        panel.resized();
        panel.repaint();
    }

    juce::Rectangle<int> boundsOf (juce::Component& c) const { return c.getBounds(); }
};
}

//==============================================================================
TEST_F (Panel, BuiltHiddenWithItsDefaults)
{
    // Right after construction the panel is hidden, has no track (-1), and sits on tab 0.
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (panel.isShown);
    EXPECT_EQ (panel.currentTrack, -1);
    EXPECT_EQ (panel.activeTab, 0);
    EXPECT_FALSE (panel.sampleLocked);
    EXPECT_FALSE (panel.isDragOver);
    EXPECT_EQ (panel.lastShiftValue, 0);
    EXPECT_TRUE (panel.getWantsKeyboardFocus());

    // 48 distinct tab controls, all children of the panel, all hidden; the rest are title, close, tabs.
    const auto controls = allTabControls (panel);
    EXPECT_EQ (controls.size(), 48);
    // Building a set from the 48 pointers proves that no control is listed under two tabs.
    EXPECT_EQ (std::set<juce::Component*> (controls.begin(), controls.end()).size(), 48u);
    // 54 children are the 48 tab controls plus six header components.
    EXPECT_EQ (panel.getNumChildComponents(), 54);
    for (auto* child : panel.getChildren())
        EXPECT_FALSE (child->isVisible());
    for (auto* c : controls)
        EXPECT_EQ (c->getParentComponent(), &panel);

    const auto& s = panel.sampleSettings;
    EXPECT_TRUE (s.sampleName.isEmpty());
    // The order is gain, pitch, lowCut, highCut, saturation, attack, decay, so the cut-offs start
    // fully open at 20 Hz and 20000 Hz.
    EXPECT_EQ (std::vector<float> ({ s.gain, s.pitch, s.lowCut, s.highCut, s.saturation, s.attack, s.decay }),
               std::vector<float> ({ 0.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 5000.0f }));
    EXPECT_EQ (panel.euclideanSettings.hits, 4);
    EXPECT_EQ (panel.euclideanSettings.steps, 16);
    EXPECT_EQ (panel.euclideanSettings.rotation, 0);
    EXPECT_EQ (panel.dynamicsSettings.velocityMin, 0.0f);
    EXPECT_EQ (panel.dynamicsSettings.velocityMax, 1.0f);
    EXPECT_EQ (panel.grooveSettings.shuffleType, 0);
    EXPECT_EQ (panel.grooveSettings.shuffleAmount, 0.0f);

    // The first Type selection arrived with no track shown: the picture is refreshed, nothing fires.
    EXPECT_EQ (panel.grooveTypeCombo.getSelectedId(), 1);
    EXPECT_TRUE (spy.grooves.empty());
    // Nine types, with ids 1 to 9 and the last at index 8.
    ASSERT_EQ (panel.grooveTypeCombo.getNumItems(), 9);
    EXPECT_EQ (panel.grooveTypeCombo.getItemText (0), juce::String ("Straight"));
    EXPECT_EQ (panel.grooveTypeCombo.getItemText (8), juce::String ("UKG Swing"));
    EXPECT_EQ (panel.grooveTypeCombo.getItemId (8), 9);
}

TEST_F (Panel, KnobsLabelsAndButtonsAsBuilt)
{
    // One row per knob: its range, step interval, starting value, name label and the formatted
    // text of its value label.
    struct Knob { juce::Slider* slider; double min, max, interval, value; juce::Label* name; const char* nameText;
                  juce::Label* value_; const char* valueText; };
    const Knob knobs[] = {
        { &panel.gainSlider, -12, 12, 0.1, 0, &panel.gainLabel, "Gain", &panel.gainValueLabel, "0.0 dB" },
        { &panel.pitchSlider, -12, 12, 0.1, 0, &panel.pitchLabel, "Pitch", &panel.pitchValueLabel, "0.0 st" },
        { &panel.saturationSlider, 0, 100, 1, 0, &panel.saturationLabel, "Saturation", &panel.saturationValueLabel, "0%" },
        { &panel.lowCutSlider, 20, 2000, 1, 20, &panel.lowCutLabel, "Low Cut", &panel.lowCutValueLabel, "20 Hz" },
        { &panel.highCutSlider, 1000, 20000, 1, 20000, &panel.highCutLabel, "High Cut", &panel.highCutValueLabel, "20000 Hz" },
        { &panel.minVelocitySlider, 0, 1, 0.01, 0, &panel.minVelocityLabel, "Min Vel", &panel.minVelocityValueLabel, "0%" },
        { &panel.maxVelocitySlider, 0, 1, 0.01, 1, &panel.maxVelocityLabel, "Max Vel", &panel.maxVelocityValueLabel, "100%" },
        { &panel.hitsSlider, 1, 64, 1, 4, &panel.hitsLabel, "Hits", &panel.hitsValueLabel, "4" },
        { &panel.rotationSlider, 0, 63, 1, 0, &panel.rotationLabel, "Rotation", &panel.rotationValueLabel, "0" },
        { &panel.amountSlider, 0, 100, 1, 0, &panel.amountLabel, "Amount", &panel.amountValueLabel, "0%" },
        { &panel.shiftSlider, -16, 16, 1, 0, &panel.shiftLabel, "Shift", &panel.shiftValueLabel, "0" },
        { &panel.nudgeSlider, -50, 50, 1, 0, &panel.nudgeLabel, "Nudge", &panel.nudgeValueLabel, "0ms" },
    };

    for (const auto& k : knobs)
    {
        // `SCOPED_TRACE` names the knob in any failure message from inside this loop iteration.
        SCOPED_TRACE (k.nameText);
        EXPECT_EQ (k.slider->getMinimum(), k.min);
        EXPECT_EQ (k.slider->getMaximum(), k.max);
        EXPECT_EQ (k.slider->getInterval(), k.interval);
        EXPECT_EQ (k.slider->getValue(), k.value);
        EXPECT_EQ (k.slider->getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (k.slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        // These are the colours as built; `showTrack` later overwrites only the fill colour with
        // the track colour.
        EXPECT_EQ (k.slider->findColour (juce::Slider::rotarySliderFillColourId), Theme::Colors::accentPrimary);
        EXPECT_EQ (k.slider->findColour (juce::Slider::rotarySliderOutlineColourId), Theme::Colors::bgCard);
        EXPECT_EQ (k.slider->findColour (juce::Slider::thumbColourId), Theme::Colors::textMain);
        EXPECT_EQ (textOf (*k.name), juce::String (k.nameText));
        EXPECT_EQ (textOf (*k.value_), juce::String (k.valueText));
        EXPECT_EQ (k.name->findColour (juce::Label::textColourId), Theme::Colors::textDim);
        EXPECT_EQ (k.value_->findColour (juce::Label::textColourId), Theme::Colors::textMain);
        EXPECT_EQ (k.name->getJustificationType(), juce::Justification (juce::Justification::centred));
    }
    EXPECT_EQ (textOf (panel.grooveTypeLabel), juce::String ("Type"));

    // Skewed cut-off knobs: the middle of the travel stands on 200 Hz and 5000 Hz.
    EXPECT_NEAR (panel.lowCutSlider.proportionOfLengthToValue (0.5), 200.0, 0.5);
    EXPECT_NEAR (panel.highCutSlider.proportionOfLengthToValue (0.5), 5000.0, 0.5);
    EXPECT_NEAR (panel.gainSlider.proportionOfLengthToValue (0.5), 0.0, 1.0e-9);

    // One row per button: its text, its background colour and its text colour as built.
    struct Btn { juce::TextButton* button; const char* text; juce::Colour background, foreground; };
    const Btn buttons[] = {
        { &panel.sampleTabButton, "Sample", Theme::Colors::transparent, Theme::Colors::textDim },
        { &panel.dynamicsTabButton, "Dynamics", Theme::Colors::transparent, Theme::Colors::textDim },
        { &panel.grooveTabButton, "Groove", Theme::Colors::transparent, Theme::Colors::textDim },
        { &panel.euclideanTabButton, "Euclidean", Theme::Colors::transparent, Theme::Colors::textDim },
        { &panel.closeButton, "X", Theme::Colors::transparent, Theme::Colors::textDim },
        { &panel.previewButton, "Preview", Theme::Colors::bgCard, Theme::Colors::textMain },
        { &panel.loadButton, "Load", juce::Colour (0xff4f5154), juce::Colours::white },
        { &panel.randomizeButton, "Randomize", juce::Colour (0xff878787), juce::Colours::white },
        { &panel.humanizeButton, "Humanize", juce::Colour (0xff878787), juce::Colours::white },
        { &panel.applyButton, "Apply", juce::Colour (0xff878787), juce::Colours::white },
    };
    for (const auto& b : buttons)
    {
        EXPECT_EQ (b.button->getButtonText(), juce::String (b.text));
        EXPECT_EQ (b.button->findColour (juce::TextButton::buttonColourId), b.background) << b.text;
        EXPECT_EQ (b.button->findColour (juce::TextButton::textColourOffId), b.foreground) << b.text;
    }

    // The lock button starts on the Unlock icon, untoggled and dim, with gold reserved for its
    // toggled state.
    EXPECT_EQ (panel.sampleLockButton.iconType, (int) IconButton::Unlock);
    EXPECT_FALSE (panel.sampleLockButton.toggled);
    EXPECT_EQ (panel.sampleLockButton.iconColor, Theme::Colors::textDim);
    EXPECT_EQ (panel.sampleLockButton.toggledColor, Theme::Colors::accentGold);

    // Until a track is shown, all three displays use the default accent colour.
    for (auto* display : { &panel.velocityDisplay.trackColor, &panel.grooveDisplay.trackColor, &panel.euclideanPreview.trackColor })
        EXPECT_EQ (*display, Theme::Colors::accentPrimary);
}

// The Type box's first selection arrives once, after construction; with no track it only refreshes the picture.
TEST (PanelConstruction, FirstTypeSelectionArrivesAsynchronouslyAndFiresNothingWithoutATrack)
{
    // No drain has happened yet, so the queued first Type selection is still waiting.
    TrackEditPanel panel;
    int grooveReports = 0;
    panel.onGrooveSettingsChanged = [&] (int, const TrackEditPanel::GrooveSettings&) { ++grooveReports; };
    // Written before the queued selection runs. The display still reading 0 shows that
    // construction did not copy the record into it synchronously.
    panel.grooveSettings.shuffleAmount = 50.0f;
    EXPECT_EQ (panel.grooveDisplay.shuffleAmount, 0.0f);

    drainMessages();
    // When the selection handler runs, it copies the current record into the picture, picking up
    // the 50 set above. No report fires because there is no track.
    EXPECT_EQ (panel.grooveDisplay.shuffleAmount, 50.0f);
    EXPECT_EQ (panel.grooveDisplay.shuffleType, 0);
    EXPECT_EQ (grooveReports, 0);
}

//==============================================================================
TEST_F (Panel, ActiveTabShowsOnlyItsControlsAndColoursItsButton)
{
    showTrack (2);
    const juce::Array<juce::Component*> header { &panel.titleLabel, &panel.closeButton, &panel.sampleTabButton,
                                                 &panel.dynamicsTabButton, &panel.grooveTabButton, &panel.euclideanTabButton };
    // Expected visible counts for the Sample, Dynamics, Groove and Euclidean groups.
    const int sizes[] = { 19, 9, 12, 8 };
    juce::TextButton* tabs[] = { &panel.sampleTabButton, &panel.dynamicsTabButton, &panel.grooveTabButton, &panel.euclideanTabButton };

    // Returning to tab 3 after visiting tab 1 checks that switching hides the previous group
    // rather than only showing the new one.
    for (int tab : { 0, 2, 3, 1, 3 })
    {
        panel.setActiveTab (tab);
        EXPECT_EQ (panel.activeTab, tab);
        for (int t = 0; t < 4; ++t)
        {
            EXPECT_EQ (visibleCount (panel.getTabControls (t)), t == tab ? sizes[t] : 0) << "tab " << tab << " group " << t;
            // The active tab button gets the dark fill and white text; every other tab button
            // returns to transparent and dim.
            EXPECT_EQ (tabs[t]->findColour (juce::TextButton::buttonColourId),
                       t == tab ? juce::Colour (0xff4f5154) : Theme::Colors::transparent);
            EXPECT_EQ (tabs[t]->findColour (juce::TextButton::textColourOffId),
                       t == tab ? juce::Colours::white : Theme::Colors::textDim);
        }
        EXPECT_EQ (visibleCount (header), 6);
    }

    // An index outside 0..3 hides every tab control and highlights no button.
    panel.setActiveTab (5);
    // Header visibility is untouched by an out-of-range index.
    EXPECT_EQ (visibleCount (allTabControls (panel)), 0);
    for (auto* t : tabs)
        EXPECT_EQ (t->findColour (juce::TextButton::buttonColourId), Theme::Colors::transparent);
    EXPECT_EQ (visibleCount (header), 6);

    // The tab buttons switch tabs.
    click (panel.grooveTabButton);
    EXPECT_EQ (panel.activeTab, 2);
    EXPECT_EQ (visibleCount (panel.getTabControls (2)), 12);
}

TEST_F (Panel, DynamicsTabShownFiresOnlyForTabOneWithATrack)
{
    // With `currentTrack` at -1, even selecting tab 1 reports nothing.
    for (int tab : { 0, 1, 2, 3 })
        panel.setActiveTab (tab);
    EXPECT_TRUE (spy.dynamicsTabs.empty());

    panel.currentTrack = 3;
    for (int tab : { 0, 2, 3 })
        panel.setActiveTab (tab);
    EXPECT_TRUE (spy.dynamicsTabs.empty());

    // The report carries the track index, here 3.
    panel.setActiveTab (1);
    EXPECT_EQ (spy.dynamicsTabs, std::vector<int> { 3 });

    // Tab 1 is already active here, yet the click reports again, so a repeated selection is not
    // suppressed.
    click (panel.dynamicsTabButton);
    EXPECT_EQ (spy.dynamicsTabs, (std::vector<int> { 3, 3 }));
}

//==============================================================================
TEST_F (Panel, KnobLabelsAndRecords)
{
    showTrack (0);
    // Each case moves one knob and names the text its value label must then show.
    struct Case { juce::Slider* slider; double value; juce::Label* label; const char* text; };
    const Case cases[] = {
        { &panel.gainSlider, -3.5, &panel.gainValueLabel, "-3.5 dB" },
        { &panel.gainSlider, 0.0, &panel.gainValueLabel, "0.0 dB" },
        { &panel.pitchSlider, -12.0, &panel.pitchValueLabel, "-12.0 st" },
        { &panel.pitchSlider, 7.3, &panel.pitchValueLabel, "7.3 st" },
        { &panel.saturationSlider, 100.0, &panel.saturationValueLabel, "100%" },
        { &panel.saturationSlider, 40.0, &panel.saturationValueLabel, "40%" },
        { &panel.lowCutSlider, 200.0, &panel.lowCutValueLabel, "200 Hz" },
        { &panel.lowCutSlider, 20.0, &panel.lowCutValueLabel, "20 Hz" },
        { &panel.highCutSlider, 20000.0, &panel.highCutValueLabel, "20000 Hz" },
        { &panel.highCutSlider, 1000.0, &panel.highCutValueLabel, "1000 Hz" },
        { &panel.minVelocitySlider, 0.29, &panel.minVelocityValueLabel, "29%" },
        { &panel.minVelocitySlider, 0.58, &panel.minVelocityValueLabel, "58%" },
        { &panel.minVelocitySlider, 0.5, &panel.minVelocityValueLabel, "50%" },
        { &panel.maxVelocitySlider, 1.0, &panel.maxVelocityValueLabel, "100%" },
        { &panel.maxVelocitySlider, 0.07, &panel.maxVelocityValueLabel, "7%" },
        { &panel.amountSlider, 35.0, &panel.amountValueLabel, "35%" },
        { &panel.shiftSlider, 3.0, &panel.shiftValueLabel, "+3" },
        { &panel.shiftSlider, -5.0, &panel.shiftValueLabel, "-5" },
        { &panel.shiftSlider, 0.0, &panel.shiftValueLabel, "0" },
        { &panel.nudgeSlider, 12.0, &panel.nudgeValueLabel, "+12ms" },
        { &panel.nudgeSlider, -7.0, &panel.nudgeValueLabel, "-7ms" },
        { &panel.nudgeSlider, 0.0, &panel.nudgeValueLabel, "0ms" },
    };
    // A knob already at the target value would not notify. Stepping it first to its minimum (or to
    // its maximum, when the target is the minimum) makes the next move a real change.
    for (const auto& c : cases)
    {
        if (c.slider->getValue() == c.value)
            move (*c.slider, c.slider->getMinimum() == c.value ? c.slider->getMaximum() : c.slider->getMinimum());
        move (*c.slider, c.value);
        EXPECT_EQ (textOf (*c.label), juce::String (c.text)) << c.value;
    }

    // Every percentage the velocity knobs can stand on shows itself.
    for (int percent = 0; percent <= 100; ++percent)
    {
        move (panel.maxVelocitySlider, percent / 100.0);
        ASSERT_EQ (textOf (panel.maxVelocityValueLabel), juce::String (percent) + "%");
    }

    // The setters use the same formats, also for values no knob can take.
    struct GrooveCase { int shift; float nudge; const char* shiftText; const char* nudgeText; };
    const GrooveCase grooveCases[] = {
        { 3, 12.0f, "+3", "+12ms" }, { -2, -7.5f, "-2", "-7ms" }, { 0, 0.4f, "0", "+0ms" }, { 0, -0.4f, "0", "0ms" },
    };
    for (const auto& g : grooveCases)
    {
        TrackEditPanel::GrooveSettings settings;
        settings.shift = g.shift;
        settings.nudgeMs = g.nudge;
        panel.setGrooveSettings (settings);
        EXPECT_EQ (textOf (panel.shiftValueLabel), juce::String (g.shiftText));
        EXPECT_EQ (textOf (panel.nudgeValueLabel), juce::String (g.nudgeText));
    }

    // Records follow the knobs.
    move (panel.gainSlider, 4.2);
    move (panel.pitchSlider, -1.5);
    move (panel.lowCutSlider, 350.0);
    move (panel.highCutSlider, 8000.0);
    move (panel.saturationSlider, 25.0);
    // 4.2 and -1.5 pass through double to float, so gain and pitch are compared with a tolerance
    // while the integer-valued knobs compare exactly.
    EXPECT_NEAR (panel.sampleSettings.gain, 4.2f, 1.0e-5f);
    EXPECT_NEAR (panel.sampleSettings.pitch, -1.5f, 1.0e-5f);
    EXPECT_EQ (panel.sampleSettings.lowCut, 350.0f);
    EXPECT_EQ (panel.sampleSettings.highCut, 8000.0f);
    EXPECT_EQ (panel.sampleSettings.saturation, 25.0f);
    // Every Sample knob move sends the full record, so the latest report already carries
    // saturation 25 together with the earlier gain 4.2.
    ASSERT_FALSE (spy.samples.empty());
    EXPECT_EQ (spy.samples.back().first, 0);
    EXPECT_EQ (spy.samples.back().second.saturation, 25.0f);
    EXPECT_NEAR (spy.samples.back().second.gain, 4.2f, 1.0e-5f);
}

TEST_F (Panel, WithoutATrackOnlyTheTracklessNotificationsFire)
{
    // Nothing has set a track, so this test exercises the trackless paths.
    ASSERT_EQ (panel.currentTrack, -1);

    move (panel.gainSlider, -3.5);
    EXPECT_EQ (panel.sampleSettings.gain, -3.5f);
    EXPECT_EQ (textOf (panel.gainValueLabel), juce::String ("-3.5 dB"));
    move (panel.minVelocitySlider, 0.8);
    move (panel.maxVelocitySlider, 0.2);       // minimum above maximum is kept as set
    EXPECT_NEAR (panel.dynamicsSettings.velocityMin, 0.8f, 1.0e-6f);
    EXPECT_NEAR (panel.dynamicsSettings.velocityMax, 0.2f, 1.0e-6f);
    move (panel.hitsSlider, 7);
    EXPECT_EQ (panel.euclideanSettings.hits, 7);
    // The caption is hits over the sequence length, which defaults to 16 steps.
    EXPECT_EQ (panel.euclideanPreview.getCaption(), juce::String ("7 / 16"));
    move (panel.amountSlider, 40);
    EXPECT_EQ (panel.grooveDisplay.shuffleAmount, 40.0f);
    move (panel.nudgeSlider, 5);
    // Id 3 maps to shuffle type 2, and the record stores it even without a track.
    panel.grooveTypeCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (panel.grooveSettings.shuffleType, 2);

    // These buttons would each report the track; with none set they fire nothing.
    for (auto* b : { &panel.previewButton, &panel.loadButton, &panel.randomizeButton, &panel.humanizeButton, &panel.applyButton })
        click (*b);
    // The lock still toggles its own state and icon locally; only the report is withheld.
    click (panel.sampleLockButton);
    EXPECT_TRUE (panel.sampleLocked);
    EXPECT_EQ (panel.sampleLockButton.iconType, (int) IconButton::Lock);

    // A 300 x 210 lane with 16 steps gives the press at (50, 50) a step to land on. Edit start and
    // end fire with or without a track.
    panel.velocityDisplay.setSize (300, 210);
    panel.velocityDisplay.velocities.assign (16, 0.5f);
    panel.velocityDisplay.mouseDown (mouseAt (panel.velocityDisplay, 50, 50));
    panel.velocityDisplay.mouseUp (mouseAt (panel.velocityDisplay, 50, 50));
    EXPECT_EQ (spy.editStarts, 1);
    EXPECT_EQ (spy.editEnds, 1);

    // A drop with no track reports nothing, as the spy checks below.
    panel.filesDropped ({ "/tmp/a.wav" }, 10, 10);

    EXPECT_TRUE (spy.samples.empty() && spy.dynamics.empty() && spy.euclids.empty() && spy.grooves.empty());
    EXPECT_TRUE (spy.loads.empty() && spy.previews.empty() && spy.randomizes.empty() && spy.humanizes.empty());
    EXPECT_TRUE (spy.applies.empty() && spy.locks.empty() && spy.velocities.empty() && spy.drops.empty());

    // `isShown` is set first so the close button has a shown panel to hide. `onClose` needs no
    // track.
    panel.isShown = true;
    panel.setVisible (true);
    click (panel.closeButton);
    EXPECT_EQ (spy.closes, 1);
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (panel.isShown);
}

TEST_F (Panel, WithATrackEveryControlReportsIt)
{
    showTrack (4);

    // Each of these four buttons reports the current track, here 4.
    click (panel.previewButton);
    click (panel.loadButton);
    click (panel.randomizeButton);
    click (panel.humanizeButton);
    EXPECT_EQ (spy.previews, std::vector<int> { 4 });
    EXPECT_EQ (spy.loads, std::vector<int> { 4 });
    EXPECT_EQ (spy.randomizes, std::vector<int> { 4 });
    EXPECT_EQ (spy.humanizes, std::vector<int> { 4 });

    // The dynamics report carries both bounds, so the untouched maximum arrives as its default
    // 1.0.
    move (panel.minVelocitySlider, 0.25);
    ASSERT_EQ (spy.dynamics.size(), 1u);
    EXPECT_EQ (spy.dynamics[0].first, 4);
    EXPECT_FLOAT_EQ (spy.dynamics[0].second.velocityMin, 0.25f);
    EXPECT_FLOAT_EQ (spy.dynamics[0].second.velocityMax, 1.0f);

    // The Type box reports the whole groove record and moves the picture; Shift never reports groove.
    move (panel.amountSlider, 60);
    panel.grooveTypeCombo.setSelectedId (9, juce::sendNotificationSync);
    ASSERT_EQ (spy.grooves.size(), 2u);
    EXPECT_EQ (spy.grooves[1].first, 4);
    EXPECT_EQ (spy.grooves[1].second.shuffleType, 8);
    EXPECT_EQ (spy.grooves[1].second.shuffleAmount, 60.0f);
    EXPECT_EQ (panel.grooveDisplay.shuffleType, 8);
    EXPECT_EQ (panel.grooveDisplay.shuffleAmount, 60.0f);
    // Shift goes through `onShiftPattern` only, so the groove report count stays at 2.
    move (panel.shiftSlider, 4);
    EXPECT_EQ (spy.grooves.size(), 2u);
    // Nudge reports the whole record, including the shift of 4 stored by the previous move.
    move (panel.nudgeSlider, -12);
    ASSERT_EQ (spy.grooves.size(), 3u);
    EXPECT_EQ (spy.grooves[2].second.nudgeMs, -12.0f);
    EXPECT_EQ (spy.grooves[2].second.shift, 4);

    // The velocity lane forwards with the track.
    panel.velocityDisplay.setSize (300, 210);
    panel.velocityDisplay.velocities.assign (16, 0.5f);
    panel.velocityDisplay.activeSteps.assign (16, false);
    panel.velocityDisplay.mouseDown (mouseAt (panel.velocityDisplay, 8, 12));
    panel.velocityDisplay.mouseUp (mouseAt (panel.velocityDisplay, 8, 12));
    ASSERT_EQ (spy.velocities.size(), 1u);
    EXPECT_EQ (spy.velocities[0].track, 4);
    EXPECT_EQ (spy.velocities[0].step, 0);
    EXPECT_EQ (spy.velocities[0].velocity, 1.0f);
    EXPECT_TRUE (spy.velocities[0].activate);
    EXPECT_EQ (spy.editStarts, 1);
    EXPECT_EQ (spy.editEnds, 1);
}

TEST_F (Panel, LockButtonTogglesIconColourAndReports)
{
    // The two clicks below report track 3 with true and then false.
    showTrack (3);
    click (panel.sampleLockButton);
    EXPECT_TRUE (panel.sampleLocked);
    EXPECT_EQ (panel.sampleLockButton.iconType, (int) IconButton::Lock);
    EXPECT_TRUE (panel.sampleLockButton.toggled);
    EXPECT_EQ (panel.sampleLockButton.iconColor, Theme::Colors::accentGold);

    click (panel.sampleLockButton);
    EXPECT_FALSE (panel.sampleLocked);
    EXPECT_EQ (panel.sampleLockButton.iconType, (int) IconButton::Unlock);
    EXPECT_FALSE (panel.sampleLockButton.toggled);
    EXPECT_EQ (panel.sampleLockButton.iconColor, Theme::Colors::textDim);

    EXPECT_EQ (spy.locks, (std::vector<std::pair<int, bool>> { { 3, true }, { 3, false } }));

    // The setter shows the same states and reports nothing.
    panel.setSampleLocked (true);
    EXPECT_EQ (panel.sampleLockButton.iconType, (int) IconButton::Lock);
    EXPECT_TRUE (panel.sampleLockButton.toggled);
    EXPECT_EQ (panel.sampleLockButton.iconColor, Theme::Colors::accentGold);
    panel.setSampleLocked (false);
    EXPECT_EQ (panel.sampleLockButton.iconType, (int) IconButton::Unlock);
    // Still two reports, so neither call to `setSampleLocked` reported anything.
    EXPECT_EQ (spy.locks.size(), 2u);
}

//==============================================================================
TEST_F (Panel, ShiftReportsItsChangeSinceTheLastReportedValue)
{
    showTrack (1);
    // `setGrooveSettings` also sets `lastShiftValue` to 2, the baseline for the next shift report.
    TrackEditPanel::GrooveSettings groove;
    groove.shift = 2;
    panel.setGrooveSettings (groove);
    EXPECT_EQ (panel.lastShiftValue, 2);

    // The report is the difference since the last report: 5 - 2 = 3 for track 1.
    move (panel.shiftSlider, 5);
    EXPECT_EQ (spy.shifts, (std::vector<std::pair<int, int>> { { 1, 3 } }));
    EXPECT_EQ (textOf (panel.shiftValueLabel), juce::String ("+5"));
    EXPECT_EQ (panel.grooveSettings.shift, 5);

    move (panel.shiftSlider, 5);               // no movement, no report
    EXPECT_EQ (spy.shifts.size(), 1u);

    // Without a track the record follows the knob to 7, but `lastShiftValue` stays at 5. The later
    // move to 8 therefore reports 8 - 5 = 3.
    panel.currentTrack = -1;
    move (panel.shiftSlider, 7);
    EXPECT_EQ (spy.shifts.size(), 1u);
    EXPECT_EQ (panel.lastShiftValue, 5);
    EXPECT_EQ (panel.grooveSettings.shift, 7);

    panel.currentTrack = 1;
    move (panel.shiftSlider, 8);
    ASSERT_EQ (spy.shifts.size(), 2u);
    EXPECT_EQ (spy.shifts[1], std::make_pair (1, 3));
    EXPECT_EQ (panel.lastShiftValue, 8);

    // Without a listener the last reported value stays too.
    panel.onShiftPattern = nullptr;
    move (panel.shiftSlider, -4);
    EXPECT_EQ (panel.lastShiftValue, 8);
    EXPECT_EQ (textOf (panel.shiftValueLabel), juce::String ("-4"));
    // Four shift moves produced no groove report at all.
    EXPECT_TRUE (spy.grooves.empty());
}

TEST_F (Panel, EuclideanKnobsStayWithinTheTrackLength)
{
    showTrack (5);

    // Hits above the length (the knob still has its first range) is cut back without a second report.
    move (panel.hitsSlider, 20);
    EXPECT_EQ (panel.euclideanSettings.hits, 16);
    EXPECT_EQ (panel.hitsSlider.getValue(), 16.0);
    EXPECT_EQ (textOf (panel.hitsValueLabel), juce::String ("16"));
    ASSERT_EQ (spy.euclids.size(), 1u);
    EXPECT_EQ (spy.euclids[0].second.hits, 16);
    EXPECT_EQ (panel.euclideanPreview.getCaption(), juce::String ("16 / 16"));

    // Rotation is limited to steps - 1, so 40 becomes 15 on a 16-step track.
    move (panel.rotationSlider, 40);
    EXPECT_EQ (panel.euclideanSettings.rotation, 15);
    EXPECT_EQ (panel.rotationSlider.getValue(), 15.0);
    EXPECT_EQ (spy.euclids.size(), 2u);
    EXPECT_EQ (spy.euclids[1].first, 5);

    move (panel.hitsSlider, 12);
    move (panel.rotationSlider, 9);
    const auto reports = spy.euclids.size();
    // Shrinking to 8 steps clamps hits 12 to 8 and rotation 9 to 7, narrows both knob ranges and
    // regenerates the preview, all without a report.
    panel.setSequenceSteps (8);
    EXPECT_EQ (panel.euclideanSettings.steps, 8);
    EXPECT_EQ (panel.euclideanSettings.hits, 8);
    EXPECT_EQ (panel.euclideanSettings.rotation, 7);
    EXPECT_EQ (panel.hitsSlider.getMinimum(), 1.0);
    EXPECT_EQ (panel.hitsSlider.getMaximum(), 8.0);
    EXPECT_EQ (panel.rotationSlider.getMinimum(), 0.0);
    EXPECT_EQ (panel.rotationSlider.getMaximum(), 7.0);
    EXPECT_EQ (panel.hitsSlider.getValue(), 8.0);
    EXPECT_EQ (panel.rotationSlider.getValue(), 7.0);
    EXPECT_EQ (textOf (panel.hitsValueLabel), juce::String ("8"));
    EXPECT_EQ (textOf (panel.rotationValueLabel), juce::String ("7"));
    EXPECT_EQ (panel.euclideanPreview.pattern, TrackEditPanel::generateEuclideanPattern (8, 8, 7));
    EXPECT_EQ (spy.euclids.size(), reports);

    // Growing only widens the ranges.
    panel.setSequenceSteps (32);
    // Values already inside the new range stay as they are, and the preview grows to 32 entries.
    EXPECT_EQ (panel.euclideanSettings.hits, 8);
    EXPECT_EQ (panel.euclideanSettings.rotation, 7);
    EXPECT_EQ (panel.hitsSlider.getMaximum(), 32.0);
    EXPECT_EQ (panel.euclideanPreview.pattern.size(), 32);
    EXPECT_EQ (spy.euclids.size(), reports);
}

TEST_F (Panel, ApplySendsAFreshPatternOnlyWithATrack)
{
    // Without a track, Apply reports nothing.
    click (panel.applyButton);
    EXPECT_TRUE (spy.applies.empty());

    showTrack (6);
    panel.euclideanPreview.pattern.clearQuick();      // the preview is not consulted
    click (panel.applyButton);
    ASSERT_EQ (spy.applies.size(), 1u);
    EXPECT_EQ (spy.applies[0].first, 6);
    const auto& pattern = spy.applies[0].second;
    ASSERT_EQ (pattern.size(), 16);
    // The default 4 hits over 16 steps with rotation 0 give hits on steps 0, 4, 8 and 12. This
    // shows the pattern is built from the record, not taken from the cleared preview.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (pattern[i], i % 4 == 0) << i;
}

//==============================================================================
TEST_F (Panel, SettersFireNothingAndKeepTheirValues)
{
    showTrack (2);

    TrackEditPanel::SampleSettings sample;
    sample.sampleName = "snare.wav";
    sample.gain = 20.0f;
    sample.pitch = -3.0f;
    sample.lowCut = 123.7f;
    sample.highCut = 9000.0f;
    sample.saturation = 33.9f;
    sample.attack = 4.0f;
    sample.decay = 700.0f;
    // Gain 20 lies outside the knob's -12..12 range, which tests how the label and the knob
    // diverge.
    panel.setSampleSettings (sample);

    TrackEditPanel::GrooveSettings groove;
    groove.shuffleType = 4;
    groove.shuffleAmount = 60.0f;
    groove.shift = -3;
    groove.nudgeMs = 7.0f;
    panel.setGrooveSettings (groove);

    // 2000 interleaved values with 2 channels make 1000 frames.
    std::vector<float> samples (2000, 0.25f);
    panel.setWaveformData (samples, 2, 48000.0);
    panel.setSequenceSteps (12);
    panel.setActiveTab (2);
    // The drain gives any combo change queued by `setGrooveSettings` the chance to run before the
    // spy is checked.
    drainMessages();

    EXPECT_TRUE (spy.samples.empty());
    EXPECT_TRUE (spy.grooves.empty());
    EXPECT_TRUE (spy.euclids.empty());
    EXPECT_TRUE (spy.shifts.empty());
    EXPECT_TRUE (spy.dynamics.empty());

    // Labels show the record, the knob its clamped position.
    EXPECT_EQ (textOf (panel.gainValueLabel), juce::String ("20.0 dB"));
    // The knob stops at its maximum of 12 while the record and the label keep 20.
    EXPECT_EQ (panel.gainSlider.getValue(), 12.0);
    EXPECT_EQ (textOf (panel.pitchValueLabel), juce::String ("-3.0 st"));
    // 123.7 shows as "123 Hz" and 33.9 as "33%", so these labels drop the fraction rather than
    // round it.
    EXPECT_EQ (textOf (panel.lowCutValueLabel), juce::String ("123 Hz"));
    EXPECT_EQ (textOf (panel.saturationValueLabel), juce::String ("33%"));
    EXPECT_EQ (panel.sampleSettings.sampleName, juce::String ("snare.wav"));
    EXPECT_EQ (panel.sampleSettings.decay, 700.0f);

    // Shuffle type 4 selects combo id 5.
    EXPECT_EQ (panel.grooveTypeCombo.getSelectedId(), 5);
    EXPECT_EQ (textOf (panel.amountValueLabel), juce::String ("60%"));
    EXPECT_EQ (panel.grooveDisplay.shuffleType, 4);
    EXPECT_EQ (panel.grooveDisplay.shuffleAmount, 60.0f);
    // `setGrooveSettings` also resets the shift baseline, here to -3.
    EXPECT_EQ (panel.lastShiftValue, -3);
    EXPECT_EQ (panel.shiftSlider.getValue(), -3.0);
    EXPECT_EQ (textOf (panel.nudgeValueLabel), juce::String ("+7ms"));

    // A later move of another Sample knob passes on the whole record, gain 20 included.
    move (panel.pitchSlider, 2.0);
    ASSERT_EQ (spy.samples.size(), 1u);
    EXPECT_EQ (spy.samples[0].first, 2);
    EXPECT_EQ (spy.samples[0].second.gain, 20.0f);
    EXPECT_EQ (spy.samples[0].second.pitch, 2.0f);
    EXPECT_EQ (spy.samples[0].second.sampleName, juce::String ("snare.wav"));

    // A type outside the list selects nothing and is kept.
    groove.shuffleType = 11;
    panel.setGrooveSettings (groove);
    // Type 11 has no id 12 in the list, so nothing is selected (id 0) while the record keeps 11.
    EXPECT_EQ (panel.grooveTypeCombo.getSelectedId(), 0);
    EXPECT_EQ (panel.grooveSettings.shuffleType, 11);
    drainMessages();
    EXPECT_TRUE (spy.grooves.empty());
}

TEST_F (Panel, WaveformOutlineFromTheFirstChannel)
{
    // Counts the `lineTo` segments of a path and, when asked, collects their end points in order.
    auto lineCount = [] (const juce::Path& path, std::vector<juce::Point<float>>* points = nullptr)
    {
        int lines = 0;
        for (juce::Path::Iterator it (path); it.next();)
            if (it.elementType == juce::Path::Iterator::lineTo)
            {
                ++lines;
                if (points != nullptr)
                    points->push_back ({ it.x1, it.y1 });
            }
        return lines;
    };

    // 1000 stereo frames: channel 0 ramps up, channel 1 is loud noise that must not show.
    std::vector<float> stereo;
    for (int f = 0; f < 1000; ++f)
    {
        // Channel 0 rises from 0 to 0.999, so each frame's peak is easy to predict.
        stereo.push_back ((float) f / 1000.0f);
        // Channel 1 alternates between +1 and -1; any point with a magnitude of 1 would reveal
        // that this channel leaked into the outline.
        stereo.push_back (f % 2 == 0 ? 1.0f : -1.0f);
    }
    panel.setWaveformData (stereo, 2, 48000.0);
    // The duration is frames over sample rate: 1000 / 48000 seconds.
    EXPECT_DOUBLE_EQ (panel.waveformDisplay.durationSeconds, 1000.0 / 48000.0);

    std::vector<juce::Point<float>> points;
    // At 1000 frames the outline takes every second frame. That gives 500 points along the top and
    // 500 back along the bottom, 1000 lines in all.
    EXPECT_EQ (lineCount (panel.waveformDisplay.waveformPath, &points), 1000);
    ASSERT_EQ (points.size(), 1000u);
    // Upper edge: x = i / frames for i = 0, 2, 4, ...; y = minus the peak of frames i, i + 1.
    EXPECT_EQ (points[0], juce::Point<float> (0.0f, -0.001f));
    EXPECT_NEAR (points[499].x, 0.998f, 1.0e-6f);
    EXPECT_NEAR (points[499].y, -0.999f, 1.0e-6f);
    // Lower edge back from the last frame, which has no frame after it.
    EXPECT_NEAR (points[500].x, 0.999f, 1.0e-6f);
    EXPECT_NEAR (points[500].y, 0.999f, 1.0e-6f);
    EXPECT_NEAR (points[501].y, 0.998f, 1.0e-6f);
    EXPECT_NEAR (points[999].x, 0.001f, 1.0e-6f);
    // Every |y| below 1 shows that the ±1 samples of channel 1 never entered the outline.
    for (const auto& p : points)
        ASSERT_LT (std::abs (p.y), 1.0f);

    // Below 800 frames every frame is a point.
    panel.setWaveformData (std::vector<float> (100, 0.5f), 1, 44100.0);
    EXPECT_EQ (lineCount (panel.waveformDisplay.waveformPath), 200);

    // Nothing: an empty outline and the old length.
    panel.setWaveformData ({}, 1, 44100.0);
    EXPECT_TRUE (panel.waveformDisplay.waveformPath.isEmpty());
    // An empty buffer clears the outline but leaves the duration from the 100-frame call.
    EXPECT_DOUBLE_EQ (panel.waveformDisplay.durationSeconds, 100.0 / 44100.0);

    // A channel count below 1 is refused instead of dividing by it.
    panel.setWaveformData (std::vector<float> (64, 0.5f), 0, 44100.0);
    EXPECT_TRUE (panel.waveformDisplay.waveformPath.isEmpty());
}

//==============================================================================
TEST_F (Panel, FileDropTakesTheFirstAudioFile)
{
    const juce::StringArray mixed { "/x/a.txt", "/x/b.WAV", "/x/c.aif" };
    EXPECT_TRUE (panel.isInterestedInFileDrag (mixed));
    EXPECT_FALSE (panel.isInterestedInFileDrag ({}));
    EXPECT_FALSE (panel.isInterestedInFileDrag ({ "/x/a.txt", "/x/wav", "/x/b.wav.txt" }));
    for (auto* name : { "a.wav", "a.AIF", "a.aiff", "a.Mp3", "a.flac", "a.OGG" })
        EXPECT_TRUE (panel.isInterestedInFileDrag ({ juce::String ("/x/") + name })) << name;

    // Only text files: refused and never highlighted.
    panel.fileDragEnter ({ "/x/a.txt" }, 5, 5);
    EXPECT_FALSE (panel.isDragOver);
    panel.fileDragEnter (mixed, 5, 5);
    EXPECT_TRUE (panel.isDragOver);
    panel.fileDragExit (mixed);
    EXPECT_FALSE (panel.isDragOver);

    // No track: the drop only clears the highlight.
    panel.fileDragEnter (mixed, 5, 5);
    panel.filesDropped (mixed, 5, 5);
    EXPECT_FALSE (panel.isDragOver);
    EXPECT_TRUE (spy.drops.empty());

    panel.currentTrack = 2;
    panel.fileDragEnter (mixed, 5, 5);
    panel.filesDropped (mixed, 5, 5);
    EXPECT_FALSE (panel.isDragOver);
    ASSERT_EQ (spy.drops.size(), 1u);
    EXPECT_EQ (spy.drops[0].first, 2);
    EXPECT_EQ (spy.drops[0].second, juce::File ("/x/b.WAV"));

    panel.filesDropped ({ "/x/a.txt" }, 5, 5);
    panel.filesDropped ({}, 5, 5);
    EXPECT_EQ (spy.drops.size(), 1u);
}

TEST_F (Panel, PlainEscapeClosesThroughTheWindow)
{
    // The panel on a real window, shown as the editor shows it, with the focus on it.
    juce::Component window;
    window.setBounds (100, 100, 1000, 300);
    window.addAndMakeVisible (panel);
    panel.setBounds (window.getLocalBounds());
    window.addToDesktop (0);
    window.setVisible (true);
    showTrack (0);
    // Pumps messages until the window reports it is showing, or the 2000 limit is reached.
    testing_helpers::pumpMessages (2000, [&] { return window.isShowing(); });

    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // Focus arrives asynchronously through the peer, so the grab is repeated while pumping until
    // `c` really holds it.
    auto focusOn = [&] (juce::Component& c)
    {
        c.grabKeyboardFocus();
        return testing_helpers::pumpMessages (2000, [&] { c.grabKeyboardFocus(); return c.hasKeyboardFocus (false); });
    };
    ASSERT_TRUE (focusOn (panel));

    using juce::ModifierKeys;
    // Escape with any single modifier is not consumed (the call returns false), and the panel
    // stays visible.
    for (int mods : { (int) ModifierKeys::shiftModifier, (int) ModifierKeys::ctrlModifier,
                      (int) ModifierKeys::altModifier, (int) ModifierKeys::commandModifier })
    {
        EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey, ModifierKeys (mods), 0))) << mods;
        EXPECT_TRUE (panel.isVisible());
    }
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('a', ModifierKeys(), 'a')));
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (spy.closes, 0);

    // The key also reaches the panel from a focused child.
    panel.setActiveTab (2);
    ASSERT_TRUE (focusOn (panel.grooveTypeCombo));
    // Plain Escape from the focused combo box is consumed. It hides the panel with all its
    // children and fires `onClose` once.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (spy.closes, 1);
    EXPECT_FALSE (panel.isVisible());
    EXPECT_FALSE (panel.isShown);
    for (auto* child : panel.getChildren())
        EXPECT_FALSE (child->isVisible());

    // Hiding keeps the track, the tab and the records.
    EXPECT_EQ (panel.currentTrack, 0);
    EXPECT_EQ (panel.activeTab, 2);

    // The window is taken off the desktop before it goes out of scope at the end of the test.
    window.removeFromDesktop();
}

//==============================================================================
TEST_F (Panel, LayoutAtThousandByThreeHundred)
{
    // The size is set before `showTrack` so that the layout call inside it places everything at
    // 1000 x 300.
    panel.setSize (1000, 300);
    showTrack (0);
    using R = juce::Rectangle<int>;

    // The close button ends 16 px from the right edge (954 + 30 = 984), and the title starts 24 px
    // in from the left.
    EXPECT_EQ (boundsOf (panel.closeButton), R (954, 4, 30, 32));
    EXPECT_EQ (boundsOf (panel.titleLabel), R (24, 4, 120, 32));
    int tabX = 407;
    for (auto* tab : { &panel.sampleTabButton, &panel.dynamicsTabButton, &panel.grooveTabButton, &panel.euclideanTabButton })
    {
        EXPECT_EQ (boundsOf (*tab), R (tabX, 8, 66, 24));
        // Tab buttons are 66 px wide with a 4 px gap, so each starts 70 px after the previous one.
        tabX += 70;
    }

    EXPECT_EQ (boundsOf (panel.waveformDisplay), R (24, 44, 300, 210));
    EXPECT_EQ (boundsOf (panel.previewButton), R (32, 258, 120, 30));
    EXPECT_EQ (boundsOf (panel.loadButton), R (160, 258, 120, 30));
    EXPECT_EQ (boundsOf (panel.sampleLockButton), R (288, 258, 28, 30));

    struct Column { juce::Slider* knob; juce::Label* name; juce::Label* value; };
    const Column sampleColumns[] = {
        { &panel.gainSlider, &panel.gainLabel, &panel.gainValueLabel },
        { &panel.pitchSlider, &panel.pitchLabel, &panel.pitchValueLabel },
        { &panel.saturationSlider, &panel.saturationLabel, &panel.saturationValueLabel },
        { &panel.lowCutSlider, &panel.lowCutLabel, &panel.lowCutValueLabel },
        { &panel.highCutSlider, &panel.highCutLabel, &panel.highCutValueLabel },
    };
    // Sample columns are 70 px wide and 126 px apart. Each knob is inset 4 px on each side, giving
    // 70 - 8 = 62 px.
    int columnX = 369;
    for (const auto& c : sampleColumns)
    {
        EXPECT_EQ (boundsOf (*c.knob), R (columnX + 4, 121, 62, 50));
        EXPECT_EQ (boundsOf (*c.name), R (columnX, 175, 70, 14));
        EXPECT_EQ (boundsOf (*c.value), R (columnX, 193, 70, 18));
        columnX += 126;
    }

    panel.setActiveTab (1);
    // The velocity lane takes the same place as the waveform display on the Sample tab.
    EXPECT_EQ (boundsOf (panel.velocityDisplay), R (24, 44, 300, 210));
    EXPECT_EQ (boundsOf (panel.randomizeButton), R (32, 258, 138, 30));
    EXPECT_EQ (boundsOf (panel.humanizeButton), R (178, 258, 138, 30));
    EXPECT_EQ (boundsOf (panel.minVelocitySlider), R (444, 121, 62, 50));
    EXPECT_EQ (boundsOf (panel.maxVelocitySlider), R (570, 121, 62, 50));

    panel.setActiveTab (2);
    // Groove and Euclidean displays are 244 px tall because these tabs have no button row beneath
    // them.
    EXPECT_EQ (boundsOf (panel.grooveDisplay), R (24, 44, 300, 244));
    EXPECT_EQ (boundsOf (panel.grooveTypeLabel), R (397, 121, 140, 14));
    EXPECT_EQ (boundsOf (panel.grooveTypeCombo), R (397, 139, 140, 32));
    EXPECT_EQ (boundsOf (panel.amountSlider), R (597, 121, 62, 50));
    EXPECT_EQ (boundsOf (panel.nudgeSlider), R (849, 121, 62, 50));

    panel.setActiveTab (3);
    EXPECT_EQ (boundsOf (panel.euclideanPreview), R (24, 44, 300, 244));
    EXPECT_EQ (boundsOf (panel.hitsSlider), R (484, 121, 62, 50));
    EXPECT_EQ (boundsOf (panel.rotationSlider), R (610, 121, 62, 50));
    EXPECT_EQ (boundsOf (panel.applyButton), R (732, 150, 100, 32));

    // Only the active tab is placed: the Sample controls keep their bounds while Euclidean is open.
    panel.setSize (800, 260);
    // 373 is the gain knob's x from the 1000-wide layout, so the resize to 800 did not move it.
    EXPECT_EQ (boundsOf (panel.gainSlider), R (373, 121, 62, 50));
}

TEST_F (Panel, LayoutKeepsEverySizeNonNegativeAndDoesNothingWhileHidden)
{
    showTrack (1);
    // Sizes down to 0 x 0 on every tab must never leave a child with negative width or height.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (20, 10), juce::Point<int> (90, 40),
                       juce::Point<int> (300, 120), juce::Point<int> (600, 200), juce::Point<int> (1600, 500) })
    {
        for (int tab = 0; tab < 4; ++tab)
        {
            panel.setActiveTab (tab);
            panel.setSize (size.x, size.y);
            panel.resized();
            for (auto* child : panel.getChildren())
            {
                ASSERT_GE (child->getWidth(), 0) << size.x << "x" << size.y << " tab " << tab;
                ASSERT_GE (child->getHeight(), 0) << size.x << "x" << size.y << " tab " << tab;
            }
        }
    }

    // Records every child's bounds at 1000 x 300 on the Sample tab, for comparison after hiding.
    panel.setSize (1000, 300);
    panel.setActiveTab (0);
    std::vector<juce::Rectangle<int>> before;
    for (auto* child : panel.getChildren())
        before.push_back (child->getBounds());

    // `hide` clears `isShown`; after that `resized` leaves all bounds as they were, even at a new
    // size.
    panel.hide();
    panel.setSize (640, 180);
    panel.resized();
    size_t i = 0;
    for (auto* child : panel.getChildren())
        EXPECT_EQ (child->getBounds(), before[i++]);
}

TEST_F (Panel, PaintCardHeaderSeparatorAndDropHighlight)
{
    panel.setSize (1000, 300);
    // A sentinel fill that shows which pixels `paint` left alone.
    const auto untouched = juce::Colour (0xff123456);

    // Paints only the panel's own `paint` into a fresh image prefilled with the sentinel, without
    // any children.
    auto paintPanelOnly = [&]
    {
        juce::Image image (juce::Image::ARGB, 1000, 300, false);
        image.clear (image.getBounds(), untouched);
        juce::Graphics g (image);
        panel.paint (g);
        return image;
    };

    // Not shown: nothing is drawn.
    auto hidden = paintPanelOnly();
    for (int y = 0; y < 300; y += 7)
        for (int x = 0; x < 1000; x += 7)
            ASSERT_EQ (hidden.getPixelAt (x, y), untouched);

    showTrack (0);
    auto shown = paintPanelOnly();
    // Inside the card the test expects this fill. At x = 8 the point lies outside the card, so the
    // card is inset from the panel edge.
    EXPECT_EQ (shown.getPixelAt (500, 150), juce::Colour (0xff2e3034));
    EXPECT_EQ (shown.getPixelAt (8, 150), untouched);              // outside the card
    // The separator is one pixel high at y = 67, with card fill directly above and below it.
    EXPECT_EQ (shown.getPixelAt (500, 67), Theme::Colors::border);   // the separator
    EXPECT_EQ (shown.getPixelAt (500, 66), juce::Colour (0xff2e3034));
    EXPECT_EQ (shown.getPixelAt (500, 68), juce::Colour (0xff2e3034));
    // Header band: bgCard at half alpha over the card; square bottom corners, round top ones.
    const auto band = juce::Colour (0xff2e3034).interpolatedWith (Theme::Colors::bgCard, 0x80 / 255.0f);
    auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
            && std::abs (a.getBlue() - b.getBlue()) <= 2;
    };
    EXPECT_TRUE (near (shown.getPixelAt (500, 20), band));
    // (17, 35) lies in the band's bottom-left corner, which is square, while (17, 5) falls outside
    // the rounded top-left corner.
    EXPECT_TRUE (near (shown.getPixelAt (17, 35), band));
    EXPECT_EQ (shown.getPixelAt (17, 5), untouched);

    // Entering with an audio file sets the drag highlight, which then shows in the next paint.
    panel.fileDragEnter ({ "/x/loop.flac" }, 500, 150);
    auto dragged = paintPanelOnly();
    // The highlight blends `accentPrimary` at alpha 0x33 over the card, and over the separator as
    // well.
    const auto tint = juce::Colour (0xff2e3034).interpolatedWith (Theme::Colors::accentPrimary, 0x33 / 255.0f);
    EXPECT_TRUE (near (dragged.getPixelAt (500, 100), tint)) << dragged.getPixelAt (500, 100).toDisplayString (true);
    const auto tintedSeparator = Theme::Colors::border.interpolatedWith (Theme::Colors::accentPrimary, 0x33 / 255.0f);
    EXPECT_TRUE (near (dragged.getPixelAt (500, 67), tintedSeparator));
    // The outline: 3 px of accent around (18, 6, 964, 288).
    EXPECT_TRUE (near (dragged.getPixelAt (18, 150), Theme::Colors::accentPrimary));
    // The text is drawn in the middle of the panel.
    int accentPixels = 0;
    for (int y = 140; y < 160; ++y)
        for (int x = 400; x < 600; ++x)
            accentPixels += near (dragged.getPixelAt (x, y), tint) ? 0 : 1;
    EXPECT_GT (accentPixels, 50);
}


