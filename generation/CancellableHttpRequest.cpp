/*
 * Makes one HTTP/1.1 GET or POST over a non-blocking IPv4 socket, and any of its waits can be cut
 * short from another thread. perform parses the address into a Target, then an Exchange runs
 * connect, send, readHead and readBody in that order, each stage only after the one before
 * returned complete. Every wait goes through waitFor, which polls the socket together with the
 * eventfd that cancel writes to, bounded by the idle time-out and by the overall deadline.
 * Received bytes gather in pending, from which the head, chunk lines and body are taken, and the
 * body is capped at maxBodyBytes.
 */
#include "CancellableHttpRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>

namespace
{
    using Clock = std::chrono::steady_clock;
    using Outcome = CancellableHttpRequest::Outcome;

    // The most bytes searched for the end of a head or trailer; beyond this the answer fails
    // (noConnection for a head, incomplete for a trailer).
    constexpr size_t maxHeadBytes = 64 * 1024;
    // A chunk-size line longer than this fails the answer as incomplete.
    constexpr size_t maxChunkLineBytes = 1024;

    // Zero or negative times become 1 ms, so a deadline always lies after the start; deadlineMs 0
    // fails the first wait after about 1 ms.
    std::chrono::milliseconds atLeastOneMs (int ms) { return std::chrono::milliseconds (std::max (1, ms)); }

    // The address ready for connect, the authority text sent as the Host header, and the path for
    // the request line.
    struct Target
    {
        sockaddr_in address {};
        std::string authority, path;
    };

    // "http://a.b.c.d[:port][/path][?query][#fragment]"; false for anything else.
    bool parseTarget (const juce::String& url, Target& target)
    {
        if (! url.startsWithIgnoreCase ("http://"))
            return false;

        const auto rest = url.substring (7).upToFirstOccurrenceOf ("#", false, false);
        const auto authorityEnd = rest.indexOfAnyOf ("/?");
        const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);
        auto path = authorityEnd < 0 ? juce::String ("/") : rest.substring (authorityEnd);

        if (path.startsWithChar ('?'))
            path = "/" + path;

        int port = 80;

        if (authority.containsChar (':'))
        {
            const auto portText = authority.fromFirstOccurrenceOf (":", false, false);

            if (portText.isEmpty() || portText.length() > 5 || ! portText.containsOnly ("0123456789"))
                return false;

            port = portText.getIntValue();

            if (port < 1 || port > 65535)
                return false;
        }

        target.address.sin_family = AF_INET;
        target.address.sin_port = htons ((uint16_t) port);

        // inet_pton with AF_INET takes only dotted-decimal text, so a host name fails here and
        // nothing is looked up.
        if (inet_pton (AF_INET, authority.upToFirstOccurrenceOf (":", false, false).toRawUTF8(), &target.address.sin_addr) != 1)
            return false;

        target.authority = authority.toStdString();
        target.path = path.toStdString();

        // Printable ASCII only: nothing can end the request line early.
        return std::all_of (target.path.begin(), target.path.end(), [] (char c) { return c > 0x20 && c < 0x7f; });
    }

    // "HTTP/1.x NNN ..." at the start of a head.
    bool parseStatus (const std::string& head, int& status)
    {
        // Needs "HTTP/1." and one version character, a space at index 8 and three digits at 9..11:
        // "HTTP/1.1 404 Not Found" gives 404.
        if (head.size() < 12 || head.compare (0, 7, "HTTP/1.") != 0 || head[8] != ' ')
            return false;

        status = 0;

        for (size_t i = 9; i < 12; ++i)
        {
            if (head[i] < '0' || head[i] > '9')
                return false;

            status = status * 10 + (head[i] - '0');
        }

        // Codes below 100 are refused, as is a fourth digit such as "HTTP/1.1 2000".
        return status >= 100 && (head.size() == 12 || head[12] == ' ' || head[12] == '\r');
    }
}

//==============================================================================
class CancellableHttpRequest::Exchange
{
public:
    // Holds references to the options and the cancel flag, so both must outlive the exchange;
    // perform keeps them alive for its whole run.
    Exchange (const Options& optionsToUse, int wakeFdToWatch, const std::atomic<bool>& cancelFlag)
        : options (optionsToUse), wakeFd (wakeFdToWatch), cancelled (cancelFlag),
          deadline (Clock::now() + atLeastOneMs (optionsToUse.deadlineMs))
    {
    }

    // Closes the socket on every return, also when a stage failed midway.
    ~Exchange()
    {
        if (fd >= 0)
            ::close (fd);
    }

    Outcome run (const Target& target, int& status, juce::MemoryBlock& body)
    {
        auto outcome = connect (target);

        if (outcome == Outcome::complete)
            outcome = send (requestText (target));

        if (outcome == Outcome::complete)
            outcome = readHead (status);

        if (outcome == Outcome::complete)
            outcome = readBody (status, body);

        // Checked last, so a cancel that raced with a finished exchange still reports cancelled.
        return cancelled.load() ? Outcome::cancelled : outcome;
    }

private:
    enum class Wait { ready, cancelled, failed };

    const Options& options;
    const int wakeFd;
    const std::atomic<bool>& cancelled;
    const Clock::time_point deadline;

    int fd = -1;
    // May hold bytes past what a stage took, such as the start of the body read along with the
    // head; the next stage starts from them.
    std::string pending;  // received, not yet taken
    // Set by readFraming from the final head; readBody prefers chunked over a known length.
    bool chunked = false, lengthKnown = false;
    size_t contentLength = 0;

    // Until `fd` is ready for `events`, the idle time-out or the deadline has passed, or the
    // request is cancelled.
    Wait waitFor (short events)
    {
        // The idle limit restarts with each wait while the deadline caps them all: with 5000 and
        // 30000 ms, a server sending a byte every 4 s keeps each wait alive but fails at 30 s.
        const auto end = std::min (Clock::now() + atLeastOneMs (options.idleTimeoutMs), deadline);

        for (;;)
        {
            if (cancelled.load())
                return Wait::cancelled;

            // Rounded up, so less than 1 ms left still polls for 1 ms instead of failing early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds> (end - Clock::now()).count();

            if (left <= 0)
                return Wait::failed;

            pollfd fds[2] = { { wakeFd, POLLIN, 0 }, { fd, events, 0 } };
            const int numReady = ::poll (fds, 2, (int) std::min<long long> (left, INT_MAX));

            // EINTR loops again with the time left recomputed.
            if (numReady < 0 && errno != EINTR)
                return Wait::failed;

            // The wake descriptor is checked first, so a cancel wins over socket readiness; the
            // eventfd is never read, so once written it also ends every later wait.
            if (numReady > 0 && fds[0].revents != 0)
                return Wait::cancelled;

            // An error or hang-up counts as ready: the call that follows says what happened.
            if (numReady > 0 && fds[1].revents != 0)
                return Wait::ready;
        }
    }

    static Outcome outcomeOf (Wait wait, Outcome failure)
    {
        return wait == Wait::cancelled ? Outcome::cancelled : failure;
    }

    Outcome connect (const Target& target)
    {
        // Non-blocking, so connect, send and recv never block outside waitFor; CLOEXEC keeps the
        // socket out of child processes.
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return Outcome::noConnection;

        // Interrupted or not, a non-blocking connection goes on in the background.
        if (::connect (fd, reinterpret_cast<const sockaddr*> (&target.address), sizeof (target.address)) != 0
            && errno != EINPROGRESS && errno != EINTR)
            return Outcome::noConnection;

        // A finished connection shows as writable; SO_ERROR then tells whether it succeeded.
        if (const auto wait = waitFor (POLLOUT); wait != Wait::ready)
            return outcomeOf (wait, Outcome::noConnection);

        int error = 0;
        socklen_t length = sizeof (error);

        if (::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return Outcome::noConnection;

        return Outcome::complete;
    }

    std::string requestText (const Target& target) const
    {
        std::string text = options.postBody != nullptr ? "POST " : "GET ";
        text += target.path + " HTTP/1.1\r\nHost: " + target.authority + "\r\nConnection: close\r\n";

        // Trailing line ends are trimmed so exactly one CRLF follows the extra headers.
        const auto extra = options.extraHeaders.trimCharactersAtEnd ("\r\n");

        if (extra.isNotEmpty())
            text += extra.toStdString() + "\r\n";

        if (options.postBody != nullptr)
        {
            const auto body = options.postBody->toStdString();
            // Content-Length counts the UTF-8 bytes of the body as converted by toStdString.
            text += "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body;
        }
        else
        {
            // The empty line ends the head of a GET.
            text += "\r\n";
        }

        return text;
    }

    Outcome send (const std::string& text)
    {
        for (size_t sent = 0; sent < text.size();)
        {
            if (cancelled.load())
                return Outcome::cancelled;

            // MSG_NOSIGNAL makes a closed peer an error return rather than a SIGPIPE.
            const auto numSent = ::send (fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);

            if (numSent > 0)
                sent += (size_t) numSent;
            else if (numSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                if (const auto wait = waitFor (POLLOUT); wait != Wait::ready)
                    return outcomeOf (wait, Outcome::noConnection);
            }
            else if (numSent < 0 && errno != EINTR)
                return Outcome::noConnection;
        }

        return Outcome::complete;
    }

    enum class Received { more, end, cancelled, failed };

    // Appends what arrives next to `pending`.
    Received receive()
    {
        for (;;)
        {
            if (cancelled.load())
                return Received::cancelled;

            // The deadline is checked before each recv, so data that keeps arriving cannot stretch
            // the request past it.
            if (Clock::now() >= deadline)
                return Received::failed;

            char buffer[16384];
            const auto numRead = ::recv (fd, buffer, sizeof (buffer), 0);

            if (numRead > 0)
            {
                pending.append (buffer, (size_t) numRead);
                return Received::more;
            }

            // Zero bytes read means the peer closed the connection.
            if (numRead == 0)
                return Received::end;

            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                if (const auto wait = waitFor (POLLIN); wait != Wait::ready)
                    return wait == Wait::cancelled ? Received::cancelled : Received::failed;
            }
            else if (errno != EINTR)
            {
                return Received::failed;
            }
        }
    }

    // Receives until `pending` holds `size` bytes; `failure` when the answer ends or stalls first.
    Outcome fill (size_t size, Outcome failure)
    {
        while (pending.size() < size)
        {
            const auto received = receive();

            if (received == Received::cancelled)
                return Outcome::cancelled;

            if (received != Received::more)
                return failure;
        }

        return Outcome::complete;
    }

    // Receives until `pending` holds `terminator`, within `limit` bytes; its position in `at`.
    Outcome find (const char* terminator, size_t limit, size_t& at, Outcome failure)
    {
        // The limit is checked before reading more, so pending can pass it by up to one read
        // (16384 bytes) before failing.
        while ((at = pending.find (terminator)) == std::string::npos)
        {
            if (pending.size() > limit)
                return failure;

            // Asks for one byte more than held, so each pass receives at least one new read.
            if (const auto outcome = fill (pending.size() + 1, failure); outcome != Outcome::complete)
                return outcome;
        }

        return Outcome::complete;
    }

    // The status line and headers of the final answer (informational ones are passed over).
    Outcome readHead (int& status)
    {
        for (;;)
        {
            size_t end = 0;

            if (const auto outcome = find ("\r\n\r\n", maxHeadBytes, end, Outcome::noConnection); outcome != Outcome::complete)
                return outcome;

            const auto head = pending.substr (0, end);
            // Drops the head and its empty line; bytes after them stay for the body.
            pending.erase (0, end + 4);

            if (! parseStatus (head, status))
                return Outcome::noConnection;

            // Informational heads such as 100 Continue are skipped and the next head is read.
            if (status >= 200)
                return readFraming (head);
        }
    }

    Outcome readFraming (const std::string& head)
    {
        juce::StringArray lines;
        lines.addLines (juce::String::fromUTF8 (head.data(), (int) head.size()));

        for (int i = 1; i < lines.size(); ++i)
        {
            const auto name = lines[i].upToFirstOccurrenceOf (":", false, false).trim();
            const auto value = lines[i].fromFirstOccurrenceOf (":", false, false).trim();

            // A later header of the same name overrides an earlier one.
            if (name.equalsIgnoreCase ("transfer-encoding"))
                chunked = value.containsIgnoreCase ("chunked");
            else if (name.equalsIgnoreCase ("content-length"))
            {
                // At most 18 digits keeps the value below 10^18, inside a 64-bit size_t.
                if (value.isEmpty() || value.length() > 18 || ! value.containsOnly ("0123456789"))
                    return Outcome::noConnection;

                lengthKnown = true;
                contentLength = (size_t) value.getLargeIntValue();
            }
        }

        return Outcome::complete;
    }

    Outcome take (size_t size, juce::MemoryBlock& body)
    {
        // Checked before receiving, so an oversized length fails as tooLarge without reading the
        // body.
        if (body.getSize() + size > options.maxBodyBytes)
            return Outcome::tooLarge;

        if (const auto outcome = fill (size, Outcome::incomplete); outcome != Outcome::complete)
            return outcome;

        body.append (pending.data(), size);
        pending.erase (0, size);
        return Outcome::complete;
    }

    Outcome readBody (int status, juce::MemoryBlock& body)
    {
        // 204 and 304 carry no body whatever the headers say.
        if (status == 204 || status == 304)
            return Outcome::complete;

        if (chunked)
            return readChunks (body);

        if (lengthKnown)
            return take (contentLength, body);

        // Neither: the answer ends with the connection.
        for (;;)
        {
            // Checked before appending, so the body never grows past maxBodyBytes.
            if (body.getSize() + pending.size() > options.maxBodyBytes)
                return Outcome::tooLarge;

            body.append (pending.data(), pending.size());
            pending.clear();

            switch (receive())
            {
                case Received::more:      break;
                case Received::end:       return Outcome::complete;
                case Received::cancelled: return Outcome::cancelled;
                // A stall or the deadline here leaves a partial body and gives incomplete.
                case Received::failed:    return Outcome::incomplete;
            }
        }
    }

    Outcome readChunks (juce::MemoryBlock& body)
    {
        for (;;)
        {
            size_t end = 0;

            if (const auto outcome = find ("\r\n", maxChunkLineBytes, end, Outcome::incomplete); outcome != Outcome::complete)
                return outcome;

            // Chunk extensions after ';' are ignored.
            const auto sizeText = juce::String (pending.substr (0, end)).upToFirstOccurrenceOf (";", false, false).trim();
            pending.erase (0, end + 2);

            // At most 15 hex digits keeps the size within 60 bits.
            if (sizeText.isEmpty() || sizeText.length() > 15 || ! sizeText.containsOnly ("0123456789abcdefABCDEF"))
                return Outcome::incomplete;

            const auto size = (size_t) sizeText.getHexValue64();

            // A zero-size chunk ends the data; only the trailer follows.
            if (size == 0)
                return readTrailer();

            if (const auto outcome = take (size, body); outcome != Outcome::complete)
                return outcome;

            // Each chunk's data must be followed by CRLF; anything else fails.
            if (const auto outcome = fill (2, Outcome::incomplete); outcome != Outcome::complete)
                return outcome;

            if (pending.compare (0, 2, "\r\n") != 0)
                return Outcome::incomplete;

            pending.erase (0, 2);
        }
    }

    // Trailer lines up to the empty line that ends the answer.
    Outcome readTrailer()
    {
        for (;;)
        {
            size_t end = 0;

            if (const auto outcome = find ("\r\n", maxHeadBytes, end, Outcome::incomplete); outcome != Outcome::complete)
                return outcome;

            pending.erase (0, end + 2);

            // An empty line (end 0) ends the answer.
            if (end == 0)
                return Outcome::complete;
        }
    }
};

//==============================================================================
CancellableHttpRequest::CancellableHttpRequest()
    : wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CancellableHttpRequest::~CancellableHttpRequest()
{
    if (wakeFd >= 0)
        ::close (wakeFd);
}

void CancellableHttpRequest::cancel() noexcept
{
    cancelled.store (true);

    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        // Adds 1 to the eventfd counter, waking any poll; a failed write still leaves the flag
        // set, which every stage checks between waits.
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

CancellableHttpRequest::Outcome CancellableHttpRequest::perform (const Options& options, int& status, juce::MemoryBlock& body)
{
    status = 0;
    // A failed or cancelled request leaves status 0 unless a head was read, and an empty body
    // unless bytes were taken.
    body.reset();

    // Nothing in this file clears the flag, so after a cancel every later perform returns
    // cancelled at once.
    if (cancelled.load())
        return Outcome::cancelled;

    Target target;

    // Without its wake-up descriptor a request could not be cut short: it is not made.
    if (wakeFd < 0 || ! parseTarget (options.url, target))
        return Outcome::noConnection;

    // One Exchange per perform: its socket and buffer go with it.
    Exchange exchange (options, wakeFd, cancelled);
    return exchange.run (target, status, body);
}
