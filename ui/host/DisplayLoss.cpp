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

    // libX11 1.7 and later; looked up as JUCE loads libX11, at run time.
    SetExitHandler findSetExitHandler()
    {
        static const auto function = []
        {
            auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
            auto* found = library != nullptr ? reinterpret_cast<SetExitHandler> (dlsym (library, "XSetIOErrorExitHandler")) : nullptr;
            if (library != nullptr)
                dlclose (library);
            return found;
        }();
        return function;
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
        juce::X11Symbols::getInstance()->xUnlockDisplay (display);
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
        const int fd = juce::X11Symbols::getInstance()->xConnectionNumber (display);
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
        auto* setExitHandler = findSetExitHandler();
        if (setExitHandler == nullptr)
            return;

        {
            const std::lock_guard<std::mutex> hold (lock);
            if (! handlerInstalled)
            {
                LibraryLifetime::keepThisLibraryUntilExit();
                previousHandler = juce::X11Symbols::getInstance()->xSetIOErrorHandler (ioErrorHandler);
                handlerInstalled = true;
            }
        }
        setExitHandler (display, handler, nullptr);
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
