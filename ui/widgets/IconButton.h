#pragma once

#include "Theme.h"

// A small button that draws one of the theme's icons, with a toggled state set by its owner.
class IconButton : public juce::Button
{
public:
    enum IconType
    {
        Power = 0,
        Solo,
        Dice,
        Trash,
        Eye,
        Lock,
        Unlock
    };

    explicit IconButton (IconType type);
    ~IconButton() override;

    void setIconType (int type);
    void setToggled (bool shouldBeToggled);
    void setIconColor (juce::Colour colour);
    void setToggledColor (juce::Colour colour);

    int iconType;
    juce::Colour iconColor = Theme::Colors::textDim;
    juce::Colour toggledColor = Theme::Colors::accentGold;
    bool toggled = false;

    void paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
