/*
 * Checks PatternGenerator::generateSingleTrack by running it under many seeds and comparing the
 * steps it sets with a table of expected figures and velocity windows for each track and style.
 * expectedFigures gives, for a track index and a Style bucket, the family of step sets a bar may
 * show and a velocity window. barCells reduces one 16-step bar of a generated row to the set of
 * steps holding a positive value, and isSubset compares such sets. The tests cover which figures
 * appear and at what velocities, how length decides the filled bars and cells, how many random
 * draws a call uses, how figures vary from bar to bar, and out-of-range tracks.
 */
#include "PatternGenerator.h"

#include <gtest/gtest.h>
#include <set>

namespace
{
using Row = PatternGenerator::Row;
using Figure = std::set<int>;
using Family = std::vector<Figure>;

// Seed for run i: the index is multiplied by a fixed constant in unsigned 64-bit arithmetic, where
// overflow wraps as the language defines, and the product is then reinterpreted as signed. The
// same i always gives the same seed, so a failing run can be replayed.
juce::int64 spreadSeed (int i)
{
    return (juce::int64) ((juce::uint64) i * 0x9E3779B97F4A7C15ull);
}

// Test-side buckets only: the generator receives genre and style-family strings, and each case
// names the bucket it expects those strings to resolve to. "other" is any genre that matches none
// of the listed styles.
enum Style { other, boomBap, trap, ukg, electro, house, techno };

// One expected entry: the figures a bar may show, and the window [base, base + range) that every
// hit's velocity must fall in.
struct FamilyRange
{
    Family figures;
    float base, range;
};

// All sixteen steps of a bar, used as the every-step figure in the trap and four-on-the-floor hat
// families.
const Figure all16 { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

// Tracks 0 to 5 have explicit families and the default branch serves track 6, the last one the
// tests pass. Example: house on track 0 allows eight figures, the first being {0, 4, 8, 12}, with
// velocities from 0.82 up to but not including 0.82 + 0.18 = 1.0.
FamilyRange expectedFigures (int track, Style style)
{
    // House, techno and electro share the kick, hat and track 6 families. Each branch below tests
    // them first or after the style it checks, and electro appears again only in track 5.
    const bool fourOnFloor = style == house || style == techno || style == electro;

    switch (track)
    {
        case 0:
            if (fourOnFloor)
                return { { { 0, 4, 8, 12 }, { 0, 4, 8, 12, 14 }, { 0, 4, 8, 10, 12 }, { 0, 3, 4, 8, 12 },
                           { 0, 4, 6, 8, 12 }, { 0, 4, 8, 12, 13 }, { 0, 2, 4, 8, 10, 12 }, { 0, 4, 8, 11, 12 } }, 0.82f, 0.18f };
            if (style == boomBap)
                return { { { 0, 6, 8 }, { 0, 6, 8, 13 }, { 0, 3, 8, 11 }, { 0, 6, 10 }, { 0, 5, 8, 14 }, { 0, 8, 10 },
                           { 0, 3, 6, 8 }, { 0, 8, 11, 14 }, { 0, 5, 10 }, { 0, 6, 8, 10, 14 } }, 0.8f, 0.2f };
            if (style == trap)
                return { { { 0, 10 }, { 0, 6, 14 }, { 0, 10, 14 }, { 0, 3, 10 }, { 0, 6, 10, 14 }, { 0, 14 } }, 0.85f, 0.15f };
            if (style == ukg)
                return { { { 0, 5, 10 }, { 0, 10, 14 }, { 0, 6, 10 }, { 0, 5, 10, 14 }, { 0, 3, 10 } }, 0.8f, 0.2f };
            // Kick for "other" (such as Pop), which falls through every style test above.
            return { { { 0, 8 }, { 0, 6, 8 }, { 0, 8, 14 }, { 0, 6, 8, 14 } }, 0.82f, 0.18f };

        case 1:
            if (style == boomBap)
                return { { { 4, 12 }, { 4, 7, 12 }, { 3, 4, 12, 15 }, { 4, 11, 12 }, { 4, 7, 11, 12 }, { 4, 12, 14 } }, 0.85f, 0.15f };
            if (style == trap)
                return { { { 4, 12 }, { 4, 12, 13, 14, 15 }, { 4, 12, 14 }, { 4, 8, 12 } }, 0.85f, 0.15f };
            if (style == ukg)
                return { { { 4, 12 }, { 12 }, { 4, 6, 12 }, { 6, 12 } }, 0.85f, 0.15f };
            return { { { 4, 12 }, { 4, 12, 14 }, { 4, 10, 12 } }, 0.85f, 0.15f };

        // Hats. Trap has the widest window, from 0.4 up to 0.9, and is the only family where all16
        // is the first figure.
        case 2:
            if (style == trap)
                return { { all16, { 0, 2, 4, 6, 8, 10, 12, 14 }, { 0, 2, 4, 6, 8, 9, 10, 11, 12, 14 },
                           { 0, 2, 4, 5, 6, 8, 10, 12, 13, 14, 15 }, { 0, 1, 2, 4, 6, 8, 10, 12, 13, 14, 15 } }, 0.4f, 0.5f };
            if (style == boomBap)
                return { { { 0, 2, 4, 6, 8, 10, 12, 14 }, { 0, 2, 4, 6, 7, 8, 10, 12, 14 }, { 0, 2, 4, 6, 8, 10, 12, 14, 15 },
                           { 0, 2, 3, 4, 6, 8, 10, 12, 14 } }, 0.55f, 0.35f };
            if (fourOnFloor)
                return { { { 0, 2, 4, 6, 8, 10, 12, 14 }, all16, { 0, 2, 4, 6, 8, 10, 11, 12, 14 }, { 0, 4, 8, 12 },
                           { 0, 2, 4, 6, 8, 10, 12, 13, 14, 15 } }, 0.5f, 0.4f };
            if (style == ukg)
                return { { { 0, 2, 4, 6, 8, 10, 12, 14 }, { 0, 1, 2, 6, 8, 10, 14 }, { 0, 2, 4, 8, 10, 12 },
                           { 0, 2, 3, 6, 8, 10, 11, 14 } }, 0.5f, 0.4f };
            return { { { 0, 2, 4, 6, 8, 10, 12, 14 }, { 0, 4, 8, 12 }, { 0, 2, 4, 6, 8, 10, 12, 14, 15 } }, 0.55f, 0.35f };

        // Only trap moves track 3 off beats 4 and 12, with single-hit figures such as {8}.
        case 3:
            if (style == trap)
                return { { { 8 }, { 4, 8 }, { 8, 12 }, { 4 } }, 0.75f, 0.2f };
            return { { { 4, 12 }, { 4 }, { 12 }, { 4, 12, 14 } }, 0.75f, 0.2f };

        // Toms use one family for every style. The first test also expects about 60% of their bars
        // to be empty.
        case 4:
            return { { { 10, 11 }, { 6, 14 }, { 3, 11 }, { 7 }, { 14, 15 }, { 2, 10 } }, 0.5f, 0.4f };

        // Misc figures: house, ukg and electro share the off-beat family, while techno and the
        // rest take the second one. Each step here sounds only with some probability, so the first
        // test checks subsets.
        case 5:
            if (style == house || style == ukg || style == electro)
                return { { { 2, 6, 10, 14 }, { 2, 10 }, { 6, 14 }, { 0, 4, 8, 12 } }, 0.3f, 0.3f };
            return { { { 2, 10 }, { 6, 14 }, { 0, 6, 10 }, { 4, 12 } }, 0.3f, 0.3f };

        // Track 6 and anything past it. Four-on-the-floor styles, boom bap and ukg each have their
        // own family, and every other style takes the last one.
        default:
            if (fourOnFloor)
                return { { { 2, 6, 10, 14 }, { 2, 10 }, { 6, 14 }, { 2, 6, 14 } }, 0.55f, 0.3f };
            if (style == boomBap)
                return { { { 6 }, { 14 }, { 6, 14 }, { 2 }, { 10 } }, 0.55f, 0.3f };
            if (style == ukg)
                return { { { 2, 10 }, { 6, 14 }, { 2, 6, 10 }, { 2 } }, 0.55f, 0.3f };
            return { { { 2 }, { 6 }, { 2, 10 }, { 6, 14 } }, 0.55f, 0.3f };
    }
}

// Bar b covers cells b * 16 to b * 16 + 15. The caller keeps b between 0 and 5, because the rows
// read here hold 96 cells.
Figure barCells (const Row& row, int bar)
{
    Figure f;
    for (int s = 0; s < 16; ++s)
        if (row[(size_t) (bar * 16 + s)] > 0.0f)
            f.insert (s);
    return f;
}

// std::includes needs both ranges sorted, which std::set gives. It reports whether every step of a
// is in b, so an empty a counts as a subset of any b.
bool isSubset (const Figure& a, const Figure& b)
{
    return std::includes (b.begin(), b.end(), a.begin(), a.end());
}
} // namespace

// For each case and each of the seven tracks, 400 seeded one-bar calls must show exactly the
// expected family (or subsets of it for misc) with velocities inside the window.
TEST (SingleTrackTemplates, FiguresAndVelocitiesPerStyleAndTrack)
{
    struct Case
    {
        const char* genre;
        const char* styleFamily;
        Style style;
    };

    // The comments on the entries record how the generator picks a style: matching ignores case, a
    // recognised style family wins over the genre, house is tested before trap, and "UK Garage"
    // does not count as ukg.
    const Case cases[] = {
        { "House & Deep House", "", house },
        { "HOUSE & DEEP HOUSE", "house", house },      // "house" as a family sets nothing
        { "Techno", "house", techno },
        { "Trap House", "", house },                    // House is tested before Trap
        { "Hip Hop & Rap", "", boomBap },
        { "Boom Bap", "", boomBap },
        { "Future Bass & Melodic Trap", "", trap },
        { "UKG", "", ukg },
        { "UK Garage", "", other },
        { "Pop", "", other },
        { "House", "boom_bap_classic", boomBap },      // the family wins over the genre
        { "Techno", "Trap_Soul", trap },
        { "House", "uk_rave", ukg },
        { "Techno", "ukg_2step", ukg },
        { "Pop", "ELECTRO", electro },
    };

    for (const auto& c : cases)
    {
        for (int track = 0; track < 7; ++track)
        {
            SCOPED_TRACE (juce::String (c.genre) + " / " + c.styleFamily + " track " + juce::String (track));
            const auto expected = expectedFigures (track, c.style);
            std::set<Figure> seen;
            int emptyBars = 0;

            // 400 draws per track and case. Every figure of the family has to turn up at least
            // once, so a figure the generator never picks fails the set comparison below.
            for (int i = 1; i <= 400; ++i)
            {
                juce::Random random (spreadSeed (i));
                const auto row = PatternGenerator::generateSingleTrack (track, c.genre, 16, c.styleFamily, random);

                // Length 16 fills bar 0 only. Cells 16 to 95 must stay 0, which also requires the
                // row to hold at least 96 cells.
                for (int s = 16; s < 96; ++s)
                    ASSERT_EQ (row[(size_t) s], 0.0f);

                for (int s = 0; s < 16; ++s)
                {
                    const float v = row[(size_t) s];
                    if (v > 0.0f)
                    {
                        // The window is half open: a velocity may equal base but must stay below
                        // base + range.
                        ASSERT_GE (v, expected.base);
                        ASSERT_LT (v, expected.base + expected.range);
                    }
                }

                // An empty bar is counted apart from the figures, since only toms may leave a bar
                // silent.
                const auto figure = barCells (row, 0);
                if (figure.empty())
                    ++emptyBars;
                else
                    seen.insert (figure);
            }

            const std::set<Figure> all (expected.figures.begin(), expected.figures.end());
            // With each misc step kept at probability 0.6, a seen figure only has to fit inside
            // one expected figure. Each full figure must still turn up at some point. For the
            // four-step figure {2, 6, 10, 14}, one draw of it comes out complete with probability
            // 0.6^4, about 0.13.
            if (track == 5)
            {
                // Each step of the misc figure sounds with probability 0.6.
                for (const auto& f : seen)
                {
                    bool inside = false;
                    for (const auto& e : all)
                        inside = inside || isSubset (f, e);
                    EXPECT_TRUE (inside);
                }
                for (const auto& e : all)
                    EXPECT_TRUE (seen.count (e)) << "figure never complete";
            }
            else
            {
                // Exact set equality: no figure outside the family and none of its members
                // missing.
                EXPECT_EQ (seen, all);
                // Toms: the share of empty bars must be within 0.08 of 0.6, which is about 240 of
                // the 400 runs.
                if (track == 4)
                    EXPECT_NEAR (emptyBars / 400.0, 0.6, 0.08);
                else
                    EXPECT_EQ (emptyBars, 0);
            }
        }
    }
}

// The length argument decides how many bars are filled and where the cells stop.
TEST (SingleTrackTemplates, LengthDecidesBarsAndCells)
{
    // Every house kick figure holds steps 0, 4, 8 and 12, so a filled bar always shows them.
    struct Case
    {
        int length;
        int bars;
        int lastCell;    // cells from here on stay 0
    };

    // How to read the cases: a filled bar needs s / 16 < bars and s < lastCell. Example 40: bars 0
    // and 1 are filled and cells 32 to 95 stay 0. Example 128: capped at six bars, 96 cells.
    // Example 8: one bar, but only cells 0 to 7. Example 17: one bar, because the bar bound stops
    // at 16 first. Zero and -5 leave everything 0, yet bars stays 1 so no bar counts as filled.
    const Case cases[] = {
        { 16, 1, 16 }, { 8, 1, 8 }, { 40, 2, 32 }, { 64, 4, 64 }, { 96, 6, 96 }, { 128, 6, 96 },
        { 0, 1, 0 }, { -5, 1, 0 }, { 17, 1, 17 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        // Thirty seeds, so the beat check covers many different house kick figures.
        for (int i = 1; i <= 30; ++i)
        {
            juce::Random random (spreadSeed (i));
            const auto row = PatternGenerator::generateSingleTrack (0, "House", c.length, "", random);

            for (int s = 0; s < 96; ++s)
            {
                const bool filledBar = s / 16 < c.bars && s < c.lastCell;
                // Only steps 0, 4, 8 and 12 are required inside a filled bar. The other steps
                // depend on which figure was drawn.
                const bool beat = s % 4 == 0;
                if (! filledBar)
                    ASSERT_EQ (row[(size_t) s], 0.0f) << s;
                else if (beat)
                    ASSERT_GT (row[(size_t) s], 0.0f) << s;
            }
        }
    }
}

// Replays the generator's draws on a second Random built from the same seed, to pin down exactly
// how many values one call takes.
TEST (SingleTrackTemplates, DrawCounts)
{
    for (int i = 1; i <= 50; ++i)
    {
        const auto seed = spreadSeed (i);

        // One bar: one figure draw and one velocity per step, no draw about another figure.
        juce::Random random (seed);
        const auto row = PatternGenerator::generateSingleTrack (1, "Pop", 16, "", random);
        juce::Random reference (seed);
        // Track 1 for "other" has a family of three figures, so the figure draw is nextInt (3).
        const int first = reference.nextInt (3);
        const auto figure = expectedFigures (1, other).figures[(size_t) first];
        // The set gives its steps in ascending order. The replay therefore expects one velocity
        // draw per set step, in step order, mapped as nextFloat * 0.15 + 0.85.
        for (int s : figure)
            ASSERT_EQ (row[(size_t) s], (reference.nextFloat() * 0.15f) + 0.85f);
        // If the generator had drawn even one more value, the two generators would now be out of
        // step and this comparison would fail.
        ASSERT_EQ (random.nextInt(), reference.nextInt());

        // Steps beyond a short length still draw their velocity.
        juce::Random shortRandom (seed), fullRandom (seed);
        // Calls for length 8 and length 16 must leave both generators at the same point, so
        // velocities are drawn for steps past the length as well.
        PatternGenerator::generateSingleTrack (2, "Techno", 8, "", shortRandom);
        PatternGenerator::generateSingleTrack (2, "Techno", 16, "", fullRandom);
        ASSERT_EQ (shortRandom.nextInt(), fullRandom.nextInt());
    }
}

// Over 1000 runs, checks how often a later bar keeps the first bar's figure, and that toms and
// misc never change figure within a call.
TEST (SingleTrackTemplates, BarsVaryTheirFiguresByTheRules)
{
    int sameAsFirst = 0, tomBarsFilled = 0;
    const int runs = 1000;

    for (int i = 1; i <= runs; ++i)
    {
        juce::Random random (spreadSeed (i));
        const auto kick = PatternGenerator::generateSingleTrack (0, "Hip Hop & Rap", 32, "", random);
        // Boom bap kick over two bars: the test counts the runs where bar 1 shows the same figure
        // as bar 0.
        sameAsFirst += barCells (kick, 0) == barCells (kick, 1);

        // Toms and misc keep one figure for the whole call.
        const auto tom = PatternGenerator::generateSingleTrack (4, "Pop", 96, "", random);
        std::set<Figure> tomFigures;
        for (int b = 0; b < 6; ++b)
            if (! barCells (tom, b).empty())
            {
                tomFigures.insert (barCells (tom, b));
                ++tomBarsFilled;
            }
        // All six tom bars either are empty or show one and the same figure.
        ASSERT_LE (tomFigures.size(), 1u);

        const auto misc = PatternGenerator::generateSingleTrack (5, "Techno", 96, "", random);
        // Misc steps drop out individually, so the test collects every step sounded in any bar.
        // That union must still fit inside a single expected techno figure.
        Figure miscUnion;
        for (int b = 0; b < 6; ++b)
            for (int s : barCells (misc, b))
                miscUnion.insert (s);
        bool inOne = false;
        for (const auto& f : expectedFigures (5, techno).figures)
            inOne = inOne || isSubset (miscUnion, f);
        ASSERT_TRUE (inOne);
    }

    // A later bar keeps the first figure unless its 0.5 draw picks another one.
    EXPECT_NEAR (sameAsFirst / (double) runs, 0.5, 0.06);
    // Each run has six tom bars, and about 40% of them should be filled: 2400 of 6000, give or
    // take 180.
    EXPECT_NEAR (tomBarsFilled / (6.0 * runs), 0.4, 0.03);
}

TEST (SingleTrackTemplates, TracksOutsideTheRangeAndFreshSeeding)
{
    // Tracks outside 0 to 6 give a row with every cell 0. After that, the overload without a
    // Random must keep hits between 0.3 and 1.0, the union of all windows: the lowest base is 0.3
    // (misc) and the highest top is 0.8 + 0.2 = 1.0.
    for (int track : { -1, 7, 100 })
    {
        juce::Random random (5);
        const auto row = PatternGenerator::generateSingleTrack (track, "House", 64, "", random);
        for (float v : row)
            EXPECT_EQ (v, 0.0f);
    }

    // The everyday entry point seeds itself: hits lie within the overall 0.3..1 range.
    for (int track = 0; track < 7; ++track)
        for (float v : PatternGenerator::generateSingleTrack (track, "Trap", 96, "trap"))
            EXPECT_TRUE (v == 0.0f || (v >= 0.3f && v <= 1.0f));
}
