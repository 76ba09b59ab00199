/*
 * Draws and handles three header click targets: a Generate button with a separate options gesture,
 * a Patterns button, and a backdrop that sits behind the open browser dropdown. The backdrop
 * reports a click through onClick and then forwards the same press to the topmost small visible
 * sibling under the cursor, so a click that closes the dropdown still reaches a control beneath
 * it. Both buttons paint a rounded body that lightens on hover, with an SVG icon and a bold label
 * centred together as one group.
 */
#include "HeaderButtons.h"
#include "Theme.h"

namespace
{
    // A folder outline with a notch on its top edge and a strip cut just below it.
    constexpr const char* folderSvg = R"svg(<svg width="16" height="14" viewBox="0 0 16 14" fill="none" xmlns="http://www.w3.org/2000/svg"><path d="M1.5 0L5.6 0Q6.2 0 6.6 0.5L7.6 1.8L14.5 1.8Q16 1.8 16 3.3L16 12.5Q16 14 14.5 14L1.5 14Q0 14 0 12.5L0 1.5Q0 0 1.5 0ZM1.3 3.6L1.3 4.6L14.7 4.6L14.7 3.6Z" fill="black"/></svg>)svg";

    const juce::Colour generateBody { 0xFF7C5CFF };
    const juce::Colour generateBodyHover { 0xFF876AFF };

    // Brighter by 0.1: each channel c becomes 255 - (255 - c) / 1.1, truncated.
    juce::Colour brighterByTenth (juce::Colour c)
    {
        // For example, a channel of 200 becomes 255 - 55 / 1.1 = 205.
        auto channel = [] (juce::uint8 v) { return (juce::uint8) (255.0f - (255.0f - (float) v) / 1.1f); };
        return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
    }
}

//==============================================================================
void MegaDropdownBackdrop::mouseDown (const juce::MouseEvent& e)
{
    // The callback runs before the press is forwarded, so whatever it changes is already in place
    // when the target receives the press.
    if (onClick)
        onClick();

    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto inParent = e.getEventRelativeTo (parent);
    const auto x = inParent.x;
    const auto y = inParent.y;

    juce::Component* target = nullptr;
    const int count = parent->getNumChildComponents();
    // Scans from the last child down, the one JUCE paints frontmost, so the topmost matching
    // sibling wins; children taller than maxTargetHeight are skipped.
    for (int i = count; --i >= 0;)
    {
        auto* child = parent->getChildComponent (i);
        if (child == nullptr || child == this || ! child->isVisible() || child->getHeight() > maxTargetHeight)
            continue;
        if (child->getBounds().contains (x, y))
        {
            target = child;
            break;
        }
    }

    if (target == nullptr)
        return;

    // The event is rebuilt with the position made relative to the target; every other field is
    // copied unchanged.
    const juce::Point<int> local (x - target->getX(), y - target->getY());
    const juce::MouseEvent passed (e.source, local.toFloat(), e.mods, e.pressure, e.orientation, e.rotation,
                                   e.tiltX, e.tiltY, e.eventComponent, e.originalComponent, e.eventTime,
                                   e.mouseDownPosition, e.mouseDownTime, e.getNumberOfClicks(),
                                   e.mouseWasDraggedSinceMouseDown());
    target->mouseDown (passed);
}

//==============================================================================
void GenerateButton::mouseDown (const juce::MouseEvent& e)
{
    // Linux reports only the right button as a pop-up click, so the control key is tested too.
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
    {
        if (onOptionsClick)
            onOptionsClick();
        return;
    }

    if (onClick)
        onClick();
}

void GenerateButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (isMouseOver (false) ? generateBodyHover : generateBody);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto font = Theme::Fonts::getSansBold (15.0f);
    const juce::String text ("Generate");
    const auto t = font.getStringWidthFloat (text);
    // The icon (15 px), a 6 px gap and the text are centred together, then shifted 4.5 px left:
    // width 140 with 60 px of text puts the icon at 25 and the text at 46.
    const auto left = w / 2.0f - (t + 21.0f) / 2.0f - 4.5f;

    Theme::Icons::drawSvgIcon (g, { left, h / 2.0f - 6.0f, 15.0f, 12.0f }, Theme::Icons::diceSvg, juce::Colours::white);

    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (left + 21.0f, 0.0f, t, h), juce::Justification::centredLeft, true);
}

//==============================================================================
void PatternsButton::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void PatternsButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Hover lightens the card colour, each channel as in brighterByTenth.
    g.setColour (isMouseOver (false) ? brighterByTenth (Theme::Colors::bgCard) : Theme::Colors::bgCard);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto font = Theme::Fonts::getSansBold (13.0f);
    const juce::String text ("Patterns");
    const auto t = font.getStringWidthFloat (text);
    // The icon (12 px), a 5 px gap and the text are centred together with no extra shift.
    const auto left = w / 2.0f - (t + 17.0f) / 2.0f;

    Theme::Icons::drawSvgIcon (g, { left, h / 2.0f - 6.0f, 12.0f, 12.0f }, folderSvg, Theme::Colors::textMain);

    g.setColour (Theme::Colors::textMain);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (left + 17.0f, 0.0f, t, h), juce::Justification::centredLeft, true);
}
