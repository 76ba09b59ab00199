#include "SystemLauncher.h"
#include "MessageThreadPost.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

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

    // The forked processes below call only async-signal-safe functions: the host may run
    // other threads that held locks at the moment of the fork.
    void closeDescriptorsFrom (int first)
    {
        if (::close_range ((unsigned int) first, ~0u, 0) != 0)
            for (int fd = first; fd < 65536; ++fd)
                ::close (fd);
    }

    void resetSignals()
    {
        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);

        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset (&standard.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            sigaction (sig, &standard, nullptr);
    }

    // The waiter: starts the handler, waits for it and writes its wait status to `statusFd`.
    [[noreturn]] void runWaiter (const char* path, char* const* argv, char* const* envp, int statusFd)
    {
        if (statusFd != 3 && ::dup2 (statusFd, 3) != 3)
            ::_exit (1);

        const int null = ::open ("/dev/null", O_RDWR);
        if (null < 0)
            ::_exit (1);
        for (int fd = 0; fd < 3; ++fd)
            if (null != fd)
                ::dup2 (null, fd);
        closeDescriptorsFrom (4);
        resetSignals();

        const pid_t handler = ::fork();
        if (handler == 0)
        {
            ::close (3);
            ::execve (path, argv, envp);
            ::_exit (127);
        }

        // The reader may have stopped listening: a write to the closed pipe just fails.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset (&ignore.sa_mask);
        sigaction (SIGPIPE, &ignore, nullptr);

        int status = 127 << 8;  // as an exit status of 127: the handler did not start
        if (handler > 0)
            while (::waitpid (handler, &status, 0) < 0)
                if (errno != EINTR)
                    ::_exit (1);

        while (::write (3, &status, sizeof (status)) < 0 && errno == EINTR) {}
        ::_exit (0);
    }

    // Starts `program` with the one argument `target`, detached: the child forks the waiter
    // and ends at once, so the waiter and the handler are not this process's children.
    // Returns the read end of the pipe the waiter reports the handler's wait status on (one
    // int, or nothing when the waiter died), or -1 when nothing could start.
    int startDetached (const juce::File& program, const juce::String& target)
    {
        // Everything the children use is made before the fork.
        const std::string path = program.getFullPathName().toStdString();
        const std::string argument = target.toStdString();
        char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (argument.c_str()), nullptr };
        char* const* envp = environ;

        int pipeEnds[2] = { -1, -1 };
        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return -1;

        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close (pipeEnds[0]);
            const pid_t waiter = ::fork();
            if (waiter == 0)
                runWaiter (path.c_str(), argv, envp, pipeEnds[1]);
            ::_exit (waiter > 0 ? 0 : 1);
        }

        ::close (pipeEnds[1]);

        int status = 0;
        pid_t reaped = -1;
        if (child > 0)
            while ((reaped = ::waitpid (child, &status, 0)) < 0 && errno == EINTR) {}

        // A host's own reaper may have taken the child first (ECHILD): the pipe then tells.
        const bool started = child > 0 && (reaped < 0 ? errno == ECHILD : (WIFEXITED (status) && WEXITSTATUS (status) == 0));
        if (! started)
        {
            ::close (pipeEnds[0]);
            return -1;
        }

        return pipeEnds[0];
    }

    enum class Report { none, status, closed };

    // A status the waiter wrote, or that the pipe closed without one; none while neither.
    Report readReport (int fd, int& status)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 0) <= 0)
            return Report::none;

        int value = 0;
        ssize_t n = 0;
        while ((n = ::read (fd, &value, sizeof (value))) < 0 && errno == EINTR) {}

        if (n == (ssize_t) sizeof (value))
        {
            status = value;
            return Report::status;
        }
        return Report::closed;
    }
}

namespace SystemLauncher
{
namespace
{
    std::atomic<int> runningWaits { 0 };

    // The checks before anything starts, then the start itself.
    Outcome start (const juce::String& target, int& statusPipe)
    {
        if (! isAcceptableTarget (target))
            return Outcome::refused;

        const auto program = findHandler();
        if (program == juce::File())
            return Outcome::notInstalled;

        statusPipe = startDetached (program, target);
        return statusPipe < 0 ? Outcome::didNotStart : Outcome::started;
    }
}

juce::File findHandler()
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
    {
        if (! folder.startsWithChar ('/'))
            continue;

        const auto program = juce::File (folder).getChildFile (programName);
        if (program.existsAsFile() && ::access (program.getFullPathName().toRawUTF8(), X_OK) == 0)
            return program;
    }
    return {};
}

bool isHandlerInstalled()
{
    return findHandler() != juce::File();
}

bool openWithSystem (const juce::String& target)
{
    int statusPipe = -1;
    if (start (target, statusPipe) != Outcome::started)
        return false;

    ::close (statusPipe);  // the result is not read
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

    int statusPipe = -1;
    const auto outcome = start (target, statusPipe);
    if (outcome != Outcome::started)
        return outcome;

    MessageThreadPost::open();
    const int id = nextId++;
    pending[id] = std::move (onResult);

    auto& wait = waits.emplace_back();
    ++runningWaits;
    wait.thread = std::thread ([this, id, limitMs = waitLimitMs, &wait, statusPipe]
                               {
                                   waitFor (id, statusPipe, limitMs, wait);
                               });
    return outcome;
}

void Opener::waitFor (int id, int statusPipe, int limitMs, Wait& wait)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    auto report = Report::none;
    int status = 0;
    bool stopped = false;

    for (;;)
    {
        report = readReport (statusPipe, status);
        if (report != Report::none)
            break;

        // Polled: a blocking read could not be given up when this object goes.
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

    // A handler still running is left to run; its waiter's late report goes nowhere.
    ::close (statusPipe);

    if (! stopped)
    {
        Result result;
        if (report == Report::status && WIFEXITED (status))
        {
            result.exitStatus = WEXITSTATUS (status);
            result.outcome = result.exitStatus == 0 ? Outcome::opened : Outcome::failed;
        }
        else if (report != Report::none)
        {
            result.outcome = Outcome::failed;
            result.exitStatus = -1;
            result.signal = report == Report::status && WIFSIGNALED (status) ? WTERMSIG (status) : 0;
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
