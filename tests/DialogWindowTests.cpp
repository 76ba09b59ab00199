// The editor's cards and dialogs in a host's window under a window manager: who has the keys
// after a file chooser closes, and where the editor's own windows open.

// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostedEditor.h"

#include <algorithm>

using namespace hosted_editor;

TEST (DialogWindows, AFailureCardAfterAFileChooserHoldsTheKeys)
{
    // The user clicks a Load button, picks a file that is no sample or kit in the chooser, and
    // the failure card shows; then types Tab twice and closes the card with Return or Escape.
    // When the chooser closes, the window manager gives the host's window the focus and the
    // host hands it back: JUCE gives it to the Load button, where Return would open the chooser
    // again, Tab and Return would lock the sample, and Escape would close the track panel.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    const auto folder = testing_helpers::getTestHome().getChildFile ("picked");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (folder.getChildFile ("kick.wav").replaceWithText ("not a sound"));
    ASSERT_TRUE (folder.getChildFile ("garbage.drumkit").replaceWithText ("not a kit"));

    struct Case
    {
        const char* name;
        bool trackPanel;  // Kick's panel open, with its Load button; else the overview's Load Kit
        const char* file;
        KeySym close;
    };
    const Case cases[] = {
        { "sample, Return", true, "kick.wav", XK_Return },
        { "sample, Escape", true, "kick.wav", XK_Escape },
        { "kit, Return", false, "garbage.drumkit", XK_Return },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig;
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        ASSERT_TRUE (rig.settle());

        if (c.trackPanel)
            e.showTrackEditPanel (0);
        testing_helpers::pumpMessages (50);
        juce::Component& load = c.trackPanel ? static_cast<juce::Component&> (e.trackEditPanel->loadButton)
                                             : e.sampleOverview->loadKitButton;
        ASSERT_TRUE (load.isShowing());

        rig.click (load);
        auto* box = openChooser();
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (testing_helpers::waitForWindowManager (*box));
        choose (*box, folder.getChildFile (c.file), "Open");

        ASSERT_TRUE (rig.settle());
        ASSERT_TRUE (e.feedbackOverlay->isVisible());
        EXPECT_TRUE (e.feedbackOverlay->hasKeyboardFocus (true));

        // A key that opened the chooser again would leave the focus there.
        for (const KeySym key : { (KeySym) XK_Tab, (KeySym) XK_Tab })
            ASSERT_TRUE (rig.type (key)) << "the focus left the plug-in's window after key " << key;
        EXPECT_TRUE (e.feedbackOverlay->isVisible());
        EXPECT_TRUE (e.feedbackOverlay->hasKeyboardFocus (true));

        ASSERT_TRUE (rig.type (c.close)) << "the focus left the plug-in's window";
        EXPECT_FALSE (e.feedbackOverlay->isVisible());
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no chooser again";
        for (int t = 0; t < 7; ++t)
            EXPECT_FALSE (e.trackUIStates[(size_t) t].sampleLocked) << t;
        EXPECT_FALSE (e.trackEditPanel->sampleLocked);
        EXPECT_EQ (e.selectedTrack, c.trackPanel ? 0 : -1);
        EXPECT_EQ (e.trackEditPanel->isVisible(), c.trackPanel);
    }
}

TEST (DialogWindows, QuestionsAndChoosersOpenOverTheHostsWindowCentredOnTheEditor)
{
    // The host's window away from the screen's corner and centre (the editor's centre is far
    // from the screen's): a question and JUCE's chooser are transient for it, so the window
    // manager keeps them above it, and their centre is the editor's.
    HostedEditor rig ({ 20, 30 });
    ASSERT_NE (rig.display, nullptr);
    ASSERT_NE (rig.x.getTransientForHint, nullptr);
    auto& e = *rig.editor;
    ASSERT_TRUE (rig.settle());
    const auto editorCentre = rig.onScreen (rig.plugin, e.getLocalBounds().getCentre());

    struct Case
    {
        const char* name;
        std::function<void()> open;
    };
    const Case cases[] = {
        { "question", [&] { e.askQuestion (juce::MessageBoxOptions().withTitle ("Replace?").withButton ("Replace").withButton ("Cancel"),
                                           [] (int) {}); } },
        { "chooser", [&] { e.loadKit(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (juce::String (c.name) == "chooser" && juce::FileChooser::isPlatformDialogAvailable())
            continue;

        c.open();
        auto* window = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (window->isOnDesktop());
        ASSERT_TRUE (testing_helpers::waitForWindowManager (*window));

        const auto own = (::Window) window->getPeer()->getNativeHandle();
        ::Window owner = 0;
        EXPECT_NE (rig.x.getTransientForHint (rig.display, own, &owner), 0);
        EXPECT_EQ (owner, rig.host);

        // The window manager places a new window as it maps it: the placement holds after it.
        juce::Point<int> centre;
        testing_helpers::pumpMessages (3000, [&]
        {
            XWindowAttributes attributes {};
            if (rig.x.getWindowAttributes (rig.display, own, &attributes) == 0)
                return false;
            centre = rig.onScreen (own, { attributes.width / 2, attributes.height / 2 });
            return std::abs (centre.x - editorCentre.x) <= 2 && std::abs (centre.y - editorCentre.y) <= 2;
        });
        EXPECT_GT (editorCentre.getDistanceFrom ({ 800, 600 }), 100) << "the screen's centre would pass";
        EXPECT_LE (std::abs (centre.x - editorCentre.x), 2) << centre.toString() << " " << editorCentre.toString();
        EXPECT_LE (std::abs (centre.y - editorCentre.y), 2) << centre.toString() << " " << editorCentre.toString();

        e.closeDialogs();
        ASSERT_TRUE (rig.settle());
    }
}

TEST (DialogWindows, TheChoosersOwnQuestionsStayOverItAfterAClickOnTheHostsWindow)
{
    // JUCE's chooser asks its own questions: "File already exists" when the name typed is taken,
    // "New Folder" for its button. Each is made transient for the chooser and centred on it, so
    // a click on the title bar of the host's window leaves it above the chooser and the host's
    // window; without that, the click put it below, and the chooser waited for it unseen.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    ASSERT_TRUE (KorvaloNativeEditor::getKitsDirectory().getChildFile ("taken.drumkit").replaceWithText ("{}"));

    struct Case
    {
        const char* name;
        const char* button;  // of the chooser
        const char* file;    // typed first
    };
    const Case cases[] = {
        { "File already exists", "Save", "taken.drumkit" },
        { "New Folder", "New Folder", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig ({ 20, 30 });
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        ASSERT_TRUE (rig.settle());

        e.saveKit();
        auto* box = openChooser();
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (testing_helpers::waitForWindowManager (*box));
        auto* browser = findDescendant<juce::FileBrowserComponent> (*box);
        auto* press = findDescendant<juce::TextButton> (*box, [&] (juce::TextButton& b) { return b.getButtonText() == c.button; });
        ASSERT_NE (browser, nullptr);
        ASSERT_NE (press, nullptr);
        browser->setFileName (c.file);
        press->triggerClick();

        juce::Component* question = nullptr;
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
        {
            question = juce::Component::getCurrentlyModalComponent();
            return question != nullptr && question != box && question->isShowing();
        }));
        ASSERT_EQ (question->getName(), c.name);
        const auto chooserWindow = (::Window) box->getPeer()->getNativeHandle();
        const auto questionWindow = (::Window) question->getPeer()->getNativeHandle();

        ::Window owner = 0;
        EXPECT_TRUE (testing_helpers::pumpMessages (3000, [&]
        {
            return rig.x.getTransientForHint (rig.display, questionWindow, &owner) != 0 && owner == chooserWindow;
        })) << "transient for " << owner;

        // The window manager places a new window as it takes it: the placement holds after it.
        const auto chooserCentre = rig.onScreen (chooserWindow, box->getLocalBounds().getCentre());
        juce::Point<int> questionCentre;
        testing_helpers::pumpMessages (3000, [&]
        {
            questionCentre = rig.onScreen (questionWindow, question->getLocalBounds().getCentre());
            return chooserCentre.getDistanceFrom (questionCentre) <= 3 && ! rig.property (questionWindow, "WM_STATE").empty();
        });
        EXPECT_LE (chooserCentre.getDistanceFrom (questionCentre), 3) << chooserCentre.toString() << " " << questionCentre.toString();

        // The title bar of the host's window, as the window manager framed it.
        const auto frame = rig.property (rig.host, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
        ASSERT_EQ (frame.size(), 4u);
        ASSERT_GT (frame[2], 4);
        rig.clickAt (rig.onScreen (rig.host, { 600, -(int) frame[2] / 2 }));
        testing_helpers::pumpMessages (500);

        const int host = rig.stackingIndex (rig.host), chooser = rig.stackingIndex (chooserWindow);
        ASSERT_GE (host, 0);
        EXPECT_GT (chooser, host);
        EXPECT_GT (rig.stackingIndex (questionWindow), chooser);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), question);

        e.closeDialogs();
        ASSERT_TRUE (rig.settle());
    }
}

TEST (DialogWindows, DialogsCloseWithAHostWindowClosedWhileTheEditorLives)
{
    // A host may close its window and keep the editor for later (Ardour does so with a VST3's
    // window): the editor's chooser and questions close with the window, as when the editor
    // goes, and answer nothing. (A window minimised by the window manager is not closed; JUCE
    // itself ends a modal window that the manager minimises with it.)
    struct Case
    {
        const char* name;
        bool chooser;  // JUCE's chooser, else a question of the editor's
    };
    const Case cases[] = {
        { "chooser", true },
        { "question", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.chooser && juce::FileChooser::isPlatformDialogAvailable())
            continue;

        HostedEditor rig ({ 20, 30 });
        ASSERT_NE (rig.display, nullptr);
        auto& e = *rig.editor;
        ASSERT_TRUE (rig.settle());

        bool answered = false;
        if (c.chooser)
            e.loadKit();
        else
            e.askQuestion (juce::MessageBoxOptions().withTitle ("Replace?").withButton ("Replace").withButton ("Cancel"),
                           [&] (int) { answered = true; });
        juce::Component::SafePointer<juce::Component> dialog (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr);
        ASSERT_TRUE (testing_helpers::waitForWindowManager (*dialog));

        // The host closes its window; the window manager lets it go. The editor's next tick
        // (on its timer, or this one) sees it.
        rig.x.unmapWindow (rig.display, rig.host);
        rig.x.sync (rig.display, False);
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
        {
            const auto state = rig.property (rig.host, "WM_STATE");
            return state.empty() || state[0] == 0;
        }));
        e.timerCallback();
        testing_helpers::pumpMessages (50);

        EXPECT_EQ (dialog, nullptr);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_FALSE (answered);
    }
}
