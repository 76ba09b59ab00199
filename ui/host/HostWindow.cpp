// X11 requests for an editor embedded in a host's window: key hand-over and size hints.

// JUCE's own X11 layer (its display connection and the X functions it loads) for this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostWindow.h"
#include "DisplayLoss.h"
#include "XErrorTrap.h"
#include "XWindowProperty.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <optional>
#include <utility>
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

    // JUCE's connection while its server runs.
    ::Display* liveJuceDisplay()
    {
        auto* display = juceDisplay();
        return display != nullptr && ! DisplayLoss::isLost (display) ? display : nullptr;
    }

    // A request that waits for the server's answer on JUCE's connection reads the events that
    // came before the answer off the socket, into Xlib's queue. JUCE's loop looks at that queue
    // when the socket has news, so such an event (a key typed just then) would wait for the
    // next one. JUCE's handler for its connection is run for them from a message of its own.
    // (News sent through the server does not do: the flush that sends it reads the socket too,
    // and on a busy machine the server has answered by then, so the news lands in the queue.)
    void handQueuedEventsToJuce (::Display* display)
    {
        static bool posted = false;  // message thread only
        if (posted || display == nullptr || display != juceDisplay()
            || X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready) == 0)
            return;

        posted = juce::MessageManager::callAsync ([]
        {
            posted = false;
            if (auto* current = liveJuceDisplay())
                juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (X11Symbols::getInstance()->xConnectionNumber (current));
        });
    }

    // Requests on the host's windows and on ours (which go with them); a round trip on JUCE's
    // connection may read events in, which JUCE's handler is run for after it.
    struct ErrorTrap : XErrorTrap
    {
        explicit ErrorTrap (::Display* display) : XErrorTrap (display, handQueuedEventsToJuce) {}
    };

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
        const ErrorTrap trap (display);
        if (X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            X11Symbols::getInstance()->xFree (children);

        return parent != root ? parent : 0;
    }

    // The key code JUCE gives the press `event` (XWindowSystem::handleKeyPressEvent): the
    // character it types, else the key's unshifted or shifted symbol; keypad keys as the keys
    // of the main keyboard; cursor and function keys flagged as extended, and Tab, Return,
    // Escape and Backspace as their low byte.
    int juceKeyCodeOf (XKeyEvent event)
    {
        auto* x = X11Symbols::getInstance();
        char utf8[64] = {};
        KeySym sym = 0;
        {
            const juce::String oldLocale (::setlocale (LC_ALL, nullptr));
            ::setlocale (LC_ALL, "");
            x->xLookupString (&event, utf8, sizeof (utf8), &sym, nullptr);
            if (oldLocale.isNotEmpty())
                ::setlocale (LC_ALL, oldLocale.toRawUTF8());
        }

        int keyCode = (int) *juce::CharPointer_UTF8 (utf8);
        if (keyCode < 0x20)
            keyCode = (int) x->xkbKeycodeToKeysym (event.display, (::KeyCode) event.keycode, 0, (event.state & ShiftMask) != 0 ? 1 : 0);

        if ((sym & 0xff00) != 0xff00 && keyCode != XK_ISO_Left_Tab)
            return keyCode;

        switch (sym)
        {
            case XK_KP_Add:         keyCode = XK_plus;      break;
            case XK_KP_Subtract:    keyCode = XK_hyphen;    break;
            case XK_KP_Divide:      keyCode = XK_slash;     break;
            case XK_KP_Multiply:    keyCode = XK_asterisk;  break;
            case XK_KP_Enter:       keyCode = XK_Return;    break;
            case XK_KP_Insert:      keyCode = XK_Insert;    break;
            case XK_Delete:
            case XK_KP_Delete:      keyCode = XK_Delete;    break;
            case XK_KP_Left:        keyCode = XK_Left;      break;
            case XK_KP_Right:       keyCode = XK_Right;     break;
            case XK_KP_Up:          keyCode = XK_Up;        break;
            case XK_KP_Down:        keyCode = XK_Down;      break;
            case XK_KP_Home:        keyCode = XK_Home;      break;
            case XK_KP_End:         keyCode = XK_End;       break;
            case XK_KP_Page_Down:   keyCode = XK_Page_Down; break;
            case XK_KP_Page_Up:     keyCode = XK_Page_Up;   break;
            default:
                if (sym >= XK_KP_0 && sym <= XK_KP_9)
                    keyCode = XK_0 + (int) (sym - XK_KP_0);
                break;
        }

        constexpr int extendedFlag = 0x10000000;
        switch (keyCode)
        {
            case XK_Left: case XK_Right: case XK_Up: case XK_Down: case XK_Page_Up: case XK_Page_Down:
            case XK_End: case XK_Home: case XK_Delete: case XK_Insert:
                return (keyCode & 0xff) | extendedFlag;
            case XK_Tab: case XK_Return: case XK_Escape: case XK_BackSpace:
                return keyCode & 0xff;
            case XK_ISO_Left_Tab:
                return XK_Tab & 0xff;
            default:
                if (sym >= XK_F1 && sym <= XK_F35)
                    return (int) ((sym & 0xff) | extendedFlag);
                return keyCode;
        }
    }
}

//==============================================================================
// Keys typed in the plug-in's windows, as a second connection of our own sees them. A host
// hands keys back to the plug-in with XSendEvent to JUCE's connection alone (Ardour gives the
// plug-in every key it has no use for, and suil forwards keys both ways), so this connection
// sees only what the X server delivered for real; such a press can go to the host once, as
// it was delivered (its key code and modifier state, not the key JUCE made of it).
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

        stopWatchingConnection();
        DisplayLoss::forget (connection);
        X11Symbols::getInstance()->xCloseDisplay (connection);
    }

    void watch (::Window window)
    {
        if (connection == nullptr)
            return;

        {
            const ErrorTrap trap (connection);
            X11Symbols::getInstance()->xSelectInput (connection, window, KeyPressMask);
        }
        drain();  // what the trap's round trip read in: this connection's callback won't see it
    }

    // The press typed in `window` that JUCE turned into `key`, once: the newest such one typed
    // in the last two seconds and not taken yet.
    std::optional<XKeyEvent> take (::Window window, const juce::KeyPress& key)
    {
        if (connection == nullptr)
            return {};

        // A round trip: every event the server made before this is here afterwards, the
        // press JUCE is handling now among them.
        X11Symbols::getInstance()->xSync (connection, False);
        drain();

        // Presses that something in the plug-in used are never taken: they go when they are
        // two seconds old, whatever came after them.
        const auto now = juce::Time::getMillisecondCounter();
        presses.erase (std::remove_if (presses.begin(), presses.end(),
                                       [now] (const Press& p) { return now - p.received > maxAgeMs; }),
                       presses.end());

        for (auto it = presses.rbegin(); it != presses.rend(); ++it)
        {
            if (it->event.window == window && juceKeyCodeOf (it->event) == key.getKeyCode())
            {
                const auto event = it->event;
                presses.erase (std::next (it).base());
                return event;
            }
        }
        return {};
    }

private:
    static constexpr juce::uint32 maxAgeMs = 2000;

    struct Press
    {
        XKeyEvent event;
        juce::uint32 received;  // juce::Time::getMillisecondCounter() when it arrived here
    };

    TypedKeys()
    {
        // The display JUCE uses (with no DISPLAY set, JUCE opens ":0.0").
        if (auto* display = liveJuceDisplay())
            connection = X11Symbols::getInstance()->xOpenDisplay (DisplayString (display));
        if (connection != nullptr)
        {
            DisplayLoss::keepHostAlive (connection);
            juce::LinuxEventLoop::registerFdCallback (X11Symbols::getInstance()->xConnectionNumber (connection),
                                                      [this] (int) { drain(); });
            connectionWatched = true;
        }
    }

    void stopWatchingConnection()
    {
        if (std::exchange (connectionWatched, false))
            juce::LinuxEventLoop::unregisterFdCallback (X11Symbols::getInstance()->xConnectionNumber (connection));
    }

    void drain()
    {
        // A server that has ended leaves the socket readable for good.
        if (DisplayLoss::isLost (connection))
        {
            stopWatchingConnection();
            return;
        }

        auto* x = X11Symbols::getInstance();
        const auto now = juce::Time::getMillisecondCounter();
        while (x->xPending (connection) > 0)
        {
            XEvent event {};
            x->xNextEvent (connection, &event);
            if (event.type == keyPressType && ! event.xkey.send_event)
                presses.push_back ({ event.xkey, now });
            else if (event.type == MappingNotify)
                x->xRefreshKeyboardMapping (&event.xmapping);  // the keyboard's layout changed
        }

        if (presses.size() > 64)
            presses.erase (presses.begin(), presses.end() - 64);
    }

    ::Display* connection = nullptr;
    bool connectionWatched = false;
    std::vector<Press> presses;
};

//==============================================================================
HostWindow::HostWindow (juce::Component& editorToWatch) : editor (editorToWatch)
{
    DisplayLoss::keepHostAlive();
    DisplayLoss::addListener (*this);
}

HostWindow::~HostWindow()
{
    DisplayLoss::removeListener (*this);
    stopFollowing();
    if (resizeCorner != nullptr)
        resizeCorner->removeMouseListener (this);
}

unsigned long HostWindow::get() const
{
    const auto window = ownWindowOf (editor);
    auto* display = liveJuceDisplay();
    return window != 0 && display != nullptr ? parentOf (display, window) : 0;
}

bool HostWindow::isWithdrawn() const
{
    const auto window = ownWindowOf (editor);
    auto* display = liveJuceDisplay();
    if (window == 0 || display == nullptr)
        return false;

    auto* x = X11Symbols::getInstance();
    const ScopedXLock lock;
    const ErrorTrap trap (display);

    // Mapped, below an unmapped ancestor.
    XWindowAttributes attributes {};
    if (x->xGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsUnviewable)
        return false;

    // A window manager marks each window it manages with WM_STATE and takes it off one it no
    // longer manages (or marks it withdrawn).
    const auto wmState = x->xInternAtom (display, "WM_STATE", False);
    for (auto current = window; current != 0;)
    {
        if (readWindowProperty32 (display, current, wmState, wmState).value_or (WithdrawnState) != WithdrawnState)
            return false;

        ::Window root = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int childCount = 0;
        if (x->xQueryTree (display, current, &root, &parent, &children, &childCount) == 0)
            return false;
        if (children != nullptr)
            x->xFree (children);
        current = parent != root ? parent : 0;
    }
    return ! trap.failed();
}

void HostWindow::update()
{
    DisplayLoss::keepHostAlive();  // JUCE may have connected for this window

    if (DisplayLoss::isLost (juceDisplay()))
    {
        // Put on the desktop of a lost connection: it leaves, once the change that put it
        // there is over.
        if (! displayGone)
            juce::MessageManager::callAsync (DisplayLoss::leaveLostDisplay);
        return;
    }

    // JUCE's own requests that wait for an answer leave events unseen as ours would; they
    // are looked for a few times a second while the editor is on the screen.
    if (juceDisplay() != nullptr && ! isTimerRunning())
        startTimer (40);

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

void HostWindow::timerCallback()
{
    const ScopedXLock lock;
    handQueuedEventsToJuce (liveJuceDisplay());
}

void HostWindow::displayLost()
{
    stopTimer();
    stopFollowing();
    watchedWindow = 0;

    if (! std::exchange (displayGone, true) && onDisplayLost != nullptr)
        onDisplayLost();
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

bool HostWindow::passKey (const juce::KeyPress& key)
{
    const auto target = (::Window) get();
    auto* display = liveJuceDisplay();
    if (target == 0 || display == nullptr || typedKeys == nullptr)
        return false;

    const auto typed = typedKeys->take ((::Window) watchedWindow, key);
    if (! typed.has_value())
        return false;

    auto* x = X11Symbols::getInstance();
    XEvent event {};
    auto& e = event.xkey;
    e = *typed;
    e.serial = 0;
    e.send_event = False;
    e.display = display;
    e.window = target;
    e.subwindow = None;
    e.x = e.y = 1;

    const ScopedXLock lock;
    const ErrorTrap trap (display);
    e.root = x->xRootWindow (display, x->xDefaultScreen (display));

    // The host's toolkit acts on the press; the release keeps its idea of held keys right.
    e.type = keyPressType;
    const bool sent = x->xSendEvent (display, target, True, KeyPressMask, &event) != 0;
    e.type = KeyRelease;
    x->xSendEvent (display, target, True, KeyReleaseMask, &event);
    return sent && ! trap.failed();
}

void HostWindow::publishSizeHints() const
{
    const auto window = ownWindowOf (editor);
    auto* display = liveJuceDisplay();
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
    const ErrorTrap trap (display);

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
}

#else

class HostWindow::TypedKeys {};
HostWindow::HostWindow (juce::Component& editorToWatch) : editor (editorToWatch) {}
HostWindow::~HostWindow() = default;
void HostWindow::displayLost() {}
unsigned long HostWindow::get() const { return 0; }
bool HostWindow::isWithdrawn() const { return false; }
void HostWindow::update() {}
void HostWindow::setSizeLimits (juce::Point<int> minimum, juce::Point<int> maximum) { minimumSize = minimum; maximumSize = maximum; }
void HostWindow::windowPainted() {}
void HostWindow::followResizeCorner (juce::Component*, bool) {}
void HostWindow::mouseDown (const juce::MouseEvent&) {}
void HostWindow::mouseUp (const juce::MouseEvent&) {}
void HostWindow::timerCallback() {}
void HostWindow::componentMovedOrResized (juce::Component&, bool, bool) {}
void HostWindow::componentBeingDeleted (juce::Component&) {}
void HostWindow::stopFollowing() {}
bool HostWindow::passKey (const juce::KeyPress&) { return false; }
void HostWindow::publishSizeHints() const {}

#endif
