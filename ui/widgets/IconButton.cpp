/*
 * Draws an icon button from its icon type, toggled flag and two colours; each setter stores its
 * value, and all of them but setToggledColor also ask for a repaint. Solo is painted as a filled
 * rounded box with the letter S; the other types are painted as a theme SVG tinted by the toggled
 * state.
 */
#include "IconButton.h"

namespace
{
    // Maps an icon type to its theme SVG. Solo and out-of-range values fall through to nullptr, so
    // paintButton has to handle Solo before it calls this.
    const char* svgFor (int type)
    {
        switch (type)
        {
            case IconButton::Power:  return Theme::Icons::powerSvg;
            case IconButton::Dice:   return Theme::Icons::diceSvg;
            case IconButton::Trash:  return Theme::Icons::trashSvg;
            case IconButton::Eye:    return Theme::Icons::eyeSvg;
            case IconButton::Lock:   return Theme::Icons::lockSvg;
            case IconButton::Unlock: return Theme::Icons::unlockSvg;
            default:                 return nullptr;
        }
    }
}

IconButton::IconButton (IconType type)
    : juce::Button (juce::String()),
      iconType (type)
{
}

IconButton::~IconButton() = default;

void IconButton::setIconType (int type)
{
    iconType = type;
    repaint();
}

void IconButton::setToggled (bool shouldBeToggled)
{
    toggled = shouldBeToggled;
    repaint();
}

void IconButton::setIconColor (juce::Colour colour)
{
    iconColor = colour;
    repaint();
}

void IconButton::setToggledColor (juce::Colour colour)
{
    toggledColor = colour;
}

void IconButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    const auto area = getLocalBounds().toFloat().reduced (2.0f);

    // The hover highlight is drawn before the type check, so a button with an out-of-range type
    // still shows it.
    if (isMouseOverButton && ! isButtonDown)
    {
        g.setColour (Theme::Colors::bgLight);
        g.fillRoundedRectangle (area, 2.0f);
    }

    if (iconType < Power || iconType > Unlock)
        return;

    if (iconType == Solo)
    {
        g.setColour (toggled ? Theme::Colors::accentGold : Theme::Colors::bgLight);
        g.fillRoundedRectangle (area, 4.0f);
        g.setColour (toggled ? juce::Colours::black : Theme::Colors::textLight);
        g.setFont (Theme::Fonts::getSansBold (10.0f));
        g.drawText ("S", area, juce::Justification::centred, false);
        return;
    }

    Theme::Icons::drawSvgIcon (g, area, svgFor (iconType), toggled ? toggledColor : iconColor);
}
