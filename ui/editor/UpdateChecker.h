#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <functional>

// Asks the update server once, on a thread of its own, whether a newer version exists.
class UpdateChecker : public juce::Thread
{
public:
    struct UpdateInfo
    {
        bool updateAvailable = false;
        juce::String latestVersion;
        juce::String downloadUrl;
        juce::String releaseNotes;
    };

    UpdateChecker() : juce::Thread ("UpdateChecker") {}
    ~UpdateChecker() override { stopThread (2000); }

    void run() override {}

    std::function<void (const UpdateInfo&)> onUpdateCheckComplete;
};
