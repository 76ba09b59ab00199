#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// One plain HTTP/1.1 exchange with a numeric IPv4 address, over a socket of its own. Every wait
// in it (connecting, sending, receiving) also watches a wake-up descriptor, so cancel() from any
// thread ends it at once, whatever it is doing: nothing in it waits on anything else. No name
// is looked up (a lookup could not be cut short), no redirect is followed, no connection kept.
class CancellableHttpRequest
{
public:
    enum class Outcome
    {
        complete,      // a whole answer: its status and body
        cancelled,     // cancel() was called
        noConnection,  // no connection, or no answer head within the idle time-out
        tooLarge,      // the body is longer than the limit
        incomplete     // the body was cut off, stalled or ran past the deadline
    };

    struct Options
    {
        juce::String url;             // "http://<IPv4 address>[:port][/path][?query]"
        juce::String extraHeaders;    // header lines separated by CRLF
        const juce::String* postBody = nullptr;  // set: a POST with this body, else a GET
        int idleTimeoutMs = 5000;     // longest wait for the connection or for the next bytes
        int deadlineMs = 30000;       // the whole exchange
        size_t maxBodyBytes = 1024 * 1024;
    };

    CancellableHttpRequest();
    ~CancellableHttpRequest();

    // Runs the exchange on the calling thread; on `complete`, the answer's status and body.
    Outcome perform (const Options& options, int& status, juce::MemoryBlock& body);

    // From any thread, at any time (before perform too): perform returns `cancelled` at once.
    void cancel() noexcept;

private:
    class Exchange;

    int wakeFd = -1;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE (CancellableHttpRequest)
};
