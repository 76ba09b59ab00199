// X11 requests that put a dialog of the editor over the window that holds the editor.

// JUCE's own X11 layer (its display connection and the X functions it loads) for this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "DialogPlacement.h"
#include "DisplayLoss.h"
#include "XErrorTrap.h"
#include "XWindowProperty.h"

#include <atomic>

#if JUCE_LINUX || JUCE_BSD

namespace
{
    using juce::X11Symbols;
    using ScopedXLock = juce::XWindowSystemUtilities::ScopedXLock;

    ::Display* juceDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    }

    ::Window windowOf (const juce::Component& c)
    {
        auto* peer = c.getPeer();
        return peer != nullptr ? (::Window) peer->getNativeHandle() : 0;
    }

    // The window's WM_TRANSIENT_FOR, 0 when it has none.
    ::Window ownerOf (::Display* display, ::Window window)
    {
        return (::Window) readWindowProperty32 (display, window, XA_WM_TRANSIENT_FOR, XA_WINDOW).value_or (0);
    }

    // Whether a window manager manages the window: it carries WM_STATE.
    bool isManaged (::Display* display, ::Window window, Atom wmState)
    {
        return readWindowProperty32 (display, window, wmState, wmState).has_value();
    }

    // The top-level window that holds `window`: the nearest one a window manager manages (it
    // carries WM_STATE), else the one right below the root. 0 when there is none.
    ::Window topLevelOf (::Display* display, ::Window window)
    {
        auto* x = X11Symbols::getInstance();
        const auto wmState = x->xInternAtom (display, "WM_STATE", False);
        ::Window belowRoot = 0;

        for (auto current = window; current != 0;)
        {
            if (isManaged (display, current, wmState))
                return current;

            ::Window root = 0, parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;
            if (x->xQueryTree (display, current, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                x->xFree (children);

            belowRoot = current;
            current = parent != root ? parent : 0;
        }
        return belowRoot;
    }
}

namespace DialogPlacement
{
bool placeOver (juce::Component& dialog, const juce::Component& editor)
{
    auto* display = juceDisplay();
    auto* top = editor.getTopLevelComponent();
    const auto dialogWindow = windowOf (dialog);
    const auto editorWindow = top != nullptr ? windowOf (*top) : 0;
    if (display == nullptr || dialogWindow == 0 || editorWindow == 0 || ! dialog.isOnDesktop()
        || DisplayLoss::isLost (display))
        return true;

    // The questions go on a connection of our own: answers on JUCE's would read its pending
    // events into its queue, where its loop does not look until more arrive. JUCE's requests
    // so far (the dialog's window) reach the server first.
    auto* x = X11Symbols::getInstance();
    ::Display* own = nullptr;
    {
        const ScopedXLock lock;
        x->xFlush (display);
        own = x->xOpenDisplay (DisplayString (display));
    }
    if (own == nullptr)
        return true;

    juce::Rectangle<int> editorArea;  // physical pixels on the screen
    bool managed = false;
    {
        const XErrorTrap trap (own);  // windows a host may destroy at any time
        managed = isManaged (own, dialogWindow, x->xInternAtom (own, "WM_STATE", False));

        // Set once: a window manager restacks a window whose owner is set again, and JUCE
        // closes its open menus when one of its windows is restacked.
        if (const auto owner = topLevelOf (own, editorWindow); owner != 0 && owner != dialogWindow
                                                                && ownerOf (own, dialogWindow) != owner)
            x->xChangeProperty (own, dialogWindow, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*> (&owner), 1);

        ::Window root = 0, child = 0;
        int wx = 0, wy = 0, rootX = 0, rootY = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        if (x->xGetGeometry (own, (::Drawable) editorWindow, &root, &wx, &wy, &w, &h, &border, &depth) != 0
            && x->xTranslateCoordinates (own, editorWindow, root, 0, 0, &rootX, &rootY, &child) != 0)
            editorArea = { rootX, rootY, (int) w, (int) h };
    }
    x->xCloseDisplay (own);

    if (editorArea.isEmpty())
        return managed;

    // JUCE's coordinates are logical; the dialog stays on the screen the editor is on.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto centre = displays.physicalToLogical (editorArea.getCentre());
    auto bounds = dialog.getBounds().withCentre (centre);
    if (const auto* screen = displays.getDisplayForPoint (centre))
        bounds = bounds.constrainedWithin (screen->userArea);
    dialog.setBounds (bounds);
    return managed;
}
}

#else

namespace DialogPlacement
{
bool placeOver (juce::Component&, const juce::Component&) { return true; }
}

#endif
