#pragma once

// Included after JUCE with JUCE_GUI_BASICS_INCLUDE_XHEADERS set, as the X11 files of ui/host do.
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

#if JUCE_LINUX || JUCE_BSD

// X reports the error of a request to the process's one error handler. DisplayLoss's lets the
// errors of the plug-in's connections go, but a host may have put its own in place after it
// (Xlib's own and GTK 2's end the process). Requests on windows that the host may destroy at any
// time are made inside one of these: it keeps the errors of the requests made on `display`
// during its life (the round trip at its end brings them in), tells whether one failed, and
// hands every other error to the handler that was there. `afterSync`, when given, runs once the
// trap is let go. Message thread only; not nested.
class XErrorTrap
{
public:
    explicit XErrorTrap (::Display* displayToTrap, void (*afterSyncToRun) (::Display*) = nullptr)
        : afterSync (afterSyncToRun)
    {
        jassert (trappedDisplay.load() == nullptr);
        errorSeen = false;
        trappedSerial = NextRequest (displayToTrap);
        trappedDisplay = displayToTrap;
        previous = juce::X11Symbols::getInstance()->xSetErrorHandler (handler);
    }

    ~XErrorTrap()
    {
        auto* display = trappedDisplay.load();
        juce::X11Symbols::getInstance()->xSync (display, False);
        juce::X11Symbols::getInstance()->xSetErrorHandler (previous);
        trappedDisplay = nullptr;

        if (afterSync != nullptr)
            afterSync (display);
    }

    // Whether a request so far failed.
    bool failed() const
    {
        juce::X11Symbols::getInstance()->xSync (trappedDisplay.load(), False);
        return errorSeen;
    }

    XErrorTrap (const XErrorTrap&) = delete;
    XErrorTrap& operator= (const XErrorTrap&) = delete;

private:
    static int handler (::Display* display, XErrorEvent* error)
    {
        if (display == trappedDisplay.load() && error->serial >= trappedSerial.load())
        {
            errorSeen = true;
            return 0;
        }
        const auto next = previous.load();
        return next != nullptr ? next (display, error) : 0;
    }

    void (*afterSync) (::Display*);

    static inline std::atomic<::Display*> trappedDisplay { nullptr };
    static inline std::atomic<unsigned long> trappedSerial { 0 };
    static inline std::atomic<XErrorHandler> previous { nullptr };
    static inline std::atomic<bool> errorSeen { false };
};

#endif
