/*
 * Applies the editor's dark palette to the stock JUCE colour ids and replaces the drawing of
 * button backgrounds, linear sliders and rotary sliders, along with the text-button and label
 * fonts. Most of the drawing uses fixed theme colours. The rotary knob is the exception: it takes
 * its accent from the slider's thumb colour, so each knob can be tinted separately.
 */
#include "KorvaloLookAndFeel.h"

KorvaloLookAndFeel::KorvaloLookAndFeel()
{
    // Made with the editor, before its controls: the one safe point to change the default.
    Theme::Fonts::FallbackLookAndFeel::install();

    setColour (juce::ResizableWindow::backgroundColourId, Theme::Colors::bgBase);
    setColour (juce::TextButton::buttonColourId, Theme::Colors::bgPanel);
    setColour (juce::TextButton::textColourOffId, Theme::Colors::textMain);
    setColour (juce::TextButton::textColourOnId, Theme::Colors::accentGold);
    setColour (juce::Label::textColourId, Theme::Colors::textMain);
    setColour (juce::Slider::thumbColourId, Theme::Colors::accentGold);
    setColour (juce::Slider::trackColourId, Theme::Colors::bgInput);
    setColour (juce::ComboBox::backgroundColourId, Theme::Colors::bgInput);
    setColour (juce::ComboBox::textColourId, Theme::Colors::textMain);
    setColour (juce::ComboBox::outlineColourId, Theme::Colors::border);
    setColour (juce::PopupMenu::backgroundColourId, Theme::Colors::bgPanel);
    setColour (juce::PopupMenu::textColourId, Theme::Colors::textMain);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Theme::Colors::bgLight);
    setColour (juce::PopupMenu::highlightedTextColourId, Theme::Colors::accentGold);
}

KorvaloLookAndFeel::~KorvaloLookAndFeel() = default;

void KorvaloLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                               const juce::Colour& backgroundColour,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Insetting by half a pixel puts the 1-pixel outline on pixel centres, so its outer half is
    // not cut off at the component's edge.
    const auto area = button.getLocalBounds().toFloat().reduced (0.5f);

    // Pressed takes priority over hovered. A pressed button brightens by 0.15, a hovered one by
    // 0.08, and otherwise the colour passed in is used unchanged.
    auto fill = backgroundColour;
    if (shouldDrawButtonAsDown)
        fill = fill.brighter (0.15f);
    else if (shouldDrawButtonAsHighlighted)
        fill = fill.brighter (0.08f);

    g.setColour (fill);
    g.fillRoundedRectangle (area, 4.0f);

    g.setColour (Theme::Colors::border);
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}

// The button height is ignored, so every text button gets the same 12-unit sans font.
juce::Font KorvaloLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return Theme::Fonts::getSans (12.0f);
}

juce::Font KorvaloLookAndFeel::getLabelFont (juce::Label&)
{
    return Theme::Fonts::getSans (15.0f);
}

// Only the bounds and sliderPos are used. The track fills the middle fifth of the height and is
// coloured gold from the left edge to sliderPos. A round thumb of radius 0.3 × height sits centred
// on sliderPos. Example: with y 0 and height 20, the track is at y 8 with height 4, and the thumb
// is 12 across starting at y 4.
void KorvaloLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPos, float, float,
                                           juce::Slider::SliderStyle, juce::Slider&)
{
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    g.setColour (Theme::Colors::bgInput);
    g.fillRoundedRectangle (fx, fy + 0.4f * fh, fw, 0.2f * fh, 2.0f);

    // At the minimum, sliderPos equals x, so no gold fill is drawn.
    if (sliderPos - fx > 0.0f)
    {
        g.setColour (Theme::Colors::accentGold);
        g.fillRoundedRectangle (fx, fy + 0.4f * fh, sliderPos - fx, 0.2f * fh, 2.0f);
    }

    const auto radius = 0.3f * fh;
    const juce::Rectangle<float> thumb (sliderPos - radius, fy + 0.5f * fh - radius, 2.0f * radius, 2.0f * radius);

    g.setColour (Theme::Colors::textMain);
    g.fillEllipse (thumb);
    g.setColour (Theme::Colors::border);
    g.drawEllipse (thumb, 1.0f);
}

void KorvaloLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPosProportional, float rotaryStartAngle,
                                           float rotaryEndAngle, juce::Slider& slider)
{
    // The knob fits the smaller side. In a 60×40 box the radius is 20 and the knob is centred
    // horizontally.
    const auto radius = (float) juce::jmin (width, height) * 0.5f;
    const juce::Point<float> centre ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
    // The angle is interpolated linearly. With a start of −2.4, an end of 2.4 and a position of
    // 0.25, the angle is −1.2.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // If the thumb colour comes back as a default-constructed colour (transparent black), the gold
    // accent is used instead.
    auto accent = slider.findColour (juce::Slider::thumbColourId, false);
    if (accent == juce::Colour())
        accent = Theme::Colors::accentGold;

    auto circle = [&] (float r) { return juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre); };

    g.setColour (Theme::Colors::knobOuter);
    g.fillEllipse (circle (radius));

    // The value arc runs from the start angle to the current angle on a ring at 0.94 of the
    // radius. Stroked 0.12 of the radius wide, it covers 0.88 to 1.0 of the radius, which reaches
    // exactly to the outer disc's edge.
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, 0.94f * radius, 0.94f * radius, 0.0f,
                       rotaryStartAngle, angle, true);

    if (! g.getClipBounds().isEmpty() && ! arc.isEmpty())
    {
        g.setColour (accent);
        g.strokePath (arc, juce::PathStrokeType (0.12f * radius, juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
    }

    // The inner cap at 0.74 of the radius leaves the arc visible as a band around it.
    g.setColour (Theme::Colors::knobInner);
    g.fillEllipse (circle (0.74f * radius));
    g.setColour (Theme::Colors::knobBorder);
    g.drawEllipse (circle (0.74f * radius), 0.03f * radius);

    // Subtracting a quarter turn makes angle 0 point straight up. At angle 0 the offset is (0,
    // −0.58 r), which lies above the centre because y grows downward.
    const auto dotCentre = centre + juce::Point<float> (std::cos (angle - juce::MathConstants<float>::halfPi),
                                                        std::sin (angle - juce::MathConstants<float>::halfPi))
                                        * (0.58f * radius);
    g.setColour (accent);
    g.fillEllipse (juce::Rectangle<float> (0.12f * radius, 0.12f * radius).withCentre (dotCentre));
}
