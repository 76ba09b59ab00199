// Which keys the editor keeps and which it hands to the host, on a real window (Xvfb).

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "WindowManagerWait.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    struct WindowRig
    {
        KorvaloAudioProcessor processor;
        std::unique_ptr<KorvaloNativeEditor> editor;
        juce::Array<juce::KeyPress> passed;  // what went to the host

        WindowRig()
        {
            processor.prepareToPlay (48000.0, 512);
            editor = std::make_unique<KorvaloNativeEditor> (processor);
            editor->passKeyToHost = [this] (const juce::KeyPress& key) { passed.add (key); };
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            testing_helpers::pumpMessages (50);
        }

        ~WindowRig() { editor->removeFromDesktop(); }

        KorvaloNativeEditor& e() { return *editor; }

        // A key as the window's peer hands it on: to the focused component, then its parents.
        bool press (const juce::KeyPress& key) { return editor->getPeer()->handleKeyPress (key); }
        bool type (juce::juce_wchar c) { return press (juce::KeyPress ((int) c, {}, c)); }

        // Other windows of the test run may hold the system's focus: asked for until it comes.
        bool focus (juce::Component& c)
        {
            return testing_helpers::pumpMessages (3000, [&] { c.grabKeyboardFocus(); return c.hasKeyboardFocus (false); });
        }

        // The same, until the focus has stayed a while: the window manager may still move the
        // system's focus after the windows of the test before went.
        bool focusToStay (juce::Component& c)
        {
            int quietTurns = 0;
            return testing_helpers::pumpMessages (5000, [&]
            {
                if (! c.hasKeyboardFocus (false))
                {
                    c.grabKeyboardFocus();
                    quietTurns = 0;
                    return false;
                }
                juce::Thread::sleep (5);
                return ++quietTurns > 40;
            });
        }

        // A left click at `p` (editor coordinates) as the window's peer hands it on.
        void click (juce::Point<int> p)
        {
            auto* peer = editor->getPeer();
            const auto at = p.toFloat();
            const auto send = [&] (juce::ModifierKeys buttons)
            {
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
            };
            send (juce::ModifierKeys::leftButtonModifier);
            send ({});
        }

        juce::Point<int> centreOf (juce::Component& c) { return editor->getLocalPoint (&c, c.getLocalBounds().getCentre()); }
    };

    // A window of two text fields with a ClickFocus, on the screen with the keyboard focus.
    struct FieldWindow : juce::Component
    {
        struct Field : juce::TextEditor
        {
            int gained = 0, lost = 0;
            void focusGained (FocusChangeType cause) override { ++gained; juce::TextEditor::focusGained (cause); }
            void focusLost (FocusChangeType cause) override { ++lost; juce::TextEditor::focusLost (cause); }
        };

        Field first, second;
        ClickFocus clickFocus { *this };

        FieldWindow()
        {
            addAndMakeVisible (first);
            addAndMakeVisible (second);
            first.setBounds (10, 10, 200, 30);
            second.setBounds (10, 60, 200, 30);
            setSize (300, 120);
        }

        ~FieldWindow() override { removeFromDesktop(); }

        std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return ClickFocus::createTraverser(); }

        bool open()
        {
            addToDesktop (juce::ComponentPeer::windowIsTemporary);
            setVisible (true);
            return testing_helpers::waitForWindowManager (*this);  // JUCE knows the window has the focus
        }

        // A left click on `field` as the window's peer hands it on.
        void click (juce::Component& field)
        {
            const auto at = getLocalPoint (&field, field.getLocalBounds().getCentre()).toFloat();
            for (auto buttons : { juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
                getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                             juce::Time::currentTimeMillis());
        }
    };
}

TEST (EditorKeyRouting, UnusedKeysGoToTheHostAndTheGridKeepsItsOwn)
{
    WindowRig rig;
    auto& e = rig.e();
    auto& grid = *e.sequencerGrid;
    int generated = 0;
    grid.onGenerate = [&] { ++generated; };
    ASSERT_TRUE (rig.focus (grid));

    // Space is no key of the grid's or the window's: the host gets it.
    EXPECT_FALSE (rig.press (juce::KeyPress (juce::KeyPress::spaceKey)));
    ASSERT_EQ (rig.passed.size(), 1);
    EXPECT_EQ (rig.passed[0], juce::KeyPress (juce::KeyPress::spaceKey));

    // The grid's own keys stay with it and do their work.
    EXPECT_TRUE (rig.press (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_TRUE (rig.press (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_TRUE (grid.getPatternData()[grid.selectedTrack][1].active);
    const int track = grid.selectedTrack;
    EXPECT_TRUE (rig.type ('m'));
    EXPECT_TRUE (rig.type ('s'));
    EXPECT_TRUE (rig.type ('l'));
    EXPECT_TRUE (grid.rows[track]->muted);
    EXPECT_TRUE (grid.rows[track]->solo);
    EXPECT_TRUE (grid.trackLocked[track]);
    EXPECT_TRUE (rig.type ('G'));
    EXPECT_EQ (generated, 1);
    for (auto key : { juce::KeyPress::leftKey, juce::KeyPress::upKey, juce::KeyPress::downKey, juce::KeyPress::tabKey })
        EXPECT_TRUE (rig.press (juce::KeyPress (key))) << key;
    EXPECT_TRUE (rig.type ('e'));
    EXPECT_EQ (e.selectedTrack, grid.selectedTrack);
    EXPECT_EQ (rig.passed.size(), 1);

    // Any other key goes on, with its modifiers.
    const juce::KeyPress others[] = { juce::KeyPress ('x', {}, 'x'), juce::KeyPress (juce::KeyPress::F5Key),
                                      juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0),
                                      juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, ' ') };
    for (const auto& key : others)
        EXPECT_FALSE (rig.press (key)) << key.getTextDescription();
    ASSERT_EQ (rig.passed.size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (rig.passed[i + 1], others[i]) << others[i].getTextDescription();
}

TEST (EditorKeyRouting, NameFieldsOfDialogsKeepTheirTyping)
{
    WindowRig rig;
    auto& e = rig.e();
    auto& save = *e.savePresetOverlay;
    ASSERT_TRUE (rig.focus (*e.sequencerGrid));

    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        e.showSavePresetDialog();
        return save.nameEditor.hasKeyboardFocus (false);
    }));
    for (auto c : juce::String ("ab c"))
        EXPECT_TRUE (rig.type (c));
    EXPECT_EQ (save.nameEditor.getText(), "ab c");
    EXPECT_TRUE (rig.passed.isEmpty());

    // A key the field has no use for still goes to the host.
    EXPECT_FALSE (rig.press (juce::KeyPress (juce::KeyPress::F5Key)));
    EXPECT_EQ (rig.passed.size(), 1);

    // The focus handed back to the grid (as JUCE does when a host window gives the focus
    // back) returns to the field while the dialog shows.
    e.sequencerGrid->grabKeyboardFocus();
    EXPECT_TRUE (testing_helpers::pumpMessages (1000, [&] { return save.nameEditor.hasKeyboardFocus (false); }));
    EXPECT_TRUE (rig.type ('d'));
    EXPECT_EQ (save.nameEditor.getText(), "ab cd");

    // Closed, it keeps nothing: the grid's unused keys go to the host again.
    save.cancelButton.onClick();
    testing_helpers::pumpMessages (100);
    EXPECT_FALSE (save.nameEditor.hasKeyboardFocus (false));
    ASSERT_TRUE (rig.focus (*e.sequencerGrid));
    EXPECT_FALSE (rig.type ('x'));
    EXPECT_EQ (rig.passed.size(), 2);

    // The export's file name field the same way.
    e.exportPanel->showPanel();
    e.exportPanel->showSaveDialog();
    auto& field = e.exportPanel->fileNameEditor;
    ASSERT_TRUE (field.isShowing());
    e.sequencerGrid->grabKeyboardFocus();
    EXPECT_TRUE (testing_helpers::pumpMessages (1000, [&] { return field.hasKeyboardFocus (false); }));
    field.setText ({});
    for (auto c : juce::String ("beat"))
        EXPECT_TRUE (rig.type (c));
    EXPECT_EQ (field.getText(), "beat");
    EXPECT_EQ (rig.passed.size(), 2);
}

TEST (EditorKeyRouting, AClickedStepKeepsTheKeysWhenTheWindowGetsTheFocusBack)
{
    // Under a window manager the window loses the focus around a click and gets it back (the
    // host's window is activated, then the host hands the focus back). A first click on an
    // empty spot (at (30, 300): HH 1's mute button), then one on Kick's first step: the grid
    // has the keys, and nothing the user did not click takes them.
    const juce::Point<int> firstClicks[] = { { 640, 447 }, { 600, 690 }, { 30, 300 } };
    for (const auto spot : firstClicks)
    {
        SCOPED_TRACE (spot.toString());
        WindowRig rig;
        auto& e = rig.e();
        auto& grid = *e.sequencerGrid;
        auto* peer = e.getPeer();
        ASSERT_TRUE (rig.focus (e));

        // The first click leaves the keys with what it hit, or else with the nearest component
        // around it that takes keys (the window), not with a control inside what it hit.
        auto* clicked = e.getComponentAt (spot);
        while (clicked != nullptr && ! clicked->getWantsKeyboardFocus())
            clicked = clicked->getParentComponent();
        rig.click (spot);
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), clicked);
        peer->handleFocusLoss();

        auto& kickStep = *grid.rows[0]->stepButtons[0];
        rig.click (rig.centreOf (kickStep));
        EXPECT_TRUE (grid.getPatternData()[0][0].active);
        peer->handleFocusGain();
        ASSERT_TRUE (testing_helpers::pumpMessages (1000, [&] { return grid.hasKeyboardFocus (false); }));

        EXPECT_TRUE (rig.press (juce::KeyPress (juce::KeyPress::returnKey)));
        EXPECT_FALSE (grid.getPatternData()[0][0].active);
        for (auto c : juce::String ("mls"))
            EXPECT_TRUE (rig.type (c));
        EXPECT_TRUE (grid.rows[0]->muted);
        EXPECT_TRUE (grid.trackLocked[0]);
        EXPECT_TRUE (grid.rows[0]->solo);
        EXPECT_TRUE (rig.press (juce::KeyPress (juce::KeyPress::rightKey)));
        EXPECT_EQ (grid.selectedStep, 1);
        EXPECT_TRUE (rig.passed.isEmpty());
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);  // no kit dialog
    }
}

TEST (EditorKeyRouting, AFirstClickOnAFieldChangesNoFocusButTheClicksOwn)
{
    // A window with two text fields; the second commits what it holds when it loses the focus.
    // The window loses the focus while the first field has it, then a first click on the
    // second field: that field gains the focus once and loses it never, not even when the
    // window gets the focus back and JUCE hands it to the first field.
    FieldWindow window;
    int commits = 0;
    window.second.onFocusLost = [&] { ++commits; };
    ASSERT_TRUE (window.open());
    auto* peer = window.getPeer();
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { window.first.grabKeyboardFocus(); return window.first.hasKeyboardFocus (false); }));
    peer->handleFocusLoss();

    window.click (window.second);
    ASSERT_TRUE (window.second.hasKeyboardFocus (false));
    testing_helpers::pumpMessages (100);
    EXPECT_EQ (window.second.gained, 1);
    EXPECT_EQ (window.second.lost, 0);
    EXPECT_EQ (commits, 0);

    peer->handleFocusGain();
    EXPECT_TRUE (testing_helpers::pumpMessages (1000, [&] { return window.second.hasKeyboardFocus (false); }));
    testing_helpers::pumpMessages (100);
    EXPECT_EQ (window.second.lost, 0);
    EXPECT_EQ (commits, 0);
}

TEST (EditorKeyRouting, TabAfterAClickMovesOnToTheFieldJUCERemembers)
{
    // The window has the focus all along: JUCE remembers the field that had it when the window
    // last lost it, the user clicks the other field and types Tab (or Shift+Tab) back onto the
    // remembered one. That is a move of the user's, not the focus handed back: it stays.
    struct Case
    {
        const char* name;
        bool shift;  // Shift+Tab from the second field to the first, else Tab from the first
    };
    for (const Case c : { Case { "Tab", false }, Case { "Shift+Tab", true } })
    {
        SCOPED_TRACE (c.name);
        FieldWindow window;
        ASSERT_TRUE (window.open());
        auto* peer = window.getPeer();
        auto& remembered = c.shift ? window.first : window.second;
        auto& clicked = c.shift ? window.second : window.first;
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { remembered.grabKeyboardFocus(); return remembered.hasKeyboardFocus (false); }));
        peer->handleFocusLoss();
        peer->handleFocusGain();
        ASSERT_TRUE (remembered.hasKeyboardFocus (false));
        testing_helpers::pumpMessages (100);

        window.click (clicked);
        ASSERT_TRUE (clicked.hasKeyboardFocus (false));
        testing_helpers::pumpMessages (100);

        EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, c.shift ? juce::ModifierKeys::shiftModifier : 0, 0)));
        ASSERT_TRUE (remembered.hasKeyboardFocus (false));
        testing_helpers::pumpMessages (200);
        EXPECT_TRUE (remembered.hasKeyboardFocus (false));
        EXPECT_EQ (clicked.gained, 1);
    }
}

TEST (EditorKeyRouting, TheGridBehindACardOrOverlayTakesNoKeys)
{
    WindowRig rig;
    auto& e = rig.e();
    auto& grid = *e.sequencerGrid;
    int generated = 0;
    e.generateButton.onClick = [&] { ++generated; };
    grid.onGenerate = [&] { ++generated; };

    // Each with the component that has the keys once it shows (none: they stay where they were).
    struct Cover { const char* name; std::function<void()> show, hide; juce::Component* keys; };
    const Cover covers[] = {
        { "confirmation card", [&] { e.feedbackOverlay->show ("Pattern Saved", "Saved as beat"); },
                               [&] { e.feedbackOverlay->okButton.onClick(); }, e.feedbackOverlay.get() },
        { "failure card", [&] { e.feedbackOverlay->showFailure ("Pattern Not Saved", "The disk is full"); },
                          [&] { e.feedbackOverlay->okButton.onClick(); }, e.feedbackOverlay.get() },
        { "export overlay", [&] { e.exportPanel->showPanel(); }, [&] { e.exportPanel->closePanel(); }, e.exportPanel.get() },
        { "open browser", [&]
          {
              auto& browser = *e.megaDropdown;
              e.createComponentSnapshot (e.getLocalBounds());  // the bar learns its areas when painted
              rig.click (browser.getPosition() + browser.headerBounds.getCentre());
              ASSERT_TRUE (browser.isOpen);
          },
          [&] { e.closeBrowserFromBackdrop(); }, nullptr },
    };

    for (const auto& cover : covers)
    {
        SCOPED_TRACE (cover.name);
        ASSERT_TRUE (rig.focus (grid));
        const auto before = grid.getPatternData();
        const int step = grid.selectedStep;
        rig.passed.clear();

        cover.show();
        EXPECT_TRUE (grid.isCovered());
        if (cover.keys != nullptr)
            EXPECT_TRUE (cover.keys->hasKeyboardFocus (false));

        // Wherever the focus is (a host handing it back restores it to the grid), keys act on
        // nothing behind the cover: they go to the host.
        for (auto* target : { static_cast<juce::Component*> (&grid), static_cast<juce::Component*> (&e) })
        {
            ASSERT_TRUE (rig.focus (*target));
            for (auto c : juce::String ("lmsg"))
                EXPECT_FALSE (rig.type (c)) << (char) c;
            EXPECT_FALSE (rig.press (juce::KeyPress (juce::KeyPress::returnKey)));
            EXPECT_FALSE (rig.press (juce::KeyPress (juce::KeyPress::rightKey)));
        }
        EXPECT_FALSE (grid.trackLocked[grid.selectedTrack]);
        EXPECT_FALSE (grid.rows[grid.selectedTrack]->muted);
        EXPECT_FALSE (grid.rows[grid.selectedTrack]->solo);
        EXPECT_EQ (grid.selectedStep, step);
        EXPECT_EQ (grid.getPatternData()[grid.selectedTrack][step].active, before[grid.selectedTrack][step].active);
        EXPECT_EQ (generated, 0);
        EXPECT_EQ (rig.passed.size(), 12);

        // Uncovered, the grid has its keys again: a card or overlay that held them gives them
        // back to it.
        cover.hide();
        EXPECT_FALSE (grid.isCovered());
        if (cover.keys != nullptr)
            EXPECT_TRUE (grid.hasKeyboardFocus (false));
        ASSERT_TRUE (rig.focus (grid));
        EXPECT_TRUE (rig.type ('m'));
        EXPECT_TRUE (grid.rows[grid.selectedTrack]->muted);
        EXPECT_TRUE (rig.type ('m'));
    }
}

TEST (EditorKeyRouting, ACardClosesOnEscapeAndPressesItsButtonOnReturn)
{
    // Behind the card, Kick's panel is open and the keys are at the grid's cell: Return there
    // would switch a step, Escape would go to the host. The card takes the keys a dialog takes,
    // and gives them back to the grid when it closes.
    struct Case
    {
        const char* name;
        juce::KeyPress key;
        bool closes;
    };
    const Case cases[] = {
        { "Escape", juce::KeyPress (juce::KeyPress::escapeKey), true },
        { "Return", juce::KeyPress (juce::KeyPress::returnKey), true },
        { "Tab", juce::KeyPress (juce::KeyPress::tabKey), false },
        { "Shift+Escape", juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0), false },
    };

    for (const bool failure : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (failure ? "failure card, " : "confirmation card, ") + c.name);
            WindowRig rig;
            auto& e = rig.e();
            auto& card = *e.feedbackOverlay;
            e.showTrackEditPanel (0);
            auto& grid = *e.sequencerGrid;
            ASSERT_TRUE (e.trackEditPanel->isShowing());
            ASSERT_TRUE (rig.focusToStay (grid));

            if (failure)
                card.showFailure ("Sample Not Loaded", "Could not load \"kick.wav\": not a sound file");
            else
                card.show ("Pattern Saved", "Saved as \"beat\"");
            ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { return card.hasKeyboardFocus (false); }));

            const bool used = rig.press (c.key);
            testing_helpers::pumpMessages (100);
            EXPECT_EQ (card.isVisible(), ! c.closes);
            EXPECT_EQ (used, c.closes || c.key.isKeyCode (juce::KeyPress::tabKey));
            EXPECT_EQ (rig.passed.size(), used ? 0 : 1);
            // Nothing behind the card saw the key.
            EXPECT_TRUE (e.trackEditPanel->isVisible());
            EXPECT_EQ (e.selectedTrack, 0);
            EXPECT_FALSE (grid.getPatternData()[grid.selectedTrack][grid.selectedStep].active);
            EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no chooser";
            // Open, the card keeps the keys; closed, it gives them back to the grid.
            testing_helpers::pumpMessages (100);
            EXPECT_TRUE ((c.closes ? static_cast<juce::Component&> (grid) : card).hasKeyboardFocus (false));
        }
    }
}
