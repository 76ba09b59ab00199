/*
 * Draws and edits one sequencer cell. A left click toggles the step unless the cell is locked; a
 * shift-left-click toggles its accent even on a locked cell; a right click opens a probability and
 * ratchet menu that is answered later. Each change repaints the cell and reports through the
 * matching callback with the cell's track and step, so the owner can keep its pattern in step.
 * Painting stacks the velocity fill, border, playhead, selection ring, probability shade, accent
 * mark and ratchet lines in that order.
 */
#include "StepButton.h"
#include "Theme.h"

#include <cmath>

// The colour is taken once from the track index given here, so changing the public track field
// later leaves the colour as it was.
StepButton::StepButton (int trackIndex, int stepIndex)
    : track (trackIndex), step (stepIndex), trackColor (Theme::getTrackColor (trackIndex))
{
    setRepaintsOnMouseActivity (true);
}

StepButton::~StepButton() = default;

void StepButton::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void StepButton::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void StepButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown())
    {
        // Shift is checked before the lock, so an accent can still be set on a locked cell.
        if (e.mods.isShiftDown())
        {
            accent = ! accent;
            repaint();
            if (onAccentToggled)
                onAccentToggled (track, step, accent);
            return;
        }

        if (locked)
            return;

        active = ! active;
        repaint();
        if (onStepToggled)
            onStepToggled (track, step, active);
        return;
    }

    if (e.mods.isRightButtonDown())
        showStepMenu();
}

juce::PopupMenu StepButton::createStepMenu() const
{
    juce::PopupMenu probabilityMenu;
    // A tick shows only near an exact item value: 100% for anything from 0.99 up, the others
    // within 0.01, so a probability of 0.6 ticks none.
    probabilityMenu.addItem (probability100, "100%", true, probability >= 0.99f);
    probabilityMenu.addItem (probability75, "75%", true, std::abs (probability - 0.75f) < 0.01f);
    probabilityMenu.addItem (probability50, "50%", true, std::abs (probability - 0.5f) < 0.01f);
    probabilityMenu.addItem (probability25, "25%", true, std::abs (probability - 0.25f) < 0.01f);

    juce::PopupMenu ratchetMenu;
    ratchetMenu.addItem (ratchet1, "1x (normal)", true, ratchet == 1);
    ratchetMenu.addItem (ratchet2, "2x", true, ratchet == 2);
    ratchetMenu.addItem (ratchet3, "3x", true, ratchet == 3);
    ratchetMenu.addItem (ratchet4, "4x", true, ratchet == 4);

    juce::PopupMenu menu;
    menu.addSubMenu ("Probability", probabilityMenu);
    menu.addSubMenu ("Ratchet", ratchetMenu);
    return menu;
}

void StepButton::showStepMenu()
{
    // The row may rebuild its cells while the menu is open: the result then finds no cell. The
    // cell is the menu's target, so that the window it lies in can close it; it opens at the
    // mouse as before.
    juce::Component::SafePointer<StepButton> safeThis (this);
    createStepMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                    [safeThis] (int result)
                                    {
                                        if (auto* self = safeThis.getComponent())
                                            self->handleMenuResult (result);
                                    });
}

void StepButton::handleMenuResult (int result)
{
    if (result == 0)
        return;

    switch (result)
    {
        case probability100: probability = 1.0f; break;
        case probability75:  probability = 0.75f; break;
        case probability50:  probability = 0.5f; break;
        case probability25:  probability = 0.25f; break;
        case ratchet1: case ratchet2: case ratchet3: case ratchet4:
            // Relies on the ratchet ids running from 201 to 204: ratchet3 is 203, which gives 3.
            ratchet = result - 200;
            break;
        default: break;
    }

    // Any nonzero result, even one that matches no case, repaints the cell and reports the current
    // ratchet and probability.
    repaint();
    if (onStepParamsChanged)
        onStepParamsChanged (track, step, ratchet, probability);
}

void StepButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const juce::Rectangle<float> cell (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));

    juce::Colour borderColour;
    if (active)
    {
        // Velocity 0.8 gives alpha 0.84. Muted, that becomes 0.252, which is about 64 of 255.
        auto alpha = 0.2f + 0.8f * velocity;
        if (muted)
            alpha *= 0.3f;
        alpha = juce::jlimit (0.0f, 1.0f, alpha);
        const auto fill = trackColor.withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0f));
        g.setColour (fill);
        g.fillRoundedRectangle (cell, 4.0f);
        borderColour = fill;
    }
    else
    {
        borderColour = hovered ? Theme::Colors::stepHover : Theme::Colors::stepBorder;
    }

    g.setColour (borderColour);
    g.drawRoundedRectangle (cell, 4.0f, 1.0f);

    // The playhead ring sits 2 px in and the selection ring on the outer edge, so both show on the
    // same cell.
    if (isPlayhead)
    {
        g.setColour (Theme::Colors::stepPlayhead);
        g.drawRoundedRectangle ({ 2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f) }, 4.0f, 2.0f);
    }

    if (selected)
    {
        g.setColour (Theme::Colors::accentPrimary);
        g.drawRoundedRectangle ({ 0.0f, 0.0f, w, h }, 4.0f, 2.0f);
    }

    if (active && probability < 1.0f)
    {
        // Darkens the top of the cell in proportion to the chance of not playing. With probability
        // 0.25 and height 22, 15 of the 20 inner pixels are shaded.
        const auto shade = juce::jmin (h - 2.0f, (1.0f - probability) * (h - 2.0f));
        g.setColour (Theme::Colors::bgPanel.withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle ({ 1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, shade) }, 4.0f);
    }

    if (accent)
    {
        // The accent triangle's side is 40% of the inner width, capped at 10 px.
        const auto a = juce::jmin (10.0f, 0.4f * (w - 2.0f));
        juce::Path triangle;
        triangle.addTriangle (w - 1.0f - a, 1.0f, w - 1.0f, 1.0f, w - 1.0f, 1.0f + a);
        g.setColour (Theme::Colors::accentPrimary);
        g.fillPath (triangle);
    }

    if (active && ratchet >= 2)
    {
        // Splits the inner height into ratchet+1 gaps. With ratchet 3 and height 22 the spacing is
        // 5, so lines fall at y 6, 11 and 16.
        const auto spacing = (h - 2.0f) / (float) (ratchet + 1);
        const auto inset = juce::jmin (4.0f, 0.15f * (w - 2.0f));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 217));
        for (int k = 1; k <= ratchet; ++k)
        {
            const auto y = 1.0f + (float) k * spacing;
            g.drawLine (1.0f + inset, y, w - 1.0f - inset, y, 1.5f);
        }
    }
}
