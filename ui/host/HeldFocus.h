#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// While a card, a dialog or an overlay is on the screen, the keyboard focus stays in it. The
// focus of a window inside a host's window leaves and comes back with every click there and
// with every dialog of its own that closes (a file chooser), and JUCE then returns it to the
// component that had it before, such as the control behind a card: Return, Tab and Escape
// would act there. When the last of them closes, the keys go back to the component that had
// them when the first one opened (JUCE would give them to the window, which hands them to the
// host). Message thread only.
class HeldFocus : private juce::FocusChangeListener,
                  private juce::ComponentListener
{
public:
    // `owner`: the window whose components are watched. `holder`: the component that holds the
    // keys now (a focus anywhere inside it stays there), or null when nothing holds them.
    HeldFocus (juce::Component& owner, std::function<juce::Component*()> holder);
    ~HeldFocus() override;

    // A card, dialog or overlay of the owner that holds the keys while it shows: its showing
    // and hiding are followed.
    void watch (juce::Component& cover);

    // A window of the owner's own (a file chooser, a question) is about to take the keys: the
    // window hands them back, when it gets the focus again, to the component that has them now.
    void rememberKeysBeforeADialog();

private:
    void globalFocusChanged (juce::Component* focused) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void rememberHolder (juce::Component& holder);
    void rememberAsTheWindowsKeys (juce::Component& focused);
    juce::Component* heldNow() const;
    juce::Component* keysOfTheWindow() const;

    juce::Component& owner;
    std::function<juce::Component*()> currentHolder;
    std::vector<juce::Component*> covers;
    bool held = false;
    // Where the keys were when the first cover opened.
    juce::Component::SafePointer<juce::Component> keysBefore;

    JUCE_DECLARE_NON_COPYABLE (HeldFocus)
};
