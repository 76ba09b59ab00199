#include "LoopbackHttpServer.h"
#include "PluginEditor_Native.h"
#include "PlatformPaths.h"
#include "PluginProcessor.h"
#include "StatusTestUtils.h"
#include "Theme.h"

#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <thread>

using testing_helpers::LoopbackHttpServer;
using testing_helpers::pumpMessages;
using testing_helpers::writePng;

namespace
{
const juce::String downloadsPage = "https://downloads.korvalo.invalid/latest";

LoopbackHttpServer::Response answerWith (const juce::String& body)
{
    LoopbackHttpServer::Response r;
    r.body = body;
    return r;
}

juce::String unusedServerUrl()
{
    return "http://127.0.0.1:" + juce::String (LoopbackHttpServer::findUnusedPort());
}

// A processor whose generation server and update server are the test's; the build's
// update settings come back afterwards.
struct StatusRig
{
    explicit StatusRig (const juce::String& healthServer = unusedServerUrl(),
                        const juce::String& updateServer = {}, const juce::String& page = downloadsPage)
    {
        UpdateChecker::setConfigurationForTesting (updateServer, page);
        processor = std::make_unique<KorvaloAudioProcessor>();
        processor->backendBridge.baseUrl = healthServer;
    }

    ~StatusRig()
    {
        editor.reset();
        processor.reset();
        UpdateChecker::clearConfigurationForTesting();
    }

    KorvaloNativeEditor& open (bool onDesktop = false)
    {
        editor = std::make_unique<KorvaloNativeEditor> (*processor);
        if (onDesktop)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
        return *editor;
    }

    std::unique_ptr<KorvaloAudioProcessor> processor;
    std::unique_ptr<KorvaloNativeEditor> editor;
};

// True when nothing of the editor's own lies above `c` (JUCE's resize corner may, and the
// cover that takes the click closing a menu, which lets every other click through).
bool isTopmostOwnChild (KorvaloNativeEditor& e, juce::Component* c)
{
    for (int i = e.getIndexOfChildComponent (c) + 1; i < e.getNumChildComponents(); ++i)
        if (auto* above = e.getChildComponent (i);
            dynamic_cast<juce::ResizableCornerComponent*> (above) == nullptr && above != &e.menuCover)
            return false;
    return e.getIndexOfChildComponent (c) >= 0;
}

juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// The indicator's dot as the window shows it.
juce::Colour dotOnScreen (KorvaloNativeEditor& e)
{
    auto b = e.connectionIndicator.getBounds();
    return snapshot (e).getPixelAt (b.getX() + 4, b.getCentreY());
}

juce::Array<juce::File> screenshotsOnDesktop()
{
    return KorvaloPaths::getDesktopFolder().findChildFiles (juce::File::findFiles, false, "Korvalo_screenshot_*");
}

bool takeScreenshotByKey (KorvaloNativeEditor& e)
{
    const juce::ModifierKeys mods (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);
    return e.keyPressed (juce::KeyPress ('P', mods, 'P'), &e);
}
}

//==============================================================================
TEST (EditorStatus, IndicatorShowsTheServerAboveTheTransportStrip)
{
    const juce::Colour grey = Theme::Colors::textDim, green (0xFF008000), red (0xFFFF0000);

    // No server: grey at once, red once the request fails.
    {
        StatusRig rig;
        auto& e = rig.open (true);
        EXPECT_EQ (e.connectionIndicator.state, 0);
        EXPECT_EQ (e.connectionIndicator.text, "Checking...");
        EXPECT_EQ (dotOnScreen (e), grey);
        writePng (snapshot (e).getClippedImage ({ 0, 640, 1200, 60 }), "status_strip_checking.png");

        ASSERT_TRUE (pumpMessages (2000, [&] { return e.connectionIndicator.state == 2; }));
        EXPECT_EQ (e.connectionIndicator.text, "Offline");
        EXPECT_EQ (dotOnScreen (e), red);
        writePng (snapshot (e).getClippedImage ({ 0, 640, 1200, 60 }), "status_strip_offline.png");

        // Stacked directly above the strip and clear of its buttons.
        auto& strip = *e.transportBar;
        EXPECT_EQ (e.getIndexOfChildComponent (&e.connectionIndicator), e.getIndexOfChildComponent (&strip) + 1);
        EXPECT_EQ (e.connectionIndicator.getBounds(), juce::Rectangle<int> (860, 648, 100, 44));
        for (auto* button : { strip.midiOnlyButton.get(), strip.clearButton.get(), strip.exportButton.get() })
            EXPECT_FALSE (e.connectionIndicator.getBounds().intersects (button->getBounds() + strip.getPosition()))
                << button->getBounds().toString();
        EXPECT_TRUE (e.getLocalBounds().contains (e.connectionIndicator.getBounds()));

        // Still in place at the smallest and largest widths.
        for (int width : { 800, 1920 })
        {
            e.setSize (width, 700);
            for (auto* button : { strip.midiOnlyButton.get(), strip.clearButton.get(), strip.exportButton.get() })
                EXPECT_FALSE (e.connectionIndicator.getBounds().intersects (button->getBounds() + strip.getPosition())) << width;
            EXPECT_GE (e.connectionIndicator.getX(), 430) << "right of the version text";
            EXPECT_EQ (dotOnScreen (e), red) << width;
        }
    }

    // A healthy server turns it green; a server that reports trouble red.
    for (auto* status : { "ok", "down" })
    {
        LoopbackHttpServer server ([&] (const LoopbackHttpServer::Request& r)
        {
            return answerWith (r.target == "/health" ? "{\"status\":\"" + juce::String (status) + "\"}" : "{}");
        });
        StatusRig rig (server.getBaseUrl());
        auto& e = rig.open (true);
        const bool ok = juce::String (status) == "ok";

        ASSERT_TRUE (pumpMessages (2500, [&] { return e.connectionIndicator.state != 0; })) << status;
        EXPECT_EQ (e.connectionIndicator.state, ok ? 1 : 2);
        EXPECT_EQ (e.connectionIndicator.text, ok ? "Connected" : "Offline");
        EXPECT_EQ (dotOnScreen (e), ok ? green : red) << status;
        if (ok)
            writePng (snapshot (e).getClippedImage ({ 0, 640, 1200, 60 }), "status_strip_connected.png");

        // Every check starts from "Checking...".
        e.updateConnectionStatus();
        EXPECT_EQ (e.connectionIndicator.state, 0);
        EXPECT_EQ (dotOnScreen (e), grey);
        ASSERT_TRUE (pumpMessages (2500, [&] { return e.connectionIndicator.state != 0; }));
        EXPECT_EQ (e.connectionIndicator.state, ok ? 1 : 2);
    }
}

// A host may build the window on its own thread while JUCE's message thread is still another
// one, and move the message thread to its own afterwards (VST3 on Linux: the window is made
// before it is attached). The first check's answer still reaches the indicator.
TEST (EditorStatus, FirstAnswerReachesAWindowBuiltOffTheMessageThread)
{
    // A fresh start of JUCE: no earlier window has opened the way for worker results.
    juce::shutdownJuce_GUI();
    juce::initialiseJuce_GUI();

    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& r)
    {
        return answerWith (r.target == "/health" ? "{\"status\":\"ok\"}" : "{}");
    });
    StatusRig rig (server.getBaseUrl());

    auto* messageManager = juce::MessageManager::getInstance();
    std::thread ([messageManager] { messageManager->setCurrentThreadAsMessageThread(); }).join();
    ASSERT_FALSE (messageManager->isThisTheMessageThread());
    auto& e = rig.open();
    messageManager->setCurrentThreadAsMessageThread();

    ASSERT_TRUE (pumpMessages (60000, [&] { return e.connectionIndicator.state != 0; }));
    EXPECT_EQ (e.connectionIndicator.state, 1);
    EXPECT_EQ (server.getRequests().size(), 1u) << "the answer to the first check";
}

TEST (EditorStatus, HeaderLogoAndWholeWindow)
{
    StatusRig rig;
    auto& e = rig.open();
    auto image = snapshot (e);

    // The logo's white lies in its box, centred in the logo component at (22, 0, 30, 60).
    int white = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            if (image.getPixelAt (x, y) == juce::Colours::white)
            {
                ++white;
                EXPECT_TRUE (x >= 24 && x <= 49 && y >= 17 && y <= 42) << x << "," << y;
            }
    EXPECT_GT (white, 50);

    writePng (image.getClippedImage ({ 0, 0, 1200, 60 }), "status_header.png");
    writePng (e.createComponentSnapshot ({ 0, 0, 300, 60 }, true, 4.0f), "status_header_left_x4.png");
}

//==============================================================================
TEST (EditorStatus, UpdateBannerShowsAndDismisses)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& r)
    {
        return answerWith (r.target == "/version" ? R"({"version":"1.0.0","download_url":"","release_notes":"Faster loading"})" : "{}");
    });
    StatusRig rig (unusedServerUrl(), server.getBaseUrl());
    auto& e = rig.open (true);

    EXPECT_FALSE (e.updateBanner.isVisible());
    EXPECT_TRUE (isTopmostOwnChild (e, &e.updateBanner));

    ASSERT_TRUE (pumpMessages (5000, [&] { return e.showUpdateBanner; }));
    EXPECT_EQ (e.updateBanner.message, "Korvalo 1.0.0 is available! (Faster loading)");
    EXPECT_TRUE (e.updateBanner.isVisible());
    EXPECT_EQ (e.updateDownloadUrl, downloadsPage);
    EXPECT_EQ (e.updateBanner.getBounds(), juce::Rectangle<int> (0, 0, 1200, 36));
    EXPECT_EQ (e.generateButton.getY(), 44);
    EXPECT_EQ (e.sequencerGrid->getY(), 96);
    EXPECT_EQ (e.transportBar->getY(), 640);
    EXPECT_EQ (e.connectionIndicator.getY(), 648);
    EXPECT_EQ (e.updateBanner.updateButton.getBounds(), juce::Rectangle<int> (1055, 8, 110, 20));
    EXPECT_EQ (e.updateBanner.dismissButton.getBounds(), juce::Rectangle<int> (1175, 5, 20, 26));
    writePng (snapshot (e), "status_window_with_banner.png");
    writePng (e.createComponentSnapshot ({ 0, 0, 1200, 100 }, true, 2.0f), "status_banner_in_window_x2.png");

    // The update button leaves it shown; "X" hides it and the content moves back up, also after a resize.
    testing_helpers::ScopedXdgOpenStub stub;
    e.updateBanner.updateButton.triggerClick();
    ASSERT_TRUE (stub.waitForLaunches (1));
    EXPECT_EQ (stub.getLaunches()[0].args, juce::StringArray { downloadsPage });
    EXPECT_TRUE (e.showUpdateBanner);

    e.updateBanner.dismissButton.triggerClick();
    ASSERT_TRUE (pumpMessages (1000, [&] { return ! e.showUpdateBanner; }));
    EXPECT_FALSE (e.updateBanner.isVisible());
    EXPECT_EQ (e.sequencerGrid->getY(), 60);
    EXPECT_EQ (e.generateButton.getY(), 8);
    e.setSize (1300, 760);
    EXPECT_FALSE (e.updateBanner.isVisible());
    EXPECT_EQ (e.sequencerGrid->getY(), 60);

    // Exactly one request for this editor.
    EXPECT_EQ (server.getRequests().size(), 1u);
}

TEST (EditorStatus, UpdateResultHandler)
{
    StatusRig rig;
    auto& e = rig.open();

    UpdateChecker::UpdateInfo info;
    info.latestVersion = "1.2.0";
    info.downloadUrl = "https://x.invalid/1.2.0";

    // No update: nothing shown, nothing stored.
    e.updateChecker.onUpdateCheckComplete (info);
    EXPECT_FALSE (e.showUpdateBanner);
    EXPECT_FALSE (e.updateBanner.isVisible());
    EXPECT_TRUE (e.updateDownloadUrl.isEmpty());
    EXPECT_EQ (e.updateBanner.message, "A new version of Korvalo is available!");

    struct Case { const char* notes; const char* message; };
    const Case cases[] = {
        { "", "Korvalo 1.2.0 is available! " },
        { "Fixes", "Korvalo 1.2.0 is available! (Fixes)" },
    };
    for (auto& c : cases)
    {
        info.updateAvailable = true;
        info.releaseNotes = c.notes;
        e.updateChecker.onUpdateCheckComplete (info);
        EXPECT_EQ (e.updateBanner.message, c.message);
        EXPECT_EQ (e.updateDownloadUrl, "https://x.invalid/1.2.0");
        EXPECT_TRUE (e.showUpdateBanner);
        EXPECT_TRUE (e.updateBanner.isVisible());
        EXPECT_EQ (e.sequencerGrid->getY(), 96);
    }
}

TEST (EditorStatus, UpdateButtonOpensOnlySafeAddresses)
{
    testing_helpers::ScopedXdgOpenStub stub;
    const auto pwned = testing_helpers::getTestHome().getChildFile ("pwned");
    const auto port = juce::String (LoopbackHttpServer::findUnusedPort());

    StatusRig rig (unusedServerUrl(), "http://127.0.0.1:" + port);
    auto& e = rig.open();

    struct Case { juce::String stored; juce::String opened; };
    const Case cases[] = {
        { "", downloadsPage },
        { "https://127.0.0.1/get/korvalo-1.0.0.tar.gz", "https://127.0.0.1/get/korvalo-1.0.0.tar.gz" },
        { "https://127.0.0.1:" + port + "/get?v=1.0.0", "https://127.0.0.1:" + port + "/get?v=1.0.0" },
        { "https://127.0.0.1/$(touch " + pwned.getFullPathName() + ")", downloadsPage },
        { "https://127.0.0.1/$(touch${IFS}$HOME/pwned)", downloadsPage },
        { "https://127.0.0.1/a\"b", downloadsPage },
        { "https://127.0.0.1/a';touch '" + pwned.getFullPathName(), downloadsPage },
        { "ftp://127.0.0.1/get", downloadsPage },
        { "http://127.0.0.1/get", downloadsPage },
        { "https://evil.invalid/get", downloadsPage },
    };

    size_t n = 0;
    for (auto& c : cases)
    {
        e.updateDownloadUrl = c.stored;
        e.updateBanner.onUpdateClicked();
        ASSERT_TRUE (stub.waitForLaunches (++n)) << c.stored;
        auto launch = stub.getLaunches().back();
        EXPECT_EQ (launch.count, 1) << c.stored;
        EXPECT_EQ (launch.args, juce::StringArray { c.opened }) << c.stored;
    }

    pumpMessages (200);
    EXPECT_FALSE (pwned.exists());
    EXPECT_FALSE (e.showUpdateBanner);
}

//==============================================================================
TEST (EditorStatus, ScreenshotKeyWritesAFourTimesPngAndShowsTheCard)
{
    StatusRig rig;
    auto& e = rig.open (true);
    e.updateConnectionStatus();

    ASSERT_TRUE (takeScreenshotByKey (e));
    auto files = screenshotsOnDesktop();
    ASSERT_EQ (files.size(), 1);

    const auto name = files[0].getFileName();
    EXPECT_TRUE (std::regex_match (name.toStdString(), std::regex ("^Korvalo_screenshot_[0-9]{8}_[0-9]{6}\\.png$"))) << name;
    auto image = juce::ImageFileFormat::loadFrom (files[0]);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 4800);
    EXPECT_EQ (image.getHeight(), 2800);
    EXPECT_TRUE (image.hasAlphaChannel());

    EXPECT_TRUE (e.feedbackOverlay->isVisible());
    EXPECT_EQ (e.feedbackOverlay->title, "Screenshot Saved");
    EXPECT_EQ (e.feedbackOverlay->message, name);
    EXPECT_TRUE (isTopmostOwnChild (e, e.feedbackOverlay.get()));

    files[0].copyFileTo (testing_helpers::getStatusSnapshotFolder().getChildFile ("status_screenshot_file.png"));

    // Other modifier sets are not the screenshot key.
    const juce::ModifierKeys withAlt (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier | juce::ModifierKeys::altModifier);
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('P', withAlt, 'P'), &e));
    EXPECT_FALSE (e.keyPressed (juce::KeyPress ('P', juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 'P'), &e));
    EXPECT_EQ (screenshotsOnDesktop().size(), 1);
}

TEST (EditorStatus, ScreenshotsInOneSecondAreTwoFiles)
{
    StatusRig rig;
    auto& e = rig.open();
    e.setSize (800, 500);

    ASSERT_TRUE (takeScreenshotByKey (e));
    ASSERT_TRUE (takeScreenshotByKey (e));
    // A third shot whose name is certainly taken already.
    ASSERT_TRUE (takeScreenshotByKey (e));

    auto files = screenshotsOnDesktop();
    ASSERT_EQ (files.size(), 3);
    for (auto& f : files)
    {
        auto image = juce::ImageFileFormat::loadFrom (f);
        ASSERT_TRUE (image.isValid()) << f.getFileName();
        EXPECT_EQ (image.getWidth(), 3200);
        EXPECT_EQ (image.getHeight(), 2000);
    }
    // The card names the last file written.
    EXPECT_EQ (e.feedbackOverlay->title, "Screenshot Saved");
    EXPECT_TRUE (KorvaloPaths::getDesktopFolder().getChildFile (e.feedbackOverlay->message).existsAsFile());
}

TEST (EditorStatus, ScreenshotKeepsAFailureCardAndConfirmsOnceItIsClosed)
{
    // A failure on the screen stays until the user closes it, whichever way; the confirmation
    // of the last screenshot taken meanwhile comes then. Over a confirmation, the screenshot's
    // own replaces it at once.
    StatusRig rig;
    auto& e = rig.open();
    auto& card = *e.feedbackOverlay;
    const auto press = [&card] (int key) { return card.keyPressed (juce::KeyPress (key)); };

    struct Case
    {
        const char* name;
        std::function<void()> close;
    };
    const Case cases[] = {
        { "OK", [&] { card.okButton.onClick(); } },
        { "close button", [&] { card.closeButton.onClick(); } },
        { "Escape", [&] { EXPECT_TRUE (press (juce::KeyPress::escapeKey)); } },
        { "Return", [&] { EXPECT_TRUE (press (juce::KeyPress::returnKey)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (auto& f : screenshotsOnDesktop())
            f.deleteFile();

        card.showFailure ("Pattern Not Saved", "Could not write \"beat\"");
        ASSERT_TRUE (takeScreenshotByKey (e));
        const auto first = screenshotsOnDesktop();
        ASSERT_TRUE (takeScreenshotByKey (e));
        auto files = screenshotsOnDesktop();
        ASSERT_EQ (files.size(), 2);
        files.removeValuesIn (first);
        ASSERT_EQ (files.size(), 1);
        EXPECT_TRUE (card.isVisible());
        EXPECT_TRUE (card.isFailure);
        EXPECT_EQ (card.title, "Pattern Not Saved");
        EXPECT_EQ (card.message, "Could not write \"beat\"");

        c.close();
        EXPECT_TRUE (card.isVisible());
        EXPECT_FALSE (card.isFailure);
        EXPECT_EQ (card.title, "Screenshot Saved");
        EXPECT_EQ (card.message, files[0].getFileName());  // the later of the two

        c.close();
        EXPECT_FALSE (card.isVisible());
    }

    card.show ("Pattern Saved", "Saved as \"beat\"");
    ASSERT_TRUE (takeScreenshotByKey (e));
    EXPECT_EQ (card.title, "Screenshot Saved");
}

TEST (EditorStatus, ScreenshotWithAnUnwritableDesktopShowsNothing)
{
    StatusRig rig;
    auto& e = rig.open();

    // A plain file where the Desktop folder should be: nothing can be written below it.
    auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    desktop.deleteRecursively();
    ASSERT_TRUE (desktop.replaceWithText ("not a folder"));

    EXPECT_TRUE (takeScreenshotByKey (e));
    EXPECT_FALSE (e.feedbackOverlay->isVisible());
    EXPECT_NE (e.feedbackOverlay->title, "Screenshot Saved");
    EXPECT_EQ (desktop.loadFileAsString(), "not a folder");
}

//==============================================================================
TEST (EditorStatusLifetime, LateHealthAnswersReachNoDestroyedEditorOrProcessor)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        auto r = answerWith ("{\"status\":\"ok\"}");
        r.delayMs = 5000;
        return r;
    });

    // One editor closes while its processor stays; the other's processor goes too.
    StatusRig keepsProcessor (server.getBaseUrl());
    StatusRig losesProcessor (server.getBaseUrl());
    keepsProcessor.open();
    losesProcessor.open();

    pumpMessages (100);
    ASSERT_TRUE (pumpMessages (60000, [&] { return server.getRequests().size() >= 2; }));

    keepsProcessor.editor.reset();
    losesProcessor.editor.reset();
    losesProcessor.processor.reset();

    // Both late answers arrive and are handed on before the test goes on.
    ASSERT_TRUE (testing_helpers::finishRequestWorkers());
    EXPECT_EQ (server.getRequests().size(), 2u);

    // The surviving processor serves a new editor whose check completes.
    auto& e = keepsProcessor.open();
    EXPECT_EQ (e.connectionIndicator.state, 0);
    ASSERT_TRUE (pumpMessages (60000, [&] { return e.connectionIndicator.state != 0; }));
}

TEST (EditorStatusLifetime, StalledUpdateRequestDoesNotHoldTheEditor)
{
    // A server that keeps the request alive for this long: a destructor that waited for the
    // request would take as long.
    constexpr int stalledAnswerMs = 90000;
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.trickleMs = stalledAnswerMs;
        return r;
    });
    StatusRig rig (unusedServerUrl(), server.getBaseUrl());

    for (int opening = 1; opening <= 2; ++opening)
    {
        rig.open();
        ASSERT_TRUE (pumpMessages (60000, [&] { return (int) server.getRequests().size() == opening; }));
        pumpMessages (100);

        juce::StringArray threadNames;
        for (auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            threadNames.add (task.getChildFile ("comm").loadFileAsString().trim());
        EXPECT_TRUE (threadNames.contains ("UpdateChecker"));

        testing_helpers::ScopedStderrCapture capture;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        rig.editor.reset();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        const auto errors = capture.finish();

        EXPECT_LT (elapsed, stalledAnswerMs / 2.0); // ended by the destructor, not by the server
        EXPECT_FALSE (errors.containsIgnoreCase ("killing thread by force")) << errors;
        pumpMessages (200);
    }

    auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 2u);
    for (auto& r : requests)
    {
        EXPECT_EQ (r.method, "GET");
        EXPECT_EQ (r.target, "/version");
    }
}

// Hosts open and close the window and release the plug-in while the generation server is slow: every request worker the processor or its editor started is gone the moment
// the processor is, whether the requests were still starting or already waiting for answers.
TEST (EditorStatusLifetime, NoRequestWorkerOutlivesTheProcessor)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request& request)
    {
        auto r = answerWith (request.target.endsWith ("/health") ? "{\"status\":\"ok\"}" : "{\"patterns\": []}");
        r.delayMs = 20000;
        return r;
    });

    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        const bool waitForTheServer = round % 2 == 1;
        const bool pumpBetween = round % 4 >= 2;

        // Each round asks under a path of its own: a request of a round before that the server
        // reads late is not counted as this round's.
        const auto path = "/round" + juce::String (round) + "/";

        StatusRig rig (server.getBaseUrl() + path.dropLastCharacters (1));
        rig.processor->backendBridge.setLocalGenerator (nullptr);
        auto& e = rig.open();
        e.generatePattern ("UKG");  // the editor's request, through the processor
        rig.processor->checkBackendConnection ([] (bool) {});

        // The editor's health check, its pattern request and the processor's own check.
        EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 3);

        if (waitForTheServer)
            ASSERT_TRUE (pumpMessages (10000, [&] { return server.countRequestsUnder (path) == 3; }));

        rig.editor.reset();
        if (pumpBetween)
            pumpMessages (50);

        rig.processor.reset();
        EXPECT_EQ (BackendBridge::getNumActiveWorkers(), 0);
        pumpMessages (20);
    }
}
