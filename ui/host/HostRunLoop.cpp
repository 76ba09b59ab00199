#include "HostRunLoop.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

#include <juce_events/native/juce_linux_EventLoopInternal.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wunused-parameter", "-Wextra")
#include <pluginterfaces/gui/iplugview.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <vector>

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) noexcept { return FUnknownPrivate::iidEqual (a, b); }

// The one handler of this library that the host's run loop calls: it passes ready fds to JUCE's
// event loop. It registers every fd JUCE has with the run loop of the first open registration
// and moves to another one's loop when that one goes. Static lifetime: it is unregistered when
// the last registration goes, before the library can be unloaded.
class Registrar final : public Linux::IEventHandler,
                        private juce::LinuxEventLoopInternal::Listener
{
public:
    static Registrar& get()
    {
        static Registrar instance;
        return instance;
    }

    void add (Linux::IRunLoop* loop)
    {
        if (loops.empty())
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);

        loops.push_back (loop);
        refresh();
    }

    void remove (Linux::IRunLoop* loop)
    {
        // One entry only: several open editors may share the same run loop.
        const auto it = std::find (loops.begin(), loops.end(), loop);
        if (it == loops.end())
            return;

        loops.erase (it);
        refresh();

        if (loops.empty())
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    }

    int numAttached() const noexcept { return attached != nullptr ? 1 : 0; }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, Linux::IEventHandler_iid))
        {
            *obj = static_cast<Linux::IEventHandler*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Not reference counted: the object lives as long as the library.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

private:
    Registrar() = default;

    void fdCallbacksChanged() override
    {
        // The run loop can only forget a handler with all its fds: drop them, add the new set.
        detach();
        refresh();
    }

    void refresh()
    {
        auto* wanted = loops.empty() ? nullptr : loops.front();
        if (wanted == attached)
            return;

        detach();

        if (wanted != nullptr)
        {
            for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                wanted->registerEventHandler (this, fd);
            attached = wanted;
        }
    }

    void detach()
    {
        if (attached != nullptr)
            attached->unregisterEventHandler (this);
        attached = nullptr;
    }

    std::vector<Linux::IRunLoop*> loops;  // one entry per open registration
    Linux::IRunLoop* attached = nullptr;
};

Linux::IRunLoop* queryRunLoop (FUnknown* object)
{
    if (object == nullptr)
        return nullptr;

    void* loop = nullptr;
    if (object->queryInterface (Linux::IRunLoop_iid, &loop) != kResultOk)
        return nullptr;

    return static_cast<Linux::IRunLoop*> (loop);
}
}

HostRunLoop::Registration::Registration (void* loop) : runLoop (loop)
{
    Registrar::get().add (static_cast<Linux::IRunLoop*> (runLoop));
}

HostRunLoop::Registration::~Registration()
{
    auto* loop = static_cast<Linux::IRunLoop*> (runLoop);
    Registrar::get().remove (loop);
    loop->release();
}

std::unique_ptr<HostRunLoop::Registration> HostRunLoop::keepRegistered() const
{
    auto* loop = queryRunLoop (componentHandler);
    if (loop == nullptr)
        loop = queryRunLoop (hostApplication);
    if (loop == nullptr)
        return nullptr;

    return std::unique_ptr<Registration> (new Registration (loop));
}

int HostRunLoop::numAttachedRunLoops()
{
    return Registrar::get().numAttached();
}

#else

HostRunLoop::Registration::Registration (void* loop) : runLoop (loop) {}
HostRunLoop::Registration::~Registration() = default;
std::unique_ptr<HostRunLoop::Registration> HostRunLoop::keepRegistered() const { return nullptr; }
int HostRunLoop::numAttachedRunLoops() { return 0; }

#endif
