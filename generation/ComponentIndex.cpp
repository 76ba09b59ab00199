/*
 * Keeps every drum component in one growing vector and, beside it, genreIndex, which maps genre
 * and instrument type to positions in that vector. addComponent appends and indexes in one step,
 * while rebuildGenreIndex regenerates the whole map from the vector. Both choosers gather
 * candidates through getComponents and draw from the one mutable generator, so which component
 * comes back depends on the seed and on every earlier draw.
 */
#include "ComponentIndex.h"

#include <algorithm>
#include <cmath>

void ComponentIndex::addComponent (const juce::String& packId, const juce::String& genre,
                                   const ParsedComponent& component)
{
    components.push_back ({ packId, genre, component });
    // Right after push_back the new entry sits at size() - 1, so each list of positions stays
    // ascending.
    genreIndex[genre][component.type].push_back (components.size() - 1);
}

void ComponentIndex::rebuildGenreIndex()
{
    genreIndex.clear();

    for (size_t i = 0; i < components.size(); ++i)
        genreIndex[components[i].genre][components[i].component.type].push_back (i);
}

std::vector<const ComponentIndex::ParsedComponent*> ComponentIndex::getComponents (const juce::String& genre,
                                                                                   InstrumentType type) const
{
    std::vector<const ParsedComponent*> result;

    const auto genreIt = genreIndex.find (genre);
    if (genreIt == genreIndex.end())
        return result;

    const auto typeIt = genreIt->second.find (type);
    if (typeIt == genreIt->second.end())
        return result;

    result.reserve (typeIt->second.size());

    // Positions at or past the end of components are skipped, not read; the returned pointers
    // point into components, so growing the vector later can invalidate them.
    for (const auto position : typeIt->second)
        if (position < components.size())
            result.push_back (&components[position].component);

    return result;
}

const ComponentIndex::ParsedComponent* ComponentIndex::selectCompatible (const juce::String& genre,
                                                                         InstrumentType type,
                                                                         float targetDensity,
                                                                         bool preferBackbeat) const
{
    const auto candidates = getComponents (genre, type);

    if (candidates.empty())
        return nullptr;

    std::vector<float> weights;
    weights.reserve (candidates.size());

    for (const auto* candidate : candidates)
    {
        // Density 0.25 against target 0.40 gives 1 - 0.3 = 0.7; a gap of 0.45 or more bottoms out
        // at 0.1.
        float w = 1.0f - std::min (0.9f, 2.0f * std::abs (candidate->density - targetDensity));

        if (preferBackbeat)
            w = candidate->hasBackbeat ? w * 1.5f : w * 0.7f;

        const float r = random.nextFloat();
        // A factor in [0.8, 1.2) jitters each weight, and the 0.01 floor keeps every candidate
        // drawable.
        w = std::max (0.01f, w * (0.8f + 0.4f * r));
        weights.push_back (w);
    }

    float total = 0.0f;
    for (const auto w : weights)
        total += w;

    // Roulette pick: weights 0.7 and 0.3 with a draw of 0.5 give threshold 0.5, which the first
    // running sum already reaches.
    const float threshold = total * random.nextFloat();

    float running = 0.0f;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        running += weights[i];

        if (running >= threshold)
            return candidates[i];
    }

    return candidates.back();
}

const ComponentIndex::ParsedComponent* ComponentIndex::pickUniform (const juce::String& genre,
                                                                    InstrumentType type) const
{
    const auto candidates = getComponents (genre, type);

    if (candidates.empty())
        return nullptr;

    return candidates[(size_t) random.nextInt ((int) candidates.size())];
}

juce::StringArray ComponentIndex::getGenres() const
{
    juce::StringArray genres;

    for (const auto& entry : genreIndex)
        genres.add (entry.first);

    return genres;
}
