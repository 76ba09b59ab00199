/*
 * Builds the browser's preset list. setContent hands over packs, presets and a pointer to the
 * favourites set, and rebuildContent makes one PackSection for each pack that has presets to show,
 * each section with a PresetRow per preset, stacked in a scrolling component under a header that
 * carries a favourites-only switch. Rows and sections keep pointers to these records and to the
 * set. Clicks travel upward as ids: a row calls its section, the section calls this view's
 * callbacks, and the switch calls onFavoritesOnlyChanged; state changes only through the setters.
 */
#include "PresetsScrollView.h"

#include "Theme.h"

namespace
{
    const juce::Colour listBackground { 0xFF333438 };
    const juce::Colour starColour { 0xFFEAB308 };
    const juce::Colour selectionBar { 0xFF6366F1 };

    // Rounds the string width up, so text sized by it is never clipped by a fraction of a pixel.
    int textWidth (const juce::Font& font, const juce::String& text)
    {
        return (int) std::ceil (font.getStringWidthFloat (text));
    }
}

//==============================================================================
PresetRow::PresetRow (const Preset& presetToShow, bool favorite)
    : preset (&presetToShow), isFavorite (favorite)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PresetRow::setSelected (bool shouldBeSelected)
{
    if (isSelected != shouldBeSelected)
    {
        isSelected = shouldBeSelected;
        repaint();
    }
}

void PresetRow::setFavorite (bool shouldBeFavorite)
{
    if (isFavorite != shouldBeFavorite)
    {
        isFavorite = shouldBeFavorite;
        repaint();
    }
}

// The star's area for both hits and painting is the rightmost 36 px (or the whole row if it is
// narrower), inset 8 px, so it is 20 px wide in a wide row.
juce::Rectangle<float> PresetRow::getStarArea() const
{
    const int starW = juce::jmin (36, getWidth());
    return juce::Rectangle<int> (getWidth() - starW, 0, starW, getHeight()).reduced (8).toFloat();
}

void PresetRow::mouseEnter (const juce::MouseEvent&)
{
    isHovered = true;
    repaint();
}

void PresetRow::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    repaint();
}

void PresetRow::mouseDown (const juce::MouseEvent& e)
{
    // A press on the star asks to toggle the favourite, and a press anywhere else picks the
    // preset. The row leaves its own star as it is; setFavorite changes it.
    if (getStarArea().contains (e.position))
    {
        if (onFavoriteClicked)
            onFavoriteClicked();
    }
    else if (onClick)
    {
        onClick();
    }
}

void PresetRow::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    // A selected row gets a brighter backdrop than a hovered one (alpha 0x0D against 0x05), inset
    // 4 px at the sides and 1 px at top and bottom.
    if (isSelected || isHovered)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (isSelected ? 0x0D : 0x05)));
        g.fillRoundedRectangle (4.0f, 1.0f, (float) w - 8.0f, (float) h - 2.0f, 6.0f);
    }

    if (isSelected)
    {
        g.setColour (selectionBar);
        // A 3 x 20 px bar, centred on the row's height, marks the selected row.
        g.fillRoundedRectangle (4.0f, (float) (h / 2 - 10), 3.0f, 20.0f, 1.5f);
    }

    // The selected name moves 4 px to the right. Its width leaves the same indent on the right
    // plus 40 px for the star: in a 400 px row an unselected name runs 328 px from x 16, ending
    // before the star area at x 372.
    const int x = isSelected ? 20 : 16;
    const int nameW = juce::jmax (0, w - 2 * x - 40);
    if (isSelected)
    {
        g.setFont (Theme::Fonts::getSansBold (14.0f));
        g.setColour (Theme::Colors::textMain);
    }
    else
    {
        g.setFont (Theme::Fonts::getSans (14.0f));
        g.setColour (isHovered ? Theme::Colors::textLight : Theme::Colors::textDim);
    }
    if (preset != nullptr)
        g.drawText (preset->name, x, 0, nameW, h, juce::Justification::centredLeft, true);

    const auto starArea = getStarArea();
    // Both radii scale with the smaller side of the star area: the outer one is 0.4 of it and the
    // inner one 0.16.
    const auto star = PresetBrowserDrawing::makeStar (starArea.getCentre(),
                                                      0.4f * juce::jmin (starArea.getWidth(), starArea.getHeight()),
                                                      0.16f * juce::jmin (starArea.getWidth(), starArea.getHeight()));
    // A favourite gets a filled yellow star; any other row gets a muted outline.
    if (isFavorite)
    {
        g.setColour (starColour);
        g.fillPath (star);
    }
    else
    {
        g.setColour (Theme::Colors::textMuted);
        g.strokePath (star, juce::PathStrokeType (1.0f));
    }
}

//==============================================================================
PackSection::PackSection (const Pack& packToShow, const juce::Array<Preset*>& presetsToShow,
                          const std::set<juce::String>* favorites)
    : pack (&packToShow)
{
    for (auto* preset : presetsToShow)
    {
        // A row starts with its star taken from the favourites set; if no set was given, none is
        // marked.
        const bool favorite = favorites != nullptr && favorites->count (preset->id) > 0;
        auto* row = rows.add (new PresetRow (*preset, favorite));
        // Each row's callbacks carry its preset's id by value, so the section passes ids upward,
        // not rows.
        row->onClick = [this, id = preset->id]
        {
            if (onPresetClicked)
                onPresetClicked (id);
        };
        row->onFavoriteClicked = [this, id = preset->id]
        {
            if (onFavoriteClicked)
                onFavoriteClicked (id);
        };
        addAndMakeVisible (row);
    }
}

void PackSection::resized()
{
    const int w = getWidth();
    int y = headerHeight;
    for (auto* row : rows)
    {
        // Rows sit under the header band, one rowHeight apart. A row that crosses the section's
        // bottom is cut short, and one wholly below it gets zero height.
        row->setBounds (0, y, w, juce::jmax (0, juce::jmin (PresetRow::rowHeight, getHeight() - y)));
        y += PresetRow::rowHeight;
    }
}

void PackSection::paint (juce::Graphics& g)
{
    const int w = getWidth();
    // The band is headerHeight tall, or the whole section if that is shorter.
    const int band = juce::jmin (getHeight(), headerHeight);

    g.setColour (listBackground);
    g.fillRect (0, 0, w, band);

    g.setColour (Theme::Colors::borderSecondary);
    g.fillRect (0, 0, w, 1);
    // Separator lines run at the top and at y 47, and a 4 x 28 px tab in the pack colour starts at
    // y 10.
    g.fillRect (0, 47, w, 1);

    g.setColour (pack->color);
    g.fillRoundedRectangle (0.0f, 10.0f, 4.0f, 28.0f, 2.0f);

    const auto nameFont = Theme::Fonts::getSansBold (16.0f);
    // The name gets its measured width plus 8 px, at most w - 36, and the genre line starts right
    // after it.
    const int nameW = juce::jmax (0, juce::jmin (textWidth (nameFont, pack->displayName) + 8, w - 36));
    g.setFont (nameFont);
    g.setColour (Theme::Colors::textMain);
    g.drawText (pack->displayName, 18, 0, nameW, band, juce::Justification::centredLeft, true);

    if (pack->genreLabel.isNotEmpty())
    {
        const int genreX = 18 + nameW;
        g.setFont (Theme::Fonts::getSans (12.0f));
        g.setColour (Theme::Colors::textDim);
        g.drawText (pack->genreLabel, genreX, 0, juce::jmax (0, w - 18 - genreX), band,
                    juce::Justification::centredLeft, true);
    }

    const auto countText = juce::String (rows.size());
    const auto countFont = Theme::Fonts::getMono (12.0f);
    // The count badge is the number's width plus 30 px, at the right edge, inset 8 px across and
    // 12 px down; a number 14 px wide gives a 44 px slot and a 28 px badge.
    const int badgeW = juce::jmin (w, textWidth (countFont, countText) + 30);
    const auto badge = juce::Rectangle<int> (w - badgeW, 0, badgeW, band).reduced (8, 12);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0D));
    g.fillRoundedRectangle (badge.toFloat(), 4.0f);
    g.setFont (countFont);
    g.setColour (Theme::Colors::textMuted);
    g.drawText (countText, badge, juce::Justification::centred, true);
}

//==============================================================================
PresetsScrollView::PresetsScrollView()
{
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId,
                                               juce::Colours::white.withAlpha ((juce::uint8) 0x1A));
    addAndMakeVisible (viewport);
}

PresetsScrollView::~PresetsScrollView()
{
    viewport.setViewedComponent (nullptr, false);
}

void PresetsScrollView::setContent (const juce::Array<Pack*>& newPacks, const juce::Array<Preset*>& newPresets,
                                    const std::set<juce::String>* newFavorites)
{
    // Only pointers are kept: the Pack and Preset records and the favourites set stay with the
    // caller and must outlive the rows made from them.
    packs = newPacks;
    presets = newPresets;
    favorites = newFavorites;
    rebuildContent();
}

void PresetsScrollView::setHasFavorites (bool has)
{
    if (hasFavorites != has)
    {
        hasFavorites = has;
        repaint();
    }
}

void PresetsScrollView::setPackFilter (const std::set<juce::String>& packIds)
{
    // A changed filter rebuilds the list; the same set again does nothing.
    if (packIds != packFilter)
    {
        packFilter = packIds;
        rebuildContent();
    }
}

void PresetsScrollView::setShowFavoritesOnly (bool only, const std::set<juce::String>* newFavorites)
{
    // The favourites pointer is taken every time, but the rows are rebuilt only when the mode
    // flips.
    favorites = newFavorites;
    if (only != showFavoritesOnly)
    {
        showFavoritesOnly = only;
        rebuildContent();
        repaint (0, 0, getWidth(), headerHeight);  // the title and the switch show the state
    }
}

void PresetsScrollView::rebuildContent()
{
    // The map holds raw pointers to the sections, so it is emptied before sections deletes them.
    sectionsByPackId.clear();
    sections.clear();
    content.removeAllChildren();

    for (auto* pack : packs)
    {
        // An empty filter shows every pack; otherwise only the packs in it are shown.
        if (! packFilter.empty() && packFilter.count (pack->id) == 0)
            continue;

        juce::Array<Preset*> shown;
        // Presets keep the order of the presets array. In favourites-only mode a preset missing
        // from the set is left out, unless no set was given.
        for (auto* preset : presets)
        {
            if (preset->packId != pack->id)
                continue;
            if (showFavoritesOnly && favorites != nullptr && favorites->count (preset->id) == 0)
                continue;
            shown.add (preset);
        }

        // A pack with nothing to show gets no section and no map entry, so scrollToPack does
        // nothing for it.
        if (shown.isEmpty())
            continue;

        auto* section = sections.add (new PackSection (*pack, shown, favorites));
        section->onPresetClicked = [this] (const juce::String& id)
        {
            if (onPresetClicked)
                onPresetClicked (id);
        };
        section->onFavoriteClicked = [this] (const juce::String& id)
        {
            if (onFavoriteClicked)
                onFavoriteClicked (id);
        };
        content.addAndMakeVisible (section);
        sectionsByPackId[pack->id] = section;
    }

    resized();
}

int PresetsScrollView::getContentHeight() const
{
    // The height is bottomSpace plus each section's header and rows: sections with 3 and 5 rows
    // give bottomSpace plus two section headers plus 8 row heights.
    int height = bottomSpace;
    for (auto* section : sections)
        height += PackSection::headerHeight + PresetRow::rowHeight * section->rows.size();
    return height;
}

void PresetsScrollView::scrollToPack (const juce::String& packId)
{
    const auto it = sectionsByPackId.find (packId);
    // Nothing happens for a pack without a section, or while the viewport has no content.
    if (it == sectionsByPackId.end() || viewport.getViewedComponent() == nullptr)
        return;
    // Scrolls so the section's header is at the top of the view, as far as the viewport allows.
    viewport.setViewPosition (0, it->second->getY());
}

void PresetsScrollView::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int header = juce::jmin (h, headerHeight);
    // Sections take the width left beside the scroll bar; the header takes the full width.
    const int innerW = juce::jmax (0, w - viewport.getScrollBarThickness());

    viewport.setBounds (0, header, w, juce::jmax (0, h - header));

    // Sections stack with no gaps, in the order rebuildContent made them, and the content adds
    // bottomSpace below the last one.
    int y = 0;
    for (auto* section : sections)
    {
        const int sectionH = PackSection::headerHeight + PresetRow::rowHeight * section->rows.size();
        section->setBounds (0, y, innerW, sectionH);
        y += sectionH;
    }

    content.setBounds (content.getX(), content.getY(), innerW, getContentHeight());
}

void PresetsScrollView::mouseDown (const juce::MouseEvent& e)
{
    // The switch bounds are the ones from the last paint. A press there only reports through
    // onFavoritesOnlyChanged, and only while hasFavorites is set; the mode itself changes through
    // setShowFavoritesOnly.
    if (favoritesToggleBounds.contains (e.getPosition()) && hasFavorites)
        if (onFavoritesOnlyChanged)
            onFavoritesOnlyChanged();
}

void PresetsScrollView::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int header = juce::jmin (getHeight(), headerHeight);

    g.fillAll (listBackground);
    g.setColour (listBackground);
    g.fillRect (0, 0, w, header);

    g.setFont (Theme::Fonts::getSansBold (20.0f));
    g.setColour (Theme::Colors::textMain);
    g.drawText (showFavoritesOnly ? "Favourites" : "All Presets", 16, 0, w - 32, header,
                juce::Justification::centredLeft, true);

    const int switchW = juce::jmin (110, w);
    // The switch takes the header's rightmost 110 px (or all of a narrower view), inset 8 px
    // across and 12 px down. paint stores these bounds for mouseDown.
    favoritesToggleBounds = juce::Rectangle<int> (w - switchW, 0, switchW, header).reduced (8, 12);
    const auto area = favoritesToggleBounds;

    // The switch has three looks: on (yellow tint and outline), off with favourites to show (faint
    // fill), and off without any (no fill, muted text at 40% alpha).
    const bool on = showFavoritesOnly;
    const bool enabled = ! showFavoritesOnly && hasFavorites;
    const auto disabledColour = Theme::Colors::textMuted.withAlpha ((juce::uint8) 0x66);

    if (on)
    {
        g.setColour (juce::Colour (0x33EAB308));
        g.fillRoundedRectangle (area.toFloat(), 4.0f);
        g.setColour (starColour);
        g.drawRoundedRectangle (area.toFloat().reduced (0.5f), 4.0f, 1.0f);
    }
    else if (enabled)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0D));
        g.fillRoundedRectangle (area.toFloat(), 4.0f);
    }

    const auto labelFont = Theme::Fonts::getSans (13.0f);
    const int labelW = textWidth (labelFont, "Favourites");
    // The star's 18 px slot and the label are centred together. With a 60 px label, the 110 px
    // switch in a view w px wide centres at w - 55, so the group starts at w - 94, the star's
    // centre at w - 88 and the label at w - 76.
    const int groupW = 18 + labelW;
    const int centreX = area.getX() + area.getWidth() / 2;
    const int centreY = area.getY() + area.getHeight() / 2;
    const float groupX = (float) centreX - (float) groupW * 0.5f;

    const auto star = PresetBrowserDrawing::makeStar ({ groupX + 6.0f, (float) centreY }, 6.0f, 2.4f);
    if (on)
    {
        g.setColour (starColour);
        g.fillPath (star);
    }
    else
    {
        g.setColour (enabled ? Theme::Colors::textDim : disabledColour);
        g.strokePath (star, juce::PathStrokeType (1.0f));
    }

    g.setFont (labelFont);
    g.setColour (on ? starColour : (enabled ? Theme::Colors::textDim : disabledColour));
    g.drawText ("Favourites", juce::Rectangle<float> (groupX + 18.0f, (float) area.getY(), (float) labelW,
                                                      (float) area.getHeight()),
                juce::Justification::centredLeft, true);
}
