#pragma once

// Small helpers shared by the step button, track row, transport bar and grid tests.

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <cmath>

namespace row_widget_tests
{
// A mouse event at the centre of `c` (or at `pos`) with the given buttons and keys held.
inline juce::MouseEvent mouseEventFor (juce::Component& c, juce::ModifierKeys mods,
                                       juce::Point<float> pos = { -1.0f, -1.0f }, int clicks = 1)
{
    if (pos.x < 0.0f)
        pos = { (float) c.getWidth() / 2.0f, (float) c.getHeight() / 2.0f };
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, pos, now, clicks, false);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys middleButton { juce::ModifierKeys::middleButtonModifier };
inline const juce::ModifierKeys shiftLeftButton { juce::ModifierKeys::leftButtonModifier
                                                  | juce::ModifierKeys::shiftModifier };

inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// The component drawn over a plain background, as it would sit in its parent.
inline juce::Image snapshotOn (juce::Component& c, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.drawImageAt (snapshot (c), 0, 0);
    return image;
}

// Writes an image into the build's snapshot folder for a person to look at.
inline void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    auto folder = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

inline bool coloursNear (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance
        && std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

#define EXPECT_COLOUR_NEAR(actual, expected, tol)                                              \
    EXPECT_TRUE (row_widget_tests::coloursNear ((actual), (expected), (tol)))                  \
        << "actual " << (actual).toDisplayString (true) << " expected "                        \
        << (expected).toDisplayString (true)

// The open pop-up menu windows, oldest first.
inline juce::Array<juce::Component*> openMenuWindows()
{
    juce::Array<juce::Component*> result;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isVisible())
            result.add (c);
    return result;
}
}
