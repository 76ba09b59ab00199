#pragma once

#include "LibraryLifetime.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

// One HTTP exchange through libcurl, in a multi handle of its own whose every wait cancel()
// wakes from any thread: perform then returns at once, whatever it was doing, and nothing in it
// waits on anything else. A name lookup in progress is left to libcurl's resolver thread, which
// ends by itself and touches nothing of ours; libcurl stays loaded until the process exits, so
// that thread never runs unloaded code. No connection is kept for a later exchange.
class CancellableHttpRequest
{
public:
    enum class Outcome
    {
        complete,      // a whole answer: its status and body
        cancelled,     // cancel() was called
        noConnection,  // no connection, or no whole answer head (within the time-outs, the head limit, a head that is not HTTP)
        tooLarge,      // the body is longer than the limit
        incomplete     // the body was cut off, malformed, stalled or ran past the deadline
    };

    struct Options
    {
        juce::String url;
        juce::StringArray headers;               // "Name: value" lines sent with the request
        const juce::String* postBody = nullptr;  // set: a POST with this body, else a GET
        int idleTimeoutMs = 5000;                // longest wait for the connection or for the next bytes of the answer
        int deadlineMs = 30000;                  // the whole exchange; 0: no limit
        size_t maxBodyBytes = 1024 * 1024;
        int maxRedirects = 0;                    // redirects followed; 0: none
        bool httpsToo = false;                   // https allowed (also for redirects), else plain http only
        bool proxyFromEnvironment = false;       // else no proxy, whatever the environment says
        juce::String userAgent;                  // empty: none sent
    };

    // Longest answer head taken (status line and headers, all of them).
    static constexpr size_t maxHeadBytes = 64 * 1024;

    CancellableHttpRequest() = default;
    ~CancellableHttpRequest() = default;

    // Runs the exchange on the calling thread; on `complete`, the answer's status and body.
    Outcome perform (const Options& options, int& status, juce::MemoryBlock& body);

    // From any thread, at any time (before perform too): perform returns `cancelled` at once.
    void cancel() noexcept;

    // Keeps libcurl loaded until the process exits (perform does it before its first exchange).
    static LibraryLifetime::Kept keepLibcurlLoaded();

private:
    std::atomic<bool> cancelled { false };
    std::mutex lock;
    void* activeMulti = nullptr;  // the exchange's multi handle while perform runs; guarded by lock

    JUCE_DECLARE_NON_COPYABLE (CancellableHttpRequest)
};
