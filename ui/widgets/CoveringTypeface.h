#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>

// A typeface that draws each character with the face it wraps when that face has its glyph,
// and otherwise with an installed family that has it (found through fontconfig, outline faces
// only): a name in another script or with emoji is never drawn blank. The fallback is chosen
// per character, so the characters the wrapped face has keep its look and place. Glyph numbers
// are the characters themselves, as JUCE's typefaces on Linux number them.
class CoveringTypeface final : public juce::Typeface
{
public:
    explicit CoveringTypeface (juce::Typeface::Ptr wrapped);
    ~CoveringTypeface() override;

    // The installed family that draws `c` where a face lacks it; empty when no installed
    // outline family has it. Answers are kept for the life of the process.
    static juce::String fallbackFamilyFor (juce::juce_wchar c);
    // Whether the installed `family` in `style` has a glyph for `c` (true when fontconfig does
    // not know the family: it is then drawn as JUCE would draw it).
    static bool familyHasGlyph (const juce::String& family, const juce::String& style, juce::juce_wchar c);

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

private:
    // The face that draws `c`: the wrapped one, or a fallback family's.
    juce::Typeface* faceFor (juce::juce_wchar c);

    juce::Typeface::Ptr wrapped;
    juce::CriticalSection lock;
    std::map<juce::juce_wchar, juce::Typeface*> faceOfCharacter;
    std::map<juce::String, juce::Typeface::Ptr> fallbackFaces;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoveringTypeface)
};
