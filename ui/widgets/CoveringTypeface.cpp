/*
 * Picks, character by character, the face that draws each piece of text, and hands widths, glyph
 * positions and outlines on to that face. faceFor() tries the wrapped face when fontconfig says
 * its family has the character, then an outline font that fontconfig sorts first for the
 * character's 256-character block (opened with FreeType as a FontFileFace), and finally a
 * PlaceholderFace that draws a box or nothing. The fontconfig answers live in one process-wide
 * Coverage under its mutex; each CoveringTypeface keeps its own per-character and per-file caches
 * under its CriticalSection. Text calls split the string into runs of one face, and a thread-local
 * depth counter turns JUCE's re-entrant fallback calls into empty answers.
 */
#include "CoveringTypeface.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace
{
    using FontFile = CoveringTypeface::FontFile;

    // Characters that take no room and show nothing (joiners, direction marks, variation
    // selectors, the byte order mark...): Unicode's default-ignorable code points.
    bool takesNoRoom (juce::juce_wchar c) noexcept
    {
        // Inclusive first/last pairs, scanned one by one; a character matches when it lies within
        // any pair.
        static constexpr juce::juce_wchar ranges[][2] = {
            { 0x00AD, 0x00AD }, { 0x034F, 0x034F }, { 0x061C, 0x061C }, { 0x115F, 0x1160 },
            { 0x17B4, 0x17B5 }, { 0x180B, 0x180F }, { 0x200B, 0x200F }, { 0x202A, 0x202E },
            { 0x2060, 0x206F }, { 0x3164, 0x3164 }, { 0xFE00, 0xFE0F }, { 0xFEFF, 0xFEFF },
            { 0xFFA0, 0xFFA0 }, { 0xFFF0, 0xFFF8 }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A },
            { 0xE0000, 0xE0FFF },
        };
        for (auto& range : ranges)
            if (c >= range[0] && c <= range[1])
                return true;
        return false;
    }

    // The sign drawn for a character no font has: a hollow box standing on the baseline, in
    // the units of a typeface whose height is 1. Its advance is `boxAdvance`.
    constexpr float boxAdvance = 0.62f;

    juce::Path missingGlyphBox (float ascent)
    {
        // Worked numbers for ascent 0.8: top is -0.68, so the outer rectangle spans x 0.06 to 0.56
        // and y -0.68 to 0, and the inner one spans x 0.13 to 0.49 and y -0.61 to -0.07. Negative
        // y lies above the baseline.
        const auto top = -0.85f * ascent, stroke = 0.07f;
        juce::Path box;
        box.addRectangle (juce::Rectangle<float>::leftTopRightBottom (0.06f, top, 0.56f, 0.0f));
        box.addRectangle (juce::Rectangle<float>::leftTopRightBottom (0.06f + stroke, top + stroke, 0.56f - stroke, -stroke));
        // Even-odd filling turns the inner rectangle into a hole, which leaves a frame 0.07 wide.
        box.setUsingNonZeroWinding (false);
        return box;
    }

    // Draws every character as the missing-glyph box, or as nothing where it takes no room.
    class PlaceholderFace final : public juce::CustomTypeface
    {
    public:
        explicit PlaceholderFace (float ascentOfText)
        {
            // The ascent is taken from the text's own face, so the box's top (85% of it) sits in
            // line with the surrounding characters.
            setCharacteristics ("Missing Glyph", "Regular", ascentOfText, ' ');
        }

        bool loadGlyphIfPossible (juce::juce_wchar c) override
        {
            // Returning true for every character keeps JUCE from asking any other face: invisible
            // characters get an empty, zero-width glyph, and all others get the box.
            if (takesNoRoom (c))
                addGlyph (c, {}, 0.0f);
            else
                addGlyph (c, missingGlyphBox (getAscent()), boxAdvance);
            return true;
        }
    };

    // A face read with FreeType from a font file, as fontconfig names it (any face index, any
    // folder). A glyph the file cannot give is drawn as the missing-glyph box.
    class FontFileFace final : public juce::CustomTypeface
    {
    public:
        // Returns null when FreeType cannot start, cannot open the file or face index, finds no
        // Unicode charmap, or the face has no positive height. The unique_ptr then destroys the
        // half-built face.
        static juce::Typeface::Ptr open (const FontFile& file)
        {
            std::unique_ptr<FontFileFace> face (new FontFileFace());
            if (FT_Init_FreeType (&face->library) != 0)
            {
                // Reset so that the destructor does not release a handle that was never made.
                face->library = nullptr;
                return {};
            }
            if (FT_New_Face (face->library, file.path.toRawUTF8(), (FT_Long) file.index, &face->face) != 0)
            {
                face->face = nullptr;
                return {};
            }
            // Characters are looked up by code point, so a Unicode charmap is required. Ascender
            // above descender keeps the scale positive and finite.
            if (FT_Select_Charmap (face->face, FT_ENCODING_UNICODE) != 0 || face->face->ascender <= face->face->descender)
                return {};

            const auto ascender = (float) face->face->ascender, descender = (float) face->face->descender;
            // Scales font units to a typeface of height 1. For example, ascender 1900 and
            // descender -500 give scale 1/2400 and ascent 1900/2400 ≈ 0.79.
            face->scale = 1.0f / (ascender - descender);
            face->setCharacteristics (juce::String::fromUTF8 (face->face->family_name != nullptr ? face->face->family_name : ""),
                                      juce::String::fromUTF8 (face->face->style_name != nullptr ? face->face->style_name : ""),
                                      ascender * face->scale, ' ');
            return juce::Typeface::Ptr (face.release());
        }

        ~FontFileFace() override
        {
            if (face != nullptr)
                FT_Done_Face (face);
            if (library != nullptr)
                FT_Done_FreeType (library);
        }

        // A glyph the file lacks still returns true, with the box, so JUCE does not fall back any
        // further.
        bool loadGlyphIfPossible (juce::juce_wchar c) override
        {
            juce::Path path;
            float advance = 0.0f;
            if (! readGlyph (c, path, advance))
            {
                path = missingGlyphBox (getAscent());
                advance = boxAdvance;
            }
            addGlyph (c, path, advance);
            return true;
        }

    private:
        FontFileFace() = default;

        // Loads the glyph unscaled and unhinted, in font units, and walks its outline through the
        // callbacks below into `path`. Each point is multiplied by `scale` and y is negated,
        // because FreeType's y axis points up: the point (1000, 1900) at scale 1/2400 becomes
        // (0.417, -0.79).
        bool readGlyph (juce::juce_wchar c, juce::Path& path, float& advance)
        {
            const std::lock_guard<std::mutex> guard (faceLock);
            // Index 0 is FreeType's missing glyph, so the file does not have the character.
            const auto index = FT_Get_Char_Index (face, (FT_ULong) c);
            // Bitmap-only glyphs give no outline, so they fall back to the box.
            if (index == 0
                 || FT_Load_Glyph (face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) != 0
                 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
                return false;

            // Passed to the callbacks as their user pointer. The lambdas capture nothing, so they
            // convert to the plain function pointers that FT_Outline_Funcs holds.
            struct Outline
            {
                juce::Path& path;
                float scale;
                bool open = false;

                juce::Point<float> at (const FT_Vector* v) const { return { scale * (float) v->x, -scale * (float) v->y }; }
            } outline { path, scale };

            FT_Outline_Funcs funcs {};
            funcs.move_to = [] (const FT_Vector* to, void* user)
            {
                auto& o = *static_cast<Outline*> (user);
                // Every move_to begins a new contour, so the previous one is closed first.
                if (o.open)
                    o.path.closeSubPath();
                o.path.startNewSubPath (o.at (to));
                o.open = true;
                return 0;
            };
            funcs.line_to = [] (const FT_Vector* to, void* user)
            {
                auto& o = *static_cast<Outline*> (user);
                o.path.lineTo (o.at (to));
                return 0;
            };
            // FreeType's conic segments are quadratic Béziers.
            funcs.conic_to = [] (const FT_Vector* control, const FT_Vector* to, void* user)
            {
                auto& o = *static_cast<Outline*> (user);
                o.path.quadraticTo (o.at (control), o.at (to));
                return 0;
            };
            funcs.cubic_to = [] (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
            {
                auto& o = *static_cast<Outline*> (user);
                o.path.cubicTo (o.at (c1), o.at (c2), o.at (to));
                return 0;
            };

            if (FT_Outline_Decompose (&face->glyph->outline, &funcs, &outline) != 0)
                return false;
            // The last contour is followed by no move_to, so it is closed here.
            if (outline.open)
                path.closeSubPath();
            // Follows the fill rule the outline carries: non-zero unless FreeType flags it
            // even-odd.
            path.setUsingNonZeroWinding ((face->glyph->outline.flags & FT_OUTLINE_EVEN_ODD_FILL) == 0);
            // The advance is in font units because of FT_LOAD_NO_SCALE, and is converted to
            // height-1 units like the points.
            advance = scale * (float) face->glyph->metrics.horiAdvance;
            return true;
        }

        FT_Library library = nullptr;
        FT_Face face = nullptr;
        float scale = 1.0f;
        std::mutex faceLock;    // FreeType's faces are not to be used by two threads at once
    };

    // One font that fontconfig offers for a block of characters.
    struct Candidate
    {
        // The file and face index that FontFileFace::open takes.
        FontFile file;
        // A copy owned by Coverage and destroyed in forget().
        FcCharSet* charset;
    };

    // What fontconfig said, for every typeface of the process; asked under one lock, with a
    // configuration of our own (a host's own use of fontconfig's default one is left alone).
    struct Coverage
    {
        std::mutex mutex;
        FcConfig* config = nullptr;
        bool configRead = false;
        // The key for block 0x04 in bold is 0x04 * 2 + 1 = 9.
        std::unordered_map<juce::uint32, std::vector<Candidate>> candidatesOf;  // block * 2 + bold
        std::unordered_map<juce::uint32, FontFile> fallbackOf;                  // character * 2 + bold
        std::map<juce::String, FcCharSet*> charsetOf;  // "family\nstyle": null when fontconfig lacks it

        ~Coverage() { forget(); }

        // Loads at most once until forget(). A null result is also remembered, and each caller
        // checks for null.
        FcConfig* getConfig()
        {
            if (! configRead)
            {
                config = FcInitLoadConfigAndFonts();
                configRead = true;
            }
            return config;
        }

        // Releases every charset and the configuration, then resets the flags, so the next
        // question reloads everything. Callers hold `mutex`, except the destructor at exit.
        void forget()
        {
            for (auto& entry : candidatesOf)
                for (auto& candidate : entry.second)
                    FcCharSetDestroy (candidate.charset);
            for (auto& entry : charsetOf)
                if (entry.second != nullptr)
                    FcCharSetDestroy (entry.second);
            candidatesOf.clear();
            fallbackOf.clear();
            charsetOf.clear();

            if (config != nullptr)
                FcConfigDestroy (config);
            config = nullptr;
            configRead = false;
        }

        // The outline fonts that have any character of the block, best first for it.
        std::vector<Candidate> candidatesFor (juce::uint32 block, bool bold)
        {
            // Asks for every character of the block at once, so that one query serves up to 256
            // later lookups. Only fonts that share at least one character with the block, draw
            // outlines without colour, and name a file are kept.
            std::vector<Candidate> found;
            auto* cfg = getConfig();
            auto* pattern = cfg != nullptr ? FcPatternCreate() : nullptr;
            auto* wanted = pattern != nullptr ? FcCharSetCreate() : nullptr;
            if (wanted != nullptr)
            {
                // Block 0x04 covers U+0400 up to U+04FF.
                for (juce::uint32 c = block << 8; c < (block + 1) << 8; ++c)
                    FcCharSetAddChar (wanted, c);
                FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
                FcPatternAddBool (pattern, FC_OUTLINE, FcTrue);
                if (bold)
                    FcPatternAddInteger (pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
                FcConfigSubstitute (cfg, pattern, FcMatchPattern);
                FcDefaultSubstitute (pattern);

                // Fontconfig puts the fonts that cover the most of the block first.
                FcResult result = FcResultNoMatch;
                // Trim is off, so fonts that add nothing beyond earlier ones stay in the list. The
                // filter below drops the ones that add nothing to this block.
                if (auto* fonts = FcFontSort (cfg, pattern, FcFalse, nullptr, &result))
                {
                    for (int i = 0; i < fonts->nfont; ++i)
                    {
                        auto* font = fonts->fonts[i];
                        FcCharSet* has = nullptr;
                        FcChar8* path = nullptr;
                        int index = 0;
                        if (FcPatternGetCharSet (font, FC_CHARSET, 0, &has) != FcResultMatch
                             || FcCharSetIntersectCount (has, wanted) == 0 || ! drawsOutlines (font)
                             || FcPatternGetString (font, FC_FILE, 0, &path) != FcResultMatch || path == nullptr)
                            continue;
                        // When FC_INDEX is absent, the index stays 0, which is the first face of
                        // the file.
                        FcPatternGetInteger (font, FC_INDEX, 0, &index);
                        found.push_back ({ { juce::String::fromUTF8 (reinterpret_cast<const char*> (path)), index },
                                           FcCharSetCopy (has) });
                    }
                    FcFontSetDestroy (fonts);
                }
                FcCharSetDestroy (wanted);
            }
            if (pattern != nullptr)
                FcPatternDestroy (pattern);
            return found;
        }

        // JUCE draws outlines only: colour bitmap faces (emoji fonts) would draw nothing.
        static bool drawsOutlines (FcPattern* font)
        {
            FcBool outline = FcFalse, colour = FcFalse;
            if (FcPatternGetBool (font, FC_OUTLINE, 0, &outline) != FcResultMatch || outline == FcFalse)
                return false;
            // A font that does not state FC_COLOR counts as drawing without colour.
            return FcPatternGetBool (font, FC_COLOR, 0, &colour) != FcResultMatch || colour == FcFalse;
        }
    };

    // Built on first use and destroyed at exit, where its destructor calls forget().
    Coverage& coverage()
    {
        static Coverage c;
        return c;
    }

    // The n-th family name of the pattern, or empty when there is none; the loop in familyHasGlyph
    // stops on the empty name.
    juce::String familyName (FcPattern* font, int index)
    {
        FcChar8* name = nullptr;
        if (FcPatternGetString (font, FC_FAMILY, index, &name) != FcResultMatch || name == nullptr)
            return {};
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (name));
    }

    // Calls made while one is under way on this thread come from JUCE's own fallback (a face
    // that cannot load a glyph asks the default look and feel's typeface for it): they get no
    // glyph, which ends the round.
    thread_local int callDepth = 0;

    struct Call
    {
        // `reentered` is true when another Call is already alive on this thread.
        Call() noexcept : reentered (callDepth > 0) { ++callDepth; }
        ~Call() { --callDepth; }
        const bool reentered;
    };

    // Calls `run` with each stretch of `text` that one face draws, in order.
    template <typename Fn>
    void forEachRun (const juce::String& text, const std::function<juce::Typeface* (juce::juce_wchar)>& faceFor, Fn&& run)
    {
        // For "aЖb" with Ж drawn by a fallback font, the runs are "a" (wrapped), "Ж" (fallback)
        // and "b" (wrapped). Empty text makes no call.
        auto start = text.getCharPointer();
        juce::Typeface* face = nullptr;

        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto here = t;
            auto* next = faceFor (t.getAndAdvance());
            // `face` is null only before the first character, so the first character never ends a
            // run.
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
    // The name and style are copied from the wrapped face; faceFor() passes them to
    // familyHasGlyph().
    jassert (wrapped != nullptr);
}

CoveringTypeface::~CoveringTypeface() = default;

CoveringTypeface::FontFile CoveringTypeface::fallbackFontFor (juce::juce_wchar c, bool bold)
{
    // Code points past Unicode's range get an empty answer and are not cached.
    if (c > 0x10FFFF)
        return {};

    auto& known = coverage();
    const std::lock_guard<std::mutex> guard (known.mutex);

    // For c = 0x4E2D in bold, the key is 0x4E2D * 2 + 1 = 0x9C5B.
    const auto key = ((juce::uint32) c << 1) | (bold ? 1u : 0u);
    if (const auto it = known.fallbackOf.find (key); it != known.fallbackOf.end())
        return it->second;

    // For the same character, the block is 0x4E and its key is 0x4E * 2 + 1 = 0x9D.
    const auto blockKey = (((juce::uint32) c >> 8) << 1) | (bold ? 1u : 0u);
    auto block = known.candidatesOf.find (blockKey);
    if (block == known.candidatesOf.end())
        block = known.candidatesOf.emplace (blockKey, known.candidatesFor ((juce::uint32) c >> 8, bold)).first;

    FontFile found;
    // A candidate may cover other characters of the block but not this one, so the first candidate
    // in sort order whose charset holds `c` is chosen.
    for (auto& candidate : block->second)
        if (FcCharSetHasChar (candidate.charset, (FcChar32) c) != FcFalse)
        {
            found = candidate.file;
            break;
        }

    // Empty answers are cached too, so a character no font has is not looked up again.
    known.fallbackOf.emplace (key, found);
    return found;
}

bool CoveringTypeface::familyHasGlyph (const juce::String& family, const juce::String& style, juce::juce_wchar c)
{
    auto& known = coverage();
    const std::lock_guard<std::mutex> guard (known.mutex);

    const auto key = family + "\n" + style;
    auto it = known.charsetOf.find (key);
    // The first question for a family and style asks fontconfig for the best match and keeps a
    // copy of its charset, or null.
    if (it == known.charsetOf.end())
    {
        FcCharSet* charset = nullptr;
        auto* config = known.getConfig();
        if (auto* pattern = config != nullptr ? FcPatternCreate() : nullptr)
        {
            FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
            FcPatternAddString (pattern, FC_STYLE, reinterpret_cast<const FcChar8*> (style.toRawUTF8()));
            FcConfigSubstitute (config, pattern, FcMatchPattern);
            FcDefaultSubstitute (pattern);

            FcResult result = FcResultNoMatch;
            if (auto* font = FcFontMatch (config, pattern, &result))
            {
                // Only the family itself counts: fontconfig puts another in place of one it lacks.
                bool same = false;
                // A matched pattern may list several family names; the family counts as found when
                // any of them equals `family`, ignoring case.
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

    // A null charset, for a family fontconfig lacks, answers true, so the wrapped face draws the
    // character.
    return it->second == nullptr || FcCharSetHasChar (it->second, (FcChar32) c) != FcFalse;
}

void CoveringTypeface::rereadInstalledFonts()
{
    {
        auto& known = coverage();
        const std::lock_guard<std::mutex> guard (known.mutex);
        // The mutex is held only while the answers are dropped.
        known.forget();
    }
    juce::Typeface::clearTypefaceCache();

    // Graphics keeps the last 128 lines each of its text calls laid out, by font and text:
    // as many other lines push out those laid out with the faces chosen before.
    juce::Image scratch (juce::Image::SingleChannel, 4, 4, true);
    juce::Graphics g (scratch);
    for (int i = 0; i <= 128; ++i)
    {
        const juce::String text (i);
        g.drawSingleLineText (text, 0, 2);
        g.drawMultiLineText (text, 0, 2, 4);
        g.drawText (text, juce::Rectangle<float> (4.0f, 4.0f), juce::Justification::left, false);
        g.drawFittedText (text, juce::Rectangle<int> (4, 4), juce::Justification::left, 1);
    }
}

//==============================================================================
juce::Typeface* CoveringTypeface::fileFaceFor (const FontFile& file)
{
    // A file that fails to open is cached as a null Ptr, so it is not tried again.
    const juce::ScopedLock sl (lock);
    auto it = fileFaces.find (file);
    if (it == fileFaces.end())
        it = fileFaces.emplace (file, FontFileFace::open (file)).first;
    return it->second.get();
}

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

    // The lock is not held during the fontconfig queries. Two threads may work out the same
    // character, and emplace keeps the first result and returns it to both.
    juce::Typeface* drawing = nullptr;
    // Bold fallbacks are asked for when the wrapped face's style name contains "bold".
    if (familyHasGlyph (getName(), getStyle(), c))
        drawing = wrapped.get();
    else if (! takesNoRoom (c))
        if (const auto file = fallbackFontFor (c, getStyle().containsIgnoreCase ("bold")); ! file.isEmpty())
            drawing = fileFaceFor (file);

    const juce::ScopedLock sl (lock);
    // Invisible characters reach this branch without a fallback lookup, and the placeholder gives
    // them an empty, zero-width glyph.
    if (drawing == nullptr)
    {
        if (placeholder == nullptr)
            placeholder = juce::Typeface::Ptr (new PlaceholderFace (wrapped->getAscent()));
        drawing = placeholder.get();
    }
    return faceOfCharacter.emplace (c, drawing).first->second;
}

// Metrics come only from the wrapped face, so fallback fonts never change the line height.
float CoveringTypeface::getAscent() const                { return wrapped->getAscent(); }
float CoveringTypeface::getDescent() const               { return wrapped->getDescent(); }
float CoveringTypeface::getHeightToPointsFactor() const  { return wrapped->getHeightToPointsFactor(); }
bool CoveringTypeface::isHinted() const                  { return wrapped->isHinted(); }

float CoveringTypeface::getStringWidth (const juce::String& text)
{
    const Call call;
    // A re-entered call is JUCE's own fallback asking; width 0 ends that round.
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
    // Offsets begin at 0 and gain one entry at the end of each glyph, so n glyphs give n + 1
    // offsets.
    xOffsets.add (0.0f);

    if (call.reentered)
    {
        // When re-entered, the glyph numbers are the characters themselves, with zero offsets.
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
                        // runOffsets[i + 1] is the end of glyph i within its run, shifted by the
                        // runs before it. After "ab" with offsets 0, 5, 10, x is 10, so "Ж" with
                        // offsets 0, 7 adds 17.
                        xOffsets.add (x + runOffsets[i + 1]);
                    }
                    x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
                });
}

bool CoveringTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    const Call call;
    // Glyph numbers are character codes, so faceFor() maps the glyph back to the face that laid it
    // out.
    return ! call.reentered && faceFor ((juce::juce_wchar) glyphNumber)->getOutlineForGlyph (glyphNumber, path);
}

juce::EdgeTable* CoveringTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    const Call call;
    // A re-entered call gets no edge table.
    if (call.reentered)
        return nullptr;
    return faceFor ((juce::juce_wchar) glyphNumber)->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}
