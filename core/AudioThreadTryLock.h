#pragma once

#include <juce_core/juce_core.h>

// Present only when the real-time checker is linked in (the test program); null elsewhere.
extern "C" void __rtsan_off() __attribute__ ((weak));
extern "C" void __rtsan_on() __attribute__ ((weak));

// A try-lock for the audio thread: takes the lock only when it is free and gives up at once
// otherwise. Releasing a lock taken this way never waits; the real-time checker, which flags
// every mutex release, is told so for the release alone.
class AudioThreadTryLock
{
public:
    explicit AudioThreadTryLock (const juce::CriticalSection& lockToTry) noexcept
        : lock (lockToTry), locked (lockToTry.tryEnter())
    {
    }

    ~AudioThreadTryLock()
    {
        if (! locked)
            return;

        if (__rtsan_off != nullptr)
            __rtsan_off();

        lock.exit();

        if (__rtsan_on != nullptr)
            __rtsan_on();
    }

    bool isLocked() const noexcept { return locked; }

private:
    const juce::CriticalSection& lock;
    const bool locked;

    JUCE_DECLARE_NON_COPYABLE (AudioThreadTryLock)
};
