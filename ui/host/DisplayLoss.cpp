// Keeping the host alive when the X server of one of our connections ends.

// JUCE's own X11 layer (its display connection and the X functions it loads) for this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "DisplayLoss.h"
#include "LibraryLifetime.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <mutex>
#include <set>

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>

namespace
{
    using ExitHandler = void (*) (::Display*, void*);
    using SetExitHandler = void (*) (::Display*, ExitHandler, void*);

    std::mutex lock;
    std::set<const void*> ours, lost;
    const void* juceConnection = nullptr;  // the one JUCE has, once kept
    XIOErrorHandler previousHandler = nullptr;
    bool handlerInstalled = false;

    // Looked up in the libX11 the process has loaded (JUCE loads it at run time, as does a
    // host); the exit handler is libX11 1.7's and later's.
    struct Xlib
    {
        SetExitHandler setExitHandler = nullptr;
        decltype (&XSetIOErrorHandler) setIOErrorHandler = nullptr;
        decltype (&XUnlockDisplay) unlockDisplay = nullptr;

        bool complete() const { return setExitHandler != nullptr && setIOErrorHandler != nullptr && unlockDisplay != nullptr; }
    };

    const Xlib& xlib()
    {
        static const auto functions = []
        {
            Xlib found;
            if (auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
            {
                found.setExitHandler = reinterpret_cast<SetExitHandler> (dlsym (library, "XSetIOErrorExitHandler"));
                found.setIOErrorHandler = reinterpret_cast<decltype (&XSetIOErrorHandler)> (dlsym (library, "XSetIOErrorHandler"));
                found.unlockDisplay = reinterpret_cast<decltype (&XUnlockDisplay)> (dlsym (library, "XUnlockDisplay"));
                dlclose (library);  // loaded before, and stays so
            }
            return found;
        }();
        return functions;
    }

    // Xlib's handler of a broken connection is one for the whole process; its default (and
    // GTK's) ends the process. For our connections this one only says so, and Xlib goes on to
    // the connection's exit handler below; the host's own connections go to the handler that
    // was there.
    int ioErrorHandler (::Display* display)
    {
        XIOErrorHandler next = nullptr;
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (display != juceConnection && ours.count (display) == 0)
                next = previousHandler;
        }
        if (next != nullptr)
            return next (display);

        std::fprintf (stderr, "Korvalo: the X server %s has ended; the plug-in goes on without it\n",
                      DisplayString (display));
        return 0;
    }

    // Xlib calls these in place of ending the process, on the thread whose request found the
    // connection broken; the connection stays open (and its socket readable) until closed.
    // Where threads were initialised, Xlib takes the display's user lock (XLockDisplay's) for
    // this thread before the handlers and never gives it back: other threads would wait for
    // it for good (JUCE locks the display to close it), so the handler gives it back.
    void releaseUserLock (::Display* display)
    {
        xlib().unlockDisplay (display);
    }

    void ourConnectionLost (::Display* display, void*)
    {
        releaseUserLock (display);
        const std::lock_guard<std::mutex> hold (lock);
        if (ours.count (display) != 0)
            lost.insert (display);
    }

    void juceConnectionLost (::Display* display, void*)
    {
        releaseUserLock (display);
        const int fd = ConnectionNumber (display);
        juce::MessageManager::callAsync ([display, fd]
        {
            auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
            if (windowSystem != nullptr && windowSystem->getDisplay() == display)
                juce::LinuxEventLoop::unregisterFdCallback (fd);
        });
    }

    // The handlers are code of this library, which a host may unload: once installed, it
    // stays loaded.
    void install (::Display* display, ExitHandler handler)
    {
        const auto& x = xlib();
        if (! x.complete())
            return;

        {
            const std::lock_guard<std::mutex> hold (lock);
            if (! handlerInstalled)
            {
                LibraryLifetime::keepLoadedUntilExit (reinterpret_cast<const void*> (&ioErrorHandler));
                previousHandler = x.setIOErrorHandler (ioErrorHandler);
                handlerInstalled = true;
            }
        }
        x.setExitHandler (display, handler, nullptr);
    }
}

void DisplayLoss::keepHostAlive()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || juce::JUCEApplicationBase::isStandaloneApp())
        return;

    {
        const std::lock_guard<std::mutex> hold (lock);
        juceConnection = display;
    }
    install (display, juceConnectionLost);
}

void DisplayLoss::keepHostAlive (void* display)
{
    if (display == nullptr || juce::JUCEApplicationBase::isStandaloneApp())
        return;

    {
        const std::lock_guard<std::mutex> hold (lock);
        ours.insert (display);
    }
    install (static_cast<::Display*> (display), ourConnectionLost);
}

bool DisplayLoss::isLost (const void* display)
{
    const std::lock_guard<std::mutex> hold (lock);
    return lost.count (display) != 0;
}

void DisplayLoss::forget (const void* display)
{
    const std::lock_guard<std::mutex> hold (lock);
    ours.erase (display);
    lost.erase (display);
}

#else

void DisplayLoss::keepHostAlive() {}
void DisplayLoss::keepHostAlive (void*) {}
bool DisplayLoss::isLost (const void*) { return false; }
void DisplayLoss::forget (const void*) {}

#endif
