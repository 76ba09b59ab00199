// X11 requests for an editor embedded in a host's window: key hand-over and size hints.

// JUCE's own X11 layer (its display connection and the X functions it loads) for this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostWindow.h"

#include <algorithm>
#include <vector>

#if JUCE_LINUX || JUCE_BSD

namespace
{
    using juce::X11Symbols;
    using ScopedXLock = juce::XWindowSystemUtilities::ScopedXLock;

    constexpr int keyPressType = 2;  // the X11 name KeyPress is undefined: it clashes with juce::KeyPress

    ::Display* juceDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    }

    // The native window of `component`'s top-level component when that is embedded in a window
    // of another program; a top-level window of our own (Standalone) is a TopLevelWindow.
    ::Window ownWindowOf (const juce::Component& component)
    {
        auto* top = component.getTopLevelComponent();
        if (top == nullptr || dynamic_cast<juce::TopLevelWindow*> (top) != nullptr)
            return 0;

        auto* peer = top->getPeer();
        return peer != nullptr ? (::Window) peer->getNativeHandle() : 0;
    }

    ::Window parentOf (::Display* display, ::Window window)
    {
        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        const ScopedXLock lock;
        if (X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            X11Symbols::getInstance()->xFree (children);

        return parent != root ? parent : 0;
    }
}

//==============================================================================
// Keys typed in the plug-in's windows, as a second connection of our own sees them. A host
// hands keys back to the plug-in with XSendEvent to JUCE's connection alone (Ardour gives the
// plug-in every key it has no use for, and suil forwards keys both ways), so this connection
// sees only what the X server delivered for real; such a press can go to the host once.
class HostWindow::TypedKeys
{
public:
    static std::shared_ptr<TypedKeys> acquire()
    {
        static std::weak_ptr<TypedKeys> shared;
        auto keys = shared.lock();
        if (keys == nullptr)
        {
            keys.reset (new TypedKeys());
            shared = keys;
        }
        return keys;
    }

    ~TypedKeys()
    {
        if (connection == nullptr)
            return;

        juce::LinuxEventLoop::unregisterFdCallback (X11Symbols::getInstance()->xConnectionNumber (connection));
        X11Symbols::getInstance()->xCloseDisplay (connection);
    }

    void watch (::Window window)
    {
        if (connection == nullptr)
            return;

        X11Symbols::getInstance()->xSelectInput (connection, window, KeyPressMask);
        X11Symbols::getInstance()->xFlush (connection);
    }

    // True, once, for a press of `keycode` typed and not taken yet.
    bool take (unsigned int keycode)
    {
        if (connection == nullptr)
            return false;

        // A round trip: every event the server made before this is here afterwards, the
        // press JUCE is handling now among them.
        X11Symbols::getInstance()->xSync (connection, False);
        drain();

        for (auto it = presses.begin(); it != presses.end(); ++it)
        {
            if (it->keycode == keycode)
            {
                presses.erase (it);
                return true;
            }
        }
        return false;
    }

private:
    struct Press
    {
        unsigned int keycode;
        ::Time time;
    };

    TypedKeys()
    {
        connection = X11Symbols::getInstance()->xOpenDisplay (nullptr);
        if (connection != nullptr)
            juce::LinuxEventLoop::registerFdCallback (X11Symbols::getInstance()->xConnectionNumber (connection),
                                                      [this] (int) { drain(); });
    }

    void drain()
    {
        auto* x = X11Symbols::getInstance();
        while (x->xPending (connection) > 0)
        {
            XEvent event {};
            x->xNextEvent (connection, &event);
            if (event.type == keyPressType && ! event.xkey.send_event)
                presses.push_back ({ event.xkey.keycode, event.xkey.time });
        }

        // Presses that something in the plug-in used are never taken: keep the last two
        // seconds' worth, and not too many of them.
        if (! presses.empty())
        {
            const auto newest = presses.back().time;
            presses.erase (std::remove_if (presses.begin(), presses.end(),
                                           [newest] (const Press& p) { return (unsigned long) (newest - p.time) > 2000; }),
                           presses.end());
        }
        if (presses.size() > 64)
            presses.erase (presses.begin(), presses.end() - 64);
    }

    ::Display* connection = nullptr;
    std::vector<Press> presses;
};

//==============================================================================
HostWindow::HostWindow (juce::Component& editorToWatch) : editor (editorToWatch) {}

HostWindow::~HostWindow()
{
    stopFollowing();
    if (resizeCorner != nullptr)
        resizeCorner->removeMouseListener (this);
}

unsigned long HostWindow::get() const
{
    const auto window = ownWindowOf (editor);
    auto* display = juceDisplay();
    return window != 0 && display != nullptr ? parentOf (display, window) : 0;
}

void HostWindow::update()
{
    if (get() == 0)
    {
        stopFollowing();
        return;
    }

    auto* top = editor.getTopLevelComponent();
    if (top != followedTop)
    {
        stopFollowing();
        top->addComponentListener (this);
        followedTop = top;
    }

    const auto window = ownWindowOf (editor);
    if (window != watchedWindow)
    {
        if (typedKeys == nullptr)
            typedKeys = TypedKeys::acquire();
        typedKeys->watch (window);
        watchedWindow = window;
        publishAfterPaint = true;
    }

    publishSizeHints();
}

void HostWindow::windowPainted()
{
    if (! publishAfterPaint)
        return;

    publishAfterPaint = false;
    publishSizeHints();
}

void HostWindow::followResizeCorner (juce::Component* corner, bool tellSizeAgain)
{
    if (resizeCorner != nullptr)
        resizeCorner->removeMouseListener (this);

    resizeCorner = corner;
    tellSizeAfterDrag = tellSizeAgain;
    if (corner != nullptr)
        corner->addMouseListener (this, false);
}

void HostWindow::mouseDown (const juce::MouseEvent&)
{
    cornerDragged = true;
}

void HostWindow::mouseUp (const juce::MouseEvent&)
{
    cornerDragged = false;
    publishSizeHints();

    if (tellSizeAfterDrag && get() != 0)
    {
        const int w = editor.getWidth(), h = editor.getHeight();
        editor.setSize (w, h > minimumSize.y ? h - 1 : h + 1);
        editor.setSize (w, h);
    }
}

void HostWindow::setSizeLimits (juce::Point<int> minimum, juce::Point<int> maximum)
{
    minimumSize = minimum;
    maximumSize = maximum;
    publishSizeHints();
}

void HostWindow::componentMovedOrResized (juce::Component&, bool, bool)
{
    publishSizeHints();
}

void HostWindow::componentBeingDeleted (juce::Component& component)
{
    if (&component == followedTop)
    {
        component.removeComponentListener (this);
        followedTop = nullptr;
    }
}

void HostWindow::stopFollowing()
{
    if (followedTop != nullptr)
        followedTop->removeComponentListener (this);
    followedTop = nullptr;
}

HostWindow::XKey HostWindow::toXKey (const juce::KeyPress& key)
{
    // JUCE's key codes on X11: function, cursor and keypad keys are the low byte of their
    // keysym with a flag bit; Tab, Return, Escape and Backspace the low byte alone; every
    // other key its character.
    constexpr int extendedFlag = 0x10000000;
    const int code = key.getKeyCode();

    XKey result;
    if ((code & extendedFlag) != 0)
    {
        const int low = code & ~extendedFlag;
        if (low > 0 && low <= 0xff)
            result.keysym = 0xff00u | (unsigned long) low;
    }
    else if (code == 0x08 || code == 0x09 || code == 0x0d || code == 0x1b)
    {
        result.keysym = 0xff00u | (unsigned long) code;
    }
    else if ((code >= 0x20 && code <= 0x7e) || (code >= 0xa0 && code <= 0xff))
    {
        result.keysym = (unsigned long) code;  // Latin-1 keysyms are the characters themselves
    }
    else if (code > 0xff && code <= 0x10ffff)
    {
        result.keysym = 0x01000000u | (unsigned long) code;
    }

    if (result.keysym == 0)
        return {};

    const auto mods = key.getModifiers();
    if (mods.isShiftDown())
        result.state |= ShiftMask;
    if (mods.isCtrlDown())
        result.state |= ControlMask;
    if (mods.isAltDown())
        result.state |= Mod1Mask;
    return result;
}

bool HostWindow::passKey (const juce::KeyPress& key)
{
    const auto xKey = toXKey (key);
    const auto target = (::Window) get();
    auto* display = juceDisplay();
    if (xKey.keysym == 0 || target == 0 || display == nullptr || typedKeys == nullptr)
        return false;

    auto* x = X11Symbols::getInstance();
    ::KeyCode keycode = 0;
    {
        const ScopedXLock lock;
        keycode = x->xKeysymToKeycode (display, (KeySym) xKey.keysym);
    }

    if (keycode == 0 || ! typedKeys->take (keycode))
        return false;

    XEvent event {};
    auto& e = event.xkey;
    e.display = display;
    e.window = target;
    e.subwindow = None;
    e.time = CurrentTime;
    e.x = e.y = e.x_root = e.y_root = 1;
    e.same_screen = True;
    e.state = xKey.state;
    e.keycode = keycode;

    const ScopedXLock lock;
    e.root = x->xRootWindow (display, x->xDefaultScreen (display));

    // The host's toolkit acts on the press; the release keeps its idea of held keys right.
    e.type = keyPressType;
    const bool sent = x->xSendEvent (display, target, True, KeyPressMask, &event) != 0;
    e.type = KeyRelease;
    x->xSendEvent (display, target, True, KeyReleaseMask, &event);
    x->xFlush (display);
    return sent;
}

void HostWindow::publishSizeHints() const
{
    const auto window = ownWindowOf (editor);
    auto* display = juceDisplay();
    if (window == 0 || display == nullptr || minimumSize.x <= 0 || parentOf (display, window) == 0)
        return;

    auto* top = editor.getTopLevelComponent();
    const auto scale = (double) top->getPeer()->getPlatformScaleFactor();
    const auto toWindow = [&] (juce::Point<int> size)
    {
        const auto area = top->getLocalArea (&editor, juce::Rectangle<int> (size.x, size.y).toFloat());
        return juce::Point<int> (juce::roundToInt (area.getWidth() * scale), juce::roundToInt (area.getHeight() * scale));
    };
    const auto low = toWindow (cornerDragged ? juce::Point<int> (editor.getWidth(), editor.getHeight()) : minimumSize);
    const auto high = toWindow (maximumSize);
    const auto bounds = (top->getBounds().toDouble() * scale).toNearestInt();

    auto* x = X11Symbols::getInstance();
    const ScopedXLock lock;

    auto* hints = x->xAllocSizeHints();
    if (hints == nullptr)
        return;

    // JUCE writes position and size only, at every resize it makes; the limits and the
    // current size as the base (natural) size go with them.
    hints->flags = USPosition | USSize | PMinSize | PMaxSize | PBaseSize;
    hints->x = bounds.getX();
    hints->y = bounds.getY();
    hints->width = bounds.getWidth();
    hints->height = bounds.getHeight();
    hints->min_width = low.x;
    hints->min_height = low.y;
    hints->max_width = high.x;
    hints->max_height = high.y;
    hints->base_width = bounds.getWidth();
    hints->base_height = bounds.getHeight();
    x->xSetWMNormalHints (display, window, hints);
    x->xFree (hints);
    x->xFlush (display);
}

#else

class HostWindow::TypedKeys {};
HostWindow::HostWindow (juce::Component& editorToWatch) : editor (editorToWatch) {}
HostWindow::~HostWindow() = default;
unsigned long HostWindow::get() const { return 0; }
void HostWindow::update() {}
void HostWindow::setSizeLimits (juce::Point<int> minimum, juce::Point<int> maximum) { minimumSize = minimum; maximumSize = maximum; }
void HostWindow::windowPainted() {}
void HostWindow::followResizeCorner (juce::Component*, bool) {}
void HostWindow::mouseDown (const juce::MouseEvent&) {}
void HostWindow::mouseUp (const juce::MouseEvent&) {}
void HostWindow::componentMovedOrResized (juce::Component&, bool, bool) {}
void HostWindow::componentBeingDeleted (juce::Component&) {}
void HostWindow::stopFollowing() {}
HostWindow::XKey HostWindow::toXKey (const juce::KeyPress&) { return {}; }
bool HostWindow::passKey (const juce::KeyPress&) { return false; }
void HostWindow::publishSizeHints() const {}

#endif
