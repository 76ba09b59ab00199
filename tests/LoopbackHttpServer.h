#pragma once

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_helpers
{
// A small HTTP/1.1 server on 127.0.0.1 with a port the system picks. Each connection is
// served on its own thread by the test's handler; every request is recorded.
class LoopbackHttpServer
{
public:
    struct Request
    {
        juce::String method, target, head, body;
        juce::StringPairArray headers;  // names lower-cased
    };

    struct Response
    {
        int status = 200;
        juce::String body;
        juce::String extraHeaders;  // whole header lines, each ending in CRLF
        int delayMs = 0;            // wait before answering (cut short when the server stops)
        bool neverAnswer = false;   // hold the connection open until the server stops
        int trickleMs = 0;          // send header lines slowly for this long, never ending the
                                    // head: a live server whose answer never completes
        int endlessChunkBytes = 0;  // set: a chunked body of chunks this long that never ends,
        int endlessPauseMs = 0;     // with this pause after each chunk
        std::string raw;            // when set, the whole answer as sent (then the connection closes)
    };

    using Handler = std::function<Response (const Request&)>;

    explicit LoopbackHttpServer (Handler handlerToUse) : handler (std::move (handlerToUse))
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM, 0);
        if (listenFd < 0)
            return;

        int yes = 1;
        ::setsockopt (listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        addr.sin_port = 0;

        socklen_t len = sizeof (addr);
        if (::bind (listenFd, (sockaddr*) &addr, sizeof (addr)) != 0 || ::listen (listenFd, 16) != 0
            || ::getsockname (listenFd, (sockaddr*) &addr, &len) != 0)
        {
            ::close (listenFd);
            listenFd = -1;
            return;
        }

        port = ntohs (addr.sin_port);
        acceptThread = std::thread ([this] { acceptLoop(); });
    }

    ~LoopbackHttpServer() { stop(); }

    bool isRunning() const { return listenFd >= 0; }
    int getPort() const { return port; }
    juce::String getBaseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

    std::vector<Request> getRequests() const
    {
        std::lock_guard<std::mutex> g (lock);
        return requests;
    }

    // How many requests asked for a target under `path` (a test's own prefix, so that a request
    // of an earlier round that is read late is not counted as this one's).
    int countRequestsUnder (const juce::String& path) const
    {
        std::lock_guard<std::mutex> g (lock);
        int n = 0;
        for (const auto& r : requests)
            n += r.target.startsWith (path) ? 1 : 0;
        return n;
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> g (lock);
            if (stopping)
                return;
            stopping = true;
        }
        wake.notify_all();

        if (acceptThread.joinable())
            acceptThread.join();

        std::vector<std::thread> toJoin;
        {
            std::lock_guard<std::mutex> g (lock);
            toJoin.swap (connectionThreads);
        }
        for (auto& t : toJoin)
            t.join();

        if (listenFd >= 0)
            ::close (listenFd);
        listenFd = -1;
    }

    // A loopback port with nothing listening on it (bound once, then released).
    static int findUnusedPort()
    {
        int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t len = sizeof (addr);
        ::bind (fd, (sockaddr*) &addr, sizeof (addr));
        ::getsockname (fd, (sockaddr*) &addr, &len);
        ::close (fd);
        return ntohs (addr.sin_port);
    }

private:
    bool isStopping() const
    {
        std::lock_guard<std::mutex> g (lock);
        return stopping;
    }

    void acceptLoop()
    {
        while (! isStopping())
        {
            pollfd p { listenFd, POLLIN, 0 };
            if (::poll (&p, 1, 50) <= 0)
                continue;

            int fd = ::accept (listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;

            std::lock_guard<std::mutex> g (lock);
            connectionThreads.emplace_back ([this, fd] { serve (fd); ::close (fd); });
        }
    }

    // Reads up to `n` more bytes; false on end, error or stop.
    bool readSome (int fd, std::string& into)
    {
        while (! isStopping())
        {
            pollfd p { fd, POLLIN, 0 };
            int r = ::poll (&p, 1, 50);
            if (r == 0)
                continue;
            if (r < 0)
                return false;

            char buf[4096];
            auto n = ::recv (fd, buf, sizeof (buf), 0);
            if (n <= 0)
                return false;
            into.append (buf, (size_t) n);
            return true;
        }
        return false;
    }

    void waitFor (int ms)
    {
        std::unique_lock<std::mutex> g (lock);
        wake.wait_for (g, std::chrono::milliseconds (ms), [this] { return stopping; });
    }

    void serve (int fd)
    {
        std::string data;
        size_t headEnd;

        while ((headEnd = data.find ("\r\n\r\n")) == std::string::npos)
            if (! readSome (fd, data))
                return;

        Request request;
        request.head = juce::String::fromUTF8 (data.data(), (int) headEnd);
        auto lines = juce::StringArray::fromLines (request.head);
        auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
        request.method = requestLine[0];
        request.target = requestLine[1];

        for (int i = 1; i < lines.size(); ++i)
            if (lines[i].contains (":"))
                request.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                     lines[i].fromFirstOccurrenceOf (":", false, false).trim());

        auto bodyLength = (size_t) request.headers["content-length"].getLargeIntValue();
        auto bodyStart = headEnd + 4;

        while (data.size() - bodyStart < bodyLength)
            if (! readSome (fd, data))
                return;

        request.body = juce::String::fromUTF8 (data.data() + bodyStart, (int) bodyLength);

        {
            std::lock_guard<std::mutex> g (lock);
            requests.push_back (request);
        }

        auto response = handler (request);

        if (response.neverAnswer)
        {
            while (! isStopping())
                waitFor (50);
            return;
        }

        if (response.trickleMs > 0)
        {
            // About 300 bytes a second: more than a client's low-speed limit, so only the
            // client itself can end the request before the time is up.
            const auto end = juce::Time::getMillisecondCounterHiRes() + response.trickleMs;
            std::string line = "HTTP/1.1 200 Status\r\n";
            while (! isStopping() && juce::Time::getMillisecondCounterHiRes() < end)
            {
                if (::send (fd, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t) line.size())
                    return;
                line = "X-Wait: ..................................................\r\n";
                waitFor (200);
            }
            return;
        }

        if (response.endlessChunkBytes > 0)
        {
            const auto size = (size_t) response.endlessChunkBytes;
            std::ostringstream chunk;
            chunk << std::hex << size << "\r\n" << std::string (size, 'x') << "\r\n";
            auto out = std::string ("HTTP/1.1 200 Status\r\nTransfer-Encoding: chunked\r\n\r\n") + chunk.str();

            while (! isStopping() && sendAll (fd, out))
            {
                out = chunk.str();
                if (response.endlessPauseMs > 0)
                    waitFor (response.endlessPauseMs);
            }
            return;
        }

        if (response.delayMs > 0)
            waitFor (response.delayMs);

        if (isStopping())
            return;

        if (! response.raw.empty())
        {
            sendAll (fd, response.raw);
            return;
        }

        auto body = response.body.toStdString();
        juce::String head;
        head << "HTTP/1.1 " << response.status << " Status\r\n"
             << "Content-Type: application/json\r\n"
             << "Content-Length: " << (int) body.size() << "\r\n"
             << "Connection: close\r\n"
             << response.extraHeaders << "\r\n";

        if (sendAll (fd, head.toStdString() + body))
            ::shutdown (fd, SHUT_WR);
    }

    static bool sendAll (int fd, const std::string& out)
    {
        size_t sent = 0;
        while (sent < out.size())
        {
            auto n = ::send (fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (size_t) n;
        }
        return true;
    }

    Handler handler;
    int listenFd = -1;
    int port = 0;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<Request> requests;
    std::thread acceptThread;
    std::vector<std::thread> connectionThreads;
};

// A loopback listener that never serves anything, and has no thread of its own.
// acceptsNeverAnswers: a connection is accepted and held open, and the client waits for an
// answer that never comes. neverAccepts: the listener's queue is kept full, so the system
// leaves a client's connection attempt itself waiting.
class StalledLoopbackServer
{
public:
    enum class Mode { acceptsNeverAnswers, neverAccepts };

    explicit StalledLoopbackServer (Mode modeToUse) : mode (modeToUse)
    {
        listenFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback (0);
        socklen_t len = sizeof (addr);

        if (listenFd < 0 || ::bind (listenFd, (sockaddr*) &addr, sizeof (addr)) != 0
            || ::listen (listenFd, mode == Mode::neverAccepts ? 0 : 16) != 0
            || ::getsockname (listenFd, (sockaddr*) &addr, &len) != 0)
            return;

        port = ntohs (addr.sin_port);

        // A queue of one: the connection made here fills it.
        if (mode == Mode::neverAccepts)
        {
            addr = loopback (port);
            filler = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            pollfd queued { listenFd, POLLIN, 0 };

            if (filler < 0 || ::connect (filler, (sockaddr*) &addr, sizeof (addr)) != 0 || ::poll (&queued, 1, 10000) != 1)
                port = 0;
        }
    }

    ~StalledLoopbackServer()
    {
        for (int fd : { held, filler, listenFd })
            if (fd >= 0)
                ::close (fd);
    }

    bool isRunning() const { return port != 0; }
    juce::String getBaseUrl() const { return "http://127.0.0.1:" + juce::String (port); }

    // Waits until a client is held: its connection accepted and its request received, or its
    // connection attempt waiting in the system. False when none came within the time.
    bool waitForClient (int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (std::chrono::steady_clock::now() < end)
        {
            if (mode == Mode::neverAccepts)
            {
                if (hasConnectionAttemptWaiting())
                    return true;
            }
            else if (held >= 0 || (held = acceptWithin (listenFd, 50)) >= 0)
            {
                pollfd request { held, POLLIN, 0 };
                if (::poll (&request, 1, 50) == 1)
                    return true;
                continue;
            }

            ::usleep (2000);
        }

        return false;
    }

private:
    Mode mode;
    int listenFd = -1, filler = -1, held = -1;
    int port = 0;

    static sockaddr_in loopback (int portNumber)
    {
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        addr.sin_port = htons ((uint16_t) portNumber);
        return addr;
    }

    static int acceptWithin (int fd, int ms)
    {
        pollfd p { fd, POLLIN, 0 };
        return ::poll (&p, 1, ms) == 1 ? ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }

    // A socket of this machine sending its first handshake packet to the port (SYN_SENT).
    bool hasConnectionAttemptWaiting() const
    {
        std::ifstream table ("/proc/net/tcp");
        const auto remote = ":" + juce::String::toHexString (port).paddedLeft ('0', 4).toUpperCase().toStdString();
        std::string entry, local, peer, state;

        for (std::getline (table, entry); table >> entry >> local >> peer >> state; std::getline (table, entry))
            if (peer.size() > remote.size() && peer.compare (peer.size() - remote.size(), remote.size(), remote) == 0 && state == "02")
                return true;

        return false;
    }
};
}
