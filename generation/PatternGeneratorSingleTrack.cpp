/*
 * Fills one row of step velocities for a single drum track. It reads a style from the style-family
 * and genre text, picks that track's one-bar figures for the style, and writes a random velocity
 * into each figure step of each bar. All choices draw from one juce::Random, so the same source
 * state gives the same row. The overload without a source builds its own and forwards to the
 * other. Cells that no figure reaches keep the value they started with.
 */
#include "PatternGenerator.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace
{
// One-bar figure: step numbers 0..15 of a sixteen-step bar.
using Pat = std::vector<int>;
using Figures = std::vector<Pat>;

constexpr int stepsPerBar = 16;

enum class Style { other, boomBap, trap, ukg, electro, house, techno };

// styleFamily is checked before genre, and the first match wins. For example, family "trap_x" with
// genre "House" gives trap, and genre "Hip Hop & Rap" with an unmatched family gives boomBap.
Style detectStyle (const juce::String& genre, const juce::String& styleFamily)
{
    if (styleFamily.containsIgnoreCase ("boom_bap")) return Style::boomBap;
    if (styleFamily.containsIgnoreCase ("trap"))     return Style::trap;
    if (styleFamily.containsIgnoreCase ("uk_rave"))  return Style::ukg;
    if (styleFamily.containsIgnoreCase ("ukg"))      return Style::ukg;
    if (styleFamily.containsIgnoreCase ("electro"))  return Style::electro;
    if (genre.containsIgnoreCase ("House"))          return Style::house;
    if (genre.containsIgnoreCase ("Techno"))         return Style::techno;
    if (genre.containsIgnoreCase ("Trap"))           return Style::trap;
    if (genre.containsIgnoreCase ("Hip Hop"))        return Style::boomBap;
    if (genre.containsIgnoreCase ("Boom Bap"))       return Style::boomBap;
    if (genre.containsIgnoreCase ("UKG"))            return Style::ukg;
    return Style::other;
}

// Each hit's velocity is base plus a random fraction of range. The four-on-floor kick set (0.82,
// 0.18) gives values from 0.82 up to 1.0.
struct FigureSet
{
    Figures figures;
    float base;
    float range;
};

// House, techno and electro share the kick, first-hat and second-hat figures chosen through this
// test.
bool isFourOnFloorStyle (Style s)
{
    return s == Style::house || s == Style::techno || s == Style::electro;
}

FigureSet kickFigures (Style style)
{
    if (isFourOnFloorStyle (style))
        return { { { 0, 4, 8, 12 }, { 0, 4, 8, 12, 14 }, { 0, 4, 8, 10, 12 }, { 0, 3, 4, 8, 12 },
                   { 0, 4, 6, 8, 12 }, { 0, 4, 8, 12, 13 }, { 0, 2, 4, 8, 10, 12 }, { 0, 4, 8, 11, 12 } },
                 0.82f, 0.18f };
    if (style == Style::boomBap)
        return { { { 0, 6, 8 }, { 0, 6, 8, 13 }, { 0, 3, 8, 11 }, { 0, 6, 10 }, { 0, 5, 8, 14 },
                   { 0, 8, 10 }, { 0, 3, 6, 8 }, { 0, 8, 11, 14 }, { 0, 5, 10 }, { 0, 6, 8, 10, 14 } },
                 0.8f, 0.2f };
    if (style == Style::trap)
        return { { { 0, 10 }, { 0, 6, 14 }, { 0, 10, 14 }, { 0, 3, 10 }, { 0, 6, 10, 14 }, { 0, 14 } },
                 0.85f, 0.15f };
    if (style == Style::ukg)
        return { { { 0, 5, 10 }, { 0, 10, 14 }, { 0, 6, 10 }, { 0, 5, 10, 14 }, { 0, 3, 10 } }, 0.8f, 0.2f };
    return { { { 0, 8 }, { 0, 6, 8 }, { 0, 8, 14 }, { 0, 6, 8, 14 } }, 0.82f, 0.18f };
}

FigureSet snareFigures (Style style)
{
    if (style == Style::boomBap)
        return { { { 4, 12 }, { 4, 7, 12 }, { 3, 4, 12, 15 }, { 4, 11, 12 }, { 4, 7, 11, 12 }, { 4, 12, 14 } },
                 0.85f, 0.15f };
    if (style == Style::trap)
        return { { { 4, 12 }, { 4, 12, 13, 14, 15 }, { 4, 12, 14 }, { 4, 8, 12 } }, 0.85f, 0.15f };
    if (style == Style::ukg)
        return { { { 4, 12 }, { 12 }, { 4, 6, 12 }, { 6, 12 } }, 0.85f, 0.15f };
    return { { { 4, 12 }, { 4, 12, 14 }, { 4, 10, 12 } }, 0.85f, 0.15f };
}

FigureSet firstHatFigures (Style style)
{
    if (style == Style::trap)
        return { { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
                   { 0, 2, 4, 6, 8, 10, 12, 14 },
                   { 0, 2, 4, 6, 8, 9, 10, 11, 12, 14 },
                   { 0, 2, 4, 5, 6, 8, 10, 12, 13, 14, 15 },
                   { 0, 1, 2, 4, 6, 8, 10, 12, 13, 14, 15 } },
                 0.4f, 0.5f };
    if (style == Style::boomBap)
        return { { { 0, 2, 4, 6, 8, 10, 12, 14 },
                   { 0, 2, 4, 6, 7, 8, 10, 12, 14 },
                   { 0, 2, 4, 6, 8, 10, 12, 14, 15 },
                   { 0, 2, 3, 4, 6, 8, 10, 12, 14 } },
                 0.55f, 0.35f };
    if (isFourOnFloorStyle (style))
        return { { { 0, 2, 4, 6, 8, 10, 12, 14 },
                   { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
                   { 0, 2, 4, 6, 8, 10, 11, 12, 14 },
                   { 0, 4, 8, 12 },
                   { 0, 2, 4, 6, 8, 10, 12, 13, 14, 15 } },
                 0.5f, 0.4f };
    if (style == Style::ukg)
        return { { { 0, 2, 4, 6, 8, 10, 12, 14 },
                   { 0, 1, 2, 6, 8, 10, 14 },
                   { 0, 2, 4, 8, 10, 12 },
                   { 0, 2, 3, 6, 8, 10, 11, 14 } },
                 0.5f, 0.4f };
    return { { { 0, 2, 4, 6, 8, 10, 12, 14 }, { 0, 4, 8, 12 }, { 0, 2, 4, 6, 8, 10, 12, 14, 15 } },
             0.55f, 0.35f };
}

FigureSet clapFigures (Style style)
{
    if (style == Style::trap)
        return { { { 8 }, { 4, 8 }, { 8, 12 }, { 4 } }, 0.75f, 0.2f };
    return { { { 4, 12 }, { 4 }, { 12 }, { 4, 12, 14 } }, 0.75f, 0.2f };
}

FigureSet secondHatFigures (Style style)
{
    if (isFourOnFloorStyle (style))
        return { { { 2, 6, 10, 14 }, { 2, 10 }, { 6, 14 }, { 2, 6, 14 } }, 0.55f, 0.3f };
    if (style == Style::boomBap)
        return { { { 6 }, { 14 }, { 6, 14 }, { 2 }, { 10 } }, 0.55f, 0.3f };
    if (style == Style::ukg)
        return { { { 2, 10 }, { 6, 14 }, { 2, 6, 10 }, { 2 } }, 0.55f, 0.3f };
    return { { { 2 }, { 6 }, { 2, 10 }, { 6, 14 } }, 0.55f, 0.3f };
}

const Figures& tomFigures()
{
    // Built once on first call and shared by every later call. The toms use the same figures
    // whatever the style.
    static const Figures figures { { 10, 11 }, { 6, 14 }, { 3, 11 }, { 7 }, { 14, 15 }, { 2, 10 } };
    return figures;
}

Figures miscFigures (Style style)
{
    if (style == Style::house || style == Style::ukg || style == Style::electro)
        return { { 2, 6, 10, 14 }, { 2, 10 }, { 6, 14 }, { 0, 4, 8, 12 } };
    return { { 2, 10 }, { 6, 14 }, { 0, 6, 10 }, { 4, 12 } };
}
} // namespace

PatternGenerator::Row PatternGenerator::generateSingleTrack (int track, const juce::String& genre, int length,
                                                             const juce::String& styleFamily)
{
    juce::Random random;
    return generateSingleTrack (track, genre, length, styleFamily, random);
}

PatternGenerator::Row PatternGenerator::generateSingleTrack (int track, const juce::String& genre, int length,
                                                             const juce::String& styleFamily, juce::Random& random)
{
    // Starts value-initialised. A track outside 0..6 returns it untouched, and cells past len or
    // off every figure keep that initial value.
    Row out {};

    if (track < 0 || track > 6)
        return out;

    // len is capped at numCells, and bars counts only whole bars, with at least one. Length 64
    // gives 4 bars. Length 40 gives 2 bars, leaving steps 32..39 unset. Length 8 gives 1 bar whose
    // steps 8..15 setCell drops.
    const int len = std::min (length, numCells);
    const int bars = std::max (1, len / stepsPerBar);
    const Style style = detectStyle (genre, styleFamily);

    // Drops any cell outside 0..len-1, so a figure that runs past a short row is cut off instead
    // of written out of range.
    auto setCell = [&out, len] (int cell, float v)
    {
        if (cell >= 0 && cell < len)
            out[(size_t) cell] = v;
    };

    auto fillBars = [&] (const FigureSet& set)
    {
        const int n = (int) set.figures.size();
        const int first = random.nextInt (n);
        // m is at least 1, so nextInt always gets a positive bound even when a set holds a single
        // figure.
        const int m = std::max (n, 2) - 1;

        for (int b = 0; b < bars; ++b)
        {
            int figure = first;
            // After the first bar, each bar has a one-in-two chance of taking a different figure.
            // first+1+nextInt(m), taken mod n, can never land back on first when n>1. With n=4,
            // first=2 and nextInt(3)=1, the result is (2+1+1)%4=0.
            if (b > 0 && random.nextFloat() < 0.5f)
                figure = (first + 1 + random.nextInt (m)) % n;

            for (const int s : set.figures[(size_t) figure])
            {
                // Each hit draws its own velocity, so repeated bars of one figure still differ in
                // level.
                const float v = (random.nextFloat() * set.range) + set.base;
                setCell (s + stepsPerBar * b, v);
            }
        }
    };

    switch (track)
    {
        // Tracks 0 to 3 and 6 share the bar-filling rule. The order of random draws here fixes
        // which row a given source state produces.
        case 0: fillBars (kickFigures (style)); break;
        case 1: fillBars (snareFigures (style)); break;
        case 2: fillBars (firstHatFigures (style)); break;
        case 3: fillBars (clapFigures (style)); break;
        case 6: fillBars (secondHatFigures (style)); break;

        case 4:
        {
            const auto& figures = tomFigures();
            // One tom figure serves every bar. Each bar plays it with probability 0.4, at
            // velocities 0.5 to 0.9, so some bars are left empty.
            const int k = random.nextInt ((int) figures.size());

            for (int b = 0; b < bars; ++b)
            {
                if (random.nextFloat() < 0.4f)
                {
                    for (const int s : figures[(size_t) k])
                    {
                        const float v = (random.nextFloat() * 0.4f) + 0.5f;
                        setCell (s + stepsPerBar * b, v);
                    }
                }
            }
            break;
        }

        case 5:
        {
            // One misc figure serves every bar. Each of its steps sounds on its own with
            // probability 0.6, at velocities 0.3 to 0.6.
            const auto figures = miscFigures (style);
            const int k = random.nextInt ((int) figures.size());

            for (int b = 0; b < bars; ++b)
            {
                for (const int s : figures[(size_t) k])
                {
                    if (random.nextFloat() < 0.6f)
                    {
                        const float v = (random.nextFloat() * 0.3f) + 0.3f;
                        setCell (s + stepsPerBar * b, v);
                    }
                }
            }
            break;
        }

        // Tracks outside 0..6 already returned above, so no call reaches this case.
        default: break;
    }

    return out;
}
