#pragma once

#include <juce_graphics/juce_graphics.h>

#include <map>

// A typeface that draws each character with the face it wraps when that face has its glyph,
// and otherwise with any outline font fontconfig offers for it, system-wide or the user's own
// (opened from the file fontconfig names, as JUCE only knows the fonts of its own folder list).
// A character no font has is drawn as a box, never as nothing; invisible format characters
// (joiners, variation selectors) take no room. The fallback is chosen per character, so the
// characters the wrapped face has keep its look and place. Glyph numbers are the characters
// themselves, as JUCE's typefaces on Linux number them.
class CoveringTypeface final : public juce::Typeface
{
public:
    explicit CoveringTypeface (juce::Typeface::Ptr wrapped);
    ~CoveringTypeface() override;

    // A font file (and face within it) that fontconfig lists.
    struct FontFile
    {
        juce::String path;
        int index = 0;

        bool isEmpty() const noexcept { return path.isEmpty(); }
        bool operator< (const FontFile& other) const { return path != other.path ? path < other.path : index < other.index; }
    };

    // The font that draws `c` where a face lacks it (bold faces preferred for bold text); empty
    // when no installed outline font has it. Fontconfig is asked once per block of 256
    // characters, and the answers are kept until rereadInstalledFonts().
    static FontFile fallbackFontFor (juce::juce_wchar c, bool bold);
    // Whether the installed `family` in `style` has a glyph for `c` (true when fontconfig does
    // not know the family: it is then drawn as JUCE would draw it).
    static bool familyHasGlyph (const juce::String& family, const juce::String& style, juce::juce_wchar c);
    // Reads the installed fonts again from fontconfig's configuration for the current
    // environment (HOME, XDG_DATA_HOME), forgetting every answer, and clears JUCE's caches of
    // typefaces, glyphs and laid-out lines, so that text drawn from then on asks anew (a Font
    // object that already holds its typeface keeps it). Message thread only.
    static void rereadInstalledFonts();

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

private:
    // The face that draws `c`: the wrapped one, a fallback font's, or the placeholder's.
    juce::Typeface* faceFor (juce::juce_wchar c);
    // The face of `file`, opened once for this typeface (null when it cannot be opened).
    juce::Typeface* fileFaceFor (const FontFile& file);

    juce::Typeface::Ptr wrapped;
    juce::CriticalSection lock;
    std::map<juce::juce_wchar, juce::Typeface*> faceOfCharacter;
    std::map<FontFile, juce::Typeface::Ptr> fileFaces;
    juce::Typeface::Ptr placeholder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoveringTypeface)
};
