#pragma once

#include <juce_core/juce_core.h>
#include <atomic>

class LocalGenerator;

// Client of the generation server, answering locally when it can.
class BackendBridge
{
public:
    BackendBridge() = default;

    void setLocalGenerator (LocalGenerator* generator) { localGenerator = generator; }

    LocalGenerator* localGenerator = nullptr;  // not owned
    juce::String baseUrl;
    std::atomic<bool> connected { false };

private:
    JUCE_DECLARE_NON_COPYABLE (BackendBridge)
};
