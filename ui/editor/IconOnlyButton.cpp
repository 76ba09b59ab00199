/*
 * Draws the header's undo and redo buttons and routes their presses. The two static painters wrap
 * a fixed path in a 15 by 14 SVG document and hand it to Theme::Icons::drawSvgIcon with the colour
 * paint picks. mouseEnter and mouseExit keep `hovered` current, mouseDown fires onClick only while
 * `enabled` is set, and setEnabled keeps that flag and the component's own state together.
 */
#include "IconOnlyButton.h"
#include "Theme.h"

namespace
{
    // The fill written into the document is black; the colour chosen by paint travels separately
    // as the last argument of drawSvgIcon.
    juce::String arrowSvg (const char* pathData)
    {
        return juce::String ("<svg width=\"15\" height=\"14\" viewBox=\"0 0 15 14\" fill=\"none\" "
                             "xmlns=\"http://www.w3.org/2000/svg\"><path d=\"")
             + pathData + "\" fill=\"black\"/></svg>";
    }

    // Both paths use the 15 by 14 view box that arrowSvg declares.
    const char* const undoArrowPath =
        "M3.40625 4H5C5.53125 4 6 4.46875 6 5C6 5.5625 5.53125 6 5 6H1C0.4375 6 0 5.5625 0 5V1C0 0.46875 0.4375 0 1 0"
        "C1.53125 0 2 0.46875 2 1V2.625L2.53125 2.0625C5.28125 -0.65625 9.6875 -0.65625 12.4375 2.0625"
        "C15.1562 4.8125 15.1562 9.21875 12.4375 11.9688C9.6875 14.6875 5.28125 14.6875 2.53125 11.9688"
        "C2.15625 11.5625 2.15625 10.9375 2.53125 10.5625C2.9375 10.1562 3.5625 10.1562 3.9375 10.5625"
        "C5.90625 12.5 9.0625 12.5 11.0312 10.5625C12.9688 8.59375 12.9688 5.4375 11.0312 3.46875"
        "C9.0625 1.53125 5.90625 1.53125 3.9375 3.46875L3.40625 4Z";

    const char* const redoArrowPath =
        "M11.0703 4L10.5391 3.46875C8.57031 1.53125 5.41406 1.53125 3.44531 3.46875"
        "C1.50781 5.4375 1.50781 8.59375 3.44531 10.5625C5.41406 12.5 8.57031 12.5 10.5391 10.5625"
        "C10.9141 10.1562 11.5391 10.1562 11.9453 10.5625C12.3203 10.9375 12.3203 11.5625 11.9453 11.9688"
        "C9.19531 14.6875 4.78906 14.6875 2.03906 11.9688C-0.679688 9.21875 -0.679688 4.8125 2.03906 2.0625"
        "C4.78906 -0.65625 9.19531 -0.65625 11.9453 2.0625L12.5078 2.625V1C12.5078 0.46875 12.9453 0 13.5078 0"
        "C14.0391 0 14.5078 0.46875 14.5078 1V5C14.5078 5.5625 14.0391 6 13.5078 6H9.50781"
        "C8.94531 6 8.50781 5.5625 8.50781 5C8.50781 4.46875 8.94531 4 9.50781 4H11.0703Z";
}

void IconOnlyButton::paintUndoArrow (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    // The SVG text is rebuilt on every paint call from the fixed path.
    Theme::Icons::drawSvgIcon (g, area, arrowSvg (undoArrowPath), colour);
}

void IconOnlyButton::paintRedoArrow (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    Theme::Icons::drawSvgIcon (g, area, arrowSvg (redoArrowPath), colour);
}

IconOnlyButton::IconOnlyButton (IconPainter painter) : iconPainter (std::move (painter)) {}

IconOnlyButton::~IconOnlyButton() = default;

void IconOnlyButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void IconOnlyButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

// Fires on the press, not the release, and does not check which mouse button was used.
void IconOnlyButton::mouseDown (const juce::MouseEvent&)
{
    if (enabled && onClick)
        onClick();
}

void IconOnlyButton::setEnabled (bool shouldBeEnabled)
{
    enabled = shouldBeEnabled;
    // The base class state is set as well, and then repaint swaps the icon between white and grey.
    juce::Component::setEnabled (shouldBeEnabled);
    repaint();
}

void IconOnlyButton::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto w = bounds.getWidth();

    g.setColour (hovered ? Theme::Colors::bgCard.brighter (0.1f) : Theme::Colors::bgCard);
    g.fillRoundedRectangle (bounds, 4.0f);

    const auto colour = enabled ? juce::Colours::white : Theme::Colors::textDim;
    // Both insets scale with the width, so a 30 by 30 button gets the icon at (9, 9), sized 12 by
    // 12; jmax keeps the size at zero or above when the height is small.
    const juce::Rectangle<float> iconArea (0.3f * w, 0.3f * w,
                                           juce::jmax (0.0f, w - 0.6f * w),
                                           juce::jmax (0.0f, bounds.getHeight() - 0.6f * w));
    // A button built with an empty painter still draws its card.
    if (iconPainter)
        iconPainter (g, iconArea, colour);
}
