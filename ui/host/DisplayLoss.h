#pragma once

// A plug-in's X connections and the end of their server. JUCE's LV2 wrapper connects to the
// X display as the plug-in loads, editor or not, and with no DISPLAY set it takes ":0.0". When
// that server ends, Xlib's default is to end the process, which is the host's: a render server
// or a headless export would go down with an X server it never used. A connection handed to
// this is let go instead: Xlib drops its requests from then on, and its callback on JUCE's
// loop (which the closed socket would call without end) goes. Nothing is done in the
// Standalone app, which JUCE ends with its server.
namespace DisplayLoss
{
    // JUCE's connection, when it has one now. Safe to call again, from any thread.
    void keepHostAlive();

    // A connection of our own (an X `Display*`): its owner asks `isLost` in its callback and
    // removes that callback itself, and calls `forget` before it closes the connection.
    void keepHostAlive (void* display);
    bool isLost (const void* display);
    void forget (const void* display);
}
