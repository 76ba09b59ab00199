#include "CoveringTypeface.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <unordered_map>

namespace
{
    // What fontconfig said, for every typeface of the process; asked under one lock.
    struct Coverage
    {
        std::mutex mutex;
        std::unordered_map<juce::juce_wchar, juce::String> fallbackOf;
        std::map<juce::String, FcCharSet*> charsetOf;  // "family\nstyle": null when fontconfig lacks it
        juce::StringArray installed;                   // the families JUCE can open
        bool installedRead = false;

        ~Coverage()
        {
            for (auto& entry : charsetOf)
                if (entry.second != nullptr)
                    FcCharSetDestroy (entry.second);
        }

        // JUCE's name of an installed family (fontconfig may spell it in another case).
        juce::String installedName (const juce::String& family)
        {
            if (! installedRead)
            {
                installed = juce::Font::findAllTypefaceNames();
                installedRead = true;
            }
            const auto index = installed.indexOf (family, true);
            return index >= 0 ? installed[index] : juce::String();
        }
    };

    Coverage& coverage()
    {
        static Coverage c;
        return c;
    }

    juce::String familyName (FcPattern* font, int index)
    {
        FcChar8* name = nullptr;
        if (FcPatternGetString (font, FC_FAMILY, index, &name) != FcResultMatch || name == nullptr)
            return {};
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (name));
    }

    // JUCE draws outlines only: colour bitmap faces (emoji fonts) would draw nothing.
    bool drawsOutlines (FcPattern* font)
    {
        FcBool outline = FcFalse, colour = FcFalse;
        if (FcPatternGetBool (font, FC_OUTLINE, 0, &outline) != FcResultMatch || outline == FcFalse)
            return false;
        return FcPatternGetBool (font, FC_COLOR, 0, &colour) != FcResultMatch || colour == FcFalse;
    }

    // A pattern after fontconfig's own substitutions, as its matching expects.
    FcPattern* preparedPattern (FcPattern* pattern)
    {
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);
        return pattern;
    }

    // The installed style of `family` closest to the weight of `style`.
    juce::String styleLike (const juce::String& family, const juce::String& style)
    {
        const auto styles = juce::Font::findAllTypefaceStyles (family);
        const bool bold = style.containsIgnoreCase ("bold");
        auto slanted = [] (const juce::String& s) { return s.containsIgnoreCase ("italic") || s.containsIgnoreCase ("oblique"); };

        if (! bold)
            for (auto* plain : { "Regular", "Book", "Roman", "Normal", "Medium" })
                if (styles.contains (plain))
                    return plain;

        for (auto& s : styles)
            if (s.containsIgnoreCase ("bold") == bold && ! slanted (s))
                return s;

        return styles[0];
    }

    // Calls made while one is under way on this thread come from JUCE's own fallback (a face
    // that cannot load a glyph asks the default look and feel's typeface for it): they get no
    // glyph, which ends the round.
    thread_local int callDepth = 0;

    struct Call
    {
        Call() noexcept : reentered (callDepth > 0) { ++callDepth; }
        ~Call() { --callDepth; }
        const bool reentered;
    };

    // Calls `run` with each stretch of `text` that one face draws, in order.
    template <typename Fn>
    void forEachRun (const juce::String& text, const std::function<juce::Typeface* (juce::juce_wchar)>& faceFor, Fn&& run)
    {
        auto start = text.getCharPointer();
        juce::Typeface* face = nullptr;

        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto here = t;
            auto* next = faceFor (t.getAndAdvance());
            if (face != nullptr && next != face)
            {
                run (face, juce::String (start, here));
                start = here;
            }
            face = next;
        }

        if (face != nullptr)
            run (face, juce::String (start, text.getCharPointer().findTerminatingNull()));
    }
}

//==============================================================================
CoveringTypeface::CoveringTypeface (juce::Typeface::Ptr face)
    : juce::Typeface (face != nullptr ? face->getName() : juce::String(),
                      face != nullptr ? face->getStyle() : juce::String()),
      wrapped (face)
{
    jassert (wrapped != nullptr);
}

CoveringTypeface::~CoveringTypeface() = default;

juce::String CoveringTypeface::fallbackFamilyFor (juce::juce_wchar c)
{
    auto& known = coverage();
    const std::lock_guard<std::mutex> guard (known.mutex);

    if (const auto it = known.fallbackOf.find (c); it != known.fallbackOf.end())
        return it->second;

    juce::String found;
    if (auto* pattern = FcPatternCreate())
    {
        if (auto* wanted = FcCharSetCreate())
        {
            FcCharSetAddChar (wanted, (FcChar32) c);
            FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
            FcCharSetDestroy (wanted);
        }
        FcPatternAddBool (pattern, FC_OUTLINE, FcTrue);

        // Fontconfig puts the faces that have the character first.
        FcResult result = FcResultNoMatch;
        if (auto* fonts = FcFontSort (nullptr, preparedPattern (pattern), FcFalse, nullptr, &result))
        {
            for (int i = 0; i < fonts->nfont && found.isEmpty(); ++i)
            {
                auto* font = fonts->fonts[i];
                FcCharSet* has = nullptr;
                if (FcPatternGetCharSet (font, FC_CHARSET, 0, &has) != FcResultMatch
                     || FcCharSetHasChar (has, (FcChar32) c) == FcFalse || ! drawsOutlines (font))
                    continue;

                for (int n = 0; found.isEmpty(); ++n)
                {
                    const auto family = familyName (font, n);
                    if (family.isEmpty())
                        break;
                    found = known.installedName (family);
                }
            }
            FcFontSetDestroy (fonts);
        }
        FcPatternDestroy (pattern);
    }

    known.fallbackOf.emplace (c, found);
    return found;
}

bool CoveringTypeface::familyHasGlyph (const juce::String& family, const juce::String& style, juce::juce_wchar c)
{
    auto& known = coverage();
    const std::lock_guard<std::mutex> guard (known.mutex);

    const auto key = family + "\n" + style;
    auto it = known.charsetOf.find (key);
    if (it == known.charsetOf.end())
    {
        FcCharSet* charset = nullptr;
        if (auto* pattern = FcPatternCreate())
        {
            FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
            FcPatternAddString (pattern, FC_STYLE, reinterpret_cast<const FcChar8*> (style.toRawUTF8()));

            FcResult result = FcResultNoMatch;
            if (auto* font = FcFontMatch (nullptr, preparedPattern (pattern), &result))
            {
                // Only the family itself counts: fontconfig puts another in place of one it lacks.
                bool same = false;
                for (int n = 0; ! same; ++n)
                {
                    const auto name = familyName (font, n);
                    if (name.isEmpty())
                        break;
                    same = name.equalsIgnoreCase (family);
                }

                FcCharSet* has = nullptr;
                if (same && FcPatternGetCharSet (font, FC_CHARSET, 0, &has) == FcResultMatch)
                    charset = FcCharSetCopy (has);
                FcPatternDestroy (font);
            }
            FcPatternDestroy (pattern);
        }
        it = known.charsetOf.emplace (key, charset).first;
    }

    return it->second == nullptr || FcCharSetHasChar (it->second, (FcChar32) c) != FcFalse;
}

//==============================================================================
juce::Typeface* CoveringTypeface::faceFor (juce::juce_wchar c)
{
    // Every family the theme resolves to has the ASCII characters.
    if (c < 0x80)
        return wrapped.get();

    {
        const juce::ScopedLock sl (lock);
        if (const auto it = faceOfCharacter.find (c); it != faceOfCharacter.end())
            return it->second;
    }

    juce::Typeface::Ptr face;
    if (! familyHasGlyph (getName(), getStyle(), c))
        if (const auto family = fallbackFamilyFor (c); family.isNotEmpty() && family != getName())
            face = juce::Typeface::createSystemTypefaceFor (juce::Font (family, styleLike (family, getStyle()), 10.0f));

    const juce::ScopedLock sl (lock);
    auto* drawing = wrapped.get();
    if (face != nullptr)
    {
        auto& kept = fallbackFaces[face->getName() + "\n" + face->getStyle()];
        if (kept == nullptr)
            kept = face;
        drawing = kept.get();
    }
    return faceOfCharacter.emplace (c, drawing).first->second;
}

float CoveringTypeface::getAscent() const                { return wrapped->getAscent(); }
float CoveringTypeface::getDescent() const               { return wrapped->getDescent(); }
float CoveringTypeface::getHeightToPointsFactor() const  { return wrapped->getHeightToPointsFactor(); }
bool CoveringTypeface::isHinted() const                  { return wrapped->isHinted(); }

float CoveringTypeface::getStringWidth (const juce::String& text)
{
    const Call call;
    if (call.reentered)
        return 0.0f;

    float width = 0.0f;
    forEachRun (text, [this] (juce::juce_wchar c) { return faceFor (c); },
                [&] (juce::Typeface* face, const juce::String& run) { width += face->getStringWidth (run); });
    return width;
}

void CoveringTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    const Call call;
    xOffsets.add (0.0f);

    if (call.reentered)
    {
        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            glyphs.add ((int) t.getAndAdvance());
            xOffsets.add (0.0f);
        }
        return;
    }

    float x = 0.0f;
    forEachRun (text, [this] (juce::juce_wchar c) { return faceFor (c); },
                [&] (juce::Typeface* face, const juce::String& run)
                {
                    juce::Array<int> runGlyphs;
                    juce::Array<float> runOffsets;
                    face->getGlyphPositions (run, runGlyphs, runOffsets);
                    for (int i = 0; i < runGlyphs.size(); ++i)
                    {
                        glyphs.add (runGlyphs[i]);
                        xOffsets.add (x + runOffsets[i + 1]);
                    }
                    x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
                });
}

bool CoveringTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    const Call call;
    return ! call.reentered && faceFor ((juce::juce_wchar) glyphNumber)->getOutlineForGlyph (glyphNumber, path);
}

juce::EdgeTable* CoveringTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    const Call call;
    if (call.reentered)
        return nullptr;
    return faceFor ((juce::juce_wchar) glyphNumber)->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}
