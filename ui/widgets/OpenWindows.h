#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The menus and dialogs open in this library, and the component each one belongs to. JUCE
// shows every pop-up menu (a menu of the editor, a combo box's list, a text field's menu) in a
// window of its own and closes menus only all together; a window that closes must close what
// it opened and leave the menus and questions of other windows alone.
//
// Menus are noted as JUCE makes their windows, through two look and feel hooks (see
// NotingMenus): JUCE asks the menu's look and feel for the menu's parent with the menu's
// options, which name its target component, then hands it the new window. Dialogs are noted by
// whoever opens and holds them. Message thread only.
namespace OpenWindows
{
    // Notes a dialog or question that `owner` opened and holds.
    void noteDialog (juce::Component& window, juce::Component& owner);

    // Whether `window` is a menu window or a dialog noted here.
    bool isNoted (const juce::Component* window);

    // Whether a noted window belongs to `root`: a dialog whose owner, or a menu whose target, is
    // `root` or inside it; a submenu of a menu that belongs to `root`; a menu without a target
    // that is drawn with `root`'s own look and feel (a text field's menu); any window inside
    // `root`.
    bool belongsTo (const juce::Component& window, const juce::Component& root);

    // Closes the open menus that belong to `root` as Escape closes a menu: each is hidden and
    // answers "nothing chosen" later.
    void closeMenusOf (const juce::Component& root);

    // Whether a menu that belongs to `root` is open (not yet dismissed).
    bool isMenuOpenFor (const juce::Component& root);

    // Told of each menu window as it is noted, before it shows.
    class MenuWatcher
    {
    public:
        MenuWatcher();
        virtual ~MenuWatcher();
        virtual void menuWindowMade (juce::Component& window) = 0;

        JUCE_DECLARE_NON_COPYABLE (MenuWatcher)
    };

    // The two look and feel hooks.
    void menuOptionsSeen (const juce::PopupMenu::Options& options);
    void menuWindowMade (juce::Component& window);

    // A look and feel whose menus are noted.
    template <typename LookAndFeelBase>
    class NotingMenus : public LookAndFeelBase
    {
    public:
        using LookAndFeelBase::LookAndFeelBase;

        juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options& options) override
        {
            menuOptionsSeen (options);
            return LookAndFeelBase::getParentComponentForMenuOptions (options);
        }

        void preparePopupMenuWindow (juce::Component& window) override
        {
            LookAndFeelBase::preparePopupMenuWindow (window);
            menuWindowMade (window);
        }
    };
}
