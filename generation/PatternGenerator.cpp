/*
 * Builds a four-bar, 96-cell drum pattern row by row. generate reads the genre's rules and asks
 * the component index for a kick, snare, hats, ghost snares, percussion, toms and claps. When the
 * index is null or finds nothing, it falls back to the procedural row builders. Every procedural
 * choice draws from the one member random source, so the order of draws decides what a given seed
 * yields. Ghost, percussion, tom and clap parts merge into their rows by a per-cell maximum, and
 * the pattern ends with a label per source and a count of audible cells.
 */
#include "PatternGenerator.h"
#include "ComponentIndex.h"

#include <algorithm>
#include <vector>

namespace
{
using InstrumentType = MidiStemParser::InstrumentType;

// v = a + b * r * t, in single precision as ((r * b) * t) + a.
float scaledVelocity (juce::Random& random, float a, float b, float t)
{
    // With r in [0, 1) the result lies in [a, a + b*t), and at temperature 0 it is exactly a.
    // Example with a 0.8, b 0.2, t 1: r 0.5 gives 0.9.
    const float r = random.nextFloat();
    return ((r * b) * t) + a;
}

// True with the given probability: a probability of 0 or less never fires, and 1 or more always
// does.
bool chance (juce::Random& random, float probability)
{
    return random.nextFloat() < probability;
}
} // namespace

PatternGenerator::PatternGenerator (ComponentIndex* index)
    : componentIndex (index)
{
    // These target densities steer the choice of closed and open hat components. The procedural
    // hat builders branch on the word itself, not on these numbers.
    densityMap["sparse"] = 0.1f;
    densityMap["light"] = 0.15f;
    densityMap["medium"] = 0.25f;
    densityMap["dense"] = 0.5f;
    densityMap["very_dense"] = 0.85f;
}

// Matching is exact and case-sensitive, so "house" gets the default rules, while "UKG" and "UK
// Garage" share one entry.
PatternGenerator::GenreRules PatternGenerator::getGenreRules (const juce::String& genre)
{
    //                 hatDensity    minKick downbeat backbeat fourOnFloor extraPerc
    if (genre == "HipHop") return { "dense",      7,  true,  false, false, true };
    if (genre == "House")  return { "dense",      16, true,  true,  true,  true };
    if (genre == "Pop")    return { "medium",     6,  true,  true,  false, true };
    if (genre == "Techno") return { "very_dense", 16, true,  true,  true,  true };
    if (genre == "Trap")   return { "very_dense", 5,  false, false, false, true };
    if (genre == "UKG" || genre == "UK Garage")
                           return { "sparse",     6,  false, true,  false, false };
    return { "medium", 6, true, true, false, true };
}

PatternGenerator::GeneratedPattern PatternGenerator::generate (const juce::String& genre, float temperature)
{
    const float t = temperature;
    GeneratedPattern pattern;
    pattern.genre = genre;
    pattern.temperature = t;

    const auto rules = getGenreRules (genre);
    auto& steps = pattern.steps;

    // These three helpers return empty or null when there is no index, which sends every part to
    // its procedural or skipped branch.
    auto getComponents = [this, &genre] (InstrumentType type)
    {
        return componentIndex != nullptr ? componentIndex->getComponents (genre, type)
                                         : std::vector<const MidiStemParser::ParsedComponent*>();
    };
    auto selectCompatible = [this, &genre] (InstrumentType type, float target, bool preferBackbeat)
    {
        return componentIndex != nullptr ? componentIndex->selectCompatible (genre, type, target, preferBackbeat)
                                         : nullptr;
    };
    auto pickUniform = [this, &genre] (InstrumentType type)
    {
        return componentIndex != nullptr ? componentIndex->pickUniform (genre, type) : nullptr;
    };
    // Every cell of a row becomes the larger of itself and scale x the component's cell.
    auto layer = [] (Row& row, const MidiStemParser::ParsedComponent& component, float scale)
    {
        for (size_t s = 0; s < (size_t) numCells; ++s)
            row[s] = std::max (row[s], scale * component.velocities[s]);
    };

    // Kick: weighted choice among the genre's kick components, preferring enough hits.
    const auto kicks = getComponents (InstrumentType::KICK);

    if (kicks.empty())
    {
        steps[0] = generateProceduralKick (rules, t);
        pattern.sourceLabels.add ("procedural_kick");
    }
    else
    {
        // Only kicks with at least the genre's minimum hit count are candidates; when none
        // qualifies, every kick is.
        std::vector<const MidiStemParser::ParsedComponent*> candidates;
        for (const auto* kick : kicks)
            if (kick->hitCount >= rules.minKickHits)
                candidates.push_back (kick);

        if (candidates.empty())
            candidates = kicks;

        std::vector<float> weights;
        weights.reserve (candidates.size());
        float total = 0.0f;

        for (const auto* candidate : candidates)
        {
            const float m = (rules.downbeatKick && candidate->hasDownbeat) ? 1.5f : 1.0f;
            const float r = random.nextFloat();
            // The weight is a random factor in [0.8, 1.2) times 1 + 0.02 per hit, times 1.5 for a
            // downbeat kick when the genre wants one. Example: 10 hits with a downbeat gives 1.2 x
            // 1.5 = 1.8, so 1.44 to 2.16.
            const float w = (0.8f + 0.4f * r) * ((1.0f + 0.02f * (float) candidate->hitCount) * m);
            weights.push_back (w);
            total += w;
        }

        // Roulette pick: the first candidate whose running weight sum reaches x wins.
        const float x = total * random.nextFloat();
        // The last candidate is the default in case float rounding keeps the running sum just
        // below x.
        const MidiStemParser::ParsedComponent* chosen = candidates.back();
        float running = 0.0f;

        for (size_t i = 0; i < candidates.size(); ++i)
        {
            running += weights[i];
            if (running >= x)
            {
                chosen = candidates[i];
                break;
            }
        }

        steps[0] = chosen->velocities;
        pattern.sourceLabels.add (chosen->name);
    }

    // Snare.
    if (const auto* snare = selectCompatible (InstrumentType::SNARE, 0.5f, rules.backbeatSnare))
    {
        steps[1] = snare->velocities;
        pattern.sourceLabels.add (snare->name);
    }
    else
    {
        steps[1] = generateProceduralSnare (rules, t);
        pattern.sourceLabels.add ("procedural_snare");
    }

    // Ghost snares, quietly layered into the snare row.
    if (const auto* ghost = pickUniform (InstrumentType::GHOST_SNARE))
    {
        // At 0.06 of their level, ghost snares only raise cells that the snare leaves quieter than
        // that.
        layer (steps[1], *ghost, 0.06f);
        pattern.sourceLabels.add (ghost->name);
    }

    // Closed hi-hat.
    const auto densityIt = densityMap.find (rules.hatDensity);
    // Falls back to 0.3 when the rule's word is missing from the public map.
    const float baseDensity = densityIt != densityMap.end() ? densityIt->second : 0.3f;
    // The target is baseDensity times a factor in [0.7, 0.7 + 0.6t); dense (0.5) at t 1 gives 0.35
    // to 0.65. The open hat below asks for 30 percent of it.
    const float target = ((random.nextFloat() * (0.6f * t)) + 0.7f) * baseDensity;

    if (const auto* closedHat = selectCompatible (InstrumentType::CH_HAT, target, false))
    {
        steps[2] = closedHat->velocities;
        pattern.sourceLabels.add (closedHat->name);
    }
    else
    {
        steps[2] = generateProceduralClosedHats (rules.hatDensity, t);
        pattern.sourceLabels.add ("procedural_closed_hh");
    }

    // Open hi-hat.
    if (const auto* openHat = selectCompatible (InstrumentType::OP_HAT, target * 0.3f, false))
    {
        steps[3] = openHat->velocities;
        pattern.sourceLabels.add (openHat->name);
    }
    else
    {
        steps[3] = generateProceduralOpenHats (rules.hatDensity, t);
        pattern.sourceLabels.add ("procedural_open_hh");
    }

    // Percussion and toms.
    if (rules.extraPerc && chance (random, 0.74f))
    {
        // Percussion enters only for genres with extraPerc, and then with a 74 percent chance.
        // Toms are tried only inside this branch, with chance 0.3t, at 0.8 scale.
        if (const auto* perc = pickUniform (InstrumentType::PERC))
        {
            layer (steps[4], *perc, 1.0f);
            pattern.sourceLabels.add (perc->name);
        }

        if (chance (random, 0.3f * t))
        {
            if (const auto* tom = pickUniform (InstrumentType::TOM))
            {
                layer (steps[4], *tom, 0.8f);
                pattern.sourceLabels.add (tom->name);
            }
        }
    }

    // Clap, layered into the snare row half of the time.
    if (const auto* clap = pickUniform (InstrumentType::CLAP))
    {
        // Only a clap that is actually layered adds its label.
        if (chance (random, 0.5f))
        {
            layer (steps[1], *clap, 0.7f);
            pattern.sourceLabels.add (clap->name);
        }
    }

    // Counts cells above 0.1 over all six rows, so quiet ghost notes are left out of totalHits.
    int hits = 0;
    for (const auto& row : steps)
        for (const auto v : row)
            if (v > 0.1f)
                ++hits;

    pattern.totalHits = hits;
    return pattern;
}

PatternGenerator::Row PatternGenerator::generateProceduralKick (const GenreRules& rules, float t)
{
    // Two-bar kick figures on a 48-cell grid.
    using KickTemplate = std::vector<int>;
    static const KickTemplate templates[8] = {
        { 0, 9, 15, 16, 18, 24, 33, 39, 42 },
        { 0, 4, 9, 12, 21, 24, 28, 33, 36, 45 },
        { 0, 9, 10, 18, 22, 24, 33, 34, 42, 46 },
        { 0, 9, 12, 24, 33, 36 },
        { 0, 3, 9, 12, 15, 21, 24, 27, 33, 36, 39, 45 },
        { 0, 6, 10, 21, 24, 30, 34, 45 },
        { 0, 4, 12, 15, 24, 28, 36, 39 },
        { 0, 9, 16, 18, 24, 33, 40, 42 },
    };

    Row row {};

    // Four-on-the-floor returns early: one kick on each beat (every sixth cell, 16 in all), with
    // no ghost kicks.
    if (rules.fourOnFloor)
    {
        for (int c = 0; c < numCells; c += 6)
            row[(size_t) c] = scaledVelocity (random, 0.8f, 0.2f, t);
        return row;
    }

    // Template cells lie in 0..47 and fill bars one and two. The second half then gets either a
    // different template or the same one with jitter.
    const int k = random.nextInt (8);
    for (const int c : templates[k])
        row[(size_t) c] = scaledVelocity (random, 0.8f, 0.2f, t);

    if (chance (random, 0.6f * t))
    {
        // An offset of 1..7 modulo 8 never yields k, so this second half always uses another
        // template.
        const int k2 = (k + 1 + random.nextInt (7)) % 8;
        for (const int c : templates[k2])
            row[(size_t) (48 + c)] = scaledVelocity (random, 0.8f, 0.2f, t);
    }
    else
    {
        for (const int c : templates[k])
        {
            int offset = 0;
            if (chance (random, 0.15f))
                offset = random.nextBool() ? 1 : -1;

            // Each hit moves one cell with 15 percent chance. The clamp keeps it in the second
            // half: template cell 0 shifted by -1 lands on 48, not 47.
            const int position = juce::jlimit (48, 95, 48 + c + offset);
            row[(size_t) position] = scaledVelocity (random, 0.8f, 0.2f, t);
        }
    }

    // Ghost kicks.
    for (int b = 0; b < 4; ++b)
    {
        if (chance (random, 0.064f))
        {
            // Cells 5 and 11 of a bar sit just before its second and third beats. A ghost kick
            // only goes into an empty cell, at 0.04 to 0.07 when t is 1.
            const int cell = 24 * b + (random.nextBool() ? 5 : 11);
            if (row[(size_t) cell] == 0.0f)
                row[(size_t) cell] = scaledVelocity (random, 0.04f, 0.03f, t);
        }
    }

    return row;
}

PatternGenerator::Row PatternGenerator::generateProceduralSnare (const GenreRules& rules, float t)
{
    Row row {};

    auto ghostIfEmpty = [this, &row, t] (int cell)
    {
        if (row[(size_t) cell] == 0.0f)
            row[(size_t) cell] = scaledVelocity (random, 0.03f, 0.03f, t);
    };

    // Backbeat: hits on beats two and four of each bar (cells 6 and 18), with occasional ghosts
    // two or three cells before them.
    if (rules.backbeatSnare)
    {
        for (int b = 0; b < 4; ++b)
        {
            const int base = 24 * b;
            row[(size_t) (base + 6)] = scaledVelocity (random, 0.85f, 0.15f, t);
            row[(size_t) (base + 18)] = scaledVelocity (random, 0.85f, 0.15f, t);

            if (chance (random, 0.1f * t))
            {
                const int d = random.nextBool() ? 2 : 3;
                row[(size_t) (base + 6 - d)] = scaledVelocity (random, 0.03f, 0.03f, t);
            }

            if (chance (random, 0.064f))
            {
                const int d = random.nextBool() ? 2 : 3;
                row[(size_t) (base + 18 - d)] = scaledVelocity (random, 0.03f, 0.03f, t);
            }

            if (chance (random, 0.05f * t))
                ghostIfEmpty (base + 8);

            if ((b == 1 || b == 3) && chance (random, 0.048f))
                row[(size_t) (base + 21)] = scaledVelocity (random, 0.03f, 0.03f, t);
        }

        // Cell 93 is base 72 plus 21 in the last bar, so this accent (0.68 to 0.8 at t 1) replaces
        // any ghost the loop wrote there.
        if (chance (random, 0.4f))
            row[93] = scaledVelocity (random, 0.85f, 0.15f, t) * 0.8f;
    }
    else
    {
        for (int b = 0; b < 4; ++b)
        {
            // Without a backbeat there is one hit per bar on beat three (cell 12), with a rare
            // ghost one to three cells before it.
            row[(size_t) (24 * b + 12)] = scaledVelocity (random, 0.85f, 0.15f, t);

            if (chance (random, 0.064f))
                ghostIfEmpty (24 * b + 11 - random.nextInt (3));
        }
    }

    return row;
}

PatternGenerator::Row PatternGenerator::generateProceduralClosedHats (const juce::String& hatDensity, float t)
{
    Row row {};

    if (hatDensity == "very_dense")
    {
        // Each cell sounds with 85 percent chance, and off-beat cells are scaled by 0.6. At t 1
        // that gives 0.5 to 0.9 on beats and 0.3 to 0.54 between them.
        for (int s = 0; s < numCells; ++s)
        {
            if (chance (random, 0.85f))
            {
                float v = scaledVelocity (random, 0.5f, 0.4f, t);
                if (s % 6 != 0)
                    v *= 0.6f;
                row[(size_t) s] = v;
            }
        }
    }
    else if (hatDensity == "dense")
    {
        for (int b = 0; b < 4; ++b)
        {
            const int base = 24 * b;

            // Hits every three cells (eight per bar), louder on the beats.
            for (int offset = 0; offset < 24; offset += 3)
                row[(size_t) (base + offset)] = offset % 6 == 0 ? scaledVelocity (random, 0.75f, 0.15f, t)
                                                                : scaledVelocity (random, 0.55f, 0.2f, t);

            if (chance (random, 0.4f))
            {
                // A soft extra hat at 0.35 to 0.45 just before beat two or beat three.
                const int cell = base + (random.nextBool() ? 5 : 11);
                if (row[(size_t) cell] == 0.0f)
                    row[(size_t) cell] = 0.35f + 0.1f * random.nextFloat();
            }

            if ((b == 1 || b == 3) && chance (random, 0.4f * t))
            {
                // A fixed-velocity figure near the end of bars two and four, with chance 0.4t.
                row[(size_t) (base + 19)] = 0.4f;
                row[(size_t) (base + 20)] = 0.35f;
                row[(size_t) (base + 22)] = 0.45f;
            }
        }
    }
    else if (hatDensity == "sparse")
    {
        // Only the halfway cells between beats (3, 9, 15, ...), 16 hits in all.
        for (int s = 3; s < numCells; s += 6)
            row[(size_t) s] = scaledVelocity (random, 0.6f, 0.2f, t);
    }
    else
    {
        // Medium, light and any other word: a hit every three cells, 32 in all, louder on the
        // beats.
        for (int s = 0; s < numCells; s += 3)
            row[(size_t) s] = s % 6 == 0 ? scaledVelocity (random, 0.65f, 0.15f, t)
                                         : scaledVelocity (random, 0.5f, 0.15f, t);
    }

    return row;
}

PatternGenerator::Row PatternGenerator::generateProceduralOpenHats (const juce::String& hatDensity, float t)
{
    Row row {};

    if (hatDensity == "sparse")
    {
        // Beat two of each bar, each with 70 percent chance.
        for (int b = 0; b < 4; ++b)
            if (chance (random, 0.7f))
                row[(size_t) (24 * b + 6)] = scaledVelocity (random, 0.6f, 0.3f, t);
    }
    else if (hatDensity == "dense")
    {
        for (int b = 0; b < 4; ++b)
        {
            const int base = 24 * b;

            // Cell 9 of a bar falls halfway between beats two and three.
            if (chance (random, 0.28f))
                row[(size_t) (base + 9)] = scaledVelocity (random, 0.6f, 0.3f, t);

            if ((b == 1 || b == 3) && chance (random, 0.4f * t))
                row[(size_t) (base + 21)] = scaledVelocity (random, 0.6f, 0.3f, t);
        }

        if (chance (random, 0.2f))
            row[48] = scaledVelocity (random, 0.6f, 0.3f, t) * 0.8f;
    }
    else
    {
        for (int b = 0; b < 4; ++b)
        {
            if (chance (random, 0.4f * t))
            {
                // Cell 9 or 21 of the bar, halfway after beat two or beat four, with chance 0.4t
                // per bar.
                const int cell = 24 * b + (random.nextBool() ? 9 : 21);
                row[(size_t) cell] = scaledVelocity (random, 0.6f, 0.3f, t);
            }
        }
    }

    return row;
}
