#include "NameFieldFocus.h"

NameFieldFocus::NameFieldFocus (juce::Component& ownerToWatch, std::function<juce::Component*()> field)
    : owner (ownerToWatch), currentField (std::move (field))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

NameFieldFocus::~NameFieldFocus()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void NameFieldFocus::globalFocusChanged (juce::Component* focused)
{
    // Only a move within this window; focus in another window (another instance, a menu)
    // stays where it went.
    if (focused == nullptr || (focused != &owner && ! owner.isParentOf (focused)))
        return;

    auto* field = currentField ? currentField() : nullptr;
    if (field == nullptr || field == focused || field->isParentOf (focused) || ! field->isShowing())
        return;

    field->grabKeyboardFocus();
}
