/*
 * Checks the theme's palette, track names and colours, font factories with their family fallback,
 * SVG icon drawing, the icon button and the look and feel by painting into fresh ARGB images and
 * examining pixels. A few helpers measure those images: ink bounds and counts against a
 * background, counts by predicate, exact image equality and a colour distance. Two tests delete
 * the process-wide fallback look and feel, then check how a new one comes back and becomes the
 * default again. Two tests also write PNG snapshots into the build folder so the drawing can be
 * inspected by eye.
 */
#include "Theme.h"
#include "IconButton.h"
#include "KorvaloLookAndFeel.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <thread>

namespace
{
    // Comparisons against it are exact ARGB equality, so a pixel with even a faint alpha counts as
    // ink.
    const juce::Colour clear;   // transparent black, the background of a fresh ARGB image

    // The final true clears every pixel, so each pixel starts equal to `clear` and anything
    // different was drawn.
    juce::Image blankImage (int w, int h) { return juce::Image (juce::Image::ARGB, w, h, true); }

    // Bounds of all pixels that differ from `background` (empty when none does).
    juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background = clear)
    {
        // Starts with an inverted box (minimum at the far edge, maximum at -1) so the first
        // differing pixel sets both corners; x1 still at -1 afterwards means nothing differed.
        int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != background)
                {
                    x0 = juce::jmin (x0, x); y0 = juce::jmin (y0, y);
                    x1 = juce::jmax (x1, x); y1 = juce::jmax (y1, y);
                }
        // Right and bottom are exclusive, hence the +1: a single ink pixel at (3, 4) gives a 1 x 1
        // rectangle at (3, 4).
        return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1 + 1, y1 + 1);
    }

    // Visits every pixel once and counts those for which `pred` holds; the helpers below build
    // their checks on it.
    int countPixels (const juce::Image& image, std::function<bool (juce::Colour)> pred)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (pred (image.getPixelAt (x, y)))
                    ++n;
        return n;
    }

    // Alpha is left out of the comparison, so only the hue and brightness channels must agree.
    bool sameRgb (juce::Colour a, juce::Colour b)
    {
        return a.getRed() == b.getRed() && a.getGreen() == b.getGreen() && a.getBlue() == b.getBlue();
    }

    // Sum of absolute channel differences, alpha ignored; e.g. black to 0xFF112233 is 0x11 + 0x22
    // + 0x33 = 102.
    int distance (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
             + std::abs (a.getBlue() - b.getBlue());
    }

    // A pixel counts when it differs from the background in any channel, alpha included.
    int countInk (const juce::Image& image, juce::Colour background = clear)
    {
        return countPixels (image, [background] (juce::Colour c) { return c != background; });
    }

    // Bounds are compared first, so images of different sizes are never indexed pixel by pixel;
    // otherwise every pixel's colour must be identical.
    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    // White text, left-aligned and vertically centred on a cleared w x h image, without ellipsis
    // shortening, so every drawn pixel is the text's own ink; text wider than the image is cut off
    // at its right edge.
    juce::Image drawText (const juce::Font& font, const juce::String& text, int w = 240, int h = 40)
    {
        auto image = blankImage (w, h);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);
        return image;
    }

    // Calls paintButton directly with the given hover and pressed flags instead of the button's
    // own state, so each combination is tested without mouse events; the image has the button's
    // size.
    juce::Image paintIconButton (IconButton& b, bool over, bool down)
    {
        auto image = blankImage (b.getWidth(), b.getHeight());
        juce::Graphics g (image);
        b.paintButton (g, over, down);
        return image;
    }

    // Snapshots go into a folder under the build tree, made on first use.
    juce::File snapshotDir()
    {
        auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
        dir.createDirectory();
        return dir;
    }

    // The old file is deleted first because a FileOutputStream on an existing file writes at its
    // end instead of replacing it.
    void writePng (const juce::Image& image, const juce::String& name)
    {
        auto file = snapshotDir().getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // Used in the font tests and on the theme sheet as a symbol outside the Latin range.
    const juce::String note = juce::String::fromUTF8 ("\xe2\x99\xaa");   // U+266A
}

//==============================================================================
TEST (ThemePalette, AllColoursInDeclarationOrder)
{
    namespace C = Theme::Colors;
    // Each row holds a reference to the palette constant itself, so the value read is the real
    // object's; rows follow the declaration order.
    const struct { const char* name; const juce::Colour& colour; juce::uint32 argb; } table[] = {
        { "accentGold", C::accentGold, 0xFFFFB800 },       { "accentCyan", C::accentCyan, 0xFF00DD88 },
        { "accentPink", C::accentPink, 0xFFDD9977 },       { "accentPurple", C::accentPurple, 0xFF9966DD },
        { "accentPrimary", C::accentPrimary, 0xFFFFB800 }, { "accentSecondary", C::accentSecondary, 0xFF00DD88 },
        { "accentMuted", C::accentMuted, 0xFF806000 },     { "bgBase", C::bgBase, 0xFF1F1F21 },
        { "bgDark", C::bgDark, 0xFF0A0A0A },               { "bgPanel", C::bgPanel, 0xFF262A2E },
        { "bgPanelSolid", C::bgPanelSolid, 0xFF1A1A1A },   { "bgMedium", C::bgMedium, 0xFF1F1F1F },
        { "bgCard", C::bgCard, 0xFF1F1F1F },               { "bgLight", C::bgLight, 0xFF252525 },
        { "bgInput", C::bgInput, 0xFF222222 },             { "bgButton", C::bgButton, 0xFF1A1A1A },
        { "bgButtonHover", C::bgButtonHover, 0xFF1F1F1F }, { "knobOuter", C::knobOuter, 0xFF232429 },
        { "knobInner", C::knobInner, 0xFF3F3F40 },         { "knobBorder", C::knobBorder, 0xFF4B4950 },
        { "border", C::border, 0xFF333333 },               { "borderSecondary", C::borderSecondary, 0xFF444444 },
        { "borderStep", C::borderStep, 0xFF6D6D6D },       { "borderSubtle", C::borderSubtle, 0xFF666666 },
        { "borderEmphasis", C::borderEmphasis, 0xFF888888 }, { "borderLight", C::borderLight, 0xFF444444 },
        { "textMain", C::textMain, 0xFFFFFFFF },           { "textLight", C::textLight, 0xFFC8C8C8 },
        { "textMid", C::textMid, 0xFFAAAAAA },             { "textDim", C::textDim, 0xFF888888 },
        { "textMuted", C::textMuted, 0xFF666666 },         { "textInactive", C::textInactive, 0xFF555555 },
        { "trackKick", C::trackKick, 0xFFFFB800 },         { "trackSnare", C::trackSnare, 0xFF00DD88 },
        { "trackHihat", C::trackHihat, 0xFFDD9977 },       { "trackClap", C::trackClap, 0xFF9966DD },
        { "trackTom", C::trackTom, 0xFFFFB800 },           { "trackPerc", C::trackPerc, 0xFF00DD88 },
        { "trackBass", C::trackBass, 0xFFDD9977 },         { "stepEmpty", C::stepEmpty, 0x00000000 },
        { "stepActive", C::stepActive, 0xFFFFB800 },       { "stepPlayhead", C::stepPlayhead, 0x80FFFFFF },
        { "stepBorder", C::stepBorder, 0xFF6D6D6D },       { "stepHover", C::stepHover, 0xFF888888 },
        { "beatMarker", C::beatMarker, 0xFF444444 },       { "barMarker", C::barMarker, 0xFF666666 },
        { "ledActive", C::ledActive, 0xFF00DD88 },         { "ledInactive", C::ledInactive, 0xFF333333 },
        { "transparent", C::transparent, 0x00000000 },
    };

    // Guards the count: a colour added to the palette fails here until a row is added, and the
    // theme sheet below also draws exactly 49 cells.
    EXPECT_EQ (std::size (table), 49u);
    for (auto& row : table)
        EXPECT_EQ (row.colour.getARGB(), row.argb) << row.name;

    // Shared values stay separate constants.
    EXPECT_EQ (C::accentGold, C::stepActive);
    // Equal values yet different addresses: accentGold and stepActive are two objects, so changing
    // one leaves the other as it is.
    EXPECT_NE (&C::accentGold, &C::stepActive);

    // The two transparent entries change nothing they fill.
    for (auto* c : { &C::stepEmpty, &C::transparent })
    {
        // The image is filled red first and then filled again with the entry; with an alpha of
        // zero the second fill blends to no change, so the sampled pixel must still be pure red.
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::red);
            g.setColour (*c);
            g.fillAll();
        }
        EXPECT_EQ (image.getPixelAt (1, 1), juce::Colours::red);
    }
}

TEST (ThemeTracks, NamesAndColoursByIndex)
{
    // Indices 0 to 6 have fixed names; 7 and anything higher give "Track", and negative indices
    // give an empty string.
    const std::pair<int, const char*> names[] = {
        { 0, "Kick" }, { 1, "Snare" }, { 2, "HH 1" }, { 3, "Clap" }, { 4, "Tom" }, { 5, "Misc" },
        { 6, "HH 2" }, { 7, "Track" }, { 100, "Track" }, { -1, "" }, { -7, "" },
    };
    for (auto& [track, name] : names)
        EXPECT_EQ (Theme::getTrackName (track), juce::String (name)) << track;

    namespace C = Theme::Colors;
    // Colours cycle through the four accents with period four (4 is gold again, 7 purple);
    // negative tracks do not wrap around but all give accentGold, so -1 is gold, not purple.
    const std::pair<int, juce::Colour> colours[] = {
        { 0, C::accentGold }, { 1, C::accentCyan }, { 2, C::accentPink }, { 3, C::accentPurple },
        { 4, C::accentGold }, { 5, C::accentCyan }, { 6, C::accentPink }, { 7, C::accentPurple },
        { -1, C::accentGold }, { -2, C::accentGold }, { -3, C::accentGold }, { -4, C::accentGold },
    };
    for (auto& [track, colour] : colours)
        EXPECT_EQ (Theme::getTrackColor (track), colour) << track;
}

//==============================================================================
TEST (ThemeFonts, FactoriesKeepTheRequestedFamilyStyleAndHeight)
{
    // Only the requested names and height are compared here; the face actually used for drawing is
    // checked in MissingFamiliesResolveToInstalledOnes.
    const struct { juce::Font font; const char* family; const char* style; float height; } table[] = {
        { Theme::Fonts::getSans (15.0f), "Helvetica Neue", "Regular", 15.0f },
        { Theme::Fonts::getSansBold (10.0f), "Helvetica Neue", "Bold", 10.0f },
        { Theme::Fonts::getMono (9.0f), "Roboto Mono", "Regular", 9.0f },
        { Theme::Fonts::getMonoBold (22.5f), "Roboto Mono", "Bold", 22.5f },
    };
    for (auto& row : table)
    {
        EXPECT_EQ (row.font.getTypefaceName(), juce::String (row.family));
        EXPECT_EQ (row.font.getTypefaceStyle(), juce::String (row.style));
        EXPECT_FLOAT_EQ (row.font.getHeight(), row.height);
    }
}

TEST (ThemeFonts, EveryFactoryDrawsVisibleTextInEveryScript)
{
    // Scripts and symbols the requested families lack are drawn with an installed family that
    // has them (a family without a glyph draws nothing).
    const struct { const char* what; juce::String text; int minInk; } texts[] = {
        { "Latin and digits", "Kick 120 Snare", 200 },
        { "a note sign", note, 20 },
        { "Hebrew", juce::String::fromUTF8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"), 60 },
        { "Arabic-Indic digits", juce::String::fromUTF8 ("\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3"), 40 },
        { "emoji", juce::String::fromUTF8 ("\xf0\x9f\xa5\x81\xf0\x9f\x8e\xb5\xf0\x9f\x98\x80"), 60 },
    };

    // A character no installed family has: drawn as the missing-glyph box, which no character
    // above may be drawn as.
    const auto missing = juce::String::charToString ((juce::juce_wchar) 0x10FFFD);

    using Factory = juce::Font (*) (float);
    // All four factories are tried at height 20, and every text must produce more than its row's
    // minInk ink pixels in each of them.
    for (Factory factory : { &Theme::Fonts::getSans, &Theme::Fonts::getSansBold,
                             &Theme::Fonts::getMono, &Theme::Fonts::getMonoBold })
    {
        const auto font = factory (20.0f);
        // Drawn once per font, so each character is compared with this font's own missing-glyph
        // drawing.
        const auto missingSign = drawText (font, missing);
        for (auto& row : texts)
        {
            EXPECT_GT (countInk (drawText (font, row.text)), row.minInk)
                << row.what << " in " << font.getTypefaceName() << " " << font.getTypefaceStyle();
            // getAndAdvance yields whole code points, so a character outside the basic plane is
            // drawn as one character; each non-space character drawn alone must not match the
            // missing-glyph image pixel for pixel.
            for (auto t = row.text.getCharPointer(); ! t.isEmpty();)
            {
                const auto c = t.getAndAdvance();
                if (c != ' ')
                    EXPECT_FALSE (sameImage (drawText (font, juce::String::charToString (c)), missingSign))
                        << row.what << ": U+" << juce::String::toHexString ((int) c) << " in "
                        << font.getTypefaceName() << " " << font.getTypefaceStyle();
            }
        }
    }
}

TEST (ThemeFonts, OnlyTheMissingGlyphsComeFromAnotherFamily)
{
    // The Latin letters before an emoji are drawn exactly as without it, in the same place,
    // and the emoji gets the width its own family gives it.
    for (auto font : { Theme::Fonts::getSans (20.0f), Theme::Fonts::getMonoBold (20.0f) })
    {
        // Both images use drawText's default 240 x 40 canvas, so clipped regions line up column
        // for column.
        const auto latin = drawText (font, "Kick");
        const auto mixed = drawText (font, "Kick" + juce::String::fromUTF8 ("\xf0\x9f\xa5\x81"));
        // (Anti-aliasing may reach a pixel across the glyphs' meeting point.)
        const auto latinWidth = (int) std::floor (font.getStringWidthFloat ("Kick")) - 1;
        // Identical pixels left of the seam mean the appended emoji changed neither the face,
        // spacing nor position of the Latin letters.
        EXPECT_TRUE (sameImage (latin.getClippedImage ({ 0, 0, latinWidth, 40 }),
                                mixed.getClippedImage ({ 0, 0, latinWidth, 40 }))) << font.getTypefaceName();
        // A 3-pixel gap past the Latin width skips any shared anti-aliased edge; e.g. with a Latin
        // width of 40 the region runs from x 43 to 240. The plain text has no ink there, the mixed
        // one more than 30 pixels, which can only be the emoji.
        EXPECT_EQ (countInk (latin.getClippedImage ({ latinWidth + 3, 0, 240 - latinWidth - 3, 40 })), 0);
        EXPECT_GT (countInk (mixed.getClippedImage ({ latinWidth + 3, 0, 240 - latinWidth - 3, 40 })), 30)
            << font.getTypefaceName();

        // The emoji must take real width, and widths must add: the joined string measures the sum
        // of its parts within 0.01, so no extra spacing appears where the families meet.
        const auto emojiWidth = font.getStringWidthFloat (juce::String::fromUTF8 ("\xf0\x9f\xa5\x81"));
        EXPECT_GT (emojiWidth, 8.0f) << font.getTypefaceName();
        EXPECT_NEAR (font.getStringWidthFloat ("Kick" + juce::String::fromUTF8 ("\xf0\x9f\xa5\x81")),
                     font.getStringWidthFloat ("Kick") + emojiWidth, 0.01f) << font.getTypefaceName();
    }
}

TEST (ThemeFonts, MissingFamiliesResolveToInstalledOnes)
{
    // A fallback must already exist here and be the process-wide default look and feel.
    auto* fallback = Theme::Fonts::FallbackLookAndFeel::instance();
    ASSERT_NE (fallback, nullptr);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), fallback);

    // familyFor maps a requested family to an installed one; both resolved names must appear in
    // the system's typeface list.
    const auto installed = juce::Font::findAllTypefaceNames();
    const auto sans = fallback->familyFor ("Helvetica Neue");
    const auto mono = fallback->familyFor ("Roboto Mono");
    EXPECT_TRUE (installed.contains (sans)) << sans;
    EXPECT_TRUE (installed.contains (mono)) << mono;
    // An unknown family resolves to the same family as the sans request, so the sans resolution
    // doubles as the general default.
    EXPECT_EQ (fallback->familyFor ("No Such Family At All"), sans);
    // Printed so the test log shows which installed families this machine resolved to.
    std::cout << "sans resolves to \"" << sans << "\", mono to \"" << mono << "\"\n";

    // Each factory's font draws with a face of the resolved family and a matching weight.
    // (Without the fallback JUCE draws a missing family with its regular fallback face.)
    const struct { juce::Font font; juce::String family; bool bold; } faces[] = {
        { Theme::Fonts::getSans (14.0f), sans, false }, { Theme::Fonts::getSansBold (14.0f), sans, true },
        { Theme::Fonts::getMono (14.0f), mono, false }, { Theme::Fonts::getMonoBold (14.0f), mono, true },
    };
    // getTypefacePtr gives the face that actually draws, so its name must be the resolved family
    // rather than the requested one, and its style must contain "bold" exactly when a bold factory
    // made the font.
    for (auto& row : faces)
    {
        auto face = row.font.getTypefacePtr();
        ASSERT_NE (face, nullptr);
        EXPECT_EQ (face->getName(), row.family);
        EXPECT_EQ (face->getStyle().containsIgnoreCase ("bold"), row.bold) << face->getStyle();
    }

    // The monospaced request really draws a fixed-pitch face; the sans one does not.
    auto width = [] (const juce::Font& f, const char* s) { return f.getStringWidthFloat (s); };
    // Eight narrow and eight wide letters: in a fixed-pitch face the two runs agree within half a
    // pixel, while in the sans face the run of i must be less than two thirds of the run of M.
    const auto m = Theme::Fonts::getMono (20.0f);
    EXPECT_NEAR (width (m, "iiiiiiii"), width (m, "MMMMMMMM"), 0.5f);
    const auto s = Theme::Fonts::getSans (20.0f);
    EXPECT_LT (width (s, "iiiiiiii") * 1.5f, width (s, "MMMMMMMM"));

    // Bold and regular resolve to different faces.
    EXPECT_GT (countInk (drawText (Theme::Fonts::getSansBold (20.0f), "Snare Kick")),
               countInk (drawText (Theme::Fonts::getSans (20.0f), "Snare Kick")) * 11 / 10);
    // Here and in the line above, bold must add more than ten percent ink over regular on the same
    // text; e.g. 1000 regular pixels need more than 1100 bold, the threshold rounded down by
    // integer division.
    EXPECT_GT (countInk (drawText (Theme::Fonts::getMonoBold (20.0f), "Snare Kick")),
               countInk (drawText (Theme::Fonts::getMono (20.0f), "Snare Kick")) * 11 / 10);

    // An installed family is left alone.
    EXPECT_EQ (fallback->familyFor (sans), sans);
}

TEST (ThemeFonts, FallbackRemovesItselfWhenDeletedAndTheNextEditorInstallsItAgain)
{
    auto* first = Theme::Fonts::FallbackLookAndFeel::instance();
    ASSERT_NE (first, nullptr);

    // What JUCE's shutdown does when a plug-in is unloaded.
    delete first;
    // Deleting the instance clears it: instance() gives null and the default look and feel is no
    // longer a fallback, so nothing is left pointing at the deleted object.
    EXPECT_EQ (Theme::Fonts::FallbackLookAndFeel::instance(), nullptr);
    EXPECT_EQ (dynamic_cast<Theme::Fonts::FallbackLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // Font requests come inside paint and layout callbacks: they install nothing.
    juce::Typeface::clearTypefaceCache();
    // The typeface cache was cleared first so these requests really resolve faces again; even so,
    // making and measuring fonts must not bring the fallback back.
    for (auto font : { Theme::Fonts::getSans (12.0f), Theme::Fonts::getMonoBold (14.0f) })
        font.getStringWidthFloat ("Kick");
    EXPECT_EQ (Theme::Fonts::FallbackLookAndFeel::instance(), nullptr);

    // The next editor's look and feel installs a new one, and bold monospaced text resolves again.
    KorvaloLookAndFeel editorLook;
    // Constructing a KorvaloLookAndFeel on this thread reinstalls the fallback at once, and it
    // becomes the default again.
    auto* second = Theme::Fonts::FallbackLookAndFeel::instance();
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), second);
    const auto font = Theme::Fonts::getMonoBold (14.0f);
    // Bold monospaced resolution works again: the style names bold and runs of i and M keep equal
    // widths.
    EXPECT_TRUE (font.getTypefacePtr()->getStyle().containsIgnoreCase ("bold"));
    EXPECT_NEAR (font.getStringWidthFloat ("iiii"), font.getStringWidthFloat ("MMMM"), 0.5f);
}

TEST (ThemeFonts, FallbackIsInstalledOnlyWhereTheMessageManagerIsHeld)
{
    using Fallback = Theme::Fonts::FallbackLookAndFeel;

    // Whether the fallback is there as soon as install() returns: on this (the message)
    // thread; on a thread holding the message manager's lock, while this one handles messages
    // (JUCE's VST3 wrapper makes the editor so, before the host's thread becomes the message
    // thread); on a thread without the lock, while this one handles none.
    auto onMessageThread = [] { Fallback::install(); return Fallback::instance() != nullptr; };
    // A MessageManagerLock on the worker is granted only while this thread dispatches messages, so
    // this thread pumps until the worker reports; -1 means the worker has not reported yet.
    auto holdingTheLock = []
    {
        std::atomic<int> installed { -1 };
        std::thread worker ([&]
        {
            const juce::MessageManagerLock lock;
            Fallback::install();
            installed = Fallback::instance() != nullptr ? 1 : 0;
        });
        testing_helpers::pumpMessages (60000, [&] { return installed.load() >= 0; });
        worker.join();
        return installed.load() == 1;
    };
    // This thread only joins and dispatches nothing while the worker runs, and the table expects
    // the worker to find no instance right after install().
    auto withoutTheLock = []
    {
        bool installed = true;
        std::thread worker ([&] { Fallback::install(); installed = Fallback::instance() != nullptr; });
        worker.join();
        return installed;
    };

    // Each row says where install() is called and whether the fallback must exist as soon as the
    // call returns.
    const struct { const char* where; std::function<bool()> install; bool installedAtOnce; } table[] = {
        { "the message thread", onMessageThread, true },
        { "a thread holding the message manager's lock", holdingTheLock, true },
        { "a thread without the lock", withoutTheLock, false },
    };

    for (auto& row : table)
    {
        // Each row starts with no fallback; deleting a null pointer does nothing, so this works
        // whether or not one exists.
        delete Fallback::instance();
        ASSERT_EQ (Fallback::instance(), nullptr);

        EXPECT_EQ (row.install(), row.installedAtOnce) << row.where;

        // Otherwise on the message thread, outside any callback, at the next turn of its loop.
        testing_helpers::pumpMessages (5000, [] { return Fallback::instance() != nullptr; });
        // Whatever the row, after pumping for at most five seconds the fallback must exist and be
        // the default look and feel.
        ASSERT_NE (Fallback::instance(), nullptr) << row.where;
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), Fallback::instance()) << row.where;
    }

    // Fonts made on another thread keep the requested family and style.
    juce::Font fromWorker;
    // A font made on a worker thread keeps the requested family and style names; which face draws
    // it is not checked here.
    std::thread worker ([&] { fromWorker = Theme::Fonts::getSansBold (11.0f); });
    worker.join();
    EXPECT_EQ (fromWorker.getTypefaceName(), juce::String ("Helvetica Neue"));
    EXPECT_EQ (fromWorker.getTypefaceStyle(), juce::String ("Bold"));
}

//==============================================================================
TEST (ThemeIcons, IconInButtonStaysInsideTheInsetArea)
{
    // 22 x 26 button: area (2, 2, 18, 22), inset by 1.8 -> (3.8, 3.8, 14.4, 18.4).
    const juce::Rectangle<int> allowed = juce::Rectangle<int>::leftTopRightBottom (3, 3, 19, 23);

    // Six icon kinds are painted at 22 x 26, neither hovered nor pressed, so the ink is the icon
    // alone with no hover plate.
    for (int type : { IconButton::Power, IconButton::Dice, IconButton::Trash, IconButton::Eye,
                      IconButton::Lock, IconButton::Unlock })
    {
        IconButton button ((IconButton::IconType) type);
        button.setSize (22, 26);
        const auto ink = inkBounds (paintIconButton (button, false, false));

        // An empty ink box means the icon drew nothing, and the remaining checks would be
        // meaningless.
        ASSERT_FALSE (ink.isEmpty()) << type;
        EXPECT_TRUE (allowed.contains (ink)) << type << ": " << ink.toString();

        // Fitted with proportions kept and centred: one axis fills, the other is centred.
        EXPECT_TRUE (ink.getWidth() >= 14 || ink.getHeight() >= 18) << type << ": " << ink.toString();
        // The button's centre is (11, 13); the ink box's centre may be off by a pixel from
        // rounding to whole pixels.
        EXPECT_NEAR (ink.toFloat().getCentreX(), 11.0f, 1.0f) << type << ": " << ink.toString();
        EXPECT_NEAR (ink.toFloat().getCentreY(), 13.0f, 1.0f) << type << ": " << ink.toString();
    }
}

TEST (ThemeIcons, RecolouringDropsAlphaAndOnlyTouchesBlackFills)
{
    // Builds a 10 x 10 SVG square whose fill comes as a whole attribute, so both fill= and style=
    // forms can be tried.
    auto svgWithFill = [] (const juce::String& fillAttribute)
    {
        return "<svg width=\"10\" height=\"10\" viewBox=\"0 0 10 10\" fill=\"none\" "
               "xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0L10 0L10 10L0 10Z\" "
               + fillAttribute + "/></svg>";
    };

    // The recolour is half transparent, while the table expects replaced fills fully opaque, so
    // only its red, green and blue are used.
    const juce::Colour halfGreen (0x8000DD88);
    const juce::Colour opaqueGreen (0xFF00DD88);

    // Only black given in a fill attribute (named, six-digit or three-digit hex) is replaced;
    // other colours, black written with alpha digits and black inside a style attribute are drawn
    // as written.
    const struct { const char* fill; juce::Colour expected; } table[] = {
        { "fill=\"black\"", opaqueGreen },
        { "fill=\"#000000\"", opaqueGreen },
        { "fill=\"#000\"", opaqueGreen },
        { "fill=\"white\"", juce::Colours::white },
        { "fill=\"red\"", juce::Colour (0xFFFF0000) },
        { "fill=\"#000000FF\"", juce::Colours::black },
        { "style=\"fill:black\"", juce::Colours::black },
    };

    for (auto& row : table)
    {
        auto image = blankImage (20, 20);
        {
            juce::Graphics g (image);
            Theme::Icons::drawSvgIcon (g, { 0.0f, 0.0f, 20.0f, 20.0f }, svgWithFill (row.fill), halfGreen);
        }
        // The square fills the area inset by a tenth of the width: (2, 2, 16, 16).
        EXPECT_EQ (image.getPixelAt (10, 10), row.expected) << row.fill;
        EXPECT_EQ (image.getPixelAt (1, 10), clear) << row.fill;
        // Exact bounds mean the square's edges land on whole pixels and nothing spills into the
        // 2-pixel margin, where (1, 10) lies.
        EXPECT_EQ (inkBounds (image), juce::Rectangle<int> (2, 2, 16, 16)) << row.fill;
    }
}

TEST (ThemeIcons, TextThatDoesNotParseDrawsNothing)
{
    // Empty text, plain text and two truncated SVG documents: each must leave every pixel clear,
    // the red recolour included.
    for (auto* text : { "", "not xml at all", "<svg width=\"10\"", "<svg><path d=\"M0 0L5 5Z\" fill=\"black\"" })
    {
        auto image = blankImage (20, 20);
        {
            juce::Graphics g (image);
            Theme::Icons::drawSvgIcon (g, { 0.0f, 0.0f, 20.0f, 20.0f }, text, juce::Colours::red);
        }
        EXPECT_EQ (countInk (image), 0) << text;
    }
}

TEST (ThemeIcons, LogoIsOpaqueCentredAndRepeatable)
{
    // Renders the logo into a fresh 474 x 245 image in half-transparent red; called twice so the
    // two renders can be compared.
    auto render = []
    {
        auto image = blankImage (474, 245);
        juce::Graphics g (image);
        Theme::Icons::drawLogo (g, image.getBounds().toFloat(), juce::Colour (0x80FF0000));
        return image;
    };

    const auto image = render();
    writePng (image, "theme-logo.png");

    // 237 x 245 fitted at scale 1 and centred: x 118.5 .. 355.5.
    const auto ink = inkBounds (image);
    // The logo uses the whole height, top 0 and bottom 245; its half-pixel side edges round
    // outward in the ink box, hence 118 and 356 within one.
    EXPECT_EQ (ink.getY(), 0);
    EXPECT_EQ (ink.getBottom(), 245);
    EXPECT_NEAR (ink.getX(), 118, 1);
    EXPECT_NEAR (ink.getRight(), 356, 1);

    // Everything painted is red; inside the mark it is fully opaque.
    EXPECT_EQ (countPixels (image, [] (juce::Colour c) { return c != clear && (c.getRed() != 255 || c.getGreen() != 0 || c.getBlue() != 0); }), 0);
    // The recolour's alpha was 0x80, yet these inner points are fully opaque: the logo takes the
    // colour's red, green and blue only.
    EXPECT_EQ (image.getPixelAt (237, 20), juce::Colour (0xFFFF0000));
    EXPECT_EQ (image.getPixelAt (140, 122), juce::Colour (0xFFFF0000));
    // More than half of the logo's 237 x 245 box, i.e. more than 29032 pixels, must be fully
    // opaque.
    EXPECT_GT (countPixels (image, [] (juce::Colour c) { return c.getAlpha() == 255; }), 237 * 245 / 2);

    // Side columns stay transparent.
    for (int y = 0; y < 245; y += 7)
    {
        // Columns 0 and 117 lie left of x 118.5, and 357 and 473 right of 355.5; every seventh row
        // is sampled.
        EXPECT_EQ (image.getPixelAt (0, y), clear);
        EXPECT_EQ (image.getPixelAt (117, y), clear);
        EXPECT_EQ (image.getPixelAt (357, y), clear);
        EXPECT_EQ (image.getPixelAt (473, y), clear);
    }

    // Rendering again must give identical pixels, so repeated drawing is deterministic.
    EXPECT_TRUE (sameImage (image, render()));
}

//==============================================================================
TEST (IconButtonPaint, HoverPlateOnlyWhenOverAndNotDown)
{
    IconButton button (IconButton::Power);
    button.setSize (22, 26);
    const auto plate = Theme::Colors::bgLight;

    // The plate shows only for over and not down; pressing hides it even while the mouse is over.
    const struct { bool over, down, plateShown; } table[] = {
        { false, false, false }, { true, false, true }, { true, true, false }, { false, true, false },
    };
    for (auto& row : table)
    {
        const auto image = paintIconButton (button, row.over, row.down);
        // A corner of the area the icon never reaches.
        EXPECT_EQ (image.getPixelAt (3, 3) == plate, row.plateShown) << row.over << row.down;
        // (1, 1) lies outside the plate, so it stays clear in every state.
        EXPECT_EQ (image.getPixelAt (1, 1), clear);
    }

    // The real button paints the plate from its own state.
    button.setState (juce::Button::buttonOver);
    // createComponentSnapshot paints through the component's normal path, so here the plate
    // follows setState instead of flags passed by the helper.
    EXPECT_EQ (button.createComponentSnapshot (button.getLocalBounds()).getPixelAt (3, 3), plate);
    button.setState (juce::Button::buttonDown);
    EXPECT_NE (button.createComponentSnapshot (button.getLocalBounds()).getPixelAt (3, 3), plate);
}

TEST (IconButtonPaint, IconColourFollowsItsOwnToggledFlag)
{
    IconButton button (IconButton::Lock);
    button.setSize (22, 26);
    button.setIconColor (juce::Colour (0xFF112233));
    button.setToggledColor (juce::Colour (0xFF00FF00));

    // Samples one pixel inside the padlock body, which the icon's fill covers fully.
    auto dominant = [&]
    {
        const auto image = paintIconButton (button, false, false);
        return image.getPixelAt (11, 20);   // inside the padlock body
    };

    EXPECT_EQ (dominant(), juce::Colour (0xFF112233));
    // setToggled changes only the drawing colour; the button's JUCE toggle state stays false.
    button.setToggled (true);
    EXPECT_EQ (dominant(), juce::Colour (0xFF00FF00));
    EXPECT_FALSE (button.getToggleState());

    // A click reaches onClick but never changes the flag.
    int clicks = 0;
    // triggerClick delivers the click through the message queue, so messages are pumped until
    // onClick has run, for at most one second.
    button.onClick = [&] { ++clicks; };
    button.setToggled (false);
    button.triggerClick();
    testing_helpers::pumpMessages (1000, [&] { return clicks > 0; });
    // Exactly one call: the click arrived once.
    EXPECT_EQ (clicks, 1);
    // After the click both the button's own toggled field and JUCE's toggle state are still false,
    // so clicking toggles neither.
    EXPECT_FALSE (button.toggled);
    EXPECT_FALSE (button.getToggleState());

    // Defaults.
    IconButton fresh (IconButton::Eye);
    // A fresh button keeps the kind given to its constructor, draws its icon in textDim and gold
    // when toggled, starts untoggled and has no name.
    EXPECT_EQ (fresh.iconType, (int) IconButton::Eye);
    EXPECT_EQ (fresh.iconColor, Theme::Colors::textDim);
    EXPECT_EQ (fresh.toggledColor, Theme::Colors::accentGold);
    EXPECT_FALSE (fresh.toggled);
    EXPECT_TRUE (fresh.getName().isEmpty());
}

TEST (IconButtonPaint, UnknownKindPaintsOnlyTheHoverPlate)
{
    // Each value is a kind the button does not draw an icon for; setIconType takes a plain int, so
    // any value can be given.
    for (int type : { -1, 7, 42 })
    {
        IconButton button (IconButton::Power);
        button.setSize (22, 26);
        button.setIconType (type);

        // Without hover an unknown kind paints nothing at all.
        EXPECT_EQ (countInk (paintIconButton (button, false, false)), 0) << type;

        const auto hovered = paintIconButton (button, true, false);
        // With hover every fully opaque pixel has the plate's colour, so no icon ink appears on
        // top of it.
        EXPECT_EQ (countPixels (hovered, [] (juce::Colour c) { return c.getAlpha() == 255 && ! sameRgb (c, Theme::Colors::bgLight); }), 0) << type;
        // Only the plate's rounded corners are partly covered.
        EXPECT_LE (countPixels (hovered, [] (juce::Colour c) { return c.getAlpha() > 0 && c.getAlpha() < 255; }), 16) << type;
        // The centre (11, 13), where a known icon would draw, shows only the plate.
        EXPECT_EQ (hovered.getPixelAt (11, 13), Theme::Colors::bgLight);
    }
}

TEST (IconButtonPaint, SoloPlateAndLetter)
{
    IconButton button (IconButton::Solo);
    button.setSize (22, 26);
    button.setIconColor (juce::Colours::red);      // plays no part
    button.setToggledColor (juce::Colours::blue);

    for (bool toggled : { false, true })
    {
        button.setToggled (toggled);
        // Solo ignores the icon and toggled colours set above: its plate is gold when toggled and
        // bgLight otherwise, its letter black or textLight.
        const auto plate = toggled ? Theme::Colors::accentGold : Theme::Colors::bgLight;
        const auto letter = toggled ? juce::Colours::black : Theme::Colors::textLight;

        // Hovered and pressed alike show the Solo plate; unlike the other kinds, pressing does not
        // hide it.
        for (bool down : { false, true })
        {
            const auto image = paintIconButton (button, true, down);
            EXPECT_EQ (image.getPixelAt (4, 13), plate) << toggled << down;
            EXPECT_EQ (image.getPixelAt (1, 13), clear);
            // The letter: pixels nearer to its colour than to the plate's.
            const auto letterPixels = countPixels (image, [&] (juce::Colour c)
            {
                // A pixel counts as letter only when fully opaque and nearer in RGB to the letter
                // colour than to the plate, so blended edge pixels fall to whichever side they
                // lean to.
                return c.getAlpha() == 255 && distance (c, letter) < distance (c, plate);
            });
            // Between 11 and 59 such pixels: enough for a glyph, too few for a filled area.
            EXPECT_GT (letterPixels, 10) << toggled;
            EXPECT_LT (letterPixels, 60) << toggled;
            // Neither the red icon colour nor the blue toggled colour appears anywhere.
            EXPECT_EQ (countPixels (image, [] (juce::Colour c) { return c == juce::Colours::red || c == juce::Colours::blue; }), 0);
        }
    }
}

//==============================================================================
TEST (KorvaloLookAndFeel, ColourTable)
{
    KorvaloLookAndFeel lf;
    namespace C = Theme::Colors;
    // Colour IDs are written as raw numbers; the two checks at the end tie two of them to JUCE's
    // named IDs.
    const std::pair<int, juce::Colour> table[] = {
        { 0x1005700, C::bgBase },    { 0x1000100, C::bgPanel },  { 0x1000102, C::textMain },
        { 0x1000103, C::accentGold }, { 0x1000281, C::textMain }, { 0x1001300, C::accentGold },
        { 0x1001310, C::bgInput },   { 0x1000b00, C::bgInput },  { 0x1000a00, C::textMain },
        { 0x1000c00, C::border },    { 0x1000700, C::bgPanel },  { 0x1000600, C::textMain },
        { 0x1000900, C::bgLight },   { 0x1000800, C::accentGold },
    };
    for (auto& [id, colour] : table)
        EXPECT_EQ (lf.findColour (id), colour) << std::hex << id;

    EXPECT_EQ ((int) juce::ResizableWindow::backgroundColourId, 0x1005700);
    EXPECT_EQ ((int) juce::PopupMenu::highlightedTextColourId, 0x1000800);
}

TEST (KorvaloLookAndFeel, FontsForButtonsAndLabels)
{
    KorvaloLookAndFeel lf;

    juce::Label label ("l", "Gain");
    label.setFont (juce::Font (30.0f, juce::Font::bold));
    // The look and feel ignores the label's own 30-point bold font and gives regular sans at 15.
    const auto labelFont = lf.getLabelFont (label);
    EXPECT_EQ (labelFont.getTypefaceName(), juce::String ("Helvetica Neue"));
    EXPECT_EQ (labelFont.getTypefaceStyle(), juce::String ("Regular"));
    EXPECT_FLOAT_EQ (labelFont.getHeight(), 15.0f);

    juce::TextButton button ("Load");
    // Whatever the button height passed in, 10, 24 or 80, the text button font stays regular sans
    // at 12.
    for (int h : { 10, 24, 80 })
    {
        const auto f = lf.getTextButtonFont (button, h);
        EXPECT_EQ (f.getTypefaceName(), juce::String ("Helvetica Neue"));
        EXPECT_EQ (f.getTypefaceStyle(), juce::String ("Regular"));
        EXPECT_FLOAT_EQ (f.getHeight(), 12.0f);
    }

    // A label drawn under the look and feel shows its text in the 15 sans font.
    label.setLookAndFeel (&lf);
    label.setSize (100, 30);
    const auto image = label.createComponentSnapshot (label.getLocalBounds());
    const auto ink = inkBounds (image);
    EXPECT_GT (countInk (image), 50);
    // Ink shorter than 16 pixels shows the 15-pixel font was drawn, not the label's 30-point bold
    // one.
    EXPECT_LT (ink.getHeight(), 16);
    // Detached so the label no longer refers to lf once the test ends.
    label.setLookAndFeel (nullptr);
}

TEST (KorvaloLookAndFeel, ButtonBackgroundBrightensDownOverHighlighted)
{
    KorvaloLookAndFeel lf;
    juce::TextButton button;
    button.setSize (60, 24);

    // bgPanel 262A2E brightened by 0.15 and 0.08, channels truncated.
    const struct { bool over, down; juce::uint32 centre; } table[] = {
        { false, false, 0xFF262A2E },
        { true, false, 0xFF36393D },
        { false, true, 0xFF424549 },
        { true, true, 0xFF424549 },
    };
    for (auto& row : table)
    {
        auto image = blankImage (60, 24);
        {
            juce::Graphics g (image);
            // Drawn directly with the flags given, independent of the button's own state.
            lf.drawButtonBackground (g, button, Theme::Colors::bgPanel, row.over, row.down);
        }
        EXPECT_EQ (image.getPixelAt (30, 12).getARGB(), row.centre) << row.over << row.down;
        // Outline in the border colour, rounded corners left clear.
        EXPECT_EQ (image.getPixelAt (30, 0).getARGB() & 0x00FFFFFF, Theme::Colors::border.getARGB() & 0x00FFFFFF);
        // The top-left corner lies outside the rounded outline, so it stays clear.
        EXPECT_EQ (image.getPixelAt (0, 0), clear);
    }

    // Through the real button: the colour comes from the look and feel's table.
    button.setLookAndFeel (&lf);
    // Through the button, its down state with the colour taken from lf's table gives the same
    // value as the down row above, so that table gives bgPanel for the button.
    button.setState (juce::Button::buttonDown);
    // (5, 12) lies inside the rounded body, clear of the outline.
    EXPECT_EQ (button.createComponentSnapshot (button.getLocalBounds()).getPixelAt (5, 12).getARGB(), 0xFF424549u);
    button.setLookAndFeel (nullptr);
}

namespace
{
    // Holds a look and feel, a rotary slider attached to it, and the angles of a 270-degree sweep,
    // -135 to +135 degrees from twelve o'clock.
    struct RotaryFixture
    {
        KorvaloLookAndFeel lf;
        juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
        const float start = -0.75f * juce::MathConstants<float>::pi;
        const float end = 0.75f * juce::MathConstants<float>::pi;

        RotaryFixture() { slider.setLookAndFeel (&lf); }
        // Clears the slider's pointer to lf while both still exist.
        ~RotaryFixture() { slider.setLookAndFeel (nullptr); }

        // Calls drawRotarySlider directly with a chosen proportion, so no slider value or range is
        // involved; the slider is passed for its colours.
        juce::Image draw (float proportion, int w = 100, int h = 100)
        {
            auto image = blankImage (w, h);
            juce::Graphics g (image);
            lf.drawRotarySlider (g, 0, 0, w, h, proportion, start, end, slider);
            return image;
        }

        // Pixel at `radius` from the centre of a 100 x 100 knob, angle clockwise from twelve o'clock.
        static juce::Colour at (const juce::Image& image, float degrees, float radius)
        {
            // Sine gives x and minus cosine gives y because angles run clockwise from twelve
            // o'clock and image y grows downward; e.g. 90 degrees at radius 47 is pixel (97, 50).
            const auto a = juce::degreesToRadians (degrees);
            return image.getPixelAt ((int) std::floor (50.0f + radius * std::sin (a)),
                                     (int) std::floor (50.0f - radius * std::cos (a)));
        }
    };
}

TEST (KorvaloLookAndFeel, RotaryKnobAtHalfTravel)
{
    RotaryFixture f;
    const auto image = f.draw (0.5f);
    namespace C = Theme::Colors;

    // Arc at 0.94 R = 47 on the swept side only (-135 .. 0 degrees).
    for (float deg : { -120.0f, -90.0f, -45.0f, -10.0f })
        EXPECT_EQ (RotaryFixture::at (image, deg, 47.0f), C::accentGold) << deg;
    // Half travel sweeps from -135 to 0 degrees, so from 20 degrees onward the ring shows the
    // unswept knobOuter.
    for (float deg : { 20.0f, 45.0f, 90.0f, 120.0f, 180.0f })
        EXPECT_EQ (RotaryFixture::at (image, deg, 47.0f), C::knobOuter) << deg;

    EXPECT_EQ (RotaryFixture::at (image, 90.0f, 40.0f), C::knobOuter);     // outer disc
    EXPECT_EQ (image.getPixelAt (50, 60), C::knobInner);                   // inner disc
    EXPECT_EQ (RotaryFixture::at (image, 0.0f, 29.0f), C::accentGold);    // pointer straight up
    // The pointer is a single radius: opposite it, at 180 degrees and the same radius, lies the
    // inner disc.
    EXPECT_EQ (RotaryFixture::at (image, 180.0f, 29.0f), C::knobInner);
    EXPECT_EQ (image.getPixelAt (1, 1), clear);

    // At zero the arc is gone; at full travel it reaches the end angle.
    const auto zero = f.draw (0.0f);
    // At zero proportion no arc is drawn and the pointer lies along the start angle of -135
    // degrees.
    EXPECT_EQ (RotaryFixture::at (zero, -90.0f, 47.0f), C::knobOuter);
    EXPECT_EQ (RotaryFixture::at (zero, -135.0f, 29.0f), C::accentGold);
    const auto full = f.draw (1.0f);
    // At full travel the arc reaches 135 degrees, so 120 is lit while 180, outside the sweep, is
    // not.
    EXPECT_EQ (RotaryFixture::at (full, 120.0f, 47.0f), C::accentGold);
    EXPECT_EQ (RotaryFixture::at (full, 180.0f, 47.0f), C::knobOuter);
}

TEST (KorvaloLookAndFeel, RotaryAccentFromTheSlidersThumbColour)
{
    RotaryFixture f;

    f.slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xFF00AAFF));
    auto image = f.draw (0.5f);
    EXPECT_EQ (RotaryFixture::at (image, -90.0f, 47.0f), juce::Colour (0xFF00AAFF));
    EXPECT_EQ (RotaryFixture::at (image, 0.0f, 29.0f), juce::Colour (0xFF00AAFF));

    // With a fully transparent thumb colour both the arc and the pointer go back to accentGold.
    f.slider.setColour (juce::Slider::thumbColourId, juce::Colour (0x00000000));
    image = f.draw (0.5f);
    EXPECT_EQ (RotaryFixture::at (image, -90.0f, 47.0f), Theme::Colors::accentGold);
    EXPECT_EQ (RotaryFixture::at (image, 0.0f, 29.0f), Theme::Colors::accentGold);
}

TEST (KorvaloLookAndFeel, RotaryKnobInAWideAreaIsCentred)
{
    RotaryFixture f;
    // In a 100 x 60 area the knob takes the shorter side, 60, and is centred horizontally, so it
    // spans x 20 to 80 and the full height.
    const auto image = f.draw (0.0f, 100, 60);
    const auto ink = inkBounds (image);
    EXPECT_EQ (ink, juce::Rectangle<int> (20, 0, 60, 60));
}

TEST (KorvaloLookAndFeel, LinearSliderIsHorizontalWhateverItsStyle)
{
    KorvaloLookAndFeel lf;
    juce::Slider slider;
    namespace C = Theme::Colors;

    // The style argument makes no difference: vertical styles draw the same horizontal track as
    // LinearHorizontal.
    for (auto style : { juce::Slider::LinearHorizontal, juce::Slider::LinearVertical, juce::Slider::LinearBarVertical })
    {
        auto image = blankImage (200, 20);
        {
            juce::Graphics g (image);
            // sliderPos 100 is a pixel position within the 200-wide strip whose minimum and
            // maximum positions are 0 and 200, so x 50 lies in the filled bar and x 150 on the
            // bare track.
            lf.drawLinearSlider (g, 0, 0, 200, 20, 100.0f, 0.0f, 200.0f, style, slider);
        }
        EXPECT_EQ (image.getPixelAt (50, 10), C::accentGold) << style;     // value bar
        EXPECT_EQ (image.getPixelAt (150, 10), C::bgInput) << style;       // track
        EXPECT_EQ (image.getPixelAt (100, 10), C::textMain) << style;      // thumb
        EXPECT_EQ (image.getPixelAt (50, 5), clear) << style;              // above the track
        EXPECT_EQ (image.getPixelAt (100, 1), clear) << style;             // above the thumb
    }

    // At the left edge there is no value bar.
    auto image = blankImage (200, 20);
    {
        juce::Graphics g (image);
        // With the thumb at position 0 no accentGold pixel appears at all, and x 20 shows the
        // track.
        lf.drawLinearSlider (g, 0, 0, 200, 20, 0.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
    }
    EXPECT_EQ (countPixels (image, [] (juce::Colour c) { return c == Theme::Colors::accentGold; }), 0);
    EXPECT_EQ (image.getPixelAt (20, 10), C::bgInput);
}

//==============================================================================
namespace
{
    // One image of the whole theme: palette, fonts, icon buttons, logo and stock controls.
    class ThemeSheet : public juce::Component
    {
    public:
        // Lays out stock controls along the bottom under the sheet's look and feel: three knobs at
        // 0, 0.5 and 1, a linear slider at 0.6, three text buttons in forced states and a label
        // whose font the look and feel overrides; the rest is drawn in paint().
        ThemeSheet()
        {
            setLookAndFeel (&lf);
            for (int i = 0; i < 3; ++i)
            {
                auto* s = knobs.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
                s->setRange (0.0, 1.0);
                s->setValue (i * 0.5);
                s->setBounds (80 + i * 80, 720, 60, 60);
                addAndMakeVisible (s);
            }
            linear.setSliderStyle (juce::Slider::LinearHorizontal);
            linear.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            linear.setRange (0.0, 1.0);
            linear.setValue (0.6);
            linear.setBounds (340, 738, 220, 24);
            addAndMakeVisible (linear);

            const char* states[] = { "Down", "Hovered", "Plain" };
            for (int i = 0; i < 3; ++i)
            {
                auto* b = buttons.add (new juce::TextButton (states[i]));
                b->setBounds (600 + i * 90, 736, 80, 28);
                addAndMakeVisible (b);
            }
            // setState makes the first two buttons look pressed and hovered without any mouse.
            buttons[0]->setState (juce::Button::buttonDown);
            buttons[1]->setState (juce::Button::buttonOver);

            label.setText ("Label under the look and feel", juce::dontSendNotification);
            // This 30-point bold font is replaced by the look and feel's label font, as
            // FontsForButtonsAndLabels checks.
            label.setFont (juce::Font (30.0f, juce::Font::bold));
            label.setBounds (80, 800, 400, 24);
            addAndMakeVisible (label);

            setSize (1000, 840);
        }

        // Detaches the look and feel before members, lf among them, are destroyed; the child
        // controls inherit it from this component.
        ~ThemeSheet() override { setLookAndFeel (nullptr); }

        void paint (juce::Graphics& g) override
        {
            namespace C = Theme::Colors;
            g.fillAll (C::bgBase);

            // The same 49 entries as the palette test, in declaration order; the loop below
            // assumes exactly 49.
            const std::pair<const char*, juce::Colour> palette[] = {
                { "accentGold", C::accentGold }, { "accentCyan", C::accentCyan }, { "accentPink", C::accentPink },
                { "accentPurple", C::accentPurple }, { "accentPrimary", C::accentPrimary },
                { "accentSecondary", C::accentSecondary }, { "accentMuted", C::accentMuted },
                { "bgBase", C::bgBase }, { "bgDark", C::bgDark }, { "bgPanel", C::bgPanel },
                { "bgPanelSolid", C::bgPanelSolid }, { "bgMedium", C::bgMedium }, { "bgCard", C::bgCard },
                { "bgLight", C::bgLight }, { "bgInput", C::bgInput }, { "bgButton", C::bgButton },
                { "bgButtonHover", C::bgButtonHover }, { "knobOuter", C::knobOuter }, { "knobInner", C::knobInner },
                { "knobBorder", C::knobBorder }, { "border", C::border }, { "borderSecondary", C::borderSecondary },
                { "borderStep", C::borderStep }, { "borderSubtle", C::borderSubtle },
                { "borderEmphasis", C::borderEmphasis }, { "borderLight", C::borderLight },
                { "textMain", C::textMain }, { "textLight", C::textLight }, { "textMid", C::textMid },
                { "textDim", C::textDim }, { "textMuted", C::textMuted }, { "textInactive", C::textInactive },
                { "trackKick", C::trackKick }, { "trackSnare", C::trackSnare }, { "trackHihat", C::trackHihat },
                { "trackClap", C::trackClap }, { "trackTom", C::trackTom }, { "trackPerc", C::trackPerc },
                { "trackBass", C::trackBass }, { "stepEmpty", C::stepEmpty }, { "stepActive", C::stepActive },
                { "stepPlayhead", C::stepPlayhead }, { "stepBorder", C::stepBorder }, { "stepHover", C::stepHover },
                { "beatMarker", C::beatMarker }, { "barMarker", C::barMarker }, { "ledActive", C::ledActive },
                { "ledInactive", C::ledInactive }, { "transparent", C::transparent },
            };

            // Seven columns 140 pixels apart and rows 44 apart: cell i sits at column i % 7 and
            // row i / 7, e.g. entry 10 at (430, 54).
            for (int i = 0; i < 49; ++i)
            {
                const auto cell = juce::Rectangle<int> (10 + (i % 7) * 140, 10 + (i / 7) * 44, 136, 40);
                g.setColour (juce::Colours::magenta.withAlpha (0.35f));   // shows through see-through entries
                g.fillRect (cell.withWidth (32).reduced (2));
                g.setColour (palette[i].second);
                // The swatch is the cell's 32-pixel left part shrunk by 2; the name goes in the
                // top 20 pixels of the rest and the ARGB text, alpha included, below it.
                g.fillRect (cell.withWidth (32).reduced (2));
                g.setColour (C::textLight);
                g.setFont (Theme::Fonts::getSans (11.0f));
                g.drawText (palette[i].first, cell.withTrimmedLeft (36).withHeight (20), juce::Justification::bottomLeft);
                g.setFont (Theme::Fonts::getMono (10.0f));
                g.drawText (palette[i].second.toDisplayString (true), cell.withTrimmedLeft (36).withTrimmedTop (20),
                            juce::Justification::topLeft);
            }

            const std::pair<const char*, juce::Font> fonts[] = {
                { "getSans 15", Theme::Fonts::getSans (15.0f) }, { "getSansBold 15", Theme::Fonts::getSansBold (15.0f) },
                { "getMono 15", Theme::Fonts::getMono (15.0f) }, { "getMonoBold 15", Theme::Fonts::getMonoBold (15.0f) },
            };
            for (int i = 0; i < 4; ++i)
            {
                g.setColour (C::textMain);
                g.setFont (fonts[i].second);
                // Each font line shows its factory, track names, digits and the note symbol, 24
                // pixels apart from y 330; the test checks ink in this band.
                g.drawText (juce::String (fonts[i].first) + ": Kick Snare HH 1 Clap 0123456789 " + note,
                            10, 330 + i * 24, 600, 22, juce::Justification::centredLeft);
            }

            // Icon buttons: plain, hovered, toggled; at 1x and 3x.
            const char* rows[] = { "plain", "hovered", "toggled" };
            // Each of three rows paints kinds 0 to 6 at 1x and at 3x; the hovered row passes over
            // as true and the toggled row calls setToggled.
            for (int r = 0; r < 3; ++r)
            {
                g.setColour (C::textDim);
                g.setFont (Theme::Fonts::getSans (12.0f));
                g.drawText (rows[r], 10, 440 + r * 84, 60, 20, juce::Justification::centredLeft);
                for (int k = 0; k < 7; ++k)
                {
                    IconButton b ((IconButton::IconType) k);
                    b.setSize (22, 26);
                    b.setToggled (r == 2);
                    for (int scale : { 1, 3 })
                    {
                        // Restores the transform after each paint, so scales and offsets do not
                        // build up across buttons.
                        juce::Graphics::ScopedSaveState s (g);
                        // At 1x buttons sit 30 apart from x 80; the 3x set starts after them at 80
                        // + 210 + 10 = 300 and steps 70, just over the 66-pixel scaled width.
                        const int x = scale == 1 ? 80 + k * 30 : 80 + 7 * 30 + 10 + k * 70;
                        // Scaling comes first and the translation after it, so the offset is in
                        // sheet pixels, not scaled ones.
                        g.addTransform (juce::AffineTransform::scale ((float) scale).translated ((float) x, 440.0f + r * 84));
                        b.paintButton (g, r == 1, false);
                    }
                }
            }

            g.setColour (C::textDim);
            g.setFont (Theme::Fonts::getSans (12.0f));
            g.drawText ("knobs", 10, 740, 70, 20, juce::Justification::centredLeft);

            // The logo is fitted into a 200 x 124 frame and the frame outlined in the border
            // colour, so its fit and centring can be seen.
            Theme::Icons::drawLogo (g, { 760.0f, 340.0f, 200.0f, 124.0f }, C::textMain);
            g.setColour (C::border);
            g.drawRect (juce::Rectangle<float> (760.0f, 340.0f, 200.0f, 124.0f));
        }

        // Declared before the controls, so it is destroyed after them.
        KorvaloLookAndFeel lf;
        juce::OwnedArray<juce::Slider> knobs;
        juce::Slider linear;
        juce::OwnedArray<juce::TextButton> buttons;
        juce::Label label;
    };
}

TEST (ThemeSheet, RendersEveryPart)
{
    ThemeSheet sheet;
    // The snapshot paints this component and its children, so the stock controls appear as well.
    const auto image = sheet.createComponentSnapshot (sheet.getLocalBounds());
    writePng (image, "theme-sheet.png");

    EXPECT_EQ (image.getWidth(), 1000);
    // Font lines drew text.
    auto region = image.getClippedImage ({ 10, 330, 600, 96 });
    // The four font lines span y 330 to 426; more than 2000 pixels differing from bgBase show that
    // text was drawn.
    EXPECT_GT (countInk (region, Theme::Colors::bgBase), 2000);
}
