/*
 * Tests for TransportBar's starting state, bpm clamping, layout at two sizes, clicks with each
 * mouse button and painting. BarFixture gives the bar the editor's size and turns each callback
 * into a text event in call order, so a test can compare one list of strings with everything the
 * bar reported. Tests that build a bare TransportBar show that its callbacks start empty and that
 * laying it out needs no fixture.
 */
#include "TransportBar.h"
#include "Theme.h"
#include "TestHelpers.h"
#include "RowWidgetTestUtils.h"

#include <gtest/gtest.h>
#include <vector>

using namespace row_widget_tests;

namespace
{
struct BarFixture
{
    TransportBar bar;
    juce::StringArray events;

    BarFixture()
    {
        bar.setBounds (0, 0, 1200, 60);
        // Each event records its argument ("play 1", "steps 64"), so tests check the values
        // reported as well as their order.
        bar.onPlayToggled = [this] (bool p) { events.add (juce::String ("play ") + (p ? "1" : "0")); };
        bar.onNumStepsChanged = [this] (int n) { events.add ("steps " + juce::String (n)); };
        bar.onClearPattern = [this] { events.add ("clear"); };
        bar.onExportClicked = [this] { events.add ("export"); };
        bar.onMidiOnlyChanged = [this] (bool m) { events.add (juce::String ("midi ") + (m ? "1" : "0")); };
    }
};

// Whether any pixel in the area differs clearly from the background colour.
bool anythingDrawnIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    // Scans row by row and returns at the first pixel more than 12 away from the background in
    // colour; an empty area gives false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! coloursNear (image.getPixelAt (x, y), background, 12))
                return true;
    return false;
}
}

TEST (TransportBarTests, StartsStoppedAt120WithItsLabels)
{
    TransportBar bar;
    EXPECT_FALSE (bar.isPlaying);
    EXPECT_FALSE (bar.midiOnly);
    EXPECT_EQ (bar.numSteps, 32);
    EXPECT_DOUBLE_EQ (bar.bpm, 120.0);
    EXPECT_EQ (bar.bpmLabel.getText(), "Bpm");
    EXPECT_EQ (bar.bpmValueLabel.getText(), "120");
    // Id 2 is the 32-step choice; the test further down maps ids 1, 2 and 3 to 16, 32 and 64
    // steps.
    EXPECT_EQ (bar.stepsCombo.getSelectedId(), 2);
    // The combo is never added as a child of the bar.
    EXPECT_EQ (bar.stepsCombo.getParentComponent(), nullptr);
    EXPECT_FALSE (static_cast<bool> (bar.onPlayToggled));
}

TEST (TransportBarTests, SetBpmClampsAndShowsTheTruncatedValue)
{
    // The cases cover both clamp limits, 12.5 up to 30 and 999 down to 300, and truncation: 128.9
    // is stored exactly but shown as "128", not rounded to "129".
    struct Case { double in; double stored; const char* shown; };
    const Case cases[] = {
        { 12.5, 30.0, "30" }, { 128.9, 128.9, "128" }, { 999.0, 300.0, "300" },
        { 30.0, 30.0, "30" }, { 299.99, 299.99, "299" },
    };
    BarFixture f;
    for (const auto& c : cases)
    {
        f.bar.setBpm (c.in);
        EXPECT_DOUBLE_EQ (f.bar.bpm, c.stored);
        EXPECT_EQ (f.bar.bpmValueLabel.getText(), juce::String (c.shown));
    }
    // setBpm changes the stored value and label but fires no callback.
    EXPECT_TRUE (f.events.isEmpty());
}

TEST (TransportBarTests, LayoutAt400By48)
{
    TransportBar bar;
    bar.setBounds (0, 0, 400, 48);
    // Play and export heights are the bar's height less 16 (48 to 32). Labels are 24 high and
    // centred: (48 - 24) / 2 = 12.
    EXPECT_EQ (bar.playStopButton.getBounds(), juce::Rectangle<int> (12, 8, 214, 32));
    EXPECT_EQ (bar.bpmLabel.getBounds(), juce::Rectangle<int> (292, 12, 32, 24));
    EXPECT_EQ (bar.bpmValueLabel.getBounds(), juce::Rectangle<int> (324, 12, 58, 24));
    // Export ends at 388, 12 short of the right edge, and only 6 pixels are left after the bpm
    // value label, so clear and midi-only collapse to zero width.
    EXPECT_EQ (bar.exportButton->getBounds(), juce::Rectangle<int> (382, 8, 6, 32));
    EXPECT_EQ (bar.clearButton->getWidth(), 0);
    EXPECT_EQ (bar.midiOnlyButton->getWidth(), 0);
}

TEST (TransportBarTests, LayoutAtEditorWidth)
{
    TransportBar bar;
    bar.setBounds (0, 0, 1200, 60);
    EXPECT_EQ (bar.playStopButton.getBounds(), juce::Rectangle<int> (12, 8, 214, 44));
    EXPECT_EQ (bar.bpmLabel.getBounds(), juce::Rectangle<int> (292, 18, 32, 24));
    EXPECT_EQ (bar.bpmValueLabel.getBounds(), juce::Rectangle<int> (324, 18, 58, 24));
    // Right-hand buttons run 80, 70 and 54 wide with 8-pixel gaps: export 1108 to 1188 (1200 -
    // 12), clear 1030 to 1100, midi-only 968 to 1022.
    EXPECT_EQ (bar.exportButton->getBounds(), juce::Rectangle<int> (1108, 8, 80, 44));
    EXPECT_EQ (bar.clearButton->getBounds(), juce::Rectangle<int> (1030, 8, 70, 44));
    EXPECT_EQ (bar.midiOnlyButton->getBounds(), juce::Rectangle<int> (968, 8, 54, 44));
}

TEST (TransportBarTests, EveryMouseButtonClicksAllFourButtons)
{
    const juce::ModifierKeys buttons[] = { leftButton, rightButton, middleButton };
    for (auto mods : buttons)
    {
        BarFixture f;
        auto press = [&] (juce::Component& c) { c.mouseDown (mouseEventFor (c, mods)); };
        press (f.bar.playStopButton);
        press (*f.bar.clearButton);
        press (*f.bar.exportButton);
        press (*f.bar.midiOnlyButton);
        // The second press on each toggle reports the off state, so every mouse button ends with
        // the bar stopped again.
        press (f.bar.playStopButton);
        press (*f.bar.midiOnlyButton);
        EXPECT_EQ (f.events, juce::StringArray ({ "play 1", "clear", "export", "midi 1", "play 0", "midi 0" }));
        EXPECT_FALSE (f.bar.isPlaying);
        EXPECT_FALSE (f.bar.playStopButton.isPlaying);
    }
}

TEST (TransportBarTests, RightClickOnPlayStartsAndShowsThePauseFace)
{
    BarFixture f;
    auto stopped = snapshot (f.bar.playStopButton);
    EXPECT_COLOUR_NEAR (stopped.getPixelAt (20, 20), juce::Colour (0xFF3A3A3A), 1);

    f.bar.playStopButton.mouseDown (mouseEventFor (f.bar.playStopButton, rightButton));
    EXPECT_EQ (f.events, juce::StringArray ({ "play 1" }));
    EXPECT_TRUE (f.bar.isPlaying);
    EXPECT_TRUE (f.bar.playStopButton.isPlaying);

    auto playing = snapshot (f.bar.playStopButton);
    EXPECT_COLOUR_NEAR (playing.getPixelAt (20, 20), juce::Colour (0xFF2A2A2A), 1);
    // A loose tolerance of 40 accepts this edge pixel.
    EXPECT_COLOUR_NEAR (playing.getPixelAt (100, 0), juce::Colour (0xFF505050), 40);
    // The icon sits in the 12 x 14 box at the centre: a pause face has a gap in the middle.
    const auto centre = f.bar.playStopButton.getLocalBounds().getCentre();
    EXPECT_COLOUR_NEAR (playing.getPixelAt (centre.x, centre.y), juce::Colour (0xFF2A2A2A), 2);
    EXPECT_COLOUR_NEAR (playing.getPixelAt (centre.x - 4, centre.y), juce::Colour (0xFF888888), 8);
    EXPECT_COLOUR_NEAR (stopped.getPixelAt (centre.x - 2, centre.y), juce::Colour (0xFFCCCCCC), 8);
}

TEST (TransportBarTests, MidiOnlyPlateAppearsOnlyWhileSet)
{
    BarFixture f;
    auto& button = *f.bar.midiOnlyButton;
    // Twelve pixels left of centre lies on the plate but off the label text.
    const auto corner = juce::Point<int> (button.getWidth() / 2 - 12, button.getHeight() / 2); // left of the words

    auto off = snapshot (button);
    EXPECT_COLOUR_NEAR (off.getPixelAt (corner.x, corner.y), Theme::Colors::bgCard, 1);

    button.mouseDown (mouseEventFor (button, leftButton));
    auto on = snapshot (button);
    EXPECT_COLOUR_NEAR (on.getPixelAt (corner.x, corner.y),
                        Theme::Colors::bgCard.overlaidWith (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x33)), 2);

    button.mouseDown (mouseEventFor (button, leftButton));
    EXPECT_EQ (f.events, juce::StringArray ({ "midi 1", "midi 0" }));

    // The owner writes the state directly: nothing is reported.
    f.bar.midiOnly = true;
    // Repainting after a direct write shows that painting reads midiOnly without calling
    // onMidiOnlyChanged.
    button.repaint();
    EXPECT_EQ (f.events.size(), 2);
}

TEST (TransportBarTests, ConstructionReportsNoLengthOnlyUserChoicesDo)
{
    BarFixture f;
    // Messages are pumped first, so an asynchronous notice sent during construction would have
    // arrived before the check.
    testing_helpers::pumpMessages (100);
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");

    for (auto [id, steps] : { std::pair { 1, 16 }, { 3, 64 }, { 2, 32 } })
    {
        // Synchronous notification makes each choice report before the next is checked.
        f.bar.stepsCombo.setSelectedId (id, juce::sendNotificationSync);
        EXPECT_EQ (f.bar.numSteps, steps);
    }
    EXPECT_EQ (f.events, juce::StringArray ({ "steps 16", "steps 64", "steps 32" }));
}

TEST (TransportBarTests, PaintsTheBackgroundTopLineAndVersionText)
{
    EXPECT_STREQ (KORVALO_VERSION, "0.9.1");

    BarFixture f;
    const auto image = snapshot (f.bar);
    EXPECT_COLOUR_NEAR (image.getPixelAt (600, 4), Theme::Colors::bgLight, 1);
    EXPECT_COLOUR_NEAR (image.getPixelAt (600, 0), Theme::Colors::border, 1);
    // The version text sits just right of the bpm value label, which ends at x 382. The band from
    // 440 onward must hold only background.
    EXPECT_TRUE (anythingDrawnIn (image, { 384, 20, 46, 20 }, Theme::Colors::bgLight)); // "v0.9.1"
    EXPECT_FALSE (anythingDrawnIn (image, { 440, 20, 400, 20 }, Theme::Colors::bgLight));
}

