#include "KeyHome.h"

#include <algorithm>

KeyHome::KeyHome (juce::Component& windowToWatch, juce::Component& homeComponent, std::function<juce::Component*()> holder)
    : window (windowToWatch), home (homeComponent), currentHolder (std::move (holder))
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
    window.addMouseListener (this, true);
    focusReturn.onTakenBack = [this]
    {
        // After a click JUCE hands the keys to what the click gave them.
        if (! armedByClick)
            goHome();
    };
}

KeyHome::~KeyHome()
{
    focusReturn.disarm();
    window.removeMouseListener (this);
    for (auto* cover : covers)
        cover->removeComponentListener (this);
    for (auto& menu : menus)
        if (auto* m = menu.getComponent())
            m->removeComponentListener (this);
    for (auto& d : dialogs)
        if (auto* w = d.window.getComponent())
            w->removeComponentListener (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void KeyHome::watch (juce::Component& cover)
{
    if (std::find (covers.begin(), covers.end(), &cover) != covers.end())
        return;

    covers.push_back (&cover);
    cover.addComponentListener (this);
}

bool KeyHome::keepsKeys (const juce::Component& c) const
{
    if (&c == &home || home.isParentOf (&c))
        return true;
    if (&c == &window || c.isParentOf (&window))
        return false;
    return dynamic_cast<const juce::Button*> (&c) == nullptr && dynamic_cast<const juce::ComboBox*> (&c) == nullptr;
}

juce::Component* KeyHome::heldNow() const
{
    auto* holder = currentHolder ? currentHolder() : nullptr;
    return holder != nullptr && holder->isShowing() ? holder : nullptr;
}

juce::Component* KeyHome::target() const
{
    if (auto* holder = heldNow())
        return holder;
    return home.isShowing() && home.isEnabled() ? &home : nullptr;
}

bool KeyHome::isInWindow (const juce::Component* c) const
{
    // The window's top-level component too: the Standalone's window, a host wrapper's.
    auto* top = window.getTopLevelComponent();
    return c != nullptr && top != nullptr && (c == top || top->isParentOf (c));
}

bool KeyHome::windowHasTheFocus() const
{
    auto* peer = window.getPeer();
    return peer != nullptr && peer->isFocused();
}

bool KeyHome::dialogIsOpen() const
{
    // The editor's own: another editor of the library may have one open at the same time.
    auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return false;
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* c = manager->getModalComponent (i); c != nullptr && (isDialog (*c) || OpenWindows::belongsTo (*c, window)))
            return true;
    return false;
}

bool KeyHome::isDialog (const juce::Component& c) const
{
    return std::any_of (dialogs.begin(), dialogs.end(), [&c] (const OpenDialog& d) { return d.window.getComponent() == &c; });
}

bool KeyHome::isOwn (const juce::Component& c) const
{
    return isInWindow (&c) || isDialog (c) || OpenWindows::belongsTo (c, window);
}

void KeyHome::goHome()
{
    if (dialogIsOpen())
        return;

    auto* to = target();
    if (to != nullptr && ! to->hasKeyboardFocus (true))
        to->grabKeyboardFocus();
}

//==============================================================================
void KeyHome::globalFocusChanged (juce::Component* focused)
{
    // A dialog of the editor's own with a field: the keys that JUCE gives its window itself
    // (as the window gets the focus, which can come more than once as it opens) go to the field.
    for (auto& open : dialogs)
    {
        auto* d = open.window.getComponent();
        if (d == nullptr || focused == nullptr || (focused != d && ! d->isParentOf (focused)))
            continue;

        auto* field = open.field.getComponent();
        if (field != nullptr && focused == d && field->isShowing())
            field->grabKeyboardFocus();
        return;
    }

    // Only a move within this window; focus in another window (another instance, a menu)
    // stays where it went.
    if (! isInWindow (focused))
        return;

    if (auto* holder = heldNow())
    {
        if (holder != focused && ! holder->isParentOf (focused))
            holder->grabKeyboardFocus();

        // JUCE hands the keys back to the holder when the window gets the focus again (not to a
        // field that takes text, which would see a loss).
        auto* now = juce::Component::getCurrentlyFocusedComponent();
        if (now != nullptr && (now == holder || holder->isParentOf (now)) && dynamic_cast<juce::TextInputTarget*> (now) == nullptr)
            rememberAsTheWindowsKeys (*now);
        return;
    }

    if (! keepsKeys (*focused))
        goHome();
}

void KeyHome::componentVisibilityChanged (juce::Component& c)
{
    if (isMenu (c))
    {
        if (c.isVisible())
            return;

        leaving (c, false);

        // JUCE gives the keys back to what had them when the menu opened, if anything, once the
        // menu's answer is handled: after that, while the window has the focus (a menu closed by
        // a click in another window leaves them there).
        juce::Component::SafePointer<juce::Component> alive (&window);
        juce::MessageManager::callAsync ([this, alive]
        {
            if (alive != nullptr && windowHasTheFocus())
                goHome();
        });
        return;
    }

    if (isDialog (c))
    {
        if (! c.isVisible())
            leaving (c, false);
        return;
    }

    // A cover: called as it shows, before it takes the keys, and as it hides, after JUCE has
    // handed its keys to the window (its parent). As it shows with the focus in the window, or
    // chosen in a menu of the window's (whose close is followed already: the window manager
    // gives the focus of a closed menu to a window of its choice, at once or later), the window
    // takes the focus back from the manager.
    if (heldNow() != nullptr)
    {
        if (! held && (focusReturn.isArmed() || windowHasTheFocus()))
            takeFocusBack (false);
        held = true;
        return;
    }
    if (! held)
        return;

    held = false;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (isInWindow (focused) || (focused == nullptr && windowHasTheFocus()))
        goHome();
}

void KeyHome::componentBeingDeleted (juce::Component& c)
{
    // A menu whose item was chosen goes without being hidden first.
    if ((isMenu (c) || isDialog (c)) && c.isVisible())
        leaving (c, isMenu (c));

    c.removeComponentListener (this);
    covers.erase (std::remove (covers.begin(), covers.end(), &c), covers.end());
}

void KeyHome::menuWindowMade (juce::Component& menu)
{
    if (! OpenWindows::belongsTo (menu, window))
        return;

    menus.erase (std::remove (menus.begin(), menus.end(), nullptr), menus.end());
    menus.emplace_back (&menu);
    menu.addComponentListener (this);
}

//==============================================================================
void KeyHome::dialogOpening()
{
    // The dialog takes the focus: nothing is taken back for the window meanwhile.
    focusReturn.disarm();

    // JUCE moves the keys into another window of the process as soon as the X server says that
    // window has the focus (a chooser that is on the screen as it is shown takes them at once),
    // which can be before this window hears that it lost the focus: its loss then finds no keys
    // here to remember, and when the window gets the focus back JUCE hands them to the component
    // that had them at an earlier loss. So they are put where they go back to now.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (! isInWindow (focused))
        return;

    if (auto* to = target(); to != nullptr && focused != to && ! to->isParentOf (focused))
        to->grabKeyboardFocus();

    auto* now = juce::Component::getCurrentlyFocusedComponent();
    if (isInWindow (now) && dynamic_cast<juce::TextInputTarget*> (now) == nullptr)
        rememberAsTheWindowsKeys (*now);
}

void KeyHome::dialogShown (juce::Component& shown, juce::Component* field)
{
    dialogs.erase (std::remove_if (dialogs.begin(), dialogs.end(), [] (const OpenDialog& d) { return d.window == nullptr; }),
                   dialogs.end());
    if (! isDialog (shown))
    {
        dialogs.push_back ({ &shown, field });
        shown.addComponentListener (this);
    }

    // Escape in the field closes the dialog, as it does elsewhere in it: it presses the
    // dialog's button for Escape (a field takes the key for itself).
    auto* editor = dynamic_cast<juce::TextEditor*> (field);
    if (editor != nullptr && ! editor->onEscapeKey)
    {
        juce::Component::SafePointer<juce::Button> cancel (findButtonFor (shown, juce::KeyPress (juce::KeyPress::escapeKey)));
        editor->onEscapeKey = [cancel]
        {
            if (auto* button = cancel.getComponent())
                button->triggerClick();
        };
    }

    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (field != nullptr && focused != nullptr && (focused == &shown || shown.isParentOf (focused)))
        globalFocusChanged (focused);
}

juce::Button* KeyHome::findButtonFor (juce::Component& in, const juce::KeyPress& key)
{
    for (auto* child : in.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->isRegisteredForShortcut (key))
            return button;
        if (auto* found = findButtonFor (*child, key))
            return found;
    }
    return nullptr;
}

void KeyHome::dialogClosed (const juce::Component* closed)
{
    // Only the one that closed is let go: one opened from its answer is followed as any other.
    // JUCE's own chooser is still on the screen as its answer comes, and goes after it: it hands
    // the focus to the window now.
    std::vector<juce::Component*> stillShown;
    dialogs.erase (std::remove_if (dialogs.begin(), dialogs.end(), [this, closed, &stillShown] (const OpenDialog& d)
                   {
                       auto* w = d.window.getComponent();
                       if (w != nullptr && w != closed)
                           return false;
                       if (w != nullptr)
                       {
                           w->removeComponentListener (this);
                           if (w->isVisible())
                               stillShown.push_back (w);
                       }
                       return true;
                   }),
                   dialogs.end());
    for (auto* w : stillShown)
        leaving (*w, false);
    if (dialogIsOpen())
        return;

    // The window manager gives the focus of a window that closed to a window of its choice, as
    // it closes or later: the window takes it back, and the keys go home.
    takeFocusBack (false);
    if (windowHasTheFocus())
        goHome();
}

bool KeyHome::isMenu (const juce::Component& c) const
{
    return std::any_of (menus.begin(), menus.end(), [&c] (const auto& menu) { return menu.getComponent() == &c; });
}

void KeyHome::leaving (juce::Component& menuOrDialog, bool chosen)
{
    // Leaving the screen with the focus, it hands it on first, to a menu of the window's still
    // open, else to the window. Had its window gone with the focus, the server would drop the
    // focus to the root window, and the window manager would give it to a window of its choice
    // when it gets round to it: the host's own, which keeps the keys to itself. What the manager
    // still does with the focus is followed from here. So it is after a menu item was chosen
    // (the user was at the menu), wherever the focus was.
    // A menu or dialog of the window's still open (a question opened from a chooser's answer)
    // takes it in the window's place, and then nothing is followed.
    juce::Component* to = &window;
    for (auto& menu : menus)
        if (auto* m = menu.getComponent(); m != nullptr && m != &menuOrDialog && m->isVisible())
            to = m;
    for (auto& d : dialogs)
        if (auto* w = d.window.getComponent(); to == &window && w != nullptr && w != &menuOrDialog && w->isShowing())
            to = w;

    auto* peer = menuOrDialog.getPeer();
    const bool focused = peer != nullptr && peer->isFocused();
    if (focused)
        if (auto* toPeer = to->getPeer(); toPeer != nullptr && to->isShowing())
            toPeer->grabFocus();

    if ((focused || chosen) && to == &window)
        takeFocusBack (false);
}

void KeyHome::rememberAsTheWindowsKeys (juce::Component& focused)
{
    // JUCE hands the focus back to the component that had it when the window last lost it, at
    // once when the window gets it back, before keys typed then: losing the focus and gaining it
    // again makes `focused` that component.
    auto* peer = window.getPeer();
    if (peer == nullptr || peer->getLastFocusedSubcomponent() == &focused)
        return;

    peer->handleFocusLoss();
    peer->handleFocusGain();
}

void KeyHome::takeFocusBack (bool afterAClick)
{
    armedByClick = afterAClick;
    focusReturn.arm();
}

void KeyHome::mouseDown (const juce::MouseEvent&)
{
    // The user chose the window: a host that moves the focus on a click of its own (JUCE's
    // hosting gives an LV2's a window of the host's in between, which its own focus handling
    // can leave the focus on) has it taken back as a dialog's close has.
    takeFocusBack (true);
}
