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
    if (holder == nullptr || holder == focused || holder->isParentOf (focused) || ! holder->isShowing())
        return;

    holder->grabKeyboardFocus();
}
