#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "FocusReturn.h"
#include "OpenWindows.h"

#include <functional>
#include <vector>

// Where the window's keys go, in one rule. They have a home, one component of the window (the
// grid, which keeps its keyboard cell). A card, dialog or overlay that shows holds them (in its
// text field when it has one) while it shows. Whatever of the window's closes (a card, an
// overlay, a menu, a chooser or a question of its own) gives them back to the home, and so does
// a click on a control that has no keys of its own (a button, a list, the window itself: keys
// there would only repeat the click). A window of the editor's own that opens with a text field
// gives the field the keys as soon as it has the focus.
//
// Under a window manager the window's focus leaves and comes back around clicks and dialogs:
// JUCE then hands the keys to the component that had them when the window last lost the focus,
// and when a dialog closes the manager gives the focus to a window of its choice (the host's
// window that holds the editor, or another of the host's). The rule holds for whatever JUCE
// hands the keys to. A menu or dialog of the editor's own that closes with the focus hands it to
// the window before its own window goes, so that the manager has none to give away. Should the
// manager still give the focus to a window of its choice (at once, or late on a busy machine),
// the window takes it back (FocusReturn) after such a close, after one of its dialogs closed,
// and after a card, dialog or overlay of the window's showed with the focus there, until the
// user acts. So it does after a click on the window: a host may move the focus into a window of
// its own around the editor as it handles the click. Message thread only.
class KeyHome : private juce::FocusChangeListener,
                private juce::ComponentListener,
                private juce::MouseListener,
                private OpenWindows::MenuWatcher
{
public:
    // `window`: the editor, whose components and menus are watched. `home`: a component inside
    // it that wants the keys. `holder`: the component that holds the keys now, or null.
    KeyHome (juce::Component& window, juce::Component& home, std::function<juce::Component*()> holder);
    ~KeyHome() override;

    // A card, dialog or overlay of the window that holds the keys while it shows: its showing
    // and hiding are followed.
    void watch (juce::Component& cover);

    // Whether a component of the window keeps the keys it has: the home and what lies in it, and
    // every component that takes keys for its own use; not the window (or what holds it), a
    // button or a list.
    bool keepsKeys (const juce::Component& c) const;

    // A window of the editor's own (a file chooser, a question) is about to open: when the
    // window gets the focus back, JUCE hands it to the home (or the holder).
    void dialogOpening();
    // It is on the desktop: its `field`, when it has one, gets the keys whenever JUCE gives
    // them to the dialog's window itself (as it gets the focus), and Escape there presses the
    // dialog's button for Escape. As it goes, it hands the focus to the window. Several can be
    // open at once (a question opened from a chooser's answer, before the chooser's end).
    void dialogShown (juce::Component& dialog, juce::Component* field);
    // `dialog` has closed (null: one that is gone, or a dialog that is no window of this
    // library's), whatever the answer. Once none is open, the keys go home, and the window takes
    // the focus back from the window manager.
    void dialogClosed (const juce::Component* dialog);

    // Whether the window takes the focus back from the window manager now.
    bool takesTheFocusBack() const { return focusReturn.isArmed(); }

private:
    void globalFocusChanged (juce::Component* focused) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void menuWindowMade (juce::Component& menu) override;
    void mouseDown (const juce::MouseEvent&) override;

    void goHome();
    // The window takes the focus back from the window manager's (or the host's) choice from now
    // on (FocusReturn): after a click on it, or after something of its own closed or showed.
    void takeFocusBack (bool afterAClick);
    // A menu or dialog of the window's is leaving the screen (hidden, or deleted while shown:
    // `chosen`, for a menu whose item was chosen).
    void leaving (juce::Component& menuOrDialog, bool chosen);
    bool isMenu (const juce::Component& c) const;
    bool isDialog (const juce::Component& c) const;
    bool isOwn (const juce::Component& c) const;
    juce::Component* target() const;
    juce::Component* heldNow() const;
    bool isInWindow (const juce::Component* c) const;
    bool windowHasTheFocus() const;
    bool dialogIsOpen() const;
    void rememberAsTheWindowsKeys (juce::Component& focused);
    static juce::Button* findButtonFor (juce::Component& in, const juce::KeyPress& key);

    juce::Component& window;
    juce::Component& home;
    std::function<juce::Component*()> currentHolder;
    std::vector<juce::Component*> covers;
    bool held = false;
    std::vector<juce::Component::SafePointer<juce::Component>> menus;  // the window's, listened to
    struct OpenDialog
    {
        juce::Component::SafePointer<juce::Component> window, field;
    };
    std::vector<OpenDialog> dialogs;  // the editor's, listened to
    bool armedByClick = false;
    FocusReturn focusReturn { window, [this] (const juce::Component& c) { return isOwn (c); } };

    JUCE_DECLARE_NON_COPYABLE (KeyHome)
};
