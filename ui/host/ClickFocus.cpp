#include "ClickFocus.h"

namespace
{
    struct NoDefaultTraverser : juce::KeyboardFocusTraverser
    {
        juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    };
}

ClickFocus::ClickFocus (juce::Component& windowToWatch, std::function<bool (juce::Component&)> keeps)
    : window (windowToWatch), keepsKeys (std::move (keeps))
{
    window.addMouseListener (this, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

ClickFocus::~ClickFocus()
{
    forget();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    window.removeMouseListener (this);
}

std::unique_ptr<juce::ComponentTraverser> ClickFocus::createTraverser()
{
    return std::make_unique<NoDefaultTraverser>();
}

// Listeners hear of a click after the clicked component, whose handlers may move the focus.
void ClickFocus::mouseDown (const juce::MouseEvent& e) { rememberFocus (e); }
void ClickFocus::mouseUp (const juce::MouseEvent& e) { rememberFocus (e); }

void ClickFocus::rememberFocus (const juce::MouseEvent& e)
{
    auto* peer = window.getPeer();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    forget();
    if (peer == nullptr || focused == nullptr || (focused != &window && ! window.isParentOf (focused)))
        return;

    // A control that a click gives no keys (a button that opens a menu) leaves them where they
    // were. A host's wrapper that comes to the front on a click gives them to its first control
    // (this window) when the click finds them nowhere, the window's focus lost around it; the
    // focus handed back then is the one that stays.
    if (e.originalComponent != nullptr && ! e.originalComponent->getMouseClickGrabsKeyboardFocus())
        return;
    if (keepsKeys && ! keepsKeys (*focused))
        return;

    // The peer remembers the component that had the focus when the window lost it, and only
    // then; the focus it hands back is put right when it comes (a focus loss and gain here
    // would reach `focused`, and a field that commits when it loses the focus would commit).
    auto* remembered = peer->getLastFocusedSubcomponent();
    if (remembered == focused)
        return;

    clicked = focused;
    stale = remembered;
    focused->addKeyListener (this);
}

void ClickFocus::forget()
{
    if (auto* c = clicked.getComponent())
        c->removeKeyListener (this);
    clicked = nullptr;
    stale = nullptr;
}

bool ClickFocus::keyPressed (const juce::KeyPress&, juce::Component*)
{
    // Keys reach the window only while it has the focus, and after the focus change that gave
    // it: no hand-back is still to come.
    if (clicked != nullptr && clicked->hasKeyboardFocus (false))
        forget();
    return false;
}

void ClickFocus::globalFocusChanged (juce::Component* focused)
{
    if (clicked == nullptr || focused == clicked.getComponent())
        return;

    // The window has the focus back and JUCE gave it to the component it remembered.
    auto* target = clicked.getComponent();
    const bool handedBack = focused != nullptr && focused == stale.getComponent();
    forget();

    if (handedBack && target->isShowing() && target->getWantsKeyboardFocus())
        target->grabKeyboardFocus();
}
