/*
 * Drives the track edit panel's display parts with no window. The velocity lane gets synthetic
 * mouse presses, drags and releases, and LaneSpy records the callbacks it fires. The waveform,
 * groove and Euclidean displays are checked through their static helpers and by rendering them to
 * images and comparing pixels. Before each lane test the fixture sets a 300 x 210 size with 32
 * velocities of 0.5, all active, and every cell index and velocity below is worked out from that
 * size.
 */
#include "TrackEditPanel.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
// Builds a left-button event at (x, y) with c as both the event and originating component, so the
// point is already in the lane's own coordinates.
juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> pos ((float) x, (float) y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, 1, false);
}

juce::Image render (juce::Component& c)
{
    // jmax keeps the image at least 1 x 1, so a 0 x 0 component still renders. The image starts
    // cleared, so unpainted pixels match across renders.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Images of different sizes are never equal; otherwise every pixel is compared.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Counts what a velocity lane reports.
struct LaneSpy
{
    // started and ended count onEditStarted and onEditEnded; changes keeps each onVelocityChanged
    // call in order.
    int started = 0, ended = 0;
    struct Change { int step; float velocity; bool activate; };
    std::vector<Change> changes;

    void attach (TrackEditPanel::VelocityDisplay& lane)
    {
        lane.onEditStarted = [this] { ++started; };
        lane.onEditEnded = [this] { ++ended; };
        lane.onVelocityChanged = [this] (int s, float v, bool a) { changes.push_back ({ s, v, a }); };
    }
};

// A lane the size the panel gives it at 1000 x 300: 300 x 210, 32 cells.
struct Lane : public ::testing::Test
{
    TrackEditPanel::VelocityDisplay lane;
    LaneSpy spy;

    void SetUp() override
    {
        lane.setSize (300, 210);
        lane.velocities.assign (32, 0.5f);
        lane.activeSteps.assign (32, true);
        spy.attach (lane);
    }

    void press (int x, int y) { lane.mouseDown (mouseAt (lane, x, y)); }
    void drag (int x, int y) { lane.mouseDrag (mouseAt (lane, x, y)); }
    void release (int x, int y) { lane.mouseUp (mouseAt (lane, x, y)); }
};
}

//==============================================================================
TEST_F (Lane, PressMapsPositionToCellAndVelocity)
{
    // Cell is (x - 8) / 8.875 rounded down and clamped to 0..31; velocity is 1 - (y - 12) / 186,
    // clamped between 0.1 and 1. For example, x 100 gives 92 / 8.875 = 10.4, so cell 10, and y 105
    // gives 1 - 93/186 = 0.5.
    struct Case { int x, y, cell; float velocity; };
    // Area: x 8..292 (32 columns of 8.875), y 12..198 (186 high).
    const Case cases[] = {
        { 2, 12, 0, 1.0f },        // left of the area: first cell; top edge: full velocity
        { 20, 0, 1, 1.0f },        // above the area is capped at 1
        { 100, 105, 10, 0.5f },    // middle height is half velocity
        { 150, 198, 16, 0.1f },    // the bottom edge gives the floor of 0.1
        { 150, 400, 16, 0.1f },    // below the area too
        { 291, 50, 31, 1.0f - 38.0f / 186.0f },
        { 1000, 50, 31, 1.0f - 38.0f / 186.0f },   // beyond the right edge: the last cell
        { -5000, 50, 0, 1.0f - 38.0f / 186.0f },
    };

    for (const auto& c : cases)
    {
        spy.changes.clear();
        press (c.x, c.y);
        release (c.x, c.y);
        ASSERT_EQ (spy.changes.size(), 1u) << c.x << "," << c.y;
        EXPECT_EQ (spy.changes[0].step, c.cell) << c.x << "," << c.y;
        EXPECT_NEAR (spy.changes[0].velocity, c.velocity, 1.0e-5f) << c.x << "," << c.y;
        EXPECT_TRUE (spy.changes[0].activate);
        // The lane also stores the new value itself, not only in the callback.
        EXPECT_FLOAT_EQ (lane.velocities[(size_t) c.cell], spy.changes[0].velocity);
    }
}

TEST_F (Lane, SameCellFiltersSmallChangesButAnotherCellAlwaysApplies)
{
    press (20, 12);                              // cell 1, velocity 1.0
    ASSERT_EQ (spy.changes.size(), 1u);

    // The press set cell 1 to 1.0. Here 1 - 2/186 is about 0.989, within 0.02, so no change is
    // reported.
    drag (21, 14);                               // 1 - 2/186: within 0.02 of the last value
    drag (22, 15);                               // 1 - 3/186 = 0.9839: still within
    EXPECT_EQ (spy.changes.size(), 1u);
    EXPECT_FLOAT_EQ (lane.velocities[1], 1.0f);

    // 5/186 is about 0.027, more than 0.02 below the last applied 1.0, so this change applies.
    drag (21, 17);                               // 1 - 5/186 = 0.973: more than 0.02 away
    ASSERT_EQ (spy.changes.size(), 2u);
    EXPECT_EQ (spy.changes[1].step, 1);
    EXPECT_NEAR (spy.changes[1].velocity, 1.0f - 5.0f / 186.0f, 1.0e-6f);

    // x 30 gives 22 / 8.875 = 2.48, so cell 2. Moving to another cell reports a change even at the
    // same height.
    drag (30, 17);                               // cell 2, same height: a new cell always applies
    drag (21, 17);                               // back to cell 1 at its stored value: applies again
    ASSERT_EQ (spy.changes.size(), 4u);
    EXPECT_EQ (spy.changes[2].step, 2);
    EXPECT_EQ (spy.changes[3].step, 1);

    release (21, 17);
    EXPECT_EQ (spy.started, 1);
    EXPECT_EQ (spy.ended, 1);
}

TEST_F (Lane, StartAndEndFireOncePerPressAndResetTheEditState)
{
    for (int round = 1; round <= 2; ++round)
    {
        // A press with velocities present starts a drag.
        press (50, 50);
        EXPECT_TRUE (lane.isDragging);
        drag (80, 60);
        drag (120, 90);
        release (120, 90);
        EXPECT_FALSE (lane.isDragging);
        // Release clears the last edited cell to -1, so the next press starts fresh and no old
        // cell's filter carries over.
        EXPECT_EQ (lane.lastEditedStep, -1);
        EXPECT_EQ (spy.started, round);
        EXPECT_EQ (spy.ended, round);
    }

    // A release or a drag without a press does nothing.
    release (10, 10);
    // Each round hits three cells (x 50, 80 and 120 give cells 4, 8 and 12), each a new cell, so 6
    // changes over two rounds. The stray release and drag add none.
    drag (10, 10);
    EXPECT_EQ (spy.ended, 2);
    EXPECT_EQ (spy.changes.size(), 6u);
}

TEST_F (Lane, PressOnInactiveCellActivatesIt)
{
    lane.activeSteps[5] = false;
    // x 53 gives 45 / 8.875 = 5.07, so cell 5.
    press (8 + 5 * 9, 100);
    release (8 + 5 * 9, 100);
    ASSERT_EQ (spy.changes.size(), 1u);
    EXPECT_EQ (spy.changes[0].step, 5);
    EXPECT_TRUE (spy.changes[0].activate);
    EXPECT_TRUE (lane.activeSteps[5]);

    // Flags shorter than the velocities: the cell is edited, the flags are left alone.
    lane.activeSteps.assign (3, false);
    // Cell 31 lies past the three flags, so it is edited but the flags keep their size.
    press (291, 100);
    EXPECT_EQ (spy.changes.back().step, 31);
    EXPECT_EQ (lane.activeSteps.size(), 3u);
}

TEST_F (Lane, NoVelocitiesMeansNoEvents)
{
    // With no velocities a press starts nothing: no callbacks and no drag.
    lane.velocities.clear();
    lane.activeSteps.clear();
    press (50, 50);
    drag (60, 60);
    release (60, 60);
    EXPECT_EQ (spy.started, 0);
    EXPECT_EQ (spy.ended, 0);
    EXPECT_TRUE (spy.changes.empty());
    EXPECT_FALSE (lane.isDragging);
}

TEST_F (Lane, LaneWithoutDrawingAreaIgnoresTheMouse)
{
    // 20 x 20 has no height for bars, 0 x 0 nothing at all, 16 x 100 no width, 100 x 24 no height.
    for (auto size : { juce::Point<int> (20, 20), juce::Point<int> (0, 0), juce::Point<int> (16, 100),
                       juce::Point<int> (100, 24) })
    {
        // The drawing area is inset 8 pixels on each side and 12 above and below, so 16 wide
        // leaves no width and 24 high leaves no height.
        lane.setSize (size.x, size.y);
        lane.velocities.assign (8, 0.5f);
        for (auto y : { 0, 12, 24, 100 })
        {
            press (size.x / 2, y);
            drag (size.x, y);
            // A direct edit call must also change nothing, and every value must stay exactly 0.5,
            // which rules out NaN or infinite values from an empty area.
            lane.editStepAtPosition (8, 12);
            release (size.x, y);
        }
        EXPECT_EQ (spy.started, 0);
        EXPECT_EQ (spy.ended, 0);
        EXPECT_TRUE (spy.changes.empty());
        for (auto v : lane.velocities)
            EXPECT_TRUE (std::isfinite (v) && v == 0.5f);

        // It still paints, its background only.
        auto image = render (lane);
        // A 0 x 0 lane still renders into the 1-pixel-wide image that render makes.
        EXPECT_EQ (image.getWidth(), juce::jmax (1, size.x));
    }
}

//==============================================================================
TEST (WaveformDisplay, NameIsShortenedOnlyAboveTwentyCharacters)
{
    using WD = TrackEditPanel::WaveformDisplay;
    // Names longer than 20 characters keep their first 17 and gain "...", 20 characters in all. A
    // name of exactly 20 is shown whole.
    const juce::String twentyFour ("abcdefghijklmnopqrstuvwx");
    EXPECT_EQ (WD::getShownName (twentyFour), juce::String ("abcdefghijklmnopq..."));
    EXPECT_EQ (WD::getShownName ("abcdefghijklmnopqrst"), juce::String ("abcdefghijklmnopqrst"));
    EXPECT_EQ (WD::getShownName ("abcdefghijklmnopqrstu"), juce::String ("abcdefghijklmnopq..."));
    EXPECT_EQ (WD::getShownName (""), juce::String());

    // Durations are shown with two decimals and an "s".
    EXPECT_EQ (WD::formatDuration (0.5), juce::String ("0.50s"));
    EXPECT_EQ (WD::formatDuration (1.25), juce::String ("1.25s"));
    EXPECT_EQ (WD::formatDuration (0.0), juce::String ("0.00s"));
}

TEST (WaveformDisplay, OutlineWithOnlyAStartPointShowsNoSample)
{
    // The placeholder ignores the file name: a start point with a name paints like no path and no name.
    TrackEditPanel::WaveformDisplay empty, startOnly, withWave;
    for (auto* d : { &empty, &startOnly, &withWave })
        d->setSize (300, 210);

    // A path holding only a start point must render exactly like no path, name and duration
    // included.
    startOnly.waveformPath.startNewSubPath (0.0f, 0.0f);
    startOnly.fileName = "kick.wav";
    startOnly.durationSeconds = 3.0;

    withWave.waveformPath.startNewSubPath (0.0f, 0.0f);
    withWave.waveformPath.lineTo (0.5f, -0.8f);
    withWave.waveformPath.lineTo (1.0f, 0.0f);
    withWave.waveformPath.closeSubPath();

    const auto emptyImage = render (empty);
    EXPECT_TRUE (sameImage (emptyImage, render (startOnly)));
    // A path with real segments draws something different from the empty display.
    EXPECT_FALSE (sameImage (emptyImage, render (withWave)));
}

//==============================================================================
TEST (GrooveDisplay, TypeNames)
{
    // Types 0 to 8 have names; anything outside that range is "Unknown".
    const char* names[] = { "Straight", "Light Swing", "Medium Swing", "Hard Swing", "Triplet",
                            "Dotted", "Lazy", "Rushed", "UKG Swing" };
    for (int t = 0; t < 9; ++t)
        EXPECT_EQ (TrackEditPanel::GrooveDisplay::getTypeName (t), juce::String (names[t]));
    EXPECT_EQ (TrackEditPanel::GrooveDisplay::getTypeName (9), juce::String ("Unknown"));
    EXPECT_EQ (TrackEditPanel::GrooveDisplay::getTypeName (-1), juce::String ("Unknown"));
}

TEST (GrooveDisplay, OffsetsOfTheOffBeatStepsPerType)
{
    // Offsets at full amount for steps 1, 2, 3, 5, 6, 7.
    struct Row { int type; float o[6]; };
    // In every row the offset for step k equals that for step k + 4. Types 9 and -1 fall back to
    // no offset.
    const Row rows[] = {
        { 0, { 0, 0, 0, 0, 0, 0 } },
        { 1, { 0.15f, 0, 0.15f, 0.15f, 0, 0.15f } },
        { 2, { 0.33f, 0, 0.33f, 0.33f, 0, 0.33f } },
        { 3, { 0.5f, 0, 0.5f, 0.5f, 0, 0.5f } },
        { 4, { 0.33f, 0, 0.33f, 0.33f, 0, 0.33f } },
        { 5, { 0.5f, 0, 0.25f, 0.5f, 0, 0.25f } },
        { 6, { 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f } },
        { 7, { -0.15f, -0.15f, -0.15f, -0.15f, -0.15f, -0.15f } },
        { 8, { 0.08f, 0.4f, 0.15f, 0.08f, 0.4f, 0.15f } },
        { 9, { 0, 0, 0, 0, 0, 0 } },
        { -1, { 0, 0, 0, 0, 0, 0 } },
    };
    const int steps[] = { 1, 2, 3, 5, 6, 7 };

    for (const auto& row : rows)
        for (int k = 0; k < 6; ++k)
        {
            EXPECT_FLOAT_EQ (TrackEditPanel::GrooveDisplay::getStepOffset (row.type, steps[k], 1.0f), row.o[k])
                << "type " << row.type << " step " << steps[k];
            // The offset scales linearly with the amount: half the amount gives half the offset.
            EXPECT_FLOAT_EQ (TrackEditPanel::GrooveDisplay::getStepOffset (row.type, steps[k], 0.5f), 0.5f * row.o[k]);
        }
}

TEST (GrooveDisplay, MarkersMoveOnlyWithAnAmount)
{
    // With no amount every type draws the same markers; only the name below them differs.
    TrackEditPanel::GrooveDisplay straight, hard;
    straight.setSize (300, 244);
    hard.setSize (300, 244);
    hard.shuffleType = 3;

    // Only the top 220 of the 244 rows are compared, so the type name painted below the markers is
    // left out.
    auto markersOnly = [] (juce::Component& c) { return render (c).getClippedImage ({ 0, 0, 300, 220 }); };
    EXPECT_TRUE (sameImage (markersOnly (straight), markersOnly (hard)));

    // A nonzero amount moves the markers of a swing type away from straight.
    hard.shuffleAmount = 100.0f;
    EXPECT_FALSE (sameImage (markersOnly (straight), markersOnly (hard)));
}

//==============================================================================
TEST (EuclideanPreview, CaptionCountsHitsAndSteps)
{
    TrackEditPanel::EuclideanPreview preview;
    // An empty pattern shows the plain title instead of a count.
    EXPECT_EQ (preview.getCaption(), juce::String ("Euclidean Preview"));

    // The caption is hits over steps, and a pattern with 0 hits still shows "0 / 16".
    preview.pattern = TrackEditPanel::generateEuclideanPattern (4, 16, 0);
    EXPECT_EQ (preview.getCaption(), juce::String ("4 / 16"));

    preview.pattern = TrackEditPanel::generateEuclideanPattern (0, 16, 0);
    EXPECT_EQ (preview.getCaption(), juce::String ("0 / 16"));

    // Too small for a circle: it still paints without failing.
    preview.setSize (10, 10);
    render (preview);
}


