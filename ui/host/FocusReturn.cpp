// The X focus given back to a window of the plug-in's: what the X server reports of the focus,
// of activation requests and of keys and buttons pressed, on a connection of the library's own.

// JUCE's own X11 layer (its display connection and the X functions it loads) for this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "FocusReturn.h"
#include "DisplayLoss.h"
#include "XErrorTrap.h"
#include "XWindowProperty.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#if JUCE_LINUX || JUCE_BSD

#include <X11/extensions/XInput2.h>  // constants and structures only: the functions are looked up

#include <algorithm>
#include <dlfcn.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    using juce::X11Symbols;

    ::Display* liveJuceDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        return display != nullptr && ! DisplayLoss::isLost (display) ? display : nullptr;
    }
}

//==============================================================================
class FocusReturn::Watch
{
public:
    static std::shared_ptr<Watch> acquire()
    {
        static std::weak_ptr<Watch> shared;  // message thread only
        auto watch = shared.lock();
        if (watch == nullptr)
        {
            watch.reset (new Watch());
            shared = watch;
        }
        return watch;
    }

    ~Watch()
    {
        for (auto* armedOne : std::vector<FocusReturn*> (armed))
            remove (*armedOne);

        if (connection != nullptr)
        {
            stopWatchingConnection();
            DisplayLoss::forget (connection);
            X11Symbols::getInstance()->xCloseDisplay (connection);
        }
        if (xi != nullptr)
            dlclose (xi);  // after the connection: the extension's hooks on it are gone
    }

    void add (FocusReturn& f)
    {
        if (connection == nullptr || DisplayLoss::isLost (connection))
            return;

        if (f.armed)
        {
            f.takes = 0;
            f.armedAt = juce::Time::getMillisecondCounter();
            check (f);
            drain();
            return;
        }

        // What the server reported before now belongs to the windows armed before.
        X11Symbols::getInstance()->xSync (connection, False);
        drain();

        armed.push_back (&f);
        f.armed = true;
        f.chosenFrame = 0;
        f.takes = 0;
        f.armedAt = juce::Time::getMillisecondCounter();
        select();
        if (! f.armed)
            return;
        f.focusHere = focusIsOwn (f);
        check (f);
        drain();  // what the checks' round trips read in
    }

    void remove (FocusReturn& f)
    {
        if (! f.armed)
            return;

        f.armed = false;
        f.stopTimer();
        armed.erase (std::remove (armed.begin(), armed.end(), &f), armed.end());
        select();
    }

private:
    Watch()
    {
        if (auto* display = liveJuceDisplay())
            connection = X11Symbols::getInstance()->xOpenDisplay (DisplayString (display));
        if (connection == nullptr)
            return;

        DisplayLoss::keepHostAlive (connection);
        auto* x = X11Symbols::getInstance();
        root = x->xRootWindow (connection, x->xDefaultScreen (connection));
        activeWindow = x->xInternAtom (connection, "_NET_ACTIVE_WINDOW", False);
        processId = x->xInternAtom (connection, "_NET_WM_PID", False);
        managerCheck = x->xInternAtom (connection, "_NET_SUPPORTING_WM_CHECK", False);
        findInputExtension();

        juce::LinuxEventLoop::registerFdCallback (x->xConnectionNumber (connection), [this] (int) { drain(); });
        connectionWatched = true;
    }

    // Every key and button pressed, wherever it goes and whoever holds the keyboard: the input
    // extension's raw events (version 2.1 and later report them during grabs too).
    void findInputExtension()
    {
        int opcode = 0, firstEvent = 0, firstError = 0;
        if (X11Symbols::getInstance()->xQueryExtension (connection, "XInputExtension", &opcode, &firstEvent, &firstError) == 0)
            return;

        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        xi = dlopen ("libXi.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xi == nullptr)
            return;

        getEventData = reinterpret_cast<decltype (getEventData)> (dlsym (x11, "XGetEventData"));
        freeEventData = reinterpret_cast<decltype (freeEventData)> (dlsym (x11, "XFreeEventData"));
        dlclose (x11);  // JUCE keeps it loaded
        auto queryVersion = reinterpret_cast<Status (*) (::Display*, int*, int*)> (dlsym (xi, "XIQueryVersion"));
        selectEvents = reinterpret_cast<decltype (selectEvents)> (dlsym (xi, "XISelectEvents"));
        if (getEventData == nullptr || freeEventData == nullptr || queryVersion == nullptr || selectEvents == nullptr)
            return;

        int major = 2, minor = 2;
        if (queryVersion (connection, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1)))
            inputOpcode = opcode;
    }

    void stopWatchingConnection()
    {
        if (std::exchange (connectionWatched, false))
            juce::LinuxEventLoop::unregisterFdCallback (X11Symbols::getInstance()->xConnectionNumber (connection));
    }

    // The events listened for: the root window's and the presses while anything is armed, the
    // focus of each armed window. What the server reports from the reply on is seen.
    void select()
    {
        if (connection == nullptr || DisplayLoss::isLost (connection))
            return;

        auto* x = X11Symbols::getInstance();
        {
            const XErrorTrap trap (connection);
            const bool any = ! armed.empty();
            x->xSelectInput (connection, root, any ? SubstructureNotifyMask | PropertyChangeMask : NoEventMask);

            if (inputOpcode >= 0)
            {
                unsigned char bits[XIMaskLen (XI_LASTEVENT)] = {};
                if (any)
                {
                    XISetMask (bits, XI_RawKeyPress);
                    XISetMask (bits, XI_RawButtonPress);
                }
                XIEventMask mask { XIAllMasterDevices, (int) sizeof (bits), bits };
                selectEvents (connection, root, &mask, 1);
            }

            for (auto window : std::exchange (focusWatched, {}))
                x->xSelectInput (connection, window, NoEventMask);
            for (auto* f : armed)
            {
                f->watchedWindow = nativeWindowOf (*f);
                if (f->watchedWindow != 0)
                {
                    x->xSelectInput (connection, (::Window) f->watchedWindow, FocusChangeMask);
                    focusWatched.push_back ((::Window) f->watchedWindow);
                }
            }
        }
        drain();  // what the trap's round trip read in: this connection's callback won't see it
    }

    static ::Window nativeWindowOf (FocusReturn& f)
    {
        auto* peer = f.window.getPeer();
        return peer != nullptr ? (::Window) peer->getNativeHandle() : 0;
    }

    void drain()
    {
        // A round trip of a check below may read more in; the loop here takes it.
        if (connection == nullptr || draining)
            return;

        // A server that has ended leaves the socket readable for good.
        if (DisplayLoss::isLost (connection))
        {
            stopWatchingConnection();
            for (auto* f : armed)
                f->armed = false;
            armed.clear();
            return;
        }

        // Events in the order the server reported them: what happened before a key was pressed
        // is known as the key is looked at. Where the focus is now is looked at once all that
        // the server reported before is handled (a check waits for what its round trips read in).
        const juce::ScopedValueSetter<bool> busy (draining, true);
        auto* x = X11Symbols::getInstance();
        for (int rounds = 0; rounds < 64; ++rounds)
        {
            while (x->xPending (connection) > 0)
                checkOwed = handle() || checkOwed;

            if (! std::exchange (checkOwed, false))
                return;
            // A server that never rests (a stream of other windows' changes) is answered anyway.
            const juce::ScopedValueSetter<bool> last (lastLook, rounds >= 16);
            for (auto* f : std::vector<FocusReturn*> (armed))
                if (f->armed)
                    check (*f);
        }
    }

    // Handles the next event; true when the focus may have moved.
    bool handle()
    {
        XEvent event {};
        X11Symbols::getInstance()->xNextEvent (connection, &event);

        if (event.type == GenericEvent && inputOpcode >= 0 && event.xcookie.extension == inputOpcode)
        {
            if (getEventData (connection, &event.xcookie) == 0)
                return false;
            const auto type = event.xcookie.evtype;
            freeEventData (connection, &event.xcookie);

            // A click anywhere; a key typed in a window that does not hold this one (where the
            // focus was as the key was pressed, by the reports so far, and where it is now). A key
            // typed in the host's window that holds it went astray: the focus comes back.
            bool astray = false;
            for (auto* f : std::vector<FocusReturn*> (armed))
            {
                if (type == XI_RawButtonPress || (type == XI_RawKeyPress && ! f->focusHere && keyIsTheUsersElsewhere (*f)))
                    remove (*f);
                else if (type == XI_RawKeyPress && ! f->focusHere)
                    astray = true;
            }
            return astray;
        }

        if (event.type == ClientMessage && event.xclient.message_type == activeWindow)
        {
            // Someone asks the window manager to activate a window: unless it is one of the
            // window's own, the user chose another.
            for (auto* f : std::vector<FocusReturn*> (armed))
                if (whose (*f, event.xclient.window) != Whose::own)
                    remove (*f);
            return false;
        }

        if (event.type == FocusOut && event.xfocus.mode == NotifyGrab)
        {
            // Another program took the keyboard (a window manager's switch by the keyboard).
            for (auto* f : std::vector<FocusReturn*> (armed))
                if (f->watchedWindow == event.xfocus.window)
                    remove (*f);
            return false;
        }

        if ((event.type == FocusIn || event.type == FocusOut) && event.xfocus.detail != NotifyInferior
            && event.xfocus.detail != NotifyPointer)
            for (auto* f : armed)
                if (f->watchedWindow == event.xfocus.window)
                    f->focusHere = event.type == FocusIn;

        return event.type == FocusIn || event.type == FocusOut || event.type == UnmapNotify || event.type == DestroyNotify
               || (event.type == PropertyNotify && event.xproperty.atom == activeWindow);
    }

    enum class Whose
    {
        own,         // the window, or a menu or dialog of its own
        none,        // no window: the focus fell to the root, or nowhere, or the manager holds it
        hostsFrame,  // the window manager's frame that holds the window, or a window in it
        hosts,       // another window of this process's (a host's)
        other        // another program's, or another window of the plug-in's
    };

    // Whose `w` is, and the frame (the root's child) that holds it.
    Whose whose (FocusReturn& f, ::Window w, ::Window* frameOut = nullptr)
    {
        const auto own = nativeWindowOf (f);
        if (w == None || w == PointerRoot || w == root)
            return Whose::none;
        if (own == 0)
            return Whose::other;

        auto* x = X11Symbols::getInstance();
        std::vector<::Window> chain;
        {
            const XErrorTrap trap (connection);
            for (auto current = w; current != 0 && current != root && chain.size() < 64;)
            {
                chain.push_back (current);
                ::Window rootOf = 0, parent = 0, *children = nullptr;
                unsigned int count = 0;
                if (x->xQueryTree (connection, current, &rootOf, &parent, &children, &count) == 0)
                    return Whose::other;
                if (children != nullptr)
                    x->xFree (children);
                current = parent;
            }
        }
        if (chain.empty())
            return Whose::other;

        // The window, a window of the plug-in's (the window's own menus and dialogs, or
        // another editor's window), inside the window.
        auto* top = f.window.getTopLevelComponent();
        for (auto window : chain)
        {
            if (window == own)
                return Whose::own;
            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
            {
                auto* peer = juce::ComponentPeer::getPeer (i);
                if ((::Window) peer->getNativeHandle() != window)
                    continue;
                auto& component = peer->getComponent();
                return &component == top || f.isOwn (component) ? Whose::own : Whose::other;
            }
        }

        const auto frame = chain.back();
        if (frameOut != nullptr)
            *frameOut = frame;
        if (frame == frameOf (own))
            return Whose::hostsFrame;

        // The window manager's own (the one the root names as the manager's): it holds the
        // focus for nobody while it chooses where to put it.
        const XErrorTrap trap (connection);
        if (chain.size() == 1 && (::Window) readWindowProperty32 (connection, root, managerCheck, XA_WINDOW).value_or (0) == w)
            return Whose::none;

        for (auto window : chain)
            if (auto pid = readWindowProperty32 (connection, window, processId, XA_CARDINAL))
                return *pid == (long) getpid() ? Whose::hosts : Whose::other;
        return Whose::other;
    }

    ::Window frameOf (::Window w)
    {
        auto* x = X11Symbols::getInstance();
        const XErrorTrap trap (connection);
        for (int depth = 0; w != 0 && depth < 64; ++depth)
        {
            ::Window rootOf = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (x->xQueryTree (connection, w, &rootOf, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                x->xFree (children);
            if (parent == root || parent == 0)
                return w;
            w = parent;
        }
        return 0;
    }

    ::Window inputFocus()
    {
        ::Window focus = 0;
        int revert = 0;
        X11Symbols::getInstance()->xGetInputFocus (connection, &focus, &revert);
        return focus;
    }

    bool focusIsOwn (FocusReturn& f) { return whose (f, inputFocus()) == Whose::own; }

    bool keyIsTheUsersElsewhere (FocusReturn& f)
    {
        const auto focusIs = whose (f, inputFocus());
        return focusIs == Whose::hosts || focusIs == Whose::other;
    }

    // Where the focus is now, and what the armed window does about it.
    void check (FocusReturn& f)
    {
        const auto own = nativeWindowOf (f);
        if (own != (::Window) f.watchedWindow)
            select();  // the window has a new native window
        if (own == 0 || f.timeIsOver())
        {
            remove (f);
            return;
        }

        ::Window frame = 0;
        const auto focusIs = whose (f, inputFocus(), &frame);
        if (focusIs == Whose::own)
            return;

        // What the server reported before its answers came (a click, an activation asked for)
        // is handled first: the focus may have gone where the user sent it.
        if (focusIs != Whose::other && ! lastLook && X11Symbols::getInstance()->xEventsQueued (connection, QueuedAlready) > 0)
        {
            checkOwed = true;
            return;
        }

        switch (focusIs)
        {
            case Whose::own:
                return;
            case Whose::none:
            case Whose::hostsFrame:
                take (f);
                return;
            case Whose::hosts:
                if (f.chosenFrame == 0)
                    f.chosenFrame = frame;
                if (f.chosenFrame == frame)
                    take (f);
                else
                    remove (f);
                return;
            case Whose::other:
                remove (f);
                return;
        }
    }

    void take (FocusReturn& f)
    {
        auto* peer = f.window.getPeer();
        XWindowAttributes attributes {};
        bool viewable = false;
        {
            const XErrorTrap trap (connection);
            viewable = peer != nullptr
                       && X11Symbols::getInstance()->xGetWindowAttributes (connection, (::Window) peer->getNativeHandle(), &attributes) != 0
                       && attributes.map_state == IsViewable;
        }
        if (! viewable || ++f.takes > FocusReturn::maxTakes)
        {
            remove (f);
            return;
        }

        peer->grabFocus();
        peer->isFocused();  // a round trip: the server has done it before anything is asked here
        if (f.onTakenBack != nullptr)
            f.onTakenBack();
    }

    ::Display* connection = nullptr;
    bool connectionWatched = false, draining = false, checkOwed = false, lastLook = false;
    ::Window root = 0;
    Atom activeWindow = 0, processId = 0, managerCheck = 0;
    std::vector<FocusReturn*> armed;
    std::vector<::Window> focusWatched;

    void* xi = nullptr;
    int inputOpcode = -1;
    Bool (*getEventData) (::Display*, XGenericEventCookie*) = nullptr;
    void (*freeEventData) (::Display*, XGenericEventCookie*) = nullptr;
    int (*selectEvents) (::Display*, ::Window, XIEventMask*, int) = nullptr;
};

//==============================================================================
FocusReturn::FocusReturn (juce::Component& windowToReturnTo, std::function<bool (const juce::Component&)> isOwnWindow)
    : window (windowToReturnTo), isOwn (std::move (isOwnWindow))
{
}

FocusReturn::~FocusReturn()
{
    disarm();
}

void FocusReturn::arm()
{
    if (watch == nullptr && liveJuceDisplay() != nullptr)
        watch = Watch::acquire();
    if (watch != nullptr)
        watch->add (*this);
    if (armed)
        startTimer ((int) limitMs);
}

bool FocusReturn::timeIsOver() const
{
    return juce::Time::getMillisecondCounter() - armedAt >= limitMs;
}

void FocusReturn::timerCallback()
{
    disarm();
}

void FocusReturn::disarm()
{
    if (watch != nullptr)
        watch->remove (*this);
}

#else

class FocusReturn::Watch {};
void FocusReturn::timerCallback() {}
bool FocusReturn::timeIsOver() const { return true; }
FocusReturn::FocusReturn (juce::Component& w, std::function<bool (const juce::Component&)> own) : window (w), isOwn (std::move (own)) {}
FocusReturn::~FocusReturn() = default;
void FocusReturn::arm() {}
void FocusReturn::disarm() {}

#endif
