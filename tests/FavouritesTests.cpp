// Favourites: the star handler, the favourites-only view and the favourites file.
#include "BrowserTestUtils.h"
#include "PlatformPaths.h"

using namespace browser_test_utils;

namespace
{
// Every test reads and writes favourites through this path, and the first test also expects
// MegaDropdown::getFavoritesFile to return the same file.
juce::File favouritesFile() { return KorvaloPaths::getUserDataFolder().getChildFile ("favorites.json"); }

// Compares the file as raw bytes, so line endings and encoding are checked exactly; if the file is
// missing, the fresh block stays empty and the result is an empty string.
juce::String fileBytes (const juce::File& f)
{
    juce::MemoryBlock data;
    f.loadFileAsData (data);
    return data.toString();
}

// Creates the data folder before writing, so the file has a parent folder to be written into.
void writeFavouritesFile (const juce::String& text)
{
    KorvaloPaths::getUserDataFolder().createDirectory();
    favouritesFile().replaceWithText (text);
}

// A browser with packs p0 (2 presets) and p1 (1 preset) whose current preset is p0::s0.
struct Browser
{
    MegaDropdown d;
    // Records each favourite notification as "<id> on" or "<id> off", in the order it arrived, so
    // tests can check both the count and the sequence.
    juce::StringArray toggled;

    // counts gives the number of presets in each pack; the default {2, 1} gives p0::s0, p0::s1 and
    // p1::s0. The current preset is taken from the first entry of d.presets, which is p0::s0 in
    // every test here.
    explicit Browser (std::initializer_list<int> counts = { 2, 1 })
    {
        addPacksWithPresets (d, counts);
        d.refreshContent();
        d.selectedPresetId = d.presets[0]->id;
        d.onFavoriteToggled = [this] (const juce::String& id, bool now)
        {
            toggled.add (id + (now ? " on" : " off"));
        };
    }

    // Each call toggles the id: a second call on the same id un-stars it, as the tests rely on.
    void star (const juce::String& id) { d.presetsView->onFavoriteClicked (id); }

    // Returns null when no shown row has the id, for example when the favourites-only view has
    // filtered it out, so callers that dereference the result assume the row is visible.
    PresetRow* rowOf (const juce::String& id)
    {
        for (auto* s : d.presetsView->sections)
            for (auto* r : s->rows)
                if (r->preset->id == id)
                    return r;
        return nullptr;
    }

    // Paints the view with a snapshot before reading favoritesToggleBounds, so the click lands at
    // the centre of the switch as last painted.
    void clickSwitch()
    {
        snapshot (*d.presetsView);
        auto centre = d.presetsView->favoritesToggleBounds.getCentre().toFloat();
        click (*d.presetsView, centre.x, centre.y);
    }
};

// Stands in for a window's dirty region: collects the areas a component asks to repaint, and
// paints it as usual.
struct RepaintRecorder : juce::CachedComponentImage
{
    explicit RepaintRecorder (juce::Component& c) : owner (c) {}

    // Draws the component directly every time and keeps no cached image, so snapshots of the view
    // always show its current state.
    void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
    // A whole-component repaint counts as the full local bounds, so it also covers the header when
    // coverage is checked.
    bool invalidateAll() override { requested.add (owner.getLocalBounds()); return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { requested.add (area); return true; }
    void releaseResources() override {}

    juce::Component& owner;
    // Holds the union of every area requested since the last clear; tests clear it just before the
    // action they check.
    juce::RectangleList<int> requested;
};
}

TEST (Favourites, StarringWritesTheExactFileAndUnstarringWritesNull)
{
    MegaDropdown d;
    addPack (d, "larchmere_vol_1", "Larchmere Vol 1", juce::Colours::red);
    d.addPreset ("larchmere_vol_1::standard", "Standard", "larchmere_vol_1");
    d.refreshContent();
    d.selectedPresetId = "larchmere_vol_1::standard";

    juce::StringArray seen;
    // Reads the file inside the callback, so the recorded text shows what had already been written
    // when the notification ran.
    d.onFavoriteToggled = [&] (const juce::String& id, bool now)
    {
        seen.add (id + (now ? " on " : " off ") + fileBytes (favouritesFile()));
    };

    d.presetsView->onFavoriteClicked ("larchmere_vol_1::standard");
    // These are the exact expected bytes: CRLF line ends, two-space indent and no trailing
    // newline. The size check also rules out extra bytes the text comparison would miss.
    const juce::String starred = "{\r\n  \"favorites\": [\r\n    \"larchmere_vol_1::standard\"\r\n  ]\r\n}";
    EXPECT_EQ (fileBytes (favouritesFile()), starred);
    EXPECT_EQ (favouritesFile().getSize(), (juce::int64) starred.length());
    EXPECT_TRUE (d.presetsView->sections[0]->rows[0]->isFavorite);
    EXPECT_TRUE (d.presetsView->hasFavorites);

    d.presetsView->onFavoriteClicked ("larchmere_vol_1::standard");
    // Un-starring the only favourite writes null, not an empty array.
    const juce::String empty = "{\r\n  \"favorites\": null\r\n}";
    EXPECT_EQ (fileBytes (favouritesFile()), empty);
    EXPECT_TRUE (d.favorites.empty());
    EXPECT_FALSE (d.presetsView->sections[0]->rows[0]->isFavorite);
    EXPECT_FALSE (d.presetsView->hasFavorites);

    // The notification comes after the write, with the new state.
    ASSERT_EQ (seen.size(), 2);
    EXPECT_EQ (seen[0], "larchmere_vol_1::standard on " + starred);
    EXPECT_EQ (seen[1], "larchmere_vol_1::standard off " + empty);
    EXPECT_EQ (d.selectedPresetId, "larchmere_vol_1::standard");

    // A fresh dropdown loads the file on its own. Null loads as an empty set.
    MegaDropdown reread;
    EXPECT_TRUE (reread.favorites.empty());
    EXPECT_EQ (reread.getFavoritesFile(), favouritesFile());
}

TEST (Favourites, FileIsReadAsASetAndWrittenBackInOrder)
{
    // The file mixes duplicates, an id with no preset, entries that are not strings, and an
    // unknown key. Only the distinct strings are expected to survive.
    writeFavouritesFile (R"({"favorites":["b::x","a::y","b::x","zz::none", 7, null, {"id": "q"}], "other": 1})");
    Browser b ({ 1 });
    // Seven entries reduce to three sorted strings; "zz::none" is kept even though no such pack
    // exists.
    EXPECT_EQ (b.d.favorites, (std::set<juce::String> { "a::y", "b::x", "zz::none" }));
    EXPECT_TRUE (b.d.presetsView->hasFavorites);

    b.star ("B::upper"); // upper case sorts before lower case
    // The write lists the whole set in its sort order. "B::upper" has no preset in this browser
    // but is still stored.
    EXPECT_EQ (fileBytes (favouritesFile()),
               "{\r\n  \"favorites\": [\r\n    \"B::upper\",\r\n    \"a::y\",\r\n    \"b::x\",\r\n    \"zz::none\"\r\n  ]\r\n}");
    b.star ("B::upper");
    EXPECT_EQ (fileBytes (favouritesFile()),
               "{\r\n  \"favorites\": [\r\n    \"a::y\",\r\n    \"b::x\",\r\n    \"zz::none\"\r\n  ]\r\n}");
    // Favourites loaded from the file raise no notification; only the two explicit toggles are
    // recorded.
    EXPECT_EQ (b.toggled, juce::StringArray ({ "B::upper on", "B::upper off" }));

    // Non-ASCII ids stay raw UTF-8 and read back alike.
    const auto accented = juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9::s\xc3\xbc\xc3\x9f"));
    // The raw UTF-8 bytes are expected in the file. A fresh read then holds the three earlier ids
    // plus this one, four in all.
    b.star (accented);
    EXPECT_TRUE (fileBytes (favouritesFile()).contains (accented));
    MegaDropdown reread;
    EXPECT_EQ (reread.favorites.count (accented), 1u);
    EXPECT_EQ (reread.favorites.size(), 4u);
}

TEST (Favourites, BadFilesMeanNoFavourites)
{
    struct Case
    {
        const char* name;
        std::function<void()> make;
    };
    // Each case prepares the data folder before a fresh browser loads. Every case must load as no
    // favourites and still let a star go through.
    const Case cases[] = {
        { "missing", [] {} },
        { "a folder of that name", [] { favouritesFile().createDirectory(); } },
        { "not json", [] { writeFavouritesFile ("not json"); } },
        { "an array", [] { writeFavouritesFile ("[]"); } },
        { "a number", [] { writeFavouritesFile (R"({"favorites": 5})"); } },
        { "a string", [] { writeFavouritesFile (R"({"favorites": "a::b"})"); } },
        { "no strings", [] { writeFavouritesFile (R"({"favorites": [1, true, null, ["a::b"]]})"); } },
        { "a depth bomb", [] { writeFavouritesFile ("{\"favorites\": " + juce::String::repeatedString ("[", 5000) + "\"a::b\""
                                                     + juce::String::repeatedString ("]", 5000) + "}"); } },
        { "not UTF-8", []
          {
              // Writes raw bytes, because the byte sequence is not valid UTF-8 and could not be
              // carried as juce::String text.
              KorvaloPaths::getUserDataFolder().createDirectory();
              const char bytes[] = "{\"favorites\": [\"a\xff::b\"]}";
              // sizeof minus one leaves out the array's terminating zero byte.
              favouritesFile().replaceWithData (bytes, sizeof (bytes) - 1);
          } },
        { "over the size limit", []
          {
              juce::String big = "{\"favorites\": [\"a::b\"], \"pad\": \"";
              // The favourites list itself is valid; only the 2 MiB of padding makes this file too
              // big, so even its favourite must be ignored.
              big << juce::String::repeatedString ("x", 2 * 1024 * 1024) << "\"}";
              writeFavouritesFile (big);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Wiping the whole data folder keeps each case from seeing the previous case's file or
        // folder.
        KorvaloPaths::getUserDataFolder().deleteRecursively();
        c.make();

        Browser b;
        EXPECT_TRUE (b.d.favorites.empty());
        EXPECT_FALSE (b.d.presetsView->hasFavorites);

        b.star ("p0::s1");
        EXPECT_EQ (b.d.favorites, (std::set<juce::String> { "p0::s1" }));
        EXPECT_EQ (b.toggled, juce::StringArray ("p0::s1 on"));
        // Only the folder case leaves a directory at the file's path. There, the star must still
        // update memory and notify.
        if (favouritesFile().isDirectory())
            continue; // nothing replaces a folder; the set stays in memory
        // In every other case, the new file replaces the bad content entirely.
        EXPECT_EQ (fileBytes (favouritesFile()), "{\r\n  \"favorites\": [\r\n    \"p0::s1\"\r\n  ]\r\n}");
    }
}

TEST (Favourites, UnstarringTheLastFavouriteLeavesTheFavouritesOnlyView)
{
    Browser b ({ 2, 1, 3 });
    // Fixed bounds let the dropdown lay out the view, so the switch has bounds to click.
    b.d.setBounds (0, 0, 756, 44);
    openBrowser (b.d);

    b.clickSwitch();
    EXPECT_FALSE (b.d.showFavoritesOnly); // no favourites yet: the switch is disabled

    b.star ("p2::s1");
    EXPECT_EQ (b.d.selectedPresetId, "p0::s0"); // a star never changes the current preset
    b.clickSwitch();
    EXPECT_TRUE (b.d.showFavoritesOnly);
    EXPECT_TRUE (b.d.presetsView->showFavoritesOnly);
    ASSERT_EQ (b.d.presetsView->sections.size(), 1);
    EXPECT_EQ (countRows (*b.d.presetsView), 1);
    saveSnapshot (snapshot (b.d), "favourites-only-on");

    b.star ("p2::s1");
    // Removing the last favourite turns the favourites-only view off on both the dropdown and its
    // presets view. This brings back all six rows (2 + 1 + 3), and p0::s0 is still selected.
    EXPECT_FALSE (b.d.showFavoritesOnly);
    EXPECT_FALSE (b.d.presetsView->showFavoritesOnly);
    EXPECT_EQ (b.d.presetsView->sections.size(), 3);
    EXPECT_EQ (countRows (*b.d.presetsView), 6);
    EXPECT_EQ (selectedRowIds (*b.d.presetsView), juce::StringArray ("p0::s0"));
    saveSnapshot (snapshot (b.d), "favourites-only-switched-back");

    b.clickSwitch();
    EXPECT_FALSE (b.d.showFavoritesOnly);
    EXPECT_EQ (b.d.presetsView->sections.size(), 3);

    // With favourites left, un-starring one in the favourites view keeps its row until the next rebuild.
    b.star ("p0::s0");
    // Two favourites now exist, including the current preset, so the favourites view will show two
    // rows.
    b.star ("p2::s2");
    b.clickSwitch();
    ASSERT_EQ (countRows (*b.d.presetsView), 2);
    EXPECT_EQ (selectedRowIds (*b.d.presetsView), juce::StringArray ("p0::s0"));
    // With one favourite left, the view stays on, and the un-starred row stays visible but marked
    // off.
    b.star ("p2::s2");
    EXPECT_EQ (countRows (*b.d.presetsView), 2);
    EXPECT_FALSE (b.rowOf ("p2::s2")->isFavorite);
    b.clickSwitch(); // a click always switches the view off
    EXPECT_FALSE (b.d.showFavoritesOnly);
    EXPECT_EQ (countRows (*b.d.presetsView), 6);
}

// Switching favourites-only either way asks for the header (title and switch) to be drawn
// again, and the header then shows the new state.
TEST (Favourites, TheSwitchRepaintsTheHeaderBothWays)
{
    Browser b ({ 2, 1 });
    openBrowser (b.d);
    b.star ("p1::s0");
    auto& view = *b.d.presetsView;
    ASSERT_TRUE (view.isVisible());
    // The recorder is installed after the star, so it only records what the later clicks and stars
    // request.
    auto* recorder = new RepaintRecorder (view);
    view.setCachedComponentImage (recorder);  // owned by the view from here on

    // The header is the top headerHeight pixels across the view's full width.
    const juce::Rectangle<int> header (0, 0, view.getWidth(), PresetsScrollView::headerHeight);
    auto headerPixels = [&]
    {
        const auto image = snapshot (view);
        juce::Array<juce::uint32> pixels;
        for (int y = header.getY(); y < header.getBottom(); ++y)
            for (int x = header.getX(); x < header.getRight(); ++x)
                pixels.add (image.getPixelAt (x, y).getARGB());
        return pixels;
    };
    // Reference pixels of the header in the off state, taken with one favourite present so the
    // switch is enabled.
    const auto offPixels = headerPixels();

    for (const bool on : { true, false })
    {
        SCOPED_TRACE (on ? "switched on" : "switched off");
        // Cleared on each pass, so only the repaints caused by this click count.
        recorder->requested.clear();
        b.clickSwitch();
        ASSERT_EQ (b.d.showFavoritesOnly, on);
        // One favourite row when on; three rows, p0's two and p1's one, when off.
        EXPECT_EQ (countRows (view), on ? 1 : 3);

        // Subtracts every requested area from the header; whatever remains was never asked to be
        // repainted.
        auto missing = juce::RectangleList<int> (header);
        missing.subtract (recorder->requested);
        EXPECT_TRUE (missing.isEmpty()) << "header part not repainted: " << missing.getBounds().toString();
        // When switched on, the header must differ from the off pixels; when switched back off, it
        // must match them exactly.
        EXPECT_EQ (headerPixels() != offPixels, on);
    }

    // Un-starring the last favourite leaves the view: the header follows too.
    b.clickSwitch();
    // The view is on at this point, so this star removes the last favourite.
    recorder->requested.clear();
    b.star ("p1::s0");
    ASSERT_FALSE (b.d.showFavoritesOnly);
    // The header must lie entirely inside the areas requested by the star.
    EXPECT_TRUE (recorder->requested.containsRectangle (header));
}

TEST (Favourites, AFolderThatCannotBeWrittenKeepsTheSetInMemory)
{
    // A file where the data folder should be: the folder cannot be created, nothing can be written.
    auto folder = KorvaloPaths::getUserDataFolder();
    folder.getParentDirectory().createDirectory();
    // A plain file where the folder should be blocks both creating the folder and writing anything
    // beneath it.
    folder.replaceWithText ("in the way");

    Browser b;
    EXPECT_TRUE (b.d.favorites.empty());
    b.d.setBounds (0, 0, 756, 44);

    b.star ("p0::s0");
    // The failed write does not stop the notification, the row flag or the view's favourites
    // state.
    EXPECT_EQ (b.toggled, juce::StringArray ("p0::s0 on"));
    EXPECT_TRUE (b.rowOf ("p0::s0")->isFavorite);
    EXPECT_TRUE (b.d.presetsView->hasFavorites);
    // Expects one particular colour at a fixed point of the painted dropdown after the star.
    EXPECT_EQ (snapshot (b.d).getPixelAt (69, 22).getARGB(), 0xFFEAB308u);
    // The blocking file keeps its text, showing nothing was written over it.
    EXPECT_EQ (folder.loadFileAsString(), "in the way");

    b.star ("p0::s0");
    // Un-starring also works purely in memory.
    EXPECT_TRUE (b.d.favorites.empty());
    EXPECT_FALSE (b.rowOf ("p0::s0")->isFavorite);
}

