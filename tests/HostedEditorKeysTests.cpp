// Real clicks and keys (XTest) on the editor in a host's window under a window manager: a click
// that closes a menu, where the keys go after a file chooser or a card, and the keys of the
// editor's name dialogs.

// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostedEditor.h"
#include "OpenWindows.h"
#include "PatternFiles.h"

using namespace hosted_editor;

namespace
{
    bool isActive (KorvaloNativeEditor& e, int track, int step)
    {
        return e.sequencerGrid->getPatternData()[track][step].active;
    }

    StepButton& cell (KorvaloNativeEditor& e, int track, int step)
    {
        return *e.sequencerGrid->rows[track]->stepButtons[step];
    }

    // A real click on a step: true when it switched the step on.
    bool switchOn (HostedEditor& rig, int track, int step)
    {
        rig.click (cell (*rig.editor, track, step));
        return rig.settle() && isActive (*rig.editor, track, step);
    }

    int modalWindows()
    {
        return juce::ModalComponentManager::getInstance()->getNumModalComponents();
    }

    // Waits until the window manager has put `window` on the screen, JUCE's events untouched.
    bool showWithoutEvents (HostedEditor& rig, juce::Component& window)
    {
        auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();
        const auto handle = (::Window) window.getPeer()->getNativeHandle();
        for (int tries = 0; tries < 1000; ++tries)
        {
            {
                const juce::XWindowSystemUtilities::ScopedXLock lock;
                rig.x.flush (juceDisplay);  // the request to show it
            }
            XWindowAttributes attributes {};
            if (rig.x.getWindowAttributes (rig.display, handle, &attributes) != 0 && attributes.map_state == IsViewable)
                return true;
            juce::Thread::sleep (10);
        }
        return false;
    }
}

TEST (HostedEditorKeys, AClickThatClosesAMenuOnlyClosesIt)
{
    // A menu is open; the user clicks Kick's third step, away from the menu, to close it. The
    // menu closes and nothing else happens, as when a click closes a card: the step stays off
    // and the keyboard's cell stays where it was. The next click on the step switches it.
    struct Case
    {
        const char* name;
        std::function<juce::Component& (KorvaloNativeEditor&)> opener;
        unsigned int button;
    };
    const Case cases[] = {
        { "Patterns menu", [] (KorvaloNativeEditor& e) -> juce::Component& { return e.patternsButton; }, 1 },
        { "Generate options", [] (KorvaloNativeEditor& e) -> juce::Component& { return e.generateButton; }, 3 },
        { "density menu", [] (KorvaloNativeEditor& e) -> juce::Component& { return e.sequencerGrid->rows[5]->densityCombo; }, 1 },
        { "step menu", [] (KorvaloNativeEditor& e) -> juce::Component& { return cell (e, 3, 20); }, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig;
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        int generated = 0;
        e.generateButton.onClick = [&] { ++generated; };
        ASSERT_TRUE (rig.settle());
        const int track = e.sequencerGrid->selectedTrack, step = e.sequencerGrid->selectedStep;

        rig.click (c.opener (e), c.button);
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { return OpenWindows::isMenuOpenFor (e); }));
        testing_helpers::pumpMessages (300);  // a menu takes a press only a while after it opened

        rig.click (cell (e, 0, 2));
        ASSERT_TRUE (rig.settle());
        EXPECT_FALSE (OpenWindows::isMenuOpenFor (e));
        EXPECT_FALSE (isActive (e, 0, 2));
        EXPECT_EQ (e.sequencerGrid->selectedTrack, track);
        EXPECT_EQ (e.sequencerGrid->selectedStep, step);
        EXPECT_EQ (e.sequencerGrid->trackDensity[5], 1);
        EXPECT_EQ (generated, 0);
        EXPECT_EQ (modalWindows(), 0);
        EXPECT_FALSE (e.savePresetOverlay->isVisible());

        EXPECT_TRUE (switchOn (rig, 0, 2));
    }
}

TEST (HostedEditorKeys, KeysGoBackToTheClickedCellAfterAChooserOrACard)
{
    // The user clicks Snare's fifth step, then a button that opens a file chooser, and closes
    // the chooser with Escape, or picks a file that is no sample and closes the failure card
    // with Return. Right and Return then switch Snare's sixth step: the keys are back on the
    // grid, at the cell clicked, not on the button (Return would open the chooser again), not
    // with the window (the host would get them), and not at the cell the keyboard last had.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    const auto notASound = testing_helpers::getTestHome().getChildFile ("picked/kick.wav");
    ASSERT_TRUE (notASound.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (notASound.replaceWithText ("not a sound"));

    // JUCE gives the keys to a window of its own as soon as the X server says the window has the
    // focus, which can be before the plug-in's window hears that it lost it: a chooser that is on
    // the screen when it is shown takes them at once. The plug-in's window then has had no keys
    // to remember, and JUCE would hand them back to the component that had them when it last
    // lost the focus. The cases marked "at once" show the chooser so.
    struct Case
    {
        const char* name;
        bool trackPanel;  // Kick's panel open, with its Load button; else the overview
        const char* button;
        bool pickFile;  // the text file, then Return on the card; else Escape in the chooser
        bool atOnce = false;
    };
    const Case cases[] = {
        { "Load Kit, Escape", false, "Load Kit", false },
        { "Save Kit, Escape", false, "Save Kit", false },
        { "sample Load, not a sound, Return", true, "Load", true },
        { "Load Kit at once, Escape", false, "Load Kit", false, true },
        { "sample Load at once, not a sound, Return", true, "Load", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig;
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        if (c.trackPanel)
            e.showTrackEditPanel (0);
        ASSERT_TRUE (rig.settle());

        ASSERT_TRUE (switchOn (rig, 1, 4));

        auto* button = testing_helpers::findDescendant<juce::TextButton> (e, [&] (juce::TextButton& b)
        {
            return b.getButtonText() == c.button && b.isShowing();
        });
        ASSERT_NE (button, nullptr);
        juce::FileChooserDialogBox* box = nullptr;
        if (c.atOnce)
        {
            button->onClick();  // no event is handled until the chooser has the keys
            box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
            ASSERT_NE (box, nullptr);
            ASSERT_TRUE (showWithoutEvents (rig, *box));
            box->grabKeyboardFocus();
            ASSERT_TRUE (box->hasKeyboardFocus (true));
        }
        else
        {
            rig.click (*button);
            box = openChooser();
        }
        ASSERT_NE (box, nullptr);
        ASSERT_TRUE (testing_helpers::waitForWindowManager (*box));

        if (c.pickFile)
        {
            choose (*box, notASound, "Open");
            ASSERT_TRUE (rig.settle());
            ASSERT_TRUE (e.feedbackOverlay->isVisible());
            ASSERT_TRUE (rig.type (XK_Return)) << "the focus left the plug-in's window";
            EXPECT_FALSE (e.feedbackOverlay->isVisible());
        }
        else
        {
            ASSERT_TRUE (rig.type (XK_Escape)) << "the chooser did not close";
        }
        EXPECT_EQ (modalWindows(), 0);

        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
            EXPECT_TRUE (rig.type (key)) << "the focus left the plug-in's window after key " << key;
        EXPECT_EQ (modalWindows(), 0) << "no chooser again";
        EXPECT_TRUE (isActive (e, 1, 5));
        EXPECT_TRUE (isActive (e, 1, 4));
        EXPECT_FALSE (isActive (e, 0, 1));
        EXPECT_EQ (e.trackEditPanel->isVisible(), c.trackPanel);
        e.closeDialogs();
    }
}

TEST (HostedEditorKeys, NameDialogsTakeReturnAndEscape)
{
    // "Save Pattern As..." and the export's save dialog: Return presses the dialog's Save,
    // Escape cancels; then the keys are the grid's again, at the cell last clicked.
    struct Case
    {
        const char* name;
        bool exportDialog;  // else the pattern's name dialog
        KeySym key;
    };
    const Case cases[] = {
        { "pattern, Return", false, XK_Return },
        { "pattern, Escape", false, XK_Escape },
        { "export, Return", true, XK_Return },
        { "export, Escape", true, XK_Escape },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig;
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        const auto exports = testing_helpers::getTestHome().getChildFile ("exports");
        ASSERT_TRUE (exports.deleteRecursively() && exports.createDirectory().wasOk());
        ASSERT_TRUE (e.getPresetsDirectory().deleteRecursively());
        e.exportPanel->saveDirectory = exports;
        ASSERT_TRUE (rig.settle());

        ASSERT_TRUE (switchOn (rig, 1, 4));

        juce::TextEditor* field = nullptr;
        if (c.exportDialog)
        {
            e.exportPanel->showPanel();
            e.exportPanel->midiCard->onClick();
            ASSERT_TRUE (rig.settle());
            rig.click (e.exportPanel->saveButton);
            field = &e.exportPanel->fileNameEditor;
        }
        else
        {
            e.handlePatternsMenuResult (PatternFiles::MenuIds::savePatternAs, {});
            field = &e.savePresetOverlay->nameEditor;
        }
        ASSERT_TRUE (rig.settle());
        ASSERT_TRUE (field->isShowing());
        ASSERT_TRUE (field->hasKeyboardFocus (false));
        for (const KeySym key : { (KeySym) XK_b, (KeySym) XK_e, (KeySym) XK_a, (KeySym) XK_t })
            ASSERT_TRUE (rig.type (key));
        EXPECT_EQ (field->getText(), "beat");

        ASSERT_TRUE (rig.type (c.key));
        const bool saved = c.key == XK_Return;
        EXPECT_FALSE (field->isShowing());
        if (c.exportDialog)
        {
            EXPECT_EQ (exports.getChildFile ("beat.mid").existsAsFile(), saved);
            EXPECT_EQ (e.exportPanel->isVisible(), ! saved) << "a save closes the panel, Escape only the dialog";
            if (! saved)
                e.exportPanel->closePanel();
        }
        else
        {
            EXPECT_EQ (e.getPresetsDirectory().getChildFile ("beat.json").existsAsFile(), saved);
            EXPECT_EQ (e.feedbackOverlay->isVisible(), saved);
            if (saved)
                ASSERT_TRUE (rig.type (XK_Return));  // closes the card
        }
        ASSERT_TRUE (rig.settle());
        EXPECT_FALSE (e.feedbackOverlay->isVisible());
        EXPECT_EQ (field->getText(), "beat");

        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
            ASSERT_TRUE (rig.type (key));
        EXPECT_TRUE (isActive (e, 1, 5)) << "the keys went back to the grid";
    }
}
