#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Steinberg { class FUnknown; }

// A VST3 host on Linux runs the plug-in's window events from its own loop: JUCE registers its
// event sources (the X connection, the message queue) with the host's run loop while one of
// its views is attached. JUCE 7.0.5's VST3 wrapper counts the attached views per run loop but
// drops them all when any one view is removed, so in a host that gives every view the same run
// loop the windows still open stop drawing and lose their clicks. Each open editor therefore
// keeps a registration of its own with the host's run loop. Without a VST3 host (LV2,
// Standalone, tests without a fake host) there is no run loop and nothing is registered.
//
// Everything here runs on the message thread (the host's UI thread).
class HostRunLoop
{
public:
    HostRunLoop() = default;
    ~HostRunLoop() = default;

    // The objects a VST3 host hands to the plug-in; the run loop is asked from them (in this
    // order) when an editor opens. Not owned and not kept beyond an editor's life: the host
    // keeps them while the plug-in's controller lives, which outlasts every editor.
    void setComponentHandler (Steinberg::FUnknown* handler) noexcept { componentHandler = handler; }
    void setHostApplication (Steinberg::FUnknown* application) noexcept { hostApplication = application; }

    // Held by an open editor. While one exists, JUCE's event sources stay registered with a
    // host run loop; the registration follows the fd set as JUCE changes it.
    class Registration
    {
    public:
        ~Registration();

    private:
        friend class HostRunLoop;
        explicit Registration (void* runLoop);
        void* runLoop;  // a Steinberg::Linux::IRunLoop with a reference held

        JUCE_DECLARE_NON_COPYABLE (Registration)
    };

    // Null when the host offers no run loop.
    std::unique_ptr<Registration> keepRegistered() const;

    // How many host run loops the shared handler is registered with: 0 or 1 (tests).
    static int numAttachedRunLoops();

private:
    Steinberg::FUnknown* componentHandler = nullptr;
    Steinberg::FUnknown* hostApplication = nullptr;

    JUCE_DECLARE_NON_COPYABLE (HostRunLoop)
};
