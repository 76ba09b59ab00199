#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// While a dialog's name field is on the screen, the keyboard focus stays in it. The focus of a
// window inside a host's window leaves and comes back with every click there (the window
// manager and the host pass it around), and JUCE then returns it to the component that had it
// before the dialog opened, such as the step grid: what the user types would go there.
// Message thread only.
class NameFieldFocus : private juce::FocusChangeListener
{
public:
    // `owner`: the window whose components are watched. `currentField`: the name field that
    // should have the focus now, or null when no dialog with one is showing.
    NameFieldFocus (juce::Component& owner, std::function<juce::Component*()> currentField);
    ~NameFieldFocus() override;

private:
    void globalFocusChanged (juce::Component* focused) override;

    juce::Component& owner;
    std::function<juce::Component*()> currentField;

    JUCE_DECLARE_NON_COPYABLE (NameFieldFocus)
};
