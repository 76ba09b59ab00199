#include "SystemLauncher.h"

#include <algorithm>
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
    if (! isAcceptableTarget (target) || ! isHandlerInstalled())
        return false;

    auto process = std::make_unique<juce::ChildProcess>();

    // Output of the handler is discarded (no pipes are kept open to it).
    if (! process->start (juce::StringArray { programName, target }, 0))
        return false;

    startedProcesses().add (std::move (process));
    return true;
}
}
