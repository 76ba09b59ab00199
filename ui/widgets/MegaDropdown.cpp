/*
 * A preset browser: a header bar shows the selected preset, and clicking it reveals a packs column
 * and a presets list. fillFromPacks builds the pack and preset records, and refreshContent hands
 * raw pointers to them to the two child views. The selection is a preset id; stepping, clicking a
 * row or a view callback changes it and then re-marks the rows. paint draws the bar and also
 * records the header and arrow hit areas that the mouse handlers test, so clicks use the layout
 * from the last paint. Favourites are a set of ids, read once at construction and rewritten to a
 * JSON file on every toggle.
 */
#include "MegaDropdown.h"

#include "JsonWriter.h"
#include "PackManager.h"
#include "PacksNavigationView.h"
#include "PatternFilter.h"
#include "PlatformPaths.h"
#include "PresetsScrollView.h"
#include "SafeJson.h"
#include "Theme.h"

namespace
{
    const juce::Colour barColour { 0xFF333438 };
    const juce::Colour starColour { 0xFFEAB308 };
    // This is the bar height when the component is taller than it; both paint and resized clamp it
    // to the component height.
    constexpr int barHeight = 44;
    constexpr int packsColumnWidth = 250;

    // Strokes an open two-segment line a→b→c, which forms the chevron and arrow shapes.
    void strokeArrow (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, juce::Point<float> c)
    {
        juce::Path p;
        p.startNewSubPath (a);
        p.lineTo (b);
        p.lineTo (c);
        g.strokePath (p, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Integer halving rounds down. A rectangle at x 10 with width 27 has its centre x at 23.
    juce::Point<int> centreOf (juce::Rectangle<int> r)
    {
        return { r.getX() + r.getWidth() / 2, r.getY() + r.getHeight() / 2 };
    }
}

namespace PresetBrowserDrawing
{
    // Builds a five-pointed star from ten points 36° apart, alternating outer and inner radius. It
    // starts at −90°, so k 0 is the top point at (cx, cy − outer) and k 1 is an inner point at
    // −54°.
    juce::Path makeStar (juce::Point<float> centre, float outerRadius, float innerRadius)
    {
        juce::Path star;
        for (int k = 0; k < 10; ++k)
        {
            const auto angle = juce::degreesToRadians (-90.0f + 36.0f * (float) k);
            const auto r = (k % 2 == 0) ? outerRadius : innerRadius;
            const juce::Point<float> p { centre.x + r * std::cos (angle), centre.y + r * std::sin (angle) };
            if (k == 0)
                star.startNewSubPath (p);
            else
                star.lineTo (p);
        }
        star.closeSubPath();
        return star;
    }

    // Scales the image by the larger of the two ratios so it covers the whole area, centres it,
    // and crops it with a rounded clip. Example: for a 32×20 area and a 64×64 image the scale is
    // max(0.5, 0.3125) = 0.5. The image is drawn 32×32, so 6 pixels are cropped at the top and at
    // the bottom.
    void drawImageCovering (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area,
                            float cornerRadius)
    {
        if (! image.isValid() || area.isEmpty())
            return;

        const auto scale = juce::jmax (area.getWidth() / (float) image.getWidth(),
                                       area.getHeight() / (float) image.getHeight());
        const auto drawnW = (float) image.getWidth() * scale;
        const auto drawnH = (float) image.getHeight() * scale;

        // The saved state restores the clip and opacity when the function returns, so the caller's
        // later drawing is not clipped.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (area, cornerRadius);
        g.reduceClipRegion (clip);
        g.setOpacity (1.0f);
        g.drawImageTransformed (image,
                                juce::AffineTransform::scale (scale)
                                    .translated (area.getCentreX() - drawnW * 0.5f,
                                                 area.getCentreY() - drawnH * 0.5f));
    }
}

MegaDropdown::MegaDropdown()
{
    // Favourites are read before the views exist, so the first refreshContent can already show
    // them.
    readFavorites();

    packsView = std::make_unique<PacksNavigationView>();
    // The filter text passed in is ignored; togglePackFilter reads the whole selection from the
    // view instead.
    packsView->onFilterChanged = [this] (const juce::String&) { togglePackFilter(); };
    // Both views are added hidden and only become visible through toggleOpen.
    addChildComponent (*packsView);

    presetsView = std::make_unique<PresetsScrollView>();
    presetsView->onPresetClicked = [this] (const juce::String& id) { selectPresetFromList (id); };
    presetsView->onFavoriteClicked = [this] (const juce::String& id) { toggleFavorite (id); };
    presetsView->onFavoritesOnlyChanged = [this] { toggleFavoritesOnly(); };
    addChildComponent (*presetsView);
}

MegaDropdown::~MegaDropdown()
{
    // The views point at the records; they go first.
    presetsView.reset();
    packsView.reset();
}

// The record is only stored here. The views see it after the next refreshContent, and duplicate
// ids are not checked.
void MegaDropdown::addPreset (const juce::String& id, const juce::String& name, const juce::String& packId)
{
    presets.add (new Preset { id, name, packId });
}

// The views receive plain pointers into the records, plus the address of the live favourites set,
// so later toggles are seen without another refresh.
void MegaDropdown::refreshContent()
{
    juce::Array<Pack*> packList;
    for (auto* p : packs)
        packList.add (p);
    juce::Array<Preset*> presetList;
    for (auto* p : presets)
        presetList.add (p);

    packsView->setPacks (packList);
    presetsView->setContent (packList, presetList, &favorites);
    presetsView->setHasFavorites (! favorites.empty());
}

// Families not in the table are upper-cased, so "jungle" becomes "JUNGLE".
juce::String MegaDropdown::genreLabelForStyleFamily (const juce::String& styleFamily)
{
    static const std::pair<const char*, const char*> labels[] = {
        { "trap", "Trap / Hip Hop" },
        { "ukg", "UK Garage / 2-Step" },
        { "house", "House / Deep House" },
        { "techno", "Techno / Electronic" },
        { "boom_bap", "Boom Bap / Hip Hop" },
        { "pop", "Pop / Contemporary" },
        { "lofi", "Lo-Fi / Chill" },
        { "dnb", "Drum & Bass" },
        { "latin", "Latin / World" },
    };

    for (const auto& [family, label] : labels)
        if (styleFamily == family)
            return label;
    return styleFamily.toUpperCase();
}

// Maps a style family to the filter's genre key. "electro" maps to "house", and every unlisted
// family, including "boom_bap" and "lofi", falls back to "hip_hop".
juce::String MegaDropdown::presetGenreKeyForStyleFamily (const juce::String& styleFamily)
{
    if (styleFamily == "trap")
        return "trap";
    if (styleFamily == "house" || styleFamily == "techno" || styleFamily == "electro")
        return "house";
    if (styleFamily == "ukg" || styleFamily == "uk_rave")
        return "uk_garage";
    return "hip_hop";
}

// Appends one pack per info without clearing earlier records. Preset ids are formed as
// packId::presetId, so pack "p1" with filter preset "a" gives "p1::a", and a pack with no filter
// presets gets "p1::standard". The first preset in the list is selected without calling
// onPresetSelected, and that id is returned; the result is empty if no presets exist.
juce::String MegaDropdown::fillFromPacks (const std::vector<PackInfo>& packInfos, const PatternFilter& filter)
{
    juce::String firstId;

    for (const auto& info : packInfos)
    {
        auto* pack = packs.add (new Pack());
        pack->id = info.pack_id;
        pack->displayName = info.display_name;
        pack->color = info.color;
        // Only the path to card.png is stored here; the image itself is not loaded.
        pack->imagePath = info.folder.getChildFile ("card.png").getFullPathName();
        pack->genreLabel = genreLabelForStyleFamily (info.style_family);

        const auto filterPresets = filter.getPresetsForGenre (presetGenreKeyForStyleFamily (info.style_family));
        if (filterPresets.empty())
            addPreset (info.pack_id + "::standard", "Standard", info.pack_id);
        else
            for (const auto& fp : filterPresets)
                addPreset (info.pack_id + "::" + fp.id, fp.name, info.pack_id);

        if (firstId.isEmpty() && ! presets.isEmpty())
            firstId = presets.getFirst()->id;
    }

    refreshContent();

    if (firstId.isNotEmpty())
    {
        selectedPresetId = firstId;
        markSelectedRow();
        repaint();
    }
    return firstId;
}

// The user data folder is created on first use so that a later write has somewhere to go.
juce::File MegaDropdown::getFavoritesFile() const
{
    auto folder = KorvaloPaths::getUserDataFolder();
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder.getChildFile ("favorites.json");
}

//==============================================================================
const Preset* MegaDropdown::findCurrentPreset() const
{
    // Linear search by id; returns nullptr when nothing is selected or the id is unknown.
    for (auto* p : presets)
        if (p->id == selectedPresetId)
            return p;
    return nullptr;
}

const Pack* MegaDropdown::findPack (const juce::String& packId) const
{
    for (auto* p : packs)
        if (p->id == packId)
            return p;
    return nullptr;
}

// Returns the index in the full list, ignoring the pack filter and favourites-only view, or −1
// when no preset matches.
int MegaDropdown::indexOfCurrentPreset() const
{
    for (int i = 0; i < presets.size(); ++i)
        if (presets.getUnchecked (i)->id == selectedPresetId)
            return i;
    return -1;
}

void MegaDropdown::markSelectedRow()
{
    // Every row is updated, so the previously selected row is cleared too. Rows without a preset
    // are always left unselected.
    for (auto* section : presetsView->sections)
        for (auto* row : section->rows)
            row->setSelected (row->preset != nullptr && row->preset->id == selectedPresetId);
}

// The id is taken as given, without checking that such a preset exists.
void MegaDropdown::selectPresetFromList (const juce::String& presetId)
{
    selectedPresetId = presetId;
    markSelectedRow();
    repaint();

    if (onPresetSelected)
        onPresetSelected (presetId);
}

// Moves through the full preset list in order. With no selection, forward goes to index 0 and
// backward does nothing. At index 0, backward does nothing, and at the last index, forward gives
// size, which is rejected.
void MegaDropdown::stepPreset (bool forward)
{
    const int current = indexOfCurrentPreset();
    int next = -1;

    if (forward)
        next = current < 0 ? 0 : current + 1;
    else if (current > 0)
        next = current - 1;

    if (next < 0 || next >= presets.size())
        return;

    const auto* newPreset = presets.getUnchecked (next);
    // The id and pack are copied before the callbacks run.
    const auto newId = newPreset->id;
    const auto newPackId = newPreset->packId;

    selectedPresetId = newId;
    markSelectedRow();
    repaint();

    // The list scrolls only when the step crosses into another pack, and only if there was a
    // selection before.
    if (current >= 0 && presets.getUnchecked (current)->packId != newPackId)
        presetsView->scrollToPack (newPackId);

    if (onPresetSelected)
        onPresetSelected (newId);
}

// After the view applies the new filter, the selection highlight is set again on whatever rows the
// view now holds.
void MegaDropdown::togglePackFilter()
{
    packFilter = packsView->selectedPackIds;
    presetsView->setPackFilter (packFilter);
    markSelectedRow();
}

// resized returns early while the component is closed, so it is called after the flag flips to lay
// out the views being shown. Both callbacks receive the same new state.
void MegaDropdown::toggleOpen()
{
    isOpen = ! isOpen;
    packsView->setVisible (isOpen);
    presetsView->setVisible (isOpen);

    if (onOpenChanged)
        onOpenChanged (isOpen);
    if (onLayoutChanged)
        onLayoutChanged (isOpen);

    resized();
    repaint();
}

//==============================================================================
void MegaDropdown::toggleFavorite (const juce::String& presetId)
{
    bool nowFavorite = false;
    // erase returns 0 when the id was absent, so one call both removes an existing favourite and
    // detects a new one: a first click adds the id, a second click removes it.
    if (favorites.erase (presetId) == 0)
    {
        favorites.insert (presetId);
        nowFavorite = true;
    }

    for (auto* section : presetsView->sections)
        for (auto* row : section->rows)
            if (row->preset != nullptr && row->preset->id == presetId)
                row->setFavorite (nowFavorite);

    presetsView->setHasFavorites (! favorites.empty());

    // Removing the last favourite turns favourites-only off, so the list is not left filtered to
    // an empty set.
    if (favorites.empty() && showFavoritesOnly)
    {
        showFavoritesOnly = false;
        presetsView->setShowFavoritesOnly (false, &favorites);
        markSelectedRow();
    }

    // The file is rewritten on every toggle, whether the id was added or removed.
    writeFavorites();

    if (onFavoriteToggled)
        onFavoriteToggled (presetId, nowFavorite);

    repaint();
}

// This can only turn the view on when at least one favourite exists. If the view is off and the
// set is empty, wanted is false, equals the current state, and nothing happens.
void MegaDropdown::toggleFavoritesOnly()
{
    const bool wanted = ! showFavoritesOnly && ! favorites.empty();
    if (wanted == showFavoritesOnly)
        return;

    showFavoritesOnly = wanted;
    presetsView->setShowFavoritesOnly (wanted, &favorites);
    markSelectedRow();
}

// A missing file, a root that is not an object, or a missing or non-array "favorites" property
// leaves the set as it is. Non-string entries are skipped, and ids are added to whatever the set
// already holds.
void MegaDropdown::readFavorites()
{
    const auto file = getFavoritesFile();
    if (! file.existsAsFile())
        return;

    // A list of ids: a megabyte is far more than any real file holds.
    SafeJson::Limits limits;
    limits.maxBytes = 1024 * 1024;
    const auto root = SafeJson::parseFile (file, limits);
    if (! root.isObject())
        return;

    if (const auto* ids = root.getProperty ("favorites", {}).getArray())
        for (const auto& id : *ids)
            if (id.isString())
                favorites.insert (id.toString());
}

void MegaDropdown::writeFavorites() const
{
    // An empty set leaves the property as a void var rather than an empty array.
    juce::var value;
    if (! favorites.empty())
    {
        juce::Array<juce::var> ids;
        for (const auto& id : favorites)
            ids.add (id);
        value = ids;
    }

    // The var takes a reference to the object, so it is released along with the var.
    auto* object = new juce::DynamicObject();
    object->setProperty ("favorites", value);
    const auto bytes = JsonWriter::toUtf8 (juce::var (object), JsonWriter::Layout::multiLine);

    // Written to a temporary file beside the target, then moved over it; a failure leaves
    // the old file and the set in memory as they are.
    getFavoritesFile().replaceWithData (bytes.getData(), bytes.getSize());
}

//==============================================================================
void MegaDropdown::mouseMove (const juce::MouseEvent& e)
{
    // The bounds tested here are those recorded by the last paint. A repaint is requested only
    // when a hover state changes, not on every move.
    const auto pos = e.getPosition();
    const bool prev = prevButtonBounds.contains (pos);
    const bool next = nextButtonBounds.contains (pos);
    if (prev != isPrevHovered || next != isNextHovered)
    {
        isPrevHovered = prev;
        isNextHovered = next;
        repaint();
    }
}

void MegaDropdown::mouseExit (const juce::MouseEvent&)
{
    // Both hover flags are cleared together, and a repaint is requested only if one of them was
    // set.
    if (isPrevHovered || isNextHovered)
    {
        isPrevHovered = isNextHovered = false;
        repaint();
    }
}

void MegaDropdown::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();
    // The arrows lie inside the header area, so they are tested first; otherwise a click on an
    // arrow would also open or close the browser.
    if (prevButtonBounds.contains (pos))
        stepPreset (false);
    else if (nextButtonBounds.contains (pos))
        stepPreset (true);
    else if (headerBounds.contains (pos))
        toggleOpen();
}

void MegaDropdown::resized()
{
    // While closed, the hidden views keep their old bounds.
    if (! isOpen)
        return;

    // Example: for a 600×400 component, the packs view gets (0, 44, 250, 356) and the presets view
    // gets (251, 44, 349, 356), leaving a 1-pixel gap at x 250. When the width is 250 or less, the
    // presets view gets zero width.
    const int w = getWidth();
    const int h = getHeight();
    const int barH = juce::jmin (h, barHeight);
    const int packsW = juce::jmin (w, packsColumnWidth);
    const int rest = w - packsW;

    packsView->setBounds (0, barH, packsW, h - barH);
    if (rest > 0)
        presetsView->setBounds (packsW + 1, barH, rest - 1, h - barH);
    else
        presetsView->setBounds (packsW, barH, 0, h - barH);
}

void MegaDropdown::paint (juce::Graphics& g)
{
    // Content spans 16 pixels in from each side. For a width of 600, contentW is 568 and the arrow
    // strip is 64 wide.
    const int w = getWidth();
    const int h = getHeight();
    const int barH = juce::jmin (h, barHeight);
    const int contentW = juce::jmax (w - 32, 0);
    const int arrowStripW = juce::jmin (64, contentW);
    const auto wf = (float) w, hf = (float) h, barHf = (float) barH;

    const auto* current = findCurrentPreset();
    const auto* currentPack = current != nullptr ? findPack (current->packId) : nullptr;
    const int currentIndex = indexOfCurrentPreset();

    // 1-3: shadow, background, outline
    if (isOpen)
        juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 0x80), 25, { 0, 8 })
            .drawForRectangle (g, { 0, 0, w, h });

    // The whole component is filled, so while closed the bar covers all of it.
    g.setColour (barColour);
    g.fillRoundedRectangle (0.0f, 0.0f, wf, hf, 4.0f);
    g.setColour (Theme::Colors::borderSecondary);
    g.drawRoundedRectangle (0.5f, 0.5f, wf - 1.0f, hf - 1.0f, 4.0f, 1.5f);

    // 4: bar
    headerBounds = { 0, 0, w, barH };
    g.setColour (barColour);
    // When open, only the top corners are rounded, and a 1-pixel divider marks the bottom of the
    // bar.
    if (isOpen)
    {
        juce::Path bar;
        bar.addRoundedRectangle (0.0f, 0.0f, wf, barHf, 4.0f, 4.0f, true, true, false, false);
        g.fillPath (bar);
        g.setColour (juce::Colour (0xFF444444));
        g.fillRect (0, barH - 1, w, 1);
    }
    else
    {
        g.fillRoundedRectangle (0.0f, 0.0f, wf, barHf, 4.0f);
    }

    // 5: thumbnail
    const juce::Rectangle<int> thumb { 16, 12, juce::jmin (32, contentW), juce::jmax (barH - 24, 0) };
    // Prefers the pack image, then the pack colour, then a placeholder glyph on a card when there
    // is no current pack. With a bar height of 44 the thumbnail is 32×20 at (16, 12).
    if (currentPack != nullptr && currentPack->image != nullptr && currentPack->image->isValid())
    {
        PresetBrowserDrawing::drawImageCovering (g, *currentPack->image, thumb.toFloat(), 4.0f);
    }
    else if (currentPack != nullptr)
    {
        g.setColour (currentPack->color);
        g.fillRoundedRectangle (thumb.toFloat(), 4.0f);
    }
    else
    {
        g.setColour (Theme::Colors::bgCard);
        g.fillRoundedRectangle (thumb.toFloat(), 4.0f);
        g.setColour (Theme::Colors::textDim);
        g.setFont (Theme::Fonts::getSans (14.0f));
        g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x99\xaa")), thumb, juce::Justification::centred, false);
    }

    // The text cursor starts 12 pixels past the thumbnail. Each take consumes at most the
    // remaining room, so later items shrink to zero once space runs out. For a width of 600, textX
    // is 60 and room is 524.
    int textX = 16 + thumb.getWidth() + juce::jmin (12, contentW - thumb.getWidth());
    int room = juce::jmax (0, 16 + contentW - textX);
    auto take = [&room, &textX] (int wanted)
    {
        const int used = juce::jmin (wanted, room);
        textX += used;
        room -= used;
        return used;
    };

    // 6: star
    if (current != nullptr && favorites.count (current->id) > 0)
    {
        const int boxX = textX;
        const int boxW = take (18);
        const juce::Point<float> centre { (float) boxX + 2.0f + (float) juce::jmax (0, boxW - 4) * 0.5f,
                                          18.0f + (float) juce::jmax (0, barH - 36) * 0.5f };
        g.setColour (starColour);
        g.fillPath (PresetBrowserDrawing::makeStar (centre, 7.0f, 2.8f));
        take (4);
    }

    // 7: name
    const auto name = current != nullptr ? current->name : juce::String ("Select a Preset");
    const auto nameFont = Theme::Fonts::getSansBold (15.0f);
    const int nameX = textX;
    // The box gets the measured width plus 4 pixels, rounded up. When room is shorter, the name is
    // cut with an ellipsis.
    const int nameW = take ((int) std::ceil (nameFont.getStringWidthFloat (name) + 4.0f));
    g.setFont (nameFont);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xE6));
    g.drawText (name, nameX, 0, nameW, barH, juce::Justification::centredLeft, true);

    // 8: chevron
    {
        // With a full 20-pixel box the chevron centre is at boxX + 10, y 22. The apex sits above
        // the centre when the browser is open and below it when closed.
        const int boxX = textX;
        const int boxW = take (20);
        const auto cx = (float) boxX + 4.0f + (float) juce::jmax (0, boxW - 8) * 0.5f;
        const auto cy = 20.0f + (float) juce::jmax (0, barH - 40) * 0.5f;
        g.setColour (Theme::Colors::textDim);
        if (isOpen)
            strokeArrow (g, { cx - 4, cy + 2 }, { cx, cy - 2 }, { cx + 4, cy + 2 });
        else
            strokeArrow (g, { cx - 4, cy - 2 }, { cx, cy + 2 }, { cx + 4, cy - 2 });
    }

    // 9: separator
    const int stripX = 16 + contentW - arrowStripW;
    // The separator sits 8 pixels left of the arrow strip and is drawn only when the bar is taller
    // than 24, so its height is positive. For a width of 600 it is at x 512, spanning y 12 to y
    // 32.
    if (barH > 24)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0D));
        g.fillRect (stripX - 8, 12, 1, barH - 24);
    }

    // 10, 11: arrows
    const int arrowH = juce::jmax (barH - 28, 0);
    // For a width of 600 the next button is at x 556, 28×16 at y 14. With 36 pixels left of it and
    // a 4-pixel gap, the previous button is at x 524.
    const int nextW = juce::jmin (28, contentW);
    nextButtonBounds = { 16 + contentW - nextW, 14, nextW, arrowH };
    const int leftOfNext = nextButtonBounds.getX() - stripX;
    const int remaining = leftOfNext - juce::jmin (4, leftOfNext);
    const int prevW = juce::jmin (28, remaining);
    prevButtonBounds = { stripX + remaining - prevW, 14, prevW, arrowH };

    const auto mutedArrow = Theme::Colors::textMuted.withAlpha ((juce::uint8) 0x4C);
    // These states mirror stepPreset. With no selection, the next arrow stays active because
    // forward goes to index 0, while the previous arrow is muted.
    const bool prevMuted = current == nullptr || currentIndex == 0;
    const bool nextMuted = presets.isEmpty() || currentIndex == presets.size() - 1;

    {
        const auto c = centreOf (nextButtonBounds).toFloat();
        g.setColour (nextMuted ? mutedArrow : (isNextHovered ? Theme::Colors::textMain : Theme::Colors::textDim));
        // The next arrow points right, with its apex at the right; the previous arrow below is its
        // mirror image.
        strokeArrow (g, { c.x - 3, c.y - 5 }, { c.x + 3, c.y }, { c.x - 3, c.y + 5 });
    }
    {
        const auto c = centreOf (prevButtonBounds).toFloat();
        g.setColour (prevMuted ? mutedArrow : (isPrevHovered ? Theme::Colors::textMain : Theme::Colors::textDim));
        strokeArrow (g, { c.x + 3, c.y - 5 }, { c.x - 3, c.y }, { c.x + 3, c.y + 5 });
    }

    // 12: pack name
    if (current != nullptr && currentPack != nullptr)
    {
        // The pack name is right-aligned to end 16 pixels before the arrow strip. For a width of
        // 600 it ends at x 504, which is 8 pixels before the separator.
        const int beforeStrip = contentW - arrowStripW;
        g.setFont (Theme::Fonts::getSans (13.0f));
        g.setColour (Theme::Colors::textDim);
        g.drawText (currentPack->displayName, 16, 0, beforeStrip - juce::jmin (16, beforeStrip), barH,
                    juce::Justification::centredRight, true);
    }
}
