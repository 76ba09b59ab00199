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

    // In a host that hands the focus on to the plug-in's window, and in one that keeps it (the
    // window manager gives it the host's window when the chooser closes).
    for (const bool handsFocusOn : { true, false })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SCOPED_TRACE (handsFocusOn ? "the host hands the focus on" : "the host keeps the focus");
        HostedEditor rig ({ 100, 100 }, handsFocusOn);
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        if (c.trackPanel)
            e.showTrackEditPanel (0);
        // A host that keeps the focus gives the plug-in's window none before a click there.
        if (handsFocusOn)
            ASSERT_TRUE (rig.settle());
        else
            rig.runFor (500);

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
            {
                ASSERT_TRUE (rig.type (XK_Return));  // closes the card
            }
        }
        ASSERT_TRUE (rig.settle());
        EXPECT_FALSE (e.feedbackOverlay->isVisible());
        EXPECT_EQ (field->getText(), "beat");

        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
            ASSERT_TRUE (rig.type (key));
        EXPECT_TRUE (isActive (e, 1, 5)) << "the keys went back to the grid";
    }
}

namespace
{
    // The menu windows JUCE makes while it lives.
    struct MenuWindows : OpenWindows::MenuWatcher
    {
        void menuWindowMade (juce::Component& window) override { made.add (&window); }
        juce::Array<juce::Component::SafePointer<juce::Component>> made;
    };

    // A real click on the `index`th item (from 0, separators counted) of the menu made last.
    void clickMenuItem (HostedEditor& rig, MenuWindows& menus, int index)
    {
        ASSERT_FALSE (menus.made.isEmpty());
        auto* window = menus.made.getLast().getComponent();
        ASSERT_NE (window, nullptr);
        ASSERT_GT (window->getNumChildComponents(), index);
        rig.clickAt (window->getChildComponent (index)->getScreenBounds().getCentre());
    }
}

TEST (HostedEditorKeys, AClickSoonAfterAMenuClosedLands)
{
    // A menu closed by Escape, or by a click in another program's window (a mixer beside the
    // host's), takes no later click with it: a click on a step 100 ms after the close switches
    // the step. Only the press that closed the menu does nothing.
    struct Case
    {
        const char* name;
        bool stepMenu;  // else the Patterns menu
        bool byEscape;  // else by a click in the other window
    };
    const Case cases[] = {
        { "Patterns menu, Escape", false, true },
        { "Patterns menu, a click elsewhere", false, false },
        { "step menu, Escape", true, true },
        { "step menu, a click elsewhere", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig;
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        const auto other = rig.showOtherWindow ({ 1350, 100 });
        // The window manager may give the new window the focus: the user comes back to the host's.
        testing_helpers::pumpMessages (1000, [&] { return rig.focusedWindow() == other; });
        rig.x.setInputFocus (rig.display, rig.plugin, RevertToParent, CurrentTime);
        ASSERT_TRUE (rig.settle());

        if (c.stepMenu)
            rig.click (cell (e, 3, 20), 3);
        else
            rig.click (e.patternsButton);
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { return OpenWindows::isMenuOpenFor (e); }));
        rig.runFor (300);

        if (c.byEscape)
            rig.press (XK_Escape);
        else
            rig.clickAt (rig.onScreen (other, { 100, 100 }));
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { rig.handOnFocus(); return ! OpenWindows::isMenuOpenFor (e); }));
        rig.runFor (100);

        rig.click (cell (e, 0, 2));
        ASSERT_TRUE (rig.settle());
        EXPECT_TRUE (isActive (e, 0, 2)) << "the click after the close was lost";
        EXPECT_EQ (modalWindows(), 0);
    }
}

TEST (HostedEditorKeys, AButtonUsedLeavesTheKeysAtTheGrid)
{
    // Snare's fifth step clicked, then a button that does its work at once (clear, undo, MIDI
    // only): Right, Return and "m" then act at the grid, at the cell clicked.
    struct Case
    {
        const char* name;
        std::function<juce::Component& (KorvaloNativeEditor&)> button;
        bool clearsTheStep;
    };
    const Case cases[] = {
        { "clear", [] (KorvaloNativeEditor& e) -> juce::Component& { return *e.transportBar->clearButton; }, true },
        { "undo", [] (KorvaloNativeEditor& e) -> juce::Component& { return *e.undoButton; }, true },
        { "MIDI only", [] (KorvaloNativeEditor& e) -> juce::Component& { return *e.transportBar->midiOnlyButton; }, false },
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
        ASSERT_TRUE (switchOn (rig, 1, 4));

        rig.click (c.button (e));
        ASSERT_TRUE (rig.settle());
        EXPECT_NE (isActive (e, 1, 4), c.clearsTheStep) << "the button did its work";

        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return, (KeySym) XK_m })
            ASSERT_TRUE (rig.type (key));
        EXPECT_TRUE (isActive (e, 1, 5));
        EXPECT_TRUE (e.sequencerGrid->rows[1]->muted);
        EXPECT_TRUE (e.sequencerGrid->hasKeyboardFocus (false));
    }
}

TEST (HostedEditorKeys, TheExportPanelClosesOnEscapeAndGivesTheKeysToTheGrid)
{
    // The export panel opened by its button, closed by a save from its dialog (clicked), by its
    // X, by Escape, or by Escape after Escape closed its save dialog: then Right and Return
    // switch the step after the one clicked.
    enum class Way { saveClicked, closeButton, escape, escapeAfterTheDialog };
    struct Case
    {
        const char* name;
        Way way;
    };
    const Case cases[] = {
        { "Save to File, Save clicked", Way::saveClicked },
        { "X", Way::closeButton },
        { "Escape", Way::escape },
        { "Save to File, Escape, Escape", Way::escapeAfterTheDialog },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig;
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        auto& panel = *e.exportPanel;
        const auto exports = testing_helpers::getTestHome().getChildFile ("exports");
        ASSERT_TRUE (exports.deleteRecursively() && exports.createDirectory().wasOk());
        panel.saveDirectory = exports;
        ASSERT_TRUE (rig.settle());
        ASSERT_TRUE (switchOn (rig, 1, 4));

        rig.click (*e.transportBar->exportButton);
        ASSERT_TRUE (rig.settle());
        ASSERT_TRUE (panel.isVisible());

        if (c.way == Way::saveClicked || c.way == Way::escapeAfterTheDialog)
        {
            rig.click (*panel.midiCard);
            ASSERT_TRUE (rig.settle());
            rig.click (panel.saveButton);
            ASSERT_TRUE (rig.settle());
            ASSERT_TRUE (panel.fileNameEditor.hasKeyboardFocus (false));
        }

        switch (c.way)
        {
            case Way::saveClicked:
                panel.fileNameEditor.setText ({});
                rig.typeText ("beat");
                rig.click (panel.dialogSaveButton);
                ASSERT_TRUE (rig.settle());
                EXPECT_TRUE (exports.getChildFile ("beat.mid").existsAsFile());
                break;
            case Way::closeButton:
                rig.click (*panel.closeButton);
                ASSERT_TRUE (rig.settle());
                break;
            case Way::escape:
                ASSERT_TRUE (rig.type (XK_Escape));
                break;
            case Way::escapeAfterTheDialog:
                ASSERT_TRUE (rig.type (XK_Escape));
                EXPECT_FALSE (panel.fileNameEditor.isShowing());
                EXPECT_TRUE (panel.isVisible()) << "the first Escape closes the dialog only";
                ASSERT_TRUE (rig.type (XK_Escape));
                break;
        }
        EXPECT_FALSE (panel.isVisible());

        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
            ASSERT_TRUE (rig.type (key));
        EXPECT_TRUE (isActive (e, 1, 5)) << "the keys went back to the grid";
        EXPECT_FALSE (panel.isVisible()) << "Return did not open the panel again";
    }
}

TEST (HostedEditorKeys, WhatOpensWithANameFieldGivesItTheKeysAtOnce)
{
    // In a freshly opened editor no step was clicked: "Save Pattern As..." picked from the
    // Patterns menu with a click takes the typed name and Return saves it (the editor in a
    // window of the plug-in's that takes keys, as the Standalone's does). The kit chooser of
    // "Save Kit" takes the typed name in its file name field, and Return saves the kit. In a
    // host that hands the focus on to the plug-in and in one that keeps it.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    for (const bool handsFocusOn : { true, false })
    {
        SCOPED_TRACE (handsFocusOn ? "the host hands the focus on" : "the host keeps the focus");
        {
            SCOPED_TRACE ("Save Pattern As");
            MenuWindows menus;
            HostedEditor rig ({ 100, 100 }, handsFocusOn, true);
            ASSERT_NE (rig.display, nullptr);
            if (rig.x.fakeButton == nullptr)
                GTEST_SKIP() << "no XTest extension library";
            auto& e = *rig.editor;
            ASSERT_TRUE (e.getPresetsDirectory().deleteRecursively());
            ASSERT_TRUE (testing_helpers::waitForWindowManager (e));
            rig.runFor (300);

            rig.click (e.patternsButton);
            ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { return OpenWindows::isMenuOpenFor (e); }));
            rig.runFor (300);
            clickMenuItem (rig, menus, 1);
            ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { return e.savePresetOverlay->isVisible(); }));
            rig.runFor (300);
            EXPECT_TRUE (e.savePresetOverlay->nameEditor.hasKeyboardFocus (false));

            rig.typeText ("first");
            rig.press (XK_Return);
            rig.runFor (300);
            EXPECT_TRUE (e.getPresetsDirectory().getChildFile ("first.json").existsAsFile());
            EXPECT_TRUE (e.feedbackOverlay->isVisible());
        }
        {
            SCOPED_TRACE ("Save Kit");
            HostedEditor rig ({ 100, 100 }, handsFocusOn);
            auto& e = *rig.editor;
            const auto kits = KorvaloNativeEditor::getKitsDirectory();
            ASSERT_TRUE (kits.deleteRecursively());
            ASSERT_TRUE (testing_helpers::waitForWindowManager (e));
            ASSERT_TRUE (switchOn (rig, 1, 4) || ! handsFocusOn);

            auto* button = testing_helpers::findDescendant<juce::TextButton> (e, [&] (juce::TextButton& b)
            {
                return b.getButtonText() == "Save Kit" && b.isShowing();
            });
            ASSERT_NE (button, nullptr);
            rig.click (*button);
            auto* box = openChooser();
            ASSERT_NE (box, nullptr);
            ASSERT_TRUE (testing_helpers::waitForWindowManager (*box));
            auto* field = findDescendant<juce::TextEditor> (*box);
            ASSERT_NE (field, nullptr);
            EXPECT_TRUE (testing_helpers::pumpMessages (3000, [&] { return field->hasKeyboardFocus (false); }));

            rig.typeText ("mykit");
            rig.press (XK_Return);
            const auto kit = KorvaloNativeEditor::getKitsDirectory().getChildFile ("mykit.drumkit");
            EXPECT_TRUE (testing_helpers::pumpMessages (3000, [&] { rig.handOnFocus(); return kit.existsAsFile(); }));
            rig.runFor (300);
            EXPECT_EQ (modalWindows(), 0);
            e.closeDialogs();
        }
    }
}

namespace
{
    // Clicks `window` (another program's, of the rig's) and waits until it has the focus.
    bool focusByClick (HostedEditor& rig, ::Window window)
    {
        rig.clickAt (rig.onScreen (window, { 100, 100 }));
        return testing_helpers::pumpMessages (5000, [&] { rig.handOnFocus(); return rig.focusedWindow() == window; });
    }

    // Opens the kit chooser of `button` ("Load Kit", "Save Kit") with a click; waits until the
    // window manager has given it the focus.
    juce::FileChooserDialogBox* openKitChooser (HostedEditor& rig, const juce::String& button)
    {
        auto* b = testing_helpers::findDescendant<juce::TextButton> (*rig.editor, [&] (juce::TextButton& t)
        {
            return t.getButtonText() == button && t.isShowing();
        });
        if (b == nullptr)
            return nullptr;
        rig.click (*b);
        auto* box = openChooser();
        return box != nullptr && testing_helpers::waitForWindowManager (*box) ? box : nullptr;
    }

    bool noDialog (HostedEditor& rig)
    {
        return testing_helpers::pumpMessages (5000, [&] { rig.handOnFocus(); return modalWindows() == 0; });
    }
}

TEST (HostedEditorKeys, AWindowChosenRightAfterAChooserClosedKeepsTheFocus)
{
    // Snare's fifth step clicked, the kit chooser opened and closed by Escape; at once the user
    // goes to a window beside the host's (where they were before): by Alt+Tab, by an activation
    // asked of the window manager (as `wmctrl -i -a` does), or by a click on it. The plug-in
    // takes nothing back: 2 s later that window has the focus, and "m" typed there reaches it,
    // not the grid. The window is another program's, or another of the host's own (a mixer).
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    enum class Way { altTab, activation, click };
    struct Case
    {
        const char* name;
        Way way;
        bool hostsOwn;      // the window is the host process's
        bool handsFocusOn;  // the host hands the focus on to the plug-in's window
    };
    const Case cases[] = {
        { "Alt+Tab to another program's", Way::altTab, false, false },
        { "an activation of another program's", Way::activation, false, false },
        { "a click on another program's", Way::click, false, false },
        { "Alt+Tab to the host's own", Way::altTab, true, false },
        { "an activation of the host's own", Way::activation, true, false },
        { "a click on the host's own", Way::click, true, false },
        { "Alt+Tab, a host that hands the focus on", Way::altTab, true, true },
        { "an activation, a host that hands the focus on", Way::activation, true, true },
        { "a click, a host that hands the focus on", Way::click, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor rig ({ 100, 100 }, c.handsFocusOn);
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        // The window manager is done with the host's window (which hands the focus on as it
        // gets it); the user was at the other window before.
        ASSERT_TRUE (testing_helpers::waitForWindowManager (e));
        rig.runFor (200);
        const auto other = rig.showOtherWindow ({ 1350, 100 }, c.hostsOwn);
        ASSERT_TRUE (focusByClick (rig, other));
        ASSERT_TRUE (switchOn (rig, 1, 4));

        ASSERT_NE (openKitChooser (rig, "Load Kit"), nullptr);
        rig.press (XK_Escape);
        ASSERT_TRUE (noDialog (rig)) << "the chooser did not close";

        switch (c.way)
        {
            case Way::altTab:     rig.altTab(); break;
            case Way::activation: rig.activate (other); break;
            case Way::click:      rig.clickAt (rig.onScreen (other, { 100, 100 })); break;
        }
        rig.runFor (2000);

        EXPECT_EQ (rig.focusedWindow(), other) << "the focus is not where the user sent it";
        rig.press (XK_m);
        rig.runFor (300);
        EXPECT_EQ (rig.typedIn (other, XK_m), 1) << "the key did not reach the window chosen";
        EXPECT_FALSE (e.sequencerGrid->rows[1]->muted) << "the key acted on the grid";
    }
}

TEST (HostedEditorKeys, EachOfTwoEditorsKeepsItsOwnKeys)
{
    // Two editors of one library, each in a host window of its own (a host showing two
    // instances). Kick's first step clicked in the first; there nothing else, or "Save Pattern
    // As..." cancelled by Escape, or the kit chooser closed by Escape; 0.2 s or 1 s later a click
    // on the second's ninth step, then Right and Return: the second switches its tenth step, the
    // first is untouched (its second step off, its keyboard's cell where it was).
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    enum class Before { nothing, savePatternAs, loadKit };
    struct Case
    {
        const char* name;
        Before before;
        int delayMs;
    };
    const Case cases[] = {
        { "nothing, 0.2 s", Before::nothing, 200 },
        { "nothing, 1 s", Before::nothing, 1000 },
        { "Save Pattern As cancelled, 0.2 s", Before::savePatternAs, 200 },
        { "Save Pattern As cancelled, 1 s", Before::savePatternAs, 1000 },
        { "Load Kit closed, 0.2 s", Before::loadKit, 200 },
        { "Load Kit closed, 1 s", Before::loadKit, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HostedEditor first ({ 0, 0 }, false), second ({ 400, 480 }, false);
        ASSERT_NE (first.display, nullptr);
        if (first.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& one = *first.editor;
        auto& two = *second.editor;
        ASSERT_TRUE (testing_helpers::waitForWindowManager (two));
        ASSERT_TRUE (testing_helpers::waitForWindowManager (one));

        ASSERT_TRUE (switchOn (first, 0, 0));
        switch (c.before)
        {
            case Before::nothing:
                break;
            case Before::savePatternAs:
                one.handlePatternsMenuResult (PatternFiles::MenuIds::savePatternAs, {});
                ASSERT_TRUE (first.settle());
                ASSERT_TRUE (one.savePresetOverlay->nameEditor.hasKeyboardFocus (false));
                ASSERT_TRUE (first.type (XK_Escape));
                ASSERT_FALSE (one.savePresetOverlay->isVisible());
                break;
            case Before::loadKit:
                ASSERT_NE (openKitChooser (first, "Load Kit"), nullptr);
                first.press (XK_Escape);
                ASSERT_TRUE (noDialog (first)) << "the chooser did not close";
                break;
        }
        const int track = one.sequencerGrid->selectedTrack, step = one.sequencerGrid->selectedStep;
        first.runFor (c.delayMs);

        // The keys typed soon after the click, as a user types them.
        second.click (cell (two, 0, 8));
        ASSERT_TRUE (testing_helpers::pumpMessages (5000, [&] { second.handOnFocus(); return isActive (two, 0, 8); }));
        second.runFor (300);
        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
        {
            second.press (key);
            second.runFor (150);
        }
        EXPECT_TRUE (testing_helpers::pumpMessages (5000, [&] { second.handOnFocus(); return isActive (two, 0, 9); }))
            << "Right and Return did not reach the second window";
        EXPECT_TRUE (second.settle()) << "the second window did not keep the focus";
        EXPECT_FALSE (isActive (one, 0, 1)) << "the keys went to the first window";
        EXPECT_TRUE (isActive (one, 0, 0));
        EXPECT_EQ (one.sequencerGrid->selectedTrack, track);
        EXPECT_EQ (one.sequencerGrid->selectedStep, step);
    }
}

TEST (HostedEditorKeys, AQuestionOpenedFromAChoosersAnswerHoldsAndHandsBackTheKeys)
{
    // Save Kit, the name of a kit that is there under its full name typed in the chooser: its
    // answer asks whether to replace that kit. The question has the keys (Return replaces,
    // Escape cancels), and as it closes they go back to the grid: Right and Return switch the
    // step after the one clicked. In a host that hands the focus on and in one that keeps it.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    for (const bool handsFocusOn : { true, false })
    for (const KeySym answer : { (KeySym) XK_Return, (KeySym) XK_Escape })
    {
        SCOPED_TRACE (handsFocusOn ? "the host hands the focus on" : "the host keeps the focus");
        SCOPED_TRACE (answer == XK_Return ? "Return" : "Escape");
        HostedEditor rig ({ 100, 100 }, handsFocusOn);
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        const auto kit = KorvaloNativeEditor::getKitsDirectory().getChildFile ("mykit.drumkit");
        ASSERT_TRUE (KorvaloNativeEditor::getKitsDirectory().deleteRecursively());
        ASSERT_TRUE (kit.create().wasOk() && kit.replaceWithText ("old"));
        ASSERT_TRUE (testing_helpers::waitForWindowManager (e));
        ASSERT_TRUE (switchOn (rig, 1, 4));

        auto* box = openKitChooser (rig, "Save Kit");
        ASSERT_NE (box, nullptr);
        const juce::Component::SafePointer<juce::Component> chooser (box);
        auto* field = findDescendant<juce::TextEditor> (*box);
        ASSERT_NE (field, nullptr);
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { return field->hasKeyboardFocus (false); }));
        field->setText ({});
        rig.typeText ("mykit");
        rig.press (XK_Return);

        // The question, in front and with the keys.
        juce::Component* question = nullptr;
        ASSERT_TRUE (testing_helpers::pumpMessages (5000, [&]
        {
            rig.handOnFocus();
            question = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
            return question != nullptr && question->getPeer() != nullptr && question->getPeer()->isFocused()
                   && (chooser == nullptr || ! chooser->isShowing());
        })) << "no question with the focus";
        ASSERT_TRUE (rig.type (answer)) << "the focus did not come back to the plug-in's window";
        EXPECT_EQ (modalWindows(), 0);
        EXPECT_EQ (kit.loadFileAsString() == "old", answer == XK_Escape);

        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
            EXPECT_TRUE (rig.type (key)) << "the focus left the plug-in's window after key " << key;
        EXPECT_TRUE (isActive (e, 1, 5)) << "the keys did not go back to the grid";
        EXPECT_EQ (modalWindows(), 0);
        e.closeDialogs();
    }
}

TEST (HostedEditorKeys, TheFocusTakenBackAfterAChooserEndsWithTheManagersTime)
{
    // Snare's fifth step clicked, the kit chooser closed by Escape. Then, with nothing done by
    // the user, the host focuses a window of its own itself (as `xdotool windowfocus` does: no
    // activation asked of the window manager): 6 s after the close, long past the time a window
    // manager takes to give the focus of a closed dialog, it keeps the focus and "m" typed there
    // reaches it, not the grid. Or, right after the close, the focus lands in the host's window
    // that holds the editor and a key is typed there: that key is lost to the host, but the
    // window takes the focus back, and Right and Return reach the grid at the cell clicked.
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "the platform's own chooser is installed";

    for (const bool handsFocusOn : { false, true })
    {
        SCOPED_TRACE (handsFocusOn ? "the host hands the focus on" : "the host keeps the focus");
        {
            SCOPED_TRACE ("the host's own window focused by the host 6 s after the close");
            HostedEditor rig ({ 100, 100 }, handsFocusOn);
            ASSERT_NE (rig.display, nullptr);
            if (rig.x.fakeButton == nullptr)
                GTEST_SKIP() << "no XTest extension library";
            auto& e = *rig.editor;
            ASSERT_TRUE (testing_helpers::waitForWindowManager (e));
            rig.runFor (200);
            const auto hosts = rig.showOtherWindow ({ 1350, 100 }, true);
            ASSERT_TRUE (focusByClick (rig, hosts));
            ASSERT_TRUE (switchOn (rig, 1, 4));

            ASSERT_NE (openKitChooser (rig, "Load Kit"), nullptr);
            rig.press (XK_Escape);
            ASSERT_TRUE (noDialog (rig)) << "the chooser did not close";
            ASSERT_TRUE (rig.settle()) << "the focus did not come back to the plug-in's window";

            rig.runFor (6000);
            rig.x.setInputFocus (rig.display, hosts, RevertToParent, CurrentTime);
            rig.x.sync (rig.display, False);
            rig.runFor (2000);
            EXPECT_EQ (rig.focusedWindow(), hosts) << "the focus was taken from the host's window";
            rig.press (XK_m);
            rig.runFor (300);
            EXPECT_EQ (rig.typedIn (hosts, XK_m), 1) << "the key did not reach the host's window";
            EXPECT_FALSE (e.sequencerGrid->rows[1]->muted) << "the key acted on the grid";
        }
        {
            SCOPED_TRACE ("a key typed in the host's window that holds the editor, right after the close");
            HostedEditor rig ({ 100, 100 }, handsFocusOn);
            auto& e = *rig.editor;
            ASSERT_TRUE (testing_helpers::waitForWindowManager (e));
            ASSERT_TRUE (switchOn (rig, 1, 4));

            ASSERT_NE (openKitChooser (rig, "Load Kit"), nullptr);
            rig.press (XK_Escape);
            ASSERT_TRUE (noDialog (rig)) << "the chooser did not close";
            ASSERT_TRUE (rig.settle()) << "the focus did not come back to the plug-in's window";

            // The plug-in does nothing until both are done: the key lands in the host's window.
            rig.x.setInputFocus (rig.display, rig.host, RevertToParent, CurrentTime);
            rig.press (XK_Right);
            EXPECT_TRUE (rig.settle()) << "the focus was not taken back from the host's window";
            for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
                EXPECT_TRUE (rig.type (key)) << "the focus left the plug-in's window after key " << key;
            EXPECT_TRUE (isActive (e, 1, 5)) << "the keys did not reach the grid";
            EXPECT_FALSE (isActive (e, 1, 6)) << "the key typed in the host's window reached the grid";
            e.closeDialogs();
        }
    }
}

TEST (HostedEditorKeys, AClickOnTheEditorTakesTheFocusBackFromTheHostsWindowAroundIt)
{
    // A host that moves the focus on a click of its own (JUCE's hosting of an LV2 puts a window
    // of its own, with a 1x1 key window, between its window and the plug-in's, and its focus
    // handling can leave the focus there): right after a click on Snare's fifth step the host
    // focuses its window that holds the editor, or a small window inside it. The plug-in's
    // window takes the focus back, and Right and Return typed then switch the sixth step.
    for (const bool intoAChild : { false, true })
    {
        SCOPED_TRACE (intoAChild ? "a 1x1 window inside the host's" : "the host's window itself");
        HostedEditor rig ({ 100, 100 }, false);
        ASSERT_NE (rig.display, nullptr);
        if (rig.x.fakeButton == nullptr)
            GTEST_SKIP() << "no XTest extension library";
        auto& e = *rig.editor;
        ASSERT_TRUE (testing_helpers::waitForWindowManager (e));
        rig.runFor (500);
        ::Window inside = rig.host;
        if (intoAChild)
        {
            inside = rig.x.createWindow (rig.display, rig.host, -1, -1, 1, 1, 0, 0, 0);
            rig.x.mapWindow (rig.display, inside);
        }

        rig.click (cell (e, 1, 4));
        ASSERT_TRUE (testing_helpers::pumpMessages (5000, [&] { rig.handOnFocus(); return isActive (e, 1, 4); }));
        rig.x.setInputFocus (rig.display, inside, RevertToParent, CurrentTime);
        rig.x.sync (rig.display, False);
        EXPECT_TRUE (rig.settle()) << "the focus was not taken back from the host's window";
        for (const KeySym key : { (KeySym) XK_Right, (KeySym) XK_Return })
            EXPECT_TRUE (rig.type (key)) << "the focus left the plug-in's window after key " << key;
        EXPECT_TRUE (isActive (e, 1, 5)) << "the keys did not reach the grid";
    }
}
