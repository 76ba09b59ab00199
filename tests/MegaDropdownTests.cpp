// The preset browser: filling from the packs, the bar, the arrows, opening and closing.
#include "BrowserTestUtils.h"
#include "PackTestUtils.h"
#include "PatternFilter.h"
#include "PluginProcessor.h"

using namespace browser_test_utils;

namespace
{
// Linear search of the processor's pack list by pack_id; it returns nullptr when the id is absent.
const PackInfo* findPackInfo (const KorvaloAudioProcessor& p, const juce::String& id)
{
    for (const auto& info : p.packManager.packs)
        if (info.pack_id == id)
            return &info;
    return nullptr;
}

// Same search over the dropdown's own packs; it also returns nullptr when nothing matches.
const Pack* findPack (const MegaDropdown& d, const juce::String& id)
{
    for (auto* p : d.packs)
        if (p->id == id)
            return p;
    return nullptr;
}

// Builds "id=name" strings for one pack in the dropdown's preset order, so a single comparison
// checks ids, names and order together.
juce::StringArray presetIdsOf (const MegaDropdown& d, const juce::String& packId)
{
    juce::StringArray ids;
    for (auto* p : d.presets)
        if (p->packId == packId)
            ids.add (p->id + "=" + p->name);
    return ids;
}

// A preset-filter file with two hip_hop presets and three house presets.
juce::File writeFilterFixture()
{
    // Only the hip_hop and house genre keys appear, and there is no "default" list, so packs whose
    // key is anything else get no presets from this file.
    return pack_test_utils::writeText (testing_helpers::getTestHome().getChildFile ("fixture-filters.json"), R"({
  "presets": {
    "hip_hop": [ { "id": "dusty", "name": "Dusty" }, { "id": "tight", "name": "Tight" } ],
    "house":   [ { "id": "four", "name": "Four" }, { "id": "deep", "name": "Deep" }, { "id": "late", "name": "Late" } ]
  }
})");
}
}

// With the test bundle, the processor finds four built-in packs and no preset filter. Each pack
// then gets one preset, "<pack_id>::standard" named "Standard", in pack order. The image path
// points at the pack's card.png, but no image is loaded.
TEST (MegaDropdownFilling, BuiltInPacksWithoutFilterFileGetOneStandardPresetEach)
{
    pack_test_utils::ScopedTestBundle bundle;
    KorvaloAudioProcessor processor;
    ASSERT_TRUE (processor.localGenerator.patternFilter->presetsByGenre.empty());
    ASSERT_EQ (processor.packManager.packs.size(), 4u);

    MegaDropdown d;
    int fired = 0;
    d.onPresetSelected = [&] (const juce::String&) { ++fired; };
    // Filling picks the first preset and returns its id, without calling onPresetSelected.
    const auto first = d.fillFromPacks (processor.packManager.packs, *processor.localGenerator.patternFilter);

    ASSERT_EQ (d.packs.size(), 4);
    ASSERT_EQ (d.presets.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto& info = processor.packManager.packs[(size_t) i];
        const auto* pack = d.packs[i];
        EXPECT_EQ (pack->id, info.pack_id);
        EXPECT_EQ (pack->displayName, info.display_name);
        EXPECT_EQ (pack->color, info.color);
        EXPECT_EQ (pack->imagePath, info.folder.getChildFile ("card.png").getFullPathName());
        EXPECT_EQ (pack->image, nullptr);
        EXPECT_EQ (d.presets[i]->id, info.pack_id + "::standard");
        EXPECT_EQ (d.presets[i]->name, "Standard");
        EXPECT_EQ (d.presets[i]->packId, info.pack_id);
    }

    // The last two labels have the same form as the upper-cased fallback shown for unlisted
    // families in the table test below.
    const struct { const char* id; const char* label; } labels[] = {
        { "larchmere_vol_1", "Boom Bap / Hip Hop" },
        { "vantrell_bands_vol_1", "Trap / Hip Hop" },
        { "sorvane_vol_1", "ELECTRO" },
        { "dellomar_vol_1", "UK_RAVE" },
    };
    for (const auto& l : labels)
    {
        const auto* pack = findPack (d, l.id);
        ASSERT_NE (pack, nullptr) << l.id;
        EXPECT_EQ (pack->genreLabel, l.label);
    }

    EXPECT_EQ (first, d.presets[0]->id);
    EXPECT_EQ (d.selectedPresetId, first);
    EXPECT_EQ (selectedRowIds (*d.presetsView), juce::StringArray (first));
    EXPECT_EQ (fired, 0);
    EXPECT_TRUE (d.packFilter.empty());
    EXPECT_TRUE (d.packsView->selectedPackIds.empty());
    EXPECT_TRUE (d.presetsView->packFilter.empty());
    // With no pack filter, every pack has its own section in the preset list.
    EXPECT_EQ (d.presetsView->sections.size(), 4);
}

TEST (MegaDropdownFilling, FilterPresetsFollowTheStyleFamilysGenreKey)
{
    pack_test_utils::ScopedTestBundle bundle;
    KorvaloAudioProcessor processor;
    PatternFilter filter;
    ASSERT_TRUE (filter.loadPresetsFromFile (writeFilterFixture()));

    MegaDropdown d;
    // Presets come from the filter's list for the genre key of the pack's style family:
    // larchmere's key is hip_hop and sorvane's is house.
    d.fillFromPacks (processor.packManager.packs, filter);

    EXPECT_EQ (presetIdsOf (d, "larchmere_vol_1"),
               juce::StringArray ({ "larchmere_vol_1::dusty=Dusty", "larchmere_vol_1::tight=Tight" }));
    EXPECT_EQ (presetIdsOf (d, "sorvane_vol_1"),
               juce::StringArray ({ "sorvane_vol_1::four=Four", "sorvane_vol_1::deep=Deep", "sorvane_vol_1::late=Late" }));
    // Neither "trap" nor "uk_garage" is in the file, and it has no "default".
    EXPECT_EQ (presetIdsOf (d, "vantrell_bands_vol_1"), juce::StringArray ("vantrell_bands_vol_1::standard=Standard"));
    EXPECT_EQ (presetIdsOf (d, "dellomar_vol_1"), juce::StringArray ("dellomar_vol_1::standard=Standard"));
    // 2 + 3 + 1 + 1 presets over the four packs.
    EXPECT_EQ (d.presets.size(), 7);

    // The presets come in pack order, and the very first one is current.
    const auto firstPack = processor.packManager.packs[0].pack_id;
    EXPECT_EQ (d.presets[0]->packId, firstPack);
    EXPECT_EQ (d.selectedPresetId, d.presets[0]->id);
}

TEST (MegaDropdownFilling, GenreLabelAndGenreKeyTables)
{
    // Unknown families fall back to the family upper-cased as the label and to hip_hop as the key.
    // A fallback label does not fix the key: electro maps to house and uk_rave to uk_garage. The
    // empty family gets an empty label.
    const struct { const char* family; const char* label; const char* key; } rows[] = {
        { "trap", "Trap / Hip Hop", "trap" },
        { "ukg", "UK Garage / 2-Step", "uk_garage" },
        { "house", "House / Deep House", "house" },
        { "techno", "Techno / Electronic", "house" },
        { "boom_bap", "Boom Bap / Hip Hop", "hip_hop" },
        { "pop", "Pop / Contemporary", "hip_hop" },
        { "lofi", "Lo-Fi / Chill", "hip_hop" },
        { "dnb", "Drum & Bass", "hip_hop" },
        { "latin", "Latin / World", "hip_hop" },
        { "", "", "hip_hop" },
        { "electro", "ELECTRO", "house" },
        { "uk_rave", "UK_RAVE", "uk_garage" },
        { "Trap", "TRAP", "hip_hop" },        // exact comparison: case counts
        { "afro beat", "AFRO BEAT", "hip_hop" },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (MegaDropdown::genreLabelForStyleFamily (r.family), juce::String (r.label)) << r.family;
        EXPECT_EQ (MegaDropdown::presetGenreKeyForStyleFamily (r.family), juce::String (r.key)) << r.family;
    }
}

TEST (MegaDropdownFilling, WithoutPacksNothingIsCurrentAndTheArrowsDoNothing)
{
    PatternFilter filter;
    MegaDropdown d;
    int fired = 0;
    d.onPresetSelected = [&] (const juce::String&) { ++fired; };
    // An empty pack list gives an empty first id, and nothing is selected.
    EXPECT_TRUE (d.fillFromPacks ({}, filter).isEmpty());
    EXPECT_TRUE (d.selectedPresetId.isEmpty());

    d.setBounds (0, 0, 756, 44);
    // The bar is painted first, so the arrow areas exist and the clicks at 690 and 726 really test
    // the arrows with nothing to step through.
    auto image = snapshot (d);
    saveSnapshot (image, "browser-bar-no-records");
    click (d, 690.0f, 22.0f);
    click (d, 726.0f, 22.0f);
    EXPECT_EQ (fired, 0);
    EXPECT_TRUE (d.selectedPresetId.isEmpty());
    EXPECT_FALSE (d.isOpen);
    // The thumbnail is the card colour with the note glyph instead of a pack colour.
    EXPECT_EQ (image.getPixelAt (18, 14).getARGB(), 0xFF1F1F1Fu);
}

//==============================================================================
TEST (MegaDropdownArrows, StepThroughAllPresetsWithoutWrapping)
{
    struct Case
    {
        const char* name;
        // Indexes refer to d.presets in fill order: p0 holds 0–2, p1 holds 3–5 and p2 holds 6.
        int start;          // index of the current preset, -1 for none
        bool next;
        int expected;       // index afterwards, -1 for none
        int expectedScroll; // view position afterwards
    };
    // Packs p0 (3 presets, section at y 0), p1 (3, y 180), p2 (1, y 360); the list starts at 100.
    const Case cases[] = {
        { "previous on the first", 0, false, 0, 100 },
        { "next on the last", 6, true, 6, 100 },
        { "next within a pack", 0, true, 1, 100 },
        { "next into the next pack", 2, true, 3, 180 },
        { "previous into the previous pack", 3, false, 2, 0 },
        { "next without a current preset", -1, true, 0, 100 },
        { "previous without a current preset", -1, false, -1, 100 },
    };

    // Each case starts fresh with the view scrolled to 100. Staying inside a pack leaves it at
    // 100; crossing into another pack scrolls to that pack's section top, 180 for p1 or 0 for p0.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MegaDropdown d;
        addPacksWithPresets (d, { 3, 3, 1 });
        d.refreshContent();
        openBrowser (d, 756, 400);
        ASSERT_TRUE (d.isOpen);
        d.presetsView->viewport.setViewPosition (0, 100);
        ASSERT_EQ (d.presetsView->viewport.getViewPositionY(), 100);

        // Setting the field directly skips the callback, so fired only records what the arrow
        // does.
        d.selectedPresetId = c.start >= 0 ? d.presets[c.start]->id : juce::String();
        juce::StringArray fired;
        d.onPresetSelected = [&] (const juce::String& id) { fired.add (id); };
        // The paint sets the arrow bounds that the click below relies on.
        snapshot (d);

        // 726 lies in nextButtonBounds (712–740) and 694 in prevButtonBounds (680–708), as
        // asserted in the bar test.
        click (d, c.next ? 726.0f : 694.0f, 22.0f);

        const auto expectedId = c.expected >= 0 ? d.presets[c.expected]->id : juce::String();
        EXPECT_EQ (d.selectedPresetId, expectedId);
        // The callback fires only when the selection changes, so at either end of the list an
        // arrow is silent.
        EXPECT_EQ (fired, c.expected != c.start ? juce::StringArray (expectedId) : juce::StringArray());
        EXPECT_EQ (d.presetsView->viewport.getViewPositionY(), c.expectedScroll);
        if (c.expected != c.start)
        {
            EXPECT_EQ (selectedRowIds (*d.presetsView), juce::StringArray (expectedId));
        }
        EXPECT_TRUE (d.isOpen); // an arrow never closes the panel
    }
}

// The arrows step through every preset in d.presets, not just the rows that are listed.
TEST (MegaDropdownArrows, ReachPresetsThatTheFiltersHide)
{
    MegaDropdown d;
    addPacksWithPresets (d, { 1, 1 });
    d.refreshContent();
    openBrowser (d);
    d.selectedPresetId = d.presets[0]->id;

    // Clicking the first pack card filters the list to p0's section, yet next still moves to the
    // second pack's first preset.
    click (*d.packsView->cards[0], 10.0f, 10.0f); // list only p0
    ASSERT_EQ (d.presetsView->sections.size(), 1);

    snapshot (d);
    click (d, 726.0f, 22.0f);
    EXPECT_EQ (d.selectedPresetId, "p1::s0");
    EXPECT_TRUE (selectedRowIds (*d.presetsView).isEmpty()); // its row is not listed
}

//==============================================================================
TEST (MegaDropdownBar, ClicksActOnlyAfterThePaintAndArrowsNeverToggle)
{
    // The test's onLayoutChanged resizes the component the way its comment says the editor does,
    // so the panels get real bounds to check.
    MegaDropdown d;
    addPacksWithPresets (d, { 2 });
    d.refreshContent();
    d.selectedPresetId = d.presets[0]->id;
    d.setBounds (0, 0, 756, 44);

    juce::StringArray events;
    d.onOpenChanged = [&] (bool open) { events.add ("open " + juce::String ((int) open)); };
    d.onLayoutChanged = [&] (bool open)
    {
        events.add ("layout " + juce::String ((int) open));
        d.setBounds (0, 0, 756, open ? 600 : 44); // what the editor does
    };

    // Before the first paint no click areas exist, so a click on the bar neither opens it nor
    // fires events.
    click (d, 300.0f, 22.0f);
    EXPECT_FALSE (d.isOpen);
    EXPECT_TRUE (events.isEmpty());

    snapshot (d);
    EXPECT_EQ (d.headerBounds, juce::Rectangle<int> (0, 0, 756, 44));
    EXPECT_EQ (d.prevButtonBounds, juce::Rectangle<int> (680, 14, 28, 16));
    EXPECT_EQ (d.nextButtonBounds, juce::Rectangle<int> (712, 14, 28, 16));

    click (d, 300.0f, 22.0f);
    EXPECT_TRUE (d.isOpen);
    // Opening fires onOpenChanged before onLayoutChanged.
    EXPECT_EQ (events, juce::StringArray ({ "open 1", "layout 1" }));
    EXPECT_TRUE (d.packsView->isVisible());
    EXPECT_TRUE (d.presetsView->isVisible());
    // The panel below the 44-pixel bar is 556 high: packs take 250 pixels, there is a 1-pixel gap,
    // and presets take the remaining 505 of 756.
    EXPECT_EQ (d.packsView->getBounds(), juce::Rectangle<int> (0, 44, 250, 556));
    EXPECT_EQ (d.presetsView->getBounds(), juce::Rectangle<int> (251, 44, 505, 556));

    snapshot (d);
    click (d, 726.0f, 22.0f); // next arrow
    click (d, 694.0f, 22.0f); // previous arrow
    EXPECT_TRUE (d.isOpen);
    // The arrows never add open or layout events, so there are still just the two from opening.
    EXPECT_EQ (events.size(), 2);

    // y 300 is inside the open panel, not the 44-pixel bar, so it does not close.
    click (d, 10.0f, 300.0f); // below the bar: not on it
    EXPECT_TRUE (d.isOpen);

    // A click inside the bar's top 44 pixels closes it, firing the same two callbacks with false.
    click (d, 100.0f, 5.0f);
    EXPECT_FALSE (d.isOpen);
    EXPECT_EQ (events, juce::StringArray ({ "open 1", "layout 1", "open 0", "layout 0" }));
    EXPECT_FALSE (d.packsView->isVisible());
    EXPECT_FALSE (d.presetsView->isVisible());
}

TEST (MegaDropdownBar, HoverFollowsTheArrowAreas)
{
    MegaDropdown d;
    addPacksWithPresets (d, { 2 });
    d.refreshContent();
    d.setBounds (0, 0, 756, 44);
    d.mouseMove (mouseAt (d, { 726, 22 }));
    // Hover, like clicks, needs the areas that the paint sets.
    EXPECT_FALSE (d.isNextHovered); // nothing painted yet
    snapshot (d);
    d.mouseMove (mouseAt (d, { 726, 22 }));
    EXPECT_TRUE (d.isNextHovered);
    EXPECT_FALSE (d.isPrevHovered);
    d.mouseMove (mouseAt (d, { 694, 22 }));
    EXPECT_FALSE (d.isNextHovered);
    EXPECT_TRUE (d.isPrevHovered);
    // Leaving the component clears the hover even though 800 is past its right edge.
    d.mouseExit (mouseAt (d, { 800, 22 }));
    EXPECT_FALSE (d.isPrevHovered);
}

TEST (MegaDropdownBar, NarrowBarsKeepTheirAreasInside)
{
    // The sizes cover zero, a width narrower than the arrow area, a bar lower than the arrows, and
    // a normal width with little height.
    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (20, 44), juce::Point<int> (80, 20),
                             juce::Point<int> (756, 10) })
    {
        SCOPED_TRACE (size.toString());
        MegaDropdown d;
        addPacksWithPresets (d, { 1 });
        d.refreshContent();
        d.selectedPresetId = d.presets[0]->id;
        // A starred current preset also draws the star, so its layout is squeezed as well.
        d.favorites.insert (d.selectedPresetId);
        d.setBounds (0, 0, size.x, size.y);
        snapshot (d);
        const auto bounds = d.getLocalBounds();
        for (auto r : { d.prevButtonBounds, d.nextButtonBounds })
        {
            EXPECT_GE (r.getWidth(), 0);
            EXPECT_GE (r.getHeight(), 0);
            EXPECT_TRUE (r.isEmpty() || bounds.contains (r)) << r.toString();
        }
    }
}

namespace
{
// The first column from x whose pixels differ from the bar's background on row y.
int firstInkColumn (const juce::Image& image, int fromX, int toX, int y0, int y1)
{
    // Scans columns fromX to toX − 1 and rows y0 to y1 − 1, and returns the first column with any
    // pixel unlike the bar background 0xFF333438; it returns −1 if every pixel matches.
    for (int x = fromX; x < toX; ++x)
        for (int y = y0; y < y1; ++y)
            if (image.getPixelAt (x, y).getARGB() != 0xFF333438u)
                return x;
    return -1;
}
}

TEST (MegaDropdownBar, SnapshotsOfTheClosedBar)
{
    pack_test_utils::ScopedTestBundle bundle;
    KorvaloAudioProcessor processor;
    const auto* larchmere = findPackInfo (processor, "larchmere_vol_1");
    const auto* vantrell = findPackInfo (processor, "vantrell_bands_vol_1");
    ASSERT_NE (larchmere, nullptr);
    ASSERT_NE (vantrell, nullptr);
    // A solid red 300×100 card.png is written for one pack only before filling, so that pack gets
    // an image and the other keeps none.
    writePng (larchmere->folder.getChildFile ("card.png"), 300, 100, juce::Colours::red);

    MegaDropdown d;
    d.fillFromPacks (processor.packManager.packs, *processor.localGenerator.patternFilter);
    d.setBounds (0, 0, 756, 44);

    ASSERT_NE (findPack (d, "larchmere_vol_1")->image, nullptr);
    EXPECT_EQ (findPack (d, "vantrell_bands_vol_1")->image, nullptr);

    // Without a card image the thumbnail is the pack's colour.
    d.presetsView->onPresetClicked ("vantrell_bands_vol_1::standard");
    auto plain = snapshot (d);
    saveSnapshot (plain, "browser-bar-colour-thumbnail");
    // (300, 3) is plain bar background, while the thumbnail sits around (32, 22).
    EXPECT_EQ (plain.getPixelAt (300, 3).getARGB(), 0xFF333438u);
    EXPECT_EQ (plain.getPixelAt (32, 22), vantrell->color);
    EXPECT_EQ (plain.getPixelAt (18, 13), vantrell->color);

    // With the solid red card.png the thumbnail is red to its corners' rounding.
    d.presetsView->onPresetClicked ("larchmere_vol_1::standard");
    auto withImage = snapshot (d);
    saveSnapshot (withImage, "browser-bar-card-thumbnail");
    EXPECT_EQ (withImage.getPixelAt (32, 22).getARGB(), 0xFFFF0000u);
    EXPECT_EQ (withImage.getPixelAt (18, 14).getARGB(), 0xFFFF0000u);
    EXPECT_EQ (withImage.getPixelAt (45, 29).getARGB(), 0xFFFF0000u);
    // (32, 10) lies above the thumbnail and (50, 22) to its right, so both show background.
    EXPECT_EQ (withImage.getPixelAt (32, 10).getARGB(), 0xFF333438u);
    EXPECT_EQ (withImage.getPixelAt (50, 22).getARGB(), 0xFF333438u);
    // The preset name starts somewhere in columns 60–63 after the thumbnail, and the starred check
    // below measures the shift from here.
    const int nameInk = firstInkColumn (withImage, 49, 200, 12, 32);
    EXPECT_GE (nameInk, 60);
    EXPECT_LT (nameInk, 64);

    // Starring the current preset puts the star at (69, 22) and moves the name 22 to the right.
    d.presetsView->onFavoriteClicked ("larchmere_vol_1::standard");
    auto starred = snapshot (d);
    saveSnapshot (starred, "browser-bar-starred");
    EXPECT_EQ (starred.getPixelAt (69, 22).getARGB(), 0xFFEAB308u);
    EXPECT_EQ (firstInkColumn (starred, 49, 200, 12, 32), 62); // the star's left point
    EXPECT_EQ (firstInkColumn (starred, 77, 200, 12, 32), nameInk + 22);
    EXPECT_EQ (d.selectedPresetId, "larchmere_vol_1::standard");

    // The open browser, filled from the built-in packs.
    d.setBounds (0, 0, 756, 44);
    click (d, 300.0f, 22.0f);
    d.setBounds (0, 0, 756, 600);
    saveSnapshot (snapshot (d), "browser-open-built-in");
}
