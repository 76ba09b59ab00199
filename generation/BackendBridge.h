#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>

class LocalGenerator;

// The one entry for whole-pattern requests: answers locally when it can, else asks the
// generation server. Server requests run on short-lived worker threads and call back there.
//
// No worker outlives what started it. Every wait of a request can be cut short at once: the
// bridge's destructor cancels the requests still running (their callbacks then get an error)
// and joins their threads. Workers of a bridge that is never destroyed are cancelled and joined
// when the library is unloaded or the process exits. A callback must therefore not wait for the
// thread that destroys the bridge.
class BackendBridge
{
public:
    // (Base64 text of a Standard MIDI File, error); an empty error means success.
    using ResultCallback = std::function<void (const juce::String& midiData, const juce::String& error)>;
    // (server answered well, error).
    using HealthCallback = std::function<void (bool ok, const juce::String& error)>;
    // (parsed JSON object, error); the answer is void whenever the error is not empty.
    using AnswerCallback = std::function<void (const juce::var& answer, const juce::String& error)>;

    BackendBridge();
    ~BackendBridge();

    void setLocalGenerator (LocalGenerator* generator) { localGenerator = generator; }

    // Local road with the preset's filters, then generatePattern when it yields nothing.
    void generatePatternWithPreset (const juce::String& genre, const juce::String& presetId, int bpm,
                                    ResultCallback callback);

    // Local road without filters, then the server request.
    void generatePattern (const juce::String& genre, int bpm, ResultCallback callback);

    // GET "/health"; the callback runs on the worker thread.
    void healthCheck (HealthCallback callback);

    void makeGetRequest (const juce::String& url, AnswerCallback callback);
    void makePostRequest (const juce::String& url, const juce::var& data, AnswerCallback callback);

    // The JSON object of an answer, or void with `error` set.
    static juce::var parseJSONResponse (const juce::String& text, juce::String& error);

    LocalGenerator* localGenerator = nullptr;  // not owned
    // "http://" and a numeric IPv4 address, with a port or not: no name is looked up. A request
    // to any other address fails with "Cannot use <address>: <reason>".
    juce::String baseUrl;
    std::atomic<bool> connected { false };

    // Limits of every server request: a server that stalls for longer than the connection
    // time-out (connecting, or between bytes), or takes longer than the deadline in all, fails
    // the request.
    int connectionTimeoutMs = 5000;
    int requestDeadlineMs = 30000;
    static constexpr int maxAnswerBytes = 1024 * 1024;

    // Request workers still running in this process, of all bridges (a worker ends after its
    // callback); a destroyed bridge leaves none of its own.
    static int getNumActiveWorkers() noexcept;

private:
    static std::atomic<int> activeWorkers;

    // One request: its own copies of what it sends and calls, shared by the bridge and the
    // worker thread.
    struct Request;

    // The request threads of the process, with the bridge that started each.
    class Workers;

    bool stopping = false;  // guarded by the workers' lock: no new worker starts

    // The local road: generate, run the preset's filters when a preset id is given, write the
    // file and answer with its Base64 text. False when it yields no bytes (nothing is called).
    bool answerLocally (const juce::String& genre, const juce::String* presetId, const ResultCallback& callback);
    void startRequest (const juce::String& url, const juce::String* body, AnswerCallback callback);

    JUCE_DECLARE_NON_COPYABLE (BackendBridge)
};
