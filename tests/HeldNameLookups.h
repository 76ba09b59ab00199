#pragma once

#include <juce_core/juce_core.h>

// A name server that never answers, for names ending in HeldNameLookups::suffix: this test
// program's getaddrinfo (which libcurl's resolver threads call too) keeps such a lookup waiting
// while a HeldNameLookups exists, and fails it once none does. Every other name is looked up as
// the system does.
namespace testing_helpers
{
class HeldNameLookups
{
public:
    static constexpr const char* suffix = ".held.invalid";

    HeldNameLookups();

    // Releases the lookups still held (they fail) and returns once none is waiting.
    ~HeldNameLookups();

    // Lookups of such names begun since the program started, held or not.
    static int getNumStarted();

    // Lookups waiting now.
    static int getNumWaiting();

    // Waits until `count` lookups wait; false when they did not within the time.
    static bool waitUntilWaiting (int count, int timeoutMs);

    // Lets every waiting lookup fail, now and from then on; returns once none is waiting.
    void release();

private:
    bool holding = true;

    JUCE_DECLARE_NON_COPYABLE (HeldNameLookups)
};
}
