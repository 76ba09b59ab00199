#include "BackendBridge.h"
#include "JsonWriter.h"
#include "LocalGenerator.h"
#include "SafeJson.h"

#include <juce_audio_basics/juce_audio_basics.h>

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

    struct RequestLimits
    {
        int connectionTimeoutMs;
        int deadlineMs;
    };

    // One request, run on its worker thread; touches nothing but its own copies.
    void runRequest (const juce::String& urlText, const juce::String* body, RequestLimits limits,
                     const BackendBridge::AnswerCallback& callback)
    {
        juce::URL url (urlText);

        if (body != nullptr)
            url = url.withPOSTData (*body);

        int status = 0;
        auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                           .withConnectionTimeoutMs (juce::jmax (1, limits.connectionTimeoutMs))
                           .withNumRedirectsToFollow (0)
                           .withStatusCode (&status)
                           .withExtraHeaders (body != nullptr ? postHeaders : "");

        auto started = juce::Time::getMillisecondCounter();
        auto stream = url.createInputStream (options);

        if (stream == nullptr)
        {
            callback ({}, "Failed to connect to " + urlText);
            return;
        }

        juce::MemoryOutputStream answer;
        char buffer[8192];
        bool complete = true, tooLarge = false;

        for (;;)
        {
            auto numRead = stream->read (buffer, (int) sizeof (buffer));

            if (numRead <= 0)
                break;

            if (answer.getDataSize() + (size_t) numRead > (size_t) BackendBridge::maxAnswerBytes)
            {
                tooLarge = true;
                break;
            }

            answer.write (buffer, (size_t) numRead);

            if (juce::Time::getMillisecondCounter() - started > (juce::uint32) juce::jmax (1, limits.deadlineMs))
            {
                complete = false;
                break;
            }
        }

        if (auto* web = dynamic_cast<juce::WebInputStream*> (stream.get()))
            if (web->isError())
                complete = false;

        if (tooLarge)
        {
            callback ({}, "Response too large from " + urlText);
            return;
        }

        if (! complete)
        {
            callback ({}, "Incomplete response from " + urlText);
            return;
        }

        juce::String error;
        auto parsed = BackendBridge::parseJSONResponse (answer.toUTF8(), error);

        if (status < 200 || status > 299)
        {
            // A failed status is never a success; the server's own error text is kept when it sent one.
            if (error.isEmpty() && parsed["error"].toString().isNotEmpty())
                callback ({}, parsed["error"].toString());
            else
                callback ({}, "HTTP status " + juce::String (status) + " from " + urlText);
            return;
        }

        if (error.isNotEmpty())
            callback ({}, error);
        else
            callback (parsed, {});
    }
}

BackendBridge::BackendBridge()
    : lifetime (std::make_shared<Lifetime>())
{
    lifetime->owner = this;
}

BackendBridge::~BackendBridge()
{
    std::lock_guard<std::mutex> guard (lifetime->lock);
    lifetime->owner = nullptr;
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

    RequestLimits limits { connectionTimeoutMs, requestDeadlineMs };
    bool isPost = body != nullptr;
    juce::String bodyText = isPost ? *body : juce::String();

    // A worker that cannot be started drops its request.
    juce::Thread::launch ([url, bodyText, isPost, limits, callback = std::move (callback)]
                          {
                              runRequest (url, isPost ? &bodyText : nullptr, limits, callback);
                          });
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
