#include "OpenWindows.h"

#include <algorithm>
#include <vector>

namespace OpenWindows
{
namespace
{
    struct Entry
    {
        juce::Component::SafePointer<juce::Component> window;
        juce::Component::SafePointer<juce::Component> owner;  // a dialog's owner, a menu's target
        bool isMenu = false;
        bool hasOwner = false;
    };

    std::vector<Entry>& entries()
    {
        static std::vector<Entry> list;
        return list;
    }

    void forgetClosed()
    {
        auto& list = entries();
        list.erase (std::remove_if (list.begin(), list.end(), [] (const Entry& e) { return e.window == nullptr; }),
                    list.end());
    }

    const Entry* find (const juce::Component* window)
    {
        for (const auto& e : entries())
            if (window != nullptr && e.window.getComponent() == window)
                return &e;
        return nullptr;
    }

    bool isWithin (const juce::Component* c, const juce::Component& root)
    {
        return c != nullptr && (c == &root || root.isParentOf (c));
    }

    // The target of the menu whose options JUCE showed last, until its window is made.
    struct PendingMenu
    {
        juce::Component::SafePointer<juce::Component> target;
        bool hasTarget = false;
        bool seen = false;
    };

    PendingMenu& pendingMenu()
    {
        static PendingMenu pending;
        return pending;
    }

    std::vector<MenuWatcher*>& watchers()
    {
        static std::vector<MenuWatcher*> list;
        return list;
    }
}

MenuWatcher::MenuWatcher() { watchers().push_back (this); }

MenuWatcher::~MenuWatcher()
{
    auto& list = watchers();
    list.erase (std::remove (list.begin(), list.end(), this), list.end());
}

void noteDialog (juce::Component& window, juce::Component& owner)
{
    forgetClosed();
    entries().push_back ({ &window, &owner, false, true });
}

bool isNoted (const juce::Component* window)
{
    return find (window) != nullptr;
}

bool belongsTo (const juce::Component& window, const juce::Component& root)
{
    if (root.isParentOf (&window))
        return true;

    const auto* e = find (&window);
    if (e == nullptr)
        return false;

    if (e->hasOwner)
    {
        // A submenu belongs where its menu does (which was noted before it).
        auto* owner = e->owner.getComponent();
        if (const auto* menu = find (owner); menu != nullptr && menu->isMenu)
            return belongsTo (*owner, root);
        return isWithin (owner, root);
    }

    // A menu without a target: drawn with the look and feel that root's own components use.
    auto& rootLook = root.getLookAndFeel();
    return e->isMenu && &window.getLookAndFeel() == &rootLook
           && &rootLook != &juce::LookAndFeel::getDefaultLookAndFeel();
}

bool isMenuOpenFor (const juce::Component& root)
{
    // A dismissed menu leaves the modal state at once but stays visible until JUCE deletes it.
    forgetClosed();
    for (const auto& e : entries())
        if (e.isMenu && e.window != nullptr && e.window->isCurrentlyModal (false) && belongsTo (*e.window, root))
            return true;
    return false;
}

void closeMenusOf (const juce::Component& root)
{
    forgetClosed();

    std::vector<juce::Component::SafePointer<juce::Component>> menus;
    for (const auto& e : entries())
        if (e.isMenu && e.window != nullptr && e.window->isVisible() && belongsTo (*e.window, root))
            menus.push_back (e.window);

    // JUCE's own way to close all menus, for these only: the look and feel (which may go with
    // root) is let go first, then each closes as on Escape; a sub-menu closes its whole menu.
    for (auto& menu : menus)
        if (menu != nullptr)
            menu->setLookAndFeel (nullptr);

    for (auto& menu : menus)
        if (menu != nullptr && menu->isVisible())
            menu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
}

void menuOptionsSeen (const juce::PopupMenu::Options& options)
{
    auto& pending = pendingMenu();
    pending.target = options.getTargetComponent();
    pending.hasTarget = options.getTargetComponent() != nullptr;
    pending.seen = true;
}

void menuWindowMade (juce::Component& window)
{
    auto& pending = pendingMenu();
    if (! pending.seen)
        return;

    forgetClosed();
    Entry entry { &window, pending.target, true, pending.hasTarget };
    pending = {};

    // A menu without a target made while a noted menu is the front modal window is that
    // menu's submenu (JUCE makes it with no target and shows it modal after).
    if (! entry.hasOwner)
    {
        auto* front = juce::Component::getCurrentlyModalComponent();
        if (const auto* menu = find (front); menu != nullptr && menu->isMenu)
        {
            entry.owner = front;
            entry.hasOwner = true;
        }
    }
    entries().push_back (entry);

    // A watcher may go while it is told (the list is copied), and one gone is not told.
    const auto told = watchers();
    for (auto* watcher : told)
        if (std::find (watchers().begin(), watchers().end(), watcher) != watchers().end())
            watcher->menuWindowMade (window);
}
}
