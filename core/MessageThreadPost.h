#pragma once

#include <functional>

// Hands work from any thread to the message thread, also while JUCE shuts down.
//
// JUCE's own MessageManager::callAsync reads the MessageManager from the calling thread with
// no lock, so a worker posting while the message thread deletes it can use a deleted object.
// Here every post runs under one lock, and JUCE's shutdown closes the way (under the same lock)
// just before it deletes the MessageManager: a post either completes before the deletion
// begins, or is refused.
namespace MessageThreadPost
{
    // On the message thread, before starting work whose results will be posted from other
    // threads. Opens the way until JUCE next shuts down (the last plug-in instance of the
    // process going away); calling it while it is open does nothing.
    void open();

    // From any thread: queues `fn` for the message thread and returns true. Returns false, and
    // `fn` never runs, when the way is not open (never opened, or JUCE shut down since) or the
    // message loop has been told to stop.
    bool post (std::function<void()> fn);
}
