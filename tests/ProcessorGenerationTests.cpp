/*
 * Tests that pattern generation and the backend health check answer each caller exactly once,
 * whether the pattern comes from the local generator or a loopback HTTP server. Generation results
 * must arrive later, on the message thread. deliverInto fills a shared Delivery record on each
 * callback, and isMidiFile checks that the base64 payload parses as a MIDI file. The lifetime
 * tests destroy the processor while requests are still waiting on the server. They also shut JUCE
 * down while a worker keeps posting through MessageThreadPost, which refuses posts after the
 * shutdown until it is opened again.
 */
#include "PluginProcessor.h"
#include "LoopbackHttpServer.h"
#include "MessageThreadPost.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using testing_helpers::LoopbackHttpServer;
using testing_helpers::pumpMessages;

namespace
{
// Held through a shared_ptr so the callback made by deliverInto keeps it alive even if the
// processor, and with it the callback, goes away first.
struct Delivery
{
    // Counts every invocation, so a second delivery for one request shows up as 2.
    int calls = 0;
    bool onMessageThread = false;
    juce::String midiData, error;
};

std::function<void (const juce::String&, const juce::String&)> deliverInto (std::shared_ptr<Delivery> d)
{
    return [d] (const juce::String& midiData, const juce::String& error)
    {
        ++d->calls;
        // Overwritten on each call, so it reflects the thread of the latest delivery.
        d->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        d->midiData = midiData;
        d->error = error;
    };
}

// Returns false for invalid base64 or an empty decode; otherwise it returns whether
// MidiFile::readFrom accepts the bytes.
bool isMidiFile (const juce::String& base64)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, base64) || bytes.getDataSize() == 0)
        return false;
    // With false the stream reads the bytes in place, which works because bytes outlives in.
    juce::MemoryInputStream in (bytes.getData(), bytes.getDataSize(), false);
    juce::MidiFile file;
    return file.readFrom (in, false);
}
}

TEST (ProcessorGeneration, LocalResultArrivesLaterOnTheMessageThreadOncePerRequest)
{
    KorvaloAudioProcessor processor;
    auto first = std::make_shared<Delivery>();
    auto second = std::make_shared<Delivery>();

    processor.generatePatternWithPreset ("Hip Hop & Rap", "standard", 90, deliverInto (first));
    processor.generatePatternWithPreset ("UKG", "", 138, deliverInto (second));

    // Both counts are checked right after the calls return, so a callback run synchronously would
    // fail here.
    EXPECT_EQ (first->calls, 0) << "the callback never runs inside the call";
    EXPECT_EQ (second->calls, 0);

    // Pumps until both callbacks have arrived (up to 5000 ms), then pumps another 200 ms so any
    // duplicate delivery would be counted.
    ASSERT_TRUE (pumpMessages (5000, [&] { return first->calls > 0 && second->calls > 0; }));
    pumpMessages (200);

    for (auto* d : { first.get(), second.get() })
    {
        EXPECT_EQ (d->calls, 1);
        EXPECT_TRUE (d->onMessageThread);
        EXPECT_EQ (d->error, "");
        EXPECT_TRUE (isMidiFile (d->midiData));
    }
}

TEST (ProcessorGeneration, ServerResultIsPostedToTheMessageThread)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        // The default status with an error body: the test expects that error text in the callback
        // and no MIDI.
        r.body = R"({"error": "model not loaded"})";
        return r;
    });

    KorvaloAudioProcessor processor;
    // With the local generator cleared, the request reaches the loopback server, as the recorded
    // request below confirms.
    processor.backendBridge.setLocalGenerator (nullptr);
    processor.backendBridge.baseUrl = server.getBaseUrl();

    auto d = std::make_shared<Delivery>();
    processor.generatePatternWithPreset ("Hip Hop & Rap", "standard", 90, deliverInto (d));

    ASSERT_TRUE (pumpMessages (10000, [&] { return d->calls > 0; }));
    pumpMessages (200);
    EXPECT_EQ (d->calls, 1);
    EXPECT_TRUE (d->onMessageThread);
    EXPECT_EQ (d->midiData, "");
    EXPECT_EQ (d->error, "model not loaded");

    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    // The posted JSON body carries the genre argument under "genre".
    EXPECT_EQ (juce::JSON::parse (requests[0].body)["genre"].toString(), "Hip Hop & Rap");
}

TEST (ProcessorGeneration, ConnectionCheckHandsOnOnlyYesOrNo)
{
    struct Case { int status; const char* body; bool expected; };
    // Only status 200 with exactly "ok" counts as connected; "OK", a non-JSON body and status 500
    // all answer no.
    const Case cases[] = { { 200, R"({"status": "ok"})", true }, { 200, R"({"status": "OK"})", false },
                           { 200, "nope", false }, { 500, R"({"status": "ok"})", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        LoopbackHttpServer server ([&c] (const LoopbackHttpServer::Request&)
        {
            LoopbackHttpServer::Response r;
            r.status = c.status;
            r.body = c.body;
            return r;
        });

        KorvaloAudioProcessor processor;
        processor.backendBridge.baseUrl = server.getBaseUrl();

        juce::WaitableEvent done;
        std::atomic<int> calls { 0 };
        // Starts at the opposite of the expected answer, so the test fails if the callback never
        // writes.
        std::atomic<bool> answer { ! c.expected };
        processor.checkBackendConnection ([&] (bool connected) { answer = connected; ++calls; done.signal(); });

        ASSERT_TRUE (done.wait (10000));
        EXPECT_EQ (answer.load(), c.expected);
        EXPECT_EQ (calls.load(), 1);
    }

    KorvaloAudioProcessor processor;
    // An unused port has nothing listening, so the check must answer no without a server.
    processor.backendBridge.baseUrl = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort());
    juce::WaitableEvent done;
    std::atomic<bool> answer { true };
    processor.checkBackendConnection ([&] (bool connected) { answer = connected; done.signal(); });
    ASSERT_TRUE (done.wait (10000));
    EXPECT_FALSE (answer.load());
}

// The processor goes away while a health check and a server generation are still waiting for
// a slow server: it cancels and joins them, touching nothing of it afterwards, and each caller
// hears once that its request failed.
TEST (ProcessorGenerationLifetime, DestroyedWhileServerRequestsArePending)
{
    // Every answer is delayed 10000 ms, so both requests are still pending when the processor is
    // destroyed.
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& request)
    {
        LoopbackHttpServer::Response r;
        r.delayMs = 10000;
        r.body = request.target == "/health" ? R"({"status": "ok"})" : R"({"patterns": []})";
        return r;
    });

    auto d = std::make_shared<Delivery>();
    auto health = std::make_shared<std::atomic<int>> (0);

    {
        auto processor = std::make_unique<KorvaloAudioProcessor>();
        processor->backendBridge.setLocalGenerator (nullptr);
        processor->backendBridge.baseUrl = server.getBaseUrl();
        // Adds 1 for yes and 100 for no, so a total of exactly 100 means one single "no".
        processor->checkBackendConnection ([health] (bool connected) { *health += connected ? 1 : 100; });
        processor->generatePatternWithPreset ("UKG", "standard", 138, deliverInto (d));
        // Waits until the server has received both requests, so destruction happens while they are
        // in flight.
        ASSERT_TRUE (pumpMessages (10000, [&] { return server.getRequests().size() == 2; }));
    }

    EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 0);
    // Checked before any message pumping: the health answer is delivered during destruction
    // itself.
    EXPECT_EQ (health->load(), 100);

    // The cancelled generation, by contrast, arrives later through the message queue.
    ASSERT_TRUE (pumpMessages (5000, [&] { return d->calls > 0; }));
    pumpMessages (200);
    EXPECT_EQ (health->load(), 100);
    EXPECT_EQ (d->calls, 1);
    EXPECT_TRUE (d->onMessageThread);
    EXPECT_TRUE (d->error.startsWith ("Request cancelled: " + server.getBaseUrl() + "/generate-vae")) << d->error;
}

// Worker results reach the message thread through MessageThreadPost (the processor's generation
// results, the editor's connection answers). A worker keeps posting while the message thread
// shuts JUCE down, as a host's last plug-in instance going away does: every post is queued
// before the MessageManager is deleted or refused, none gets through once the shutdown has
// begun, and none queued before it runs on the MessageManager of the next start. The way opens
// again with that start.
TEST (ProcessorGenerationLifetime, ResultsPostedWhileJuceShutsDownAreQueuedOrDropped)
{
    MessageThreadPost::open();

    std::atomic<bool> shutDown { false }, stop { false };
    std::atomic<int> accepted { 0 }, postsAfterShutdown { 0 }, acceptedAfterShutdown { 0 }, ran { 0 };

    std::thread worker ([&]
    {
        while (! stop.load())
        {
            // Read before posting, so a post counts as after shutdown only if shutdownJuce_GUI had
            // already returned.
            const bool afterShutdown = shutDown.load();
            const bool queued = MessageThreadPost::post ([&ran] { ++ran; });
            accepted += queued ? 1 : 0;

            if (afterShutdown)
            {
                ++postsAfterShutdown;
                acceptedAfterShutdown += queued ? 1 : 0;
            }

            std::this_thread::yield();
        }
    });

    // The worker is joined before any assertion can end the test (a joinable thread would
    // end the program as it goes).
    if (! testing_helpers::waitForCount (accepted, 100))
    {
        stop = true;
        worker.join();
        FAIL() << "the worker's posts were not accepted";
    }
    juce::shutdownJuce_GUI();
    // Set only once shutdownJuce_GUI has returned on this thread, while the worker keeps posting.
    shutDown = true;
    const bool workerPostedAfterShutdown = testing_helpers::waitForCount (postsAfterShutdown, 100);
    stop = true;
    worker.join();
    // Restores a MessageManager for the rest of this test and the tests after it.
    juce::initialiseJuce_GUI();

    ASSERT_TRUE (workerPostedAfterShutdown);
    EXPECT_EQ (acceptedAfterShutdown.load(), 0);
    EXPECT_FALSE (MessageThreadPost::post ([&ran] { ++ran; })) << "closed until opened again";

    MessageThreadPost::open();
    std::atomic<bool> marker { false };
    EXPECT_TRUE (MessageThreadPost::post ([&marker] { marker = true; }));
    EXPECT_TRUE (pumpMessages (5000, [&] { return marker.load(); }));
    pumpMessages (100);
    // ran stays 0 because none of the worker's posts queued before the shutdown ran on the new
    // MessageManager.
    EXPECT_EQ (ran.load(), 0);
}
