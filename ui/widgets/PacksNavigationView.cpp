/*
 * Builds the browser's left column. setPacks turns each Pack into a PackCard inside a scrolling
 * content component and loads the pack's card image on the way, and resized stacks the cards below
 * a fixed header. Each card keeps a pointer to its Pack, so the packs must outlive the cards. A
 * click on a card reaches cardClicked, which flips that pack in selectedPackIds, re-marks every
 * card and passes the clicked id on through onFilterChanged.
 */
#include "PacksNavigationView.h"

#include "Theme.h"

namespace
{
    const juce::Colour columnBackground { 0xFF333438 };
}

PackCard::PackCard (const Pack& packToShow) : pack (&packToShow)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PackCard::setImage (const juce::Image& newImage)
{
    image = newImage;
    repaint();
}

void PackCard::setSelected (bool shouldBeSelected)
{
    if (isSelected != shouldBeSelected)
    {
        isSelected = shouldBeSelected;
        repaint();
    }
}

void PackCard::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void PackCard::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void PackCard::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void PackCard::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    // The bottom textAreaHeight (36) px hold the name and genre lines, and the rest is the
    // picture, never below zero; on a 110 px card the picture is 74 px tall.
    const juce::Rectangle<float> imageArea { 0.0f, 0.0f, w, juce::jmax (0.0f, h - (float) textAreaHeight) };
    const auto packColour = pack != nullptr ? pack->color : juce::Colours::grey;

    if (image.isValid())
    {
        PresetBrowserDrawing::drawImageCovering (g, image, imageArea, 8.0f);
    }
    else
    {
        // Without an image the pack colour fills the picture area, a little more opaque when
        // hovered and more again when selected.
        const float opacity = isSelected ? 0.8f : (isHovered ? 0.7f : 0.6f);
        g.setColour (packColour.withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (imageArea, 8.0f);
    }

    // The frame sits 1 px inside the picture area: on a 110 px card it starts at y 1 and runs 72
    // px, ending 2 px above the text.
    const juce::Rectangle<float> outline { 1.0f, 1.0f, w - 2.0f, h - 38.0f };
    if (isSelected)
    {
        g.setColour (packColour);
        g.drawRoundedRectangle (outline, 8.0f, 2.5f);

        // A 14 px disc in the top-right corner with a white tick on it marks a selected card.
        g.fillEllipse (w - 20.0f, 4.0f, 14.0f, 14.0f);
        juce::Path check;
        check.startNewSubPath (w - 17.0f, 11.0f);
        check.lineTo (w - 14.0f, 13.5f);
        check.lineTo (w - 10.0f, 8.5f);
        g.setColour (juce::Colours::white);
        g.strokePath (check, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else if (isHovered)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x4C));
        g.drawRoundedRectangle (outline, 8.0f, 2.0f);
    }

    // Picture and frame fall back to grey without a pack; the text needs one.
    if (pack == nullptr)
        return;

    const int wi = getWidth();
    const int hi = getHeight();
    g.setFont (Theme::Fonts::getSansBold (12.0f));
    g.setColour (juce::Colours::white);
    // The name takes the upper 16 px of the text area and the genre the 14 px under it, each
    // clipped to the card's width.
    g.drawText (pack->displayName, 0, hi - 32, wi, 16, juce::Justification::centredLeft, true);

    if (pack->genreLabel.isNotEmpty())
    {
        g.setFont (Theme::Fonts::getSans (10.0f));
        g.setColour (Theme::Colors::textMid);
        g.drawText (pack->genreLabel, 0, hi - 16, wi, 14, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
PacksNavigationView::PacksNavigationView()
{
    // false: the viewport does not own content, which is a member of this view. A vertical scroll
    // bar is shown when needed, and never a horizontal one.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId,
                                               juce::Colours::white.withAlpha ((juce::uint8) 0x1A));
    addAndMakeVisible (viewport);
}

PacksNavigationView::~PacksNavigationView()
{
    // Detaches content before the members are destroyed, so the viewport is not left holding it.
    viewport.setViewedComponent (nullptr, false);
}

void PacksNavigationView::setPacks (const juce::Array<Pack*>& packs)
{
    // The OwnedArray deletes the old cards, and the selection starts empty, so every new card
    // starts unselected.
    cards.clear();
    content.removeAllChildren();
    selectedPackIds.clear();

    for (auto* pack : packs)
    {
        auto* card = cards.add (new PackCard (*pack));

        // The image is only ever the fixed file name inside the pack's own folder.
        if (pack->imagePath.isNotEmpty())
        {
            // A missing or unreadable file leaves the card on its colour fill. A loaded image goes
            // both to the card and to the pack's image record.
            const juce::File file (pack->imagePath);
            if (file.existsAsFile())
            {
                const auto loaded = juce::ImageFileFormat::loadFrom (file);
                if (loaded.isValid())
                {
                    card->setImage (loaded);
                    pack->image = std::make_unique<juce::Image> (loaded);
                }
            }
        }

        // The callback carries the pack's id by value, so a click reports the id even after the
        // Pack array changes.
        card->onClick = [this, id = pack->id] { cardClicked (id); };
        content.addAndMakeVisible (card);
    }

    resized();
}

void PacksNavigationView::cardClicked (const juce::String& packId)
{
    // erase returns 0 when the id was not selected, and the same click then inserts it: one press
    // selects, the next deselects.
    if (selectedPackIds.erase (packId) == 0)
        selectedPackIds.insert (packId);

    // Every card is re-marked from the set, and setSelected repaints only the cards whose state
    // changed.
    for (auto* card : cards)
        card->setSelected (selectedPackIds.count (card->pack->id) > 0);

    // Only the clicked id is passed on; the whole selection stays in selectedPackIds.
    if (onFilterChanged)
        onFilterChanged (packId);
}

void PacksNavigationView::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The header takes 52 px, or all of a shorter view.
    const int header = juce::jmin (h, headerHeight);
    const int t = viewport.getScrollBarThickness();

    viewport.setBounds (0, header, w, juce::jmax (0, h - header));

    // Cards stack 16 px from the top, one every 122 px (a 110 px card plus a 12 px gap), and leave
    // room for the scroll bar; the third card (i = 2) starts at y 260.
    for (int i = 0; i < cards.size(); ++i)
        cards.getUnchecked (i)->setBounds (columnMargin, columnMargin + cardPitch * i,
                                           juce::jmax (0, w - t - 2 * columnMargin), cardHeight);

    // The content keeps the position the viewport gives it as it scrolls and gets 16 px margins
    // above and below, so three cards make it 398 px tall.
    content.setBounds (content.getX(), content.getY(), juce::jmax (0, w - t),
                       cardPitch * cards.size() + 2 * columnMargin);
}

void PacksNavigationView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int header = juce::jmin (getHeight(), headerHeight);

    g.fillAll (columnBackground);

    g.setFont (Theme::Fonts::getSansBold (20.0f));
    g.setColour (Theme::Colors::textMain);
    g.drawText ("Packs", 18, 0, w - 36, header, juce::Justification::centredLeft, true);

    // A "+" is drawn in the header's rightmost 44 px, 8 px in from each edge.
    const int plusW = juce::jmin (44, w);
    const auto plusArea = juce::Rectangle<int> (w - plusW, 0, plusW, header).reduced (8);
    g.setFont (Theme::Fonts::getSans (20.0f));
    g.setColour (Theme::Colors::textDim);
    g.drawText ("+", plusArea, juce::Justification::centred, false);
}
