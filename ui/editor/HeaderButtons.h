#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// Full-window click catcher behind the open preset browser. A press fires onClick and is then
// handed, once, to the top-most visible header-sized sibling under the mouse.
class MegaDropdownBackdrop : public juce::Component
{
public:
    MegaDropdownBackdrop() { setInterceptsMouseClicks (true, false); }
    ~MegaDropdownBackdrop() override = default;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override {}

    std::function<void()> onClick;

    // Siblings taller than this never receive a passed-on press.
    static constexpr int maxTargetHeight = 100;
};

// The header's Generate button: a plain press generates, a right press or Ctrl+press opens
// the generate options. A press leaves the keyboard focus where it was, so the keys are still
// there when the menu or a card it opened closes.
class GenerateButton : public juce::Component
{
public:
    GenerateButton() { setMouseClickGrabsKeyboardFocus (false); }
    ~GenerateButton() override = default;

    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    std::function<void()> onOptionsClick;
};

// The header's Patterns button: any press opens the patterns menu. As Generate, it leaves the
// keyboard focus where it was.
class PatternsButton : public juce::Component
{
public:
    PatternsButton() { setMouseClickGrabsKeyboardFocus (false); }
    ~PatternsButton() override = default;

    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
};
