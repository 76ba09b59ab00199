// The editors' registration with a VST3 host's run loop: a fake host that hands out one run
// loop for every view, as Ardour does, and views run the way JUCE 7.0.5's wrapper runs them.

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
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) { return FUnknownPrivate::iidEqual (a, b); }

// The host's run loop: records which handler watches which fd, its timers and its references.
// Like Ardour's (and the SDK's example host), it keeps one handler per fd and turns a second one
// down; `onePerFd` false makes it take every handler, as other hosts may. The host may run it on
// a thread of its own, so the watches are guarded.
class FakeRunLoop final : public Linux::IRunLoop
{
public:
    using Watch = std::pair<Linux::IEventHandler*, int>;

    explicit FakeRunLoop (bool keepsOneHandlerPerFd = true) : onePerFd (keepsOneHandlerPerFd) {}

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
        const std::lock_guard<std::mutex> lock (mutex);
        if (onePerFd && std::any_of (watches.begin(), watches.end(), [fd] (auto& w) { return w.second == fd; }))
            return kInvalidArgument;
        watches.push_back ({ handler, fd });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        watches.erase (std::remove_if (watches.begin(), watches.end(), [handler] (auto& w) { return w.first == handler; }),
                       watches.end());
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        timers.push_back (handler);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        timers.erase (std::remove (timers.begin(), timers.end(), handler), timers.end());
        return kResultOk;
    }

    std::vector<Watch> currentWatches() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return watches;
    }

    std::set<Linux::IEventHandler*> handlers() const
    {
        std::set<Linux::IEventHandler*> all;
        for (auto& w : currentWatches())
            all.insert (w.first);
        return all;
    }

    // One turn of the host's loop, on the calling thread: every timer fires, then each watched
    // fd is reported ready to its handler (whether it is or not; JUCE's callbacks do not block).
    void runOnce() const
    {
        std::vector<Linux::ITimerHandler*> due;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            due = timers;
        }
        for (auto* timer : due)
            timer->onTimer();

        for (auto& w : currentWatches())
            w.first->onFDIsSet (w.second);
    }

    std::atomic<int> references { 0 };

private:
    const bool onePerFd;
    mutable std::mutex mutex;
    std::vector<Watch> watches;
    std::vector<Linux::ITimerHandler*> timers;
};

// A host object that may offer the run loop (a component handler, a host application, or a
// view's frame: in Ardour these are one object).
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

// The handler of JUCE 7.0.5's VST3 wrapper, as far as run loops go: a view's attached() adds
// its frame's loop to a list, its removed() takes out every entry of that loop, and the
// handler watches every fd of JUCE's on the first loop of the list.
class WrapperHandler final : public Linux::IEventHandler,
                             private juce::LinuxEventLoopInternal::Listener
{
public:
    WrapperHandler() { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this); }
    ~WrapperHandler() override { juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this); }

    void add (FakeRunLoop* loop) { refresh ([&] { loops.insert (loop); }); }
    void remove (FakeRunLoop* loop) { refresh ([&] { loops.erase (loop); }); }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

private:
    void fdCallbacksChanged() override { refresh ([] {}); }

    template <typename Change>
    void refresh (Change&& change)
    {
        if (registeredWith != nullptr)
            registeredWith->unregisterEventHandler (this);
        registeredWith = nullptr;

        change();

        if (! loops.empty())
        {
            registeredWith = *loops.begin();
            for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                registeredWith->registerEventHandler (this, fd);
        }
    }

    std::multiset<FakeRunLoop*> loops;
    FakeRunLoop* registeredWith = nullptr;
};

// One plug-in view as JUCE's wrapper runs it: the editor is built with the view (createView),
// inside a content component; attached() lets the wrapper's handler take the frame's loop,
// then puts the content on the screen; removed() deletes the editor, then the wrapper's
// handler lets go of the loop. A view attached again gets a new editor, as in the wrapper.
struct FakeView
{
    FakeView (KorvaloAudioProcessor& p, WrapperHandler& h, FakeRunLoop& frameLoop)
        : processor (p), wrapper (h), loop (frameLoop)
    {
        createEditor();
    }

    ~FakeView()
    {
        if (content.isOnDesktop())
            removed();
    }

    void attached()
    {
        wrapper.add (&loop);
        if (editor == nullptr)
            createEditor();
        content.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    }

    void removed()
    {
        editor.reset();
        content.removeFromDesktop();
        wrapper.remove (&loop);
    }

    bool isAttached() const { return content.isOnDesktop(); }

    void createEditor()
    {
        editor = std::make_unique<KorvaloNativeEditor> (processor);
        content.addAndMakeVisible (*editor);
        content.setSize (editor->getWidth(), editor->getHeight());
    }

    KorvaloAudioProcessor& processor;
    WrapperHandler& wrapper;
    FakeRunLoop& loop;
    juce::Component content;
    std::unique_ptr<KorvaloNativeEditor> editor;
};

std::set<int> juceFds()
{
    const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
    return { fds.begin(), fds.end() };
}

// How many handlers, over all the loops, watch each fd of JUCE's; and whether any watch is of
// an fd JUCE no longer has.
std::map<int, int> watchersPerFd (std::initializer_list<const FakeRunLoop*> loops)
{
    std::map<int, int> count;
    for (auto fd : juceFds())
        count[fd] = 0;
    for (auto* loop : loops)
        for (auto& w : loop->currentWatches())
            ++count[w.second];
    return count;
}

std::map<int, int> everyFdWatched (int times)
{
    std::map<int, int> count;
    for (auto fd : juceFds())
        count[fd] = times;
    return count;
}

// An fd of the test's own in JUCE's event loop, ready to read: counts the callbacks JUCE runs
// for it, and those that ran off the message thread.
struct CountedFd
{
    CountedFd()
    {
        if (::pipe (fds) != 0)
            fds[0] = fds[1] = -1;
        [[maybe_unused]] const auto written = ::write (fds[1], "x", 1);
        juce::LinuxEventLoop::registerFdCallback (fds[0], [this] (int)
        {
            ++calls;
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++callsOffTheMessageThread;
        });
    }

    ~CountedFd()
    {
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        ::close (fds[0]);
        ::close (fds[1]);
    }

    int fds[2];
    std::atomic<int> calls { 0 }, callsOffTheMessageThread { 0 };
};

// Two instances' views on one host loop, both attached, then the first removed: the wrapper's
// handler has let go of the loop, and the one left watching runs the remaining window.
struct OneViewLeft
{
    // An instance that knows its host before its editor is built.
    struct Instance : KorvaloAudioProcessor
    {
        explicit Instance (FakeHostObject& owner) { setIComponentHandler (&owner); }
    };

    OneViewLeft()
    {
        closed.attached();
        open.attached();
        closed.removed();
    }

    FakeRunLoop loop;
    FakeHostObject host { &loop };
    WrapperHandler wrapper;
    Instance first { host }, second { host };
    FakeView closed { first, wrapper, loop }, open { second, wrapper, loop };
};

// The host running its loop on a thread of its own, a few turns, to the end.
void runOnAnotherThread (const FakeRunLoop& loop)
{
    std::thread host ([&loop] { for (int turn = 0; turn < 3; ++turn) loop.runOnce(); });
    host.join();
}
}

TEST (HostRunLoopLifetime, WithoutAHostRunLoopNothingIsRegistered)
{
    FakeRunLoop frameLoop;
    WrapperHandler wrapper;
    FakeHostObject silent (nullptr);

    for (const bool offersNothing : { false, true })
    {
        SCOPED_TRACE (offersNothing ? "host objects that offer no run loop" : "no host objects (LV2, Standalone)");
        KorvaloAudioProcessor processor;
        if (offersNothing)
        {
            processor.setIComponentHandler (&silent);
            processor.setIHostApplication (&silent);
        }

        FakeView first (processor, wrapper, frameLoop), second (processor, wrapper, frameLoop);
        first.attached();
        second.attached();
        first.removed();
        EXPECT_EQ (HostRunLoop::numAttachedRunLoops(), 0);
        second.removed();
    }
    EXPECT_TRUE (frameLoop.currentWatches().empty());
}

// Two instances' views on one host, through every order of attaching and removing them, in a
// run loop that keeps one handler per fd (Ardour's) and in one that takes every handler: after
// each step and one turn of the host's loop, while any view is attached, every fd of JUCE's is
// watched by exactly one handler (after a removal too: the other window still draws), and
// nothing once all are gone, with every reference to the host's loops given back.
TEST (HostRunLoopLifetime, EachFdIsWatchedOnceWhileAnyViewIsAttached)
{
    enum Step { attachA, attachB, removeA, removeB };
    struct Case
    {
        const char* name;
        bool ownLoops;  // each view gets a run loop of its own (the wrapper's list then holds both)
        bool viaHostApplication;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "shared loop, first opened closes first", false, false, { attachA, attachB, removeA, removeB } },
        { "shared loop, last opened closes first", false, false, { attachA, attachB, removeB, removeA } },
        { "shared loop, closed and opened again", false, false, { attachA, attachB, removeA, attachA, removeB, attachB, removeA, removeB } },
        { "shared loop from the host application", false, true, { attachA, attachB, removeA, removeB } },
        { "a loop per view", true, false, { attachA, attachB, removeA, attachA, removeB, removeA } },
    };

    for (const bool onePerFd : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (onePerFd ? ", one handler per fd" : ", every handler"));
            FakeRunLoop loopA (onePerFd), loopB (onePerFd);
            FakeRunLoop& loopOfB = c.ownLoops ? loopB : loopA;
            FakeHostObject hostA (&loopA), hostB (&loopOfB);
            WrapperHandler wrapper;

            {
                KorvaloAudioProcessor processorA, processorB;
                if (c.viaHostApplication)
                {
                    processorA.setIHostApplication (&hostA);
                    processorB.setIHostApplication (&hostB);
                }
                else
                {
                    processorA.setIComponentHandler (&hostA);
                    processorB.setIComponentHandler (&hostB);
                }

                FakeView viewA (processorA, wrapper, loopA), viewB (processorB, wrapper, loopOfB);
                EXPECT_EQ (watchersPerFd ({ &loopA, &loopB }), everyFdWatched (0)) << "created, not attached";

                for (size_t i = 0; i < c.steps.size(); ++i)
                {
                    SCOPED_TRACE ("after step " + std::to_string (i + 1));
                    switch (c.steps[i])
                    {
                        case attachA: viewA.attached(); break;
                        case attachB: viewB.attached(); break;
                        case removeA: viewA.removed(); break;
                        case removeB: viewB.removed(); break;
                    }
                    loopA.runOnce();
                    loopB.runOnce();

                    const bool anyAttached = viewA.isAttached() || viewB.isAttached();
                    EXPECT_EQ (watchersPerFd ({ &loopA, &loopB }), everyFdWatched (anyAttached ? 1 : 0));
                }
            }

            EXPECT_EQ (HostRunLoop::numAttachedRunLoops(), 0);
            EXPECT_EQ (loopA.references, 0);
            EXPECT_EQ (loopB.references, 0);
        }
    }
}

// After one of two views sharing a loop is removed, the handler left watching runs the
// remaining window: JUCE's fds that come and go are watched and forgotten, and a posted message
// is delivered by the host's loop alone.
TEST (HostRunLoopLifetime, TheRemainingWindowFollowsJucesFdsAndGetsItsEvents)
{
    OneViewLeft views;
    auto& loop = views.loop;
    loop.runOnce();
    ASSERT_EQ (HostRunLoop::numAttachedRunLoops(), 1);
    ASSERT_EQ (loop.handlers().size(), 1u);

    {
        CountedFd added;
        EXPECT_EQ (juceFds().count (added.fds[0]), 1u);
        EXPECT_EQ (watchersPerFd ({ &loop }), everyFdWatched (1));

        loop.runOnce();
        EXPECT_EQ (added.calls, 1);
    }
    EXPECT_EQ (watchersPerFd ({ &loop }), everyFdWatched (1));

    bool delivered = false;
    juce::MessageManager::callAsync ([&] { delivered = true; });
    for (int turn = 0; turn < 10 && ! delivered; ++turn)
        loop.runOnce();
    EXPECT_TRUE (delivered);
}

// Ardour creates the view, then runs its loop (on its own thread) until it attaches the view
// when the host's widget appears. Until then JUCE's own message thread runs JUCE's event loop:
// nothing of this library's may run it from the host's thread.
TEST (HostRunLoopConcurrency, AHostLoopRunBeforeAttachedRunsNoCallbackOfJuce)
{
    FakeRunLoop loop;
    FakeHostObject host (&loop);
    WrapperHandler wrapper;
    KorvaloAudioProcessor processor;
    processor.setIComponentHandler (&host);
    CountedFd ready;

    FakeView view (processor, wrapper, loop);
    EXPECT_TRUE (loop.currentWatches().empty());
    runOnAnotherThread (loop);
    EXPECT_EQ (ready.calls, 0);
    EXPECT_EQ (ready.callsOffTheMessageThread, 0);

    view.attached();
    loop.runOnce();
    EXPECT_EQ (ready.calls, 1);
    EXPECT_EQ (ready.callsOffTheMessageThread, 0);
}

// The handler that stands in for the wrapper's after a removal takes over and runs JUCE's
// callbacks only when the host calls it on the message thread; called on another thread, its
// timer and its fds do nothing.
TEST (HostRunLoopConcurrency, TheStandInHandlerRunsJuceOnlyOnTheMessageThread)
{
    CountedFd ready;
    OneViewLeft views;
    auto& loop = views.loop;

    runOnAnotherThread (loop);
    EXPECT_EQ (HostRunLoop::numAttachedRunLoops(), 0);
    EXPECT_EQ (ready.calls, 0);

    loop.runOnce();
    EXPECT_EQ (HostRunLoop::numAttachedRunLoops(), 1);
    EXPECT_EQ (ready.calls, 1);

    runOnAnotherThread (loop);
    EXPECT_EQ (ready.calls, 1);
    EXPECT_EQ (ready.callsOffTheMessageThread, 0);

    loop.runOnce();
    EXPECT_EQ (ready.calls, 2);
    EXPECT_EQ (ready.callsOffTheMessageThread, 0);
}
