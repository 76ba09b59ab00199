// The editors' own registration with a VST3 host's run loop: a fake host that hands out one
// run loop for every view, as Ardour does.

#include "HostRunLoop.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wunused-parameter", "-Wextra")
#include <pluginterfaces/gui/iplugview.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <set>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

// The host's run loop: records which handler watches which fd, and its references.
class FakeRunLoop final : public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, Linux::IRunLoop_iid))
        {
            addRef();
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return (uint32) ++references; }
    uint32 PLUGIN_API release() override { return (uint32) --references; }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        watches.push_back ({ handler, fd });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        watches.erase (std::remove_if (watches.begin(), watches.end(), [handler] (auto& w) { return w.first == handler; }),
                       watches.end());
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultFalse; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultFalse; }

    std::set<int> watchedFds() const
    {
        std::set<int> fds;
        for (auto& w : watches)
            fds.insert (w.second);
        return fds;
    }

    std::set<Linux::IEventHandler*> handlers() const
    {
        std::set<Linux::IEventHandler*> all;
        for (auto& w : watches)
            all.insert (w.first);
        return all;
    }

    std::vector<std::pair<Linux::IEventHandler*, int>> watches;
    int references = 0;
};

// A host object that may offer the run loop (a component handler or host application).
class FakeHostObject final : public FUnknown
{
public:
    explicit FakeHostObject (FakeRunLoop* offered) : loop (offered) {}

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (loop != nullptr && sameIid (wanted, Linux::IRunLoop_iid))
            return loop->queryInterface (wanted, obj);
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    FakeRunLoop* loop;
};

std::set<int> juceFds()
{
    const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
    return { fds.begin(), fds.end() };
}
}

TEST (HostRunLoopLifetime, WithoutAHostRunLoopNothingIsRegistered)
{
    HostRunLoop none;
    EXPECT_EQ (none.keepRegistered(), nullptr);

    FakeHostObject silent (nullptr);
    none.setComponentHandler (&silent);
    none.setHostApplication (&silent);
    EXPECT_EQ (none.keepRegistered(), nullptr);
    EXPECT_EQ (HostRunLoop::numAttachedRunLoops(), 0);
}

TEST (HostRunLoopLifetime, OneSharedLoopStaysRegisteredUntilTheLastEditorGoes)
{
    FakeRunLoop loop;
    FakeHostObject handler (&loop);
    HostRunLoop first, second;
    first.setComponentHandler (&handler);
    second.setHostApplication (&handler);  // the fallback source

    auto a = first.keepRegistered();
    ASSERT_NE (a, nullptr);
    const auto fds = juceFds();
    ASSERT_FALSE (fds.empty());
    EXPECT_EQ (loop.watchedFds(), fds);
    EXPECT_EQ (loop.handlers().size(), 1u);
    EXPECT_EQ (loop.watches.size(), fds.size());  // each fd once

    // A second editor on the same loop adds no second set of watches.
    auto b = second.keepRegistered();
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (loop.watches.size(), fds.size());
    EXPECT_EQ (loop.references, 2);

    // Closing one editor leaves the other's events flowing.
    a.reset();
    EXPECT_EQ (loop.watchedFds(), fds);
    EXPECT_EQ (HostRunLoop::numAttachedRunLoops(), 1);
    EXPECT_EQ (loop.references, 1);

    b.reset();
    EXPECT_TRUE (loop.watches.empty());
    EXPECT_EQ (loop.references, 0);
    EXPECT_EQ (HostRunLoop::numAttachedRunLoops(), 0);
}

TEST (HostRunLoopLifetime, MovesToAnotherLoopWhenItsOwnGoes)
{
    FakeRunLoop loopA, loopB;
    FakeHostObject hostA (&loopA), hostB (&loopB);
    HostRunLoop first, second;
    first.setComponentHandler (&hostA);
    second.setComponentHandler (&hostB);

    auto a = first.keepRegistered();
    auto b = second.keepRegistered();
    EXPECT_FALSE (loopA.watches.empty());
    EXPECT_TRUE (loopB.watches.empty());

    a.reset();
    EXPECT_TRUE (loopA.watches.empty());
    EXPECT_EQ (loopB.watchedFds(), juceFds());
    EXPECT_EQ (loopA.references, 0);

    b.reset();
    EXPECT_TRUE (loopB.watches.empty());
}

TEST (HostRunLoopLifetime, FollowsJucesFdsAndDrivesItsLoop)
{
    FakeRunLoop loop;
    FakeHostObject handler (&loop);
    HostRunLoop host;
    host.setComponentHandler (&handler);
    auto registration = host.keepRegistered();
    ASSERT_NE (registration, nullptr);

    // A new fd of JUCE's is watched too, and forgotten when JUCE drops it.
    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);
    int calls = 0;
    juce::LinuxEventLoop::registerFdCallback (pipeFds[0], [&] (int) { ++calls; });
    EXPECT_EQ (loop.watchedFds().count (pipeFds[0]), 1u);
    EXPECT_EQ (loop.watchedFds(), juceFds());

    // The host calling the handler for a ready fd runs JUCE's callback for it.
    auto* eventHandler = *loop.handlers().begin();
    eventHandler->onFDIsSet (pipeFds[0]);
    EXPECT_EQ (calls, 1);

    juce::LinuxEventLoop::unregisterFdCallback (pipeFds[0]);
    EXPECT_EQ (loop.watchedFds().count (pipeFds[0]), 0u);
    EXPECT_EQ (loop.watchedFds(), juceFds());
    ::close (pipeFds[0]);
    ::close (pipeFds[1]);

    // A posted message is delivered through the handler alone, as a host that runs the
    // plug-in's window from its own loop delivers it.
    bool delivered = false;
    juce::MessageManager::callAsync ([&] { delivered = true; });
    for (int i = 0; i < 10 && ! delivered; ++i)
        for (auto fd : loop.watchedFds())
            eventHandler->onFDIsSet (fd);
    EXPECT_TRUE (delivered);
}

TEST (HostRunLoopLifetime, AnEditorHoldsItsRegistrationForItsLifetime)
{
    FakeRunLoop loop;
    FakeHostObject handler (&loop);
    KorvaloAudioProcessor processor;
    processor.setIComponentHandler (&handler);

    {
        KorvaloNativeEditor first (processor);
        auto second = std::make_unique<KorvaloNativeEditor> (processor);
        EXPECT_EQ (loop.watchedFds(), juceFds());
        EXPECT_EQ (loop.references, 2);

        second.reset();
        EXPECT_EQ (loop.watchedFds(), juceFds());
        EXPECT_EQ (loop.references, 1);
    }

    EXPECT_TRUE (loop.watches.empty());
    EXPECT_EQ (loop.references, 0);
}
