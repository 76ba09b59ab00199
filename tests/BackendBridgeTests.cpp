#include "BackendBridge.h"
#include "HeldNameLookups.h"
#include "LibraryLifetime.h"
#include "LoopbackHttpServer.h"
#include "TestHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

using testing_helpers::HeldNameLookups;
using testing_helpers::LoopbackHttpServer;
using testing_helpers::StalledLoopbackServer;
using testing_helpers::pumpMessages;

namespace
{
// What one callback delivered, filled on the worker thread.
struct Outcome
{
    juce::WaitableEvent done;
    std::atomic<int> calls { 0 };
    bool ok = false;
    juce::String text, error;
    bool onMessageThread = true;

    bool wait (int ms = 20000) { return done.wait (ms); }
};

using OutcomePtr = std::shared_ptr<Outcome>;

BackendBridge::HealthCallback healthInto (OutcomePtr o)
{
    return [o] (bool ok, const juce::String& error)
    {
        o->ok = ok;
        o->error = error;
        o->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++o->calls;
        o->done.signal();
    };
}

BackendBridge::ResultCallback resultInto (OutcomePtr o)
{
    return [o] (const juce::String& text, const juce::String& error)
    {
        o->text = text;
        o->error = error;
        o->onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++o->calls;
        o->done.signal();
    };
}

LoopbackHttpServer::Handler answerWith (int status, juce::String body)
{
    return [status, body] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.status = status;
        r.body = body;
        return r;
    };
}

// Base64 text of a small Standard MIDI File holding one note.
juce::String midiBase64 (int note)
{
    juce::MidiMessageSequence seq;
    seq.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) 100), 0);
    seq.addEvent (juce::MidiMessage::noteOff (10, note), 40);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (seq);
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

// Threads of this process with the name the bridge gives its request threads.
juce::Array<juce::File> findRequestThreads()
{
    juce::Array<juce::File> found;
    for (auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "Korvalo request")
            found.add (task);
    return found;
}

int countRequestThreads() { return findRequestThreads().size(); }

// Whether every request thread has gone within `timeoutMs`: a joined thread leaves
// /proc/self/task only once the kernel has released it, a moment after its join returned. A
// thread still waiting on its socket stays far longer than that.
bool requestThreadsGone (int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (countRequestThreads() != 0)
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// Waits until `count` request threads are asleep in a wait for their sockets (the system call
// each is in, as /proc shows it, is poll or select).
bool waitUntilRequestThreadsWait (int count, int timeoutMs = 60000)
{
    const auto inSocketWait = [] (const juce::File& task)
    {
        std::ifstream in (task.getChildFile ("syscall").getFullPathName().toStdString());
        long call = -1;
        in >> call;
        return call == SYS_poll || call == SYS_ppoll || call == SYS_select || call == SYS_pselect6;
    };

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto threads = findRequestThreads();
        if (threads.size() == count && std::all_of (threads.begin(), threads.end(), inSocketWait))
            return true;
        juce::Thread::sleep (2);
    }
    return false;
}

OutcomePtr runHealth (BackendBridge& bridge)
{
    auto o = std::make_shared<Outcome>();
    bridge.healthCheck (healthInto (o));
    EXPECT_TRUE (o->wait());
    return o;
}

OutcomePtr runPattern (BackendBridge& bridge, const juce::String& genre = "Hip Hop & Rap", int bpm = 92)
{
    auto o = std::make_shared<Outcome>();
    bridge.generatePatternWithPreset (genre, "standard", bpm, resultInto (o));
    EXPECT_TRUE (o->wait());
    return o;
}
}

TEST (BackendBridgeHealth, JudgesTheAnswerByStatusAndBody)
{
    struct Case { int status; const char* body; bool ok; const char* error; };
    const Case cases[] = {
        { 200, R"({"status": "ok"})", true, "" },
        { 200, R"({"status": "ok", "model": "x"})", true, "" },
        { 200, R"({"status": "OK"})", false, "Invalid health check response" },
        { 200, R"({"status": "ready"})", false, "Invalid health check response" },
        { 200, R"({"state": "ok"})", false, "Invalid health check response" },
        { 200, "<html>up</html>", false, "Failed to parse JSON response" },
        { 200, "[]", false, "Failed to parse JSON response" },
        { 200, "\"ok\"", false, "Failed to parse JSON response" },
        { 200, "", false, "Failed to parse JSON response" },
        { 500, R"({"error": "warming up"})", false, "warming up" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        LoopbackHttpServer server (answerWith (c.status, c.body));
        ASSERT_TRUE (server.isRunning());

        BackendBridge bridge;
        bridge.baseUrl = server.getBaseUrl();
        bridge.connected = ! c.ok;

        auto o = runHealth (bridge);
        EXPECT_EQ (o->ok, c.ok);
        EXPECT_EQ (o->error, juce::String (c.error));
        EXPECT_EQ (o->calls.load(), 1);
        EXPECT_FALSE (o->onMessageThread);
        EXPECT_EQ (bridge.connected.load(), c.ok);

        auto requests = server.getRequests();
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_EQ (requests[0].method, "GET");
        EXPECT_EQ (requests[0].target, "/health");
    }
}

TEST (BackendBridgeHealth, FailedStatusWithoutErrorTextNamesTheStatus)
{
    LoopbackHttpServer server (answerWith (503, R"({"status": "ok"})"));
    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();

    auto o = runHealth (bridge);
    EXPECT_FALSE (o->ok);
    EXPECT_EQ (o->error, "HTTP status 503 from " + server.getBaseUrl() + "/health");
}

TEST (BackendBridgeHealth, NoServerListening)
{
    BackendBridge bridge;
    bridge.baseUrl = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort());

    auto o = runHealth (bridge);
    EXPECT_FALSE (o->ok);
    EXPECT_EQ (o->error, "Failed to connect to " + bridge.baseUrl + "/health");
    EXPECT_FALSE (bridge.connected.load());
}

TEST (BackendBridgeHealth, FollowsNoRedirect)
{
    LoopbackHttpServer elsewhere (answerWith (200, R"({"status": "ok"})"));
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.status = 302;
        r.extraHeaders = "Location: " + elsewhere.getBaseUrl() + "/health\r\n";
        return r;
    });

    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();

    auto o = runHealth (bridge);
    EXPECT_FALSE (o->ok);
    EXPECT_TRUE (o->error.isNotEmpty());
    EXPECT_TRUE (elsewhere.getRequests().empty());
}

TEST (BackendBridgeHealth, SlowServerWithinTheTimeOutStillAnswers)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.body = R"({"status": "ok"})";
        r.delayMs = 400;
        return r;
    });

    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();
    bridge.connectionTimeoutMs = 3000;

    auto o = runHealth (bridge);
    EXPECT_TRUE (o->ok);
    EXPECT_EQ (o->error, "");
}

TEST (BackendBridgeHealth, ServerThatNeverAnswersFailsAfterTheTimeOut)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.neverAnswer = true;
        return r;
    });

    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();
    bridge.connectionTimeoutMs = 1000;

    auto o = std::make_shared<Outcome>();
    bridge.healthCheck (healthInto (o));
    ASSERT_TRUE (o->wait (15000)) << "a silent server must not hold the request forever";
    EXPECT_FALSE (o->ok);
    EXPECT_EQ (o->error, "Failed to connect to " + bridge.baseUrl + "/health");
}

TEST (BackendBridgePattern, RequestCarriesTheBodyHeadersAndAddress)
{
    LoopbackHttpServer server (answerWith (200, R"({"patterns": [{"midi_data": ")" + midiBase64 (36) + "\"}]}"));
    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();

    auto before = juce::Time::currentTimeMillis();
    auto o = runPattern (bridge, "Hip Hop & Rap", 92);
    auto after = juce::Time::currentTimeMillis();
    EXPECT_EQ (o->error, "");

    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1u);
    const auto& r = requests[0];

    EXPECT_EQ (r.method, "POST");
    ASSERT_TRUE (r.target.startsWith ("/generate-vae?_nocache="));
    auto nocache = r.target.fromFirstOccurrenceOf ("=", false, false);
    EXPECT_TRUE (nocache.containsOnly ("0123456789"));
    EXPECT_GE (nocache.getLargeIntValue(), before);
    EXPECT_LE (nocache.getLargeIntValue(), after);

    EXPECT_EQ (r.headers["content-type"], "application/json");
    EXPECT_EQ (r.headers["cache-control"], "no-cache, no-store");
    EXPECT_EQ (r.headers["pragma"], "no-cache");

    auto body = juce::JSON::parse (r.body);
    auto* object = body.getDynamicObject();
    ASSERT_NE (object, nullptr);

    juce::StringArray keys;
    for (auto& p : object->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "genre,bpm,num_patterns,temperature,threshold,_t");

    EXPECT_EQ (body["genre"].toString(), "Hip Hop & Rap");
    EXPECT_TRUE (body["bpm"].isInt() || body["bpm"].isInt64());
    EXPECT_EQ ((int) body["bpm"], 92);
    EXPECT_EQ ((int) body["num_patterns"], 1);
    EXPECT_DOUBLE_EQ ((double) body["temperature"], 0.8);
    EXPECT_DOUBLE_EQ ((double) body["threshold"], 0.35);
    EXPECT_GE ((juce::int64) body["_t"], before);
    EXPECT_LE ((juce::int64) body["_t"], after);
    EXPECT_FALSE (r.body.contains ("standard")) << "no preset reaches the server";
}

TEST (BackendBridgePattern, AnswersReachTheCallbackOnTheWorker)
{
    const auto first = midiBase64 (36), second = midiBase64 (38);
    const auto notMidi = juce::Base64::toBase64 ("hello there", 11);

    struct Case { int status; juce::String body; juce::String text; juce::String error; };
    const Case cases[] = {
        { 200, R"({"patterns": [{"midi_data": ")" + first + R"("}, {"midi_data": ")" + second + "\"}]}", first, "" },
        { 200, R"({"patterns": []})", "", "No patterns in response" },
        { 200, R"({"patterns": [{}]})", "", "No MIDI data in pattern response" },
        { 200, R"({"patterns": ["x"]})", "", "No MIDI data in pattern response" },
        { 200, R"({"patterns": [{"midi_data": ""}]})", "", "No MIDI data in pattern response" },
        { 200, R"({"patterns": [{"midi_data": null}]})", "", "No MIDI data in pattern response" },
        { 200, R"({"patterns": [{"midi_data": "abc"}]})", "", "No MIDI data in pattern response" },
        { 200, R"({"patterns": [{"midi_data": ")" + notMidi + "\"}]}", "", "No MIDI data in pattern response" },
        { 200, R"({"patterns": "x"})", "", "Invalid response format from backend" },
        { 200, R"({"result": 1})", "", "Invalid response format from backend" },
        { 200, R"({"error": ""})", "", "Invalid response format from backend" },
        { 200, R"({"error": "model not loaded"})", "", "model not loaded" },
        { 200, R"({"patterns": "x", "error": "busy"})", "", "busy" },
        { 200, "[]", "", "Failed to parse JSON response" },
        { 200, "not json", "", "Failed to parse JSON response" },
        { 200, juce::String::repeatedString ("[", 100000), "", "Failed to parse JSON response" },
        { 500, R"({"error": "out of memory"})", "", "out of memory" },
        { 500, R"({"patterns": [{"midi_data": ")" + first + "\"}]}", "", "HTTP status 500 from " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body.substring (0, 80));
        LoopbackHttpServer server (answerWith (c.status, c.body));
        BackendBridge bridge;
        bridge.baseUrl = server.getBaseUrl();

        auto o = runPattern (bridge);
        EXPECT_EQ (o->text, c.text);
        if (c.error.endsWith ("from "))
            EXPECT_TRUE (o->error.startsWith (c.error + server.getBaseUrl() + "/generate-vae?_nocache=")) << o->error;
        else
            EXPECT_EQ (o->error, c.error);
        EXPECT_EQ (o->calls.load(), 1);
        EXPECT_FALSE (o->onMessageThread);
    }
}

// The client reads every framing of an answer that HTTP allows, and an answer cut off inside its
// framing, or one that is not HTTP, is never taken for a whole one.
TEST (BackendBridgeHealth, AnswersFramedEveryWayHttpAllows)
{
    const std::string ok = R"({"status": "ok"})";
    const auto length = std::to_string (ok.size());
    const auto hexLength = [] (size_t n) { std::ostringstream s; s << std::hex << n; return s.str(); };

    struct Case { const char* name; std::string raw; bool ok; const char* errorStart; };
    const Case cases[] = {
        { "length", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + ok, true, "" },
        { "until closed", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + ok, true, "" },
        { "chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "5;name=x\r\n" + ok.substr (0, 5) + "\r\n" + hexLength (ok.size() - 5) + "\r\n" + ok.substr (5)
                     + "\r\n0\r\nX-Trailer: 1\r\n\r\n", true, "" },
        { "after 100 Continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + ok, true, "" },
        { "length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n" + ok, false, "Incomplete response from " },
        { "chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n" + ok, false, "Incomplete response from " },
        { "no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hexLength (ok.size()) + "\r\n" + ok + "\r\n",
          false, "Incomplete response from " },
        { "bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + ok, false, "Incomplete response from " },
        { "head cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5", false, "Failed to connect to " },
        { "not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, "Failed to connect to " },
        { "bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" + ok, false, "Failed to connect to " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server ([&c] (const LoopbackHttpServer::Request&)
        {
            LoopbackHttpServer::Response r;
            r.raw = c.raw;
            return r;
        });

        BackendBridge bridge;
        bridge.baseUrl = server.getBaseUrl();

        auto o = runHealth (bridge);
        EXPECT_EQ (o->ok, c.ok);
        EXPECT_TRUE (o->error.startsWith (c.errorStart)) << o->error;
        EXPECT_EQ (o->calls.load(), 1);
    }
}

// Only plain http to a numeric IPv4 address is asked (no name is looked up); any other address
// fails with the reason, and nothing is sent or looked up.
TEST (BackendBridgeHealth, AddressesItWillNotUseFailWithTheReason)
{
    LoopbackHttpServer server (answerWith (200, R"({"status": "ok"})"));
    const auto port = juce::String (server.getPort());
    const auto lookupsBefore = HeldNameLookups::getNumStarted();

    const juce::String names = "host names are not looked up, only a numeric IPv4 address is used";
    const juce::String ports = "the port is not a number from 1 to 65535";
    struct Case { juce::String base; juce::String reason; };
    const Case cases[] = {
        { "http://localhost:" + port, names },
        { "http://generation" + juce::String (HeldNameLookups::suffix) + ":" + port, names },
        { "http://127.1:" + port, names },
        { "http://[::1]:" + port, "IPv6 addresses are not used, only numeric IPv4 ones" },
        { "http://[::ffff:127.0.0.1]:" + port, "IPv6 addresses are not used, only numeric IPv4 ones" },
        { "https://127.0.0.1:" + port, "only plain http is used" },
        { "ftp://127.0.0.1:" + port, "not an http:// address" },
        { "127.0.0.1:" + port, "not an http:// address" },
        { "http://user@127.0.0.1:" + port, "a user name in the address is not used" },
        { "http://127.0.0.1:99999#" + port, ports },
        { "http://127.0.0.1:x" + port, ports },
        { "http://127.0.0.1:", ports },
        { "http://127.0.0.1:" + port + "/a b", "the address holds spaces, control or non-ASCII characters" },
        { "http://127.0.0.1:" + port + "/a\r\nX-Injected: 1", "the address holds spaces, control or non-ASCII characters" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.base);
        BackendBridge bridge;
        bridge.baseUrl = c.base;

        auto o = runHealth (bridge);
        EXPECT_FALSE (o->ok);
        EXPECT_EQ (o->error, "Cannot use " + bridge.baseUrl + "/health: " + c.reason);
        EXPECT_EQ (o->calls.load(), 1);
        EXPECT_FALSE (o->onMessageThread);
    }

    EXPECT_TRUE (server.getRequests().empty());
    EXPECT_EQ (HeldNameLookups::getNumStarted(), lookupsBefore);

    // The same address in its usable form is asked.
    BackendBridge bridge;
    bridge.baseUrl = "http://127.0.0.1:" + port;
    EXPECT_TRUE (runHealth (bridge)->ok);
}

// The server is asked directly, whatever proxy the environment names (a proxy's own address
// could be a name to look up, and the server listens on this machine).
TEST (BackendBridgeHealth, ProxiesNamedByTheEnvironmentAreNotUsed)
{
    LoopbackHttpServer server (answerWith (200, R"({"status": "ok"})"));
    const auto proxy = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort());
    const char* const variables[] = { "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" };

    for (auto* name : variables)
        setenv (name, proxy.toRawUTF8(), 1);

    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();
    auto o = runHealth (bridge);

    for (auto* name : variables)
        unsetenv (name);

    EXPECT_TRUE (o->ok) << o->error;
    EXPECT_EQ (server.getRequests().size(), 1u);
}

// Servers that keep the answer coming without ever finishing it: a head dribbled a line at a
// time, a body that never ends slowly, and one that never ends fast. Each request fails at the
// limit it reaches first (the deadline, the size cap), and its callback says which.
TEST (BackendBridgeHealth, AnswersThatNeverEndFailAtTheirLimits)
{
    struct Case { const char* name; int trickleMs, chunkBytes, pauseMs; const char* errorStart; };
    const Case cases[] = {
        { "dribbled head", 600000, 0, 0, "Failed to connect to " },
        { "slow endless body", 0, 16, 100, "Incomplete response from " },
        { "fast endless body", 0, 64 * 1024, 0, "Response too large from " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server ([&c] (const LoopbackHttpServer::Request&)
        {
            LoopbackHttpServer::Response r;
            r.trickleMs = c.trickleMs;
            r.endlessChunkBytes = c.chunkBytes;
            r.endlessPauseMs = c.pauseMs;
            return r;
        });

        BackendBridge bridge;
        bridge.baseUrl = server.getBaseUrl();
        bridge.connectionTimeoutMs = 1000;
        bridge.requestDeadlineMs = 2000;

        auto o = runHealth (bridge);
        EXPECT_FALSE (o->ok);
        EXPECT_EQ (o->error, c.errorStart + bridge.baseUrl + "/health");
        EXPECT_EQ (o->calls.load(), 1);
        EXPECT_EQ (server.getRequests().size(), 1u);
    }
}

namespace
{
    void ignoreSignal (int) {}
}

// Signals that land on the request thread while it waits (a host's timers and profilers send
// them) interrupt its system calls; the request goes on and gets its answer.
TEST (BackendBridgeHealth, SignalsWhileItWaitsDoNotEndTheRequest)
{
    constexpr int signalsToSend = 500;
    std::atomic<bool> answer { false };
    LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&)
    {
        // Answers once the test has sent its signals.
        while (! answer.load())
            juce::Thread::sleep (1);

        LoopbackHttpServer::Response r;
        r.body = R"({"status": "ok"})";
        return r;
    });

    struct sigaction handler {}, previous {};
    handler.sa_handler = ignoreSignal;  // no SA_RESTART: every wait it lands in is interrupted
    sigemptyset (&handler.sa_mask);
    ASSERT_EQ (sigaction (SIGUSR2, &handler, &previous), 0);

    // Before the server goes, however the test ends: the server answers, the handler is restored.
    const struct Finally
    {
        std::atomic<bool>& answer;
        const struct sigaction& previous;
        ~Finally() { answer = true; sigaction (SIGUSR2, &previous, nullptr); }
    } finally { answer, previous };

    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();
    bridge.connectionTimeoutMs = 600000;
    bridge.requestDeadlineMs = 600000;

    auto o = std::make_shared<Outcome>();
    bridge.healthCheck (healthInto (o));
    ASSERT_TRUE (pumpMessages (60000, [&] { return server.getRequests().size() == 1; }));

    // Each signal lands while the request thread waits for its socket.
    int sent = 0;
    for (int i = 0; i < signalsToSend; ++i)
    {
        ASSERT_TRUE (waitUntilRequestThreadsWait (1));
        for (const auto& task : findRequestThreads())
            sent += syscall (SYS_tgkill, getpid(), task.getFileName().getIntValue(), SIGUSR2) == 0 ? 1 : 0;
    }

    EXPECT_EQ (o->calls.load(), 0);
    answer = true;
    EXPECT_TRUE (o->wait (60000));
    EXPECT_EQ (sent, signalsToSend);
    EXPECT_TRUE (o->ok) << o->error;
    EXPECT_EQ (o->calls.load(), 1);
}

TEST (BackendBridgePattern, OversizedAnswerIsAnError)
{
    auto huge = R"({"patterns": [{"midi_data": ")" + midiBase64 (36) + R"("}], "pad": ")"
                + juce::String::repeatedString ("x", BackendBridge::maxAnswerBytes) + "\"}";
    LoopbackHttpServer server (answerWith (200, huge));
    BackendBridge bridge;
    bridge.baseUrl = server.getBaseUrl();

    auto o = runPattern (bridge);
    EXPECT_EQ (o->text, "");
    EXPECT_TRUE (o->error.startsWith ("Response too large from " + server.getBaseUrl())) << o->error;
}

TEST (BackendBridgePattern, NoServerListening)
{
    BackendBridge bridge;
    bridge.baseUrl = "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort());

    auto o = runPattern (bridge);
    EXPECT_EQ (o->text, "");
    EXPECT_TRUE (o->error.startsWith ("Failed to connect to " + bridge.baseUrl + "/generate-vae?_nocache=")) << o->error;
    EXPECT_TRUE (o->error.fromFirstOccurrenceOf ("=", false, false).containsOnly ("0123456789"));
}

TEST (BackendBridgePattern, ParseJsonResponseAcceptsOnlyObjects)
{
    struct Case { const char* text; bool object; };
    const Case cases[] = { { "{}", true }, { R"({"a": [1, {"b": 2}]})", true }, { "[]", false }, { "12", false },
                           { "null", false }, { "\"x\"", false }, { "{", false }, { "", false } };

    for (const auto& c : cases)
    {
        juce::String error = "stale";
        auto v = BackendBridge::parseJSONResponse (c.text, error);
        EXPECT_EQ (v.getDynamicObject() != nullptr, c.object) << c.text;
        EXPECT_EQ (error, c.object ? juce::String() : juce::String ("Failed to parse JSON response")) << c.text;
    }
}

// The bridge goes away while its requests are still starting, or waiting for a server that
// answers late or never: it cancels them, each callback hears once that its request was
// cancelled (before the destructor returns), and no worker of the bridge is left running.
TEST (BackendBridgeLifetime, DestroyingCancelsAndJoinsItsPendingRequests)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& request)
    {
        LoopbackHttpServer::Response r;
        r.neverAnswer = request.target.endsWith ("/health");
        r.delayMs = 20000;
        r.body = R"({"patterns": [{"midi_data": ")" + midiBase64 (42) + "\"}]}";
        return r;
    });

    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        const bool waitForTheServer = round % 2 == 1;

        // Each round asks under a path of its own: a request of a round before that the server
        // reads late is not counted as this round's.
        const auto path = "/round" + juce::String (round) + "/";

        auto health = std::make_shared<Outcome>();
        auto pattern = std::make_shared<Outcome>();
        auto bridge = std::make_unique<BackendBridge>();
        bridge->baseUrl = server.getBaseUrl() + path.dropLastCharacters (1);
        bridge->healthCheck (healthInto (health));
        bridge->generatePatternWithPreset ("House & Deep House", "standard", 124, resultInto (pattern));
        EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 2);

        if (waitForTheServer)
            ASSERT_TRUE (pumpMessages (10000, [&] { return server.countRequestsUnder (path) == 2; }));

        bridge.reset();

        EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 0);
        EXPECT_EQ (health->calls.load(), 1);
        EXPECT_EQ (pattern->calls.load(), 1);
        EXPECT_FALSE (health->ok);
        EXPECT_TRUE (health->error.startsWith ("Request cancelled: ")) << health->error;
        EXPECT_EQ (pattern->text, "");
        EXPECT_TRUE (pattern->error.startsWith ("Request cancelled: ")) << pattern->error;
    }
}

// The bridge goes while its requests wait on a server that holds them for as long as the
// client lets it (one that accepts and never answers, one that never accepts), just after they
// began to wait or once they have waited for a while: its destructor cuts the waits short and
// joins the threads, whose callbacks have heard of the cancel; no thread of the bridge is left.
TEST (BackendBridgeLifetime, DestroyedWhileRequestsWaitOnAStalledServerLeavesNoThread)
{
    using Mode = StalledLoopbackServer::Mode;

    for (const auto mode : { Mode::acceptsNeverAnswers, Mode::neverAccepts })
    {
        for (const int waitedMs : { 0, 1000 })
        {
            SCOPED_TRACE ((mode == Mode::neverAccepts ? "never accepts, " : "accepts, never answers, ")
                          + juce::String (waitedMs) + " ms waited");
            StalledLoopbackServer server (mode);
            ASSERT_TRUE (server.isRunning());

            auto health = std::make_shared<Outcome>();
            auto pattern = std::make_shared<Outcome>();
            auto bridge = std::make_unique<BackendBridge>();
            bridge->baseUrl = server.getBaseUrl();

            // Only a cancel can end these waits.
            bridge->connectionTimeoutMs = 600000;
            bridge->requestDeadlineMs = 600000;

            bridge->healthCheck (healthInto (health));
            ASSERT_TRUE (server.waitForClient (60000));
            bridge->generatePattern ("Hip Hop & Rap", 92, resultInto (pattern));
            EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 2);
            ASSERT_TRUE (waitUntilRequestThreadsWait (2));

            juce::Thread::sleep (waitedMs);
            ASSERT_TRUE (waitUntilRequestThreadsWait (2));
            bridge.reset();

            EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 0);
            EXPECT_TRUE (requestThreadsGone()) << countRequestThreads() << " request threads left";
            EXPECT_EQ (health->calls.load(), 1);
            EXPECT_TRUE (health->error.startsWith ("Request cancelled: ")) << health->error;
            EXPECT_EQ (pattern->calls.load(), 1);
            EXPECT_TRUE (pattern->error.startsWith ("Request cancelled: ")) << pattern->error;

            // What an unfixed bridge left running ends before the next round.
            testing_helpers::finishRequestWorkers (60000);
        }
    }
}

// A bridge that is never destroyed (a host that exits with the plug-in still loaded): its
// waiting requests are cut short and their threads joined as the process exits, before the
// exit handlers that were in place before the first request run.
TEST (BackendBridgeLifetime, ProcessExitJoinsTheRequestsOfABridgeNeverDestroyed)
{
    const std::string styleBefore = GTEST_FLAG_GET (death_test_style);
    GTEST_FLAG_SET (death_test_style, "threadsafe");  // a fresh process, with no request made yet
    using Mode = StalledLoopbackServer::Mode;

    for (const auto mode : { Mode::acceptsNeverAnswers, Mode::neverAccepts })
    {
        SCOPED_TRACE (mode == Mode::neverAccepts ? "never accepts" : "accepts, never answers");

        EXPECT_EXIT ({
            std::atexit (+[] { if (! requestThreadsGone()) std::_Exit (3); });

            auto* server = new StalledLoopbackServer (mode);
            auto* bridge = new BackendBridge();
            bridge->baseUrl = server->getBaseUrl();
            bridge->connectionTimeoutMs = 600000;
            bridge->requestDeadlineMs = 600000;
            bridge->healthCheck ([] (bool, const juce::String&) {});

            if (! server->waitForClient (60000) || ! waitUntilRequestThreadsWait (1))
                std::_Exit (2);

            std::exit (0);
        }, ::testing::ExitedWithCode (0), "");
    }

    GTEST_FLAG_SET (death_test_style, styleBefore);
}

// What keeps a library loaded, seen on a small library loaded and unloaded as a host does with
// the plug-in: unkept, its last dlclose unmaps it (the check below sees an unload); kept, it
// stays loaded and callable after the host's last dlclose.
TEST (BackendBridgeLifetime, AKeptLibraryOutlivesItsLastDlclose)
{
    for (const bool keep : { false, true })
    {
        SCOPED_TRACE (keep ? "kept" : "not kept");
        auto* handle = dlopen (KORVALO_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        using Probe = int (*)();
        auto probe = reinterpret_cast<Probe> (dlsym (handle, "korvalo_unload_probe"));
        ASSERT_NE (probe, nullptr);

        if (keep)
        {
            EXPECT_EQ (LibraryLifetime::keepLoadedUntilExit (reinterpret_cast<const void*> (probe)),
                       LibraryLifetime::Kept::untilExit);
        }

        dlclose (handle);

        auto* stillLoaded = dlopen (KORVALO_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ (stillLoaded != nullptr, keep);

        if (stillLoaded != nullptr)
        {
            EXPECT_EQ (probe(), 42);
            dlclose (stillLoaded);
        }
    }
}

// In the test program (as in the Standalone) the shared code is the executable's own: keeping
// it loaded does nothing, and the executable is not mapped a second time.
TEST (BackendBridgeLifetime, TheExecutableIsLeftAsItIs)
{
    const auto countExecutableMappings = []
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/maps").loadFileAsString());
        int count = 0;
        for (auto& line : lines)
            count += line.endsWith (" " + self) ? 1 : 0;
        return count;
    };

    const auto mappingsBefore = countExecutableMappings();
    ASSERT_GT (mappingsBefore, 0);

    EXPECT_EQ (LibraryLifetime::keepLoadedUntilExit (reinterpret_cast<const void*> (&midiBase64)),
               LibraryLifetime::Kept::mainProgram);

    const auto heap = std::make_unique<int> (1);
    EXPECT_EQ (LibraryLifetime::keepLoadedUntilExit (heap.get()), LibraryLifetime::Kept::failed);

    EXPECT_EQ (countExecutableMappings(), mappingsBefore);
}

