#include "SystemLauncher.h"
#include "MessageThreadPost.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace
{
    bool isAcceptableTarget (const juce::String& target)
    {
        if (target.isEmpty() || target.startsWithChar ('-'))
            return false;

        for (auto p = target.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return false;

        return target.startsWithChar ('/')
            || target.startsWithIgnoreCase ("https://")
            || target.startsWithIgnoreCase ("http://");
    }

    // Started handlers are kept until they have ended, so that each one is reaped (waited for)
    // instead of lingering as a zombie; every launch reaps the ones that have finished.
    struct StartedProcesses
    {
        std::mutex lock;
        std::vector<std::unique_ptr<juce::ChildProcess>> processes;

        void add (std::unique_ptr<juce::ChildProcess> process)
        {
            std::lock_guard<std::mutex> guard (lock);

            processes.erase (std::remove_if (processes.begin(), processes.end(),
                                             [] (const auto& p) { return ! p->isRunning(); }),
                             processes.end());
            processes.push_back (std::move (process));
        }
    };

    StartedProcesses& startedProcesses()
    {
        static StartedProcesses instance;
        return instance;
    }
}

namespace SystemLauncher
{
namespace
{
    std::atomic<int> runningWaits { 0 };

    // The checks before anything starts, then the start itself.
    Outcome start (const juce::String& target, std::unique_ptr<juce::ChildProcess>& process)
    {
        if (! isAcceptableTarget (target))
            return Outcome::refused;
        if (! isHandlerInstalled())
            return Outcome::notInstalled;

        process = std::make_unique<juce::ChildProcess>();

        // Output of the handler is discarded (no pipes are kept open to it).
        if (! process->start (juce::StringArray { programName, target }, 0))
            return Outcome::didNotStart;

        return Outcome::started;
    }
}

bool isHandlerInstalled()
{
    // The search the child's execvp would make: each absolute folder of PATH in turn.
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! folder.startsWithChar ('/'))
            continue;

        const auto program = juce::File (folder).getChildFile (programName);
        if (program.existsAsFile() && ::access (program.getFullPathName().toRawUTF8(), X_OK) == 0)
            return true;
    }
    return false;
}

bool openWithSystem (const juce::String& target)
{
    std::unique_ptr<juce::ChildProcess> process;
    if (start (target, process) != Outcome::started)
        return false;

    startedProcesses().add (std::move (process));
    return true;
}

//==============================================================================
Opener::Opener() = default;

Opener::~Opener()
{
    *alive = false;
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    wake.notify_all();

    for (auto& wait : waits)
        wait.thread.join();
}

int Opener::getNumRunningWaits()
{
    return runningWaits.load();
}

Outcome Opener::open (const juce::String& target, std::function<void (const Result&)> onResult)
{
    joinFinishedWaits();

    std::unique_ptr<juce::ChildProcess> process;
    const auto outcome = start (target, process);
    if (outcome != Outcome::started)
        return outcome;

    MessageThreadPost::open();
    const int id = nextId++;
    pending[id] = std::move (onResult);

    auto& wait = waits.emplace_back();
    ++runningWaits;
    wait.thread = std::thread ([this, id, limitMs = waitLimitMs, &wait, p = std::move (process)]() mutable
                               {
                                   waitFor (id, std::move (p), limitMs, wait);
                               });
    return outcome;
}

void Opener::waitFor (int id, std::unique_ptr<juce::ChildProcess> process, int limitMs, Wait& wait)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    bool ended = false;
    bool stopped = false;

    for (;;)
    {
        if (! process->isRunning())
        {
            ended = true;
            break;
        }

        // Polled: a blocking waitpid could not be given up when this object goes.
        std::unique_lock<std::mutex> guard (lock);
        if (wake.wait_until (guard, std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (10)),
                             [this] { return stopping; }))
        {
            stopped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }

    if (! ended)
        startedProcesses().add (std::move (process));

    if (! stopped)
    {
        Result result;
        if (ended)
        {
            const auto status = (int) process->getExitCode();
            result.outcome = status == 0 ? Outcome::opened : Outcome::failed;
            result.exitStatus = status;
        }

        // The token is read on the message thread, where this object is destroyed.
        MessageThreadPost::post ([token = alive, this, id, result]
                                 {
                                     if (*token)
                                         deliver (id, result);
                                 });
    }

    --runningWaits;
    wait.finished = true;
}

void Opener::deliver (int id, const Result& result)
{
    const auto it = pending.find (id);
    if (it == pending.end())
        return;

    auto onResult = std::move (it->second);
    pending.erase (it);
    if (onResult)
        onResult (result);
}

void Opener::joinFinishedWaits()
{
    for (auto it = waits.begin(); it != waits.end();)
    {
        if (it->finished)
        {
            it->thread.join();
            it = waits.erase (it);
        }
        else
        {
            ++it;
        }
    }
}
}
