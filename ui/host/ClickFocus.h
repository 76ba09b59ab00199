#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The keyboard focus that a click in the window gives, kept when the window gets the focus
// back. Under a window manager a plug-in's window loses the focus and gets it back around a
// click (the manager activates the host's window, and the host hands the focus back to the
// plug-in), and JUCE hands it back to the component that had it when the window lost it: a
// control the user has clicked away from since. After every click, the component the click
// left with the focus is the one JUCE brings back. Message thread only.
class ClickFocus : private juce::MouseListener
{
public:
    explicit ClickFocus (juce::Component& window);
    ~ClickFocus() override;

    // The window's keyboard focus traverser: JUCE's order, with no default component. A click
    // on a spot that takes no keys then gives them to the window (which hands them to the
    // host), never to the first control inside that spot, which the user did not click.
    static std::unique_ptr<juce::ComponentTraverser> createTraverser();

private:
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void rememberFocus();

    juce::Component& window;
    bool remembering = false;

    JUCE_DECLARE_NON_COPYABLE (ClickFocus)
};
