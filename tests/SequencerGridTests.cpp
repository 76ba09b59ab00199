/*
 * Tests SequencerGrid, the seven-row step grid, by driving it the way its owner and its rows do
 * and checking its fields, its cells, its painted pixels and the callbacks it fires. GridFixture
 * logs every callback as a line of text, so each test can compare the exact order of notifications
 * with a StringArray. The tests cover the default state, clamping in setNumSteps and
 * setPatternData, keyboard navigation in screen order, locking, the grid's own random fill, the
 * layout, the playhead clock and the painting. EditorTimerStandIn moves tempo and playhead from
 * outside the grid in the same way a host transport would.
 */
#include "SequencerGrid.h"
#include "Theme.h"
#include "TestHelpers.h"
#include "RowWidgetTestUtils.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using namespace row_widget_tests;

namespace
{
using Pattern = SequencerGrid::Pattern;
using StepData = SequencerGrid::StepData;

// The grid with every notification recorded as text, in the order they fired.
struct GridFixture
{
    SequencerGrid grid;
    juce::StringArray events;

    // Each callback is logged with its arguments in a fixed format, so tests can compare whole
    // event lists, for example "step 1 5 on 1.00 0.75".
    GridFixture()
    {
        grid.setBounds (0, 0, 1000, 400);
        // The logger captures this, so a fixture must stay where it was built; a copy would still
        // append to the original's events.
        auto log = [this] (const juce::String& s) { events.add (s); };
        auto n = [] (int v) { return juce::String (v); };
        // Floats are printed with two decimals, so 0.75 logs as "0.75" and 1.0 as "1.00", which
        // lets the expected strings match exactly.
        auto f2 = [] (float v) { return juce::String (v, 2); };
        grid.onStepToggled = [=] (int t, int s, bool a, float v, float p) { log ("step " + n (t) + " " + n (s) + " " + (a ? "on " : "off ") + f2 (v) + " " + f2 (p)); };
        grid.onStepSelected = [=] (int t, int s) { log ("select " + n (t) + " " + n (s)); };
        grid.onMuteChanged = [=] (int t, bool m) { log ("mute " + n (t) + " " + n ((int) m)); };
        grid.onSoloChanged = [=] (int t, bool m) { log ("solo " + n (t) + " " + n ((int) m)); };
        grid.onLockChanged = [=] (int t, bool m) { log ("lock " + n (t) + " " + n ((int) m)); };
        grid.onTogglePlay = [=] { log ("play"); };
        grid.onEditTrack = [=] (int t) { log ("edit " + n (t)); };
        grid.onPatternChanged = [=] { log ("pattern"); };
        grid.onBeforeRandomize = [=] { log ("before"); };
        grid.onDensityChanged = [=] (int t, int d) { log ("density " + n (t) + " " + n (d)); };
        grid.onGenerate = [=] { log ("generate"); };
        grid.onStepParamsChanged = [=] (int t, int s, int r, float p) { log ("params " + n (t) + " " + n (s) + " " + n (r) + " " + f2 (p)); };
    }

    // Keyboard tests need a window.
    void showOnScreen()
    {
        // Keyboard handling needs a peer on the desktop, so keyPressed tests call this before they
        // send keys.
        grid.addToDesktop (0);
        grid.setVisible (true);
    }

    // Reads the button straight from the row, so after a rebuild it returns the new object, and a
    // pointer taken earlier can be compared against it.
    StepButton* cell (int track, int step) { return grid.rows[track]->stepButtons[step]; }
};

// Builds a tracks-by-cells pattern with every cell set to value; zero tracks gives an empty
// pattern.
Pattern makePattern (int tracks, int cells, StepData value)
{
    Pattern p;
    for (int t = 0; t < tracks; ++t)
    {
        juce::Array<StepData> row;
        for (int i = 0; i < cells; ++i)
            row.add (value);
        p.add (row);
    }
    return p;
}

// Compares all three fields of a step; the float fields are compared within a few ulps, not bit
// for bit.
void expectStep (const StepData& s, bool active, float velocity, float probability)
{
    EXPECT_EQ (s.active, active);
    EXPECT_FLOAT_EQ (s.velocity, velocity);
    EXPECT_FLOAT_EQ (s.probability, probability);
}

// Does to the grid what the editor's 33 ms timer does: follows the host tempo, writes the
// play position in thirty-second notes and moves every row's playhead by its density.
struct EditorTimerStandIn
{
    SequencerGrid& grid;

    // The order matters: the tempo is settled before the position, and the timer is restarted only
    // while the grid is playing, so a tempo change while stopped leaves the timer off.
    void tick (double hostBpm, bool transportRunning, double positionInBeats)
    {
        // Changes under 0.1 BPM are ignored, so 120.05 against 120 leaves bpm and the timer
        // untouched.
        if (std::abs (hostBpm - grid.bpm) > 0.1)
        {
            // The clamp is to 30..300, so a host tempo of 1000 is stored as 300.
            grid.bpm = juce::jlimit (30.0, 300.0, hostBpm);
            if (grid.isPlaying)
                grid.startTimer (SequencerGrid::clockPeriodMs (grid.bpm));
        }

        // A stopped transport gives -1, which clears every row's playhead.
        int position = -1;
        if (transportRunning)
        {
            const auto wrap = 2 * grid.numSteps;
            // Position counts thirty-second notes, eight per beat, over two bars of numSteps: 1.5
            // beats gives 12, and 8.125 beats gives 65 % 64 = 1. A negative beat position gives a
            // negative remainder, so wrap is added; -0.25 beats gives -2, which becomes 62.
            position = (int) std::floor (positionInBeats * 8.0) % wrap;
            if (position < 0)
                position += wrap;
        }

        if (position != grid.playPosition)
        {
            grid.playPosition = position;
            // Density-2 rows have one cell per position, while density-1 rows have one cell per
            // two positions, so position 12 lights cell 12 on a density-2 row and cell 6 on the
            // others.
            for (int t = 0; t < SequencerGrid::numTracks; ++t)
                grid.rows[t]->setPlayheadStep (position < 0 ? -1 : (grid.trackDensity[t] == 2 ? position : position / 2));
        }
    }
};

// Returns the step of the single cell marked as playhead, or -1 if there is none; finding a second
// one fails the test but keeps scanning.
int playheadCell (TrackRow& row)
{
    int found = -1;
    for (auto* b : row.stepButtons)
        if (b->isPlayhead)
        {
            EXPECT_EQ (found, -1) << "two playhead cells";
            found = b->step;
        }
    return found;
}
}

// Pins the defaults that other tests rely on: 32 steps, 120 BPM, selection at 0/0, every cell off
// with velocity 0.8 and probability 1.0, density 1 and no locks.
TEST (SequencerGridTests, StartsWithSevenEmptyRowsOf32AndNoListeners)
{
    SequencerGrid grid;
    EXPECT_EQ (grid.numSteps, 32);
    EXPECT_FALSE (grid.isPlaying);
    EXPECT_EQ (grid.playPosition, 0);
    EXPECT_DOUBLE_EQ (grid.bpm, 120.0);
    EXPECT_EQ (grid.selectedTrack, 0);
    EXPECT_EQ (grid.selectedStep, 0);
    EXPECT_FALSE (grid.isTimerRunning());
    EXPECT_TRUE (grid.getWantsKeyboardFocus());

    ASSERT_EQ (grid.rows.size(), 7);
    for (int t = 0; t < 7; ++t)
    {
        EXPECT_EQ (grid.rows[t]->track, t);
        EXPECT_EQ (grid.rows[t]->stepButtons.size(), 32);
        EXPECT_FALSE (grid.trackLocked[t]);
        EXPECT_EQ (grid.trackDensity[t], 1);
    }

    const auto pattern = grid.getPatternData();
    ASSERT_EQ (pattern.size(), 7);
    for (const auto& track : pattern)
    {
        ASSERT_EQ (track.size(), 32);
        for (const auto& s : track)
            expectStep (s, false, 0.8f, 1.0f);
    }

    // Every public callback slot is checked, including onRandomizeTrack, which the fixture leaves
    // empty, so a fresh grid notifies nobody.
    const bool slots[] = {
        (bool) grid.onStepToggled, (bool) grid.onStepSelected, (bool) grid.onMuteChanged,
        (bool) grid.onSoloChanged, (bool) grid.onLockChanged, (bool) grid.onTogglePlay,
        (bool) grid.onEditTrack, (bool) grid.onPatternChanged, (bool) grid.onBeforeRandomize,
        (bool) grid.onDensityChanged, (bool) grid.onGenerate, (bool) grid.onRandomizeTrack,
        (bool) grid.onStepParamsChanged,
    };
    for (bool set : slots)
        EXPECT_FALSE (set);
}

// Lets the message loop run after construction, so any notification that construction queues for
// later would show up in the log.
TEST (SequencerGridTests, ConstructionReportsNothingOnceTheLoopRuns)
{
    GridFixture f;
    testing_helpers::pumpMessages (100);
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");
}

// The count is clamped to 4..64, so 3 becomes 4 and 100 becomes 64. A density-2 row is built with
// twice the cells, and its pattern row is twice as long too.
TEST (SequencerGridTests, SetNumStepsClampsAndRebuildsOnlyOnChange)
{
    struct Case { int requested; int expected; };
    const Case cases[] = { { 3, 4 }, { 100, 64 }, { 16, 16 }, { 4, 4 }, { 64, 64 } };
    for (const auto& c : cases)
    {
        GridFixture f;
        f.grid.trackDensity[2] = 2;
        f.grid.rows[2]->setDensity (2);
        f.grid.setNumSteps (c.requested);
        EXPECT_EQ (f.grid.numSteps, c.expected) << c.requested;
        for (int t = 0; t < 7; ++t)
            EXPECT_EQ (f.grid.rows[t]->stepButtons.size(), c.expected * (t == 2 ? 2 : 1));
        EXPECT_EQ (f.grid.getPatternData()[2].size(), c.expected * 2);
    }

    // With an unchanged count the grid is expected to keep the same button objects, cell state
    // included; the pointer comparison proves that no rebuild took place.
    GridFixture f;
    f.cell (1, 3)->active = true;
    f.cell (1, 3)->velocity = 0.4f;
    auto* kept = f.cell (1, 3);
    f.grid.setNumSteps (32);
    EXPECT_EQ (f.cell (1, 3), kept);
    EXPECT_TRUE (f.cell (1, 3)->active);

    // A real change rebuilds every row at default cell values, so the earlier edit to cell 1/3 is
    // lost, and none of this fires a callback.
    f.grid.setNumSteps (64);
    for (int t = 0; t < 7; ++t)
        for (auto* b : f.grid.rows[t]->stepButtons)
        {
            EXPECT_FALSE (b->active);
            EXPECT_FLOAT_EQ (b->velocity, 0.8f);
            EXPECT_FLOAT_EQ (b->probability, 1.0f);
        }
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");
}

// Shrinking from 64 to 16 pulls selected step 50 back to 15, the last cell, while the track stays
// the same; a step that still fits is kept as it is.
TEST (SequencerGridTests, SetNumStepsReclampsTheSelection)
{
    GridFixture f;
    f.grid.setNumSteps (64);
    f.grid.setSelection (3, 50);
    f.grid.setNumSteps (16);
    EXPECT_EQ (f.grid.selectedTrack, 3);
    EXPECT_EQ (f.grid.selectedStep, 15);

    f.grid.setSelection (3, 10);
    f.grid.setNumSteps (32);
    EXPECT_EQ (f.grid.selectedStep, 10);
}

// setPatternData writes only what fits in 7 tracks of 32 cells and clamps velocity and probability
// to 0..1. Cells it does not reach keep their defaults, and it reports one "pattern" even for an
// empty input.
TEST (SequencerGridTests, SetPatternDataWritesWhatFitsAndAlwaysReports)
{
    struct Case
    {
        const char* name;
        int tracks, cells;
        StepData value;
        int expectTracksWritten, expectCellsWritten;
        StepData expected;
    };
    // Examples: 8 tracks write only 7; velocity 1.7 and probability 3.0 become 1.0; -0.2 and -1.0
    // become 0.0; 10-cell tracks leave cells 10..31 at their defaults; 80-cell tracks are cut at
    // 32.
    const Case cases[] = {
        { "five tracks", 5, 32, { true, 0.5f, 0.25f }, 5, 32, { true, 0.5f, 0.25f } },
        { "eight tracks", 8, 32, { true, 0.6f, 0.75f }, 7, 32, { true, 0.6f, 0.75f } },
        { "clamped high", 7, 32, { true, 1.7f, 3.0f }, 7, 32, { true, 1.0f, 1.0f } },
        { "clamped low", 7, 32, { false, -0.2f, -1.0f }, 7, 32, { false, 0.0f, 0.0f } },
        { "short tracks", 7, 10, { true, 0.9f, 0.5f }, 7, 10, { true, 0.9f, 0.5f } },
        { "long tracks", 7, 80, { true, 0.9f, 0.5f }, 7, 32, { true, 0.9f, 0.5f } },
        { "empty", 0, 0, {}, 0, 0, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GridFixture f;
        f.grid.setPatternData (makePattern (c.tracks, c.cells, c.value));
        EXPECT_EQ (f.events, juce::StringArray ({ "pattern" }));

        const auto out = f.grid.getPatternData();
        for (int t = 0; t < 7; ++t)
            for (int i = 0; i < 32; ++i)
            {
                // A cell counts as written only inside both the track limit and the cell limit of
                // its case; every other cell has to read as the default 0.8/1.0 step.
                const bool written = t < c.expectTracksWritten && i < c.expectCellsWritten;
                const auto& s = out[t][i];
                if (written)
                    expectStep (s, c.expected.active, c.expected.velocity, c.expected.probability);
                else
                    expectStep (s, false, 0.8f, 1.0f);
            }
    }
}

// A density-2 row reads and writes 64 entries, so index 63 survives the round trip alongside a
// density-1 row.
TEST (SequencerGridTests, PatternRoundTripsAtMixedDensities)
{
    GridFixture f;
    f.grid.trackDensity[4] = 2;
    f.grid.rows[4]->setDensity (2);
    auto p = f.grid.getPatternData();
    ASSERT_EQ (p[4].size(), 64);
    p.getReference (4).getReference (63) = { true, 0.3f, 0.5f };
    p.getReference (0).getReference (0) = { true, 1.0f, 0.25f };
    f.grid.setPatternData (p);
    const auto back = f.grid.getPatternData();
    expectStep (back[4][63], true, 0.3f, 0.5f);
    expectStep (back[0][0], true, 1.0f, 0.25f);

    // A density the owner wrote without rebuilding the row reads as missing cells.
    f.grid.trackDensity[1] = 2;
    const auto missing = f.grid.getPatternData();
    ASSERT_EQ (missing[1].size(), 64);
    // Index 40 lies past the row's 32 buttons, so it reads as inactive with velocity 0 and
    // probability 1, not as the 0.8 default that a real cell has.
    expectStep (missing[1][40], false, 0.0f, 1.0f);
}

//==============================================================================
TEST (SequencerGridTests, KeysMoveTheCursorAndActOnTheSelectedTrack)
{
    using KP = juce::KeyPress;
    const auto none = juce::ModifierKeys();
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);

    struct Case
    {
        const char* name;
        KP key;
        int track, step;          // selection before
        int density6;             // density of HH 2 (track 6)
        int expectTrack, expectStep;
        juce::StringArray events;
        bool consumed;
    };

    // Rows stand on screen, top to bottom, as tracks 5, 4, 3, 6, 2, 1, 0, so Up from track 5 wraps
    // to 0, Down from 0 wraps to 5, Down from 3 goes to 6, and Tab moves down. Going from track 6
    // at density 2, step 40, to the 32-cell track 2 lands on step 0. Arrows with any modifier,
    // space, escape, F1 and unbound letters are left unconsumed and change nothing.
    const Case cases[] = {
        { "right wraps", KP (KP::rightKey), 0, 31, 1, 0, 0, { "select 0 0" }, true },
        { "right", KP (KP::rightKey), 0, 5, 1, 0, 6, { "select 0 6" }, true },
        { "left wraps", KP (KP::leftKey), 0, 0, 1, 0, 31, { "select 0 31" }, true },
        { "left", KP (KP::leftKey), 0, 9, 1, 0, 8, { "select 0 8" }, true },
        { "up from top wraps", KP (KP::upKey), 5, 3, 1, 0, 3, { "select 0 3" }, true },
        { "down from bottom wraps", KP (KP::downKey), 0, 3, 1, 5, 3, { "select 5 3" }, true },
        { "down in screen order", KP (KP::downKey), 3, 7, 1, 6, 7, { "select 6 7" }, true },
        { "tab goes down", KP (KP::tabKey), 5, 2, 1, 4, 2, { "select 4 2" }, true },
        { "long to short row", KP (KP::downKey), 6, 40, 2, 2, 0, { "select 2 0" }, true },
        { "short to long row keeps", KP (KP::upKey), 2, 20, 2, 6, 20, { "select 6 20" }, true },
        { "shift+right", KP (KP::rightKey, shift, 0), 0, 4, 1, 0, 4, {}, false },
        { "ctrl+right", KP (KP::rightKey, ctrl, 0), 0, 4, 1, 0, 4, {}, false },
        { "alt+down", KP (KP::downKey, alt, 0), 0, 4, 1, 0, 4, {}, false },
        { "space", KP (KP::spaceKey, none, ' '), 0, 4, 1, 0, 4, {}, false },
        { "shift+space", KP (KP::spaceKey, shift, ' '), 0, 4, 1, 0, 4, {}, false },
        { "shift+M mutes", KP ('m', shift, 'M'), 3, 4, 1, 3, 4, { "mute 3 1" }, true },
        { "s solos", KP ('s', none, 's'), 2, 4, 1, 2, 4, { "solo 2 1" }, true },
        { "g generates", KP ('g', none, 'g'), 1, 4, 1, 1, 4, { "generate" }, true },
        { "shift+G generates", KP ('g', shift, 'G'), 1, 4, 1, 1, 4, { "generate" }, true },
        { "e edits", KP ('e', none, 'e'), 4, 4, 1, 4, 4, { "edit 4" }, true },
        { "l locks", KP ('l', none, 'l'), 6, 4, 1, 6, 4, { "lock 6 1" }, true },
        { "other letter", KP ('x', none, 'x'), 0, 4, 1, 0, 4, {}, false },
        { "escape", KP (KP::escapeKey), 0, 4, 1, 0, 4, {}, false },
        { "f1", KP (KP::F1Key), 0, 4, 1, 0, 4, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GridFixture f;
        f.showOnScreen();
        if (c.density6 == 2)
        {
            f.grid.trackDensity[6] = 2;
            f.grid.rows[6]->setDensity (2);
        }
        f.grid.setSelection (c.track, c.step);
        f.events.clear();

        // The key is sent straight to keyPressed with the grid as origin, and the test checks the
        // return value, the selection, the events, and that the new cell shows as selected.
        EXPECT_EQ (f.grid.keyPressed (c.key, &f.grid), c.consumed);
        EXPECT_EQ (f.grid.selectedTrack, c.expectTrack);
        EXPECT_EQ (f.grid.selectedStep, c.expectStep);
        EXPECT_EQ (f.events, c.events) << f.events.joinIntoString (", ");
        EXPECT_TRUE (f.cell (c.expectTrack, c.expectStep)->selected);
    }
}

// Letters are matched without regard to case, and mute, solo and lock each toggle on the selected
// track. Locking reaches the row, its cells and its randomize button as well.
TEST (SequencerGridTests, LetterKeysChangeTheRowsState)
{
    GridFixture f;
    f.showOnScreen();
    f.grid.setSelection (3, 0);

    // Shift does not block letter keys the way it blocks arrows and Return.
    EXPECT_TRUE (f.grid.keyPressed (juce::KeyPress ('m', juce::ModifierKeys (juce::ModifierKeys::shiftModifier), 'M'), &f.grid));
    EXPECT_TRUE (f.grid.rows[3]->muted);
    EXPECT_TRUE (f.cell (3, 0)->muted);
    EXPECT_TRUE (f.grid.keyPressed (juce::KeyPress ('m', {}, 'm'), &f.grid));
    EXPECT_FALSE (f.grid.rows[3]->muted);

    EXPECT_TRUE (f.grid.keyPressed (juce::KeyPress ('S', {}, 'S'), &f.grid));
    EXPECT_TRUE (f.grid.rows[3]->solo);

    EXPECT_TRUE (f.grid.keyPressed (juce::KeyPress ('L', {}, 'L'), &f.grid));
    EXPECT_TRUE (f.grid.trackLocked[3]);
    EXPECT_TRUE (f.grid.rows[3]->locked);
    EXPECT_TRUE (f.cell (3, 7)->locked);
    EXPECT_FALSE (f.grid.rows[3]->randomizeButton.isEnabled());
    EXPECT_TRUE (f.grid.keyPressed (juce::KeyPress ('l', {}, 'l'), &f.grid));
    EXPECT_FALSE (f.grid.trackLocked[3]);
    EXPECT_FALSE (f.cell (3, 7)->locked);

    EXPECT_EQ (f.events, juce::StringArray ({ "select 3 0", "mute 3 1", "mute 3 0", "solo 3 1", "lock 3 1", "lock 3 0" }));
}

// Switching a cell on forces its velocity to 1.0 and keeps its probability, so 0.3/0.75 reports
// "on 1.00 0.75". Switching it off keeps the velocity it had, here 0.60.
TEST (SequencerGridTests, ReturnTogglesTheSelectedCell)
{
    GridFixture f;
    f.showOnScreen();
    f.grid.setSelection (1, 5);
    f.cell (1, 5)->velocity = 0.3f;
    f.cell (1, 5)->probability = 0.75f;
    f.events.clear();

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    // Return toggles the selected cell and reports it through onStepToggled with the values after
    // the change.
    EXPECT_TRUE (f.grid.keyPressed (returnKey, &f.grid));
    EXPECT_TRUE (f.cell (1, 5)->active);
    EXPECT_FLOAT_EQ (f.cell (1, 5)->velocity, 1.0f);
    f.cell (1, 5)->velocity = 0.6f;
    EXPECT_TRUE (f.grid.keyPressed (returnKey, &f.grid));
    EXPECT_FALSE (f.cell (1, 5)->active);
    EXPECT_EQ (f.events, juce::StringArray ({ "step 1 5 on 1.00 0.75", "step 1 5 off 0.60 0.75" }));

    // With shift it is not the toggle key.
    EXPECT_FALSE (f.grid.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), &f.grid));
    EXPECT_FALSE (f.cell (1, 5)->active);
}

// On a locked track Return is still consumed, so it does not fall through to other handlers, but
// the cell stays off and nothing is reported.
TEST (SequencerGridTests, ReturnOnALockedTrackIsConsumedAndChangesNothing)
{
    GridFixture f;
    f.showOnScreen();
    f.grid.setSelection (2, 3);
    f.grid.setTrackLocked (2, true);
    f.events.clear();

    EXPECT_TRUE (f.grid.keyPressed (juce::KeyPress (juce::KeyPress::returnKey), &f.grid));
    EXPECT_FALSE (f.cell (2, 3)->active);
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");
}

// Turning the density combo down from 2 to 1 halves the row to 32 cells and clamps selected step
// 60 to 31.
TEST (SequencerGridTests, DensityDropReclampsTheCursorAndReturnNeverReachesAMissingCell)
{
    GridFixture f;
    f.showOnScreen();
    f.grid.rows[1]->densityCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (f.grid.trackDensity[1], 2);
    f.grid.setSelection (1, 60);

    // A synchronous notification makes the combo's change reach trackDensity before the next line
    // reads it.
    f.grid.rows[1]->densityCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (f.grid.trackDensity[1], 1);
    EXPECT_EQ (f.grid.selectedStep, 31);

    // Even if the cursor points past the row (an owner wrote it), Return reports nothing.
    f.grid.selectedStep = 60;
    f.events.clear();
    // Return with the cursor past the end of the row is consumed but toggles nothing, so no cell
    // of track 1 turns on and no event fires.
    EXPECT_TRUE (f.grid.keyPressed (juce::KeyPress (juce::KeyPress::returnKey), &f.grid));
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");
    for (const auto& s : f.grid.getPatternData()[1])
        EXPECT_FALSE (s.active);
}

// Gaining focus sets hasFocus, marks the selected cell and paints an accent-tinted outline along
// the edge; losing focus removes the outline but keeps the selection.
TEST (SequencerGridTests, FocusShowsTheCursorAndTheOutline)
{
    GridFixture f;
    f.showOnScreen();
    f.grid.selectedTrack = 4;
    f.grid.selectedStep = 9;
    f.grid.focusGained (juce::Component::focusChangedDirectly);
    EXPECT_TRUE (f.grid.hasFocus);
    EXPECT_TRUE (f.cell (4, 9)->selected);
    EXPECT_FALSE (f.cell (0, 0)->selected);
    EXPECT_TRUE (f.events.isEmpty());

    auto image = snapshot (f.grid);
    // Pixel (500, 0) lies on the top edge, where the outline is blended over the panel colour.
    EXPECT_COLOUR_NEAR (image.getPixelAt (500, 0), Theme::Colors::bgPanel.overlaidWith (Theme::Colors::accentPrimary.withAlpha ((juce::uint8) 0x4C)), 3);

    f.grid.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FALSE (f.grid.hasFocus);
    EXPECT_TRUE (f.cell (4, 9)->selected);
    image = snapshot (f.grid);
    EXPECT_COLOUR_NEAR (image.getPixelAt (500, 0), Theme::Colors::bgPanel, 2);
}

//==============================================================================
TEST (SequencerGridTests, RowNotificationsReachTheGrid)
{
    // Each row control is expected to reach the grid's matching callback in order. A cell click
    // reports "select" before "step", and a double-click on the row reports "edit" just as the
    // edit button does.
    GridFixture f;
    auto& row = *f.grid.rows[4];

    f.cell (4, 2)->velocity = 0.5f;
    f.cell (4, 2)->mouseDown (mouseEventFor (*f.cell (4, 2), leftButton));
    row.muteButton.onClick();
    row.soloButton.onClick();
    row.editButton.onClick();
    row.mouseDoubleClick (mouseEventFor (row, leftButton));
    // A menu result on a cell comes out as a "params" report for that cell.
    f.cell (4, 2)->handleMenuResult (204);
    f.cell (4, 6)->onStepSelected (4, 6);
    row.densityCombo.setSelectedId (2, juce::sendNotificationSync);
    row.lockButton.onClick();

    EXPECT_EQ (f.events, juce::StringArray ({
        "select 4 2", "step 4 2 on 0.50 1.00", "mute 4 1", "solo 4 1", "edit 4", "edit 4", "params 4 2 4 1.00",
        "select 4 6", "density 4 2", "lock 4 1" }));
    EXPECT_EQ (f.grid.selectedTrack, 4);
    EXPECT_EQ (f.grid.selectedStep, 6);
    EXPECT_EQ (f.grid.trackDensity[4], 2);
    EXPECT_EQ (row.stepButtons.size(), 64);
    EXPECT_TRUE (f.grid.trackLocked[4]);

    // After the lock, a cell click and even a direct row toggle produce no event, so the grid
    // itself drops toggles on locked tracks.
    f.events.clear();
    row.stepButtons[0]->mouseDown (mouseEventFor (*row.stepButtons[0], leftButton));
    row.onStepToggled (4, 1, true); // even a forwarded toggle is dropped while locked
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");
}

// setTrackLocked updates trackLocked, the row, its icon and every cell without firing
// onLockChanged; the out-of-range tracks 7 and -1 are ignored.
TEST (SequencerGridTests, SetTrackLockedLocksRowAndCellsSilently)
{
    GridFixture f;
    f.grid.setTrackLocked (5, true);
    EXPECT_TRUE (f.grid.trackLocked[5]);
    EXPECT_TRUE (f.grid.rows[5]->locked);
    EXPECT_EQ (f.grid.rows[5]->lockButton.iconType, (int) IconButton::Lock);
    for (auto* b : f.grid.rows[5]->stepButtons)
        EXPECT_TRUE (b->locked);
    f.grid.setTrackLocked (7, true);
    f.grid.setTrackLocked (-1, true);
    f.grid.setTrackLocked (5, false);
    EXPECT_FALSE (f.cell (5, 0)->locked);
    EXPECT_TRUE (f.events.isEmpty());
}

//==============================================================================
TEST (SequencerGridTests, OwnFillKeepsItsFixedCellsAndAccentsAcrossManyRuns)
{
    // Runs the same checks at density 1 and 2; the fixed cells scale with density, so track 1's
    // fixed step 24 becomes 48 at density 2.
    for (int density : { 1, 2 })
    {
        SCOPED_TRACE (density);
        GridFixture f;
        for (int t : { 0, 1 })
        {
            f.grid.trackDensity[t] = density;
            f.grid.rows[t]->setDensity (density);
        }
        const auto d = density;
        // Accented cells, one on and one off, whatever the fill would do there.
        auto* accentOn = f.cell (1, 8 * d);
        // Accented cells keep their state and velocity through every fill; this one sits on a
        // fixed cell, 8*d, and still stays off.
        accentOn->accent = true;
        accentOn->active = false;
        accentOn->velocity = 0.1f;
        auto* accentOff = f.cell (0, 5);
        accentOff->accent = true;
        accentOff->active = true;
        accentOff->velocity = 0.05f;

        // A hundred fills make a rare break of these rules likely to show.
        for (int run = 0; run < 100; ++run)
        {
            f.events.clear();
            f.grid.rows[1]->randomizeButton.onClick();
            f.grid.rows[0]->randomizeButton.onClick();
            // Each click reports onBeforeRandomize before onPatternChanged, so the owner can
            // capture the old pattern first.
            ASSERT_EQ (f.events, juce::StringArray ({ "before", "pattern", "before", "pattern" }));

            // Fixed cells: track 1's step 24*d is always on, as are track 0's first d cells, one
            // beat position at either density.
            EXPECT_TRUE (f.cell (1, 24 * d)->active);
            for (int i = 0; i < d; ++i)
                EXPECT_TRUE (f.cell (0, i)->active);
            EXPECT_FALSE (accentOn->active);
            EXPECT_FLOAT_EQ (accentOn->velocity, 0.1f);
            EXPECT_TRUE (accentOff->active);
            EXPECT_FLOAT_EQ (accentOff->velocity, 0.05f);

            // Fill-placed cells without an accent get velocities in 0.6..1.0.
            for (int t : { 0, 1 })
                for (auto* b : f.grid.rows[t]->stepButtons)
                    if (b->active && ! b->accent)
                    {
                        EXPECT_GE (b->velocity, 0.6f);
                        EXPECT_LE (b->velocity, 1.0f);
                    }
        }
    }
}

TEST (SequencerGridTests, OwnFillHitRatesFollowEachTracksThreshold)
{
    // Share of active cells over many fills, forced cells left out: 0.21, 0.15, 0.45, then 0.30.
    const double expected[] = { 0.21, 0.15, 0.45, 0.30, 0.30, 0.30, 0.30 };
    // One fixture is refilled 100 times per track, roughly 3000 counted cells each, so a tolerance
    // of 0.04 leaves room for chance.
    GridFixture f;
    for (int t = 0; t < 7; ++t)
    {
        int hits = 0, cells = 0;
        for (int run = 0; run < 100; ++run)
        {
            f.grid.rows[t]->randomizeButton.onClick();
            for (auto* b : f.grid.rows[t]->stepButtons)
            {
                // Fixed cells are always on, so they would inflate the share; track 0 step 0 and
                // track 1 steps 8 and 24 are skipped.
                if ((t == 0 && b->step == 0) || (t == 1 && (b->step == 8 || b->step == 24)))
                    continue;
                ++cells;
                hits += b->active ? 1 : 0;
            }
        }
        EXPECT_NEAR ((double) hits / cells, expected[t], 0.04) << "track " << t;
    }
}

// Without an owner handler a locked track is not filled. Once onRandomizeTrack is set, every
// request goes to the owner, locked track 2 included, and the grid fills nothing and fires neither
// "before" nor "pattern".
TEST (SequencerGridTests, OwnFillSkipsLockedTracksAndGivesWayToTheOwner)
{
    GridFixture f;
    f.grid.setTrackLocked (2, true);
    // The button is disabled while locked, so the row callback is called directly to reach the
    // grid's own check.
    f.grid.rows[2]->onRandomizeClicked (2); // the row's button is disabled; the grid checks too
    EXPECT_TRUE (f.events.isEmpty());
    for (const auto& s : f.grid.getPatternData()[2])
        EXPECT_FALSE (s.active);

    juce::Array<int> requested;
    f.grid.onRandomizeTrack = [&] (int t) { requested.add (t); };
    f.grid.rows[2]->onRandomizeClicked (2);
    f.grid.rows[3]->randomizeButton.onClick();
    EXPECT_EQ (requested, juce::Array<int> ({ 2, 3 }));
    EXPECT_TRUE (f.events.isEmpty()) << f.events.joinIntoString (", ");
    for (const auto& track : f.grid.getPatternData())
        for (const auto& s : track)
            EXPECT_FALSE (s.active);
}

//==============================================================================
TEST (SequencerGridTests, RowsStandInScreenOrder)
{
    // With a 1000x400 grid, rows are 976 wide after 12 px side margins and 48 tall below a 24 px
    // header, stacked in the order 5, 4, 3, 6, 2, 1, 0.
    SequencerGrid grid;
    grid.setBounds (0, 0, 1000, 400);
    const int order[] = { 5, 4, 3, 6, 2, 1, 0 };
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ (grid.rows[order[k]]->getBounds(), juce::Rectangle<int> (12, 24 + 48 * k, 976, 48)) << k;

    // Too little height: the header, then the rows take what is left in screen order.
    grid.setSize (20, 100);
    // At 20x100 the width left is below zero, so rows get width 0. The first row still gets its
    // full 48, the second gets the 10 that remain, and later rows get nothing.
    EXPECT_EQ (grid.rows[5]->getBounds(), juce::Rectangle<int> (12, 24, 0, 48));
    EXPECT_EQ (grid.rows[4]->getBounds(), juce::Rectangle<int> (12, 72, 0, 10));
    EXPECT_EQ (grid.rows[3]->getHeight(), 0);
    EXPECT_EQ (grid.rows[0]->getHeight(), 0);
}

TEST (SequencerGridTests, ClockPeriodIsOneThirtySecondNote)
{
    // One beat is 60000/bpm ms and a thirty-second note is an eighth of that, truncated: 120 gives
    // 62.5, so 62; 128 gives 58.59, so 58. A very high tempo still gives at least 1.
    const std::pair<double, int> cases[] = { { 120.0, 62 }, { 30.0, 250 }, { 300.0, 25 }, { 128.0, 58 }, { 1.0e6, 1 } };
    for (auto [bpm, ms] : cases)
        EXPECT_EQ (SequencerGrid::clockPeriodMs (bpm), ms) << bpm;
}

// With 16 steps, positions run 0..31; row 2 at density 2 has 32 cells and follows the position,
// while density-1 rows show position / 2, so 31 puts row 0 on 15.
TEST (SequencerGridTests, OwnClockAdvancesAndWrapsThePlayheadByDensity)
{
    GridFixture f;
    f.grid.setNumSteps (16);
    f.grid.trackDensity[2] = 2;
    f.grid.rows[2]->setDensity (2);
    f.grid.playPosition = 30;

    f.grid.timerCallback();
    EXPECT_EQ (f.grid.playPosition, 31);
    EXPECT_EQ (playheadCell (*f.grid.rows[2]), 31);
    EXPECT_EQ (playheadCell (*f.grid.rows[0]), 15);

    f.grid.timerCallback();
    // From 31 the next tick wraps to 0, and the clock fires no callbacks.
    EXPECT_EQ (f.grid.playPosition, 0);
    EXPECT_EQ (playheadCell (*f.grid.rows[2]), 0);
    EXPECT_EQ (playheadCell (*f.grid.rows[6]), 0);
    EXPECT_TRUE (f.events.isEmpty());
}

// Tempo follows the host only beyond 0.1 BPM and is clamped to 300. The timer starts only while
// isPlaying is set, at the period for the new tempo. A stopped transport clears every playhead.
TEST (SequencerGridTests, EditorTimerStandInDrivesTempoAndPlayhead)
{
    GridFixture f;
    f.grid.trackDensity[2] = 2;
    f.grid.rows[2]->setDensity (2);
    EditorTimerStandIn editor { f.grid };

    editor.tick (120.05, true, 1.5); // tempo within 0.1: kept; 1.5 beats = position 12
    EXPECT_DOUBLE_EQ (f.grid.bpm, 120.0);
    EXPECT_EQ (f.grid.playPosition, 12);
    EXPECT_EQ (playheadCell (*f.grid.rows[2]), 12);
    for (int t : { 0, 1, 3, 4, 5, 6 })
        EXPECT_EQ (playheadCell (*f.grid.rows[t]), 6);

    // 1000 is clamped to 300, but isPlaying is false, so no timer starts; 65 wraps to 1, which
    // density-1 rows show as cell 0.
    editor.tick (1000.0, true, 8.0 + 1.0 / 8.0); // past the end wraps: 65 mod 64
    EXPECT_DOUBLE_EQ (f.grid.bpm, 300.0);
    EXPECT_FALSE (f.grid.isTimerRunning());
    EXPECT_EQ (f.grid.playPosition, 1);
    EXPECT_EQ (playheadCell (*f.grid.rows[2]), 1);
    EXPECT_EQ (playheadCell (*f.grid.rows[0]), 0);

    // The stored bpm is 300, so 120 counts as a change and restarts the timer at 62 ms.
    f.grid.isPlaying = true;
    editor.tick (120.0, true, 0.0);
    EXPECT_TRUE (f.grid.isTimerRunning());
    EXPECT_EQ (f.grid.getTimerInterval(), 62);
    f.grid.stopTimer();

    editor.tick (120.0, false, 3.0);
    EXPECT_EQ (f.grid.playPosition, -1);
    for (auto* row : f.grid.rows)
        EXPECT_EQ (playheadCell (*row), -1);
    EXPECT_TRUE (f.events.isEmpty());
}

// Samples rows 4..19 of the header band: each beat number must leave ink within 10 px of its
// expected x and none in the 60 px after it, and the area left of the cells stays blank.
TEST (SequencerGridTests, PaintsBeatNumbersAboveTheCells)
{
    // W = 976, header 222, R = 754, c = (754 - 46 - 62) / 32 = 20.1875, pitch 22.1875:
    // "1" at x 234, "2" at 322, ..., "8" at 855.
    SequencerGrid grid;
    grid.setBounds (0, 0, 1000, 400);
    const auto image = snapshot (grid);
    auto drawn = [&] (int x0, int x1)
    {
        for (int y = 4; y < 20; ++y)
            for (int x = x0; x < x1; ++x)
                if (! coloursNear (image.getPixelAt (x, y), Theme::Colors::bgPanel, 12))
                    return true;
        return false;
    };
    for (int beat = 0; beat < 8; ++beat)
    {
        // Beat n starts four cells after beat n-1, so x = 234 + 88.75 n, truncated: 322 for the
        // second label.
        const int x = (int) (234 + beat * 4 * 22.1875);
        EXPECT_TRUE (drawn (x, x + 10)) << beat + 1;
        EXPECT_FALSE (drawn (x + 20, x + 80)) << beat + 1;
    }
    EXPECT_FALSE (drawn (12, 230));
    // The panel is painted with rounded corners, so the corner pixel stays transparent, while a
    // pixel a few px in near the bottom edge is panel colour.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);      // rounded corner
    EXPECT_COLOUR_NEAR (image.getPixelAt (6, 390), Theme::Colors::bgPanel, 1);
}

// The image to look at: every track with a pattern, HH 1 at density 2, a selection, a locked
// track and the playhead at position 12.
TEST (SequencerGridTests, SnapshotForReview)
{
    // Builds a scene in which every feature shows at once and saves it as two images, the whole
    // grid and its left part at twice the scale.
    GridFixture f;
    f.grid.rows[2]->densityCombo.setSelectedId (2, juce::sendNotificationSync);
    auto pattern = f.grid.getPatternData();
    for (int t = 0; t < 7; ++t)
        for (int i = 0; i < pattern[t].size(); ++i)
        {
            const auto beatLength = 4 * f.grid.trackDensity[t];
            // Track 0 hits on every beat, track 1 on every second beat's offbeat and track 2 on
            // every other cell; the remaining tracks follow (i*(t+3)) % 7.
            const bool on = t == 0 ? i % beatLength == 0
                          : t == 1 ? i % (2 * beatLength) == beatLength
                          : t == 2 ? i % 2 == 0
                          : (i * (t + 3)) % 7 == 0;
            // Velocity cycles through seven levels from 0.4 to 1.0, and cells with i % 9 == 4 get
            // probability 0.5, so both shadings appear in the image.
            pattern.getReference (t).getReference (i) = { on, 0.4f + 0.6f * (float) ((i * 5 + t) % 7) / 6.0f, (i % 9 == 4) ? 0.5f : 1.0f };
        }
    f.grid.setPatternData (pattern);
    f.grid.setSelection (4, 10);
    f.grid.setTrackLocked (3, true);
    f.grid.rows[5]->setMuted (true);
    EditorTimerStandIn editor { f.grid };
    // 1.5 beats puts the playhead at position 12, which is cell 12 on density-2 track 2 and cell 6
    // on the rest.
    editor.tick (120.0, true, 1.5);

    saveSnapshot (snapshot (f.grid), "grid-1000x400");
    // The 520-wide left part holds the row headers and the first cells, rendered at scale 2.
    saveSnapshot (f.grid.createComponentSnapshot ({ 0, 0, 520, 400 }, true, 2.0f), "grid-left-x2");

    EXPECT_EQ (playheadCell (*f.grid.rows[2]), 12);
    EXPECT_EQ (playheadCell (*f.grid.rows[0]), 6);
}
