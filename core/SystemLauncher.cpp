#include "SystemLauncher.h"
#include "MessageThreadPost.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

    // The processes made below are copies of this one (the host's), which may run other threads
    // that held locks at that moment: they call only async-signal-safe functions. Only the host
    // itself calls fork(); in a copy, fork() would run the host's fork handlers with those
    // threads missing, so the copies make processes with _Fork and posix_spawn, which run none.
    // How long the waiter may take to say it runs (it does so first thing).
    constexpr int waiterStartLimitMs = 5000;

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

    // The waiter: writes its process id to `statusFd`, starts the handler, waits for it and
    // writes its wait status there too. Both go from this process, so the id comes first.
    [[noreturn]] void runWaiter (const char* path, char* const* argv, char* const* envp, int statusFd)
    {
        if (statusFd != 3 && ::dup2 (statusFd, 3) != 3)
            ::_exit (1);

        const pid_t self = ::getpid();
        while (::write (3, &self, sizeof (self)) < 0 && errno == EINTR) {}

        const int null = ::open ("/dev/null", O_RDWR);
        if (null < 0)
            ::_exit (1);
        for (int fd = 0; fd < 3; ++fd)
            if (null != fd)
                ::dup2 (null, fd);
        closeDescriptorsFrom (4);
        resetSignals();

        // The handler gets the standard streams only.
        ::fcntl (3, F_SETFD, FD_CLOEXEC);
        pid_t handler = -1;
        const bool spawned = ::posix_spawn (&handler, path, nullptr, nullptr, argv, envp) == 0;

        // The reader may have stopped listening: a write to the closed pipe just fails.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset (&ignore.sa_mask);
        sigaction (SIGPIPE, &ignore, nullptr);

        int status = 127 << 8;  // as an exit status of 127: the handler did not start
        if (spawned)
            while (::waitpid (handler, &status, 0) < 0)
                if (errno != EINTR)
                    ::_exit (1);

        while (::write (3, &status, sizeof (status)) < 0 && errno == EINTR) {}
        ::_exit (0);
    }

    struct Started
    {
        int statusPipe = -1;  // the read end; -1 when nothing started
        int waiter = -1;      // a pidfd of the waiter where it came back to this process, else -1
    };

    // Starts `program` with the one argument `target`, detached: a child of this process makes
    // the waiter and ends at once, so the waiter and the handler are not this process's
    // children. The waiter writes its process id on the pipe, then the handler's wait status
    // (one int), or nothing more when it died. In a host that is a child subreaper the waiter
    // comes back to it all the same: `waiter` then lets whoever reads its report reap it.
    Started startDetached (const juce::File& program, const juce::String& target)
    {
        // Everything the children use is made before they are.
        const std::string path = program.getFullPathName().toStdString();
        const std::string argument = target.toStdString();
        char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> (argument.c_str()), nullptr };
        char* const* envp = environ;

        int pipeEnds[2] = { -1, -1 };
        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return {};

        const pid_t child = ::fork();
        if (child == 0)
        {
            ::close (pipeEnds[0]);
            const pid_t waiter = ::_Fork();
            if (waiter == 0)
                runWaiter (path.c_str(), argv, envp, pipeEnds[1]);
            ::_exit (waiter > 0 ? 0 : 1);
        }

        ::close (pipeEnds[1]);

        int status = 0;
        if (child > 0)
            while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}

        // The child has ended (or a host's own reaper took it first: ECHILD). What tells that
        // the waiter was made is its id on the pipe, not the child's exit status, which a
        // sanitizer's runtime may replace with its own. The waiter writes it first thing (it
        // may not have run yet); with no waiter, the pipe closes as the child ends.
        pid_t waiter = -1;
        int ready = 0;
        if (child > 0)
        {
            pollfd p { pipeEnds[0], POLLIN, 0 };
            while ((ready = ::poll (&p, 1, waiterStartLimitMs)) < 0 && errno == EINTR) {}
        }
        const bool started = ready == 1 && ::read (pipeEnds[0], &waiter, sizeof (waiter)) == (ssize_t) sizeof (waiter)
                             && waiter > 0;
        if (! started)
        {
            ::close (pipeEnds[0]);
            return {};
        }

        Started result;
        result.statusPipe = pipeEnds[0];
        int subreaper = 0;
        if (::prctl (PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0)
            result.waiter = (int) ::syscall (SYS_pidfd_open, waiter, 0);
        return result;
    }

    // Reaps the waiter behind `pidfd` once it has reported (it ends right after), then closes
    // the pidfd. ECHILD: the host's own reaper took it.
    void reap (int pidfd)
    {
        if (pidfd < 0)
            return;
        siginfo_t info {};
        while (::waitid (P_PIDFD, (id_t) pidfd, &info, WEXITED) < 0 && errno == EINTR) {}
        ::close (pidfd);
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
    Outcome start (const juce::String& target, Started& started)
    {
        if (! isAcceptableTarget (target))
            return Outcome::refused;

        const auto program = findHandler();
        if (program == juce::File())
            return Outcome::notInstalled;

        started = startDetached (program, target);
        return started.statusPipe < 0 ? Outcome::didNotStart : Outcome::started;
    }

    // The result the waiter's report tells; with no report yet, the handler still runs.
    Result resultOf (Report report, int status)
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
        return result;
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
    // An opener of the library's own, so that a waiter that comes back to a subreaper host is
    // reaped as the editors' are; it goes (joining its waits) when the library or process does.
    static Opener unread;
    return unread.open (target, {}) == Outcome::started;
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
        if (wait.thread.joinable())
            wait.thread.join();
}

int Opener::getNumRunningWaits()
{
    return runningWaits.load();
}

Outcome Opener::open (const juce::String& target, std::function<void (const Result&)> onResult)
{
    joinFinishedWaits();

    Started started;
    const auto outcome = start (target, started);
    if (outcome != Outcome::started)
        return outcome;

    // Until its thread runs, the wait is this call's: a thread that cannot be made (or any
    // other failure here) lets the handler run on unread, as a wait that ended would.
    const int id = nextId;
    try
    {
        MessageThreadPost::open();
        pending[id] = std::move (onResult);

        auto& wait = waits.emplace_back();
        try
        {
            ++runningWaits;
            wait.thread = std::thread ([this, id, limitMs = waitLimitMs, &wait, started]
                                       {
                                           waitFor (id, started.statusPipe, started.waiter, limitMs, wait);
                                       });
        }
        catch (...)
        {
            --runningWaits;
            waits.pop_back();
            throw;
        }
    }
    catch (const std::exception&)
    {
        pending.erase (id);
        ::close (started.statusPipe);
        if (started.waiter >= 0)
            ::close (started.waiter);
        return Outcome::didNotStart;
    }

    ++nextId;
    return outcome;
}

void Opener::waitFor (int id, int statusPipe, int waiter, int limitMs, Wait& wait)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    auto report = Report::none;
    int status = 0;
    bool delivered = false;

    for (;;)
    {
        report = readReport (statusPipe, status);

        // The result goes at the report, or at the end of the wait while the handler runs on.
        if (! delivered && (report != Report::none || std::chrono::steady_clock::now() >= deadline))
        {
            delivered = true;
            // The token is read on the message thread, where this object is destroyed.
            MessageThreadPost::post ([token = alive, this, id, result = resultOf (report, status)]
                                     {
                                         if (*token)
                                             deliver (id, result);
                                     });
        }

        // Past the result, a waiter that came back to this process is still waited for, to be
        // reaped when it reports; one that did not is left to the system.
        if (report != Report::none || (delivered && waiter < 0))
            break;

        // Polled: a blocking read could not be given up when this object goes.
        std::unique_lock<std::mutex> guard (lock);
        const auto step = std::chrono::milliseconds (delivered ? 100 : 10);
        const auto until = delivered ? std::chrono::steady_clock::now() + step
                                     : std::min (deadline, std::chrono::steady_clock::now() + step);
        if (wake.wait_until (guard, until, [this] { return stopping; }))
            break;  // a result not delivered yet is dropped
    }

    ::close (statusPipe);
    if (report != Report::none)
        reap (waiter);
    else if (waiter >= 0)
        ::close (waiter);  // the handler runs on past this object; its waiter is not reaped here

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
            if (it->thread.joinable())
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
