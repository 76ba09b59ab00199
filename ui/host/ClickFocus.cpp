#include "ClickFocus.h"

namespace
{
    struct NoDefaultTraverser : juce::KeyboardFocusTraverser
    {
        juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
    };
}

ClickFocus::ClickFocus (juce::Component& windowToWatch) : window (windowToWatch)
{
    window.addMouseListener (this, true);
}

ClickFocus::~ClickFocus()
{
    window.removeMouseListener (this);
}

std::unique_ptr<juce::ComponentTraverser> ClickFocus::createTraverser()
{
    return std::make_unique<NoDefaultTraverser>();
}

// Listeners hear of a click after the clicked component, whose handlers may move the focus.
void ClickFocus::mouseDown (const juce::MouseEvent&) { rememberFocus(); }
void ClickFocus::mouseUp (const juce::MouseEvent&) { rememberFocus(); }

void ClickFocus::rememberFocus()
{
    auto* peer = window.getPeer();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (remembering || peer == nullptr || focused == nullptr || (focused != &window && ! window.isParentOf (focused)))
        return;
    if (peer->getLastFocusedSubcomponent() == focused)
        return;

    // The peer remembers the component that has the focus when the window loses it: losing it
    // and gaining it again here leaves `focused` with the focus, remembered.
    const juce::ScopedValueSetter<bool> busy (remembering, true);
    peer->handleFocusLoss();
    peer->handleFocusGain();
}
