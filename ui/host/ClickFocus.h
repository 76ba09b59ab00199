#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The keyboard focus that a click in the window gives, kept when the window gets the focus
// back. Under a window manager a plug-in's window loses the focus and gets it back around a
// click (the manager activates the host's window, and the host hands the focus back to the
// plug-in), and JUCE hands it back to the component that had it when the window last lost it:
// after a first click in the window, a control the user has clicked away from since. The
// focus then goes on to the component the click left it with; that component itself sees no
// focus change at the click. A click on a control that takes no keys by a click (a button that
// opens a menu) leaves them with the component JUCE hands them back to. Message thread only.
class ClickFocus : private juce::MouseListener,
                   private juce::FocusChangeListener,
                   private juce::KeyListener
{
public:
    // `keepsKeys`: whether a component the click left the focus with keeps it (unset: every
    // one); one that does not is not held for.
    explicit ClickFocus (juce::Component& window, std::function<bool (juce::Component&)> keepsKeys = {});
    ~ClickFocus() override;

    // The window's keyboard focus traverser: JUCE's order, with no default component. A click
    // on a spot that takes no keys then gives them to the window (KeyHome sends them on to
    // their home), never to the first control inside that spot, which the user did not click.
    static std::unique_ptr<juce::ComponentTraverser> createTraverser();

private:
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void globalFocusChanged (juce::Component* focused) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    void rememberFocus (const juce::MouseEvent&);
    void forget();

    juce::Component& window;
    std::function<bool (juce::Component&)> keepsKeys;
    // After a click that JUCE's memory of the window's focus does not know of: the component
    // the click left with the focus, and the one JUCE would hand the focus back to. A key typed
    // on the clicked component ends the wait: the window has the focus then, so nothing is
    // handed back, and a move onto the remembered component (Tab) is the user's.
    juce::Component::SafePointer<juce::Component> clicked, stale;

    JUCE_DECLARE_NON_COPYABLE (ClickFocus)
};
