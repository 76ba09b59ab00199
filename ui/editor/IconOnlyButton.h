#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// The header's undo and redo buttons: a rounded card with an icon drawn by a painter function.
// It fires on the press itself, with any mouse button, while its own enabled flag is set;
// while the flag is clear the icon is drawn grey and presses do nothing. The hover look
// follows the pointer whether the flag is set or not.
class IconOnlyButton : public juce::Component
{
public:
    using IconPainter = std::function<void (juce::Graphics&, juce::Rectangle<float>, juce::Colour)>;

    explicit IconOnlyButton (IconPainter painter);
    ~IconOnlyButton() override;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Sets the button's own flag and repaints. The component's enabled state follows it, so
    // focus and accessibility see the same state; JUCE still delivers the mouse to a disabled
    // component, so the hover look keeps working.
    void setEnabled (bool shouldBeEnabled);

    // The two arrow icons of the header (counter-clockwise undo, clockwise redo).
    static void paintUndoArrow (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour);
    static void paintRedoArrow (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour);

    std::function<void()> onClick;
    IconPainter iconPainter;
    bool enabled = true;
    bool hovered = false;  // the pointer is over the button

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconOnlyButton)
};
