#include "UpdateChecker.h"
#include "SafeJson.h"

#include <curl/curl.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef KORVALO_UPDATE_SERVER_URL
 #define KORVALO_UPDATE_SERVER_URL ""
#endif
#ifndef KORVALO_DOWNLOADS_PAGE_URL
 #define KORVALO_DOWNLOADS_PAGE_URL ""
#endif

namespace
{
    struct TestConfiguration
    {
        bool active = false;
        juce::String serverUrl, downloadsPage;
    };

    TestConfiguration& testConfiguration()
    {
        static TestConfiguration configuration;
        return configuration;
    }

    // atoi without its undefined overflow: leading white space, an optional sign, digits;
    // 0 without digits; kept inside the int range.
    int readLikeAtoi (const juce::String& token)
    {
        const auto* text = token.toRawUTF8();
        errno = 0;
        const long value = std::strtol (text, nullptr, 10);
        return (int) juce::jlimit ((long) INT_MIN, (long) INT_MAX, value);
    }

    // The host of an absolute address, lower-cased; empty when there is none or the address
    // carries user information ("user@host").
    juce::String getHost (const juce::String& url)
    {
        const auto schemeEnd = url.indexOf ("://");
        if (schemeEnd <= 0)
            return {};

        auto authority = url.substring (schemeEnd + 3);
        const auto end = authority.indexOfAnyOf ("/?#");
        if (end >= 0)
            authority = authority.substring (0, end);

        if (authority.containsChar ('@'))
            return {};

        juce::String host;
        if (authority.startsWithChar ('['))
            host = authority.upToFirstOccurrenceOf ("]", true, false);
        else
            host = authority.upToFirstOccurrenceOf (":", false, false);

        return host.toLowerCase();
    }

    // One request in a multi handle of its own, whose wait another thread can wake.
    struct Transfer
    {
        CURLM* multi = curl_multi_init();
        CURL* easy = curl_easy_init();
        bool added = false;

        bool add() { return added = curl_multi_add_handle (multi, easy) == CURLM_OK; }

        ~Transfer()
        {
            if (added)
                curl_multi_remove_handle (multi, easy);
            if (easy != nullptr)
                curl_easy_cleanup (easy);
            if (multi != nullptr)
                curl_multi_cleanup (multi);
        }
    };

    struct CappedAnswer
    {
        juce::MemoryBlock& bytes;
        bool tooLarge = false;
    };

    // curl's write callback: keeps the answer until it passes the cap, then ends the transfer.
    size_t appendCapped (char* data, size_t size, size_t count, void* sinkAddress)
    {
        auto& sink = *static_cast<CappedAnswer*> (sinkAddress);
        const auto numBytes = size * count;

        if (sink.bytes.getSize() + numBytes > (size_t) UpdateChecker::maxAnswerBytes)
        {
            sink.tooLarge = true;
            return 0;
        }

        sink.bytes.append (data, numBytes);
        return numBytes;
    }

    bool isPlainUrlCharacter (juce::juce_wchar c)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;

        // RFC 3986 unreserved and reserved characters and "%", without those a shell reads
        // ("$", "'", "(", ")").
        return c < 128 && std::strchr ("-._~:/?#[]@!&*+,;=%", (int) c) != nullptr;
    }
}

//==============================================================================
juce::String UpdateChecker::getConfiguredServerUrl()
{
    auto& test = testConfiguration();
    return test.active ? test.serverUrl : juce::String (KORVALO_UPDATE_SERVER_URL);
}

juce::String UpdateChecker::getConfiguredDownloadsPage()
{
    auto& test = testConfiguration();
    return test.active ? test.downloadsPage : juce::String (KORVALO_DOWNLOADS_PAGE_URL);
}

void UpdateChecker::setConfigurationForTesting (const juce::String& server, const juce::String& page)
{
    testConfiguration() = { true, server, page };
}

void UpdateChecker::clearConfigurationForTesting()
{
    testConfiguration() = {};
}

//==============================================================================
UpdateChecker::UpdateChecker()
    : UpdateChecker (getConfiguredServerUrl(), getConfiguredDownloadsPage())
{
}

UpdateChecker::UpdateChecker (const juce::String& server, const juce::String& page)
    : juce::Thread ("UpdateChecker"),
      serverUrl (server.trim().trimCharactersAtEnd ("/")),
      downloadsPage (page.trim())
{
}

UpdateChecker::~UpdateChecker()
{
    // Wakes the request from whatever it waits for; it then ends at once, on its own thread.
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (transferLock);
        if (activeTransfer != nullptr)
            curl_multi_wakeup (activeTransfer);
    }
    stopThread (-1);
    cancelPendingUpdate();
}

bool UpdateChecker::startCheck()
{
    if (started || serverUrl.isEmpty() || downloadsPage.isEmpty())
        return false;

    started = true;
    startThread();
    return true;
}

//==============================================================================
bool UpdateChecker::fetchAnswer (juce::MemoryBlock& answer)
{
    Transfer transfer;
    CappedAnswer sink { answer };
    const auto url = (serverUrl + "/version").toStdString();
    const auto userAgent = std::string ("Korvalo/") + KORVALO_VERSION;
    auto* easy = transfer.easy;

    const bool ready = transfer.multi != nullptr && easy != nullptr
        && curl_easy_setopt (easy, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) maxRedirects) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, timeoutMs)) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) juce::jmax (1, (timeoutMs + 999) / 1000)) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, appendCapped) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK
        && transfer.add();

    if (! ready)
        return false;

    {
        const juce::ScopedLock sl (transferLock);
        if (threadShouldExit())
            return false;
        activeTransfer = transfer.multi;
    }

    bool finished = false;

    while (! threadShouldExit())
    {
        int running = 0;
        if (curl_multi_perform (transfer.multi, &running) != CURLM_OK)
            break;

        if (running == 0)
        {
            finished = true;
            break;
        }

        // The destructor's wake-up ends this wait at once; its time-out only serves curl's timers.
        if (curl_multi_poll (transfer.multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    }

    {
        const juce::ScopedLock sl (transferLock);
        activeTransfer = nullptr;
    }

    if (! finished || threadShouldExit() || sink.tooLarge)
        return false;

    int queued = 0;
    while (auto* message = curl_multi_info_read (transfer.multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return message->data.result == CURLE_OK;

    return false;
}

void UpdateChecker::run()
{
    juce::MemoryBlock answer;
    juce::var parsed;

    if (fetchAnswer (answer) && answer.getSize() > 0)
    {
        SafeJson::Limits limits;
        limits.maxBytes = (size_t) maxAnswerBytes;
        parsed = SafeJson::parse (answer.getData(), answer.getSize(), limits);
    }

    auto result = interpretAnswer (parsed, serverUrl, downloadsPage);

    {
        const juce::ScopedLock sl (infoLock);
        updateInfo = result;
    }

    if (! threadShouldExit())
        triggerAsyncUpdate();
}

void UpdateChecker::handleAsyncUpdate()
{
    const juce::ScopedLock sl (infoLock);

    if (onUpdateCheckComplete)
        onUpdateCheckComplete (updateInfo);
}

//==============================================================================
UpdateChecker::VersionTriple UpdateChecker::parseVersion (const juce::String& text)
{
    const auto core = text.upToFirstOccurrenceOf ("-", false, false);

    juce::StringArray tokens;
    tokens.addTokens (core, ".", "");

    VersionTriple triple { 0, 0, 0 };
    for (int i = 0; i < 3 && i < tokens.size(); ++i)
        triple[(size_t) i] = readLikeAtoi (tokens[i]);

    return triple;
}

UpdateChecker::UpdateInfo UpdateChecker::interpretAnswer (const juce::var& answer, const juce::String& server,
                                                          const juce::String& page)
{
    UpdateInfo info;
    info.currentVersion = KORVALO_VERSION;
    info.downloadUrl = page;

    if (answer.getDynamicObject() == nullptr)
        return info;

    info.latestVersion = answer["version"].toString();

    const auto url = answer["download_url"].toString();
    if (url.isNotEmpty() && isAcceptableDownloadUrl (url, server))
        info.downloadUrl = url;

    info.releaseNotes = answer["release_notes"].toString();

    if (info.latestVersion.isNotEmpty())
        info.updateAvailable = parseVersion (info.latestVersion) > parseVersion (info.currentVersion);

    return info;
}

bool UpdateChecker::isAcceptableDownloadUrl (const juce::String& url, const juce::String& server)
{
    if (url.isEmpty() || url.length() > maxDownloadUrlLength || ! url.startsWithIgnoreCase ("https://"))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isPlainUrlCharacter (*p))
            return false;

    const auto host = getHost (url);
    return host.isNotEmpty() && host == getHost (server);
}

juce::String UpdateChecker::getAddressToOpen (const juce::String& storedUrl) const
{
    if (isAcceptableDownloadUrl (storedUrl, serverUrl))
        return storedUrl;

    return downloadsPage;
}
