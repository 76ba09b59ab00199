// Threads the plug-in starts, when the system refuses to make one: nothing is left half made
// (a thread object, a pending result, a descriptor, a count), nothing throws into the caller,
// and the owner works as before once threads can be made again.
//
// This program's pthread_create stands in for the C library's (it is exported: see
// tests/CMakeLists.txt), so the names here stay out of the sanitizer builds, whose runtimes
// make threads through their own.

#include "BackendBridge.h"
#include "LoopbackHttpServer.h"
#include "StatusTestUtils.h"
#include "SystemLauncher.h"
#include "UpdateChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <optional>
#include <pthread.h>

namespace
{
    // Thread starts still to refuse, on the thread that asks: threads other code makes meanwhile
    // (JUCE's, libcurl's) are made as usual.
    thread_local int startsToRefuse = 0;

    struct RefuseThreadStarts
    {
        explicit RefuseThreadStarts (int count) { startsToRefuse = count; }
        ~RefuseThreadStarts() { startsToRefuse = 0; }
        int left() const { return startsToRefuse; }
    };

    int countOpenDescriptors()
    {
        return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    }

    using testing_helpers::LoopbackHttpServer;
    using testing_helpers::pumpMessages;

    LoopbackHttpServer::Response answerWith (const juce::String& body)
    {
        LoopbackHttpServer::Response r;
        r.status = 200;
        r.body = body;
        return r;
    }
}

extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*run) (void*), void* argument) noexcept
{
    if (startsToRefuse > 0)
    {
        --startsToRefuse;
        return EAGAIN;
    }

    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto next = reinterpret_cast<Create> (dlsym (RTLD_NEXT, "pthread_create"));
    return next (thread, attributes, run, argument);
}

// The wait for the opened handler gets no thread: the open reports that nothing started,
// keeps no pending result, no wait and no descriptor, and the opener goes without a fault (it
// used to keep a wait whose thread it later joined). Its next open is waited for as usual.
TEST (ThreadStartRefused, FolderOpenerReportsNotStartedAndWorksAfterwards)
{
    testing_helpers::ScopedXdgOpenStub stub;
    const auto descriptorsBefore = countOpenDescriptors();
    int results = 0;

    {
        SystemLauncher::Opener opener;
        opener.waitLimitMs = 120000;

        {
            RefuseThreadStarts refuse (1);
            SystemLauncher::Outcome outcome = SystemLauncher::Outcome::started;
            EXPECT_NO_THROW (outcome = opener.open ("/tmp", [&] (const SystemLauncher::Result&) { ++results; }));
            EXPECT_EQ (refuse.left(), 0);
            EXPECT_EQ (outcome, SystemLauncher::Outcome::didNotStart);
        }
        EXPECT_EQ (opener.getNumPending(), 0);

        std::optional<SystemLauncher::Result> second;
        ASSERT_EQ (opener.open ("/tmp", [&] (const SystemLauncher::Result& r) { second = r; }), SystemLauncher::Outcome::started);
        ASSERT_TRUE (pumpMessages (120000, [&] { return second.has_value(); }));
        EXPECT_EQ (second->outcome, SystemLauncher::Outcome::opened);
        EXPECT_TRUE (stub.waitForLaunches (2, 120000));
    }

    pumpMessages (50);
    EXPECT_EQ (results, 0);
    EXPECT_EQ (countOpenDescriptors(), descriptorsBefore);
}

// A request whose worker cannot be made is dropped (its callback never runs, no worker is
// counted); the next one is answered.
TEST (ThreadStartRefused, BridgeRequestIsDroppedAndTheNextAnswered)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&) { return answerWith (R"({"status": "ok"})"); });
    ASSERT_TRUE (server.isRunning());

    std::atomic<int> calls { 0 }, oks { 0 };
    {
        BackendBridge bridge;
        bridge.baseUrl = server.getBaseUrl();
        const auto check = [&] (bool ok, const juce::String&) { oks += ok ? 1 : 0; ++calls; };

        {
            RefuseThreadStarts refuse (1);
            EXPECT_NO_THROW (bridge.healthCheck (check));
            EXPECT_EQ (refuse.left(), 0);
        }
        EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 0);

        bridge.healthCheck (check);
        ASSERT_TRUE (testing_helpers::waitForCount (calls, 1));
    }

    EXPECT_EQ (calls.load(), 1);
    EXPECT_EQ (oks.load(), 1);
    EXPECT_EQ (server.countRequestsUnder ("/health"), 1);
    EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 0);
}

// A check whose thread cannot be made is not started (it used to report a start that never ran);
// it can be started again, and that one delivers.
TEST (ThreadStartRefused, UpdateCheckIsNotStartedAndCanBeStartedAgain)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        return answerWith (R"({"version": "99.0.0", "download_url": "", "release_notes": ""})");
    });
    ASSERT_TRUE (server.isRunning());

    UpdateChecker checker (server.getBaseUrl(), "https://downloads.korvalo.invalid/latest");
    std::optional<UpdateChecker::UpdateInfo> result;
    checker.onUpdateCheckComplete = [&] (const UpdateChecker::UpdateInfo& info) { result = info; };

    {
        RefuseThreadStarts refuse (1);
        EXPECT_FALSE (checker.startCheck());
        EXPECT_EQ (refuse.left(), 0);
    }
    EXPECT_FALSE (checker.isThreadRunning());

    ASSERT_TRUE (checker.startCheck());
    ASSERT_TRUE (pumpMessages (120000, [&] { return result.has_value(); }));
    EXPECT_TRUE (result->updateAvailable);
    EXPECT_EQ (result->latestVersion, "99.0.0");
    EXPECT_FALSE (checker.startCheck());  // one check per checker
}
