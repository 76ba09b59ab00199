/*
 * Tests the header's GenerateButton and PatternsButton and the MegaDropdownBackdrop, first as bare
 * components fed hand-built MouseEvents, then inside a KorvaloNativeEditor placed on the desktop,
 * where presses arrive through the window's peer. Pixel checks take component snapshots, write
 * them as PNGs under the build tree's snapshots folder for viewing, and compare exact colours and
 * the horizontal centre of the bright icon and text pixels. The backdrop tests check that a press
 * runs its onClick first and is then handed to the topmost visible sibling under the point that is
 * at most 100 px tall, in that sibling's own coordinates and with the original buttons and click
 * count.
 */
#include "HeaderButtons.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    using Mods = juce::ModifierKeys;

    // Builds a press with c as both the event component and the originator, the mouse-down
    // position equal to the event position, and the current time for both times; clicks sets the
    // click count and the press is marked as not dragged.
    juce::MouseEvent pressOn (juce::Component& c, juce::Point<int> pos, Mods mods, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos.toFloat(), mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &c, &c, now, pos.toFloat(), now, clicks, false);
    }

    // Writes a snapshot for inspection. An existing file is deleted first because JUCE's
    // FileOutputStream appends to it; if the file cannot be opened nothing is written and the test
    // goes on.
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

    // Columns holding a bright (icon or text) pixel: the drawn group's left and right edges.
    juce::Range<int> brightColumns (const juce::Image& image)
    {
        // Each column stops at its first bright, nearly grey pixel. The result is half-open:
        // bright columns 30 to 120 give the range 30 to 121, length 91. With no bright pixel it is
        // -1 to 0, length 1, which the callers' length checks reject.
        int first = -1, last = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getBrightness() > 0.97f && image.getPixelAt (x, y).getSaturation() < 0.2f)
                {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        return { first, last + 1 };
    }

    // Patterns match when they have the same shape and every cell has the same active flag,
    // velocity and probability; any other cell fields are not compared.
    bool samePattern (const SequencerGrid::Pattern& a, const SequencerGrid::Pattern& b)
    {
        if (a.size() != b.size())
            return false;
        for (int t = 0; t < a.size(); ++t)
        {
            if (a[t].size() != b[t].size())
                return false;
            for (int i = 0; i < a[t].size(); ++i)
                if (a[t][i].active != b[t][i].active || a[t][i].velocity != b[t][i].velocity
                    || a[t][i].probability != b[t][i].probability)
                    return false;
        }
        return true;
    }

    // A component that records the presses it receives.
    struct Recorder : public juce::Component
    {
        // The log is shared by every recorder in a test, so it shows which sibling got each press
        // and in what order; each recorder also keeps the position, modifiers and click count it
        // received.
        Recorder (std::vector<juce::String>& logIn, juce::String nameIn) : log (logIn), name (nameIn) {}
        void mouseDown (const juce::MouseEvent& e) override
        {
            log.push_back (name);
            positions.push_back (e.getPosition());
            mods = e.mods;
            clicks = e.getNumberOfClicks();
        }
        std::vector<juce::String>& log;
        juce::String name;
        std::vector<juce::Point<int>> positions;
        Mods mods;
        int clicks = 0;
    };
}

//==============================================================================
TEST (HeaderButtons, GenerateChoosesItsRoadOnThePress)
{
    // The button is used without a window; mouseDown is called directly, so no peer or hit testing
    // is involved.
    GenerateButton button;
    button.setSize (156, 44);
    int clicks = 0, options = 0;

    // Without handlers nothing happens.
    button.mouseDown (pressOn (button, { 10, 10 }, Mods (Mods::leftButtonModifier)));

    button.onClick = [&] { ++clicks; };
    button.onOptionsClick = [&] { ++options; };

    struct Case { int mods; int clicks; int options; };
    // A right press, or a left press with ctrl, goes to the options handler; a middle press or a
    // left press with shift counts as a click.
    const Case cases[] = {
        { Mods::leftButtonModifier, 1, 0 },
        { Mods::rightButtonModifier, 0, 1 },
        { Mods::leftButtonModifier | Mods::ctrlModifier, 0, 1 },
        { Mods::rightButtonModifier | Mods::ctrlModifier, 0, 1 },
        { Mods::leftButtonModifier | Mods::shiftModifier, 1, 0 },
        { Mods::middleButtonModifier, 1, 0 },
    };
    for (const auto& c : cases)
    {
        clicks = options = 0;
        button.mouseDown (pressOn (button, { 20, 20 }, Mods (c.mods)));
        EXPECT_EQ (clicks, c.clicks) << c.mods;
        EXPECT_EQ (options, c.options) << c.mods;
    }

    // A double click presses twice; release and drag add nothing.
    clicks = 0;
    // Each mouseDown is one click, whatever its click count; the drag, the release and
    // mouseDoubleClick must add none.
    button.mouseDown (pressOn (button, { 20, 20 }, Mods (Mods::leftButtonModifier), 1));
    button.mouseDown (pressOn (button, { 20, 20 }, Mods (Mods::leftButtonModifier), 2));
    button.mouseDrag (pressOn (button, { 400, 20 }, Mods (Mods::leftButtonModifier)));
    button.mouseUp (pressOn (button, { 400, 20 }, Mods()));
    button.mouseDoubleClick (pressOn (button, { 20, 20 }, Mods (Mods::leftButtonModifier), 2));
    EXPECT_EQ (clicks, 2);

    PatternsButton patterns;
    int menus = 0;
    // As with the generate button, a press before onClick is set does nothing.
    patterns.mouseDown (pressOn (patterns, { 5, 5 }, Mods (Mods::leftButtonModifier)));
    patterns.onClick = [&] { ++menus; };
    for (int m : { (int) Mods::leftButtonModifier, (int) Mods::rightButtonModifier,
                   Mods::leftButtonModifier | Mods::ctrlModifier })
        patterns.mouseDown (pressOn (patterns, { 5, 5 }, Mods (m)));
    // Left, right and ctrl-left presses all open the patterns menu.
    EXPECT_EQ (menus, 3);
}

TEST (HeaderButtons, PaintBodyColoursAndCentreTheirGroups)
{
    // Snapshot at scale 1, so image pixels are component pixels.
    GenerateButton generate;
    generate.setSize (156, 44);
    auto image = generate.createComponentSnapshot (generate.getLocalBounds(), true, 1.0f);
    writePng (image, "generate-button.png");
    // Two points inside the body, near opposite corners, must both show the body colour.
    EXPECT_EQ (image.getPixelAt (4, 4).getARGB(), 0xFF7C5CFFu);
    EXPECT_EQ (image.getPixelAt (150, 40).getARGB(), 0xFF7C5CFFu);

    // Icon and text form one group 4.5 px left of the centre.
    const auto group = brightColumns (image);
    ASSERT_GT (group.getLength(), 40);
    // The 156 px button's centre is 78; the icon and text group must be centred 4.5 px left of it,
    // within 2 px.
    const float centre = (float) (group.getStart() + group.getEnd()) / 2.0f;
    EXPECT_NEAR (centre, 78.0f - 4.5f, 2.0f);

    PatternsButton patterns;
    patterns.setSize (90, 44);
    auto pImage = patterns.createComponentSnapshot (patterns.getLocalBounds(), true, 1.0f);
    writePng (pImage, "patterns-button.png");
    EXPECT_EQ (pImage.getPixelAt (4, 4).getARGB(), Theme::Colors::bgCard.getARGB());
    const auto pGroup = brightColumns (pImage);
    ASSERT_GT (pGroup.getLength(), 30);
    // The 90 px patterns button centres its group on 45, within 2 px.
    EXPECT_NEAR ((float) (pGroup.getStart() + pGroup.getEnd()) / 2.0f, 45.0f, 2.0f);
}

//==============================================================================
TEST (HeaderButtons, BackdropFiresThenHandsThePressToTheTopMostShortSibling)
{
    // Siblings stack in the order they are added: low, high, tall and edge first, then the
    // backdrop above them, then hidden, which lies on top but is never shown.
    std::vector<juce::String> log;
    juce::Component parent;
    parent.setSize (400, 300);

    Recorder low (log, "low"), high (log, "high"), tall (log, "tall"), hidden (log, "hidden"), edge (log, "edge");
    MegaDropdownBackdrop backdrop;
    low.setBounds (10, 10, 100, 50);
    high.setBounds (50, 20, 100, 50);     // above low where they overlap
    tall.setBounds (0, 100, 300, 101);    // taller than 100: never a target
    edge.setBounds (200, 100, 50, 100);   // exactly 100 high: a target
    hidden.setBounds (0, 0, 400, 90);
    for (auto* c : { (juce::Component*) &low, (juce::Component*) &high, (juce::Component*) &tall,
                     (juce::Component*) &edge })
        parent.addAndMakeVisible (c);
    parent.addAndMakeVisible (backdrop);
    parent.addChildComponent (hidden);    // on top but not visible
    backdrop.setBounds (0, 0, 400, 300);
    backdrop.onClick = [&] { log.push_back ("onClick"); };

    // Presses carry a click count of 2, so the test can check that the forwarded event keeps it.
    auto press = [&] (juce::Point<int> inParent, Mods mods = Mods (Mods::leftButtonModifier))
    {
        log.clear();
        // The event as the backdrop sees it: its own coordinates, here offset from the parent's.
        backdrop.mouseDown (pressOn (backdrop, inParent - backdrop.getPosition(), mods, 2));
    };

    // The point (60, 30) lies in both low and high; high was added later and lies above, and in
    // its own coordinates the point is (60 - 50, 30 - 20) = (10, 10).
    press ({ 60, 30 });
    EXPECT_EQ (log, (std::vector<juce::String> { "onClick", "high" }));
    EXPECT_EQ (high.positions.back(), juce::Point<int> (10, 10));
    EXPECT_TRUE (high.mods.isLeftButtonDown());
    EXPECT_EQ (high.clicks, 2);

    // The point (20, 15) lies only in low, giving (10, 5) there; the right button and ctrl are
    // passed on unchanged.
    press ({ 20, 15 }, Mods (Mods::rightButtonModifier | Mods::ctrlModifier));
    EXPECT_EQ (log, (std::vector<juce::String> { "onClick", "low" }));
    EXPECT_EQ (low.positions.back(), juce::Point<int> (10, 5));
    EXPECT_TRUE (low.mods.isRightButtonDown() && low.mods.isCtrlDown());

    // Only tall contains the point, and at 101 px high it is passed over, so only onClick runs.
    press ({ 100, 150 });  // only the tall one is there
    EXPECT_EQ (log, (std::vector<juce::String> { "onClick" }));

    // Edge spans x 200 to 249 and y 100 to 199, so (249, 199) is its last pixel and (250, 150)
    // falls just outside.
    press ({ 249, 199 });  // last pixel inside edge
    EXPECT_EQ (log, (std::vector<juce::String> { "onClick", "edge" }));
    press ({ 250, 150 });  // right edge is outside
    EXPECT_EQ (log, (std::vector<juce::String> { "onClick" }));

    // The click handler may move things: the target is looked up afterwards.
    backdrop.onClick = [&] { log.push_back ("onClick"); high.setVisible (false); };
    press ({ 60, 30 });
    EXPECT_EQ (log, (std::vector<juce::String> { "onClick", "low" }));

    // Without a parent only the handler runs.
    MegaDropdownBackdrop alone;
    int fired = 0;
    alone.onClick = [&] { ++fired; };
    alone.setSize (10, 10);
    alone.mouseDown (pressOn (alone, { 1, 1 }, Mods (Mods::leftButtonModifier)));
    EXPECT_EQ (fired, 1);
}

//==============================================================================
namespace
{
    // The editor in a real window; presses go through the window's peer as the system sends them.
    struct WindowRig
    {
        // The editor is shown as a temporary desktop window at 1200 by 700, and messages are
        // pumped so it gets its peer and lays itself out before the handlers are replaced with
        // counters.
        WindowRig()
        {
            editor = std::make_unique<KorvaloNativeEditor> (processor);
            editor->setOpaque (true);
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            editor->setSize (1200, 700);
            testing_helpers::pumpMessages (100);
            editor->generateButton.onClick = [this] { ++generates; };
            editor->generateButton.onOptionsClick = [this] { ++options; };
        }

        // The editor leaves the desktop before it is destroyed; the last pump delivers whatever
        // the teardown posted.
        ~WindowRig()
        {
            editor->removeFromDesktop();
            editor.reset();
            testing_helpers::pumpMessages (5);
        }

        // Sends a down and an up at the same point 400 ms apart through the peer, so the window's
        // own hit testing picks the target. The up keeps the keys but drops the buttons; the
        // global modifiers are reset afterwards so later events do not see a held button.
        void press (juce::Point<int> p, int buttonMods = Mods::leftButtonModifier)
        {
            auto* peer = editor->getPeer();
            ASSERT_NE (peer, nullptr);
            const auto t = juce::Time::getMillisecondCounter();
            const auto type = juce::MouseInputSource::InputSourceType::mouse;
            // As the window system does: the key and button state first, then the event.
            juce::ModifierKeys::currentModifiers = Mods (buttonMods);
            peer->handleMouseEvent (type, p.toFloat(), Mods (buttonMods), juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, t);
            peer->handleMouseEvent (type, p.toFloat(), Mods (buttonMods & ~Mods::allMouseButtonModifiers),
                                    juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, t + 400);
            juce::ModifierKeys::currentModifiers = Mods();
            testing_helpers::pumpMessages (20);
        }

        // Hover is read from the pointer's real position, so the pointer is moved there too.
        void move (juce::Point<int> p)
        {
            juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (editor->localPointToGlobal (p).toFloat());
            editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p.toFloat(), Mods(),
                                                 juce::MouseInputSource::defaultPressure,
                                                 juce::MouseInputSource::defaultOrientation,
                                                 juce::Time::getMillisecondCounter());
            testing_helpers::pumpMessages (20);
        }

        void openBrowser()
        {
            // The header's centre is in the browser's coordinates; adding the browser's position
            // turns it into the editor's coordinates that press expects.
            auto& browser = *editor->megaDropdown;
            editor->createComponentSnapshot (editor->getLocalBounds());  // the bar learns its areas when painted
            ASSERT_FALSE (browser.isOpen);
            press (browser.getPosition() + browser.headerBounds.getCentre());
            ASSERT_TRUE (browser.isOpen);
            ASSERT_TRUE (editor->megaDropdownBackdrop.isVisible());
        }

        juce::Point<int> centreOf (juce::Component& c) { return c.getBounds().getCentre(); }

        KorvaloAudioProcessor processor;
        std::unique_ptr<KorvaloNativeEditor> editor;
        int generates = 0, options = 0;
    };
}

TEST (HeaderButtonsWindow, BackdropClosesTheBrowserAndPassesHeaderPressesOn)
{
    WindowRig rig;
    auto& e = *rig.editor;
    auto& browser = *e.megaDropdown;

    // Closed browser: presses reach the button directly.
    rig.press (rig.centreOf (e.generateButton));
    EXPECT_EQ (rig.generates, 1);
    rig.press (rig.centreOf (e.generateButton), Mods::rightButtonModifier);
    rig.press (rig.centreOf (e.generateButton), Mods::leftButtonModifier | Mods::ctrlModifier);
    EXPECT_EQ (rig.generates, 1);
    EXPECT_EQ (rig.options, 2);

    // Open: the backdrop covers the window, the browser lies above it.
    rig.openBrowser();
    // When open, the backdrop covers the whole 1200 by 700 editor and the browser is 600 tall.
    EXPECT_EQ (e.megaDropdownBackdrop.getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
    EXPECT_EQ (browser.getHeight(), 600);
    writePng (e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f), "editor-browser-open.png");

    // A press on the generate button through the backdrop closes the browser back to its 44 px bar
    // and also clicks the button.
    rig.press (rig.centreOf (e.generateButton));
    EXPECT_FALSE (browser.isOpen);
    EXPECT_FALSE (e.megaDropdownBackdrop.isVisible());
    EXPECT_EQ (browser.getHeight(), 44);
    EXPECT_EQ (rig.generates, 2);

    rig.openBrowser();
    // A right press through the backdrop closes the browser and reaches the options handler, not
    // the click handler.
    rig.press (rig.centreOf (e.generateButton), Mods::rightButtonModifier);
    EXPECT_FALSE (browser.isOpen);
    EXPECT_EQ (rig.options, 3);
    EXPECT_EQ (rig.generates, 2);

    rig.openBrowser();
    rig.press (rig.centreOf (e.generateButton), Mods::leftButtonModifier | Mods::ctrlModifier);
    EXPECT_FALSE (browser.isOpen);
    EXPECT_EQ (rig.options, 4);

    // The patterns button also gets the press passed on through the backdrop.
    int menus = 0;
    e.patternsButton.onClick = [&] { ++menus; };
    rig.openBrowser();
    rig.press (rig.centreOf (e.patternsButton), Mods::rightButtonModifier);
    EXPECT_FALSE (browser.isOpen);
    EXPECT_EQ (menus, 1);
    EXPECT_EQ (rig.generates, 2);
}

TEST (HeaderButtonsWindow, BackdropPressOnGridOrTransportOnlyCloses)
{
    WindowRig rig;
    auto& e = *rig.editor;
    auto& browser = *e.megaDropdown;
    auto& grid = *e.sequencerGrid;

    // A press on an empty cell of the first row's grid area, below the open browser's reach.
    auto* row = grid.rows[0];
    auto* cell = row->stepButtons[31];
    const auto cellCentre = e.getLocalPoint (cell, cell->getLocalBounds().getCentre());
    // While the browser is closed, hit testing reaches the cell itself, so the later press would
    // toggle it if it got through.
    ASSERT_EQ (e.getComponentAt (cellCentre), cell);  // closed: the cell is hit directly
    const auto before = grid.getPatternData();

    rig.openBrowser();
    // The point must lie outside the open browser, so the press lands on the backdrop rather than
    // the browser.
    ASSERT_FALSE (browser.getBounds().contains (cellCentre));
    rig.press (cellCentre);
    EXPECT_FALSE (browser.isOpen);
    EXPECT_FALSE (e.megaDropdownBackdrop.isVisible());
    // The press only closes the browser: the pattern is unchanged and the cell stays inactive.
    EXPECT_TRUE (samePattern (grid.getPatternData(), before));
    EXPECT_FALSE (cell->active);

    // The transport's export button: the bar gets the press, its button does not.
    int exports = 0;
    // The transport bar's export handler is counted, and the export panel must stay hidden.
    e.transportBar->onExportClicked = [&] { ++exports; };
    auto& exportButton = *e.transportBar->exportButton;
    const auto exportCentre = e.getLocalPoint (&exportButton, exportButton.getLocalBounds().getCentre());
    rig.openBrowser();
    rig.press (exportCentre);
    EXPECT_FALSE (browser.isOpen);
    EXPECT_EQ (exports, 0);
    EXPECT_FALSE (e.exportPanel->isVisible());
    EXPECT_EQ (rig.generates, 0);

    // A press on the backdrop's place while the browser is closed changes nothing.
    int layouts = 0;
    // The editor's own layout handler is kept and called from the wrapper, so the editor still
    // behaves normally while calls are counted.
    auto previousLayout = browser.onLayoutChanged;
    browser.onLayoutChanged = [&] (bool open) { ++layouts; previousLayout (open); };
    // Closing from the backdrop while the browser is already closed must not report a layout
    // change.
    e.closeBrowserFromBackdrop();
    EXPECT_EQ (layouts, 0);
    EXPECT_FALSE (browser.isOpen);

    // Still working after all that: the export button itself, with the browser closed.
    rig.press (exportCentre);
    EXPECT_EQ (exports, 1);
}

TEST (HeaderButtonsWindow, HeaderSnapshotsPlainAndHovered)
{
    WindowRig rig;
    auto& e = *rig.editor;
    const auto header = juce::Rectangle<int> (0, 0, 1200, 60);
    // The header starts at the origin, so this local point is also the button's centre in editor
    // coordinates.
    const auto local = e.generateButton.getBounds().getCentre() - header.getPosition();

    // The pointer is moved well below the header first, so the plain snapshot shows no hover.
    rig.move ({ 600, 400 });
    auto plain = e.createComponentSnapshot (header, true, 1.0f);
    writePng (plain, "header-generate-plain.png");
    // Probe 4 px in from the button's left edge and 22 px down, a point of the body away from the
    // icon and text.
    const auto probe = e.generateButton.getPosition() + juce::Point<int> (4, 22);
    EXPECT_EQ (plain.getPixelAt (probe.x, probe.y).getARGB(), 0xFF7C5CFFu);

    rig.move (local);
    ASSERT_TRUE (e.generateButton.isMouseOver());
    auto hovered = e.createComponentSnapshot (header, true, 1.0f);
    writePng (hovered, "header-generate-hovered.png");
    // Under the pointer the same probe must show the hovered body colour instead of the plain one.
    EXPECT_EQ (hovered.getPixelAt (probe.x, probe.y).getARGB(), 0xFF876AFFu);

    rig.move (e.patternsButton.getBounds().getCentre());
    ASSERT_TRUE (e.patternsButton.isMouseOver());
    auto patternsHover = e.createComponentSnapshot (header, true, 1.0f);
    writePng (patternsHover, "header-patterns-hovered.png");
    const auto pProbe = e.patternsButton.getPosition() + juce::Point<int> (3, 22);
    // The patterns button's hovered colour is checked against its colour in the earlier snapshot,
    // taken while the pointer was over the generate button.
    EXPECT_EQ (patternsHover.getPixelAt (pProbe.x, pProbe.y).getARGB(), 0xFF333333u);
    EXPECT_EQ (hovered.getPixelAt (pProbe.x, pProbe.y).getARGB(), 0xFF1F1F1Fu);
}
