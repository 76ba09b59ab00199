#include "BackendBridge.h"
#include "JsonWriter.h"
#include "LibraryLifetime.h"
#include "LocalGenerator.h"
#include "SafeJson.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <system_error>

namespace
{
    const char* const postHeaders = "Content-Type: application/json\r\nCache-Control: no-cache, no-store\r\nPragma: no-cache";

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

    juce::WaitableEvent finished;  // the callback has run; the thread is about to end

    // Ends the request: a stream still connecting or reading stops, and one not yet opened
    // is never opened.
    void cancel()
    {
        std::lock_guard<std::mutex> guard (lock);
        cancelled = true;

        if (activeStream != nullptr)
            activeStream->cancel();
    }

    // Runs on the worker thread: fetches, then calls back once.
    void run()
    {
        int status = 0;
        juce::MemoryOutputStream answer;
        const auto outcome = fetch (answer, status);

        switch (outcome)
        {
            case Outcome::cancelled:  callback ({}, "Request cancelled: " + url); break;
            case Outcome::noStream:   callback ({}, "Failed to connect to " + url); break;
            case Outcome::tooLarge:   callback ({}, "Response too large from " + url); break;
            case Outcome::incomplete: callback ({}, "Incomplete response from " + url); break;
            case Outcome::complete:   answerWith (answer.toUTF8(), status); break;
        }

        // What the callback holds goes with the request's thread, as the callback does.
        callback = nullptr;
    }

private:
    enum class Outcome { complete, cancelled, noStream, tooLarge, incomplete };

    std::mutex lock;
    juce::WebInputStream* activeStream = nullptr;  // guarded by lock
    bool cancelled = false;                         // guarded by lock

    bool isCancelled()
    {
        std::lock_guard<std::mutex> guard (lock);
        return cancelled;
    }

    // The whole answer into `answer`; the connection is closed when this returns.
    Outcome fetch (juce::MemoryOutputStream& answer, int& status)
    {
        juce::URL address (url);

        if (isPost)
            address = address.withPOSTData (body);

        // The parameters stay in the address; a body makes the request a POST.
        juce::WebInputStream stream (address, false);

        if (isPost)
            stream.withExtraHeaders (postHeaders);

        stream.withConnectionTimeout (juce::jmax (1, connectionTimeoutMs))
              .withNumRedirectsToFollow (0);

        {
            std::lock_guard<std::mutex> guard (lock);

            if (cancelled)
                return Outcome::cancelled;

            activeStream = &stream;
        }

        // Never leaves with the stream still published.
        struct Unpublish
        {
            Request& r;
            ~Unpublish()
            {
                std::lock_guard<std::mutex> guard (r.lock);
                r.activeStream = nullptr;
            }
        } unpublish { *this };

        const bool connected = stream.connect (nullptr);
        bool failed;
        {
            // A cancel from another thread changes what these read.
            std::lock_guard<std::mutex> guard (lock);
            status = stream.getStatusCode();
            failed = ! connected || stream.isError();
        }

        if (failed)
            return isCancelled() ? Outcome::cancelled : Outcome::noStream;

        const auto started = juce::Time::getMillisecondCounter();
        char buffer[8192];

        for (;;)
        {
            const auto numRead = stream.read (buffer, (int) sizeof (buffer));

            if (numRead <= 0)
                break;

            if (answer.getDataSize() + (size_t) numRead > (size_t) BackendBridge::maxAnswerBytes)
                return Outcome::tooLarge;

            answer.write (buffer, (size_t) numRead);

            if (juce::Time::getMillisecondCounter() - started > (juce::uint32) juce::jmax (1, deadlineMs))
                return Outcome::incomplete;
        }

        std::lock_guard<std::mutex> guard (lock);

        if (cancelled)
            return Outcome::cancelled;

        return stream.isError() ? Outcome::incomplete : Outcome::complete;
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
std::atomic<int> BackendBridge::activeWorkers { 0 };

int BackendBridge::getNumActiveWorkers() noexcept
{
    return activeWorkers.load();
}

BackendBridge::BackendBridge()
    : lifetime (std::make_shared<Lifetime>())
{
    lifetime->owner = this;
}

BackendBridge::~BackendBridge()
{
    {
        std::lock_guard<std::mutex> guard (lifetime->lock);
        lifetime->owner = nullptr;
    }

    stopWorkers();
}

void BackendBridge::joinFinishedWorkers()
{
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (it->request->finished.wait (0))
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

void BackendBridge::stopWorkers()
{
    std::vector<Worker> running;
    {
        std::lock_guard<std::mutex> guard (workersLock);
        stopping = true;
        joinFinishedWorkers();
        running.swap (workers);
    }

    for (auto& worker : running)
        worker.request->cancel();

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + stopTimeoutMs;

    for (auto& worker : running)
    {
        const auto left = juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes());

        if (worker.request->finished.wait (left))
        {
            worker.thread.join();
            continue;
        }

        // Killing a thread inside the network library could leave its locks held: the worker
        // keeps its request (shared) and ends by itself.
        juce::Logger::outputDebugString ("BackendBridge: a request did not stop within "
                                         + juce::String (stopTimeoutMs) + " ms; left to end on its own");

        // Its code must stay loaded, for good: a reference the worker dropped as its last act
        // would be dropped by code of this library, returning into unmapped memory if it was the last.
        LibraryLifetime::keepThisLibraryUntilExit();
        worker.thread.detach();
    }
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

    std::lock_guard<std::mutex> guard (workersLock);
    joinFinishedWorkers();

    // A request asked for while the bridge is going away, or whose worker cannot be started,
    // is dropped: its callback never runs.
    if (stopping)
        return;

    workers.reserve (workers.size() + 1);
    activeWorkers.fetch_add (1);

    try
    {
        std::thread thread ([request]
                            {
                                juce::Thread::setCurrentThreadName ("Korvalo request");
                                request->run();
                                activeWorkers.fetch_sub (1);
                                request->finished.signal();
                            });
        workers.push_back ({ std::move (request), std::move (thread) });
    }
    catch (const std::system_error&)
    {
        activeWorkers.fetch_sub (1);
    }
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

    makeGetRequest (baseUrl + "/health",
                    [life = lifetime, callback = std::move (callback)] (const juce::var& answer, const juce::String& error)
                    {
                        bool ok = false;
                        juce::String reason = error;

                        if (reason.isEmpty())
                        {
                            ok = answer.hasProperty ("status") && answer["status"].toString() == "ok";

                            if (! ok)
                                reason = "Invalid health check response";
                        }

                        {
                            std::lock_guard<std::mutex> guard (life->lock);

                            if (life->owner != nullptr)
                                life->owner->connected = ok;
                        }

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
