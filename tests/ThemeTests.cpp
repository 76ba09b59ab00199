#include "Theme.h"
#include "IconButton.h"
#include "KorvaloLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
    // Counts pixels that differ from the background colour.
    int countChangedPixels (const juce::Image& image, juce::Colour background)
    {
        int changed = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != background)
                    ++changed;
        return changed;
    }
}

TEST (ThemeFonts, EveryFactoryDrawsVisibleText)
{
    using Factory = juce::Font (*) (float);
    for (Factory factory : { &Theme::Fonts::getSans, &Theme::Fonts::getSansBold,
                             &Theme::Fonts::getMono, &Theme::Fonts::getMonoBold })
    {
        juce::Image image (juce::Image::ARGB, 200, 40, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (factory (20.0f));
            g.drawText (juce::String::fromUTF8 ("Kick 120 \xe2\x99\xaa"), image.getBounds(),
                        juce::Justification::centredLeft, false);
        }
        EXPECT_GT (countChangedPixels (image, juce::Colour()), 100) << factory (20.0f).getTypefaceName();
    }
}
