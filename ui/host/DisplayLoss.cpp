// Keeping the host alive when the X server of one of our connections ends.

// JUCE's own X11 layer (its display connection and the X functions it loads) for this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "DisplayLoss.h"
#include "LibraryLifetime.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#if JUCE_LINUX || JUCE_BSD
#include <X11/Xlibint.h>  // the connection's buffer of requests not sent yet
#include <dlfcn.h>
#include <unistd.h>

namespace
{
    using OpenDisplay = ::Display* (*) (const char*);
    using CloseDisplay = int (*) (::Display*);
    using ExitHandler = void (*) (::Display*, void*);
    using SetExitHandler = void (*) (::Display*, ExitHandler, void*);

    // What the newest lookup found: JUCE looks its functions up again whenever it loads libX11.
    std::atomic<OpenDisplay> realOpenDisplay { nullptr };
    std::atomic<CloseDisplay> realCloseDisplay { nullptr };

    // Made on first use, as connections may be opened while static objects are still being made,
    // and never destroyed: Xlib may call in while the process ends.
    struct Connections
    {
        std::mutex lock;
        std::set<const void*> covered, lost;
        XIOErrorHandler previousHandler = nullptr;
        XErrorHandler previousErrorHandler = nullptr;
        bool handlerInstalled = false;
    };

    Connections& connections()
    {
        static auto* state = new Connections();
        return *state;
    }

    // Set while this thread is inside Xlib's XOpenDisplay for the wrapper below.
    thread_local std::jmp_buf* opening = nullptr;

    // The connection this thread is closing through the wrapper below: no longer covered, but
    // Xlib's close makes a round trip, which finds a broken connection broken.
    thread_local const void* closing = nullptr;

    // The exit handler is libX11 1.7's and later's.
    struct Xlib
    {
        SetExitHandler setExitHandler = nullptr;
        decltype (&XSetIOErrorHandler) setIOErrorHandler = nullptr;
        decltype (&XSetErrorHandler) setErrorHandler = nullptr;
        decltype (&XUnlockDisplay) unlockDisplay = nullptr;
        decltype (&XSetAfterFunction) setAfterFunction = nullptr;
    };

    // The libX11 the process has loaded, kept loaded from the first call on: JUCE unloads it
    // when its last instance goes (unless the host uses it too), and a fresh copy would have
    // Xlib's own handlers again while ours believes itself installed. nullptr while no libX11
    // with these functions is loaded.
    const Xlib* pinnedXlib()
    {
        static std::mutex pinning;
        static Xlib functions;
        static bool pinned = false;

        const std::lock_guard<std::mutex> hold (pinning);
        if (! pinned)
        {
            if (auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            {
                Xlib found;
                found.setExitHandler = reinterpret_cast<SetExitHandler> (dlsym (library, "XSetIOErrorExitHandler"));
                found.setIOErrorHandler = reinterpret_cast<decltype (&XSetIOErrorHandler)> (dlsym (library, "XSetIOErrorHandler"));
                found.setErrorHandler = reinterpret_cast<decltype (&XSetErrorHandler)> (dlsym (library, "XSetErrorHandler"));
                found.unlockDisplay = reinterpret_cast<decltype (&XUnlockDisplay)> (dlsym (library, "XUnlockDisplay"));
                found.setAfterFunction = reinterpret_cast<decltype (&XSetAfterFunction)> (dlsym (library, "XSetAfterFunction"));
                dlclose (library);  // RTLD_NODELETE has marked it for good; the reference is not needed

                if (found.setExitHandler != nullptr && found.setIOErrorHandler != nullptr && found.setErrorHandler != nullptr
                    && found.unlockDisplay != nullptr && found.setAfterFunction != nullptr)
                {
                    functions = found;
                    pinned = true;
                }
            }
        }
        return pinned ? &functions : nullptr;
    }

    // Xlib's handler of a broken connection is one for the whole process; its default (and
    // GTK's) ends the process. For our connections this one only says so, and Xlib goes on to
    // the connection's exit handler below; the host's own connections go to the handler that
    // was there. A connection that breaks while Xlib is still opening it has the default exit
    // handler (Xlib reads it before calling this), so that open is abandoned here: it returns
    // no connection.
    int ioErrorHandler (::Display* display)
    {
        if (auto* jump = opening)
        {
            opening = nullptr;
            std::fprintf (stderr, "Korvalo: the X server %s ended while the plug-in connected to it\n",
                          DisplayString (display));
            std::longjmp (*jump, 1);  // into openDisplay; only Xlib's C frames lie between
        }

        XIOErrorHandler next = nullptr;
        {
            auto& c = connections();
            const std::lock_guard<std::mutex> hold (c.lock);
            if (c.covered.count (display) == 0 && display != closing)
                next = c.previousHandler;
        }
        if (next != nullptr)
            return next (display);

        std::fprintf (stderr, "Korvalo: the X server %s has ended; the plug-in goes on without it\n",
                      DisplayString (display));
        return 0;
    }

    // The handler of failed requests is one for the whole process too, and the host's may end
    // it (Xlib's default and GTK 2's do). A request of ours fails when a window it names has
    // gone: one of the host's, or a window manager's frame that JUCE meets as it walks up the
    // window tree from the focused window, both destroyed at any time by another program. On
    // our connections such an error is let go, as JUCE's own handler in an app does; the host's
    // connections go to the handler that was there.
    int errorHandler (::Display* display, XErrorEvent* error)
    {
        XErrorHandler next = nullptr;
        {
            auto& c = connections();
            const std::lock_guard<std::mutex> hold (c.lock);
            if (c.covered.count (display) == 0 && display != closing)
                next = c.previousErrorHandler;
        }
        return next != nullptr ? next (display, error) : 0;
    }

    // Whether an editor of this library has been made: before that, nothing of ours is on the
    // desktop, and JUCE's desktop may not have been made yet. Made after a loss, it would ask the
    // broken connection for its screens, and libXext's extension set-up crashes on the replies
    // that never came. Message thread only.
    bool editorsMade = false;

    juce::ListenerList<DisplayLoss::Listener>& listeners()
    {
        static auto* list = new juce::ListenerList<DisplayLoss::Listener>();  // message thread only
        return *list;
    }

    // Xlib drops the requests made on a broken connection, but only after writing each into the
    // connection's buffer of requests to send, which it never empties then: 16 KiB, and the
    // request that finds it full is written through a null pointer (an open editor's timer
    // fills it within half a minute). Run after every request once the connection is broken,
    // this empties it. It only ever moves the buffer's end back to its start, so a request
    // being written by another thread meanwhile stays inside the buffer.
    xReq noRequest {};  // the last request, for Xlib's merging of small ones: none

    int emptyUnsentRequests (::Display* display)
    {
        if ((display->flags & XlibDisplayIOError) != 0)
        {
            display->bufptr = display->buffer;
            display->last_req = reinterpret_cast<char*> (&noRequest);
        }
        return 0;
    }

    // Xlib calls this in place of ending the process, on the thread whose request found the
    // connection broken; the connection stays open (and its socket readable) until closed.
    // Where threads were initialised, Xlib takes the display's user lock (XLockDisplay's) for
    // this thread before the handlers and never gives it back: other threads would wait for
    // it for good (JUCE locks the display to close it), so it is given back here. What the
    // connection's buffer holds from then on is let go after each request. When the connection
    // is JUCE's, its callback on the dead socket goes and the plug-in's windows leave the
    // desktop.
    void connectionLost (::Display* display, void*)
    {
        if (const auto* x = pinnedXlib())
        {
            x->unlockDisplay (display);
            x->setAfterFunction (display, emptyUnsentRequests);  // Xlib has let go of its lock here
            emptyUnsentRequests (display);
        }

        {
            auto& c = connections();
            const std::lock_guard<std::mutex> hold (c.lock);
            if (c.covered.count (display) != 0)
                c.lost.insert (display);
        }

        const int fd = ConnectionNumber (display);
        juce::MessageManager::callAsync ([display, fd]
        {
            auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
            if (windowSystem == nullptr || windowSystem->getDisplay() != display)
                return;

            juce::LinuxEventLoop::unregisterFdCallback (fd);
            DisplayLoss::leaveLostDisplay();
        });
    }

    // The process-wide handlers, once. Their code is this library's, which a host may unload:
    // once installed, the library stays loaded.
    const Xlib* prepare()
    {
        if (juce::JUCEApplicationBase::isStandaloneApp())
            return nullptr;

        const auto* x = pinnedXlib();
        if (x == nullptr)
            return nullptr;

        auto& c = connections();
        const std::lock_guard<std::mutex> hold (c.lock);
        if (! c.handlerInstalled)
        {
            LibraryLifetime::keepLoadedUntilExit (reinterpret_cast<const void*> (&ioErrorHandler));
            c.previousHandler = x->setIOErrorHandler (ioErrorHandler);
            c.previousErrorHandler = x->setErrorHandler (errorHandler);
            c.handlerInstalled = true;
        }
        return x;
    }

    void cover (const Xlib& x, ::Display* display)
    {
        {
            auto& c = connections();
            const std::lock_guard<std::mutex> hold (c.lock);
            c.covered.insert (display);
            c.lost.erase (display);
        }
        x.setExitHandler (display, connectionLost, nullptr);
    }

    // XOpenDisplay as the plug-in's lookups find it: the connection is covered before anything
    // else can use it, on the thread that opened it.
    ::Display* openDisplay (const char* name)
    {
        const auto real = realOpenDisplay.load();
        if (real == nullptr)
            return nullptr;

        const auto* x = prepare();
        if (x == nullptr)
            return real (name);

        std::jmp_buf brokenWhileOpening;
        ::Display* volatile display = nullptr;
        if (setjmp (brokenWhileOpening) == 0)
        {
            opening = &brokenWhileOpening;
            display = real (name);
        }
        // After a jump the half-made connection is left as it is: Xlib has nothing of it in
        // use, and freeing it would take the steps it never reached.
        opening = nullptr;

        if (display != nullptr)
            cover (*x, display);
        return display;
    }

    int closeDisplay (::Display* display)
    {
        DisplayLoss::forget (display);
        const auto real = realCloseDisplay.load();
        if (real == nullptr)
            return 0;

        // A connection whose server has gone is not closed through Xlib: its close runs the
        // close hooks of the X extensions on it, and one set up after the loss holds what the
        // replies that never came left there (libXext's hook then crashes). Only its socket is
        // closed; the rest stays until the process ends.
        if (display != nullptr && (display->flags & XlibDisplayIOError) != 0)
        {
            ::close (ConnectionNumber (display));
            return 0;
        }

        closing = display;
        const auto result = real (display);
        closing = nullptr;
        return result;
    }
}

// The plug-in's build links with `--wrap=dlsym`: every dlsym call of its code, JUCE's loading
// of libX11 among them, comes here. The two functions that open and close connections are
// handed out wrapped; everything else is looked up as it would be.
extern "C" void* __real_dlsym (void* handle, const char* name);

extern "C" void* __wrap_dlsym (void* handle, const char* name)
{
    auto* found = __real_dlsym (handle, name);
    if (found == nullptr || name == nullptr)
        return found;

    if (std::strcmp (name, "XOpenDisplay") == 0)
    {
        realOpenDisplay = reinterpret_cast<OpenDisplay> (found);
        return reinterpret_cast<void*> (&openDisplay);
    }
    if (std::strcmp (name, "XCloseDisplay") == 0)
    {
        realCloseDisplay = reinterpret_cast<CloseDisplay> (found);
        return reinterpret_cast<void*> (&closeDisplay);
    }
    return found;
}

void DisplayLoss::keepHostAlive()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    keepHostAlive (windowSystem != nullptr ? windowSystem->getDisplay() : nullptr);
}

void DisplayLoss::keepHostAlive (void* display)
{
    if (display == nullptr)
        return;

    {
        auto& c = connections();
        const std::lock_guard<std::mutex> hold (c.lock);
        if (c.covered.count (display) != 0)
            return;
    }
    if (const auto* x = prepare())
        cover (*x, static_cast<::Display*> (display));
}

bool DisplayLoss::isLost (const void* display)
{
    auto& c = connections();
    const std::lock_guard<std::mutex> hold (c.lock);
    return c.lost.count (display) != 0;
}

void DisplayLoss::forget (const void* display)
{
    auto& c = connections();
    const std::lock_guard<std::mutex> hold (c.lock);
    c.covered.erase (display);
    c.lost.erase (display);
}

void DisplayLoss::addListener (Listener& listener)
{
    editorsMade = true;
    listeners().add (&listener);
}

void DisplayLoss::removeListener (Listener& listener)
{
    listeners().remove (&listener);
}

void DisplayLoss::leaveLostDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowSystem == nullptr || ! isLost (windowSystem->getDisplay()) || ! editorsMade)
        return;

    // Every window of this library is on JUCE's connection. One window's going may take
    // others with it: each index is looked at once.
    juce::PopupMenu::dismissAllActiveMenus();
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent (i))
            window->removeFromDesktop();

    listeners().call ([] (Listener& listener) { listener.displayLost(); });
}

#else

void DisplayLoss::keepHostAlive() {}
void DisplayLoss::keepHostAlive (void*) {}
bool DisplayLoss::isLost (const void*) { return false; }
void DisplayLoss::forget (const void*) {}
void DisplayLoss::addListener (Listener&) {}
void DisplayLoss::removeListener (Listener&) {}
void DisplayLoss::leaveLostDisplay() {}

#endif
