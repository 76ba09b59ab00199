#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "OpenWindows.h"

#include <vector>

// A transparent cover over the whole of its parent, in front of the parent's other children.
// While a menu that belongs to the parent is open (OpenWindows), a press anywhere on the parent
// lands on the cover: JUCE closes the menu and then hands the press on to the component it
// lands on, and a control there would act on it (a step switched by the click that only meant
// to close the menu). The cover does nothing with it, as a card's veil does, and leaves the
// keyboard focus where it is. At any other time every press goes through it.
//
// In a host's window the click itself can close the menu first: the window manager gives the
// host's window the focus before the press reaches the plug-in's window, and JUCE closes a menu
// when no window of its own has the focus. A menu that closed so while the pointer lay on the
// parent waits for that press: the first press soon after is taken as the one that closed it.
// A menu closed by Escape, by a choice or by a click in another window waits for none.
class MenuCover : public juce::Component,
                  private OpenWindows::MenuWatcher,
                  private juce::ComponentListener
{
public:
    MenuCover();
    ~MenuCover() override;

    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void parentSizeChanged() override;

    // How soon after such a close a press still counts as the one that closed the menu (the
    // press waits while the window manager handles it).
    static constexpr juce::uint32 closingPressMs = 500;

private:
    void menuWindowMade (juce::Component& window) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void coverParent();

    std::vector<juce::Component::SafePointer<juce::Component>> menus;  // the parent's, listened to
    juce::uint32 closedWithoutFocusAt = 0;  // 0: no press is waited for

    JUCE_DECLARE_NON_COPYABLE (MenuCover)
};
