/*
 * Checks MidiStemParser's metadata, measured from a 96-cell velocity grid of four 24-cell bars
 * with a quarter note every 6 cells. Also checks ComponentIndex, which stores components per exact
 * genre and instrument type and picks among them. Lookups return pointers into the index's
 * components in storage order, through a genre-to-type-to-indices map that rebuildGenreIndex
 * recomputes. Random picks are compared draw for draw with a juce::Random given the same seed, so
 * any change in how many numbers a choice uses, or in their order, shows here.
 */
#include "ComponentIndex.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

namespace
{
using Type = MidiStemParser::InstrumentType;
using Component = MidiStemParser::ParsedComponent;

// A component with `count` hits of velocity v spread from cell `start` in steps of `stride`.
Component makeSpread (const juce::String& name, Type type, int count, int start = 0, int stride = 1, float v = 0.8f)
{
    // Cells wrap at 96, so a stride and count that revisit a cell give fewer hits. For example,
    // count 24, start 1 and stride 4 set cells 1, 5, ..., 93: 24 hits, density 0.25, none on a
    // backbeat cell.
    Component c;
    c.name = name;
    c.type = type;
    for (int i = 0; i < count; ++i)
        c.velocities[(size_t) ((start + i * stride) % 96)] = v;
    MidiStemParser::calculateMetadata (c);
    return c;
}
// Seeds far apart: nearby seeds start juce::Random off with nearly the same numbers.
juce::int64 spreadSeed (int i)
{
    // The multiplication is unsigned, so it wraps modulo 2^64 with defined behaviour before the
    // cast back to a signed seed.
    return (juce::int64) ((juce::uint64) i * 0x9E3779B97F4A7C15ull);
}

// A component of `count` hits that avoids every backbeat cell.
Component makeWithoutBackbeat (const juce::String& name, Type type, int count)
{
    Component c;
    c.name = name;
    c.type = type;
    // Backbeat cells are those with cell % 12 == 6, beats two and four of each bar. That leaves 88
    // of the 96 cells, so a count above 88 still gives only 88 hits.
    for (int cell = 0; cell < 96 && count > 0; ++cell)
        if (cell % 12 != 6)
        {
            c.velocities[(size_t) cell] = 0.8f;
            --count;
        }
    MidiStemParser::calculateMetadata (c);
    return c;
}
} // namespace

// Syncopation is the share of hits off the quarter-note cells (multiples of 6), weak hits
// included: cells 0, 3, 8 and 13 give 3 of 4, that is 0.75.
TEST (ComponentMetadata, MeasuresFromVelocities)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> hits;
        int hitCount;
        float meanVelocity;
        bool downbeat, backbeat;
        float syncopation;
    };

    // Four quarter notes per bar, at cells 0, 6, 12 and 18 of each 24-cell bar: 16 hits, all on
    // the beat, with cells 6 and 18 as backbeats.
    std::vector<std::pair<int, float>> quarters;
    for (int bar = 0; bar < 4; ++bar)
        for (int beat : { 0, 6, 12, 18 })
            quarters.push_back ({ bar * 24 + beat, 1.0f });

    // Hits of 0.2 count toward hitCount and the mean (0.8/3 from 0.2, 0.2 and 0.4), but not as a
    // downbeat on cell 0 or a backbeat on cell 6. A hit of 0.5 on cell 90 does count as a
    // backbeat. An empty grid gives zeros with no division by a hit count of zero.
    const Case cases[] = {
        { "quarter notes", quarters, 16, 1.0f, true, true, 0.0f },
        { "empty", {}, 0, 0.0f, false, false, 0.0f },
        { "thresholds are strict", { { 0, 0.2f }, { 6, 0.2f }, { 1, 0.4f } }, 3, 0.8f / 3.0f, false, false, 1.0f / 3.0f },
        { "late backbeat only", { { 90, 0.5f }, { 93, 0.5f } }, 2, 0.5f, false, true, 0.5f },
        { "off-beat cells", { { 0, 1.0f }, { 3, 0.5f }, { 8, 0.5f }, { 13, 0.5f } }, 4, 0.625f, true, false, 0.75f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Component comp;
        for (const auto& [cell, v] : c.hits)
            comp.velocities[(size_t) cell] = v;
        MidiStemParser::calculateMetadata (comp);

        EXPECT_EQ (comp.hitCount, c.hitCount);
        // Density is the number of hits over the 96 cells.
        EXPECT_FLOAT_EQ (comp.density, (float) c.hitCount / 96.0f);
        EXPECT_FLOAT_EQ (comp.meanVelocity, c.meanVelocity);
        EXPECT_EQ (comp.hasDownbeat, c.downbeat);
        EXPECT_EQ (comp.hasBackbeat, c.backbeat);
        EXPECT_FLOAT_EQ (comp.syncopation, c.syncopation);
    }
}

TEST (ComponentMetadata, TypeNames)
{
    const std::pair<Type, const char*> names[] = {
        { Type::KICK, "Kick" }, { Type::SNARE, "Snare" }, { Type::GHOST_SNARE, "Ghost Snare" },
        { Type::CH_HAT, "Closed HH" }, { Type::OP_HAT, "Open HH" }, { Type::CLAP, "Clap" },
        { Type::TOM, "Tom" }, { Type::PERC, "Percussion" }, { Type::UNKNOWN, "Unknown" },
    };

    for (const auto& [type, name] : names)
        EXPECT_EQ (MidiStemParser::getInstrumentTypeName (type), juce::String (name));

    // A value outside the enum also maps to "Unknown".
    EXPECT_EQ (MidiStemParser::getInstrumentTypeName (static_cast<Type> (42)), juce::String ("Unknown"));
}

// Genre matching is exact and case-sensitive: "hiphop", and "HipHop " with a trailing space, are
// keys separate from "HipHop".
TEST (ComponentIndex, LooksUpByExactGenreAndTypeInStorageOrder)
{
    ComponentIndex index;
    index.addComponent ("p1", "HipHop", makeSpread ("k1.mid", Type::KICK, 4));
    index.addComponent ("p1", "HipHop", makeSpread ("s1.mid", Type::SNARE, 4));
    index.addComponent ("p2", "hiphop", makeSpread ("k2.mid", Type::KICK, 4));
    index.addComponent ("p2", "HipHop", makeSpread ("k3.mid", Type::KICK, 4));

    const auto kicks = index.getComponents ("HipHop", Type::KICK);
    ASSERT_EQ (kicks.size(), 2u);
    EXPECT_EQ (kicks[0]->name, "k1.mid");
    EXPECT_EQ (kicks[1]->name, "k3.mid");
    // Results point into index.components rather than to copies.
    EXPECT_EQ (kicks[0], &index.components[0].component);

    EXPECT_EQ (index.getComponents ("hiphop", Type::KICK).size(), 1u);
    EXPECT_TRUE (index.getComponents ("HipHop", Type::CLAP).empty());
    EXPECT_TRUE (index.getComponents ("House", Type::KICK).empty());
    EXPECT_TRUE (index.getComponents ("HipHop ", Type::KICK).empty());

    // Genres come back sorted by character code, so "HipHop" and "House" come before "hiphop"
    // regardless of the order they were added in.
    EXPECT_EQ (index.getGenres(), juce::StringArray ({ "HipHop", "hiphop" }));
    EXPECT_EQ (index.components[3].packId, "p2");
    EXPECT_EQ (index.components[3].genre, "HipHop");

    // Entries appended straight to the store are listed once the map is rebuilt, in the same
    // layout that adding them one by one gives.
    const auto incremental = index.genreIndex;
    index.rebuildGenreIndex();
    EXPECT_EQ (index.genreIndex, incremental);

    // Appending to components directly bypasses genreIndex, so the new entry stays invisible until
    // the rebuild, after which it sits at storage index 4.
    index.components.push_back ({ "p3", "House", makeSpread ("h.mid", Type::CH_HAT, 8) });
    EXPECT_TRUE (index.getComponents ("House", Type::CH_HAT).empty());
    index.rebuildGenreIndex();
    EXPECT_EQ (index.genreIndex["House"][Type::CH_HAT], std::vector<size_t> ({ 4 }));
    EXPECT_EQ (index.getGenres(), juce::StringArray ({ "HipHop", "House", "hiphop" }));
}

// With no candidate, neither chooser uses a random number, so the next int still equals the first
// int of a fresh generator seeded with 99.
TEST (ComponentIndex, ChoicesWithoutCandidatesDrawNothing)
{
    ComponentIndex index;
    index.addComponent ("p", "House", makeSpread ("k.mid", Type::KICK, 16));
    index.setRandomSeed (99);

    EXPECT_EQ (index.selectCompatible ("House", Type::SNARE, 0.5f, true), nullptr);
    EXPECT_EQ (index.selectCompatible ("Techno", Type::KICK, 0.5f, false), nullptr);
    EXPECT_EQ (index.pickUniform ("House", Type::CLAP), nullptr);

    juce::Random reference (99);
    EXPECT_EQ (index.random.nextInt(), reference.nextInt());
}

// Even a lone candidate costs two floats, one to jitter its weight and one for the threshold. It
// is chosen however far its density (90/96) lies from the target of 0.
TEST (ComponentIndex, SingleCandidateIsReturnedAfterTwoDraws)
{
    ComponentIndex index;
    index.addComponent ("p", "Pop", makeSpread ("only.mid", Type::SNARE, 90));

    for (bool preferBackbeat : { false, true })
    {
        index.setRandomSeed (7);
        const auto* chosen = index.selectCompatible ("Pop", Type::SNARE, 0.0f, preferBackbeat);
        ASSERT_NE (chosen, nullptr);
        EXPECT_EQ (chosen->name, "only.mid");

        juce::Random reference (7);
        reference.nextFloat();
        reference.nextFloat();
        EXPECT_EQ (index.random.nextInt(), reference.nextInt());
    }
}

TEST (ComponentIndex, WeightedChoiceFollowsDrawsExactly)
{
    // Three candidates: densities 0.25, 0.5 (with backbeat) and 0.75; target 0.5, preferring
    // backbeats. Each seed's choice must match the weights worked out from the same draws.
    ComponentIndex index;
    // a has 24 hits from cell 1 every 4 cells: density 0.25, no backbeat. b hits every even cell:
    // density 0.5, backbeats included. c has 72 hits that avoid the backbeats: density 0.75.
    index.addComponent ("p", "Pop", makeSpread ("a.mid", Type::SNARE, 24, 1, 4));
    index.addComponent ("p", "Pop", makeSpread ("b.mid", Type::SNARE, 48, 0, 2));
    index.addComponent ("p", "Pop", makeWithoutBackbeat ("c.mid", Type::SNARE, 72));

    const auto candidates = index.getComponents ("Pop", Type::SNARE);
    ASSERT_FALSE (candidates[0]->hasBackbeat);
    ASSERT_TRUE (candidates[1]->hasBackbeat);
    ASSERT_FALSE (candidates[2]->hasBackbeat);

    // Each start weight is a density weight (1 for an exact match, 0.5 for 0.25 away) times 1.5
    // with a backbeat or 0.7 without, giving 0.35, 1.5 and 0.35.
    const float start[] = { 0.5f * 0.7f, 1.0f * 1.5f, 0.5f * 0.7f };
    int chosenCounts[3] = {};

    for (int seed = 1; seed <= 300; ++seed)
    {
        juce::Random reference (spreadSeed (seed));
        float w[3], total = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            // One float per candidate, in storage order, scales its weight by 0.8 to 1.2, with a
            // floor of 0.01.
            w[i] = std::max (0.01f, start[i] * (0.8f + 0.4f * reference.nextFloat()));
            total += w[i];
        }
        // A final float sets a threshold within the total. The first candidate whose running sum
        // reaches it wins, or the last one if rounding leaves none.
        const float threshold = total * reference.nextFloat();
        int expected = 2;
        float running = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            running += w[i];
            if (running >= threshold) { expected = i; break; }
        }

        index.setRandomSeed (spreadSeed (seed));
        const auto* chosen = index.selectCompatible ("Pop", Type::SNARE, 0.5f, true);
        ASSERT_EQ (chosen, candidates[(size_t) expected]) << "seed " << seed;
        ++chosenCounts[expected];
    }

    EXPECT_GT (chosenCounts[0], 0);
    EXPECT_GT (chosenCounts[2], 0);
    // b's weight spans 1.2 to 1.8 against 0.28 to 0.42 for each of the others, so b must win more
    // seeds than a and c together, while a and c still win some.
    EXPECT_GT (chosenCounts[1], chosenCounts[0] + chosenCounts[2]);
}

TEST (ComponentIndex, WeightsFavourNearDensityAndBackbeat)
{
    struct Case
    {
        const char* what;
        Component favoured, other;
        float target;
        bool preferBackbeat;
        double minShare, maxShare;
    };

    const Case cases[] = {
        // 0.1 start weight for a density 0.5 away, 1 for an exact match.
        { "near density", makeSpread ("near", Type::CH_HAT, 24, 1, 4), makeSpread ("far", Type::CH_HAT, 72, 1, 1),
          0.25f, false, 0.86, 0.95 },
        // Equal densities: a backbeat weighs 1.5 against 0.7 when asked for, the same when not.
        { "backbeat asked", makeSpread ("back", Type::SNARE, 8, 6, 12), makeSpread ("flat", Type::SNARE, 8, 3, 12),
          0.0f, true, 0.63, 0.73 },
        { "backbeat ignored", makeSpread ("back", Type::SNARE, 8, 6, 12), makeSpread ("flat", Type::SNARE, 8, 3, 12),
          0.0f, false, 0.45, 0.55 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ComponentIndex index;
        index.setRandomSeed (2024);
        // The favoured component is added second, so its share cannot come from being first in
        // storage. The expected shares are 1/(1+0.1) ≈ 0.91, 1.5/2.2 ≈ 0.68 and 0.5, with the
        // jitter averaging out over 4000 draws from one seeded generator.
        index.addComponent ("p", "G", c.other);
        index.addComponent ("p", "G", c.favoured);

        int favoured = 0;
        const int runs = 4000;
        for (int i = 0; i < runs; ++i)
            if (index.selectCompatible ("G", c.favoured.type, c.target, c.preferBackbeat)->name == c.favoured.name)
                ++favoured;

        const double share = favoured / (double) runs;
        EXPECT_GE (share, c.minShare);
        EXPECT_LE (share, c.maxShare);
    }
}

// Each pick draws one nextInt of the candidate count from the index's own generator and returns
// the candidate at that storage position. perc0 to perc4 start at different cells.
TEST (ComponentIndex, UniformPickDrawsOneIntegerFromItsOwnGenerator)
{
    ComponentIndex index;
    for (int i = 0; i < 5; ++i)
        index.addComponent ("p", "Trap", makeSpread ("perc" + juce::String (i), Type::PERC, 3, i));

    index.setRandomSeed (31);
    juce::Random reference (31);
    int seen[5] = {};

    for (int i = 0; i < 500; ++i)
    {
        const auto* picked = index.pickUniform ("Trap", Type::PERC);
        ASSERT_NE (picked, nullptr);
        const int expected = reference.nextInt (5);
        ASSERT_EQ (picked->name, "perc" + juce::String (expected));
        ++seen[expected];
    }

    // 500 picks over five candidates average 100 each, so 60 is a loose floor.
    for (int count : seen)
        EXPECT_GT (count, 60);
}
