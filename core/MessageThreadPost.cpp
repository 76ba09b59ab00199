#include "MessageThreadPost.h"

#include <juce_events/juce_events.h>

#include <mutex>

namespace MessageThreadPost
{
namespace
{
    std::mutex wayLock;

    // JUCE deletes its DeletedAtShutdown objects, newest first, just before the MessageManager
    // (in every shutdown path): the way closes there, after any post in progress has finished.
    struct Way : juce::DeletedAtShutdown
    {
        ~Way() override;
    };

    Way* openWay = nullptr;  // guarded by wayLock

    Way::~Way()
    {
        std::lock_guard<std::mutex> guard (wayLock);

        if (openWay == this)
            openWay = nullptr;
    }
}

void open()
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
    {
        jassertfalse;  // the message thread, with JUCE running, only
        return;
    }

    std::lock_guard<std::mutex> guard (wayLock);

    if (openWay == nullptr)
        openWay = new Way();
}

bool post (std::function<void()> fn)
{
    std::lock_guard<std::mutex> guard (wayLock);

    if (openWay == nullptr)
        return false;

    return juce::MessageManager::callAsync (std::move (fn));
}
}
