#pragma once

// A plug-in's X connections and the end of their server. JUCE's plug-in wrappers connect to the
// X display as the plug-in loads, editor or not, and with no DISPLAY set they take ":0.0". When
// that server ends, Xlib's default is to end the process, which is the host's: a render server
// or a headless export would go down with an X server it never used. A connection of the
// plug-in is let go instead: Xlib drops its requests from then on, and JUCE's callback for it
// (which the closed socket would call without end) goes. Nothing is done in the Standalone app,
// which JUCE ends with its server.
//
// Every connection opened through JUCE's table of X functions (JUCE's own, the dialog
// placement's, the typed keys') is covered from the moment Xlib hands it out: the plug-in's
// build wraps its `dlsym` lookups of XOpenDisplay and XCloseDisplay (see DisplayLoss.cpp). A
// server that ends while the connection is still being set up makes the open fail.
//
// Once a covered connection is lost, nothing more is sent on it: Xlib drops every request made
// on it, and the requests it keeps unsent are let go after each (Xlib's buffer for them is
// small, and a full one ends in a crash). When it is JUCE's connection, where all the plug-in's
// windows are, they leave the desktop (menus, dialogs and editors of every instance; JUCE's
// requests to destroy them are dropped) and the listeners below are told.
//
// A request of a covered connection that fails (it names a window another program destroyed
// meanwhile) is let go too, where the host's handler of X errors would end the process. Errors
// of the host's own connections still go to that handler.
namespace DisplayLoss
{
    // JUCE's connection, when it has one now, in case it was opened some other way. Safe to
    // call again, from any thread.
    void keepHostAlive();

    // A connection of our own (an X `Display*`): its owner asks `isLost` in its callback and
    // removes that callback itself. Covered already when opened through JUCE's table.
    void keepHostAlive (void* display);
    bool isLost (const void* display);

    // Done by the wrapped XCloseDisplay too; call it before closing a connection otherwise.
    void forget (const void* display);

    // Told on the message thread, once JUCE's connection is lost, after the windows left the
    // desktop; again for each call of leaveLostDisplay. Message thread only. Each editor adds
    // one (through its host window) before it is shown.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void displayLost() = 0;
    };
    void addListener (Listener&);
    void removeListener (Listener&);

    // When JUCE's connection is lost: takes every window of the plug-in off the desktop and
    // tells the listeners (a window put on the desktop after the loss goes too). Nothing
    // otherwise, nor before the first listener was added: without an editor the plug-in has no
    // window, and JUCE's desktop is not made on a broken connection. Message thread only.
    void leaveLostDisplay();
}
