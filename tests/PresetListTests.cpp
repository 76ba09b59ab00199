// The browser's two columns: pack cards with their multi-selection, and the preset list.
#include "BrowserTestUtils.h"

using namespace browser_test_utils;

namespace
{
// The column's backdrop colour; the pixel checks below expect it wherever a card paints nothing,
// or blend a pack colour over it where a card paints a translucent fill.
const juce::Colour background { 0xFF333438 };

// Each of the four channels, alpha included, may differ by at most `tolerance` (2 by default), so
// rounding from alpha blending still counts as a match.
bool closeTo (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

// On failure, both colours are printed in display form, so a mismatch shows the two ARGB values
// side by side.
#define EXPECT_COLOUR(actual, expected) \
    EXPECT_TRUE (closeTo ((actual), (expected))) << (actual).toDisplayString (true) << " vs " << (expected).toDisplayString (true)

// Builds the browser's records for a test: one pack per entry of the counts, with pack ids "p0",
// "p1"… and that many presets each, whose ids join the pack id and "::s<j>".
struct Records
{
    juce::OwnedArray<Pack> packs;
    juce::OwnedArray<Preset> presets;

    // For example, { 3, 1 } gives p0 with p0::s0, p0::s1 and p0::s2, then p1 with p1::s0; every
    // preset names its pack's id as its third field.
    Records (std::initializer_list<int> counts)
    {
        const juce::uint32 colours[] = { 0xFFE57373, 0xFF81C784, 0xFFBA68C8, 0xFF4DB6AC };
        int i = 0;
        for (int n : counts)
        {
            auto* p = packs.add (new Pack());
            p->id = "p" + juce::String (i);
            p->displayName = "Pack " + juce::String (i);
            p->genreLabel = "Genre " + juce::String (i);
            // The four colours cycle with i % 4, so a fifth pack would repeat the first one's
            // colour.
            p->color = juce::Colour (colours[i % 4]);
            for (int j = 0; j < n; ++j)
                presets.add (new Preset { p->id + "::s" + juce::String (j), "Preset " + juce::String (j), p->id });
            ++i;
        }
    }

    // Returns raw pointers while the OwnedArray keeps ownership, so the Records must outlive any
    // view given this list.
    juce::Array<Pack*> packList() const
    {
        juce::Array<Pack*> a;
        for (auto* p : packs)
            a.add (p);
        return a;
    }

    juce::Array<Preset*> presetList() const
    {
        juce::Array<Preset*> a;
        for (auto* p : presets)
            a.add (p);
        return a;
    }
};

// Lists the pack id of each section in the order the view holds them, which the filter tests
// compare against pack order.
juce::StringArray sectionIds (const PresetsScrollView& v)
{
    juce::StringArray ids;
    for (auto* s : v.sections)
        ids.add (s->pack->id);
    return ids;
}
}

//==============================================================================
TEST (PackCards, SetPacksBuildsTheColumnAndPaintsColoursAtTheirOpacity)
{
    Records r ({ 1, 1, 1, 1 });
    PacksNavigationView view;
    view.setBounds (0, 0, 250, 556);
    view.setPacks (r.packList());

    ASSERT_EQ (view.cards.size(), 4);
    const int t = view.viewport.getScrollBarThickness();
    // The column's height is 32 plus 122 per card: with four cards, 32 + 4 × 122 = 520, and with
    // none, 32, as checked at the end.
    EXPECT_EQ (view.content.getHeight(), 520);
    EXPECT_EQ (view.content.getWidth(), 250 - t);
    // Cards sit 16 px in from each side and step 122 px down (110 tall plus a 12 px gap), so card
    // 1 starts at 16 + 122 = 138.
    EXPECT_EQ (view.cards[1]->getBounds(), juce::Rectangle<int> (16, 138, 250 - t - 32, 110));
    for (auto* card : view.cards)
        EXPECT_FALSE (card->isSelected);
    EXPECT_TRUE (view.selectedPackIds.empty());

    // Card 0 lies at (16, 16) of the column, below the 52 px header.
    const auto colour = r.packs[0]->color;
    auto plain = snapshot (view);
    // (26, 78) is (10, 10) inside card 0's image area; at rest its fill is the pack colour at 0.6
    // alpha over the backdrop, at 0.7 when hovered and at 0.8 when selected.
    EXPECT_COLOUR (plain.getPixelAt (26, 78), background.overlaidWith (colour.withAlpha (0.6f)));
    // y 144 is 76 px into the card, just below its 74 px image area.
    EXPECT_COLOUR (plain.getPixelAt (200, 52 + 16 + 76), background); // the text band has no fill

    // Hover is driven by calling mouseEnter directly, with no window or real pointer involved.
    view.cards[0]->mouseEnter (mouseAt (*view.cards[0], { 10, 10 }));
    auto hovered = snapshot (view);
    saveSnapshot (hovered, "packs-column-hovered");
    EXPECT_COLOUR (hovered.getPixelAt (26, 78), background.overlaidWith (colour.withAlpha (0.7f)));
    // The hover outline runs along the image area's edge.
    EXPECT_FALSE (closeTo (hovered.getPixelAt (17, 120), plain.getPixelAt (17, 120)));

    click (*view.cards[0], 10.0f, 10.0f);
    auto selected = snapshot (view);
    EXPECT_COLOUR (selected.getPixelAt (26, 78), background.overlaidWith (colour.withAlpha (0.8f)));
    // Badge at (w - 20, 4, 14, 14) of the card, in the pack colour, with a white check.
    const int cardW = view.cards[0]->getWidth();
    // x = cardW − 13 and y = 6 fall inside the 14 px badge but away from its centre, where the
    // check is drawn, so the pixel holds the pack colour.
    EXPECT_COLOUR (selected.getPixelAt (16 + cardW - 13, 68 + 4 + 2), colour);
    // Selected and hovered: the outline is the pack's colour, not the white hover outline.
    EXPECT_COLOUR (selected.getPixelAt (17, 120), colour);

    view.cards[0]->mouseExit (mouseAt (*view.cards[0], { 10, 10 }));
    EXPECT_FALSE (view.cards[0]->isHovered);

    // A view given no packs still has its 16 px margins above and below: 32.
    PacksNavigationView empty;
    empty.setBounds (0, 0, 250, 556);
    empty.setPacks ({});
    EXPECT_EQ (empty.content.getHeight(), 32);
}

TEST (PackCards, CardImageCoversTheImageAreaAndReachesThePackRecord)
{
    auto folder = testing_helpers::getTestHome().getChildFile ("packs");
    Records r ({ 1, 1, 1, 1 });
    // Only card 0 gets a readable image; the others point at a missing file, a directory and a
    // text file, and each must leave both the pack's image and the card's image empty.
    r.packs[0]->imagePath = writePng (folder.getChildFile ("a/card.png"), 300, 100, juce::Colours::red).getFullPathName();
    r.packs[1]->imagePath = folder.getChildFile ("missing/card.png").getFullPathName();
    folder.getChildFile ("dir/card.png").createDirectory();
    r.packs[2]->imagePath = folder.getChildFile ("dir/card.png").getFullPathName();
    r.packs[3]->imagePath = folder.getChildFile ("text/card.png").getFullPathName();
    folder.getChildFile ("text/card.png").replaceWithText ("not an image");

    PacksNavigationView view;
    view.setBounds (0, 0, 250, 556);
    view.setPacks (r.packList());

    // Loading the image fills in the pack record itself, not only the card, and keeps the file's
    // own 300 px width.
    ASSERT_NE (r.packs[0]->image, nullptr);
    EXPECT_EQ (r.packs[0]->image->getWidth(), 300);
    EXPECT_TRUE (view.cards[0]->image.isValid());
    for (int i = 1; i < 4; ++i)
    {
        EXPECT_EQ (r.packs[i]->image, nullptr) << i;
        EXPECT_FALSE (view.cards[i]->image.isValid()) << i;
    }

    auto image = snapshot (view);
    const int cardW = view.cards[0]->getWidth();
    // Image area (16, 68, cardW, 74): red inside, the column's background at the rounded corners.
    for (auto p : { juce::Point<int> (26, 78), juce::Point<int> (16 + cardW / 2, 68 + 37), juce::Point<int> (16 + cardW - 8, 68 + 70) })
        EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), 0xFFFF0000u) << p.toString();
    // The image's corners are clipped round, so the image area's top-left and bottom-right pixels
    // show the backdrop; y 68 + 76 lies below the 74 px area, so nothing spills past it.
    EXPECT_EQ (image.getPixelAt (16, 68).getARGB(), background.getARGB());
    EXPECT_EQ (image.getPixelAt (16 + cardW - 1, 68 + 73).getARGB(), background.getARGB());
    EXPECT_EQ (image.getPixelAt (26, 68 + 76).getARGB(), background.getARGB());
}

TEST (PackCards, MultiSelectionFiltersTheListAndSetPacksClearsIt)
{
    MegaDropdown d;
    addPacksWithPresets (d, { 2, 1, 3 });
    d.refreshContent();
    openBrowser (d);
    // Set after the browser opens, so the checks below show that the list marks this preset again
    // each time the sections are rebuilt.
    d.selectedPresetId = "p2::s1";

    juce::StringArray clicked;
    auto original = d.packsView->onFilterChanged;
    // Wraps the browser's own handler so clicks are recorded and still reach the dropdown, which
    // keeps packFilter and the list in step.
    d.packsView->onFilterChanged = [&] (const juce::String& id)
    {
        clicked.add (id);
        original (id);
    };
    auto& cards = d.packsView->cards;

    click (*cards[2], 5.0f, 5.0f);
    click (*cards[0], 5.0f, 5.0f);
    EXPECT_EQ (clicked, juce::StringArray ({ "p2", "p0" }));
    EXPECT_TRUE (cards[0]->isSelected);
    EXPECT_FALSE (cards[1]->isSelected);
    EXPECT_TRUE (cards[2]->isSelected);
    EXPECT_EQ (d.packFilter, (std::set<juce::String> { "p0", "p2" }));
    EXPECT_EQ (sectionIds (*d.presetsView), juce::StringArray ({ "p0", "p2" })); // pack order, not click order
    EXPECT_EQ (selectedRowIds (*d.presetsView), juce::StringArray ("p2::s1"));   // marked again after the rebuild

    // A second click on a selected card deselects it and still calls the handler, which makes
    // three calls.
    click (*cards[2], 5.0f, 5.0f);
    EXPECT_EQ (clicked.size(), 3);
    EXPECT_EQ (sectionIds (*d.presetsView), juce::StringArray ("p0"));
    EXPECT_FALSE (cards[2]->isSelected);

    auto image = snapshot (d);
    saveSnapshot (image, "browser-open-one-pack-selected");

    // Deselecting the last card empties the filter, and an empty filter shows every pack rather
    // than none.
    click (*cards[0], 5.0f, 5.0f);
    EXPECT_TRUE (d.packFilter.empty());
    EXPECT_EQ (sectionIds (*d.presetsView), juce::StringArray ({ "p0", "p1", "p2" }));
    EXPECT_EQ (selectedRowIds (*d.presetsView), juce::StringArray ("p2::s1"));

    // setPacks drops the selection even while a card is selected.
    click (*cards[1], 5.0f, 5.0f);
    d.packsView->setPacks ({ d.packs[0], d.packs[1] });
    EXPECT_TRUE (d.packsView->selectedPackIds.empty());
    for (auto* card : d.packsView->cards)
        EXPECT_FALSE (card->isSelected);
}

//==============================================================================
TEST (PresetList, ContentHeightSectionsAndPackFilter)
{
    Records r ({ 3, 1 });
    PresetsScrollView view;
    view.setBounds (0, 0, 505, 556);
    view.setContent (r.packList(), r.presetList(), nullptr);

    const int innerW = 505 - view.viewport.getScrollBarThickness();
    // A section is a 48 px header plus 44 px per row, and the content adds 80 px below the
    // sections: 180 + 92 + 80 = 352.
    EXPECT_EQ (view.content.getHeight(), 352);
    ASSERT_EQ (view.sections.size(), 2);
    EXPECT_EQ (view.sections[0]->getBounds(), juce::Rectangle<int> (0, 0, innerW, 180));
    EXPECT_EQ (view.sections[1]->getBounds(), juce::Rectangle<int> (0, 180, innerW, 92));
    // Row 2 starts at 48 + 2 × 44 = 136 within its section.
    EXPECT_EQ (view.sections[0]->rows[2]->getBounds(), juce::Rectangle<int> (0, 136, innerW, 44));
    EXPECT_EQ (view.sectionsByPackId.at ("p1"), view.sections[1]);
    EXPECT_TRUE (selectedRowIds (view).isEmpty());

    view.setPackFilter ({ "p1" });
    ASSERT_EQ (view.sections.size(), 1);
    EXPECT_EQ (view.content.getHeight(), 172);
    EXPECT_EQ (view.sectionsByPackId.count ("p0"), 0u);
    // Applying the same filter again keeps the same section object, so an unchanged filter
    // rebuilds nothing.
    auto* kept = view.sections[0];
    view.setPackFilter ({ "p1" });
    EXPECT_EQ (view.sections[0], kept);

    // A filter that matches no pack leaves only the 80 px below the sections and no child
    // components.
    view.setPackFilter ({ "nothing" });
    EXPECT_EQ (view.sections.size(), 0);
    EXPECT_EQ (view.content.getHeight(), 80);
    EXPECT_EQ (view.content.getNumChildComponents(), 0);
}

TEST (PresetList, RebuildKeepsTheScrollPositionAndScrollToPackFindsSections)
{
    Records r ({ 4, 4, 4, 1 });
    PresetsScrollView view;
    view.setBounds (0, 0, 505, 300);
    view.setContent (r.packList(), r.presetList(), nullptr);
    // Three sections of 48 + 4 × 44 = 224, one of 48 + 44 = 92, plus 80: 844 in all.
    ASSERT_EQ (view.content.getHeight(), 3 * (48 + 4 * 44) + 48 + 44 + 80);

    // Scrolling to a pack puts its section's top at the top of the view, so p2 goes to 2 × 224 =
    // 448.
    view.scrollToPack ("p2");
    EXPECT_EQ (view.viewport.getViewPositionY(), 2 * 224);
    // An unknown id leaves the position where it was.
    view.scrollToPack ("unknown");
    EXPECT_EQ (view.viewport.getViewPositionY(), 448);
    // The position is clamped to the scroll range; with 248 px in view, the furthest it can go is
    // 844 − 248 = 596.
    view.scrollToPack ("p3"); // its y 672 lies beyond the scrolling range
    EXPECT_EQ (view.viewport.getViewPositionY(), 844 - 248);

    view.viewport.setViewPosition (0, 150);
    view.rebuildContent();
    EXPECT_EQ (view.viewport.getViewPositionY(), 150);

    // Mouse-wheel scrolling works without a window.
    view.viewport.setViewPosition (0, 0);
    // The fields are deltaX 0 and deltaY −1, one step downward, which must move the view position
    // below 0.
    juce::MouseWheelDetails wheel { 0.0f, -1.0f, false, false, false };
    view.viewport.mouseWheelMove (mouseAt (view.viewport, { 50, 50 }), wheel);
    EXPECT_GT (view.viewport.getViewPositionY(), 0);
}

TEST (PresetList, FavouritesFilterAndBadge)
{
    Records r ({ 3, 2 });
    // "elsewhere::x" belongs to no pack, so it adds no row.
    std::set<juce::String> favourites { "p0::s1", "p0::s2", "elsewhere::x" };
    std::set<juce::String> none;
    PresetsScrollView view;
    view.setBounds (0, 0, 505, 556);
    view.setContent (r.packList(), r.presetList(), &favourites);
    EXPECT_TRUE (view.sections[0]->rows[1]->isFavorite);
    EXPECT_FALSE (view.sections[0]->rows[0]->isFavorite);

    view.setShowFavoritesOnly (true, &favourites);
    ASSERT_EQ (view.sections.size(), 1);
    EXPECT_EQ (view.sections[0]->rows.size(), 2);
    // Only p0 has favourites, so one section of two rows is left: 80 + 48 + 2 × 44.
    EXPECT_EQ (view.content.getHeight(), 80 + 48 + 88);

    // The badge counts the rows left: the header band paints as that of a pack of two presets.
    {
        Records two ({ 2 });
        PresetsScrollView reference;
        reference.setBounds (view.getBounds());
        reference.setContent (two.packList(), two.presetList(), nullptr);
        auto* filtered = view.sections[0];
        auto* plain = reference.sections[0];
        // The bounds must match so the two header bands can be compared pixel by pixel.
        ASSERT_EQ (filtered->getBounds(), plain->getBounds());
        const juce::Rectangle<int> band (0, 0, filtered->getWidth(), 48);
        const auto a = filtered->createComponentSnapshot (band, false);
        const auto b = plain->createComponentSnapshot (band, false);
        int differing = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        // With favourites-only off, the same section's badge counts three rows, so its band no
        // longer matches the two-preset reference.
        view.setShowFavoritesOnly (false, &favourites);
        const auto three = view.sections[0]->createComponentSnapshot (band, false);
        differing = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += three.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        EXPECT_GT (differing, 0); // "3" differs from "2"
        // Favourites-only is turned back on here, so the next check sees the filtered state again.
        view.setShowFavoritesOnly (true, &favourites);
    }
    auto* kept = view.sections[0];
    // Repeating the same favourites-only state keeps the section object rather than rebuilding it.
    view.setShowFavoritesOnly (true, &favourites);
    EXPECT_EQ (view.sections[0], kept);

    // An empty favourites set leaves no sections; only the 80 px below them remain.
    view.setShowFavoritesOnly (true, &none);
    view.rebuildContent();
    EXPECT_EQ (view.sections.size(), 0);
    EXPECT_EQ (view.content.getHeight(), 80);

    // With no favourites set, favourites-only filters nothing and both packs stay.
    view.setShowFavoritesOnly (true, nullptr);
    view.rebuildContent();
    EXPECT_EQ (view.sections.size(), 2);

    view.setShowFavoritesOnly (false, &favourites);
    // 3 + 2 rows across both packs.
    EXPECT_EQ (countRows (view), 5);
}

TEST (PresetList, RowClicksStarAreaAndSelectedLook)
{
    Records r ({ 2 });
    PresetsScrollView view;
    view.setBounds (0, 0, 505, 556);
    view.setContent (r.packList(), r.presetList(), nullptr);

    juce::StringArray events;
    view.onPresetClicked = [&] (const juce::String& id) { events.add ("preset " + id); };
    view.onFavoriteClicked = [&] (const juce::String& id) { events.add ("star " + id); };
    auto* row = view.sections[0]->rows[1];
    const float w = (float) row->getWidth();

    click (*row, 20.0f, 22.0f);
    click (*row, w - 12.0f, 22.0f);
    // The star area's left edge lies between w − 29 and w − 27, and its inset keeps clicks near
    // the row's top as preset clicks; every click outside it reports the preset instead.
    click (*row, w - 27.0f, 22.0f); // left edge of the star area
    click (*row, w - 29.0f, 22.0f); // just outside it
    click (*row, w - 20.0f, 4.0f);  // above the star area's inset
    EXPECT_EQ (events, juce::StringArray ({ "preset p0::s1", "star p0::s1", "star p0::s1", "preset p0::s1",
                                            "preset p0::s1" }));
    // The list only reports clicks through its callbacks; selection is set from outside with
    // setSelected.
    EXPECT_FALSE (row->isSelected); // the list selects nothing by itself

    row->setSelected (true);
    auto image = row->createComponentSnapshot (row->getLocalBounds());
    // A selected row paints exactly 0xFF6366F1 at x 5, mid-height; an unselected row does not.
    EXPECT_EQ (image.getPixelAt (5, row->getHeight() / 2).getARGB(), 0xFF6366F1u);
    row->setSelected (false);
    image = row->createComponentSnapshot (row->getLocalBounds());
    EXPECT_NE (image.getPixelAt (5, row->getHeight() / 2).getARGB(), 0xFF6366F1u);

    row->mouseEnter (mouseAt (*row, { 10, 10 }));
    EXPECT_TRUE (row->isHovered);
    row->mouseExit (mouseAt (*row, { 10, 10 }));
    EXPECT_FALSE (row->isHovered);
}

TEST (PresetList, SwitchActsOnlyWhileFavouritesExistAndAfterAPaint)
{
    Records r ({ 2 });
    PresetsScrollView view;
    view.setBounds (0, 0, 505, 556);
    view.setContent (r.packList(), r.presetList(), nullptr);
    int fired = 0;
    view.onFavoritesOnlyChanged = [&] { ++fired; };

    view.setHasFavorites (true);
    // Clicks on the switch are ignored until a paint has set favoritesToggleBounds, so this one
    // fires nothing.
    click (view, 450.0f, 26.0f);
    EXPECT_EQ (fired, 0); // not painted yet

    snapshot (view);
    // The switch ends 8 px from the view's 505 px right edge; (450, 26) lies inside it and (200,
    // 26) outside it.
    EXPECT_EQ (view.favoritesToggleBounds, juce::Rectangle<int> (403, 12, 94, 28));
    click (view, 450.0f, 26.0f);
    EXPECT_EQ (fired, 1);
    click (view, 200.0f, 26.0f);
    EXPECT_EQ (fired, 1);

    // Once favourites are gone the switch ignores clicks, even while favourites-only is on.
    view.setHasFavorites (false);
    click (view, 450.0f, 26.0f);
    view.setShowFavoritesOnly (true, nullptr);
    click (view, 450.0f, 26.0f);
    EXPECT_EQ (fired, 1);
}

TEST (PresetList, SnapshotsOfTheOpenBrowser)
{
    auto folder = testing_helpers::getTestHome().getChildFile ("packs");
    MegaDropdown d;
    addPacksWithPresets (d, { 3, 2, 3, 1 });
    d.packs[1]->imagePath = writePng (folder.getChildFile ("b/card.png"), 300, 100, juce::Colour (0xFF2060C0)).getFullPathName();
    d.refreshContent();
    d.selectedPresetId = "p0::s1";
    openBrowser (d);
    // One row and one card are hovered, and p0::s1 is selected through the list's own callback, so
    // the saved image shows hover and selection together.
    d.presetsView->sections[0]->rows[2]->mouseEnter (mouseAt (*d.presetsView->sections[0]->rows[2], { 5, 5 }));
    d.packsView->cards[3]->mouseEnter (mouseAt (*d.packsView->cards[3], { 5, 5 }));
    d.presetsView->onPresetClicked ("p0::s1");
    saveSnapshot (snapshot (d), "browser-open-all-packs");

    // Filtering to p0 rebuilds the list, and the selected preset is still marked afterwards.
    click (*d.packsView->cards[0], 5, 5);
    ASSERT_EQ (d.packFilter, std::set<juce::String> { "p0" });
    EXPECT_EQ (selectedRowIds (*d.presetsView), juce::StringArray ("p0::s1"));
    saveSnapshot (snapshot (d), "browser-open-one-pack-selected");
}
