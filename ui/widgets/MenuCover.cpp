#include "MenuCover.h"

#include <algorithm>

MenuCover::MenuCover()
{
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, false);
    setMouseClickGrabsKeyboardFocus (false);
    setAccessible (false);
}

MenuCover::~MenuCover()
{
    for (auto& menu : menus)
        if (auto* window = menu.getComponent())
            window->removeComponentListener (this);
}

bool MenuCover::hitTest (int, int)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return false;
    if (OpenWindows::isMenuOpenFor (*parent))
        return true;

    // Asked for a press: the button is down.
    return closedWithoutFocusAt != 0 && juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
           && juce::Time::getMillisecondCounter() - closedWithoutFocusAt < closingPressMs;
}

void MenuCover::mouseDown (const juce::MouseEvent&)
{
    // Taken, and nothing done: one press closes a menu.
    closedWithoutFocusAt = 0;
}

void MenuCover::menuWindowMade (juce::Component& window)
{
    auto* parent = getParentComponent();
    if (parent == nullptr || ! OpenWindows::belongsTo (window, *parent))
        return;

    menus.erase (std::remove (menus.begin(), menus.end(), nullptr), menus.end());
    menus.emplace_back (&window);
    window.addComponentListener (this);
    closedWithoutFocusAt = 0;
}

void MenuCover::componentVisibilityChanged (juce::Component& window)
{
    // Called as JUCE hides a menu, while the menu's window is still on the screen: a menu that
    // closed while no window of this library has the focus (not even the menu's, which has it
    // while keys reach the menu) closed because another window took it. A press on the parent
    // comes next only when the pointer lies there.
    auto* parent = getParentComponent();
    if (window.isVisible() || parent == nullptr || ! parent->isShowing())
        return;

    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
        if (juce::ComponentPeer::getPeer (i)->isFocused())
            return;

    if (parent->getScreenBounds().contains (juce::Desktop::getMousePosition()))
        closedWithoutFocusAt = juce::jmax ((juce::uint32) 1, juce::Time::getMillisecondCounter());
}

void MenuCover::componentBeingDeleted (juce::Component& window)
{
    window.removeComponentListener (this);
}

void MenuCover::parentHierarchyChanged() { coverParent(); }
void MenuCover::parentSizeChanged() { coverParent(); }

void MenuCover::coverParent()
{
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}
