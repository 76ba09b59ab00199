#pragma once

#include "CancellableHttpRequest.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <functional>

// Asks the update server once, on a thread of its own, whether a newer version exists, and
// hands the result to the message thread.
//
// The server and the downloads page are build settings; both empty (the default build) means
// no check at all. The request is GET <server>/version with at most 5 redirects, which fails
// when the connection or the next bytes take longer than 5000 ms or the whole request longer
// than 30 s; its answer is capped in size and parsed with SafeJson. Every wait of the request
// can be cut short: the destructor cancels it, the request ends at once, and the destructor
// joins the thread. A name lookup still running is not waited for: it ends on libcurl's own
// thread, which touches nothing of the checker. A result not yet delivered is dropped with the
// checker.
class UpdateChecker : public juce::Thread,
                      public juce::AsyncUpdater
{
public:
    struct UpdateInfo
    {
        bool updateAvailable = false;
        juce::String latestVersion;
        juce::String currentVersion;
        juce::String downloadUrl;
        juce::String releaseNotes;
    };

    using VersionTriple = std::array<int, 3>;  // major, minor, patch

    static constexpr int connectionTimeoutMs = 5000;
    static constexpr int requestDeadlineMs = 30000;
    static constexpr int maxRedirects = 5;
    static constexpr int maxAnswerBytes = 64 * 1024;
    static constexpr int maxDownloadUrlLength = 1024;

    // The server and downloads page of this build (or those set for a test).
    static juce::String getConfiguredServerUrl();
    static juce::String getConfiguredDownloadsPage();

    // Tests point every checker built afterwards somewhere else; clearConfigurationForTesting
    // restores the build's settings.
    static void setConfigurationForTesting (const juce::String& serverUrl, const juce::String& downloadsPage);
    static void clearConfigurationForTesting();

    // A checker for the configured server, or for the given one.
    UpdateChecker();
    UpdateChecker (const juce::String& serverUrl, const juce::String& downloadsPage);
    ~UpdateChecker() override;

    // Starts the one check; false (nothing started) when the server or the downloads page is
    // empty, the check was started before, or its thread could not be made.
    bool startCheck();

    void run() override;
    void handleAsyncUpdate() override;

    // Major, minor and patch of the text before the first "-", each part read like atoi.
    static VersionTriple parseVersion (const juce::String& text);

    // The result for a parsed answer (void or not an object: nothing newer).
    static UpdateInfo interpretAnswer (const juce::var& answer, const juce::String& serverUrl,
                                       const juce::String& downloadsPage);

    // A download address named by the server is used only when it is https to the update
    // server's host, short, and made only of plain URL characters (no spaces, quotes, "$",
    // parentheses or control characters).
    static bool isAcceptableDownloadUrl (const juce::String& url, const juce::String& serverUrl);

    // What the update button opens for a stored address: the address when acceptable,
    // otherwise the downloads page.
    juce::String getAddressToOpen (const juce::String& storedUrl) const;

    const juce::String& getServerUrl() const noexcept     { return serverUrl; }
    const juce::String& getDownloadsPage() const noexcept { return downloadsPage; }

    std::function<void (const UpdateInfo&)> onUpdateCheckComplete;
    UpdateInfo updateInfo;
    juce::CriticalSection infoLock;

    // The request's connection time-out and how long its answer may stall, and the time the
    // whole request may take (tests lengthen them).
    int timeoutMs = connectionTimeoutMs;
    int deadlineMs = requestDeadlineMs;

private:
    // The answer's bytes; false when the request failed, was cancelled or was too large.
    bool fetchAnswer (juce::MemoryBlock& answer);

    const juce::String serverUrl;
    const juce::String downloadsPage;
    bool started = false;

    CancellableHttpRequest request;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};
