/*
 * Tests SampleOverview, a component whose seven MiniWaveform cards each show one track's sample,
 * plus Save Kit and Load Kit buttons in a header strip. The fixture sizes the overview to 1200 x
 * 202 and wires every callback to append a short line such as "click 3" to `events`, so each test
 * compares the whole list of events in order. Helpers call a card's mouseDown directly, paint
 * components into images for pixel checks and PNG snapshots, and list the points of a card's
 * waveform path. The click-log tests read a text file under the test home's Desktop folder, and
 * the log state is reset before and after each test.
 */
#include "TestHelpers.h"
#include "SampleOverview.h"
#include "Theme.h"
#include "KorvaloLookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace
{
using Card = SampleOverview::MiniWaveform;

// Builds a single-click event at an integer position with JUCE's default pressure, orientation,
// rotation and tilt; the target is both the event component and the originator, so `pos` is in the
// target's local coordinates.
juce::MouseEvent makeMouseEvent (juce::Component& target, juce::Point<int> pos,
                                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    auto p = pos.toFloat();
    auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, p, mods,
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &target, &target, now, p, now, 1, false);
}

// Calls mouseDown directly, with no hit test and no mouseUp, so only the card's own position
// checks decide what a press does.
void press (juce::Component& target, juce::Point<int> pos,
            juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    target.mouseDown (makeMouseEvent (target, pos, mods));
}

// Each side is at least 1 pixel, so a component sized 0 x 0 (as in the tiny-size test) still gets
// a valid image. Children are painted too.
juce::Image paintToImage (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// `name` must include the extension. On failure ASSERT_TRUE returns from this helper only, so the
// calling test records the failure and carries on.
void writeSnapshot (const juce::Image& image, const juce::String& name)
{
    auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
    dir.createDirectory();
    auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Sum of the absolute red, green and blue differences, ignoring alpha, in the range 0 to 765; for
// example (255,0,0) against (240,10,0) gives 15 + 10 + 0 = 25. The 8-bit channels are promoted to
// int before subtracting, so the differences can be negative before abs.
int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
         + std::abs (a.getBlue() - b.getBlue());
}

// Counts pixels in the half-open rectangle `area` whose distance to `colour` is at most
// `tolerance`; callers keep `area` inside the image.
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;
    return count;
}

// One interleaved channel, so each value is one frame.
std::vector<float> constantMono (int frames, float value)
{
    return std::vector<float> ((size_t) frames, value);
}

struct Vertex { float x, y; };

// Keeps only the points of subpath starts and straight line segments, so for the waveform polyline
// the count equals its number of points.
std::vector<Vertex> vertices (const juce::Path& path)
{
    std::vector<Vertex> result;
    juce::Path::Iterator it (path);
    while (it.next())
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            result.push_back ({ it.x1, it.y1 });
    return result;
}

// The file the cards append their click log to, as the exact-text checks below show.
juce::File desktopLog()
{
    return testing_helpers::getTestHome().getChildFile ("Desktop").getChildFile ("Korvalo_debug.log");
}

class SampleOverviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Resetting first means no log state left by an earlier test affects this one.
        SampleOverview::resetClickLogForTesting();
        // The size at which LayoutAtDefaultSize checks every bound.
        overview.setSize (1200, 202);

        overview.onTrackClicked = [this] (int t) { events.add ("click " + juce::String (t)); };
        overview.onSampleLockChanged = [this] (int t, bool l) { events.add ("lock " + juce::String (t) + (l ? " on" : " off")); };
        overview.onRandomizeSample = [this] (int t) { events.add ("random " + juce::String (t)); };
        overview.onPreviewSample = [this] (int t) { events.add ("preview " + juce::String (t)); };
        overview.onSampleDropped = [this] (int t, const juce::File& f) { events.add ("drop " + juce::String (t) + " " + f.getFileName()); };
        overview.onSaveKit = [this] { events.add ("save kit"); };
        overview.onLoadKit = [this] { events.add ("load kit"); };
    }

    void TearDown() override { SampleOverview::resetClickLogForTesting(); }

    // Indexes `waveforms` by track number, not screen position; track 6 sits fourth on screen.
    Card& card (int track) { return *overview.waveforms[(size_t) track]; }

    // 400 frames of 0.7 give a non-empty outline, which the clearing and press tests need before
    // they check what changes.
    void giveWaveform (int track) { overview.setTrackWaveform (track, constantMono (400, 0.7f), 1, 44100.0); }

    // Counts the highlighted cards among all seven, so a test can show exactly one or none is
    // highlighted.
    int highlightedCards()
    {
        int n = 0;
        for (int t = 0; t < 7; ++t)
            n += card (t).isDropTarget ? 1 : 0;
        return n;
    }

    SampleOverview overview;
    juce::StringArray events;
};
}

//==============================================================================
TEST_F (SampleOverviewTest, LayoutAtDefaultSize)
{
    // Screen order 0, 1, 2, 6, 3, 4, 5: each card 161 x 142 at y 40, 169 px apart.
    const int screenOrder[] = { 0, 1, 2, 6, 3, 4, 5 };
    // Screen position k starts at x = 12 + 169k, so position 3 (track 6) starts at 519; a width of
    // 161 leaves an 8-pixel gap before the next card.
    for (int k = 0; k < 7; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (card (screenOrder[k]).getBounds(), juce::Rectangle<int> (12 + 169 * k, 40, 161, 142));
        EXPECT_EQ (card (screenOrder[k]).trackIndex, screenOrder[k]);
    }

    // Save ends at 1114, Load starts 4 pixels later at 1118 and ends at 1188, leaving 12 pixels to
    // the right edge of 1200.
    EXPECT_EQ (overview.saveKitButton.getBounds(), juce::Rectangle<int> (1044, 14, 70, 20));
    EXPECT_EQ (overview.loadKitButton.getBounds(), juce::Rectangle<int> (1118, 14, 70, 20));
    EXPECT_EQ (overview.saveKitButton.getButtonText(), "Save Kit");
    EXPECT_EQ (overview.loadKitButton.getButtonText(), "Load Kit");

    // Card-local bounds: the lock ends at x 157, 4 pixels inside the 161-wide card, and the dice
    // sits 2 pixels to its left.
    EXPECT_EQ (card (3).lockButtonBounds, juce::Rectangle<int> (141, 4, 16, 16));
    EXPECT_EQ (card (3).randomButtonBounds, juce::Rectangle<int> (123, 4, 16, 16));
}

TEST_F (SampleOverviewTest, TrackAtPositionUsesHalfOpenCardRectangles)
{
    struct Case { int x, y, track; };
    // The first card covers x 12 to 172 and y 40 to 181 inclusive, so 173 and 182 miss it. The
    // last card starts at 12 + 169 * 6 = 1026, so 1186 is its last column and 1187 misses; 12 +
    // 169 * 4 + 50 = 738 falls in position 4, which holds track 3.
    const Case cases[] = {
        { 12, 40, 0 },      // top-left corner of the first card
        { 172, 100, 0 },    // last column of the first card
        { 173, 100, -1 },   // gap between cards
        { 181, 100, 1 },
        { 12 + 169 * 3, 100, 6 },
        { 12 + 169 * 4 + 50, 181, 3 },
        { 100, 182, -1 },   // just below the row
        { 100, 39, -1 },    // header strip
        { 11, 100, -1 },
        { 12 + 169 * 6 + 160, 100, 5 },
        { 12 + 169 * 6 + 161, 100, -1 },
    };
    for (auto& c : cases)
        EXPECT_EQ (overview.getTrackAtPosition (c.x, c.y), c.track) << c.x << "," << c.y;
}

TEST_F (SampleOverviewTest, TinySizesNeverGiveNegativeBounds)
{
    // The sizes include zero and sizes smaller than the margins. A child's right edge may reach x
    // 12 when the overview is narrower than that, but never beyond it or the overview's width.
    for (auto size : { juce::Point<int> (0, 0), juce::Point<int> (30, 20), juce::Point<int> (90, 60), juce::Point<int> (300, 50) })
    {
        overview.setSize (size.x, size.y);
        for (auto* c : overview.getChildren())
        {
            EXPECT_GE (c->getWidth(), 0);
            EXPECT_GE (c->getHeight(), 0);
            EXPECT_LE (c->getRight(), juce::jmax (12, size.x));
        }
        // The image is discarded; only completing the paint counts.
        paintToImage (overview);   // must not crash at any size
    }
}

// Marking every card as a drop target makes each draw its outline, which the pixel checks sample.
TEST_F (SampleOverviewTest, SnapshotShowsEachCardInItsTrackColour)
{
    // The drop-target outline is drawn in the pure track colour just inside the border.
    for (int t = 0; t < 7; ++t)
        card (t).isDropTarget = true;

    auto image = paintToImage (overview);
    writeSnapshot (image, "sample_overview_colours.png");

    // (4, 4) lies in the header, left of the first card at x 12.
    EXPECT_EQ (image.getPixelAt (4, 4), Theme::Colors::bgPanel);

    // Indexed by screen position k, not by track number, so the screen order 0, 1, 2, 6, 3, 4, 5
    // sets which track's colour each entry checks.
    const juce::uint32 expected[] = { 0xFFFFB800, 0xFF00DD88, 0xFFDD9977, 0xFFDD9977, 0xFF9966DD, 0xFFFFB800, 0xFF00DD88 };
    for (int k = 0; k < 7; ++k)
    {
        SCOPED_TRACE (k);
        // One pixel inside the card's left edge, at local y 71, half of the 142-pixel height; a
        // tolerance of 6 allows for edge blending.
        auto outline = image.getPixelAt (12 + 169 * k + 1, 40 + 71);
        EXPECT_LE (colourDistance (outline, juce::Colour (expected[k])), 6) << outline.toDisplayString (true);

        // The header name is drawn in the same colour (some fully covered glyph pixels).
        auto nameBox = juce::Rectangle<int> (12 + 169 * k + 6, 42, 60, 16);
        // Tolerance 60 accepts glyph pixels that are blended with the background, and more than 3
        // of them must appear in the 60 x 16 name box.
        EXPECT_GT (countPixelsNear (image, nameBox, juce::Colour (expected[k]), 60), 3);
    }
}

//==============================================================================
TEST_F (SampleOverviewTest, WaveformOutlineOfShortSampleRunsFlatAfterItsEnd)
{
    // Ten frames of 1.0 give data to the first 10 of the 100 bins, one frame each, so only bins 0
    // to 9 rise off the centre line.
    overview.setTrackWaveform (2, constantMono (10, 1.0f), 1, 44100.0);
    auto v = vertices (card (2).waveformPath);

    // A start point at (0, 0.5), then the top edge for bins 0 to 99, then the bottom edge back
    // from bin 99 to 0.
    ASSERT_EQ (v.size(), 201u);   // start + 100 top + 100 bottom
    EXPECT_FLOAT_EQ (v[0].x, 0.0f);
    EXPECT_FLOAT_EQ (v[0].y, 0.5f);

    for (size_t i = 1; i < v.size(); ++i)
    {
        const bool top = i <= 100;
        // Bottom points run in reverse: i = 150 gives bin 200 - 150 = 50, and i = 200 gives bin 0.
        const auto bin = top ? (int) i - 1 : 200 - (int) i;
        // x = bin / 99, so bin 99 lands exactly on 1.
        EXPECT_FLOAT_EQ (v[i].x, (float) bin / 99.0f) << i;
        // A peak p puts the top at 0.5 - 0.45p and the bottom at 0.5 + 0.45p; for p = 1 that is
        // 0.05 and 0.95, while silent bins stay exactly at 0.5.
        if (bin >= 10)
            EXPECT_EQ (v[i].y, 0.5f) << i;
        else
            EXPECT_NEAR (v[i].y, top ? 0.05f : 0.95f, 1.0e-6f) << i;
    }
}

TEST_F (SampleOverviewTest, WaveformPeaksReadChannelZeroOverWholeBins)
{
    // 250 stereo frames: bin 2; channel 1 is loud and must be ignored.
    std::vector<float> stereo (500, 0.0f);
    for (size_t f = 0; f < 250; ++f)
        stereo[f * 2 + 1] = 5.0f;
    // Channel 0 of frame f is at index 2f. With 250 frames each bin takes 250 / 100 = 2 frames, so
    // frame 1 falls in bin 0, frame 7 in bin 3 and frame 199 in bin 99.
    stereo[1 * 2] = -0.8f;    // frame 1, bin 0
    stereo[7 * 2] = 0.2f;     // frame 7, bin 3
    stereo[199 * 2] = 2.0f;   // frame 199, bin 99, above 1.0 and not limited

    overview.setTrackWaveform (4, stereo, 2, 48000.0);
    auto v = vertices (card (4).waveformPath);
    ASSERT_EQ (v.size(), 201u);
    // The peak is the absolute value, so -0.8 gives 0.5 - 0.36 on top and 0.5 + 0.36 at v[200],
    // bin 0 of the bottom edge.
    EXPECT_NEAR (v[1].y, 0.5f - 0.45f * 0.8f, 1.0e-6f);
    EXPECT_NEAR (v[4].y, 0.5f - 0.45f * 0.2f, 1.0e-6f);
    // A peak of 2.0 gives y = -0.4, outside 0 to 1; the expectation is that peaks are not limited.
    EXPECT_NEAR (v[100].y, 0.5f - 0.45f * 2.0f, 1.0e-6f);
    EXPECT_NEAR (v[101].y, 0.5f + 0.45f * 2.0f, 1.0e-6f);
    EXPECT_NEAR (v[200].y, 0.5f + 0.45f * 0.8f, 1.0e-6f);
    // v[50] is bin 49, which holds only zeros on channel 0.
    EXPECT_EQ (v[50].y, 0.5f);

    // Frames 200..249 lie past 100 bins and change nothing; frame 199 does.
    const auto before = card (4).waveformPath.toString();
    // Frames 200 to 249 lie past 100 bins of 2 frames each, so the outline must stay the same
    // string.
    auto changedTail = stereo;
    for (size_t f = 200; f < 250; ++f)
        changedTail[f * 2] = 1.0f;
    overview.setTrackWaveform (4, changedTail, 2, 48000.0);
    EXPECT_EQ (card (4).waveformPath.toString(), before);

    auto changedLast = stereo;
    changedLast[199 * 2] = 0.5f;
    overview.setTrackWaveform (4, changedLast, 2, 48000.0);
    EXPECT_NE (card (4).waveformPath.toString(), before);
}

// Each clearing case leaves no whole frame: zero or negative channels, no values, or one value for
// two channels.
TEST_F (SampleOverviewTest, WaveformWithoutFramesClearsAndBadTrackChangesNothing)
{
    struct Case { const char* name; std::vector<float> samples; int channels; };
    const Case clearing[] = {
        { "no channels", constantMono (100, 0.5f), 0 },
        { "no values", {}, 1 },
        { "fewer values than channels", { 0.5f }, 2 },
        { "negative channel count", constantMono (100, 0.5f), -1 },
    };
    for (auto& c : clearing)
    {
        SCOPED_TRACE (c.name);
        // Giving the card a waveform first makes the clearing visible.
        giveWaveform (1);
        ASSERT_FALSE (card (1).waveformPath.isEmpty());
        overview.setTrackWaveform (1, c.samples, c.channels, 44100.0);
        EXPECT_TRUE (card (1).waveformPath.isEmpty());
    }

    for (int t = 0; t < 7; ++t)
        giveWaveform (t);
    juce::StringArray before;
    for (int t = 0; t < 7; ++t)
        before.add (card (t).waveformPath.toString());

    // Out-of-range tracks below 0 or above 6 must be ignored, leaving all seven outlines
    // unchanged.
    for (int bad : { -1, 7, 100 })
        overview.setTrackWaveform (bad, constantMono (50, 0.1f), 1, 44100.0);

    for (int t = 0; t < 7; ++t)
        EXPECT_EQ (card (t).waveformPath.toString(), before[t]);
}

TEST_F (SampleOverviewTest, NonFiniteValuesCountAsSilence)
{
    auto samples = constantMono (100, 0.0f);
    // With 100 frames each bin holds one frame; infinity and NaN must count as 0, so only the 0.5
    // at frame 5 sets the top, 0.5 - 0.225 = 0.275, and the bounds stay finite.
    samples[3] = std::numeric_limits<float>::infinity();
    samples[4] = std::numeric_limits<float>::quiet_NaN();
    samples[5] = 0.5f;
    overview.setTrackWaveform (0, samples, 1, 44100.0);
    auto bounds = card (0).waveformPath.getBounds();
    EXPECT_TRUE (std::isfinite (bounds.getY()) && std::isfinite (bounds.getBottom()));
    EXPECT_NEAR (bounds.getY(), 0.5f - 0.45f * 0.5f, 1.0e-6f);
}

//==============================================================================
TEST_F (SampleOverviewTest, PressesActInPriorityOrderAndLogTwoLines)
{
    // Card 3 tests press priority: the lock first, then the dice unless locked, then play when the
    // card has a waveform and a placed play button, then the main area. Corners (141,4) and
    // (123,19) are inside, and (157,12) is just past the lock's right edge.
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const auto right = juce::ModifierKeys::rightButtonModifier;

    struct Case
    {
        const char* name;
        bool locked, waveform, hadWaveform;
        juce::Point<int> pos;
        juce::ModifierKeys mods;
        const char* event;
        const char* secondLine;
        bool lockedAfter;
    };
    // The play-place case paints with a waveform to place the play button, then clears the path,
    // so the expected result is a main-area click.
    const Case cases[] = {
        { "lock", false, false, false, { 149, 12 }, left, "lock 3 on", "MiniWaveform: Lock button clicked", true },
        { "unlock", true, true, true, { 141, 4 }, left, "lock 3 off", "MiniWaveform: Lock button clicked", false },
        { "dice", false, false, false, { 131, 12 }, left, "random 3", "MiniWaveform: Random button clicked, onRandomize=SET", false },
        { "dice by right button", false, true, true, { 123, 19 }, right, "random 3", "MiniWaveform: Random button clicked, onRandomize=SET", false },
        { "dice on locked card", true, true, true, { 131, 12 }, left, "click 3", "MiniWaveform: Main area clicked", true },
        { "play", false, true, true, { 10, 130 }, left, "preview 3", "MiniWaveform: Preview button clicked", false },
        { "play on locked card", true, true, true, { 25, 140 }, left, "preview 3", "MiniWaveform: Preview button clicked", true },
        { "play place after the sample was removed", false, false, true, { 10, 130 }, left, "click 3", "MiniWaveform: Main area clicked", false },
        { "main area", false, true, true, { 40, 60 }, left, "click 3", "MiniWaveform: Main area clicked", false },
        { "just outside the lock", false, false, false, { 157, 12 }, left, "click 3", "MiniWaveform: Main area clicked", false },
    };

    auto& c3 = card (3);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        events.clear();
        // `locked` is set directly before each press, so the log line shows the state before the
        // press, not after a toggle.
        c3.locked = c.locked;
        if (c.hadWaveform)
        {
            giveWaveform (3);
            paintToImage (c3);   // painting places the play button
        }
        // Cases without a waveform clear the path, because an earlier case may have left one.
        if (! c.waveform)
            c3.waveformPath.clear();

        // Read before the press so the check needs exactly two appended lines, the press line and
        // the action line.
        const auto logBefore = desktopLog().loadFileAsString();
        press (c3, c.pos, c.mods);

        EXPECT_EQ (events, juce::StringArray (c.event));
        EXPECT_EQ (c3.locked, c.lockedAfter);

        const auto firstLine = "MiniWaveform::mouseDown track 3 pos=(" + juce::String (c.pos.x) + "," + juce::String (c.pos.y)
                             + ") randomBounds=(123,4,16,16) locked=" + (c.locked ? "YES" : "NO");
        EXPECT_EQ (desktopLog().loadFileAsString(), logBefore + firstLine + "\n" + c.secondLine + "\n");
    }
}

TEST_F (SampleOverviewTest, ClickLogAppendsExactLinesToExistingFile)
{
    desktopLog().getParentDirectory().createDirectory();
    // The Desktop folder is created first so the log can be seeded; the log must keep this line
    // and append after it.
    ASSERT_TRUE (desktopLog().replaceWithText ("earlier line\n", false, false, "\n"));

    press (card (3), { 40, 60 });

    EXPECT_EQ (desktopLog().loadFileAsString(),
               "earlier line\n"
               "MiniWaveform::mouseDown track 3 pos=(40,60) randomBounds=(123,4,16,16) locked=NO\n"
               "MiniWaveform: Main area clicked\n");
    EXPECT_EQ (events, juce::StringArray ("click 3"));
}

TEST_F (SampleOverviewTest, CardWithoutTargetsLogsNullAndStillToggles)
{
    // A card built alone for track 5 and sized like a card in the row, so its button bounds match
    // the fixture's (dice at 123,4).
    Card lone (5);
    lone.setSize (161, 142);
    EXPECT_EQ (lone.trackColor, Theme::getTrackColor (5));

    // With no callbacks, the dice press logs onRandomize=NULL, and the two lock presses toggle on
    // and back off, so `locked` ends false.
    press (lone, { 131, 12 });
    press (lone, { 149, 12 });
    press (lone, { 149, 12 });
    press (lone, { 80, 80 });

    EXPECT_FALSE (lone.locked);
    // The expected text is the whole file, so it holds only this test's presses.
    EXPECT_EQ (desktopLog().loadFileAsString(),
               "MiniWaveform::mouseDown track 5 pos=(131,12) randomBounds=(123,4,16,16) locked=NO\n"
               "MiniWaveform: Random button clicked, onRandomize=NULL\n"
               "MiniWaveform::mouseDown track 5 pos=(149,12) randomBounds=(123,4,16,16) locked=NO\n"
               "MiniWaveform: Lock button clicked\n"
               "MiniWaveform::mouseDown track 5 pos=(149,12) randomBounds=(123,4,16,16) locked=YES\n"
               "MiniWaveform: Lock button clicked\n"
               "MiniWaveform::mouseDown track 5 pos=(80,80) randomBounds=(123,4,16,16) locked=NO\n"
               "MiniWaveform: Main area clicked\n");
}

TEST_F (SampleOverviewTest, OverviewWithoutTargetsOnlyLogs)
{
    // The fixture's callbacks are set on `overview`, not on `bare`, so nothing here can reach
    // `events`.
    SampleOverview bare;
    bare.setSize (1200, 202);
    bare.setTrackWaveform (2, constantMono (300, 0.3f), 1, 44100.0);
    auto& c = *bare.waveforms[2];
    // Painting places the play button, so the press at (10,130) hits play.
    paintToImage (c);

    for (auto pos : { juce::Point<int> (131, 12), juce::Point<int> (10, 130), juce::Point<int> (60, 60), juce::Point<int> (149, 12) })
        press (c, pos);
    bare.filesDropped ({ "/x/a.wav" }, 200, 100);
    bare.saveKitButton.triggerClick();
    bare.loadKitButton.triggerClick();
    // Gives any asynchronous kit-button work time to run before the checks.
    testing_helpers::pumpMessages (50);

    EXPECT_TRUE (c.locked);
    // Four presses write two lines each, 8 in all, so the drop and the kit buttons add no lines.
    EXPECT_EQ (juce::StringArray::fromLines (desktopLog().loadFileAsString().trimEnd()).size(), 8);
    EXPECT_TRUE (events.isEmpty());
}

TEST_F (SampleOverviewTest, UnwritableDesktopLeavesPressesWorking)
{
    // A plain file where the Desktop folder should be: the log cannot be opened.
    auto desktop = testing_helpers::getTestHome().getChildFile ("Desktop");
    // A plain file named Desktop makes opening the log fail.
    ASSERT_TRUE (desktop.replaceWithText ("not a folder"));

    press (card (0), { 149, 12 });
    press (card (0), { 60, 60 });
    EXPECT_EQ (events, juce::StringArray ("lock 0 on", "click 0"));
    EXPECT_TRUE (card (0).locked);

    // One attempt per process: a Desktop that appears later stays unused.
    ASSERT_TRUE (desktop.deleteFile());
    ASSERT_TRUE (desktop.createDirectory());
    press (card (0), { 60, 60 });
    EXPECT_EQ (events.size(), 3);
    EXPECT_FALSE (desktopLog().exists());
}

TEST_F (SampleOverviewTest, HoverFollowsEnterAndExit)
{
    auto& c = card (6);
    c.mouseEnter (makeMouseEvent (c, { 10, 10 }));
    EXPECT_TRUE (c.isHovered);
    // (200, 10) lies outside the 161-wide card.
    c.mouseExit (makeMouseEvent (c, { 200, 10 }));
    EXPECT_FALSE (c.isHovered);
}

TEST_F (SampleOverviewTest, KitButtonsFireTheirSlots)
{
    // triggerClick delivers the click asynchronously, so the message loop is pumped until the
    // event appears, with 500 as the limit.
    overview.saveKitButton.triggerClick();
    testing_helpers::pumpMessages (500, [this] { return events.size() >= 1; });
    overview.loadKitButton.triggerClick();
    testing_helpers::pumpMessages (500, [this] { return events.size() >= 2; });
    EXPECT_EQ (events, juce::StringArray ("save kit", "load kit"));
    // The kit buttons take their colours from Theme.
    EXPECT_EQ (overview.saveKitButton.findColour (juce::TextButton::buttonColourId), Theme::Colors::bgCard);
    EXPECT_EQ (overview.loadKitButton.findColour (juce::TextButton::textColourOffId), Theme::Colors::textDim);
}

//==============================================================================
TEST_F (SampleOverviewTest, OnlyListsWithASampleFileAreAccepted)
{
    struct Case { juce::StringArray files; bool accepted; };
    // A list is accepted when any file's final extension is wav, aif, aiff, mp3, flac or ogg, in
    // any letter case; "kick.wav.txt", a bare "wav" with no dot, m4a, aac and an empty list are
    // rejected.
    const Case cases[] = {
        { {}, false },
        { { "/x/a.txt" }, false },
        { { "/x/a.txt", "/x/b.WAV" }, true },
        { { "/x/kick.Aif" }, true },
        { { "/x/kick.AIFF" }, true },
        { { "/x/kick.mp3" }, true },
        { { "/x/kick.flac" }, true },
        { { "/x/kick.OGG" }, true },
        { { "/x/kick.wav.txt" }, false },
        { { "/x/wav" }, false },
        { { "/x/kick.m4a", "/x/kick.aac" }, false },
    };
    for (auto& c : cases)
        EXPECT_EQ (overview.isInterestedInFileDrag (c.files), c.accepted) << c.files.joinIntoString (" ");
}

TEST_F (SampleOverviewTest, DropHandsOnTheFirstSampleFile)
{
    // The first sample file in list order is handed on, so b.WAV wins over c.wav and a.txt is
    // skipped.
    const juce::StringArray files { "/x/a.txt", "/x/b.WAV", "/x/c.wav" };
    const auto centre3 = card (3).getBounds().getCentre();

    ASSERT_TRUE (overview.isInterestedInFileDrag (files));
    overview.fileDragEnter (files, centre3.x, centre3.y);
    EXPECT_TRUE (card (3).isDropTarget);
    // The drop ends the highlight and resets dropTargetTrack to -1.
    overview.filesDropped (files, centre3.x, centre3.y);

    EXPECT_EQ (events, juce::StringArray ("drop 3 b.WAV"));
    EXPECT_EQ (highlightedCards(), 0);
    EXPECT_EQ (overview.dropTargetTrack, -1);

    // A list without any sample file hands nothing on, even when dropped directly.
    events.clear();
    // filesDropped filters by itself, without a prior isInterestedInFileDrag check.
    overview.filesDropped ({ "/x/a.txt" }, centre3.x, centre3.y);
    EXPECT_TRUE (events.isEmpty());
}

TEST_F (SampleOverviewTest, DropTargetIsTheCardUnderTheDropPoint)
{
    const juce::StringArray files { "/x/snare.wav" };
    const auto c1 = card (1).getBounds().getCentre();
    const auto c2 = card (2).getBounds().getCentre();
    const auto c3 = card (3).getBounds().getCentre();

    // Enter over card 1: it stays highlighted while the drag moves on to card 2.
    overview.fileDragEnter (files, c1.x, c1.y);
    // Moving does not shift the highlight: card 1 stays the only highlighted card, yet the drop
    // goes to card 2, the card under the drop point.
    overview.fileDragMove (files, c2.x, c2.y);
    EXPECT_TRUE (card (1).isDropTarget);
    EXPECT_EQ (highlightedCards(), 1);
    overview.filesDropped (files, c2.x, c2.y);
    EXPECT_EQ (events, juce::StringArray ("drop 2 snare.wav"));
    EXPECT_EQ (highlightedCards(), 0);

    // Enter over the header: nothing is highlighted, the drop still reaches track 3.
    events.clear();
    // y 20 lies in the header above the cards, which start at y 40.
    overview.fileDragEnter (files, 600, 20);
    EXPECT_EQ (overview.dropTargetTrack, -1);
    EXPECT_EQ (highlightedCards(), 0);
    overview.filesDropped (files, c3.x, c3.y);
    EXPECT_EQ (events, juce::StringArray ("drop 3 snare.wav"));

    // A drop outside every card only ends the highlight.
    events.clear();
    overview.fileDragEnter (files, c1.x, c1.y);
    overview.filesDropped (files, 600, 20);
    EXPECT_TRUE (events.isEmpty());
    EXPECT_EQ (highlightedCards(), 0);
    EXPECT_EQ (overview.dropTargetTrack, -1);

    // Leaving the overview ends the highlight too.
    overview.fileDragEnter (files, c2.x, c2.y);
    EXPECT_EQ (overview.dropTargetTrack, 2);
    // Leaving ends the highlight without handing on any file.
    overview.fileDragExit (files);
    EXPECT_EQ (highlightedCards(), 0);
    EXPECT_EQ (overview.dropTargetTrack, -1);
    EXPECT_TRUE (events.isEmpty());
}

//==============================================================================
TEST (SampleOverviewNames, FooterShortensFromElevenCharacters)
{
    struct Case { const char* name; const char* shown; };
    // Names of up to 10 characters pass unchanged; from 11 on, the first 8 characters are kept and
    // ".." is added.
    const Case cases[] = {
        { "", "" },
        { "kick.wav", "kick.wav" },
        { "abcdefghij", "abcdefghij" },
        { "abcdefghijk", "abcdefgh.." },
        { "snare_tight_01.wav", "snare_ti.." },
    };
    for (auto& c : cases)
        EXPECT_EQ (Card::getFooterName (c.name), juce::String (c.shown)) << c.name;
}

TEST_F (SampleOverviewTest, LookOfAllCardStates)
{
    // Waveforms on five cards; track 6 with a long name, track 3 locked, track 1 hovered,
    // track 4 the drop target; tracks 2 and 5 empty.
    const char* names[] = { "kick_808.wav", "snr.wav", "", "clap_tight_long_name.wav", "tom low.aif", "", "hh open 2.wav" };
    for (int t = 0; t < 7; ++t)
    {
        if (t == 2 || t == 5)
            continue;
        // Decaying sines whose frequency and decay grow with the track number, so each card's
        // outline differs.
        std::vector<float> s (4000);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = std::sin ((float) i * (0.05f + 0.01f * (float) t)) * std::exp (-(float) i / (600.0f + 300.0f * (float) t));
        overview.setTrackWaveform (t, s, 1, 44100.0);
        // Set directly, without a file behind it.
        card (t).sampleName = names[t];
    }
    card (3).locked = true;
    card (1).isHovered = true;
    card (4).isDropTarget = true;

    // The kit buttons are drawn by the editor's look and feel.
    KorvaloLookAndFeel lookAndFeel;
    overview.setLookAndFeel (&lookAndFeel);
    // Declared after `lookAndFeel`, so its destructor runs first and detaches the look and feel
    // before it is destroyed, while the fixture's overview lives on after the test body.
    struct ResetLook { SampleOverview& o; ~ResetLook() { o.setLookAndFeel (nullptr); } } resetLook { overview };

    auto image = paintToImage (overview);
    writeSnapshot (image, "sample_overview.png");
    // Larger scales make the details of single cards easier to inspect.
    writeSnapshot (overview.createComponentSnapshot (overview.getLocalBounds(), true, 2.0f), "sample_overview_2x.png");
    for (int t : { 1, 2, 3, 4, 6 })
        writeSnapshot (card (t).createComponentSnapshot (card (t).getLocalBounds(), true, 4.0f),
                       "sample_overview_card" + juce::String (t) + "_4x.png");

    // Locked card: gold border and no dice; "Drop sample" in the empty cards' centres.
    auto lockedX = card (3).getX();
    // The locked card's left edge at card mid-height; red must exceed blue by more than 40.
    auto border = image.getPixelAt (lockedX, 40 + 71);
    EXPECT_GT (border.getRed(), border.getBlue() + 40) << border.toDisplayString (true);

    for (int t : { 2, 5 })
    {
        // Text pixels stand out from the card's fill around the centre of the waveform area.
        auto centre = card (t).getBounds().withTrimmedTop (24).withTrimmedBottom (20).withSizeKeepingCentre (80, 12);
        auto area = centre.getWidth() * centre.getHeight();
        EXPECT_LT (countPixelsNear (image, centre, Theme::Colors::bgMedium, 30), area - 20) << t;
    }
    // Local rows 126 to 141 of empty card 2, at its left, where the play button sits on cards with
    // a sample (presses at 10,130 and 25,140): no pixel there may be within 2 of bgDark.
    EXPECT_EQ (countPixelsNear (image, card (2).getBounds().withTrimmedTop (126).withWidth (30), Theme::Colors::bgDark, 2), 0);
}
