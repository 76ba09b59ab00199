/*
 * Checks the defaults of a step and of a track, the arithmetic that turns a track's step count,
 * density and resolution into a cell count, cell start times and a loop length in beats, which of
 * those values count as playable, and the test helpers' fake play head, message pump and test home
 * folder.
 */
#include "TrackData.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST (TrackModel, StepAndTrackDefaults)
{
    TrackStep s;
    EXPECT_FALSE (s.active);
    EXPECT_EQ (s.velocity, 100.0f);
    EXPECT_EQ (s.probability, 1.0f);
    EXPECT_EQ (s.ratchet, 1);
    EXPECT_FALSE (s.locked);

    TrackData t;
    EXPECT_EQ (t.steps.size(), 64u);
    EXPECT_EQ (t.numSteps, 32);
    EXPECT_EQ (t.resolution, 1);
    EXPECT_EQ (t.density, 1);
    EXPECT_FALSE (t.muted);
    EXPECT_FALSE (t.soloed);
    EXPECT_EQ (t.shuffleType, 0);
    EXPECT_EQ (t.shuffleAmount, 0.0f);
    EXPECT_EQ (t.nudgeMs, 0.0f);
    EXPECT_EQ (t.velocityScale, 1.0f);
    EXPECT_EQ (t.velocityMin, 0.0f);
    EXPECT_EQ (t.velocityMax, 1.0f);
    EXPECT_EQ (t.humanize, 0.0f);
    for (auto& st : t.steps)
    {
        EXPECT_FALSE (st.active);
        EXPECT_EQ (st.velocity, 100.0f);
    }
}

TEST (TrackModel, CellArithmetic)
{
    // Each case is a track setting and one cell to look up. Density multiplies the cell count and
    // shortens each cell, so the loop length stays the same: 16 steps at density 2 give 32 cells,
    // cell 1 starting at 0.125 beats, and still a 4-beat loop. Resolution 2 doubles the cell
    // length: with 16 steps, cell 3 starts at 1.5 beats and the loop is 8 beats.
    struct Case { int numSteps, density, resolution, cell; double start; int cells; double loop; };
    const Case cases[] = {
        { 16, 1, 1, 1,  0.25,  16, 4.0 },   // a sixteenth per cell
        { 16, 2, 1, 1,  0.125, 32, 4.0 },   // a thirty-second per cell, same loop
        { 32, 1, 1, 31, 7.75,  32, 8.0 },
        { 64, 2, 1, 64, 8.0,   128, 16.0 }, // 128 cells, only 64 stored
        { 16, 1, 2, 3,  1.5,   16, 8.0 },   // restored resolution divides the cell rate
    };
    for (auto& c : cases)
    {
        TrackData t;
        t.numSteps = c.numSteps;
        t.density = c.density;
        t.resolution = c.resolution;
        EXPECT_EQ (t.getNumCells(), c.cells);
        EXPECT_DOUBLE_EQ (t.getCellStartBeats (c.cell), c.start);
        EXPECT_DOUBLE_EQ (t.getLoopLengthBeats(), c.loop);
        EXPECT_TRUE (t.isPlayable());
    }
}

TEST (TrackModel, OutOfRangeValuesAreNotPlayable)
{
    // Each row is numSteps, density, resolution. Step counts of 0, 65 and -4, densities of 0 and
    // 3, and a resolution of 0 must each make the track unplayable.
    const int bad[][3] = { { 0, 1, 1 }, { 65, 1, 1 }, { 16, 0, 1 }, { 16, 3, 1 }, { 16, 1, 0 }, { -4, 1, 1 } };
    for (auto& b : bad)
    {
        TrackData t;
        t.numSteps = b[0];
        t.density = b[1];
        t.resolution = b[2];
        EXPECT_FALSE (t.isPlayable()) << b[0] << " " << b[1] << " " << b[2];
    }
}

TEST (TestHelpers, FakePlayHeadAndMessagePump)
{
    testing_helpers::FakePlayHead head;
    head.setPlaying (true);
    head.setPpq (2.5);
    auto pos = head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_EQ (*pos->getBpm(), 120.0);
    EXPECT_EQ (*pos->getPpqPosition(), 2.5);
    // Once valid is cleared, the fake head reports no position at all, not a stopped one.
    head.valid = false;
    EXPECT_FALSE (head.getPosition().hasValue());

    bool ran = false;
    juce::MessageManager::callAsync ([&] { ran = true; });
    EXPECT_TRUE (testing_helpers::pumpMessages (2000, [&] { return ran; }));

    // The helpers point the user home directory at the test home, so the two must be the same
    // folder.
    auto home = testing_helpers::getTestHome();
    EXPECT_TRUE (home.isDirectory());
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory), home);
}
