/*
 * Declares one sequencer track's row and the look-and-feel its density boxes use. The row keeps
 * its display state (mute, solo, lock, highlight, playhead, selected step and feature flags) in
 * public fields. It reports user actions through callbacks that each carry the row's track index,
 * so an owner can wire every row to the same handlers. The shared look-and-feel is held through a
 * SharedResourcePointer, which creates one instance on first use and deletes it when the last
 * holder goes away.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "IconButton.h"
#include "OpenWindows.h"
#include "StepButton.h"

// The look of the rows' small density boxes: a flat rounded box with a thin chevron.
// One instance is shared by every row.
class SmallComboBoxLookAndFeel : public OpenWindows::NotingMenus<juce::LookAndFeel_V4>
{
public:
    SmallComboBoxLookAndFeel() = default;
    ~SmallComboBoxLookAndFeel() override = default;

    // These override the juce::LookAndFeel_V4 combo box hooks for drawing the box, picking its
    // font and placing its text label.
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
};

// One track's line in the sequencer grid: header controls, step cells and the density box.
class TrackRow : public juce::Component
{
private:
    // Declared first so that it outlives the density box.
    juce::SharedResourcePointer<SmallComboBoxLookAndFeel> smallLookAndFeel;

public:
    TrackRow (int track, int numSteps);
    ~TrackRow() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void createStepButtons();
    void setDensity (int density);
    void updateButtonStates();
    void updateFeatureIndicator();
    void setMuted (bool shouldBeMuted);
    void setSolo (bool shouldBeSolo);
    void setHighlighted (bool shouldBeHighlighted);
    void setPlayheadStep (int step);
    void setSelectedStep (int step);

    // Every callback takes the row's track as its first argument, so a handler can tell which row
    // fired without capturing the row itself.
    std::function<void (int track, int step, bool active)> onStepToggled;
    std::function<void (int track, int step)> onStepSelected;
    std::function<void (int track, bool muted)> onMuteChanged;
    std::function<void (int track, bool solo)> onSoloChanged;
    std::function<void (int track, bool locked)> onLockChanged;
    std::function<void (int track)> onEditClicked;
    std::function<void (int track)> onDoubleClick;
    std::function<void (int track)> onRandomizeClicked;
    std::function<void (int track, int density)> onDensityChanged;
    std::function<void (int track, int step, int ratchet, float probability)> onStepParamsChanged;

    // This is the index that every callback below reports back to the owner.
    int track;
    int numSteps;
    int density = 1;
    bool muted = false;
    bool solo = false;
    bool locked = false;
    bool highlighted = false;
    // Both start at -1, before any step has been set.
    int playheadStep = -1;
    int selectedStep = -1;
    bool hasSample = false;
    bool hasEuclidean = false;
    bool hasDynamics = false;

    juce::Label nameLabel;
    juce::Label featureLabel;
    IconButton muteButton { IconButton::Power };
    IconButton soloButton { IconButton::Solo };
    IconButton randomizeButton { IconButton::Dice };
    IconButton lockButton { IconButton::Unlock };
    IconButton editButton { IconButton::Eye };
    juce::ComboBox densityCombo;
    // OwnedArray deletes each StepButton when it is cleared or when the row is destroyed.
    juce::OwnedArray<StepButton> stepButtons;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackRow)
};
