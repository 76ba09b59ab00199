#include "HostRunLoop.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

#include <juce_events/native/juce_linux_EventLoopInternal.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wunused-parameter", "-Wextra")
#include <pluginterfaces/gui/iplugview.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <set>
#include <vector>

// The handler below follows the bookkeeping of this JUCE version's VST3 wrapper (see the
// header); check it again before building with another.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "HostRunLoop mirrors JUCE 7.0.5's VST3 run-loop handling");

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) noexcept { return FUnknownPrivate::iidEqual (a, b); }

// This library's one handler for the host's run loops: it passes ready fds to JUCE's event loop.
// It keeps the list of attached editors' loops twice: once per editor, and once as the
// wrapper's handler keeps it (an attached view adds its loop, a removed view takes out every
// entry of its loop). Registered with the first editor's loop while the wrapper's list is
// empty, with every fd JUCE has, and with nothing otherwise. Static lifetime: it is
// unregistered when the last attached editor goes, before the library can be unloaded.
class Registrar final : public Linux::IEventHandler,
                        private juce::LinuxEventLoopInternal::Listener
{
public:
    static Registrar& get()
    {
        static Registrar instance;
        return instance;
    }

    void attach (Linux::IRunLoop* loop)
    {
        if (editorLoops.empty())
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);

        editorLoops.push_back (loop);
        wrapperLoops.insert (loop);
        refresh();
    }

    void detach (Linux::IRunLoop* loop)
    {
        // One entry only: several attached editors may share the same run loop.
        const auto it = std::find (editorLoops.begin(), editorLoops.end(), loop);
        if (it == editorLoops.end())
            return;

        editorLoops.erase (it);
        wrapperLoops.erase (loop);
        refresh();

        if (editorLoops.empty())
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    }

    int numAttached() const noexcept { return registeredWith != nullptr ? 1 : 0; }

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
        // JUCE's event loop belongs to the message thread. Registered only after the wrapper
        // made the host's UI thread the message thread; a call from any other thread (while
        // JUCE's own message thread may be running it) does nothing.
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
            return;

        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

private:
    Registrar() = default;

    void fdCallbacksChanged() override
    {
        // The run loop can only forget a handler with all its fds: drop them, add the new set.
        unregister();
        refresh();
    }

    void refresh()
    {
        auto* wanted = wrapperLoops.empty() && ! editorLoops.empty() ? editorLoops.front() : nullptr;
        if (wanted == registeredWith)
            return;

        unregister();

        if (wanted != nullptr)
        {
            for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                wanted->registerEventHandler (this, fd);
            registeredWith = wanted;
        }
    }

    void unregister()
    {
        if (registeredWith != nullptr)
            registeredWith->unregisterEventHandler (this);
        registeredWith = nullptr;
    }

    std::vector<Linux::IRunLoop*> editorLoops;     // one entry per attached editor
    std::multiset<Linux::IRunLoop*> wrapperLoops;  // the wrapper's list, as it keeps it
    Linux::IRunLoop* registeredWith = nullptr;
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

HostRunLoop::Registration::Registration (const HostRunLoop& o, juce::Component& e)
    : juce::ComponentMovementWatcher (&e), owner (o), editor (e)
{
    update();
}

HostRunLoop::Registration::~Registration()
{
    detach();
}

void HostRunLoop::Registration::update()
{
    const bool onScreen = editor.getPeer() != nullptr;

    if (onScreen && runLoop == nullptr)
        attach();
    else if (! onScreen && runLoop != nullptr)
        detach();
}

void HostRunLoop::Registration::attach()
{
    auto* loop = queryRunLoop (owner.componentHandler);
    if (loop == nullptr)
        loop = queryRunLoop (owner.hostApplication);
    if (loop == nullptr)
        return;

    runLoop = loop;
    Registrar::get().attach (loop);
}

void HostRunLoop::Registration::detach()
{
    auto* loop = static_cast<Linux::IRunLoop*> (runLoop);
    if (loop == nullptr)
        return;

    runLoop = nullptr;
    Registrar::get().detach (loop);
    loop->release();
}

int HostRunLoop::numAttachedRunLoops()
{
    return Registrar::get().numAttached();
}

#else

HostRunLoop::Registration::Registration (const HostRunLoop& o, juce::Component& e)
    : juce::ComponentMovementWatcher (&e), owner (o), editor (e) {}
HostRunLoop::Registration::~Registration() = default;
void HostRunLoop::Registration::update() {}
void HostRunLoop::Registration::attach() {}
void HostRunLoop::Registration::detach() {}
int HostRunLoop::numAttachedRunLoops() { return 0; }

#endif

std::unique_ptr<HostRunLoop::Registration> HostRunLoop::registerWhileAttached (juce::Component& editor) const
{
    return std::unique_ptr<Registration> (new Registration (*this, editor));
}
