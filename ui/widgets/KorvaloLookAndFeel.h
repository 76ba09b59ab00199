/*
 * Declares the look-and-feel that gives the editor's stock controls their dark theme, built on
 * LookAndFeel_V4 through the OpenWindows::NotingMenus wrapper. The constructor sets the colour
 * ids, and each override replaces one drawing or font hook.
 */
#pragma once

#include "OpenWindows.h"
#include "Theme.h"

// The dark look of the editor's stock controls (buttons, labels, sliders, combo boxes, menus).
class KorvaloLookAndFeel : public OpenWindows::NotingMenus<juce::LookAndFeel_V4>
{
public:
    KorvaloLookAndFeel();
    ~KorvaloLookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    juce::Font getLabelFont (juce::Label& label) override;

    // The implementation ignores minSliderPos, maxSliderPos, style and the slider itself, so every
    // linear slider is drawn horizontally.
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle style, juce::Slider& slider) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaloLookAndFeel)
};
