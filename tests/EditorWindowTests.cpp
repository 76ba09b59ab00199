#include "PlatformPaths.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "RowWidgetTestUtils.h"
#include "TestHelpers.h"
#include "Theme.h"
#include "WindowManagerWait.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    using R = juce::Rectangle<int>;

    struct EditorRig
    {
        KorvaloAudioProcessor processor;
        std::unique_ptr<KorvaloNativeEditor> editor;

        void open() { editor = std::make_unique<KorvaloNativeEditor> (processor); }
    };

    void writePng (const juce::Image& image, const juce::String& name)
    {
        auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
        dir.createDirectory();
        auto file = dir.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // The editor's children without the resize corner that JUCE adds and keeps on top.
    std::vector<juce::Component*> ownChildren (juce::Component& c)
    {
        std::vector<juce::Component*> result;
        for (auto* child : c.getChildren())
            if (dynamic_cast<juce::ResizableCornerComponent*> (child) == nullptr)
                result.push_back (child);
        return result;
    }

    juce::Image snapshot (juce::Component& c, const juce::String& name)
    {
        auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        writePng (image, name);
        return image;
    }
}

TEST (EditorWindow, LayoutAtOpeningSize)
{
    EditorRig rig;
    rig.open();
    auto& e = *rig.editor;

    EXPECT_EQ (e.getBounds().getWidth(), 1200);
    EXPECT_EQ (e.getBounds().getHeight(), 700);

    struct Row { juce::Component* child; R expected; };
    const Row rows[] = {
        { &e.logoComponent, R (22, 0, 30, 60) },
        { e.megaDropdown.get(), R (82, 8, 756, 44) },
        { &e.generateButton, R (846, 8, 156, 44) },
        { e.undoButton.get(), R (1014, 8, 36, 44) },
        { e.redoButton.get(), R (1054, 8, 36, 44) },
        { &e.patternsButton, R (1098, 8, 90, 44) },
        { e.sequencerGrid.get(), R (0, 60, 1200, 378) },
        { e.sampleOverview.get(), R (0, 438, 1200, 202) },
        { e.transportBar.get(), R (0, 640, 1200, 60) },
        { &e.connectionIndicator, R (860, 648, 100, 44) },  // left of the strip's MIDI-only button
        { e.exportPanel.get(), R (0, 0, 1200, 700) },
        { e.savePresetOverlay.get(), R (0, 0, 1200, 700) },
        { e.feedbackOverlay.get(), R (0, 0, 1200, 700) },
    };
    for (const auto& row : rows)
        EXPECT_EQ (row.child->getBounds(), row.expected) << row.child->getName() << " " << row.expected.toString();

    EXPECT_TRUE (e.sampleOverview->isVisible());
    EXPECT_FALSE (e.trackEditPanel->isVisible());

    // A selected track swaps the bottom area.
    e.selectedTrack = 2;
    e.resized();
    EXPECT_EQ (e.trackEditPanel->getBounds(), R (0, 438, 1200, 202));
    EXPECT_TRUE (e.trackEditPanel->isVisible());
    EXPECT_FALSE (e.sampleOverview->isVisible());

    // Clearing it brings the overview back with the tracks' sample locks.
    e.trackUIStates[4].sampleLocked = true;
    e.selectedTrack = -1;
    e.resized();
    EXPECT_TRUE (e.sampleOverview->isVisible());
    EXPECT_FALSE (e.trackEditPanel->isVisible());
    EXPECT_TRUE (e.sampleOverview->waveforms[4]->locked);
    EXPECT_FALSE (e.sampleOverview->waveforms[3]->locked);

    // The open browser is 600 high with the backdrop over the whole window beneath it.
    e.megaDropdown->isOpen = true;
    e.resized();
    EXPECT_EQ (e.megaDropdown->getBounds(), R (82, 8, 756, 600));
    EXPECT_EQ (e.megaDropdownBackdrop.getBounds(), R (0, 0, 1200, 700));
    // In front of all but the menu cover, which takes no click while no menu is open.
    const auto children = ownChildren (e);
    const auto n = children.size();
    EXPECT_EQ (children[n - 1], &e.menuCover);
    EXPECT_EQ (children[n - 2], e.megaDropdown.get());
    EXPECT_EQ (children[n - 3], &e.megaDropdownBackdrop);
    e.megaDropdown->isOpen = false;
    e.resized();
    EXPECT_EQ (e.megaDropdown->getHeight(), 44);
}

TEST (EditorWindow, LayoutAtOtherSizesAndUnderTheBanner)
{
    EditorRig rig;
    rig.open();
    auto& e = *rig.editor;

    e.setSize (1920, 1200);
    EXPECT_EQ (e.megaDropdown->getBounds(), R (658, 8, 900, 44));
    EXPECT_EQ (e.patternsButton.getBounds(), R (1818, 8, 90, 44));
    EXPECT_EQ (e.sequencerGrid->getBounds(), R (0, 60, 1920, 378));
    EXPECT_EQ (e.sampleOverview->getBounds(), R (0, 438, 1920, 702));
    EXPECT_EQ (e.transportBar->getBounds(), R (0, 1140, 1920, 60));
    EXPECT_EQ (e.connectionIndicator.getBounds(), R (1580, 1148, 100, 44));

    e.setSize (800, 500);
    EXPECT_EQ (e.megaDropdown->getBounds(), R (82, 8, 356, 44));
    EXPECT_EQ (e.generateButton.getBounds(), R (446, 8, 156, 44));
    EXPECT_EQ (e.sequencerGrid->getBounds(), R (0, 60, 800, 378));
    EXPECT_EQ (e.sampleOverview->getBounds(), R (0, 438, 800, 2));
    EXPECT_EQ (e.transportBar->getBounds(), R (0, 440, 800, 60));

    // The host's or the corner's resizing stays within the limits.
    e.setBoundsConstrained (R (0, 0, 600, 400));
    EXPECT_EQ (e.getWidth(), 800);
    EXPECT_EQ (e.getHeight(), 500);
    e.setBoundsConstrained (R (0, 0, 4000, 3000));
    EXPECT_EQ (e.getWidth(), 1920);
    EXPECT_EQ (e.getHeight(), 1200);

    e.setSize (1200, 700);
    e.showUpdateBanner = true;
    e.updateBanner.setVisible (true);
    e.resized();
    EXPECT_EQ (e.updateBanner.getBounds(), R (0, 0, 1200, 36));
    EXPECT_EQ (e.logoComponent.getBounds(), R (22, 36, 30, 60));
    EXPECT_EQ (e.generateButton.getBounds(), R (846, 44, 156, 44));
    EXPECT_EQ (e.megaDropdown->getBounds(), R (82, 44, 756, 44));
    EXPECT_EQ (e.sequencerGrid->getBounds(), R (0, 96, 1200, 378));
    EXPECT_EQ (e.sampleOverview->getBounds(), R (0, 474, 1200, 166));
    EXPECT_EQ (e.transportBar->getBounds(), R (0, 640, 1200, 60));
    EXPECT_EQ (e.connectionIndicator.getBounds(), R (860, 648, 100, 44));
    snapshot (e, "editor-banner-1200x700.png");

    // 500 high under the banner: the grid gets what is left above the transport.
    e.setSize (800, 500);
    EXPECT_EQ (e.sequencerGrid->getBounds(), R (0, 96, 800, 344));
    EXPECT_EQ (e.sampleOverview->getHeight(), 0);
    EXPECT_EQ (e.transportBar->getBounds(), R (0, 440, 800, 60));
}

TEST (EditorWindow, ChildrenInStackingOrderWithTheirStates)
{
    EditorRig rig;
    rig.open();
    auto& e = *rig.editor;

    const std::vector<juce::Component*> expected {
        &e.logoComponent, e.sequencerGrid.get(), e.transportBar.get(), &e.connectionIndicator,
        e.trackEditPanel.get(), e.sampleOverview.get(), e.exportPanel.get(), e.savePresetOverlay.get(),
        e.feedbackOverlay.get(), &e.megaDropdownBackdrop, e.megaDropdown.get(), &e.generateButton,
        &e.patternsButton, e.undoButton.get(), e.redoButton.get(), &e.updateBanner, &e.menuCover
    };
    EXPECT_EQ (ownChildren (e), expected);

    struct Row { juce::Component* child; bool visible; bool enabled; };
    const Row rows[] = {
        { &e.logoComponent, true, true },
        { &e.connectionIndicator, true, true },
        { e.sequencerGrid.get(), true, true },
        { e.transportBar.get(), true, true },
        { e.trackEditPanel.get(), false, true },
        { e.sampleOverview.get(), true, true },
        { e.exportPanel.get(), false, true },
        { e.savePresetOverlay.get(), false, true },
        { e.feedbackOverlay.get(), false, true },
        { &e.megaDropdownBackdrop, true, true },
        { e.megaDropdown.get(), true, true },
        { &e.generateButton, true, true },
        { &e.patternsButton, true, true },
        { e.undoButton.get(), true, false },
        { e.redoButton.get(), true, false },
        { &e.updateBanner, false, true },
        { &e.menuCover, true, true },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (row.child->isVisible(), row.visible) << row.child->getName();
        EXPECT_EQ (row.child->isEnabled(), row.enabled) << row.child->getName();
    }

    EXPECT_TRUE (e.megaDropdownBackdrop.getBounds().isEmpty());
    EXPECT_EQ (e.menuCover.getBounds(), e.getLocalBounds());
    EXPECT_FALSE (e.menuCover.hitTest (600, 300));  // no menu is open
    EXPECT_EQ (&e.getLookAndFeel(), &e.lookAndFeel);
    EXPECT_EQ (e.selectedTrack, -1);
    EXPECT_TRUE (e.isResizable());
    EXPECT_EQ (e.updateChecker.getThreadName(), "UpdateChecker");
}

TEST (EditorWindow, FirstPullOfProcessorState)
{
    // A fresh processor gets the default gains in the editor and in the players.
    {
        EditorRig rig;
        rig.open();
        auto& e = *rig.editor;
        for (int t = 0; t < 7; ++t)
        {
            auto& player = rig.processor.drumSynthEngine.samplePlayer.tracks[(size_t) t];
            EXPECT_FLOAT_EQ (e.trackUIStates[(size_t) t].sampleSettings.gain, KorvaloNativeEditor::defaultTrackGainsDb[(size_t) t]);
            EXPECT_FLOAT_EQ (player.gain.load(), KorvaloNativeEditor::defaultTrackGainsDb[(size_t) t]) << t;
            EXPECT_FLOAT_EQ (player.decay.load(), 5000.0f);
            EXPECT_FLOAT_EQ (player.lowCut.load(), 20.0f);
            EXPECT_FLOAT_EQ (player.highCut.load(), 20000.0f);
            EXPECT_FLOAT_EQ (player.attack.load(), 0.0f);
            EXPECT_FLOAT_EQ (player.startPoint.load(), 0.0f);
        }
        EXPECT_FALSE (e.isRefreshingFromProcessor);
        EXPECT_FALSE (e.undoButton->isEnabled());
        EXPECT_FALSE (e.redoButton->isEnabled());
    }

    // An active step beyond the track's length counts as state: the gains are left alone.
    {
        EditorRig rig;
        {
            const juce::ScopedLock sl (rig.processor.patternLock);
            rig.processor.patternData[3].steps[40].active = true;
            rig.processor.drumSynthEngine.tracks[3] = rig.processor.patternData[3];
        }
        rig.processor.drumSynthEngine.samplePlayer.tracks[0].gain = 6.5f;
        rig.open();
        EXPECT_FLOAT_EQ (rig.processor.drumSynthEngine.samplePlayer.tracks[0].gain.load(), 6.5f);
        EXPECT_FALSE (rig.editor->isRefreshingFromProcessor);
    }

    // A sample path counts as state too.
    {
        EditorRig rig;
        rig.processor.samplePaths[5] = "/nowhere/x.wav";
        rig.processor.drumSynthEngine.samplePlayer.tracks[5].gain = -1.5f;
        rig.open();
        EXPECT_FLOAT_EQ (rig.processor.drumSynthEngine.samplePlayer.tracks[5].gain.load(), -1.5f);
    }

    // A restored state with nothing in it still takes the refresh road, and the flag is taken.
    {
        EditorRig rig;
        const juce::String block = "{\"version\": 1}";
        rig.processor.setStateInformation (block.toRawUTF8(), (int) block.getNumBytesAsUTF8());
        ASSERT_TRUE (rig.processor.stateWasRestored.load());
        rig.processor.drumSynthEngine.samplePlayer.tracks[1].gain = 2.25f;
        rig.open();
        EXPECT_FALSE (rig.processor.stateWasRestored.load());
        EXPECT_FLOAT_EQ (rig.processor.drumSynthEngine.samplePlayer.tracks[1].gain.load(), 2.25f);
    }
}

TEST (EditorWindow, PaintsHeaderBandAndLine)
{
    EditorRig rig;
    rig.open();
    auto& e = *rig.editor;

    auto image = snapshot (e, "editor-1200x700.png");
    // Probe the window's own paint between the logo and the browser, where no child draws.
    EXPECT_EQ (image.getPixelAt (70, 30).getARGB(), Theme::Colors::bgLight.getARGB());
    EXPECT_EQ (image.getPixelAt (70, 59).getARGB(), Theme::Colors::border.getARGB());
    EXPECT_EQ (image.getPixelAt (70, 58).getARGB(), Theme::Colors::bgLight.getARGB());

    e.setSize (1920, 1200);
    snapshot (e, "editor-1920x1200.png");
    e.setSize (800, 500);
    snapshot (e, "editor-800x500.png");
}

// Shown on a real window, resized and closed again and again: nothing stays behind.
TEST (EditorWindowLifetime, OpenResizeCloseRepeatedly)
{
    KorvaloAudioProcessor processor;
    auto& desktop = juce::Desktop::getInstance();
    const int peersBefore = juce::ComponentPeer::getNumPeers();
    const int windowsBefore = desktop.getNumComponents();
    for (int i = 0; i < 20; ++i)
    {
        auto editor = std::make_unique<KorvaloNativeEditor> (processor);
        editor->setOpaque (true);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        editor->setSize (800 + 50 * (i % 10), 500 + 30 * (i % 10));
        testing_helpers::pumpMessages (20);
        ASSERT_NE (editor->getPeer(), nullptr) << i;
        EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore + 1) << i;
        EXPECT_EQ (editor->getPeer()->getBounds().getWidth(), 800 + 50 * (i % 10)) << i;
        editor->removeFromDesktop();
        editor.reset();
        testing_helpers::pumpMessages (5);
        EXPECT_EQ (juce::ComponentPeer::getNumPeers(), peersBefore) << i;
        EXPECT_EQ (desktop.getNumComponents(), windowsBefore) << i;
    }
}

namespace
{
    using testing_helpers::findDescendant;

    int numModalComponents()
    {
        return juce::ModalComponentManager::getInstance()->getNumModalComponents();
    }

    int numVisibleWindows()
    {
        auto& desktop = juce::Desktop::getInstance();
        int n = 0;
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            n += desktop.getComponent (i)->isVisible() ? 1 : 0;
        return n;
    }

    // Goes down `menu` by the keys, item by item, until an item opens its sub-menu.
    void openASubMenu (juce::Component& menu)
    {
        for (int i = 0; i < 12 && row_widget_tests::openMenuWindows().size() == 1; ++i)
        {
            menu.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
            menu.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
        }
    }

    // Save Kit, then the name of an existing kit and the dialog's Save button: JUCE's own
    // replace question opens over the dialog.
    void saveKitOverAnExistingFile (KorvaloNativeEditor& e)
    {
        e.saveKit();
        auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
        if (box == nullptr)
            return;  // the platform's own dialog

        auto* browser = findDescendant<juce::FileBrowserComponent> (*box);
        auto* save = findDescendant<juce::TextButton> (*box, [] (juce::TextButton& b) { return b.getButtonText() == "Save"; });
        ASSERT_NE (browser, nullptr);
        ASSERT_NE (save, nullptr);
        browser->setFileName ("old.drumkit");
        const auto before = numModalComponents();
        save->triggerClick();
        ASSERT_TRUE (testing_helpers::pumpMessages (10000, [&] { return numModalComponents() > before; }));
    }
}

// The host closes the window and releases the plug-in, and the library's GUI shuts down, while
// a dialog, question or menu of the editor is open: each one closes with the window, none
// answers afterwards, and the shutdown finds nothing of them.
TEST (EditorWindowLifetime, EveryDialogAndMenuClosesWithTheEditor)
{
    struct Case
    {
        const char* name;
        std::function<void (KorvaloNativeEditor&)> open;
        bool fileChooser;
    };

    const auto kits = KorvaloPaths::getKitsFolder();
    const auto presets = KorvaloPaths::getUserPresetsFolder();

    const Case cases[] = {
        { "Save Kit", [] (KorvaloNativeEditor& e) { e.saveKit(); }, true },
        { "Load Kit", [] (KorvaloNativeEditor& e) { e.loadKit(); }, true },
        { "Save Kit, replace question", saveKitOverAnExistingFile, true },
        { "Load Sample", [] (KorvaloNativeEditor& e) { e.chooseSampleFile (2); }, true },
        { "Load Kit, the name field's menu", [] (KorvaloNativeEditor& e)
          {
              e.loadKit();
              auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
              if (box == nullptr)
                  return;  // the platform's own dialog
              auto* field = findDescendant<juce::TextEditor> (*box);
              ASSERT_NE (field, nullptr);
              const int before = numModalComponents();
              // With the focus in the chooser, as the user's click gives it: JUCE closes a menu by
              // itself when none of its windows has the focus (a host's window may have it and the
              // menu stays). A menu that JUCE closed while the server was slow is opened again.
              for (int attempt = 0; attempt < 3 && numModalComponents() == before; ++attempt)
              {
                  ASSERT_TRUE (testing_helpers::waitForWindowManager (*box));
                  // Clicked first: a field that selects all when it gets the focus shows its menu only then.
                  field->mouseUp (row_widget_tests::mouseEventFor (*field, {}));
                  field->mouseDown (row_widget_tests::mouseEventFor (*field, row_widget_tests::rightButton));
                  testing_helpers::pumpMessages (300);
              }
              ASSERT_EQ (numModalComponents(), before + 1) << "the menu is open";
          }, true },
        { "Replace Drum Kit", [kits] (KorvaloNativeEditor& e) { e.saveKitTo (kits.getChildFile ("old"), "new"); }, false },
        { "Delete Preset", [presets] (KorvaloNativeEditor& e) { e.confirmDeletePattern (presets.getChildFile ("Keep.json")); }, false },
        { "Generate options", [] (KorvaloNativeEditor& e) { e.showGenerateOptions(); }, false },
        { "Patterns menu", [] (KorvaloNativeEditor& e) { e.showPatternsMenu(); }, false },
        { "Step menu", [] (KorvaloNativeEditor& e)
          {
              auto& step = *e.sequencerGrid->rows[0]->stepButtons[0];
              step.mouseDown (row_widget_tests::mouseEventFor (step, row_widget_tests::rightButton));
          }, false },
        { "Step menu, its Probability menu open", [] (KorvaloNativeEditor& e)
          {
              auto& step = *e.sequencerGrid->rows[0]->stepButtons[0];
              step.mouseDown (row_widget_tests::mouseEventFor (step, row_widget_tests::rightButton));
              auto windows = row_widget_tests::openMenuWindows();
              ASSERT_EQ (windows.size(), 1);
              openASubMenu (*windows[0]);
              ASSERT_EQ (row_widget_tests::openMenuWindows().size(), 2) << "the sub-menu is open";
          }, false },
        { "Patterns menu, a sub-menu open", [] (KorvaloNativeEditor& e)
          {
              e.showPatternsMenu();
              testing_helpers::pumpMessages (20);
              auto windows = row_widget_tests::openMenuWindows();
              ASSERT_EQ (windows.size(), 1);
              openASubMenu (*windows[0]);
              ASSERT_EQ (row_widget_tests::openMenuWindows().size(), 2) << "a sub-menu is open";
          }, false },
        { "Steps list", [] (KorvaloNativeEditor& e) { e.transportBar->stepsCombo.showPopup(); }, false },
        { "Density list", [] (KorvaloNativeEditor& e) { e.sequencerGrid->rows[3]->densityCombo.showPopup(); }, false },
        { "Name field menu", [] (KorvaloNativeEditor& e)
          {
              e.showSavePresetDialog();
              auto& field = e.savePresetOverlay->nameEditor;
              field.mouseDown (row_widget_tests::mouseEventFor (field, row_widget_tests::rightButton));
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (kits.createDirectory().wasOk() && presets.createDirectory().wasOk());
        ASSERT_TRUE (kits.getChildFile ("old.drumkit").replaceWithText ("keep"));
        ASSERT_TRUE (presets.getChildFile ("Keep.json").replaceWithText ("{}"));

        const int modalBefore = numModalComponents();
        const int windowsBefore = numVisibleWindows();

        auto processor = std::make_unique<KorvaloAudioProcessor>();
        auto editor = std::make_unique<KorvaloNativeEditor> (*processor);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        testing_helpers::pumpMessages (20);

        c.open (*editor);
        testing_helpers::pumpMessages (50);

        if (! (c.fileChooser && juce::FileChooser::isPlatformDialogAvailable()))
            EXPECT_GT (numModalComponents(), modalBefore) << "the dialog is open";

        editor.reset();
        EXPECT_EQ (numModalComponents(), modalBefore);
        EXPECT_EQ (numVisibleWindows(), windowsBefore);

        processor.reset();
        // What the library's GUI shutdown does when the host releases its last instance.
        juce::ModalComponentManager::deleteInstance();
        testing_helpers::pumpMessages (100);

        EXPECT_EQ (kits.getChildFile ("old.drumkit").loadFileAsString(), "keep");
        EXPECT_EQ (kits.findChildFiles (juce::File::findFiles, false).size(), 1);
        EXPECT_TRUE (presets.getChildFile ("Keep.json").existsAsFile());
    }
}

// Two instances with their windows open. Closing one closes what it opened (its menus, and its
// chooser with JUCE's own replace question over it) and nothing of the other: the other's
// question stays open and unanswered and its menus and lists stay open until its own window
// closes.
// (A list of the closing window still shown would close them all the same: JUCE's combo box
// closes every menu when it goes with its list shown.)
TEST (EditorWindowLifetime, ClosingOneEditorLeavesTheOthersQuestionAndMenusOpen)
{
    const auto kits = KorvaloPaths::getKitsFolder();
    ASSERT_TRUE (kits.createDirectory().wasOk());
    ASSERT_TRUE (kits.getChildFile ("old.drumkit").replaceWithText ("keep"));

    auto openEditor = [] (KorvaloAudioProcessor& processor)
    {
        auto editor = std::make_unique<KorvaloNativeEditor> (processor);
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        return editor;
    };

    // B has a question open, or menus (its question would keep its window from opening any).
    for (const bool bAsks : { true, false })
    {
        SCOPED_TRACE (bAsks ? "B asks" : "B shows menus");
        const int modalBefore = numModalComponents();
        const int windowsBefore = numVisibleWindows();

        KorvaloAudioProcessor processorA, processorB;
        auto a = openEditor (processorA);
        auto b = openEditor (processorB);
        testing_helpers::pumpMessages (20);
        ASSERT_TRUE (testing_helpers::movePointerToTheCorner (*b));

        // The menus open first: while a question is up no click reaches a menu of either window
        // (JUCE's modal state is the process's), and JUCE closes menus opened after a question
        // that the editor has put over its chooser.
        // A: the Generate menu and the pattern name field's menu.
        a->showGenerateOptions();
        a->showSavePresetDialog();
        auto& nameField = a->savePresetOverlay->nameEditor;
        nameField.mouseDown (row_widget_tests::mouseEventFor (nameField, row_widget_tests::rightButton));
        testing_helpers::pumpMessages (20);
        const auto menusOfA = row_widget_tests::openMenuWindows();
        ASSERT_EQ (menusOfA.size(), 2);

        // B: the patterns menu, a step's menu and a density list (when it does not ask).
        std::vector<juce::Component::SafePointer<juce::Component>> menusOfB;
        if (! bAsks)
        {
            b->showPatternsMenu();
            auto& step = *b->sequencerGrid->rows[0]->stepButtons[0];
            step.mouseDown (row_widget_tests::mouseEventFor (step, row_widget_tests::rightButton));
            b->sequencerGrid->rows[2]->densityCombo.showPopup();
            testing_helpers::pumpMessages (20);
            for (auto* window : row_widget_tests::openMenuWindows())
                if (! menusOfA.contains (window))
                    menusOfB.emplace_back (window);
            ASSERT_EQ (menusOfB.size(), 3u);
        }

        // A: the Save Kit dialog (JUCE's own, with its replace question, where no platform dialog
        // is installed), which the editor puts over its window; beside B's question only. As a
        // modal window ends, JUCE raises and focuses the one below it and asks the window manager
        // to do the same, so closing the dialog and its question asks for the dialog once more;
        // a window manager that acts on that after the dialog has gone leaves the focus outside
        // the process, and JUCE then closes every open menu, B's too.
        if (bAsks)
        {
            saveKitOverAnExistingFile (*a);
            ASSERT_TRUE (testing_helpers::waitForOwner (*juce::Component::getCurrentlyModalComponent()));
        }
        const int openedByA = numModalComponents() - modalBefore - (int) menusOfB.size();
        ASSERT_GE (openedByA, 2);
        ASSERT_EQ (row_widget_tests::openMenuWindows().size(), menusOfA.size() + menusOfB.size());

        // B: a question (when it asks).
        int answers = 0;
        juce::Component::SafePointer<juce::Component> questionOfB;
        if (bAsks)
        {
            b->askQuestion (juce::MessageBoxOptions().withTitle ("Replace?").withButton ("Replace").withButton ("Cancel"),
                            [&answers] (int) { ++answers; });
            questionOfB = juce::Component::getCurrentlyModalComponent();
            ASSERT_NE (questionOfB, nullptr);
            ASSERT_TRUE (testing_helpers::waitForWindowManager (*questionOfB));
        }
        const int openedByB = bAsks ? 1 : 3;
        ASSERT_EQ (numModalComponents(), modalBefore + openedByA + openedByB);

        a.reset();
        testing_helpers::pumpMessages (200);

        EXPECT_EQ (numModalComponents(), modalBefore + openedByB) << "A's windows closed, B's open";
        if (bAsks)
            EXPECT_TRUE (questionOfB != nullptr && questionOfB->isVisible() && questionOfB->isCurrentlyModal (false));
        for (auto& menu : menusOfB)
            EXPECT_TRUE (menu != nullptr && menu->isVisible() && menu->isCurrentlyModal (false));
        EXPECT_EQ (row_widget_tests::openMenuWindows().size(), menusOfB.size());
        EXPECT_EQ (answers, 0);
        EXPECT_EQ (kits.getChildFile ("old.drumkit").loadFileAsString(), "keep");

        b.reset();
        testing_helpers::pumpMessages (100);
        EXPECT_EQ (numModalComponents(), modalBefore);
        EXPECT_EQ (numVisibleWindows(), windowsBefore);
        EXPECT_EQ (answers, 0);
    }
}

