// Text in a script that no system font has: a font in the user's own font folder draws it, and
// where no font has a character, a box stands in its place. The font fixtures are made by
// scripts/make-test-font.py and hold U+9F13 and U+70B9 only.

#include "CoveringTypeface.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace
{
    const juce::String drumName = juce::String::fromUTF8 ("\xe9\xbc\x93\xe7\x82\xb9");   // U+9F13 U+70B9

    // Puts a font fixture into a font folder below the test's home (or none), and has the
    // installed fonts read again; as it goes, they are read again without it. Fontconfig
    // writes its cache of a new font folder to the first cache folder it may write to: the
    // system's comes first, and a test may run as root, so the test's home comes before it.
    struct InstalledFonts
    {
        explicit InstalledFonts (const char* fixture = nullptr, const juce::String& folderBelowHome = {})
            : folder (fixture != nullptr ? testing_helpers::getTestHome().getChildFile (folderBelowHome) : juce::File())
        {
            const auto config = testing_helpers::getTestHome().getChildFile ("fontconfig-first-cache.conf");
            EXPECT_TRUE (config.replaceWithText (R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
</fontconfig>
)"));
            if (const auto* previous = getenv ("FONTCONFIG_FILE"))
                previousConfig = previous;
            setenv ("FONTCONFIG_FILE", config.getFullPathName().toRawUTF8(), 1);

            if (fixture != nullptr)
            {
                folder.createDirectory();
                const auto source = testing_helpers::getFixturesFolder().getChildFile ("fonts").getChildFile (fixture);
                EXPECT_TRUE (source.copyFileTo (folder.getChildFile (fixture))) << fixture;
            }
            CoveringTypeface::rereadInstalledFonts();
        }

        ~InstalledFonts()
        {
            if (folder != juce::File())
                folder.deleteRecursively();
            CoveringTypeface::rereadInstalledFonts();
            if (previousConfig.has_value())
                setenv ("FONTCONFIG_FILE", previousConfig->c_str(), 1);
            else
                unsetenv ("FONTCONFIG_FILE");
        }

        const juce::File folder;
        std::optional<std::string> previousConfig;
    };

    juce::Image drawText (const juce::Font& font, const juce::String& text, int w = 240, int h = 40)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);
        return image;
    }

    // Pixels that differ from `background`, and the box around them.
    struct Ink
    {
        int pixels = 0;
        juce::Rectangle<int> bounds;
    };

    Ink inkOf (const juce::Image& image, juce::Colour background = {})
    {
        Ink ink;
        int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != background)
                {
                    ++ink.pixels;
                    x0 = juce::jmin (x0, x); y0 = juce::jmin (y0, y);
                    x1 = juce::jmax (x1, x); y1 = juce::jmax (y1, y);
                }
        if (x1 >= 0)
            ink.bounds = juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1 + 1, y1 + 1);
        return ink;
    }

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

    // Whether an installed font has the name's characters: these tests need a machine without.
    bool systemFontHasTheName()
    {
        const InstalledFonts none;
        return ! CoveringTypeface::fallbackFontFor (0x9F13, false).isEmpty()
            || ! CoveringTypeface::fallbackFontFor (0x70B9, false).isEmpty();
    }

    using Factory = juce::Font (*) (float);
    const Factory factories[] = { &Theme::Fonts::getSans, &Theme::Fonts::getSansBold,
                                  &Theme::Fonts::getMono, &Theme::Fonts::getMonoBold };

    juce::String describe (const juce::Font& font) { return font.getTypefaceName() + " " + font.getTypefaceStyle(); }

    // The ink of one line of text in a card or field: the pixels that differ from the area's
    // background (its most common colour).
    int textInk (const juce::Image& area)
    {
        std::map<juce::uint32, int> counts;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                ++counts[area.getPixelAt (x, y).getARGB()];
        const auto background = std::max_element (counts.begin(), counts.end(),
                                                   [] (auto& a, auto& b) { return a.second < b.second; });
        return inkOf (area, juce::Colour (background->first)).pixels;
    }

    // What the pattern-name field and the confirmation card draw for a name.
    struct SaveDialogPictures
    {
        juce::Image field, emptyField, card, emptyCard;
    };

    SaveDialogPictures paintSaveDialog (const juce::String& name)
    {
        KorvaloAudioProcessor processor;
        auto editor = std::make_unique<KorvaloNativeEditor> (processor);
        // A pattern of that name saved before is replaced.
        editor->okCancelQuestion = [] (const juce::String&, const juce::String&, std::function<void (bool)> answer) { answer (true); };
        SaveDialogPictures pictures;

        editor->showSavePresetDialog();
        auto& field = editor->savePresetOverlay->nameEditor;
        field.setCaretVisible (false);
        field.setText (name, false);
        pictures.field = field.createComponentSnapshot (field.getLocalBounds());
        field.setText ({}, false);
        pictures.emptyField = field.createComponentSnapshot (field.getLocalBounds());

        editor->saveUnderName (name);
        auto& feedback = *editor->feedbackOverlay;
        EXPECT_EQ (feedback.message, "Saved as \"" + name + "\"");
        const auto card = feedback.getCardBounds();
        const juce::Rectangle<int> messageBand (card.getX() + 20, card.getY() + 82, 300,
                                                KorvaloNativeEditor::FeedbackOverlay::messageLineHeight);
        pictures.card = feedback.createComponentSnapshot (messageBand);
        feedback.dismiss();
        feedback.show ("Pattern Saved", "Saved as \"\"");
        pictures.emptyCard = feedback.createComponentSnapshot (messageBand);
        return pictures;
    }
}

//==============================================================================
TEST (FontCoverage, AFontInTheUsersFolderDrawsWhatNoSystemFontHas)
{
    // Without the user's font, each character is a box (never nothing); with it, the font's
    // own glyphs, a full em wide each. A collection (.ttc, as CJK fonts often come, which
    // JUCE's own font list never reads) has them in its second face.
    if (systemFontHasTheName())
        GTEST_SKIP() << "an installed font has U+9F13 or U+70B9";

    std::map<juce::String, juce::Image> boxes;
    {
        const InstalledFonts none;
        for (auto factory : factories)
        {
            const auto font = factory (20.0f);
            const auto image = drawText (font, drumName);
            const auto ink = inkOf (image);
            EXPECT_GT (ink.pixels, 40) << describe (font) << ": no placeholder drawn";
            EXPECT_LT (ink.bounds.getWidth(), 30) << describe (font);
            boxes[describe (font)] = image;
        }
    }

    const struct { const char* fixture; const char* folder; } cases[] = {
        { "KorvaloTestCJK.ttc", ".local/share/fonts" },
        { "KorvaloTestCJK.ttf", ".fonts" },
    };
    for (auto& row : cases)
    {
        const InstalledFonts installed (row.fixture, row.folder);
        for (auto factory : factories)
        {
            const auto font = factory (20.0f);
            const auto image = drawText (font, drumName);
            const auto ink = inkOf (image);
            EXPECT_GT (ink.pixels, 150) << row.folder << "/" << row.fixture << " in " << describe (font);
            EXPECT_GT (ink.bounds.getWidth(), 32) << row.folder << "/" << row.fixture << " in " << describe (font);
            EXPECT_FALSE (sameImage (image, boxes[describe (font)])) << row.folder << "/" << row.fixture << " in " << describe (font);
            EXPECT_NEAR (font.getStringWidthFloat (drumName), 40.0f, 0.5f) << describe (font);

            // Latin text beside it stays in the interface's font, in its place.
            const auto latin = drawText (font, "Kick");
            const auto latinWidth = (int) std::floor (font.getStringWidthFloat ("Kick")) - 1;
            EXPECT_TRUE (sameImage (latin.getClippedImage ({ 0, 0, latinWidth, 40 }),
                                    drawText (font, "Kick" + drumName).getClippedImage ({ 0, 0, latinWidth, 40 })))
                << describe (font);
        }
    }
}

TEST (FontCoverage, ACharacterNoFontHasIsABoxAndInvisibleOnesTakeNoRoom)
{
    const InstalledFonts none;
    const auto str = [] (juce::juce_wchar c) { return juce::String::charToString (c); };

    for (auto factory : factories)
    {
        const auto font = factory (20.0f);

        // Code points no font has: each is the same visible box, with room of its own.
        const auto one = drawText (font, str (0x10FFFD));
        const auto ink = inkOf (one);
        EXPECT_GT (ink.pixels, 20) << describe (font);
        EXPECT_GT (ink.bounds.getHeight(), 8) << describe (font);
        EXPECT_TRUE (sameImage (one, drawText (font, str (0x10FFFC)))) << describe (font);
        EXPECT_GT (font.getStringWidthFloat (str (0x10FFFD) + str (0x10FFFD)), 1.5f * font.getStringWidthFloat (str (0x10FFFD)))
            << describe (font);

        // Invisible format characters (a tag, a variation selector after a letter) draw nothing.
        for (auto invisible : { (juce::juce_wchar) 0xE0041, (juce::juce_wchar) 0xFE0E, (juce::juce_wchar) 0x2064 })
        {
            const auto text = "K" + str (invisible) + "k";
            EXPECT_NEAR (font.getStringWidthFloat (text), font.getStringWidthFloat ("Kk"), 0.01f)
                << describe (font) << " U+" << juce::String::toHexString ((int) invisible);
            EXPECT_TRUE (sameImage (drawText (font, text), drawText (font, "Kk")))
                << describe (font) << " U+" << juce::String::toHexString ((int) invisible);
        }
    }
}

TEST (FontCoverage, SaveDialogFieldAndCardDrawTheNameWithOrWithoutAFontForIt)
{
    // The name field and the "Saved as" card show the characters: the user's font's glyphs when
    // it has them, boxes when no font has them; never an empty field or empty quotes.
    if (systemFontHasTheName())
        GTEST_SKIP() << "an installed font has U+9F13 or U+70B9";

    SaveDialogPictures withBoxes;
    {
        const InstalledFonts none;
        withBoxes = paintSaveDialog (drumName);
    }
    SaveDialogPictures withFont;
    {
        const InstalledFonts installed ("KorvaloTestCJK.ttc", ".local/share/fonts");
        withFont = paintSaveDialog (drumName);
    }

    const struct { const char* what; const SaveDialogPictures& pictures; } cases[] = {
        { "boxes", withBoxes }, { "the user's font", withFont },
    };
    for (auto& row : cases)
    {
        EXPECT_GT (textInk (row.pictures.field) - textInk (row.pictures.emptyField), 25) << row.what;
        EXPECT_GT (textInk (row.pictures.card) - textInk (row.pictures.emptyCard), 25) << row.what;
    }
    EXPECT_GT (textInk (withFont.field), textInk (withBoxes.field)) << "the font's glyphs, not boxes";
    EXPECT_GT (textInk (withFont.card), textInk (withBoxes.card)) << "the font's glyphs, not boxes";
}
