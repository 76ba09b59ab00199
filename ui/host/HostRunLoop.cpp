#include "HostRunLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

#include <juce_events/native/juce_linux_EventLoopInternal.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wunused-parameter", "-Wextra",
                                     "-Wcast-align", "-Wzero-as-null-pointer-constant")
#include <pluginterfaces/gui/iplugview.h>
#include <public.sdk/source/common/pluginview.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <set>
#include <unistd.h>
#include <vector>

// The handler below follows the bookkeeping of this JUCE version's VST3 wrapper (see the
// header); check it again before building with another.
static_assert (JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
               "HostRunLoop mirrors JUCE 7.0.5's VST3 run-loop handling");

namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) noexcept { return FUnknownPrivate::iidEqual (a, b); }

// A handler that does nothing, for asking a run loop how it treats handlers.
class Probe final : public Linux::IEventHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    void PLUGIN_API onFDIsSet (Linux::FileDescriptor) override {}
};

// Whether a run loop takes a second handler for an fd that has one. Asked with a pipe of its
// own, so that no handler watching JUCE's fds is touched (a loop may also replace the first).
bool takesSecondHandler (Linux::IRunLoop& loop)
{
    int fds[2];
    if (::pipe (fds) != 0)
        return false;

    static Probe first, second;
    const bool taken = loop.registerEventHandler (&first, fds[0]) == kResultOk
                    && loop.registerEventHandler (&second, fds[0]) == kResultOk;
    loop.unregisterEventHandler (&second);
    loop.unregisterEventHandler (&first);
    ::close (fds[0]);
    ::close (fds[1]);
    return taken;
}

// This library's one handler for the host's run loops: it passes ready fds to JUCE's event loop.
//
// Run loops differ: Ardour's (like the SDK's example host) keeps one handler per fd and turns a
// second one down, others (JUCE's own hosting) call every handler registered. So the handler
// watches JUCE's fds only while the wrapper's handler does not:
// - It keeps the attached editors' loops twice: once per editor, and once as the wrapper keeps
//   them (an attached view adds its loop, a removed view takes out every entry of it).
// - When an editor goes and the wrapper's list is left empty while other editors are still
//   attached, the wrapper's handler lets go of its fds just after the editor is deleted. This
//   handler takes them over on the loop's next turn (a host timer), as many as are free.
// - When a view is attached again, the wrapper's handler asks for the fds once more. A loop
//   that takes a second handler per fd has taken it: this one lets go. Otherwise it keeps them.
// Static lifetime: unregistered (fds and timer) when the last attached editor goes, before the
// library can be unloaded.
class Registrar final : public Linux::IEventHandler,
                        public Linux::ITimerHandler,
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
        cancelTakeOver();

        if (registeredWith != nullptr && takesSecondHandler (*registeredWith))
            unregister();
    }

    void detach (Linux::IRunLoop* loop)
    {
        // One entry only: several attached editors may share the same run loop.
        const auto it = std::find (editorLoops.begin(), editorLoops.end(), loop);
        if (it == editorLoops.end())
            return;

        editorLoops.erase (it);
        wrapperLoops.erase (loop);
        cancelTakeOver();

        if (registeredWith != nullptr
            && std::find (editorLoops.begin(), editorLoops.end(), registeredWith) == editorLoops.end())
            unregister();

        if (editorLoops.empty())
        {
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
            return;
        }

        if (wrapperLoops.empty())
            scheduleTakeOver (editorLoops.front());
    }

    int numAttached() const noexcept { return registeredWith != nullptr ? 1 : 0; }

    tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
    {
        if (sameIid (wanted, FUnknown_iid) || sameIid (wanted, Linux::IEventHandler_iid))
        {
            *obj = static_cast<Linux::IEventHandler*> (this);
            return kResultOk;
        }

        if (sameIid (wanted, Linux::ITimerHandler_iid))
        {
            *obj = static_cast<Linux::ITimerHandler*> (this);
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
        if (isOnMessageThread())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }

    void PLUGIN_API onTimer() override
    {
        if (! isOnMessageThread())
            return;

        cancelTakeOver();
        takeOver();
    }

private:
    Registrar() = default;

    // JUCE's event loop and this object's state belong to the message thread. Registered only
    // after the wrapper made the host's UI thread the message thread; a call from any other
    // thread (while JUCE's own message thread may be running the event loop) does nothing.
    static bool isOnMessageThread()
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        return messageManager != nullptr && messageManager->isThisTheMessageThread();
    }

    void fdCallbacksChanged() override
    {
        // The run loop can only forget a handler with all its fds: drop them, add the new set.
        if (auto* loop = registeredWith)
        {
            unregister();
            registerWith (loop);
        }
    }

    // The wrapper's handler has let go: every free fd of JUCE's, on the first attached editor's loop.
    void takeOver()
    {
        if (editorLoops.empty() || ! wrapperLoops.empty())
            return;

        unregister();
        registerWith (editorLoops.front());
    }

    // Watches each fd of JUCE's that the loop gives this handler; registered while it got any.
    void registerWith (Linux::IRunLoop* loop)
    {
        for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (loop->registerEventHandler (this, fd) == kResultOk)
                watchedFds.push_back (fd);

        if (! watchedFds.empty())
            registeredWith = loop;
    }

    void unregister()
    {
        if (registeredWith != nullptr)
            registeredWith->unregisterEventHandler (this);
        registeredWith = nullptr;
        watchedFds.clear();
    }

    void scheduleTakeOver (Linux::IRunLoop* loop)
    {
        if (loop->registerTimer (this, 1) == kResultOk)
            timerLoop = loop;
        else
            takeOver();  // a loop without timers: the fds it gives now
    }

    void cancelTakeOver()
    {
        if (timerLoop != nullptr)
            timerLoop->unregisterTimer (this);
        timerLoop = nullptr;
    }

    std::vector<Linux::IRunLoop*> editorLoops;     // one entry per attached editor
    std::multiset<Linux::IRunLoop*> wrapperLoops;  // the wrapper's list, as it keeps it
    Linux::IRunLoop* registeredWith = nullptr;     // while this handler is registered
    std::vector<int> watchedFds;                   // the fds it got there
    Linux::IRunLoop* timerLoop = nullptr;          // while a take-over waits for its turn
};

Linux::IRunLoop* queryRunLoop (FUnknown* object)
{
    if (object == nullptr)
        return nullptr;

    void* loop = nullptr;
    if (object->queryInterface (Linux::IRunLoop_iid, &loop) != kResultOk || loop == nullptr)
        return nullptr;

    return static_cast<Linux::IRunLoop*> (loop);
}

// The host context JUCE 7.0.5's VST3 wrapper gives each editor, as it lays it out: the
// processor, the editor, the host's component handler and the view, after the vtable.
struct WrapperEditorContext : juce::AudioProcessorEditorHostContext
{
    void* processor;
    juce::AudioProcessorEditor* editor;
    FUnknown* componentHandler;
    IPlugView* view;
};

// The frame the host gave a view: the SDK's view class keeps it for its subclasses (the
// wrapper's view is one).
struct ViewFrame : CPluginView
{
    static IPlugFrame* of (IPlugView& view) { return static_cast<CPluginView&> (view).*(&ViewFrame::plugFrame); }
};

// The frame of the wrapper's view that holds `editor`, or null. Some hosts (those built on
// JUCE's own hosting among them) offer their run loop through the frame only. Read only when
// the context holds this very editor and the host's component handler, as the wrapper's does.
IPlugFrame* frameOfWrapperView (juce::Component& editor, FUnknown* componentHandler)
{
    auto* pluginEditor = dynamic_cast<juce::AudioProcessorEditor*> (&editor);
    if (pluginEditor == nullptr || componentHandler == nullptr || pluginEditor->getHostContext() == nullptr)
        return nullptr;

    // Only the wrapper's own context is read as one.
    const auto* hostContext = pluginEditor->getHostContext();
    const char* typeName = typeid (*hostContext).name();
    if (std::strstr (typeName, "JuceVST3EditController") == nullptr || std::strstr (typeName, "EditorHostContext") == nullptr)
        return nullptr;

    const auto& context = *reinterpret_cast<const WrapperEditorContext*> (hostContext);
    if (context.editor != pluginEditor || context.componentHandler != componentHandler || context.view == nullptr)
        return nullptr;

    void* asked = nullptr;
    if (context.view->queryInterface (IPlugView_iid, &asked) != kResultOk || asked == nullptr)
        return nullptr;
    static_cast<IPlugView*> (asked)->release();
    if (asked != context.view)
        return nullptr;

    return ViewFrame::of (*context.view);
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
        loop = queryRunLoop (frameOfWrapperView (editor, owner.componentHandler));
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
