/*
 * Checks once, on a background thread, whether the version server reports a newer release, and
 * passes the result to the message thread. startCheck starts the thread; run fetches serverUrl
 * plus "/version", parses the body as JSON under a size limit, turns it into UpdateInfo through
 * interpretAnswer, stores it under infoLock and triggers an async update whose handler calls
 * onUpdateCheckComplete. A download address from the answer replaces the configured downloads page
 * only when isAcceptableDownloadUrl accepts it. A test configuration can replace both build-time
 * addresses.
 */
#include "UpdateChecker.h"
#include "SafeJson.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#ifndef KORVALO_UPDATE_SERVER_URL
 // Left empty, startCheck refuses to run, so no check happens.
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
        // One shared instance for the process, created on first use.
        static TestConfiguration configuration;
        return configuration;
    }

    // atoi without its undefined overflow: leading white space, an optional sign, digits;
    // 0 without digits; kept inside the int range.
    int readLikeAtoi (const juce::String& token)
    {
        const auto* text = token.toRawUTF8();
        errno = 0;
        // On overflow strtol saturates and the clamp brings the result into int range:
        // "99999999999" gives INT_MAX, and "abc" gives 0.
        const long value = std::strtol (text, nullptr, 10);
        return (int) juce::jlimit ((long) INT_MIN, (long) INT_MAX, value);
    }

    // The host of an absolute address, lower-cased; empty when there is none or the address
    // carries user information ("user@host").
    juce::String getHost (const juce::String& url)
    {
        const auto schemeEnd = url.indexOf ("://");
        // No "://", or nothing before it, means there is no scheme and therefore no host.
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
    // The cancel comes before stopThread, so the wait does not last a whole timeout.
    request.cancel();
    stopThread (-1);
    // Drops a result still queued, so the callback never runs after destruction.
    cancelPendingUpdate();
}

bool UpdateChecker::startCheck()
{
    // Runs at most once per checker; either address missing means no check.
    if (started || serverUrl.isEmpty() || downloadsPage.isEmpty())
        return false;

    // A thread that cannot be made leaves the check not started.
    started = startThread();
    return started;
}

//==============================================================================
bool UpdateChecker::fetchAnswer (juce::MemoryBlock& answer)
{
    CancellableHttpRequest::Options options;
    options.url = serverUrl + "/version";
    options.userAgent = juce::String ("Korvalo/") + KORVALO_VERSION;
    options.httpsToo = true;
    options.proxyFromEnvironment = true;
    options.maxRedirects = maxRedirects;
    options.idleTimeoutMs = timeoutMs;
    options.deadlineMs = deadlineMs;
    options.maxBodyBytes = (size_t) maxAnswerBytes;

    int status = 0;
    // Only a completed transfer counts; the status code is not examined.
    return request.perform (options, status, answer) == CancellableHttpRequest::Outcome::complete;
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

    // Runs even when the fetch or parse failed, so a result is always delivered, holding at least
    // the current version and the downloads page.
    auto result = interpretAnswer (parsed, serverUrl, downloadsPage);

    {
        // The lock guards updateInfo, which handleAsyncUpdate reads on the message thread.
        const juce::ScopedLock sl (infoLock);
        updateInfo = result;
    }

    // Skipped while the destructor is stopping the thread.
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
    // Drops a pre-release suffix and fills missing parts with 0: "1.4-beta" gives {1, 4, 0}.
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

    // An answer that is not a JSON object leaves the defaults: no latest version and no update.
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
    // Only https is accepted, and only up to the maximum length.
    if (url.isEmpty() || url.length() > maxDownloadUrlLength || ! url.startsWithIgnoreCase ("https://"))
        return false;

    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
        if (! isPlainUrlCharacter (*p))
            return false;

    const auto host = getHost (url);
    // The host must equal the update server's host, so a link to any other host is refused.
    return host.isNotEmpty() && host == getHost (server);
}

juce::String UpdateChecker::getAddressToOpen (const juce::String& storedUrl) const
{
    // Checks the address again when it is opened, falling back to the configured page.
    if (isAcceptableDownloadUrl (storedUrl, serverUrl))
        return storedUrl;

    return downloadsPage;
}
