/*
 * Tests the step cell of a track row. It covers the cell's default fields and how velocity, mute,
 * hover, playhead, selection, probability, accent and ratchet change the pixels it paints. It also
 * covers which mouse buttons toggle the step or its accent, and the right-click menu of
 * probability and ratchet choices. StepFixture builds a 40 by 44 cell for track 3, step 5 and
 * records each callback; a test sets fields, paints with snapshot or calls mouseDown or
 * handleMenuResult, then reads the records. The last test drives the real popup menu by keys on a
 * shown TrackRow, including a row rebuilt while the menu is open.
 */
#include "StepButton.h"
#include "Theme.h"
#include "TrackRow.h"
#include "TestHelpers.h"
#include "RowWidgetTestUtils.h"

#include <gtest/gtest.h>
#include <vector>

using namespace row_widget_tests;

namespace
{
// Holds one onStepParamsChanged call: the track and step with the ratchet and probability that
// were reported.
struct ParamsEvent { int track, step, ratchet; float probability; };

// A step cell at the size it has in a 1000-wide row, with its notifications recorded.
struct StepFixture
{
    // The toggle and accent callbacks assert track 3 and step 5 on every call.
    StepButton button { 3, 5 };
    std::vector<bool> toggles;
    std::vector<bool> accents;
    std::vector<ParamsEvent> params;

    StepFixture()
    {
        button.setBounds (0, 0, 40, 44);
        button.onStepToggled = [this] (int t, int s, bool a) { EXPECT_EQ (t, 3); EXPECT_EQ (s, 5); toggles.push_back (a); };
        button.onAccentToggled = [this] (int t, int s, bool a) { EXPECT_EQ (t, 3); EXPECT_EQ (s, 5); accents.push_back (a); };
        // Parameter events are recorded with their ids instead, so tests can check the ids
        // themselves.
        button.onStepParamsChanged = [this] (int t, int s, int r, float p) { params.push_back ({ t, s, r, p }); };
    }
};

// Item id -> ticked, over both sub-menus.
std::map<int, bool> tickedItems (const juce::PopupMenu& menu)
{
    std::map<int, bool> result;
    // Passing true makes the iterator descend into sub-menus. Items with id 0, such as the
    // sub-menu headers, are skipped, which leaves only the choices.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        if (item.itemID != 0)
            result[item.itemID] = item.isTicked;
    }
    return result;
}
}

TEST (StepButtonTests, NewCellHasTheDefaultsAndTheTrackColour)
{
    StepButton b (2, 7);
    EXPECT_EQ (b.track, 2);
    EXPECT_EQ (b.step, 7);
    EXPECT_FALSE (b.active);
    EXPECT_FLOAT_EQ (b.velocity, 0.8f);
    EXPECT_FLOAT_EQ (b.probability, 1.0f);
    EXPECT_EQ (b.ratchet, 1);
    // Every state flag starts false, so a new cell paints as empty.
    EXPECT_FALSE (b.accent || b.locked || b.muted || b.selected || b.isPlayhead || b.hovered);
    EXPECT_EQ (b.trackColor, Theme::getTrackColor (2));
}

TEST (StepButtonTests, FillAlphaFollowsVelocityAndMute)
{
    struct Case { float velocity; bool muted; int alpha; };
    // The expected alphas fit 255 × (0.2 + 0.8 × velocity), times 0.3 when muted. For example, 0.8
    // gives 0.84 × 255 = 214, and muted 0.8 gives 0.84 × 0.3 × 255 = 64.
    const Case cases[] = {
        { 1.0f, false, 255 },
        { 0.8f, false, 214 },
        { 0.0f, false, 51 },
        { 1.0f, true, 77 },
        { 0.8f, true, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.velocity) + (c.muted ? " muted" : ""));
        StepFixture f;
        f.button.active = true;
        f.button.velocity = c.velocity;
        f.button.muted = c.muted;
        const auto image = snapshot (f.button);
        // Pixel (20, 30) lies inside the fill, clear of the border, the probability shade and the
        // ratchet lines.
        EXPECT_COLOUR_NEAR (image.getPixelAt (20, 30), Theme::getTrackColor (3).withAlpha ((juce::uint8) c.alpha), 3);
    }
}

TEST (StepButtonTests, EmptyCellDrawsOnlyItsBorderLighterWhenHovered)
{
    StepFixture f;
    auto image = snapshot (f.button);
    // An inactive cell has no fill. The border at x 1 is compared by colour alone, with its alpha
    // forced to 255.
    EXPECT_EQ (image.getPixelAt (20, 22).getAlpha(), 0);
    EXPECT_COLOUR_NEAR (image.getPixelAt (1, 22).withAlpha ((juce::uint8) 255), Theme::Colors::stepBorder, 2);

    f.button.hovered = true;
    image = snapshot (f.button);
    EXPECT_COLOUR_NEAR (image.getPixelAt (1, 22).withAlpha ((juce::uint8) 255), Theme::Colors::stepHover, 2);
}

TEST (StepButtonTests, PlayheadAndSelectionOutlinesNestInsideOneAnother)
{
    StepFixture f;
    f.button.isPlayhead = true;
    auto image = snapshot (f.button);
    // The playhead outline is read at x 2, while the selection outline shows at x 0 and 39. Adding
    // the selection leaves x 2 unchanged, so both outlines show at once.
    EXPECT_COLOUR_NEAR (image.getPixelAt (2, 22), Theme::Colors::stepPlayhead, 2);
    EXPECT_EQ (image.getPixelAt (20, 22).getAlpha(), 0);

    f.button.selected = true;
    image = snapshot (f.button);
    EXPECT_COLOUR_NEAR (image.getPixelAt (0, 22), Theme::Colors::accentPrimary, 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (39, 22), Theme::Colors::accentPrimary, 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (2, 22), Theme::Colors::stepPlayhead, 2);
}

TEST (StepButtonTests, ProbabilityShadesTheTopOfActiveCellsOnly)
{
    // Shade height (1 - p)(h - 2): 21 pixels from y = 1 for p = 0.5 in a 44-high cell.
    StepFixture f;
    f.button.active = true;
    f.button.velocity = 1.0f;
    f.button.probability = 0.5f;
    auto image = snapshot (f.button);
    const auto gold = Theme::getTrackColor (3);
    const auto shaded = gold.overlaidWith (Theme::Colors::bgPanel.withAlpha ((juce::uint8) 0x80));
    // Rows 10 and 21 lie in the shade, which covers rows 1 to 21. Row 22, just below it, keeps the
    // plain track colour.
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 10), shaded, 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 21), shaded, 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 22), gold, 1);
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 40), gold, 1);

    // With probability 0, the shade covers all 42 inner rows and reaches y 40.
    f.button.probability = 0.0f;
    image = snapshot (f.button);
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 40), shaded, 2);

    f.button.active = false;
    image = snapshot (f.button);
    // An inactive cell paints no shade, whatever its probability.
    EXPECT_EQ (image.getPixelAt (20, 10).getAlpha(), 0);
}

TEST (StepButtonTests, AccentTriangleSitsInTheTopRightCornerOfAnyCell)
{
    // a = min(10, 0.4 (w - 2)) = 10: corners (29, 1), (39, 1), (39, 11).
    StepFixture f;
    f.button.accent = true;
    const auto image = snapshot (f.button);
    // (37, 3) lies deep inside the triangle, and (32, 2), one row below its top edge, gets a wide
    // tolerance. (31, 9) lies below the slanted edge y = x - 28, and (25, 3) lies left of the
    // corner at x 29, so both stay empty.
    EXPECT_COLOUR_NEAR (image.getPixelAt (37, 3), Theme::Colors::accentPrimary, 2);
    EXPECT_COLOUR_NEAR (image.getPixelAt (32, 2), Theme::Colors::accentPrimary, 40);
    EXPECT_EQ (image.getPixelAt (31, 9).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (25, 3).getAlpha(), 0);
}

TEST (StepButtonTests, RatchetDrawsOneWhiteLinePerHitOnActiveCells)
{
    // Ratchet 3 in a 44-high cell: lines at y = 1 + k * 42 / 4 = 11.5, 22, 32.5, from x 5 to 35.
    StepFixture f;
    f.button.active = true;
    f.button.velocity = 1.0f;
    f.button.ratchet = 3;
    auto image = snapshot (f.button);
    const auto purple = Theme::getTrackColor (3);
    const auto line = purple.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 217));

    // Rows 11 and 32 hold the lines at 11.5 and 32.5. The middle line at y 22 falls on a pixel
    // boundary, so it brightens both rows 21 and 22 rather than matching the blend exactly.
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 11), line, 3);
    EXPECT_COLOUR_NEAR (image.getPixelAt (20, 32), line, 3);
    EXPECT_GT (image.getPixelAt (20, 21).getBrightness(), purple.getBrightness() + 0.05f);
    EXPECT_GT (image.getPixelAt (20, 22).getBrightness(), purple.getBrightness() + 0.05f);
    for (int y : { 6, 16, 27, 38 })
        EXPECT_COLOUR_NEAR (image.getPixelAt (20, y), purple, 1) << "y " << y;
    // x 3 lies left of where the lines start at x 5.
    EXPECT_COLOUR_NEAR (image.getPixelAt (3, 11), purple, 1);

    f.button.active = false;
    image = snapshot (f.button);
    EXPECT_EQ (image.getPixelAt (20, 11).getAlpha(), 0);
}

TEST (StepButtonTests, LeftClickTogglesUnlessLocked)
{
    StepFixture f;
    // Two left clicks turn the step on and then off, and each reports the new state.
    f.button.mouseDown (mouseEventFor (f.button, leftButton));
    f.button.mouseDown (mouseEventFor (f.button, leftButton));
    EXPECT_EQ (f.toggles, (std::vector<bool> { true, false }));

    f.button.locked = true;
    // While the cell is locked, a left click changes nothing and reports nothing.
    f.button.mouseDown (mouseEventFor (f.button, leftButton));
    EXPECT_FALSE (f.button.active);
    EXPECT_EQ (f.toggles.size(), 2u);
    EXPECT_TRUE (f.accents.empty());
}

TEST (StepButtonTests, ShiftClickTogglesTheAccentEvenWhenLocked)
{
    StepFixture f;
    f.button.locked = true;
    // Shift with the left button goes to the accent even on a locked cell, and it never activates
    // the step.
    f.button.mouseDown (mouseEventFor (f.button, shiftLeftButton));
    EXPECT_TRUE (f.button.accent);
    EXPECT_FALSE (f.button.active);
    f.button.mouseDown (mouseEventFor (f.button, shiftLeftButton));
    EXPECT_FALSE (f.button.accent);
    EXPECT_EQ (f.accents, (std::vector<bool> { true, false }));
    EXPECT_TRUE (f.toggles.empty());
}

TEST (StepButtonTests, MiddleButtonDoesNothing)
{
    StepFixture f;
    f.button.mouseDown (mouseEventFor (f.button, middleButton));
    EXPECT_FALSE (f.button.active || f.button.accent);
    EXPECT_TRUE (f.toggles.empty() && f.accents.empty() && f.params.empty());
    // No popup window opens either, unlike with a right click.
    EXPECT_TRUE (openMenuWindows().isEmpty());
}

TEST (StepButtonTests, MenuTicksFollowProbabilityAndRatchet)
{
    struct Case { float probability; int ratchet; std::vector<int> ticked; };
    // Probability items are 101 to 104 and ratchet items 201 to 204. A probability a few
    // thousandths from a listed value still ticks that value, while 0.6 and ratchet 5 match no
    // item and tick nothing.
    const Case cases[] = {
        { 1.0f, 1, { 101, 201 } },
        { 0.995f, 2, { 101, 202 } },
        { 0.755f, 3, { 102, 203 } },
        { 0.5f, 4, { 103, 204 } },
        { 0.25f, 1, { 104, 201 } },
        { 0.6f, 5, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.probability) + " / " + juce::String (c.ratchet));
        StepButton b (0, 0);
        b.probability = c.probability;
        b.ratchet = c.ratchet;
        const auto items = tickedItems (b.createStepMenu());
        // Both sub-menus together hold eight choices in every case.
        ASSERT_EQ (items.size(), 8u);
        std::vector<int> ticked;
        for (const auto& [id, isTicked] : items)
            if (isTicked)
                ticked.push_back (id);
        EXPECT_EQ (ticked, c.ticked);
    }
}

TEST (StepButtonTests, MenuHasTwoSubMenusWithTheirItemsInOrder)
{
    StepButton b (0, 0);
    const auto menu = b.createStepMenu();
    juce::StringArray top;
    // Without the recursive flag, the iterator sees only the two sub-menu headers.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        top.add (it.getItem().text);
    EXPECT_EQ (top, juce::StringArray ({ "Probability", "Ratchet" }));

    juce::StringArray all;
    std::vector<int> ids;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        // Only the choices are collected, so the texts and ids line up in menu order.
        if (it.getItem().subMenu == nullptr)
        {
            all.add (it.getItem().text);
            ids.push_back (it.getItem().itemID);
            EXPECT_TRUE (it.getItem().isEnabled);
        }
    }
    EXPECT_EQ (all, juce::StringArray ({ "100%", "75%", "50%", "25%", "1x (normal)", "2x", "3x", "4x" }));
    EXPECT_EQ (ids, (std::vector<int> { 101, 102, 103, 104, 201, 202, 203, 204 }));
}

TEST (StepButtonTests, MenuResultsSetValuesAndReportBoth)
{
    StepFixture f;
    f.button.ratchet = 3;
    // Choosing 103 sets probability 0.5 and reports it together with the unchanged ratchet 3.
    f.button.handleMenuResult (103);
    ASSERT_EQ (f.params.size(), 1u);
    EXPECT_EQ (f.params[0].track, 3);
    EXPECT_EQ (f.params[0].step, 5);
    EXPECT_EQ (f.params[0].ratchet, 3);
    EXPECT_FLOAT_EQ (f.params[0].probability, 0.5f);

    f.button.probability = 0.75f;
    // Choosing a ratchet item reports the current probability alongside the new ratchet.
    f.button.handleMenuResult (203);
    ASSERT_EQ (f.params.size(), 2u);
    EXPECT_EQ (f.params[1].ratchet, 3);
    EXPECT_FLOAT_EQ (f.params[1].probability, 0.75f);

    // Result 0, a dismissed menu, reports nothing.
    f.button.handleMenuResult (0);
    EXPECT_EQ (f.params.size(), 2u);

    const std::pair<int, float> probabilities[] = { { 101, 1.0f }, { 102, 0.75f }, { 104, 0.25f } };
    for (auto [id, p] : probabilities)
    {
        f.button.handleMenuResult (id);
        EXPECT_FLOAT_EQ (f.button.probability, p);
    }
    // Ratchet ids map to hit counts by id - 200, so 201 to 204 give 1 to 4.
    for (int id = 201; id <= 204; ++id)
    {
        f.button.handleMenuResult (id);
        EXPECT_EQ (f.button.ratchet, id - 200);
    }
}

// The real menu on a shown row: right click opens it, keys pick "50%"; and a menu whose cell was
// rebuilt away while it was open delivers its result to nobody.
TEST (StepButtonTests, MenuOnAShownRowSetsProbabilityAndSurvivesItsCellBeingRebuilt)
{
    TrackRow row (1, 16);
    row.setBounds (0, 0, 1000, 48);
    // The row is put on the desktop and shown so that a right click on a cell opens a real popup
    // window.
    row.addToDesktop (0);
    row.setVisible (true);

    std::vector<ParamsEvent> params;
    row.onStepParamsChanged = [&] (int t, int s, int r, float p) { params.push_back ({ t, s, r, p }); };

    int round = 0;
    // Two down keys from the first probability item land on "50%", and return chooses it.
    auto chooseFiftyPercent = [&round] ()
    {
        auto windows = openMenuWindows();
        ASSERT_EQ (windows.size(), 1);
        windows[0]->keyPressed (juce::KeyPress (juce::KeyPress::downKey));  // "Probability"
        windows[0]->keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); // opens it on "100%"
        windows = openMenuWindows();
        ASSERT_EQ (windows.size(), 2);
        windows[1]->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        windows[1]->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        // round counts the calls, so the menu snapshots are written only on the first pass.
        if (round++ == 0)
        {
            saveSnapshot (snapshot (*windows[0]), "step-menu");
            saveSnapshot (snapshot (*windows[1]), "step-menu-probability");
        }
        windows[1]->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };

    // The report must name track 1 and step 4 and carry this cell's ratchet of 3.
    auto* cell = row.stepButtons[4];
    cell->ratchet = 3;
    cell->mouseDown (mouseEventFor (*cell, rightButton));
    chooseFiftyPercent();
    // The menu result arrives through the message loop, so the test waits up to 2 seconds for the
    // report.
    testing_helpers::pumpMessages (2000, [&] { return ! params.empty(); });
    ASSERT_EQ (params.size(), 1u);
    EXPECT_EQ (params[0].track, 1);
    EXPECT_EQ (params[0].step, 4);
    EXPECT_EQ (params[0].ratchet, 3);
    EXPECT_FLOAT_EQ (params[0].probability, 0.5f);
    EXPECT_FLOAT_EQ (cell->probability, 0.5f);

    // The ratchet sub-menu of the same cell, for a look at its tick.
    cell->mouseDown (mouseEventFor (*cell, rightButton));
    {
        auto windows = openMenuWindows();
        ASSERT_EQ (windows.size(), 1);
        windows[0]->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        windows[0]->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        windows[0]->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
        windows = openMenuWindows();
        ASSERT_EQ (windows.size(), 2);
        saveSnapshot (snapshot (*windows[1]), "step-menu-ratchet");
        // Closes the menu without choosing, so no report follows, and waits until its windows are
        // gone.
        juce::PopupMenu::dismissAllActiveMenus();
        testing_helpers::pumpMessages (300, [] { return openMenuWindows().isEmpty(); });
    }

    cell = row.stepButtons[6];
    cell->mouseDown (mouseEventFor (*cell, rightButton));
    row.setDensity (2); // deletes every cell while the menu is open
    chooseFiftyPercent();
    testing_helpers::pumpMessages (300, [] { return openMenuWindows().isEmpty(); });
    testing_helpers::pumpMessages (100);
    // The choice made after the rebuild reached no callback, so the count stays at 1.
    EXPECT_EQ (params.size(), 1u);
    // The cells made by setDensity start at probability 1.0, so none of them took the stale
    // choice.
    for (auto* b : row.stepButtons)
        EXPECT_FLOAT_EQ (b->probability, 1.0f);

    // Closes anything left open and pumps messages so the popup windows go before the row is
    // destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
    testing_helpers::pumpMessages (50);
}
