#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// While a card, a dialog or an overlay is on the screen, the keyboard focus stays in it. The
// focus of a window inside a host's window leaves and comes back with every click there and
// with every dialog of its own that closes (a file chooser), and JUCE then returns it to the
// component that had it before, such as the control behind a card: Return, Tab and Escape
// would act there. Message thread only.
class HeldFocus : private juce::FocusChangeListener
{
public:
    // `owner`: the window whose components are watched. `holder`: the component that holds the
    // keys now (a focus anywhere inside it stays there), or null when nothing holds them.
    HeldFocus (juce::Component& owner, std::function<juce::Component*()> holder);
    ~HeldFocus() override;

private:
    void globalFocusChanged (juce::Component* focused) override;
    void rememberHolder (juce::Component& holder);

    juce::Component& owner;
    std::function<juce::Component*()> currentHolder;

    JUCE_DECLARE_NON_COPYABLE (HeldFocus)
};
