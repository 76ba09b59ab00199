#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Opens a folder or a web address with the desktop's own handler. The handler, `xdg-open`,
// is started by its absolute path with an argument list, never through a shell, so no
// character of the target is ever interpreted. It runs detached: a waiter process (adopted
// by the system) reports its exit status through a pipe, and the handler inherits no
// descriptor but /dev/null on its standard streams. Only the host's own thread calls fork();
// the copies it makes start processes without running the host's fork handlers. In a host that
// is a child subreaper the waiter comes back to the host: it is reaped here once it has
// reported, while its opener lives.
namespace SystemLauncher
{
    // `target` is an absolute path ("/...") or an http(s) address. Refused (false, nothing
    // started): an empty target, one that starts with "-" (it would read as an option), one
    // with control characters, and any other form. False also when the program is not
    // installed or could not be started. Returns at once; the handler runs on in its own process
    // and its result is not read. Message thread only.
    bool openWithSystem (const juce::String& target);

    // The program that is started: the first executable file of its name in an absolute
    // folder of PATH (empty and relative entries, which would name the host's current folder,
    // are passed over). An empty File when there is none.
    juce::File findHandler();

    // Whether findHandler finds one. Nothing is started without it (a program that is missing
    // would otherwise fail only in the started child, after the start was reported as done).
    bool isHandlerInstalled();

    // The program that is started; tests put a stub of the same name first on PATH.
    inline constexpr const char* programName = "xdg-open";

    enum class Outcome
    {
        refused,       // the target is not one that is handed on (see openWithSystem)
        notInstalled,  // no program to start
        didNotStart,   // the process could not be started
        started,       // running; the result follows
        opened,        // ended with status 0, or still running when the wait ended
        failed         // ended with another status, by a signal, or with no report at all
    };

    struct Result
    {
        Outcome outcome = Outcome::opened;
        int exitStatus = 0;  // for failed: the exit status; -1 when a signal ended it or no status came
        int signal = 0;      // for failed: the signal that ended the handler, else 0
    };

    // Starts the handler and reads its exit status: xdg-open reports a folder or address that
    // nothing could open (status 3 or 4) only through it. The wait runs on a worker thread of
    // this object, at most waitLimitMs; the result reaches the message thread later.
    //
    // A handler still running when the wait ends counts as opened: xdg-open hands a folder to
    // the file manager and returns at once, or runs the handler in the foreground until its
    // window closes, while every refusal of its own comes back within a moment. Such a process
    // is left to run (it may be the window the user asked for); the system reaps it, or, where
    // the waiter came back to this process, the wait goes on past the result to reap it.
    //
    // The destructor stops every wait and joins its thread; a result not yet delivered is
    // dropped. Message thread only.
    class Opener
    {
    public:
        static constexpr int defaultWaitLimitMs = 5000;

        Opener();
        ~Opener();

        // Refused, notInstalled or didNotStart: nothing started and onResult is never called.
        // didNotStart also when the wait's thread could not be made: the handler, started
        // already, then runs on unread.
        // Started: onResult gets opened or failed later on the message thread, unless this
        // object has gone by then.
        Outcome open (const juce::String& target, std::function<void (const Result&)> onResult);

        // Read by each wait when it begins (tests shorten or lengthen it).
        int waitLimitMs = defaultWaitLimitMs;

        // Started handlers whose result has not been delivered yet.
        int getNumPending() const { return (int) pending.size(); }

        // Worker threads of all openers that have not ended yet.
        static int getNumRunningWaits();

    private:
        struct Wait
        {
            std::thread thread;
            std::atomic<bool> finished { false };
        };

        void waitFor (int id, int statusPipe, int waiter, int limitMs, Wait& wait);
        void deliver (int id, const Result& result);
        void joinFinishedWaits();

        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::list<Wait> waits;  // touched on the message thread only
        std::map<int, std::function<void (const Result&)>> pending;  // message thread only
        int nextId = 0;
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

        JUCE_DECLARE_NON_COPYABLE (Opener)
    };
}
