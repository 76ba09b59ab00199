/*
 * Draws and lays out the window's status widgets: the centred header logo, the server connection
 * dot with its word, and the update banner with its two buttons. Sizes are fixed pixel constants
 * measured from the component's own bounds, so each widget adapts only to its width and height.
 * The banner's buttons only forward clicks to its optional callbacks, so an unset callback makes a
 * click do nothing.
 */
#include "StatusComponents.h"
#include "Theme.h"

//==============================================================================
juce::Rectangle<float> LogoComponent::getLogoArea (float width, float height)
{
    // The offsets are half the box size, which centres it: a 100 by 40 component gives a box at
    // (37.91, 7.5).
    return { width / 2.0f - 12.09f, height / 2.0f - 12.5f, 24.18f, 25.0f };
}

void LogoComponent::paint (juce::Graphics& g)
{
    Theme::Icons::drawLogo (g, getLogoArea ((float) getWidth(), (float) getHeight()), juce::Colours::white);
}

//==============================================================================
juce::String ConnectionIndicator::getTextForState (int s)
{
    // Any state other than 1 or 2 reads as checking, the same as 0.
    switch (s)
    {
        case 1:  return "Connected";
        case 2:  return "Offline";
        default: return "Checking...";
    }
}

juce::Colour ConnectionIndicator::getDotColour (int s)
{
    switch (s)
    {
        case 1:  return juce::Colours::green;
        case 2:  return juce::Colours::red;
        default: return Theme::Colors::textDim;
    }
}

void ConnectionIndicator::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (getDotColour (state));
    // An 8 px dot at the left edge, vertically centred; the word starts at x 14, leaving a 6 px
    // gap.
    g.fillEllipse (0.0f, h / 2.0f - 4.0f, 8.0f, 8.0f);

    g.setColour (Theme::Colors::textDim);
    g.setFont (Theme::Fonts::getSans (12.0f));
    g.drawText (text, juce::Rectangle<float> (14.0f, 0.0f, juce::jmax (0.0f, w - 14.0f), h),
                juce::Justification::centredLeft, true);
}

//==============================================================================
UpdateBanner::UpdateBanner()
{
    updateButton.onClick = [this] { if (onUpdateClicked) onUpdateClicked(); };
    dismissButton.onClick = [this] { if (onDismiss) onDismiss(); };
    addAndMakeVisible (updateButton);
    addAndMakeVisible (dismissButton);
}

void UpdateBanner::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF7C5CFF), 0.0f, 0.0f,
                                             juce::Colour (0xFF5C4CDF), w, h, false));
    g.fillAll();

    g.setColour (juce::Colours::white);
    g.setFont (Theme::Fonts::getSans (13.0f));
    // Keeps 15 px margins on each side and 180 px for the buttons, never below zero: a 600 px
    // banner gives 390 px of text.
    const auto textWidth = juce::jmax (0.0f, juce::jmax (0.0f, w - 30.0f) - 180.0f);
    g.drawText (message, juce::Rectangle<float> (15.0f, 0.0f, textWidth, h),
                juce::Justification::centredLeft, true);
}

void UpdateBanner::resized()
{
    auto area = getLocalBounds();

    // Dismiss takes the rightmost 30 px; the update button's 120 px sit to its left, both inset so
    // they do not touch the edges.
    dismissButton.setBounds (area.removeFromRight (30).reduced (5));

    auto updateArea = area.removeFromRight (120);
    updateButton.setBounds (updateArea.reduced (5, 8));
}
