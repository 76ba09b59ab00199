#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The X focus given back to a window of the plug-in's that the window manager took it from.
// When a menu or dialog of the window's leaves the screen, or a card shows in it, the manager
// may give the focus to a window of its choice (the host's window that holds the plug-in's, or
// another of the host's), at once or, on a busy machine, much later. From the moment it is
// armed the window takes the focus back from that one window whenever it goes there, for as long
// as a manager on a busy machine may take to choose (`limitMs`), and until the user acts: a click
// anywhere, a key typed in a window that does not hold this one, a window switch by the keyboard
// (the manager takes the keyboard for it) or an activation asked of the manager end it at once,
// and so does the focus going to any other window. It never takes the focus from a window of
// another program, nor from another window of the plug-in's, nor from any window once the time
// is over (a host that focuses a window of its own later means it).
//
// The X server's own reports tell all this to a connection the library's windows share: the
// focus leaving the window, requests to activate a window, grabs of the keyboard, and every key
// and button pressed (the X input extension's raw events; a server without them leaves a click
// on the manager's chosen window untold, and the focus is taken back from it). Nothing runs
// without an X display. Message thread only.
class FocusReturn : private juce::Timer
{
public:
    // `window`: the component whose native window takes the focus back. `isOwn`: whether a
    // component on the desktop (a menu or dialog) is the window's own.
    FocusReturn (juce::Component& window, std::function<bool (const juce::Component&)> isOwn);
    ~FocusReturn();

    // The window has the focus now, or just handed it to itself, or is owed it (a dialog of its
    // own closed): what the window manager does with it from now on is followed. Again while
    // armed: the count of focus taken back starts afresh.
    void arm();
    void disarm();
    bool isArmed() const { return armed; }

    // Called after the focus was taken back.
    std::function<void()> onTakenBack;

    // How often the focus is taken back at most after one arming: a window that keeps taking
    // it again is left with it.
    static constexpr int maxTakes = 16;

    // How long after it is armed the focus is taken back at most, in milliseconds. openbox on a
    // virtual X server gave the focus of a closed chooser to the host's window 0.3 s after the
    // close as the plug-in saw it, and at most 0.75 s with a busy loop on each of the four
    // processors that the server, the manager and the plug-in ran on: four times that.
    static constexpr juce::uint32 limitMs = 3000;

    class Watch;

private:
    friend class Watch;

    void timerCallback() override;
    bool timeIsOver() const;

    juce::Component& window;
    std::function<bool (const juce::Component&)> isOwn;
    std::shared_ptr<Watch> watch;
    bool armed = false;
    unsigned long watchedWindow = 0;  // the native window listened to for its focus
    bool focusHere = false;           // whether it had the focus, by the server's reports so far
    unsigned long chosenFrame = 0;    // the manager's choice, once it made one
    int takes = 0;
    juce::uint32 armedAt = 0;  // juce::Time::getMillisecondCounter() at the last arming

    JUCE_DECLARE_NON_COPYABLE (FocusReturn)
};
