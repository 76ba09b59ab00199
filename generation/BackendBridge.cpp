#include "BackendBridge.h"
#include "CancellableHttpRequest.h"
#include "JsonWriter.h"
#include "LocalGenerator.h"
#include "SafeJson.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
    const char* const postHeaders[] = { "Content-Type: application/json", "Cache-Control: no-cache, no-store", "Pragma: no-cache" };

    // Why the bridge will not ask at `url`; empty when it will. Only plain http to a numeric
    // IPv4 address and port is asked: no name is looked up, so nothing of a request can outlast
    // its cancel, and the generation server listens on such an address.
    juce::String whyAddressIsNotUsed (const juce::String& url)
    {
        if (url.startsWithIgnoreCase ("https://"))
            return "only plain http is used";

        if (! url.startsWithIgnoreCase ("http://"))
            return "not an http:// address";

        const auto rest = url.substring (7).upToFirstOccurrenceOf ("#", false, false);
        const auto authorityEnd = rest.indexOfAnyOf ("/?");
        const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

        if (authority.containsChar ('@'))
            return "a user name in the address is not used";

        if (authority.startsWithChar ('['))
            return "IPv6 addresses are not used, only numeric IPv4 ones";

        if (authority.containsChar (':'))
        {
            const auto port = authority.fromFirstOccurrenceOf (":", false, false);

            if (port.isEmpty() || port.length() > 5 || ! port.containsOnly ("0123456789")
                || port.getIntValue() < 1 || port.getIntValue() > 65535)
                return "the port is not a number from 1 to 65535";
        }

        in_addr address {};

        if (inet_pton (AF_INET, authority.upToFirstOccurrenceOf (":", false, false).toRawUTF8(), &address) != 1)
            return "host names are not looked up, only a numeric IPv4 address is used";

        // Printable ASCII only: nothing can end the request line early.
        for (auto p = rest.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p <= 0x20 || *p >= 0x7f)
                return "the address holds spaces, control or non-ASCII characters";

        return {};
    }

    // MIDI data from the server counts only when it is Base64 text of a readable MIDI file.
    bool isDecodableMidi (const juce::var& value)
    {
        if (! value.isString())
            return false;

        auto text = value.toString();

        if (text.isEmpty())
            return false;

        juce::MemoryOutputStream bytes;

        if (! juce::Base64::convertFromBase64 (bytes, text) || bytes.getDataSize() == 0)
            return false;

        juce::MemoryInputStream in (bytes.getData(), bytes.getDataSize(), false);
        juce::MidiFile file;
        return file.readFrom (in, false);
    }
}

//==============================================================================
struct BackendBridge::Request
{
    juce::String url, body;
    bool isPost = false;
    int connectionTimeoutMs = 0, deadlineMs = 0;
    AnswerCallback callback;

    std::atomic<bool> finished { false };  // the callback has run; the thread is about to end

    // Ends the request from any thread: a wait in progress stops at once, and one not yet
    // begun never begins.
    void cancel() noexcept { exchange.cancel(); }

    // Runs on the worker thread: fetches, then calls back once.
    void run()
    {
        if (const auto reason = whyAddressIsNotUsed (url); reason.isNotEmpty())
            callback ({}, "Cannot use " + url + ": " + reason);
        else
            fetch();

        // What the callback holds goes with the request's thread, as the callback does.
        callback = nullptr;
    }

private:
    using Outcome = CancellableHttpRequest::Outcome;

    CancellableHttpRequest exchange;

    void fetch()
    {
        CancellableHttpRequest::Options options;
        options.url = url;
        options.postBody = isPost ? &body : nullptr;
        if (isPost)
            options.headers = juce::StringArray (postHeaders, juce::numElementsInArray (postHeaders));
        options.idleTimeoutMs = connectionTimeoutMs;
        options.deadlineMs = deadlineMs;
        options.maxBodyBytes = (size_t) BackendBridge::maxAnswerBytes;

        int status = 0;
        juce::MemoryBlock answer;

        switch (exchange.perform (options, status, answer))
        {
            case Outcome::cancelled:    callback ({}, "Request cancelled: " + url); break;
            case Outcome::noConnection: callback ({}, "Failed to connect to " + url); break;
            case Outcome::tooLarge:     callback ({}, "Response too large from " + url); break;
            case Outcome::incomplete:   callback ({}, "Incomplete response from " + url); break;
            case Outcome::complete:     answerWith (answer.toString(), status); break;
        }
    }

    void answerWith (const juce::String& text, int status)
    {
        juce::String error;
        auto parsed = BackendBridge::parseJSONResponse (text, error);

        if (status < 200 || status > 299)
        {
            // A failed status is never a success; the server's own error text is kept when it sent one.
            if (error.isEmpty() && parsed["error"].toString().isNotEmpty())
                callback ({}, parsed["error"].toString());
            else
                callback ({}, "HTTP status " + juce::String (status) + " from " + url);
            return;
        }

        if (error.isNotEmpty())
            callback ({}, error);
        else
            callback (parsed, {});
    }
};

//==============================================================================
// Owns every request thread of the process. A bridge cancels and joins its own when it goes;
// the threads of bridges never destroyed are cancelled and joined at library unload or process
// exit.
class BackendBridge::Workers
{
public:
    static Workers& get()
    {
        // Never destroyed: a bridge may still go after the exit hook has run.
        static auto* workers = new Workers();

        // Made with the first request, so it runs before whatever existed by then is destroyed.
        static const struct ExitHook
        {
            ~ExitHook() { workers->stop (nullptr); }
        } exitHook;

        return *workers;
    }

    // Starts the request's thread; false (nothing started) when the owner is stopping, the
    // process is exiting, or no thread can be made.
    bool launch (BackendBridge& owner, std::shared_ptr<Request> request)
    {
        std::lock_guard<std::mutex> guard (lock);
        joinFinished();

        if (closed || owner.stopping)
            return false;

        workers.reserve (workers.size() + 1);
        activeWorkers.fetch_add (1);

        try
        {
            std::thread thread ([request]
                                {
                                    juce::Thread::setCurrentThreadName ("Korvalo request");
                                    request->run();
                                    activeWorkers.fetch_sub (1);
                                    request->finished.store (true);
                                });
            workers.push_back ({ &owner, std::move (request), std::move (thread) });
            return true;
        }
        catch (const std::exception&)  // no thread (system_error), or no memory for its start
        {
            activeWorkers.fetch_sub (1);
            return false;
        }
    }

    // Cancels and joins the threads of `owner`, which starts no more, and returns once none of
    // them runs (also those that a stop on another thread took); with no owner, every thread,
    // and none starts from then on.
    void stop (BackendBridge* owner)
    {
        std::vector<Worker> stopped;
        {
            std::lock_guard<std::mutex> guard (lock);

            if (owner != nullptr)
                owner->stopping = true;
            else
                closed = true;

            for (auto it = workers.begin(); it != workers.end();)
            {
                if (owner == nullptr || it->owner == owner)
                {
                    beingStopped.push_back (it->owner);
                    stopped.push_back (std::move (*it));
                    it = workers.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }

        for (auto& worker : stopped)
            worker.request->cancel();

        for (auto& worker : stopped)
        {
            // A callback that destroyed its own bridge: its thread ends by itself once the
            // callback returns, and is joined with the next request or at exit.
            const bool isThisThread = worker.thread.get_id() == std::this_thread::get_id();

            if (! isThisThread)
                worker.thread.join();

            std::lock_guard<std::mutex> guard (lock);
            beingStopped.erase (std::find (beingStopped.begin(), beingStopped.end(), worker.owner));

            if (isThisThread)
            {
                // Taken back into the list, to be joined later. Should that fail for want of
                // memory, the thread is let go rather than destroyed joinable: it is in its
                // last callback and touches nothing of the bridge.
                try
                {
                    workers.push_back ({ nullptr, std::move (worker.request), std::move (worker.thread) });
                }
                catch (const std::exception&)
                {
                    if (worker.thread.joinable())
                        worker.thread.detach();
                }
            }
        }

        std::unique_lock<std::mutex> guard (lock);
        stoppedOne.notify_all();

        if (owner != nullptr)
            stoppedOne.wait (guard, [&] { return std::find (beingStopped.begin(), beingStopped.end(), owner) == beingStopped.end(); });
    }

private:
    struct Worker
    {
        const BackendBridge* owner;
        std::shared_ptr<Request> request;
        std::thread thread;
    };

    std::mutex lock;
    std::condition_variable stoppedOne;
    std::vector<Worker> workers;                      // guarded by lock
    std::vector<const BackendBridge*> beingStopped;   // guarded by lock: the owner of each worker a stop is joining
    bool closed = false;                              // guarded by lock

    // With the lock held: threads whose request has ended are about to end too.
    void joinFinished()
    {
        for (auto it = workers.begin(); it != workers.end();)
        {
            if (it->request->finished.load() && it->thread.get_id() != std::this_thread::get_id())
            {
                it->thread.join();
                it = workers.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
};

//==============================================================================
std::atomic<int> BackendBridge::activeWorkers { 0 };

int BackendBridge::getNumActiveWorkers() noexcept
{
    return activeWorkers.load();
}

BackendBridge::BackendBridge() = default;

BackendBridge::~BackendBridge()
{
    Workers::get().stop (this);
}

juce::var BackendBridge::parseJSONResponse (const juce::String& text, juce::String& error)
{
    SafeJson::Limits limits;
    limits.maxBytes = (size_t) maxAnswerBytes;
    auto parsed = SafeJson::parse (text, limits);

    if (parsed.getDynamicObject() != nullptr)
    {
        error.clear();
        return parsed;
    }

    error = "Failed to parse JSON response";
    return {};
}

void BackendBridge::startRequest (const juce::String& url, const juce::String* body, AnswerCallback callback)
{
    jassert (callback != nullptr);

    auto request = std::make_shared<Request>();
    request->url = url;
    request->isPost = body != nullptr;
    request->body = body != nullptr ? *body : juce::String();
    request->connectionTimeoutMs = connectionTimeoutMs;
    request->deadlineMs = requestDeadlineMs;
    request->callback = std::move (callback);

    // A request asked for while the bridge is going away, or whose worker cannot be started,
    // is dropped: its callback never runs.
    Workers::get().launch (*this, std::move (request));
}

void BackendBridge::makeGetRequest (const juce::String& url, AnswerCallback callback)
{
    startRequest (url, nullptr, std::move (callback));
}

void BackendBridge::makePostRequest (const juce::String& url, const juce::var& data, AnswerCallback callback)
{
    auto body = JsonWriter::toString (data);
    startRequest (url, &body, std::move (callback));
}

void BackendBridge::healthCheck (HealthCallback callback)
{
    jassert (callback != nullptr);

    // The bridge joins this worker before its members go.
    makeGetRequest (baseUrl + "/health",
                    [this, callback = std::move (callback)] (const juce::var& answer, const juce::String& error)
                    {
                        bool ok = false;
                        juce::String reason = error;

                        if (reason.isEmpty())
                        {
                            ok = answer.hasProperty ("status") && answer["status"].toString() == "ok";

                            if (! ok)
                                reason = "Invalid health check response";
                        }

                        connected = ok;
                        callback (ok, reason);
                    });
}

bool BackendBridge::answerLocally (const juce::String& genre, const juce::String* presetId, const ResultCallback& callback)
{
    if (localGenerator == nullptr)
        return false;

    auto& generator = *localGenerator;
    auto internalGenre = generator.mapGenreToInternal (genre);

    if (! generator.hasGenre (genre))
    {
        auto available = generator.getAvailableGenres();

        if (available.isEmpty())
            return false;

        internalGenre = available[0];
    }

    auto pattern = generator.patternGenerator->generate (internalGenre, 0.8f);

    if (presetId != nullptr && presetId->isNotEmpty() && generator.patternFilter != nullptr)
    {
        for (auto& preset : generator.patternFilter->getPresetsForGenre (internalGenre))
        {
            if (preset.id == *presetId)
            {
                generator.patternFilter->applyFilters (pattern, preset.filters);
                break;
            }
        }
    }

    juce::MemoryOutputStream bytes;

    if (! generator.createMidiFile (pattern).writeTo (bytes, 1) || bytes.getDataSize() == 0)
        return false;

    callback (juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize()), {});
    return true;
}

void BackendBridge::generatePatternWithPreset (const juce::String& genre, const juce::String& presetId, int bpm,
                                               ResultCallback callback)
{
    jassert (callback != nullptr);

    if (answerLocally (genre, &presetId, callback))
        return;

    generatePattern (genre, bpm, std::move (callback));
}

void BackendBridge::generatePattern (const juce::String& genre, int bpm, ResultCallback callback)
{
    jassert (callback != nullptr);

    if (answerLocally (genre, nullptr, callback))
        return;

    auto* body = new juce::DynamicObject();
    body->setProperty ("genre", genre);
    body->setProperty ("bpm", bpm);
    body->setProperty ("num_patterns", 1);
    body->setProperty ("temperature", 0.8);
    body->setProperty ("threshold", 0.35);
    body->setProperty ("_t", juce::Time::currentTimeMillis());

    auto url = baseUrl + "/generate-vae?_nocache=" + juce::String (juce::Time::currentTimeMillis());

    makePostRequest (url, juce::var (body),
                     [callback = std::move (callback)] (const juce::var& answer, const juce::String& error)
                     {
                         if (error.isNotEmpty())
                         {
                             callback ({}, error);
                             return;
                         }

                         auto patterns = answer["patterns"];

                         if (patterns.isArray())
                         {
                             if (patterns.size() == 0)
                             {
                                 callback ({}, "No patterns in response");
                                 return;
                             }

                             auto first = patterns[0];

                             // Empty or undecodable MIDI data carries no pattern: an error, not a success.
                             if (first.getDynamicObject() != nullptr && first.hasProperty ("midi_data") && isDecodableMidi (first["midi_data"]))
                                 callback (first["midi_data"].toString(), {});
                             else
                                 callback ({}, "No MIDI data in pattern response");

                             return;
                         }

                         // An empty "error" text would read as success.
                         if (answer.hasProperty ("error") && answer["error"].toString().isNotEmpty())
                             callback ({}, answer["error"].toString());
                         else
                             callback ({}, "Invalid response format from backend");
                     });
}
