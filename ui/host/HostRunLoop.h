#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Steinberg { class FUnknown; }

// A VST3 host on Linux runs the plug-in's window events from its own loop. JUCE 7.0.5's VST3
// wrapper registers its handler for JUCE's event sources (the X connection, the message queue)
// with the run loop of a view's frame when the host attaches the view, and makes the thread
// that attaches it (and later the one that runs the loop) the message thread. It counts the
// attached views per run loop but drops every entry of a loop when any one view on it is
// removed, so in a host that gives every view the same run loop the windows still open stop
// drawing and lose their clicks.
//
// This library's own handler stands in for the wrapper's just then: after such a removal it
// takes over JUCE's fds on the loop's next turn, while an editor is still attached, and lets go
// when a view is attached again and the wrapper's handler got them back, so each event source is
// watched by one handler at a time (in a run loop that keeps one handler per fd, as Ardour's
// does, the first to ask keeps it). It runs JUCE's callbacks only on the message thread. Without
// a VST3 host (LV2, Standalone) there is no run loop and nothing is registered.
//
// Everything here runs on the message thread (the host's UI thread), or under the message
// manager's lock as the wrapper creates and deletes editors.
class HostRunLoop
{
public:
    HostRunLoop() = default;
    ~HostRunLoop() = default;

    // The objects a VST3 host hands to the plug-in; the run loop is asked from them (in this
    // order) each time an editor is attached, and last from the frame of the wrapper's view
    // (hosts built on JUCE's own hosting offer it there only), which JUCE's wrapper keeps to
    // itself: it is found through the editor's host context. Not owned: the host keeps them
    // while the plug-in's controller lives, which outlasts every editor.
    void setComponentHandler (Steinberg::FUnknown* handler) noexcept { componentHandler = handler; }
    void setHostApplication (Steinberg::FUnknown* application) noexcept { hostApplication = application; }

    // Held by an open editor for its lifetime. The editor counts as attached to its host's
    // window from the moment it is on the screen (JUCE's wrapper puts it there in the view's
    // attached(), after its own handler took the frame's run loop) until it is deleted or
    // leaves the screen.
    class Registration : private juce::ComponentMovementWatcher
    {
    public:
        ~Registration() override;

    private:
        friend class HostRunLoop;
        Registration (const HostRunLoop& owner, juce::Component& editor);

        void update();
        void attach();
        void detach();

        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;
        void componentPeerChanged() override { update(); }
        void componentMovedOrResized (bool, bool) override {}
        void componentVisibilityChanged() override {}

        const HostRunLoop& owner;
        juce::Component& editor;
        void* runLoop = nullptr;  // a Steinberg::Linux::IRunLoop with a reference held, while attached

        JUCE_DECLARE_NON_COPYABLE (Registration)
    };

    std::unique_ptr<Registration> registerWhileAttached (juce::Component& editor) const;

    // How many host run loops this library's own handler is registered with: 0 or 1 (tests).
    static int numAttachedRunLoops();

private:
    Steinberg::FUnknown* componentHandler = nullptr;
    Steinberg::FUnknown* hostApplication = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HostRunLoop)
};
