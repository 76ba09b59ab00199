#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// One cell of a track row: one step of one track at the row's resolution.
class StepButton : public juce::Component
{
public:
    StepButton (int track, int step);
    ~StepButton() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The right-click menu with probability and ratchet items, ticks set from the current values.
    juce::PopupMenu createStepMenu() const;

    // Applies a result of the step menu (0 = dismissed).
    void handleMenuResult (int result);

    std::function<void (int track, int step, bool active)> onStepToggled;
    std::function<void (int track, int step)> onStepSelected;
    std::function<void (int track, int step, int ratchet, float probability)> onStepParamsChanged;
    std::function<void (int track, int step, bool accent)> onAccentToggled;

    int track;
    int step;
    bool active = false;
    float velocity = 0.8f;
    float probability = 1.0f;
    int ratchet = 1;
    bool isPlayhead = false;
    bool selected = false;
    bool hovered = false;
    bool muted = false;
    bool locked = false;
    bool accent = false;
    juce::Colour trackColor;

    enum MenuIds
    {
        probability100 = 101,
        probability75 = 102,
        probability50 = 103,
        probability25 = 104,
        ratchet1 = 201,
        ratchet2 = 202,
        ratchet3 = 203,
        ratchet4 = 204
    };

private:
    void showStepMenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepButton)
};
