/*
 * Runs one HTTP exchange through libcurl's multi interface on the calling thread, looping over
 * perform and poll until the transfer ends, the idle time-out passes or cancel() wakes the poll.
 * Transfer owns the handles and header list and frees them when perform returns. Exchange is the
 * state the three callbacks update: last activity, head size, whether a final head has ended, and
 * the size limits. perform reads it after the loop to choose the Outcome. cancel() and perform
 * share `cancelled` and `activeMulti` under `lock`, so a cancel is seen either by the check under
 * the lock or by curl_multi_wakeup.
 */
#include "CancellableHttpRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>

namespace
{
    using Clock = std::chrono::steady_clock;
    using Outcome = CancellableHttpRequest::Outcome;

    // A multi handle with one easy handle in it, and the header lines it sends.
    struct Transfer
    {
        CURLM* multi = curl_multi_init();
        CURL* easy = curl_easy_init();
        curl_slist* headers = nullptr;
        bool added = false;

        // curl_slist_append returns null on failure and leaves the old list untouched, so the old
        // pointer is kept for the destructor to free.
        bool addHeader (const juce::String& line)
        {
            auto* longer = curl_slist_append (headers, line.toRawUTF8());

            if (longer == nullptr)
                return false;

            headers = longer;
            return true;
        }

        // `added` records success, so the destructor removes the easy handle only from a multi it
        // was really added to.
        bool add() { return added = curl_multi_add_handle (multi, easy) == CURLM_OK; }

        // With CURLOPT_QUICK_EXIT set, removing the handle leaves a name lookup in progress to
        // its own thread instead of waiting for it.
        ~Transfer()
        {
            // The easy handle leaves the multi before either is cleaned up.
            if (added)
                curl_multi_remove_handle (multi, easy);
            if (easy != nullptr)
                curl_easy_cleanup (easy);
            if (multi != nullptr)
                curl_multi_cleanup (multi);
            curl_slist_free_all (headers);
        }
    };

    // True only when libcurl accepts the option, which lets perform chain every option with && and
    // stop at the first refusal.
    template <typename Value>
    bool set (CURL* easy, CURLoption option, Value value)
    {
        return curl_easy_setopt (easy, option, value) == CURLE_OK;
    }

    // What libcurl's callbacks note about the answer; they run on the performing thread.
    struct Exchange
    {
        CURL* easy;
        size_t maxBodyBytes;
        juce::MemoryBlock& body;

        // Starts at construction, so the wait for a connection is counted from the moment the
        // exchange is set up.
        Clock::time_point lastActivity = Clock::now();
        size_t headBytes = 0;
        bool headComplete = false;  // the head of a final answer (status 200 or more) has ended
        bool headTooLarge = false;
        bool bodyTooLarge = false;
    };

    // Called once a connection is made and before the request is sent, so a slow connect does not
    // count against the wait for answer bytes.
    int onConnected (void* exchange, char*, char*, int, int)
    {
        static_cast<Exchange*> (exchange)->lastActivity = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // One whole line of a head (informational heads and those of followed redirects included).
    size_t onHeadLine (char* data, size_t size, size_t count, void* exchangeAddress)
    {
        auto& exchange = *static_cast<Exchange*> (exchangeAddress);
        const auto numBytes = size * count;
        exchange.lastActivity = Clock::now();
        exchange.headBytes += numBytes;

        // The limit covers all heads together; returning fewer bytes than were given makes libcurl
        // abort the transfer.
        if (exchange.headBytes > CancellableHttpRequest::maxHeadBytes)
        {
            exchange.headTooLarge = true;
            return 0;
        }

        // A status line starts a new head, after a 100 answer or a followed redirect, so the
        // completion of an earlier head no longer counts.
        if (numBytes >= 5 && std::memcmp (data, "HTTP/", 5) == 0)
        {
            exchange.headComplete = false;
        }
        else if (numBytes == 0 || data[0] == '\r' || data[0] == '\n')
        {
            // A blank line ends a head. Only a status of 200 or more marks it complete, so a 100
            // head leaves it false and a redirect's head is reset by the next status line.
            long status = 0;
            curl_easy_getinfo (exchange.easy, CURLINFO_RESPONSE_CODE, &status);
            exchange.headComplete = status >= 200;
        }

        return numBytes;
    }

    size_t onBodyBytes (char* data, size_t size, size_t count, void* exchangeAddress)
    {
        auto& exchange = *static_cast<Exchange*> (exchangeAddress);
        const auto numBytes = size * count;
        exchange.lastActivity = Clock::now();

        // The check comes before appending: with a 1 MiB limit, 1048000 bytes held plus a
        // 1000-byte chunk is refused and the transfer aborts.
        if (exchange.body.getSize() + numBytes > exchange.maxBodyBytes)
        {
            exchange.bodyTooLarge = true;
            return 0;
        }

        exchange.body.append (data, numBytes);
        return numBytes;
    }
}

//==============================================================================
LibraryLifetime::Kept CancellableHttpRequest::keepLibcurlLoaded()
{
    // libcurl's version record lies inside libcurl.
    static const auto kept = LibraryLifetime::keepLoadedUntilExit (curl_version_info (CURLVERSION_NOW));
    // The static is initialised once, on the first call; later calls return the same record.
    return kept;
}

void CancellableHttpRequest::cancel() noexcept
{
    // Holding the lock means activeMulti cannot be cleared, and its multi freed, between the check
    // and the wakeup.
    const std::lock_guard<std::mutex> guard (lock);
    cancelled.store (true);

    if (activeMulti != nullptr)
        curl_multi_wakeup (activeMulti);
}

CancellableHttpRequest::Outcome CancellableHttpRequest::perform (const Options& options, int& status, juce::MemoryBlock& body)
{
    status = 0;
    body.reset();

    if (cancelled.load())
        return Outcome::cancelled;

    // A lookup this exchange leaves behind runs on in libcurl's code.
    keepLibcurlLoaded();

    Transfer transfer;
    Exchange exchange { transfer.easy, options.maxBodyBytes, body };
    auto* easy = transfer.easy;

    // libcurl keeps a pointer to the POST body rather than a copy, so these locals live until
    // perform returns.
    const auto url = options.url.toStdString();
    const auto userAgent = options.userAgent.toStdString();
    const auto postBody = options.postBody != nullptr ? options.postBody->toStdString() : std::string();
    const auto* protocols = options.httpsToo ? "http,https" : "http";
    // A zero or negative idle time-out becomes 1 ms.
    const auto idleTimeout = std::chrono::milliseconds (std::max (1, options.idleTimeoutMs));

    // Setting an empty proxy makes libcurl use none, ignoring the environment. The idle time-out
    // doubles as the connect time-out. A deadline of 0 or less sets no overall time-out.
    // MAXFILESIZE rejects an answer whose declared length is over the limit before its body
    // arrives.
    bool ready = transfer.multi != nullptr && easy != nullptr
        && set (easy, CURLOPT_URL, url.c_str())
        && set (easy, CURLOPT_NOSIGNAL, 1L)
        && set (easy, CURLOPT_QUICK_EXIT, 1L)
        && set (easy, CURLOPT_PROTOCOLS_STR, protocols)
        && set (easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols)
        && set (easy, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L)
        && set (easy, CURLOPT_MAXREDIRS, (long) std::max (0, options.maxRedirects))
        && (options.proxyFromEnvironment || set (easy, CURLOPT_PROXY, ""))
        && set (easy, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1)
        && set (easy, CURLOPT_FORBID_REUSE, 1L)
        && set (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) idleTimeout.count())
        && (options.deadlineMs <= 0 || set (easy, CURLOPT_TIMEOUT_MS, (long) options.deadlineMs))
        && set (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) options.maxBodyBytes)
        && (userAgent.empty() || set (easy, CURLOPT_USERAGENT, userAgent.c_str()))
        && set (easy, CURLOPT_PREREQFUNCTION, onConnected)
        && set (easy, CURLOPT_PREREQDATA, &exchange)
        && set (easy, CURLOPT_HEADERFUNCTION, onHeadLine)
        && set (easy, CURLOPT_HEADERDATA, &exchange)
        && set (easy, CURLOPT_WRITEFUNCTION, onBodyBytes)
        && set (easy, CURLOPT_WRITEDATA, &exchange);

    // No "Expect: 100-continue" wait before a body is sent.
    for (const auto& line : options.headers)
        ready = ready && transfer.addHeader (line);

    ready = ready && transfer.addHeader ("Expect:") && set (easy, CURLOPT_HTTPHEADER, transfer.headers);

    // The size is given explicitly, so a body holding zero bytes is sent whole rather than cut at
    // the first one.
    if (options.postBody != nullptr)
        ready = ready && set (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) postBody.size())
                      && set (easy, CURLOPT_POSTFIELDS, postBody.c_str());

    if (! ready || ! transfer.add())
        return Outcome::noConnection;

    {
        // Checking and publishing under the lock means a cancel either lands before and is seen
        // here, or lands after and finds activeMulti to wake.
        const std::lock_guard<std::mutex> guard (lock);

        if (cancelled.load())
            return Outcome::cancelled;

        activeMulti = transfer.multi;
    }

    bool finished = false;

    while (! cancelled.load())
    {
        int running = 0;

        if (curl_multi_perform (transfer.multi, &running) != CURLM_OK)
            break;

        if (running == 0)
        {
            finished = true;
            break;
        }

        // For example, with 5000 ms allowed and the last bytes 4200 ms ago, the poll waits at most
        // 800 ms. Rounding up turns 0.3 ms left into 1 ms rather than 0.
        const auto idleLeft = std::chrono::ceil<std::chrono::milliseconds> (exchange.lastActivity + idleTimeout - Clock::now()).count();

        if (idleLeft <= 0)
            break;

        // cancel() ends this wait at once; libcurl shortens it for its own timers.
        if (curl_multi_poll (transfer.multi, nullptr, 0, (int) std::min<long long> (idleLeft, INT_MAX), nullptr) != CURLM_OK)
            break;
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        activeMulti = nullptr;
    }

    if (cancelled.load())
        return Outcome::cancelled;

    // Left as a receive error unless the loop finished, so an idle stall or multi error is judged
    // by headComplete alone.
    auto result = CURLE_RECV_ERROR;
    int queued = 0;

    if (finished)
        while (auto* message = curl_multi_info_read (transfer.multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;

    // Either the callback's own limit or libcurl's declared-size check.
    if (exchange.bodyTooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return Outcome::tooLarge;

    if (result == CURLE_OK && exchange.headComplete)
    {
        long answerStatus = 0;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &answerStatus);
        status = (int) answerStatus;
        return Outcome::complete;
    }

    // A head that ended followed by a failed transfer is incomplete, for example a stall mid-body;
    // no finished head means noConnection.
    return exchange.headComplete ? Outcome::incomplete : Outcome::noConnection;
}
