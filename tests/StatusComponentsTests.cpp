/*
 * Checks the three status widgets by painting them into images and reading the pixels back: the
 * logo's box and fill, the connection indicator's dot and word for each state, and the update
 * banner's layout, gradient, message text and button callbacks. paintToImage renders a component
 * at a chosen scale over an optional background, and isDrawn and expectColourNear read the result.
 * writePng saves enlarged snapshots to the build's snapshot folder so they can be looked at.
 */
#include "KorvaloLookAndFeel.h"
#include "StatusComponents.h"
#include "StatusTestUtils.h"
#include "Theme.h"

#include <gtest/gtest.h>

using testing_helpers::pumpMessages;
using testing_helpers::writePng;

namespace
{
// Returns an image of the component scaled by `scale`; a 30 by 44 logo at 8 gives 240 by 352. With
// the default transparent background, untouched pixels keep alpha 0, so any nonzero alpha marks
// something the component drew.
juce::Image paintToImage (juce::Component& c, float scale = 1.0f, juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (c.getWidth() * scale), juce::roundToInt (c.getHeight() * scale), true);
    juce::Graphics g (image);
    if (! background.isTransparent())
        g.fillAll (background);
    // The transform is added after the fill, so the background covers the whole scaled image while
    // the component paints in its own unscaled coordinates.
    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
    return image;
}

// Returns true at the first pixel in `area` that differs from `background`; an empty area returns
// false.
bool isDrawn (const juce::Image& image, const juce::Rectangle<int>& area, juce::Colour background)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != background)
                return true;
    return false;
}

// Compares only red, green and blue, so alpha never fails it; `what` labels the failure message.
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance, const char* what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << what;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << what;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << what;
}
}

TEST (StatusLogo, DrawsWhiteInsideTheCentredBox)
{
    LogoComponent logo;
    logo.setSize (30, 44);

    // The box is centred: x = (30 - 24.18) / 2 = 2.91 and y = (44 - 25) / 2 = 9.5.
    const auto area = LogoComponent::getLogoArea (30.0f, 44.0f);
    EXPECT_NEAR (area.getX(), 2.91f, 1.0e-5f);
    EXPECT_FLOAT_EQ (area.getY(), 9.5f);
    EXPECT_FLOAT_EQ (area.getWidth(), 24.18f);
    EXPECT_FLOAT_EQ (area.getHeight(), 25.0f);
    bool clicks = true, childClicks = true;
    logo.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);

    auto image = paintToImage (logo);
    int white = 0, minX = 99, maxX = -1, minY = 99, maxY = -1;

    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 30; ++x)
        {
            auto p = image.getPixelAt (x, y);
            if (p.getAlpha() == 0)
                continue;

            // Anti-aliased edges may touch the pixels that the box's edges cut.
            EXPECT_TRUE (x >= 2 && x <= 27 && y >= 9 && y <= 34) << x << "," << y;
            minX = juce::jmin (minX, x); maxX = juce::jmax (maxX, x);
            minY = juce::jmin (minY, y); maxY = juce::jmax (maxY, y);
            if (p == juce::Colours::white)
                ++white;
        }

    // Only exactly white pixels count, so anti-aliased edge pixels do not add to the 50.
    EXPECT_GT (white, 50);
    // The logo fills its box (its own aspect ratio is the box's).
    EXPECT_LE (minX, 4);
    EXPECT_GE (maxX, 25);
    EXPECT_LE (minY, 10);
    EXPECT_GE (maxY, 33);

    writePng (paintToImage (logo, 8.0f, Theme::Colors::bgLight), "status_logo_30x44_x8.png");
}

TEST (StatusIndicator, DotColourAndTextPerState)
{
    ConnectionIndicator indicator;
    indicator.setSize (100, 44);
    // A new indicator starts in state 0 with the checking text before anything sets it.
    EXPECT_EQ (indicator.state, 0);
    EXPECT_EQ (indicator.text, "Checking...");

    const auto bg = Theme::Colors::bgLight;
    struct Case { int state; juce::Colour dot; const char* text; };
    // State 7 lies outside 0 to 2, and it falls back to the checking word and the dim dot.
    const Case cases[] = {
        { 0, Theme::Colors::textDim, "Checking..." },
        { 1, juce::Colour (0xFF008000), "Connected" },
        { 2, juce::Colour (0xFFFF0000), "Offline" },
        { 7, Theme::Colors::textDim, "Checking..." },
    };

    for (auto& c : cases)
    {
        indicator.state = c.state;
        // Text is a separate field from state, so each case sets both, as a caller would.
        indicator.text = ConnectionIndicator::getTextForState (c.state);
        EXPECT_EQ (indicator.text, c.text);

        auto image = paintToImage (indicator, 1.0f, bg);
        EXPECT_EQ (image.getPixelAt (4, 22), c.dot) << c.state;
        EXPECT_EQ (image.getPixelAt (4, 15), bg) << "the dot is 8 high, centred";
        EXPECT_EQ (image.getPixelAt (10, 22), bg) << "nothing between the dot and the text";
        EXPECT_TRUE (isDrawn (image, { 14, 14, 80, 16 }, bg)) << "the word is drawn";
        EXPECT_FALSE (isDrawn (image, { 0, 0, 100, 10 }, bg)) << "no background of its own";
    }

    // A narrow indicator keeps its dot and cuts its word.
    indicator.setSize (40, 44);
    indicator.state = 1;
    indicator.text = "Connected";
    auto narrow = paintToImage (indicator, 1.0f, bg);
    EXPECT_EQ (narrow.getPixelAt (4, 22), juce::Colour (0xFF008000));

    for (int s = 0; s < 3; ++s)
    {
        indicator.setSize (100, 44);
        indicator.state = s;
        indicator.text = ConnectionIndicator::getTextForState (s);
        writePng (paintToImage (indicator, 4.0f, bg), "status_indicator_state" + juce::String (s) + "_x4.png");
    }
}

TEST (StatusBanner, LayoutPaintAndButtons)
{
    KorvaloLookAndFeel lookAndFeel;
    UpdateBanner banner;
    banner.setLookAndFeel (&lookAndFeel);

    EXPECT_EQ (banner.message, "A new version of Korvalo is available!");
    EXPECT_EQ (banner.updateButton.getButtonText(), "Update Available");
    EXPECT_EQ (banner.dismissButton.getButtonText(), "X");
    EXPECT_TRUE (banner.updateButton.isVisible());
    EXPECT_TRUE (banner.dismissButton.isVisible());

    banner.setSize (1200, 36);
    // The dismiss button sits 25 from the right edge (1200 - 25 = 1175), 20 wide and inset 5 top
    // and bottom of the 36. The update button ends 10 before it: 1175 - 10 - 110 = 1055.
    EXPECT_EQ (banner.dismissButton.getBounds(), juce::Rectangle<int> (1175, 5, 20, 26));
    EXPECT_EQ (banner.updateButton.getBounds(), juce::Rectangle<int> (1055, 8, 110, 20));

    banner.message = "Korvalo 1.0.0 is available! (Faster loading)";
    auto image = paintToImage (banner);
    // These are opposite corners of the gradient fill, with tolerance 2 for gradient rounding.
    expectColourNear (image.getPixelAt (0, 0), juce::Colour (0xFF7C5CFF), 2, "top-left");
    expectColourNear (image.getPixelAt (1199, 35), juce::Colour (0xFF5C4CDF), 2, "bottom-right");

    // White text in the message rectangle (x 15, width 990) and nowhere left of it.
    int whiteInMessage = 0;
    // The scan stops at x 1005, the message rectangle's right edge (15 + 990), so the buttons' own
    // text is not counted.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 1005; ++x)
            if (image.getPixelAt (x, y) == juce::Colours::white)
            {
                ++whiteInMessage;
                EXPECT_GE (x, 15);
            }
    EXPECT_GT (whiteInMessage, 30);
    writePng (image, "status_banner_1200x36.png");

    // Narrow banners: sizes never below zero; below 210 the message has no room at all.
    banner.setSize (100, 36);
    EXPECT_EQ (banner.dismissButton.getBounds(), juce::Rectangle<int> (75, 5, 20, 26));
    // The update button shrinks to fit: 75 - 10 - 60 = 5, which keeps the 5-pixel left inset.
    EXPECT_EQ (banner.updateButton.getBounds(), juce::Rectangle<int> (5, 8, 60, 20));
    banner.setSize (20, 8);
    // In a banner only 8 high, the dismiss height of 8 - 10 is clamped to 0, and the update button
    // has no width left.
    EXPECT_EQ (banner.dismissButton.getBounds(), juce::Rectangle<int> (5, 5, 10, 0));
    EXPECT_EQ (banner.updateButton.getWidth(), 0);

    banner.setSize (209, 36);
    // The buttons are hidden so that any white pixel found could only come from the message.
    banner.updateButton.setVisible (false);
    banner.dismissButton.setVisible (false);
    auto narrow = paintToImage (banner);
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 209; ++x)
            ASSERT_NE (narrow.getPixelAt (x, y), juce::Colours::white) << x << "," << y;
    banner.updateButton.setVisible (true);
    banner.dismissButton.setVisible (true);

    // Clicks fire the members only when they are set.
    banner.setSize (1200, 36);
    // Clicks made before any callback is set must do nothing. triggerClick delivers the click
    // asynchronously, so messages are pumped to let it run, and the counters below then start from
    // zero.
    banner.updateButton.triggerClick();
    banner.dismissButton.triggerClick();
    pumpMessages (100);

    int updates = 0, dismissals = 0;
    banner.onUpdateClicked = [&] { ++updates; };
    banner.onDismiss = [&] { ++dismissals; };
    banner.updateButton.triggerClick();
    pumpMessages (200, [&] { return updates == 1; });
    EXPECT_EQ (updates, 1);
    EXPECT_EQ (dismissals, 0);
    banner.dismissButton.triggerClick();
    pumpMessages (200, [&] { return dismissals == 1; });
    EXPECT_EQ (updates, 1);
    EXPECT_EQ (dismissals, 1);

    // Detaches the look-and-feel from the banner before the test ends.
    banner.setLookAndFeel (nullptr);
}
