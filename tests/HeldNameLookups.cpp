/*
 * Implements the declared HeldNameLookups by defining getaddrinfo in the test program: a lookup
 * whose name ends in the suffix counts itself as started and waiting, blocks until no holder is
 * left, then fails with EAI_AGAIN, while every other name goes to the next getaddrinfo that dlsym
 * finds after this one. One mutex guards the three counters, and each change notifies all waiters,
 * so the waits in release and waitUntilWaiting check their conditions again.
 */
#include "HeldNameLookups.h"

#include <dlfcn.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace
{
    std::mutex lock;
    std::condition_variable changed;
    int holders = 0;   // guarded by lock
    int started = 0;   // guarded by lock
    int waiting = 0;   // guarded by lock

    // The name must be longer than the suffix, so the bare suffix is not a held name.
    bool isHeldName (const char* name)
    {
        const auto length = std::strlen (name), suffixLength = std::strlen (testing_helpers::HeldNameLookups::suffix);
        return length > suffixLength && std::strcmp (name + length - suffixLength, testing_helpers::HeldNameLookups::suffix) == 0;
    }
}

// Interposed on the C library's (the test program exports it: see tests/CMakeLists.txt).
extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    if (node != nullptr && isHeldName (node))
    {
        std::unique_lock<std::mutex> guard (lock);
        ++started;
        ++waiting;
        changed.notify_all();
        changed.wait (guard, [] { return holders == 0; });
        --waiting;
        changed.notify_all();
        return EAI_AGAIN;
    }

    using GetAddrInfo = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    // The next definition is looked up once; initialising a function-local static is thread-safe
    // in C++.
    static const auto next = reinterpret_cast<GetAddrInfo> (dlsym (RTLD_NEXT, "getaddrinfo"));
    return next (node, service, hints, result);
}

namespace testing_helpers
{
HeldNameLookups::HeldNameLookups()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++holders;
}

HeldNameLookups::~HeldNameLookups()
{
    release();
}

void HeldNameLookups::release()
{
    std::unique_lock<std::mutex> guard (lock);

    // The holding flag makes release idempotent: the destructor after an explicit release does not
    // decrement holders again.
    if (holding)
    {
        holding = false;
        --holders;
        changed.notify_all();
    }

    // Returns once another holder exists or every held lookup has left its wait.
    changed.wait (guard, [] { return holders > 0 || waiting == 0; });
}

int HeldNameLookups::getNumStarted()
{
    const std::lock_guard<std::mutex> guard (lock);
    return started;
}

int HeldNameLookups::getNumWaiting()
{
    const std::lock_guard<std::mutex> guard (lock);
    return waiting;
}

bool HeldNameLookups::waitUntilWaiting (int count, int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [count] { return waiting >= count; });
}
}
