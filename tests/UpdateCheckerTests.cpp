#include "HeldNameLookups.h"
#include "LoopbackHttpServer.h"
#include "StatusTestUtils.h"
#include "SystemLauncher.h"
#include "UpdateChecker.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <atomic>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using testing_helpers::LoopbackHttpServer;
using testing_helpers::pumpMessages;

namespace
{
const juce::String downloadsPage = "https://downloads.korvalo.invalid/latest";

LoopbackHttpServer::Response answerWith (const juce::String& body, int status = 200)
{
    LoopbackHttpServer::Response r;
    r.status = status;
    r.body = body;
    return r;
}

// Runs one check against `serverUrl` and waits for its delivery on the message thread.
std::optional<UpdateChecker::UpdateInfo> runCheck (const juce::String& serverUrl)
{
    std::optional<UpdateChecker::UpdateInfo> result;
    UpdateChecker checker (serverUrl, downloadsPage);
    checker.onUpdateCheckComplete = [&] (const UpdateChecker::UpdateInfo& info) { result = info; };
    EXPECT_TRUE (checker.startCheck());
    pumpMessages (15000, [&] { return result.has_value(); });
    return result;
}

juce::String versionAnswer (const juce::String& version)
{
    return "{\"version\": \"" + version + "\", \"download_url\": \"\", \"release_notes\": \"\"}";
}

// Names of this process's threads, from /proc.
juce::StringArray getThreadNames()
{
    juce::StringArray names;
    for (auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());
    return names;
}
}

TEST (UpdateCheckerVersion, ParsesLikeAtoiBeforeTheFirstDash)
{
    struct Case { const char* text; UpdateChecker::VersionTriple expected; };
    const Case cases[] = {
        { "1.2.3-x", { 1, 2, 3 } },
        { " 2.x", { 2, 0, 0 } },
        { "1..3", { 1, 0, 3 } },
        { "", { 0, 0, 0 } },
        { "0.9.1", { 0, 9, 1 } },
        { "0.9.1.7", { 0, 9, 1 } },
        { "0.10", { 0, 10, 0 } },
        { "1", { 1, 0, 0 } },
        { "rev2.0.0", { 0, 0, 0 } },
        { "-1.2.3", { 0, 0, 0 } },         // nothing before the first dash
        { "+4.-5.6", { 4, 0, 0 } },        // cut at the dash of "-5"
        { "3a.4b.5c", { 3, 4, 5 } },
        { "99999999999.1.1", { 2147483647, 1, 1 } },
        { "1.2.3-rc.4-x", { 1, 2, 3 } },
    };

    for (auto& c : cases)
        EXPECT_EQ (UpdateChecker::parseVersion (c.text), c.expected) << "\"" << c.text << "\"";
}

TEST (UpdateCheckerAnswer, InterpretsTheThreeKeys)
{
    const juce::String server = "https://updates.korvalo.invalid";

    auto info = UpdateChecker::interpretAnswer (juce::JSON::parse (
        R"({"version":"1.0.0","download_url":"https://updates.korvalo.invalid/get/1.0.0","release_notes":"Faster loading","extra":1})"),
        server, downloadsPage);
    EXPECT_TRUE (info.updateAvailable);
    EXPECT_EQ (info.latestVersion, "1.0.0");
    EXPECT_EQ (info.currentVersion, KORVALO_VERSION);
    EXPECT_EQ (info.downloadUrl, "https://updates.korvalo.invalid/get/1.0.0");
    EXPECT_EQ (info.releaseNotes, "Faster loading");

    // Missing keys, an empty address and numbers as text.
    info = UpdateChecker::interpretAnswer (juce::JSON::parse (R"({"version":2,"download_url":"","release_notes":7})"),
                                           server, downloadsPage);
    EXPECT_TRUE (info.updateAvailable);
    EXPECT_EQ (info.latestVersion, "2");
    EXPECT_EQ (info.downloadUrl, downloadsPage);
    EXPECT_EQ (info.releaseNotes, "7");

    // Not an object, or no version: nothing newer, the defaults kept.
    for (auto* text : { "[{\"version\":\"9.0.0\"}]", "\"9.0.0\"", "{}", "{\"version\":\"\"}" })
    {
        info = UpdateChecker::interpretAnswer (juce::JSON::parse (text), server, downloadsPage);
        EXPECT_FALSE (info.updateAvailable) << text;
        EXPECT_EQ (info.downloadUrl, downloadsPage) << text;
        EXPECT_EQ (info.currentVersion, "0.9.1") << text;
    }
}

TEST (UpdateCheckerAnswer, AcceptsOnlyPlainHttpsAddressesOnTheUpdateHost)
{
    const juce::String server = "https://Updates.Korvalo.invalid:8443";

    struct Case { juce::String url; bool accepted; };
    const Case cases[] = {
        { "https://updates.korvalo.invalid/get/korvalo-1.0.0.tar.gz", true },
        { "HTTPS://UPDATES.KORVALO.INVALID/get?v=1.0.0&os=linux#x", true },
        { "https://updates.korvalo.invalid:9000/get", true },
        { "", false },
        { "http://updates.korvalo.invalid/get", false },
        { "ftp://updates.korvalo.invalid/get", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://evil.invalid/get", false },
        { "https://updates.korvalo.invalid.evil.invalid/get", false },
        { "https://updates.korvalo.invalid@evil.invalid/get", false },
        { "https://updates.korvalo.invalid/$(touch $HOME/pwned)", false },
        { "https://updates.korvalo.invalid/$(id)", false },
        { "https://updates.korvalo.invalid/a'b", false },
        { "https://updates.korvalo.invalid/a\"b", false },
        { "https://updates.korvalo.invalid/a`id`", false },
        { "https://updates.korvalo.invalid/a b", false },
        { "https://updates.korvalo.invalid/a\nb", false },
        { juce::String ("https://updates.korvalo.invalid/") + juce::String::fromUTF8 ("\xc3\xa9"), false },
        { "https://updates.korvalo.invalid/" + juce::String::repeatedString ("a", 1024), false },
        { "https:///get", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (UpdateChecker::isAcceptableDownloadUrl (c.url, server), c.accepted) << c.url;

    // A server without a host accepts nothing.
    EXPECT_FALSE (UpdateChecker::isAcceptableDownloadUrl ("https://updates.korvalo.invalid/get", ""));

    UpdateChecker checker (server, downloadsPage);
    EXPECT_EQ (checker.getAddressToOpen (""), downloadsPage);
    EXPECT_EQ (checker.getAddressToOpen ("https://evil.invalid/x"), downloadsPage);
    EXPECT_EQ (checker.getAddressToOpen ("https://updates.korvalo.invalid/x"), "https://updates.korvalo.invalid/x");
}

TEST (UpdateCheckerRequest, NewerVersionsAgainstTheBuiltInOne)
{
    struct Case { juce::String body; int status; bool newer; };
    const Case cases[] = {
        { versionAnswer ("0.9.1"), 200, false },
        { versionAnswer ("0.9.1-rc2"), 200, false },
        { versionAnswer ("0.9.1.7"), 200, false },
        { versionAnswer ("rev2.0.0"), 200, false },
        { versionAnswer ("0.9.0"), 200, false },
        { "<html><body>404 Not Found</body></html>", 404, false },
        { "", 200, false },
        { versionAnswer ("0.9.2"), 200, true },
        { versionAnswer ("0.10"), 200, true },
        { versionAnswer ("1"), 200, true },
        { versionAnswer ("1.0.0-beta"), 200, true },
        { versionAnswer ("2.0.0"), 404, true },  // any JSON object counts, whatever the status
    };

    for (auto& c : cases)
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request&) { return answerWith (c.body, c.status); });
        auto info = runCheck (server.getBaseUrl());

        ASSERT_TRUE (info.has_value()) << c.body;
        EXPECT_EQ (info->updateAvailable, c.newer) << c.body;

        auto requests = server.getRequests();
        ASSERT_EQ (requests.size(), 1u) << c.body;
        EXPECT_EQ (requests[0].method, "GET");
        EXPECT_EQ (requests[0].target, "/version");
    }
}

TEST (UpdateCheckerRequest, NoServerGivesAResultWithoutUpdate)
{
    auto info = runCheck ("http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort()));
    ASSERT_TRUE (info.has_value());
    EXPECT_FALSE (info->updateAvailable);
    EXPECT_EQ (info->downloadUrl, downloadsPage);
    EXPECT_TRUE (info->latestVersion.isEmpty());
}

TEST (UpdateCheckerRequest, AnswersAboveTheSizeCapCountAsNoAnswer)
{
    auto padded = [] (int bytes)
    {
        return "{\"version\":\"9.0.0\",\"release_notes\":\"" + juce::String::repeatedString ("n", bytes) + "\"}";
    };

    LoopbackHttpServer big ([&] (const LoopbackHttpServer::Request&) { return answerWith (padded (UpdateChecker::maxAnswerBytes)); });
    auto info = runCheck (big.getBaseUrl());
    ASSERT_TRUE (info.has_value());
    EXPECT_FALSE (info->updateAvailable);

    LoopbackHttpServer fits ([&] (const LoopbackHttpServer::Request&) { return answerWith (padded (UpdateChecker::maxAnswerBytes - 100)); });
    info = runCheck (fits.getBaseUrl());
    ASSERT_TRUE (info.has_value());
    EXPECT_TRUE (info->updateAvailable);
}

TEST (UpdateCheckerRequest, FollowsAtMostFiveRedirects)
{
    for (int hops : { 5, 6 })
    {
        LoopbackHttpServer server ([hops] (const LoopbackHttpServer::Request& request)
        {
            const int n = request.target == "/version" ? 0 : request.target.fromFirstOccurrenceOf ("/r", false, false).getIntValue();
            if (n < hops)
            {
                auto r = answerWith ({}, 302);
                r.extraHeaders = "Location: /r" + juce::String (n + 1) + "\r\n";
                return r;
            }
            return answerWith (versionAnswer ("3.0.0"));
        });

        auto info = runCheck (server.getBaseUrl());
        ASSERT_TRUE (info.has_value());
        EXPECT_EQ (info->updateAvailable, hops == 5) << hops << " redirects";
    }
}

TEST (UpdateCheckerRequest, EmptySettingsMakeNoRequest)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return answerWith (versionAnswer ("9.0.0")); });

    bool delivered = false;
    {
        UpdateChecker noServer ("", downloadsPage);
        UpdateChecker noPage (server.getBaseUrl(), "");
        noServer.onUpdateCheckComplete = noPage.onUpdateCheckComplete = [&] (const auto&) { delivered = true; };
        EXPECT_FALSE (noServer.startCheck());
        EXPECT_FALSE (noPage.startCheck());
        pumpMessages (300);
    }

    // The default build leaves both settings empty.
    {
        UpdateChecker::clearConfigurationForTesting();
        UpdateChecker configured;
        EXPECT_EQ (configured.getServerUrl(), UpdateChecker::getConfiguredServerUrl());
        if (configured.getServerUrl().isEmpty())
        {
            EXPECT_FALSE (configured.startCheck());
        }
    }

    EXPECT_FALSE (delivered);
    EXPECT_TRUE (server.getRequests().empty());
}

TEST (UpdateCheckerRequest, TestConfigurationReachesNewCheckers)
{
    UpdateChecker::setConfigurationForTesting ("http://127.0.0.1:1/", downloadsPage);
    {
        UpdateChecker checker;
        EXPECT_EQ (checker.getServerUrl(), "http://127.0.0.1:1");
        EXPECT_EQ (checker.getDownloadsPage(), downloadsPage);
    }
    UpdateChecker::clearConfigurationForTesting();
    EXPECT_NE (UpdateChecker::getConfiguredServerUrl(), "http://127.0.0.1:1");
}

TEST (UpdateCheckerLifetime, DestroyingDuringAStalledRequestEndsItPromptly)
{
    // A server that keeps the request alive for this long: a destructor that waited for the
    // request would take as long.
    constexpr int stalledAnswerMs = 90000;
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.trickleMs = stalledAnswerMs;
        return r;
    });

    bool delivered = false;
    bool threadSeen = false;
    double destroyMs = 0;
    juce::String errors;

    {
        auto checker = std::make_unique<UpdateChecker> (server.getBaseUrl(), downloadsPage);
        checker->onUpdateCheckComplete = [&] (const auto&) { delivered = true; };
        ASSERT_TRUE (checker->startCheck());
        EXPECT_FALSE (checker->startCheck());  // once per checker

        ASSERT_TRUE (pumpMessages (60000, [&] { return server.getRequests().size() == 1; }));
        threadSeen = getThreadNames().contains ("UpdateChecker");

        testing_helpers::ScopedStderrCapture capture;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        checker.reset();
        destroyMs = juce::Time::getMillisecondCounterHiRes() - start;
        errors = capture.finish();
    }

    pumpMessages (300);

    EXPECT_TRUE (threadSeen);
    EXPECT_LT (destroyMs, stalledAnswerMs / 2.0); // ended by the destructor, not by the server
    EXPECT_FALSE (errors.containsIgnoreCase ("killing thread by force")) << errors;
    EXPECT_FALSE (delivered);
    EXPECT_EQ (server.getRequests().size(), 1u);
}

// The checker goes while its request waits on a server that holds it for as long as the client
// lets it (one that accepts and never answers, one that never accepts), just after it began or
// once it has waited for a while, with a time-out longer than the test may take: the destructor
// cuts the wait short and joins the thread. (It runs on a thread of its own here, so that a wait
// it cannot cut short fails the test instead of holding it.)
TEST (UpdateCheckerLifetime, DestroyedWhileItsRequestWaitsOnAStalledServerEndsIt)
{
    using Mode = testing_helpers::StalledLoopbackServer::Mode;

    for (const auto mode : { Mode::acceptsNeverAnswers, Mode::neverAccepts })
    {
        for (const int waitedMs : { 0, 1000 })
        {
            SCOPED_TRACE ((mode == Mode::neverAccepts ? "never accepts, " : "accepts, never answers, ")
                          + juce::String (waitedMs) + " ms waited");
            auto server = std::make_unique<testing_helpers::StalledLoopbackServer> (mode);
            ASSERT_TRUE (server->isRunning());

            bool delivered = false;
            auto checker = std::make_unique<UpdateChecker> (server->getBaseUrl(), downloadsPage);
            checker->timeoutMs = 600000;
            checker->deadlineMs = 600000;
            checker->onUpdateCheckComplete = [&] (const auto&) { delivered = true; };
            ASSERT_TRUE (checker->startCheck());
            ASSERT_TRUE (server->waitForClient (60000));
            juce::Thread::sleep (waitedMs);
            EXPECT_TRUE (getThreadNames().contains ("UpdateChecker"));

            juce::WaitableEvent destroyed;
            std::thread destroyer ([&] { checker.reset(); destroyed.signal(); });

            EXPECT_TRUE (destroyed.wait (60000)) << "the destructor is held by the request's wait";
            server.reset();  // ends a wait that was not cut short
            destroyer.join();

            // JUCE's thread object is done once the destructor returns; the system thread under
            // it still runs its own exit (longer under a sanitizer) before it leaves the list.
            EXPECT_TRUE (pumpMessages (60000, [] { return ! getThreadNames().contains ("UpdateChecker"); }));
            pumpMessages (100);
            EXPECT_FALSE (delivered);
        }
    }
}

// The checker goes while its server's name is being looked up by a name server that never
// answers, just after the lookup began or once it has waited for a while: the destructor returns
// while the lookup still waits. The lookup's thread (libcurl's, named after the checker's thread
// that started it) ends by itself once the lookup does, and nothing is delivered.
TEST (UpdateCheckerLifetime, DestroyedDuringANameLookupThatNeverEndsDoesNotWaitForIt)
{
    for (const int waitedMs : { 0, 1000 })
    {
        SCOPED_TRACE (juce::String (waitedMs) + " ms waited");
        testing_helpers::HeldNameLookups held;

        bool delivered = false;
        auto checker = std::make_unique<UpdateChecker> ("https://updates" + juce::String (held.suffix) + ":8443", downloadsPage);
        checker->timeoutMs = 600000;
        checker->deadlineMs = 600000;
        checker->onUpdateCheckComplete = [&] (const auto&) { delivered = true; };
        ASSERT_TRUE (checker->startCheck());
        ASSERT_TRUE (held.waitUntilWaiting (1, 60000));
        juce::Thread::sleep (waitedMs);

        juce::WaitableEvent destroyed;
        std::thread destroyer ([&] { checker.reset(); destroyed.signal(); });
        EXPECT_TRUE (destroyed.wait (60000)) << "the destructor waits for the name lookup";
        EXPECT_EQ (held.getNumWaiting(), 1);

        held.release();  // ends a destructor that waited for the lookup
        destroyer.join();

        EXPECT_TRUE (pumpMessages (60000, [] { return ! getThreadNames().contains ("UpdateChecker"); }));
        pumpMessages (100);
        EXPECT_FALSE (delivered);
    }
}

// What a lookup left running executes is libcurl's, which is kept loaded for good: a host that
// unloads the plug-in leaves it in place.
TEST (UpdateCheckerLifetime, LibcurlIsKeptLoadedForTheLookupsItLeaves)
{
    EXPECT_EQ (CancellableHttpRequest::keepLibcurlLoaded(), LibraryLifetime::Kept::untilExit);

    Dl_info info {};
    ASSERT_NE (dladdr (curl_version_info (CURLVERSION_NOW), &info), 0);
    EXPECT_TRUE (juce::String (info.dli_fname).contains ("libcurl")) << info.dli_fname;
}

TEST (UpdateCheckerLifetime, AResultPostedButNotDeliveredIsDropped)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return answerWith (versionAnswer ("9.9.9")); });

    bool delivered = false;
    {
        UpdateChecker checker (server.getBaseUrl(), downloadsPage);
        checker.onUpdateCheckComplete = [&] (const auto&) { delivered = true; };
        checker.startCheck();

        // Wait for the thread to finish without dispatching messages: the delivery stays queued.
        ASSERT_TRUE (checker.waitForThreadToExit (60000));
        const juce::ScopedLock sl (checker.infoLock);
        EXPECT_TRUE (checker.updateInfo.updateAvailable);
    }

    pumpMessages (300);
    EXPECT_FALSE (delivered);
}

TEST (SystemLauncher, StartsXdgOpenWithTheTargetAsItsOneArgument)
{
    testing_helpers::ScopedXdgOpenStub stub;
    const auto pwned = testing_helpers::getTestHome().getChildFile ("pwned");

    const juce::String accepted[] = {
        "https://downloads.korvalo.invalid/latest",
        testing_helpers::getTestHome().getFullPathName(),
        "/folder with spaces/and 'quotes' $(touch " + pwned.getFullPathName() + ")",
        "http://127.0.0.1:1/a;b&c|d",
    };

    size_t n = 0;
    for (auto& target : accepted)
    {
        ASSERT_TRUE (SystemLauncher::openWithSystem (target)) << target;
        ASSERT_TRUE (stub.waitForLaunches (++n)) << target;
        auto launch = stub.getLaunches().back();
        EXPECT_EQ (launch.count, 1) << target;
        EXPECT_EQ (launch.args[0], target);
    }

    SystemLauncher::Opener opener;
    for (auto* refused : { "", "-h", "--help", "relative/folder", "ftp://x/y", "https://x/a\nb", "javascript:alert(1)" })
    {
        EXPECT_FALSE (SystemLauncher::openWithSystem (refused)) << refused;
        EXPECT_EQ (opener.open (refused, [] (const auto&) { ADD_FAILURE() << "no result for a refused target"; }),
                   SystemLauncher::Outcome::refused) << refused;
    }

    pumpMessages (200);
    EXPECT_EQ (stub.getLaunches().size(), n);
    EXPECT_FALSE (pwned.exists());
}

namespace
{
    // This process's child with that id still runs (it exists and is no zombie).
    bool childRuns (int pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.isNotEmpty() && stat.fromLastOccurrenceOf (")", false, false).trim()[0] != 'Z';
    }

    // Waits, without dispatching messages, until no opener's wait runs.
    bool waitsEnded()
    {
        for (int i = 0; i < 120000 && SystemLauncher::Opener::getNumRunningWaits() > 0; ++i)
            juce::Thread::sleep (1);
        return SystemLauncher::Opener::getNumRunningWaits() == 0;
    }
}

namespace
{
    // A fork handler of the host's, noting every fork() made by a process other than the host
    // (one byte each on `forksInChildren`) while `noteForks` is set.
    std::atomic<bool> noteForks { false };
    int forksInChildren = -1;
    pid_t hostProcess = 0;

    void noteForkInAChild()
    {
        if (noteForks && ::getpid() != hostProcess)
        {
            const char fork = 'f';
            [[maybe_unused]] const auto written = ::write (forksInChildren, &fork, 1);
        }
    }
}

// The opener's processes are copies of the host's, which runs other threads: a fork() in one of
// them runs the host's fork handlers there, where a handler may wait for good on a lock that
// a thread missing from the copy held. Only the host itself calls fork().
TEST (SystemLauncher, OnlyTheHostItselfForks)
{
    static const bool registered = ::pthread_atfork (noteForkInAChild, nullptr, nullptr) == 0;
    ASSERT_TRUE (registered);
    int noted[2] = { -1, -1 };
    ASSERT_EQ (::pipe2 (noted, O_CLOEXEC | O_NONBLOCK), 0);
    forksInChildren = noted[1];
    hostProcess = ::getpid();
    noteForks = true;

    {
        testing_helpers::ScopedXdgOpenStub stub;
        SystemLauncher::Opener opener;
        opener.waitLimitMs = 120000;
        bool reported = false;
        ASSERT_EQ (opener.open (testing_helpers::getTestHome().getFullPathName(), [&] (const auto&) { reported = true; }),
                   SystemLauncher::Outcome::started);
        EXPECT_TRUE (pumpMessages (120000, [&] { return reported; }));
        ASSERT_TRUE (SystemLauncher::openWithSystem ("https://127.0.0.1/"));
        EXPECT_TRUE (stub.waitForLaunches (2, 120000));
    }

    noteForks = false;
    char seen[64];
    const auto forks = ::read (noted[0], seen, sizeof (seen));
    ::close (noted[0]);
    ::close (noted[1]);
    EXPECT_LE (forks, 0) << forks << " fork() call(s) in the opener's processes";
}

TEST (SystemLauncher, OpenerReportsTheHandlersExitStatus)
{
    using O = SystemLauncher::Outcome;
    const auto hang = testing_helpers::ScopedXdgOpenStub::hang;
    struct Case { int stubStatus; O outcome; int exitStatus; };
    const Case cases[] = {
        { 0, O::opened, 0 },
        { 3, O::failed, 3 },  // no tool to open it with
        { 4, O::failed, 4 },  // the tool it ran failed
        { 2, O::failed, 2 },
        { hang, O::opened, 0 },  // still running when the wait ends: a handler in the foreground
    };

    for (const auto& c : cases)
    {
        testing_helpers::ScopedXdgOpenStub stub (c.stubStatus);
        SystemLauncher::Opener opener;
        // A wait ends when the handler does; only the hanging one is cut short.
        opener.waitLimitMs = c.stubStatus == hang ? 50 : 120000;

        std::vector<SystemLauncher::Result> results;
        const auto target = testing_helpers::getTestHome().getFullPathName();
        ASSERT_EQ (opener.open (target, [&] (const SystemLauncher::Result& r) { results.push_back (r); }), O::started);
        EXPECT_TRUE (pumpMessages (120000, [&] { return ! results.empty(); })) << c.stubStatus;
        pumpMessages (50);

        ASSERT_EQ (results.size(), 1u) << c.stubStatus;
        EXPECT_EQ (results[0].outcome, c.outcome) << c.stubStatus;
        EXPECT_EQ (results[0].exitStatus, c.exitStatus) << c.stubStatus;
        // The wait on a hanging handler may end before the stub has even logged its start.
        ASSERT_TRUE (stub.waitForLaunches (1, 120000)) << c.stubStatus;
        ASSERT_EQ (stub.getLaunches().size(), 1u) << c.stubStatus;
        EXPECT_EQ (stub.getLaunches()[0].args, juce::StringArray { target });

        // A handler still running is left to run.
        if (c.stubStatus == hang)
            EXPECT_TRUE (childRuns (stub.getPids()[0]));
    }

    // Without the program nothing starts and no result follows.
    {
        const auto bin = testing_helpers::getTestHome().getChildFile ("no-opener-bin");
        bin.createDirectory();
        const juce::String oldPath (std::getenv ("PATH"));
        setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1);
        SystemLauncher::Opener opener;
        EXPECT_EQ (opener.open ("/", [] (const auto&) { ADD_FAILURE() << "no result without a program"; }), O::notInstalled);
        setenv ("PATH", oldPath.toRawUTF8(), 1);
        pumpMessages (50);
    }
}

// A handler that ends at once can report before the process that made its waiter has ended:
// every start still counts as one, with its own report.
TEST (SystemLauncher, QuickHandlersOneAfterAnotherEachStartAndReport)
{
    testing_helpers::ScopedXdgOpenStub stub (0);
    SystemLauncher::Opener opener;
    opener.waitLimitMs = 120000;
    constexpr int launches = 200;

    std::vector<SystemLauncher::Result> results;
    const auto target = testing_helpers::getTestHome().getFullPathName();
    int started = 0;
    for (int i = 0; i < launches; ++i)
        if (opener.open (target, [&] (const SystemLauncher::Result& r) { results.push_back (r); }) == SystemLauncher::Outcome::started)
            ++started;

    EXPECT_EQ (started, launches);
    EXPECT_TRUE (pumpMessages (120000, [&] { return (int) results.size() == started; }));
    for (const auto& r : results)
        EXPECT_EQ (r.outcome, SystemLauncher::Outcome::opened);
    EXPECT_TRUE (stub.waitForLaunches ((size_t) launches, 120000));
}

TEST (SystemLauncherLifetime, DestroyedWhileTheHandlerRunsJoinsItsWaitAndLeavesTheHandler)
{
    testing_helpers::ScopedXdgOpenStub stub (testing_helpers::ScopedXdgOpenStub::hang);
    ASSERT_EQ (SystemLauncher::Opener::getNumRunningWaits(), 0);

    bool delivered = false;
    {
        SystemLauncher::Opener opener;
        opener.waitLimitMs = 600000;  // only the destructor can end this wait
        ASSERT_EQ (opener.open ("/", [&] (const auto&) { delivered = true; }), SystemLauncher::Outcome::started);
        ASSERT_TRUE (stub.waitForLaunches (1, 120000));
        EXPECT_EQ (SystemLauncher::Opener::getNumRunningWaits(), 1);
    }

    // The destructor has joined the wait; the handler runs on.
    EXPECT_EQ (SystemLauncher::Opener::getNumRunningWaits(), 0);
    EXPECT_TRUE (childRuns (stub.getPids()[0]));
    pumpMessages (100);
    EXPECT_FALSE (delivered);
}

TEST (SystemLauncherLifetime, AResultPostedButNotDeliveredIsDropped)
{
    testing_helpers::ScopedXdgOpenStub stub (3);

    bool delivered = false;
    {
        SystemLauncher::Opener opener;
        opener.waitLimitMs = 120000;
        ASSERT_EQ (opener.open ("/", [&] (const auto&) { delivered = true; }), SystemLauncher::Outcome::started);

        // The wait ends and posts its result; no message is dispatched before the opener goes.
        ASSERT_TRUE (waitsEnded());
    }

    pumpMessages (100);
    EXPECT_FALSE (delivered);
    EXPECT_EQ (stub.getLaunches().size(), 1u);
}
