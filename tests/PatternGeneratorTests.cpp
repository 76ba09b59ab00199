/*
 * Tests the drum pattern generator. Genre names map to rule sets, and an empty index yields
 * procedural rows whose cells follow each genre's shape. Runs with the same seed repeat exactly.
 * Components stored in a ComponentIndex under the exact genre name replace the procedural rows.
 * Kicks are chosen with weights drawn from the generator's own random sequence. Rows are 96 cells
 * and checked cell by cell; helper checks turn each genre rule into allowed cells and velocity
 * ranges of the form a + b × draw × t. Each test seeds the generator and the index separately, and
 * one check confirms that generation leaves the index's random sequence untouched.
 */
#include "ComponentIndex.h"
#include "PatternGenerator.h"

#include <gtest/gtest.h>
#include <set>

namespace
{
using Type = MidiStemParser::InstrumentType;
using Component = MidiStemParser::ParsedComponent;
using Row = PatternGenerator::Row;
using Pattern = PatternGenerator::GeneratedPattern;

// Temperature passed to every generate call; the velocity checks scale each random span by it, so
// 0.8f turns the kick span of 0.2 into 0.16.
constexpr float t = 0.8f;

// Seeds far apart: nearby seeds start juce::Random off with nearly the same numbers.
juce::int64 spreadSeed (int i)
{
    // The cast to an unsigned type makes the multiplication wrap modulo 2^64 instead of
    // overflowing a signed value; the result is then read back as a signed seed, so i = 0 gives
    // seed 0 and larger i land far apart.
    return (juce::int64) ((juce::uint64) i * 0x9E3779B97F4A7C15ull);
}

// Largest value of a + b * r * t for r below 1.
float top (float a, float b) { return ((0.99999988f * b) * t) + a; }

std::set<int> cellsWhere (const Row& row, float lo, float hi = 2.0f)
{
    std::set<int> cells;
    for (int s = 0; s < 96; ++s)
        if (row[(size_t) s] > lo && row[(size_t) s] < hi)
            cells.insert (s);
    return cells;
}

// Only the listed cells are written, and metadata is recalculated afterwards so the derived data
// matches the velocities the generator reads.
Component makeComponent (const juce::String& name, Type type, std::initializer_list<std::pair<int, float>> hits)
{
    Component c;
    c.name = name;
    c.type = type;
    for (const auto& [cell, v] : hits)
        c.velocities[(size_t) cell] = v;
    MidiStemParser::calculateMetadata (c);
    return c;
}

// Places count hits at start, start + stride and so on, with no range check: callers keep start +
// (count - 1) × stride below 96, for example 32 hits from 0 by 3 end at cell 93.
Component makeEvery (const juce::String& name, Type type, int count, int start, int stride, float v = 0.9f)
{
    Component c;
    c.name = name;
    c.type = type;
    for (int i = 0; i < count; ++i)
        c.velocities[(size_t) (start + i * stride)] = v;
    MidiStemParser::calculateMetadata (c);
    return c;
}

// Allowed kick cells for the first 48 cells; every template begins at cell 0, and the index of
// each entry is the value a draw of nextInt (8) selects.
const std::vector<std::set<int>> kickTemplates = {
    { 0, 9, 15, 16, 18, 24, 33, 39, 42 },
    { 0, 4, 9, 12, 21, 24, 28, 33, 36, 45 },
    { 0, 9, 10, 18, 22, 24, 33, 34, 42, 46 },
    { 0, 9, 12, 24, 33, 36 },
    { 0, 3, 9, 12, 15, 21, 24, 27, 33, 36, 39, 45 },
    { 0, 6, 10, 21, 24, 30, 34, 45 },
    { 0, 4, 12, 15, 24, 28, 36, 39 },
    { 0, 9, 16, 18, 24, 33, 40, 42 },
};

// Counts strictly above the threshold across all rows, matching how totalHits leaves ghosts at or
// below 0.1 out.
int countAbove (const Pattern& p, float threshold)
{
    int n = 0;
    for (const auto& row : p.steps)
        for (float v : row)
            if (v > threshold)
                ++n;
    return n;
}

// Both ends are inclusive, and a cell missing from the row reads as zero and fails any positive
// lower bound, so this also checks that the cells are present.
void expectRange (const Row& row, const std::set<int>& cells, float lo, float hi)
{
    for (int c : cells)
    {
        EXPECT_GE (row[(size_t) c], lo) << "cell " << c;
        EXPECT_LE (row[(size_t) c], hi) << "cell " << c;
    }
}

// Loud kicks must lie in [0.8, about 0.96]. Four on the floor allows nothing but the sixteen cells
// 0, 6, …, 90. Otherwise the first 48 cells must match one template, and the second 48 must match
// another template or the same one with hits nudged by one cell. Quiet kicks may sit only at cells
// 5 or 11 of each 24.
void checkKick (const Row& row, bool fourOnFloor)
{
    const auto strong = cellsWhere (row, 0.1f);
    expectRange (row, strong, 0.8f, top (0.8f, 0.2f));

    if (fourOnFloor)
    {
        std::set<int> beats;
        for (int c = 0; c < 96; c += 6)
            beats.insert (c);
        EXPECT_EQ (cellsWhere (row, 0.0f), beats);
        return;
    }

    // The second half is shifted back by 48 so it can be compared with the same template sets.
    std::set<int> firstHalf, secondHalf;
    for (int c : strong)
        (c < 48 ? firstHalf : secondHalf).insert (c < 48 ? c : c - 48);

    int k = -1;
    for (int i = 0; i < 8; ++i)
        if (firstHalf == kickTemplates[(size_t) i])
            k = i;
    // An assert inside a helper returns from the helper only, so the calling test carries on with
    // the next seed.
    ASSERT_GE (k, 0) << "first two bars are no kick template";

    // A different template in the second half ends the check there; only a repeat of template k
    // must stay within one cell of it.
    bool otherTemplate = false;
    for (int i = 0; i < 8; ++i)
        if (i != k && secondHalf == kickTemplates[(size_t) i])
            otherTemplate = true;

    // Both directions are checked, so no second-half hit strays and no template cell is dropped;
    // an exact repeat of template k passes as well.
    if (! otherTemplate)
    {
        // Template k again, each hit moved by at most one cell.
        for (int c : secondHalf)
        {
            bool near = false;
            for (int d : kickTemplates[(size_t) k])
                near = near || std::abs (c - d) <= 1;
            EXPECT_TRUE (near) << "second-half kick at " << c;
        }
        for (int d : kickTemplates[(size_t) k])
            EXPECT_TRUE (secondHalf.count (d) || secondHalf.count (d - 1) || secondHalf.count (d + 1))
                << "template cell " << d << " lost";
    }

    // Ghost kicks in (0, 0.1) must sit at cell 5 or 11 of each 24 and lie in [0.04, about 0.064].
    for (int c : cellsWhere (row, 0.0f, 0.1f))
    {
        EXPECT_TRUE (c % 24 == 5 || c % 24 == 11) << "ghost kick at " << c;
        EXPECT_GE (row[(size_t) c], 0.04f);
        EXPECT_LE (row[(size_t) c], top (0.04f, 0.03f));
    }
}

// Builds the expected main and ghost cells for each block of 24. With a backbeat, block 1 has
// mains at 30 and 42 and ghosts at 27, 28, 32, 39, 40 and also 45, because blocks 1 and 3 add cell
// 21. Without a backbeat, block 1 has a main at 36 and ghosts at 33 to 35.
void checkSnare (const Row& row, bool backbeat)
{
    std::set<int> mains, ghostPlaces;
    for (int b = 0; b < 4; ++b)
    {
        if (backbeat)
        {
            mains.insert ({ 24 * b + 6, 24 * b + 18 });
            ghostPlaces.insert ({ 24 * b + 3, 24 * b + 4, 24 * b + 8, 24 * b + 15, 24 * b + 16 });
            if (b == 1 || b == 3)
                ghostPlaces.insert (24 * b + 21);
        }
        else
        {
            mains.insert (24 * b + 12);
            ghostPlaces.insert ({ 24 * b + 9, 24 * b + 10, 24 * b + 11 });
        }
    }

    // Every main must be present and loud, within [0.85, about 0.97].
    expectRange (row, mains, 0.85f, top (0.85f, 0.15f));

    for (int c : cellsWhere (row, 0.0f))
    {
        if (mains.count (c))
            continue;

        const float v = row[(size_t) c];
        // Cell 93 is also a ghost place; a loud hit there is accepted only as a main scaled by
        // 0.8, giving [0.68, about 0.78].
        if (backbeat && c == 93 && v > 0.1f)
        {
            EXPECT_GE (v, 0.85f * 0.8f);
            EXPECT_LE (v, top (0.85f, 0.15f) * 0.8f);
            continue;
        }

        // Any other sounding cell must be a ghost place with a velocity in [0.03, about 0.054].
        EXPECT_TRUE (ghostPlaces.count (c)) << "snare hit at " << c;
        EXPECT_GE (v, 0.03f);
        EXPECT_LE (v, top (0.03f, 0.03f));
    }
}

// The density string comes from the genre rules. There are 32 eighth cells (multiples of 3), and
// 16 of them are off-beat eighths (s % 6 == 3); each density allows its own set of cells and
// ranges.
void checkClosedHats (const Row& row, const juce::String& density)
{
    const auto hits = cellsWhere (row, 0.0f);
    std::set<int> eighths, offEighths;
    for (int s = 0; s < 96; s += 3)
    {
        eighths.insert (s);
        if (s % 6 == 3)
            offEighths.insert (s);
    }

    if (density == "very_dense")
    {
        // At least 65 of the 96 cells sound. On-beat cells lie in [0.5, about 0.82], and all other
        // cells lie in the same range scaled by 0.6.
        EXPECT_GE (hits.size(), 65u);
        for (int s : hits)
        {
            if (s % 6 == 0)
                expectRange (row, { s }, 0.5f, top (0.5f, 0.4f));
            else
                expectRange (row, { s }, 0.5f * 0.6f, top (0.5f, 0.4f) * 0.6f);
        }
    }
    else if (density == "dense")
    {
        for (int s : eighths)
        {
            ASSERT_TRUE (hits.count (s)) << "missing eighth " << s;
            // The on-beat eighths and the off-beat eighths have separate ranges; cells 45 and 93
            // (cell 21 of blocks 1 and 3) are present but their velocity is not checked.
            if (s % 6 == 0)
                expectRange (row, { s }, 0.75f, top (0.75f, 0.15f));
            else if (! ((s / 24 == 1 || s / 24 == 3) && s % 24 == 21))
                expectRange (row, { s }, 0.55f, top (0.55f, 0.2f));
        }
        // Each block of 24 may add one extra at cell 5 or 11 with a velocity in [0.35, 0.45]. In
        // blocks 1 and 3 it may also add a fill at cells 19, 20 and 22 with the exact values 0.4,
        // 0.35 and 0.45, all three cells or none.
        for (int b = 0; b < 4; ++b)
        {
            const int base = 24 * b;
            for (int extra : { base + 5, base + 11 })
                if (hits.count (extra))
                    expectRange (row, { extra }, 0.35f, 0.45f);
            EXPECT_FALSE (hits.count (base + 5) && hits.count (base + 11));

            const bool fill = hits.count (base + 19) > 0;
            EXPECT_TRUE (! fill || b == 1 || b == 3);
            EXPECT_EQ (hits.count (base + 20) > 0, fill);
            EXPECT_EQ (hits.count (base + 22) > 0, fill);
            if (fill)
            {
                EXPECT_EQ (row[(size_t) (base + 19)], 0.4f);
                EXPECT_EQ (row[(size_t) (base + 20)], 0.35f);
                EXPECT_EQ (row[(size_t) (base + 22)], 0.45f);
            }
        }
        // The upper bound is 32 eighths, plus at most one extra in each of the four blocks, plus
        // three fill cells in each of two blocks, which gives 42.
        EXPECT_LE (hits.size(), eighths.size() + 4 + 6);
    }
    else if (density == "sparse")
    {
        // Sparse hats are exactly the 16 off-beat eighths, each in [0.6, about 0.76].
        EXPECT_EQ (hits, offEighths);
        expectRange (row, hits, 0.6f, top (0.6f, 0.2f));
    }
    else
    {
        // Any other density has exactly the 32 eighths, with on-beat cells starting at 0.65 and
        // off-beat cells at 0.5, and a span of 0.15 × t.
        EXPECT_EQ (hits, eighths);
        for (int s : hits)
            expectRange (row, { s }, s % 6 == 0 ? 0.65f : 0.5f, top (s % 6 == 0 ? 0.65f : 0.5f, 0.15f));
    }
}

// Every sounding open hat must sit on an allowed cell for its density, with a velocity in [0.6,
// about 0.84]; having no open hats passes.
void checkOpenHats (const Row& row, const juce::String& density)
{
    const auto hits = cellsWhere (row, 0.0f);
    std::set<int> allowed;

    // Sparse allows cell 6 of each block and dense allows cell 9 plus 45, 93 and 48. Other
    // densities allow cell 9 or cell 21 of a block but not both.
    if (density == "sparse")
        allowed = { 6, 30, 54, 78 };
    else if (density == "dense")
        allowed = { 9, 33, 57, 81, 45, 93, 48 };
    else
        for (int b = 0; b < 4; ++b)
        {
            allowed.insert ({ 24 * b + 9, 24 * b + 21 });
            EXPECT_FALSE (hits.count (24 * b + 9) && hits.count (24 * b + 21));
        }

    for (int s : hits)
    {
        EXPECT_TRUE (allowed.count (s)) << "open hat at " << s;
        // Cell 48 is the only place the range is scaled by 0.8.
        if (s == 48)
            expectRange (row, { s }, 0.6f * 0.8f, top (0.6f, 0.3f) * 0.8f);
        else
            expectRange (row, { s }, 0.6f, top (0.6f, 0.3f));
    }
}
} // namespace

// Genre lookup matches the exact string: "UKG" and "UK Garage" share one rule set, while "ukg",
// "HipHop " with a trailing space, the empty string and an unknown name all get the defaults
// (medium hats, 6 kicks, downbeat and backbeat on).
TEST (PatternGeneratorRules, GenreTable)
{
    struct Case
    {
        const char* genre;
        const char* hats;
        int minKick;
        bool downbeat, backbeat, fourOnFloor, extraPerc;
    };

    const Case cases[] = {
        { "HipHop", "dense", 7, true, false, false, true },
        { "House", "dense", 16, true, true, true, true },
        { "Pop", "medium", 6, true, true, false, true },
        { "Techno", "very_dense", 16, true, true, true, true },
        { "Trap", "very_dense", 5, false, false, false, true },
        { "UKG", "sparse", 6, false, true, false, false },
        { "UK Garage", "sparse", 6, false, true, false, false },
        { "ukg", "medium", 6, true, true, false, true },
        { "HipHop ", "medium", 6, true, true, false, true },
        { "", "medium", 6, true, true, false, true },
        { "Hip Hop & Rap", "medium", 6, true, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.genre);
        const auto rules = PatternGenerator::getGenreRules (c.genre);
        EXPECT_EQ (rules.hatDensity, juce::String (c.hats));
        EXPECT_EQ (rules.minKickHits, c.minKick);
        EXPECT_EQ (rules.downbeatKick, c.downbeat);
        EXPECT_EQ (rules.backbeatSnare, c.backbeat);
        EXPECT_EQ (rules.fourOnFloor, c.fourOnFloor);
        EXPECT_EQ (rules.extraPerc, c.extraPerc);
    }

    ComponentIndex index;
    PatternGenerator generator (&index);
    // The size is checked before the lookups, so an extra or missing density key fails here.
    EXPECT_EQ (generator.densityMap.size(), 5u);
    EXPECT_EQ (generator.densityMap["sparse"], 0.1f);
    EXPECT_EQ (generator.densityMap["light"], 0.15f);
    EXPECT_EQ (generator.densityMap["medium"], 0.25f);
    EXPECT_EQ (generator.densityMap["dense"], 0.5f);
    EXPECT_EQ (generator.densityMap["very_dense"], 0.85f);
}

// With an empty index every row is procedural. Each genre, including "Dubstep", which gets the
// default rules, is checked over 60 spread seeds against the shape its rules call for, and the
// last two rows stay silent.
TEST (PatternGeneratorProcedural, EveryGenreHasItsShape)
{
    const char* genres[] = { "HipHop", "House", "Pop", "Techno", "Trap", "UKG", "UK Garage", "Dubstep", "ukg" };

    for (const char* genre : genres)
    {
        const auto rules = PatternGenerator::getGenreRules (genre);
        ComponentIndex index;
        PatternGenerator generator (&index);

        for (int seed = 1; seed <= 60; ++seed)
        {
            SCOPED_TRACE (juce::String (genre) + " seed " + juce::String (seed));
            // Both objects get the same seed so that the final check can tell whether generation
            // drew from the index's sequence.
            generator.setRandomSeed (spreadSeed (seed));
            index.setRandomSeed (spreadSeed (seed));

            const auto p = generator.generate (genre, t);

            EXPECT_EQ (p.sourceLabels, juce::StringArray ({ "procedural_kick", "procedural_snare",
                                                            "procedural_closed_hh", "procedural_open_hh" }));
            EXPECT_EQ (p.genre, juce::String (genre));
            EXPECT_EQ (p.temperature, t);
            // totalHits counts only cells above 0.1, so ghost kicks and snares are left out.
            EXPECT_EQ (p.totalHits, countAbove (p, 0.1f));
            EXPECT_TRUE (cellsWhere (p.steps[4], 0.0f).empty());
            EXPECT_TRUE (cellsWhere (p.steps[5], 0.0f).empty());

            checkKick (p.steps[0], rules.fourOnFloor);
            checkSnare (p.steps[1], rules.backbeatSnare);
            checkClosedHats (p.steps[2], rules.hatDensity);
            checkOpenHats (p.steps[3], rules.hatDensity);

            // Only the generator's own numbers were drawn.
            juce::Random untouched (spreadSeed (seed));
            // A fresh Random with the same seed gives the first draw the index would give if
            // generation had drawn nothing from it.
            EXPECT_EQ (index.random.nextInt(), untouched.nextInt());
        }
    }
}

TEST (PatternGeneratorProcedural, DrawsFollowTheGeneratorsSequence)
{
    ComponentIndex index;
    PatternGenerator generator (&index);

    // Four on the floor: the first sixteen draws are the kick velocities, beat by beat.
    generator.setRandomSeed (4242);
    // With seed 4242, generating House makes the kick the first consumer of draws: cell 0 gets the
    // first nextFloat, cell 6 the second, and so on, each scaled as 0.8 + 0.2 × r × t.
    const auto house = generator.generate ("House", t);
    juce::Random reference (4242);
    for (int c = 0; c < 96; c += 6)
        EXPECT_EQ (house.steps[0][(size_t) c], ((reference.nextFloat() * 0.2f) * t) + 0.8f) << c;

    // Otherwise the first draw picks the template of the first two bars; all eight occur.
    std::set<int> templatesSeen;
    // 200 spread seeds are enough to reach every one of the eight templates, which the last check
    // of this test requires.
    for (int seed = 1; seed <= 200; ++seed)
    {
        generator.setRandomSeed (spreadSeed (seed));
        const auto p = generator.generate ("Trap", t);
        juce::Random ref (spreadSeed (seed));
        // The first draw of nextInt (8) picks the template. The next draw, nextFloat, gives the
        // velocity of cell 0, so the template choice consumes exactly one draw.
        const int k = ref.nextInt (8);

        std::set<int> firstHalf;
        for (int c : cellsWhere (p.steps[0], 0.1f))
            if (c < 48)
                firstHalf.insert (c);
        // Ghost kicks lie below 0.1 and are left out, so the first half must equal the chosen
        // template exactly.
        ASSERT_EQ (firstHalf, kickTemplates[(size_t) k]) << "seed " << seed;
        EXPECT_EQ (p.steps[0][0], ((ref.nextFloat() * 0.2f) * t) + 0.8f);
        templatesSeen.insert (k);
    }
    EXPECT_EQ (templatesSeen.size(), 8u);
}

// Reseeding reproduces a run exactly, while a second call without reseeding continues the sequence
// and differs, as does another seed. Only Pop has indexed parts, so HipHop and Techno exercise the
// procedural path.
TEST (PatternGeneratorProcedural, SeededRunsRepeatAndUnseededRunsMoveOn)
{
    ComponentIndex index;
    index.addComponent ("p", "Pop", makeEvery ("perc.mid", Type::PERC, 8, 1, 12));
    index.addComponent ("p", "Pop", makeEvery ("clap.mid", Type::CLAP, 4, 18, 24));
    index.addComponent ("p", "Pop", makeEvery ("snare.mid", Type::SNARE, 8, 6, 12));
    PatternGenerator generator (&index);

    for (const char* genre : { "Pop", "HipHop", "Techno" })
    {
        generator.setRandomSeed (77);
        index.setRandomSeed (78);
        const auto a = generator.generate (genre, t);
        // The second call continues from where the first call left the generator's sequence.
        const auto b = generator.generate (genre, t);

        generator.setRandomSeed (77);
        index.setRandomSeed (78);
        const auto again = generator.generate (genre, t);

        EXPECT_EQ (a.steps, again.steps) << genre;
        EXPECT_EQ (a.sourceLabels, again.sourceLabels) << genre;
        EXPECT_EQ (a.totalHits, again.totalHits) << genre;
        EXPECT_NE (a.steps, b.steps) << genre;

        generator.setRandomSeed (79);
        EXPECT_NE (generator.generate (genre, t).steps, a.steps) << genre;
    }
}

// Every component type is indexed, so kick, snare, ghost snare, closed hat and open hat always
// come from the index, in that order. Percussion, tom and clap are optional and follow in that
// order, and the test tallies how often each appears over 300 seeds.
TEST (PatternGeneratorComponents, IndexedPartsReplaceProceduralOnes)
{
    const auto kick = makeEvery ("kick.mid", Type::KICK, 16, 0, 6);
    const auto snare = makeComponent ("snare.mid", Type::SNARE, { { 6, 0.9f }, { 18, 0.5f }, { 30, 0.9f } });
    const auto ghost = makeComponent ("ghost.mid", Type::GHOST_SNARE, { { 4, 1.0f }, { 6, 1.0f } });
    const auto hat = makeEvery ("hat.mid", Type::CH_HAT, 32, 0, 3, 0.7f);
    const auto open = makeComponent ("open.mid", Type::OP_HAT, { { 9, 0.6f } });
    const auto perc = makeComponent ("perc.mid", Type::PERC, { { 2, 0.5f }, { 14, 0.9f } });
    const auto tom = makeComponent ("tom.mid", Type::TOM, { { 14, 1.0f }, { 20, 0.5f } });
    const auto clap = makeComponent ("clap.mid", Type::CLAP, { { 18, 1.0f }, { 42, 0.1f }, { 66, 1.0f } });

    for (const char* genre : { "House", "UKG" })
    {
        ComponentIndex index;
        for (const auto* c : { &kick, &snare, &ghost, &hat, &open, &perc, &tom, &clap })
            index.addComponent ("pack", genre, *c);
        PatternGenerator generator (&index);
        // House allows extra percussion and UKG does not, which decides which tallies must stay at
        // zero.
        const bool extraPerc = PatternGenerator::getGenreRules (genre).extraPerc;

        int withClap = 0, withTom = 0, withPerc = 0;
        const int runs = 300;

        for (int seed = 1; seed <= runs; ++seed)
        {
            SCOPED_TRACE (juce::String (genre) + " seed " + juce::String (seed));
            generator.setRandomSeed (spreadSeed (seed));
            // The index is seeded apart from the generator so that the two sequences differ.
            index.setRandomSeed (spreadSeed (seed + 1000));
            const auto p = generator.generate (genre, t);
            const auto& labels = p.sourceLabels;

            ASSERT_GE (labels.size(), 5);
            EXPECT_EQ (labels[0], "kick.mid");
            EXPECT_EQ (labels[1], "snare.mid");
            EXPECT_EQ (labels[2], "ghost.mid");
            EXPECT_EQ (labels[3], "hat.mid");
            EXPECT_EQ (labels[4], "open.mid");

            const bool hasPerc = labels.contains ("perc.mid");
            const bool hasTom = labels.contains ("tom.mid");
            const bool hasClap = labels.contains ("clap.mid");
            withPerc += hasPerc;
            withTom += hasTom;
            withClap += hasClap;

            juce::StringArray expectedLabels ({ "kick.mid", "snare.mid", "ghost.mid", "hat.mid", "open.mid" });
            if (hasPerc) expectedLabels.add ("perc.mid");
            if (hasTom) expectedLabels.add ("tom.mid");
            if (hasClap) expectedLabels.add ("clap.mid");
            // Comparing the whole array also rules out any extra or repeated label.
            EXPECT_EQ (labels, expectedLabels);

            // Kick, hat and open hat rows are copied unchanged from their components.
            EXPECT_EQ (p.steps[0], kick.velocities);
            EXPECT_EQ (p.steps[2], hat.velocities);
            EXPECT_EQ (p.steps[3], open.velocities);

            // Snare row: the snare, ghosts at 0.06 and, when taken, the clap at 0.7.
            Row snareRow = snare.velocities;
            for (size_t s = 0; s < 96; ++s)
            {
                // The maximum is taken cell by cell. Cell 4 gets 0.06 from the ghost, cell 6 keeps
                // the snare's 0.9 over the ghost's 0.06, and when the clap is taken, cell 18
                // becomes 0.7 instead of the snare's 0.5.
                snareRow[s] = std::max (snareRow[s], 0.06f * ghost.velocities[s]);
                if (hasClap)
                    snareRow[s] = std::max (snareRow[s], 0.7f * clap.velocities[s]);
            }
            EXPECT_EQ (p.steps[1], snareRow);

            // Percussion row: percussion as it is, toms at 0.8; never the clap.
            Row percRow {};
            for (size_t s = 0; s < 96; ++s)
            {
                if (hasPerc) percRow[s] = std::max (percRow[s], perc.velocities[s]);
                // At cell 14 the percussion's 0.9 beats the tom's 0.8 × 1.0, and cell 20 gets 0.4
                // from 0.8 × 0.5; the clap never enters this row.
                if (hasTom) percRow[s] = std::max (percRow[s], 0.8f * tom.velocities[s]);
            }
            EXPECT_EQ (p.steps[4], percRow);
            EXPECT_TRUE (cellsWhere (p.steps[5], 0.0f).empty());
            // Hits at or below 0.1 are left out of the count, so the ghost's 0.06 and the clap's
            // 0.07 at cell 42 are not counted.
            EXPECT_EQ (p.totalHits, countAbove (p, 0.1f));
        }

        if (extraPerc)
        {
            // Percussion 74 % of the time, toms 0.74 x 0.24, claps half the time.
            EXPECT_NEAR (withPerc / (double) runs, 0.74, 0.08);
            EXPECT_NEAR (withTom / (double) runs, 0.74 * 0.24, 0.07);
        }
        else
        {
            EXPECT_EQ (withPerc, 0);
            EXPECT_EQ (withTom, 0);
        }
        // The clap rate is checked for both genres, whether or not the genre allows extra
        // percussion.
        EXPECT_NEAR (withClap / (double) runs, 0.5, 0.1);
    }
}

// Components serve only the genre string they were added under, so "Techno", "house" and "House "
// fall back to procedural rows. House itself takes kick and hat from the index and fills snare and
// open hat procedurally; a generator with no index still produces kick and snare hits.
TEST (PatternGeneratorComponents, OnlyTheRequestedGenreServes)
{
    ComponentIndex index;
    index.addComponent ("p", "House", makeEvery ("kick.mid", Type::KICK, 16, 0, 6));
    index.addComponent ("p", "House", makeEvery ("hat.mid", Type::CH_HAT, 32, 0, 3));

    const juce::StringArray procedural ({ "procedural_kick", "procedural_snare", "procedural_closed_hh",
                                          "procedural_open_hh" });

    PatternGenerator generator (&index);
    for (const char* genre : { "Techno", "house", "House " })
        EXPECT_EQ (generator.generate (genre, t).sourceLabels, procedural) << genre;

    const auto house = generator.generate ("House", t);
    EXPECT_EQ (house.sourceLabels,
               juce::StringArray ({ "kick.mid", "procedural_snare", "hat.mid", "procedural_open_hh" }));

    PatternGenerator detached (nullptr);
    const auto p = detached.generate ("House", t);
    EXPECT_EQ (p.sourceLabels, procedural);
    EXPECT_FALSE (cellsWhere (p.steps[0], 0.1f).empty());
    EXPECT_FALSE (cellsWhere (p.steps[1], 0.1f).empty());
}

// Kick weights are (0.8 + 0.4 × r) × (1 + 0.02 × hits), times 1.5 when the kick has a downbeat and
// the genre asks for one. Only kicks with at least minKickHits hits compete, unless none do, in
// which case all compete.
TEST (PatternGeneratorComponents, KickChoiceRules)
{
    // Kick weights come from the generator's own draws: check the choice exactly.
    {
        ComponentIndex index;
        // HipHop needs 7 hits, so this 4-hit kick never competes and takes no weight draw.
        index.addComponent ("p", "HipHop", makeEvery ("few.mid", Type::KICK, 4, 0, 24));     // below 7 hits
        index.addComponent ("p", "HipHop", makeEvery ("mid.mid", Type::KICK, 8, 3, 12));     // no downbeat
        index.addComponent ("p", "HipHop", makeEvery ("many.mid", Type::KICK, 20, 0, 4));    // downbeat
        PatternGenerator generator (&index);

        std::set<juce::String> chosen;
        for (int seed = 1; seed <= 200; ++seed)
        {
            juce::Random ref (spreadSeed (seed));
            // The mid kick has 8 hits and no downbeat, giving 1.16 × [0.8, 1.2). The many kick has
            // 20 hits and a cell-0 downbeat, giving 1.4 × 1.5 × [0.8, 1.2).
            const float w1 = (0.8f + 0.4f * ref.nextFloat()) * ((1.0f + 0.02f * 8.0f) * 1.0f);
            const float w2 = (0.8f + 0.4f * ref.nextFloat()) * ((1.0f + 0.02f * 20.0f) * 1.5f);
            const float x = (w1 + w2) * ref.nextFloat();
            // Candidates are taken in insertion order, so the first kick wins when its weight
            // reaches the third draw x, which is scaled by the total weight.
            const juce::String expected = w1 >= x ? "mid.mid" : "many.mid";

            generator.setRandomSeed (spreadSeed (seed));
            const auto p = generator.generate ("HipHop", t);
            ASSERT_EQ (p.sourceLabels[0], expected) << "seed " << seed;
            chosen.insert (p.sourceLabels[0]);
        }
        EXPECT_EQ (chosen, (std::set<juce::String> { "mid.mid", "many.mid" }));
    }

    struct Case
    {
        const char* what;
        const char* genre;
        std::vector<Component> kicks;
        const char* favoured;
        double minShare, maxShare;
    };

    // The ranges follow from the weights. Eight and twelve hits give 1.16 and 1.24, about 52 % for
    // twelve. A downbeat HipHop kick gets 1.74 against 1.16, about 60 %. Under Trap the two
    // weights are equal, about 50 %.
    const Case cases[] = {
        // Only kicks with at least 16 hits compete for House.
        { "minimum hits", "House",
          { makeEvery ("sparse.mid", Type::KICK, 8, 0, 12), makeEvery ("full.mid", Type::KICK, 16, 0, 6) },
          "full.mid", 1.0, 1.0 },
        // None reaches 16: both compete, the busier one a little more often.
        { "none qualifies", "Techno",
          { makeEvery ("eight.mid", Type::KICK, 8, 0, 12), makeEvery ("twelve.mid", Type::KICK, 12, 0, 8) },
          "twelve.mid", 0.48, 0.60 },
        // A downbeat weighs 1.5 where the genre asks for it, and nothing extra where it does not.
        { "downbeat asked", "HipHop",
          { makeEvery ("off.mid", Type::KICK, 8, 3, 12), makeEvery ("down.mid", Type::KICK, 8, 0, 12) },
          "down.mid", 0.55, 0.65 },
        { "downbeat ignored", "Trap",
          { makeEvery ("off.mid", Type::KICK, 8, 3, 12), makeEvery ("down.mid", Type::KICK, 8, 0, 12) },
          "down.mid", 0.45, 0.55 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ComponentIndex index;
        for (const auto& k : c.kicks)
            index.addComponent ("p", c.genre, k);
        PatternGenerator generator (&index);
        // Seeded once, so the 3000 runs walk one continuous sequence and the shares are
        // repeatable.
        generator.setRandomSeed (555);

        const int runs = 3000;
        int favoured = 0;
        for (int i = 0; i < runs; ++i)
            favoured += generator.generate (c.genre, t).sourceLabels[0] == c.favoured;

        EXPECT_GE (favoured / (double) runs, c.minShare);
        EXPECT_LE (favoured / (double) runs, c.maxShare);
    }
}
