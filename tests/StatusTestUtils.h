#pragma once

#include "TestHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace testing_helpers
{
// A stub `xdg-open` first on PATH for the life of the object; it logs every launch, then ends
// with `exitStatus`, or, with `hang`, runs on until the stub object goes (it then ends it), or,
// with `killed`, ends itself with SIGKILL.
class ScopedXdgOpenStub
{
public:
    static constexpr int hang = -1;
    static constexpr int killed = -2;

    explicit ScopedXdgOpenStub (int exitStatus = 0) : hanging (exitStatus == hang)
    {
        auto folder = getTestHome().getChildFile ("stub-bin");
        folder.createDirectory();
        log = getTestHome().getChildFile ("xdg-open.log");
        pids = getTestHome().getChildFile ("xdg-open.pids");
        log.deleteFile();  // launches of an earlier stub of the same test are not counted
        pids.deleteFile();

        // A hanging stub notes its process id before the launch is logged and then becomes a
        // long sleep (exec keeps the id).
        const juce::String ending = hanging ? "exec sleep 600\n"
                                  : exitStatus == killed ? "kill -KILL $$\n"
                                  : "exit " + juce::String (exitStatus) + "\n";

        auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n"
                                "printf '%s\\n' \"$$\" >> '" + pids.getFullPathName() + "'\n"
                                "{ printf 'count=%s\\n' \"$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; "
                                "printf 'end\\n'; } >> '" + log.getFullPathName() + "'\n"
                                + ending,
                                false, false, "\n");
        script.setExecutePermission (true);

        if (auto* old = std::getenv ("PATH"))
            oldPath = old;
        setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    // The process ids of the launches so far, in launch order.
    juce::Array<int> getPids() const
    {
        juce::Array<int> ids;
        for (auto& line : juce::StringArray::fromLines (pids.loadFileAsString()))
            if (line.getIntValue() > 0)
                ids.add (line.getIntValue());
        return ids;
    }

    // Ends the launches of a hanging stub, each once (those of other stubs have ended and their
    // ids may belong to others by now).
    void endLaunches()
    {
        if (! hanging)
            return;
        for (auto pid : getPids())
            if (! ended.contains (pid))
            {
                ::kill (pid, SIGTERM);
                ended.add (pid);
            }
    }

    ~ScopedXdgOpenStub()
    {
        endLaunches();
        pids.deleteFile();
        setenv ("PATH", oldPath.toRawUTF8(), 1);
    }

    struct Launch
    {
        int count = 0;
        juce::StringArray args;
    };

    std::vector<Launch> getLaunches() const
    {
        std::vector<Launch> launches;
        Launch current;
        for (auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        {
            if (line.startsWith ("count="))
                current = { line.fromFirstOccurrenceOf ("=", false, false).getIntValue(), {} };
            else if (line.startsWith ("arg="))
                current.args.add (line.fromFirstOccurrenceOf ("=", false, false));
            else if (line == "end")
                launches.push_back (current);
        }
        return launches;
    }

    // Waits (pumping messages) until `n` launches have been logged.
    bool waitForLaunches (size_t n, int timeoutMs = 5000) const
    {
        return pumpMessages (timeoutMs, [&] { return getLaunches().size() >= n; });
    }

    // The folder that holds the stub.
    juce::File getFolder() const { return log.getSiblingFile ("stub-bin"); }

    juce::File log;
    juce::File pids;

private:
    bool hanging;
    juce::Array<int> ended;
    juce::String oldPath;
};

// Captures what is written to the process's stderr while it lives.
class ScopedStderrCapture
{
public:
    ScopedStderrCapture()
    {
        file = getTestHome().getChildFile ("stderr.txt");
        std::fflush (stderr);
        savedFd = ::dup (STDERR_FILENO);
        int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, STDERR_FILENO);
        ::close (fd);
    }

    ~ScopedStderrCapture() { restore(); }

    juce::String finish()
    {
        restore();
        return file.loadFileAsString();
    }

private:
    void restore()
    {
        if (savedFd < 0)
            return;
        std::fflush (stderr);
        std::cerr.flush();
        ::dup2 (savedFd, STDERR_FILENO);
        ::close (savedFd);
        savedFd = -1;
    }

    juce::File file;
    int savedFd = -1;
};

// The snapshot folder of this build.
inline juce::File getStatusSnapshotFolder()
{
    auto folder = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

inline void writePng (const juce::Image& image, const juce::String& name)
{
    auto file = getStatusSnapshotFolder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
}
