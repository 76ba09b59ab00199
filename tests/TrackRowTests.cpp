/*
 * Checks TrackRow, a row widget with a header of buttons, a density box and one StepButton cell
 * per step, through its public fields and callbacks. Most tests build a RowFixture, whose
 * callbacks write each notification as a line of text, then drive the row with setters, button
 * clicks or synthetic mouse events and compare the recorded list. Button clicks are queued, so the
 * click helper pumps the message loop before any check. Density tests fill cells with setCells and
 * read them back with expectCell, which also requires ratchet and accent to be back at their
 * defaults. Layout tests fix the row at 1000 by 48 and compare exact pixel bounds.
 */
#include "TrackRow.h"
#include "Theme.h"
#include "TestHelpers.h"
#include "RowWidgetTestUtils.h"

#include <gtest/gtest.h>
#include <vector>

using namespace row_widget_tests;

namespace
{
// Clicks a stock button as the user would (the click arrives through the message loop).
void click (juce::Button& b)
{
    // triggerClick only posts the click, so the callbacks and the events list change only after
    // the pump below has run.
    b.triggerClick();
    testing_helpers::pumpMessages (30);
}

// One cell's assigned or expected state; ratchet and accent are left out because expectCell always
// wants their defaults.
struct Cell { bool active; float velocity; float probability; };

// Writes the fields straight into the first cells.size() cells, so no callback fires and later
// cells keep their current values; the vector must not be longer than the row.
void setCells (TrackRow& row, const std::vector<Cell>& cells)
{
    for (size_t i = 0; i < cells.size(); ++i)
    {
        auto* b = row.stepButtons[(int) i];
        b->active = cells[i].active;
        b->velocity = cells[i].velocity;
        b->probability = cells[i].probability;
    }
}

// Asserting non-null first stops the remaining checks from dereferencing a missing cell. Every
// checked cell must have ratchet 1 and no accent, which is how the density tests show that a
// rebuild drops both.
void expectCell (const StepButton* b, const Cell& expected)
{
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (b->active, expected.active);
    EXPECT_FLOAT_EQ (b->velocity, expected.velocity);
    EXPECT_FLOAT_EQ (b->probability, expected.probability);
    EXPECT_EQ (b->ratchet, 1);
    EXPECT_FALSE (b->accent);
}

// A row with every notification recorded as text, in the order they fired.
struct RowFixture
{
    TrackRow row;
    // Each entry is one formatted notification such as "step 2 3 on", so a test can compare the
    // whole sequence at once.
    juce::StringArray events;

    // Defaults to track 2 with 16 steps at 1000 by 48, the size the layout tests also use, so
    // every recorded event names track 2.
    explicit RowFixture (int track = 2, int steps = 16) : row (track, steps)
    {
        row.setBounds (0, 0, 1000, 48);
        // Every callback shares this one logger, which captures this, so all notifications land in
        // events in firing order.
        auto log = [this] (juce::String s) { events.add (s); };
        row.onStepToggled = [log] (int t, int s, bool a) { log ("step " + juce::String (t) + " " + juce::String (s) + " " + (a ? "on" : "off")); };
        row.onStepSelected = [log] (int t, int s) { log ("select " + juce::String (t) + " " + juce::String (s)); };
        row.onMuteChanged = [log] (int t, bool m) { log ("mute " + juce::String (t) + " " + (m ? "1" : "0")); };
        row.onSoloChanged = [log] (int t, bool m) { log ("solo " + juce::String (t) + " " + (m ? "1" : "0")); };
        row.onLockChanged = [log] (int t, bool m) { log ("lock " + juce::String (t) + " " + (m ? "1" : "0")); };
        row.onEditClicked = [log] (int t) { log ("edit " + juce::String (t)); };
        row.onDoubleClick = [log] (int t) { log ("double " + juce::String (t)); };
        row.onRandomizeClicked = [log] (int t) { log ("dice " + juce::String (t)); };
        row.onDensityChanged = [log] (int t, int d) { log ("density " + juce::String (t) + " " + juce::String (d)); };
        row.onStepParamsChanged = [log] (int t, int s, int r, float p) { log ("params " + juce::String (t) + " " + juce::String (s) + " " + juce::String (r) + " " + juce::String (p)); };
    }
};
}

TEST (TrackRowTests, NewRowHasItsCellsNameAndOpenLock)
{
    TrackRow row (0, 16);
    ASSERT_EQ (row.stepButtons.size(), 16);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (row.stepButtons[i]->step, i);
        EXPECT_EQ (row.stepButtons[i]->track, 0);
        EXPECT_EQ (row.stepButtons[i]->getParentComponent(), &row);
    }
    EXPECT_EQ (row.nameLabel.getText(), "Kick");
    EXPECT_EQ (row.nameLabel.findColour (juce::Label::textColourId), Theme::getTrackColor (0));
    // A new row starts unlocked, so the lock button shows the open icon.
    EXPECT_EQ (row.lockButton.iconType, (int) IconButton::Unlock);
    EXPECT_EQ (row.density, 1);
    // Combo id 1 matches density 1 and reads "1/16"; density 2 shows up as id 2 in the other
    // tests.
    EXPECT_EQ (row.densityCombo.getSelectedId(), 1);
    EXPECT_EQ (row.densityCombo.getText(), "1/16");
    EXPECT_EQ (row.playheadStep, -1);
    EXPECT_EQ (row.selectedStep, -1);

    // Children in front-to-back order: the step cells in front, the name label at the back.
    EXPECT_EQ (row.getIndexOfChildComponent (&row.nameLabel), 0);
    EXPECT_EQ (row.getIndexOfChildComponent (&row.featureLabel), 1);
    EXPECT_EQ (row.getIndexOfChildComponent (&row.muteButton), 2);
    EXPECT_EQ (row.getIndexOfChildComponent (&row.soloButton), 3);
    EXPECT_EQ (row.getIndexOfChildComponent (&row.editButton), 4);
    EXPECT_EQ (row.getIndexOfChildComponent (&row.randomizeButton), 5);
    EXPECT_EQ (row.getIndexOfChildComponent (&row.lockButton), 6);
    EXPECT_EQ (row.getIndexOfChildComponent (&row.densityCombo), 7);
    // The cells come after the eight header children, so the first cell has index 8.
    EXPECT_EQ (row.getIndexOfChildComponent (row.stepButtons[0]), 8);
}

TEST (TrackRowTests, ConstructionReportsNoDensityChangeOnlyUserChoicesDo)
{
    RowFixture f;
    // Pumping first lets any queued notification from construction arrive, so an empty list proves
    // none was sent.
    testing_helpers::pumpMessages (100);
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");

    // A synchronous notification stands in for the user picking the second entry, which doubles 16
    // steps to 32 cells and reports track 2 with density 2.
    f.row.densityCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (f.row.density, 2);
    EXPECT_EQ (f.row.stepButtons.size(), 32);
    EXPECT_EQ (f.events, juce::StringArray ({ "density 2 2" }));

    f.row.setDensity (1); // programmatic: no notification, box follows silently
    testing_helpers::pumpMessages (50);
    EXPECT_EQ (f.row.densityCombo.getSelectedId(), 1);
    // The count stays at one, so setDensity sent nothing even after the pump.
    EXPECT_EQ (f.events.size(), 1);
}

TEST (TrackRowTests, FinerDensityPutsEachStepOnTheFirstOfItsTwoCells)
{
    TrackRow row (0, 16);
    // Only the first three steps are set; step 2 gets out-of-range values to show clamping.
    setCells (row, { { true, 0.3f, 0.5f }, { false, 0.9f, 0.25f }, { true, 1.7f, -0.2f } });
    row.stepButtons[0]->ratchet = 3;
    // Ratchet and accent on step 0 must be dropped by the rebuild, since expectCell checks their
    // defaults.
    row.stepButtons[0]->accent = true;

    // Step i moves to cell 2i and cell 2i+1 gets the default inactive state of velocity 0.8 and
    // probability 1.0, so source step 2 lands on cell 4 with 1.7 clamped to 1.0 and -0.2 to 0.0.
    row.setDensity (2);
    ASSERT_EQ (row.stepButtons.size(), 32);
    expectCell (row.stepButtons[0], { true, 0.3f, 0.5f });
    expectCell (row.stepButtons[1], { false, 0.8f, 1.0f });
    expectCell (row.stepButtons[2], { false, 0.8f, 1.0f }); // inactive source keeps nothing
    expectCell (row.stepButtons[4], { true, 1.0f, 0.0f });  // values clamped
    // Cells are renumbered 0 to 31, so each cell's step equals its index.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (row.stepButtons[i]->step, i);
}

TEST (TrackRowTests, CoarserDensityMergesPairsByTheActiveCells)
{
    struct Case { Cell a, b; Cell merged; };
    // Cells 2j and 2j+1 merge into step j: both inactive gives the default cell, one active gives
    // that cell's values, and two active take the larger velocity and the larger probability
    // separately, as 0.7 and 0.9 from the last pair.
    const Case cases[] = {
        { { false, 0.5f, 0.5f }, { false, 0.9f, 0.2f }, { false, 0.8f, 1.0f } },
        { { true, 0.5f, 0.25f }, { false, 0.9f, 1.0f }, { true, 0.5f, 0.25f } }, // inactive higher values ignored
        { { false, 1.0f, 1.0f }, { true, 0.4f, 0.75f }, { true, 0.4f, 0.75f } },
        { { true, 0.3f, 0.9f }, { true, 0.7f, 0.5f }, { true, 0.7f, 0.9f } },    // each maximum on its own
    };

    TrackRow row (1, 16);
    row.setDensity (2);
    std::vector<Cell> cells;
    for (const auto& c : cases)
    {
        cells.push_back (c.a);
        cells.push_back (c.b);
    }
    setCells (row, cells);
    // Ratchet and accent are set on the second pair so the merge is seen to drop them too.
    row.stepButtons[2]->ratchet = 4;
    row.stepButtons[3]->accent = true;

    row.setDensity (1);
    ASSERT_EQ (row.stepButtons.size(), 16);
    for (size_t j = 0; j < std::size (cases); ++j)
    {
        SCOPED_TRACE (j);
        expectCell (row.stepButtons[(int) j], cases[j].merged);
    }
}

TEST (TrackRowTests, DensityRoundTripKeepsSixteenthSteps)
{
    TrackRow row (4, 16);
    setCells (row, { { true, 0.9f, 0.5f }, { false, 0.8f, 1.0f }, { true, 0.6f, 1.0f } });
    // Going to 32 cells and back pairs each real step with an empty partner, so the one-active
    // rule returns the original values unchanged.
    row.setDensity (2);
    row.setDensity (1);
    expectCell (row.stepButtons[0], { true, 0.9f, 0.5f });
    expectCell (row.stepButtons[1], { false, 0.8f, 1.0f });
    expectCell (row.stepButtons[2], { true, 0.6f, 1.0f });
}

TEST (TrackRowTests, DensityIsClampedAndTheSameDensityRebuildsNothing)
{
    TrackRow row (0, 8);
    // Each pair is requested, then expected density: values below 1 become 1 and above 2 become 2,
    // and the cell count is 8 times the result.
    const std::pair<int, int> cases[] = { { 0, 1 }, { -3, 1 }, { 5, 2 }, { 2, 2 }, { 1, 1 } };
    for (auto [requested, expected] : cases)
    {
        row.setDensity (requested);
        EXPECT_EQ (row.density, expected) << requested;
        EXPECT_EQ (row.stepButtons.size(), 8 * expected);
        EXPECT_EQ (row.densityCombo.getSelectedId(), expected);
    }

    // Keeping the first cell's pointer shows that asking for the current density keeps the same
    // cell objects instead of rebuilding them.
    auto* first = row.stepButtons[0];
    row.setDensity (1);
    EXPECT_EQ (row.stepButtons[0], first);
}

TEST (TrackRowTests, LayoutAtDensityOne)
{
    TrackRow row (0, 16);
    row.setBounds (0, 0, 1000, 48);

    // The expected values fit cells of (732 - 66) / 16 = 41.625 pixels with 2-pixel gaps inside a
    // beat and 14 between beats, truncated: 218, 261.6, 305.3, 348.9, then 348.9 + 41.6 + 14 =
    // 404.5 gives 404.
    const int expectedX[] = { 218, 261, 305, 348, 404 };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (row.stepButtons[i]->getBounds(), juce::Rectangle<int> (expectedX[i], 2, 41, 44)) << i;

    // The header runs left to right from x 4 with 2-pixel gaps: 22-wide mute, 70-wide name ending
    // at 98, then solo at 100 and three more 22-wide buttons 26 apart, the last ending at 200.
    const std::pair<juce::Component*, int> header[] = {
        { &row.muteButton, 4 }, { &row.nameLabel, 28 }, { &row.soloButton, 100 },
        { &row.randomizeButton, 126 }, { &row.lockButton, 152 }, { &row.editButton, 178 },
    };
    for (auto [c, x] : header)
    {
        EXPECT_EQ (c->getX(), x);
        EXPECT_EQ (c->getY(), 2);
        EXPECT_EQ (c->getHeight(), 44);
        EXPECT_EQ (c->getWidth(), c == &row.nameLabel ? 70 : 22);
    }
    // The density box sits 4 pixels from the right edge and is shorter than the row, at y 8 with
    // height 32.
    EXPECT_EQ (row.densityCombo.getBounds(), juce::Rectangle<int> (954, 8, 42, 32));
    EXPECT_FALSE (row.featureLabel.isVisible());
    // The last cell starts at 908.4, truncated to 908, and with width 41 ends at 949, leaving 5
    // pixels before the box.
    EXPECT_EQ (row.stepButtons[15]->getRight(), 949);
}

TEST (TrackRowTests, LayoutAtDensityTwoHasBeatGapsEveryEightCells)
{
    // 32 cells, gaps sum 3 * 14 + 28 * 2 = 98, width (732 - 98) / 32 = 19.8125.
    TrackRow row (0, 16);
    row.setBounds (0, 0, 1000, 48);
    row.setDensity (2);

    // Beat gaps fall before cells 8, 16 and 24; cell 8 is at 218 + 8 * 19.8125 + 7 * 2 + 14 =
    // 404.5, truncated to 404.
    const std::pair<int, int> expected[] = { { 0, 218 }, { 1, 239 }, { 2, 261 }, { 7, 370 }, { 8, 404 }, { 16, 591 }, { 31, 930 } };
    for (auto [i, x] : expected)
        EXPECT_EQ (row.stepButtons[i]->getBounds(), juce::Rectangle<int> (x, 2, 19, 44)) << i;
}

TEST (TrackRowTests, NarrowRowSqueezesTheHeaderAndTheCells)
{
    TrackRow row (0, 16);
    row.setBounds (0, 0, 150, 48);
    // At width 150 the dice button keeps x 126 but shrinks to 20 so it ends 4 pixels inside the
    // edge; everything after it gets zero width.
    EXPECT_EQ (row.randomizeButton.getBounds(), juce::Rectangle<int> (126, 2, 20, 44));
    EXPECT_EQ (row.lockButton.getWidth(), 0);
    EXPECT_EQ (row.editButton.getWidth(), 0);
    EXPECT_EQ (row.densityCombo.getWidth(), 0);
    for (auto* b : row.stepButtons)
        EXPECT_EQ (b->getWidth(), 0);
}

TEST (TrackRowTests, LockLocksEveryCellDisablesTheDiceAndStopsStepClicks)
{
    RowFixture f;
    // Track 2's lock reports "lock 2 1" and pushes the locked flag down to every cell.
    click (f.row.lockButton);
    EXPECT_EQ (f.events, juce::StringArray ({ "lock 2 1" }));
    EXPECT_TRUE (f.row.locked);
    for (auto* b : f.row.stepButtons)
        EXPECT_TRUE (b->locked);
    EXPECT_FALSE (f.row.randomizeButton.isEnabled());
    EXPECT_EQ (f.row.randomizeButton.iconColor, Theme::Colors::textMuted);
    EXPECT_EQ (f.row.lockButton.iconType, (int) IconButton::Lock);
    EXPECT_TRUE (f.row.lockButton.toggled);
    EXPECT_EQ (f.row.lockButton.iconColor, Theme::Colors::accentGold);

    f.events.clear();
    auto* cell = f.row.stepButtons[3];
    // A left press on a locked cell leaves it inactive and sends no step event.
    cell->mouseDown (mouseEventFor (*cell, leftButton));
    EXPECT_FALSE (cell->active);
    click (f.row.randomizeButton);
    f.row.randomizeButton.onClick(); // even a forced click is ignored while locked
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");

    // The cell's menu handler is called directly; the expected event shows it still reports step
    // 3's parameters while the row is locked.
    cell->handleMenuResult (202); // menu changes still go through
    EXPECT_EQ (f.events, juce::StringArray ({ "params 2 3 2 1" }));

    // Rebuilt cells must pick up the row's lock, so the new 32 cells are checked too.
    f.row.setDensity (2);
    for (auto* b : f.row.stepButtons)
        EXPECT_TRUE (b->locked);

    f.events.clear();
    click (f.row.lockButton);
    EXPECT_EQ (f.events, juce::StringArray ({ "lock 2 0" }));
    EXPECT_TRUE (f.row.randomizeButton.isEnabled());
    EXPECT_EQ (f.row.lockButton.iconType, (int) IconButton::Unlock);
    // Cell 3 is fetched again because the density change replaced the old cell objects.
    cell = f.row.stepButtons[3];
    cell->mouseDown (mouseEventFor (*cell, leftButton));
    click (f.row.randomizeButton);
    // Unlocking restores both paths: the press toggles cell 3 on and the dice click reports track
    // 2.
    EXPECT_EQ (f.events, juce::StringArray ({ "lock 2 0", "step 2 3 on", "dice 2" }));
}

TEST (TrackRowTests, HeaderButtonsReportTheirClicks)
{
    RowFixture f;
    click (f.row.muteButton);
    click (f.row.soloButton);
    click (f.row.editButton);
    // The double click is sent at x 210, in the margin between the header and the first cell, with
    // a click count of 2.
    f.row.mouseDoubleClick (mouseEventFor (f.row, leftButton, { 210.0f, 24.0f }, 2));
    // A second mute click toggles back and reports 0, so mute is a toggle held by the row.
    click (f.row.muteButton);
    EXPECT_EQ (f.events, juce::StringArray ({ "mute 2 1", "solo 2 1", "edit 2", "double 2", "mute 2 0" }));
    EXPECT_FALSE (f.row.editButton.toggled); // only setHighlighted toggles the eye
    EXPECT_TRUE (f.row.soloButton.toggled);
}

TEST (TrackRowTests, MuteDimsCellsAndGreysThePowerIconWithOrWithoutNotification)
{
    RowFixture f;
    click (f.row.muteButton);
    EXPECT_TRUE (f.row.muted);
    EXPECT_TRUE (f.row.muteButton.toggled);
    for (auto* b : f.row.stepButtons)
        EXPECT_TRUE (b->muted);

    RowFixture g;
    // These setters change state and icons without calling onMuteChanged or onSoloChanged.
    g.row.setMuted (true);
    g.row.setSolo (true);
    EXPECT_TRUE (g.events.isEmpty());
    EXPECT_TRUE (g.row.muteButton.toggled);
    EXPECT_TRUE (g.row.soloButton.toggled);
    for (auto* b : g.row.stepButtons)
        EXPECT_TRUE (b->muted);

    // Cells rebuilt by a density change take the row's mute at layout.
    g.row.setDensity (2);
    for (auto* b : g.row.stepButtons)
        EXPECT_TRUE (b->muted);
}

TEST (TrackRowTests, PlayheadAndSelectionMoveBetweenCells)
{
    TrackRow row (0, 16);
    row.setPlayheadStep (5);
    EXPECT_TRUE (row.stepButtons[5]->isPlayhead);
    row.setPlayheadStep (6);
    EXPECT_FALSE (row.stepButtons[5]->isPlayhead);
    EXPECT_TRUE (row.stepButtons[6]->isPlayhead);
    row.setPlayheadStep (-1);
    for (auto* b : row.stepButtons)
        EXPECT_FALSE (b->isPlayhead);

    row.setPlayheadStep (40); // stored, marks nothing
    EXPECT_EQ (row.playheadStep, 40);
    for (auto* b : row.stepButtons)
        EXPECT_FALSE (b->isPlayhead);

    // After a rebuild the stored index marks nothing until it changes.
    row.setPlayheadStep (3);
    row.setDensity (2);
    EXPECT_EQ (row.playheadStep, 3);
    row.setPlayheadStep (3);
    EXPECT_FALSE (row.stepButtons[3]->isPlayhead);
    // Index 4 now marks cell 4 of the 32, so the playhead counts cells, not sixteenth steps.
    row.setPlayheadStep (4);
    EXPECT_TRUE (row.stepButtons[4]->isPlayhead);

    // Selection moves the outline the same way, clearing the previous cell.
    row.setSelectedStep (2);
    EXPECT_TRUE (row.stepButtons[2]->selected);
    row.setSelectedStep (7);
    EXPECT_FALSE (row.stepButtons[2]->selected);
    EXPECT_TRUE (row.stepButtons[7]->selected);
}

TEST (TrackRowTests, StepSelectionFromACellMovesTheOutlineAndReports)
{
    RowFixture f;
    // The cell's own callback is invoked as if the cell had been clicked; calling it twice shows
    // repeats are reported each time rather than filtered.
    f.row.stepButtons[9]->onStepSelected (2, 9);
    f.row.stepButtons[9]->onStepSelected (2, 9);
    EXPECT_EQ (f.row.selectedStep, 9);
    EXPECT_TRUE (f.row.stepButtons[9]->selected);
    EXPECT_EQ (f.events, juce::StringArray ({ "select 2 9", "select 2 9" }));
    // The row leaves the cell's accent callback empty.
    EXPECT_FALSE (static_cast<bool> (f.row.stepButtons[9]->onAccentToggled));
}

TEST (TrackRowTests, HighlightTogglesOnlyTheEditButton)
{
    TrackRow row (3, 16);
    row.setHighlighted (true);
    EXPECT_TRUE (row.highlighted);
    EXPECT_TRUE (row.editButton.toggled);
    // When toggled the eye takes the row's track colour, here track 3's.
    EXPECT_EQ (row.editButton.toggledColor, Theme::getTrackColor (3));
    row.setHighlighted (false);
    EXPECT_FALSE (row.editButton.toggled);
}

TEST (TrackRowTests, FeatureTextListsTheFlagsAndStaysHidden)
{
    struct Case { bool sample, dynamics, euclidean; const char* text; };
    // Letters appear in the fixed order S, D, E for sample, dynamics and euclidean, joined by
    // single spaces, and no flags gives an empty string.
    const Case cases[] = {
        { false, false, false, "" },
        { true, true, false, "S D" },
        { false, false, true, "E" },
        { true, false, true, "S E" },
        { true, true, true, "S D E" },
        { true, false, false, "S" },
    };
    TrackRow row (0, 16);
    row.setBounds (0, 0, 1000, 48);
    for (const auto& c : cases)
    {
        row.hasSample = c.sample;
        row.hasDynamics = c.dynamics;
        row.hasEuclidean = c.euclidean;
        // updateFeatureIndicator reads the three fields, so it runs after all of them are set.
        row.updateFeatureIndicator();
        EXPECT_EQ (row.featureLabel.getText(), juce::String (c.text));
    }
    // The label stays hidden at both 1000 and 900 widths, even with text in it.
    row.setSize (900, 48);
    EXPECT_FALSE (row.featureLabel.isVisible());
}

TEST (TrackRowTests, LockedAndMutedRowsTintTheirMargins)
{
    TrackRow row (0, 16);
    row.setBounds (0, 0, 1000, 48);
    auto image = snapshot (row);
    // Pixel (214, 24) lies in the margin between the edit button's right edge at 200 and the first
    // cell at 218, which is fully transparent on a plain row.
    EXPECT_EQ (image.getPixelAt (214, 24).getAlpha(), 0);

    // locked and muted are set directly and only the painted image is checked, so no callback or
    // cell update is involved.
    row.locked = true;
    image = snapshot (row);
    EXPECT_COLOUR_NEAR (image.getPixelAt (214, 24), Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x1A), 3);

    // The lock is cleared first so the muted check sees only the mute tint; each colour comparison
    // allows a tolerance of 3.
    row.locked = false;
    row.muted = true;
    image = snapshot (row);
    EXPECT_COLOUR_NEAR (image.getPixelAt (214, 24), Theme::Colors::bgDark.withAlpha ((juce::uint8) 0xB2), 3);
}

