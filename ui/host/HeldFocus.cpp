#include "HeldFocus.h"

#include <algorithm>

HeldFocus::HeldFocus (juce::Component& ownerToWatch, std::function<juce::Component*()> holder)
    : owner (ownerToWatch), currentHolder (std::move (holder))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

HeldFocus::~HeldFocus()
{
    for (auto* cover : covers)
        cover->removeComponentListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void HeldFocus::watch (juce::Component& cover)
{
    if (std::find (covers.begin(), covers.end(), &cover) != covers.end())
        return;

    covers.push_back (&cover);
    cover.addComponentListener (this);
}

juce::Component* HeldFocus::heldNow() const
{
    auto* holder = currentHolder ? currentHolder() : nullptr;
    return holder != nullptr && holder->isShowing() ? holder : nullptr;
}

juce::Component* HeldFocus::keysOfTheWindow() const
{
    // The focused component of this window; while another window has the focus (a question
    // that just closed), the one the window will hand the focus back to.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || (focused != &owner && ! owner.isParentOf (focused)))
        if (auto* peer = owner.getPeer())
            focused = peer->getLastFocusedSubcomponent();

    return focused != nullptr && (focused == &owner || owner.isParentOf (focused)) ? focused : nullptr;
}

void HeldFocus::componentVisibilityChanged (juce::Component&)
{
    // Called as a cover shows, before it takes the keys, and as it hides, after JUCE has
    // handed its keys to the window (its parent).
    auto* holder = heldNow();
    if (holder != nullptr && ! held)
    {
        held = true;
        auto* keys = keysOfTheWindow();
        keysBefore = keys != nullptr && keys != holder && ! holder->isParentOf (keys) ? keys : nullptr;
        return;
    }
    if (holder != nullptr || ! held)
        return;

    held = false;
    auto* before = keysBefore.getComponent();
    keysBefore = nullptr;

    // Only keys that went to the window itself, or nowhere, go back: a component that took
    // them meanwhile keeps them.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    const bool keysLeftForTheWindow = focused == nullptr || focused == &owner;
    if (before != nullptr && before != &owner && keysLeftForTheWindow && before->isShowing()
        && before->isEnabled() && before->getWantsKeyboardFocus())
        before->grabKeyboardFocus();
}

void HeldFocus::componentBeingDeleted (juce::Component& cover)
{
    cover.removeComponentListener (this);
    covers.erase (std::remove (covers.begin(), covers.end(), &cover), covers.end());
}

void HeldFocus::globalFocusChanged (juce::Component* focused)
{
    // Only a move within this window; focus in another window (another instance, a menu)
    // stays where it went.
    if (focused == nullptr || (focused != &owner && ! owner.isParentOf (focused)))
        return;

    auto* holder = heldNow();
    if (holder == nullptr)
        return;

    if (holder != focused && ! holder->isParentOf (focused))
        holder->grabKeyboardFocus();
    rememberHolder (*holder);
}

void HeldFocus::rememberHolder (juce::Component& holder)
{
    // Not for a field that takes text, which would see the loss.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == &holder || holder.isParentOf (focused))
        && dynamic_cast<juce::TextInputTarget*> (focused) == nullptr)
        rememberAsTheWindowsKeys (*focused);
}

void HeldFocus::rememberKeysBeforeADialog()
{
    // JUCE moves the keys into another window of the process as soon as the X server says that
    // window has the focus (a chooser that is on the screen as it is shown takes them at once),
    // which can be before this window hears that it lost the focus: its loss then finds no keys
    // here to remember, and when the window gets the focus back JUCE hands them to the component
    // that had them at an earlier loss, or to the window itself.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && (focused == &owner || owner.isParentOf (focused)))
        rememberAsTheWindowsKeys (*focused);
}

void HeldFocus::rememberAsTheWindowsKeys (juce::Component& focused)
{
    // JUCE hands the focus back to the component that had it when the window last lost it, at
    // once when the window gets it back, before keys typed then: losing the focus and gaining it
    // again makes `focused` that component.
    auto* peer = owner.getPeer();
    if (peer == nullptr || peer->getLastFocusedSubcomponent() == &focused)
        return;

    peer->handleFocusLoss();
    peer->handleFocusGain();
}
