#include "HeldFocus.h"

HeldFocus::HeldFocus (juce::Component& ownerToWatch, std::function<juce::Component*()> holder)
    : owner (ownerToWatch), currentHolder (std::move (holder))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

HeldFocus::~HeldFocus()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void HeldFocus::globalFocusChanged (juce::Component* focused)
{
    // Only a move within this window; focus in another window (another instance, a menu)
    // stays where it went.
    if (focused == nullptr || (focused != &owner && ! owner.isParentOf (focused)))
        return;

    auto* holder = currentHolder ? currentHolder() : nullptr;
    if (holder == nullptr || ! holder->isShowing())
        return;

    if (holder != focused && ! holder->isParentOf (focused))
        holder->grabKeyboardFocus();
    rememberHolder (*holder);
}

void HeldFocus::rememberHolder (juce::Component& holder)
{
    // JUCE hands the focus back to the component that had it when the window last lost it, at
    // once when the window gets it back, before keys typed then: losing the focus and gaining it
    // again makes that the holder. Not for a field that takes text, which would see the loss.
    auto* peer = owner.getPeer();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (peer == nullptr || focused == nullptr || (focused != &holder && ! holder.isParentOf (focused))
        || dynamic_cast<juce::TextInputTarget*> (focused) != nullptr
        || peer->getLastFocusedSubcomponent() == focused)
        return;

    peer->handleFocusLoss();
    peer->handleFocusGain();
}
