/*
 * Keeps genre-keyed presets of pattern filters read from a JSON file and applies lists of filters
 * to a Pattern in place. loadPresets tries the candidate files in order and stops at the first
 * that yields a "presets" object. Each genre there maps to presets whose filter objects become
 * FilterConfig values, with defaults kept for absent fields. applyFilters runs configs in list
 * order, dispatched on their type text, so each filter sees the edits of the ones before it, and
 * unknown types do nothing. Rows 0..4 are tracks chosen by name, beats are six cells wide, and the
 * member random generator drives every probabilistic choice.
 */
#include "PatternFilter.h"
#include "PlatformPaths.h"
#include "SafeJson.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int numCells = PatternGenerator::numCells;
// Cells 0, 6, 12 and so on start beats, and cells 3, 9, 15 and so on sit halfway between them.
constexpr int cellsPerBeat = 6;
// Each Euclidean step covers three cells of a row.
constexpr int cycleLength = 32;

bool isBeatCell (int s)    { return s % cellsPerBeat == 0; }
bool isOffBeatCell (int s) { return s % cellsPerBeat == 3; }

// Velocities of the humanize, scale and accent filters stay within 0.1 .. 1.0.
float limited (float v)
{
    // For example, 0.05 gives 0.1, so these filters never silence a hit they adjust.
    if (v < 0.1f)
        return 0.1f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}

// Hits placed by "set_pattern" and "apply_euclidean": base with a small jitter, 0.5 .. 1.0.
float placedHit (float base, float draw)
{
    // For example, base 0.85 gives 0.75 with draw 0, 0.85 with draw 0.5 and 0.95 with draw 1.
    const float v = base + 0.2f * draw - 0.1f;
    if (v < 0.5f)
        return 0.5f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}

// A number from a filter object; values that are not finite keep the field's default.
float readFloat (const juce::var& v, float fallback)
{
    const float f = (float) v;
    // Finite values are taken as they are, with no range check. A probability of 2, for example,
    // fires every eligible cell.
    return std::isfinite (f) ? f : fallback;
}

int readInt (const juce::var& v)
{
    // NaN and infinities become 0, so an unusable step or hit count reads as 0.
    if (v.isDouble() && ! std::isfinite ((double) v))
        return 0;
    return SafeJson::toInt (v);
}
}

//==============================================================================
juce::Array<juce::File> PatternFilter::getPresetFileCandidates()
{
    // Tried in this order. The bundle's copy wins over the system and user plug-in copies and the
    // user data copy.
    return {
        KorvaloPaths::getBundleResourcesFolder().getChildFile (presetFileName),
        KorvaloPaths::getSystemVst3Resources().getChildFile (presetFileName),
        KorvaloPaths::getUserVst3Resources().getChildFile (presetFileName),
        KorvaloPaths::getUserDataFolder().getChildFile (presetFileName),
    };
}

void PatternFilter::loadPresets()
{
    // A candidate that exists but fails to parse or lacks a presets object falls through to the
    // next one. If none loads, presetsByGenre keeps what it held.
    for (auto& candidate : getPresetFileCandidates())
        if (candidate.existsAsFile() && loadPresetsFromFile (candidate))
            return;
}

bool PatternFilter::loadPresetsFromFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    const auto root = SafeJson::parseFile (file);
    if (! root.isObject())
        return false;

    const auto presets = root.getProperty ("presets", {});
    auto* presetsObject = presets.getDynamicObject();
    if (presetsObject == nullptr)
        return false;

    // Cleared only once the file is known to hold a presets object, so a bad file leaves earlier
    // presets intact.
    presetsByGenre.clear();

    for (auto& genre : presetsObject->getProperties())
    {
        // A genre whose value is not an array is skipped.
        const auto* list = genre.value.getArray();
        if (list == nullptr)
            continue;

        std::vector<PresetFilterConfig> genrePresets;
        genrePresets.reserve ((size_t) list->size());
        for (auto& element : *list)
        {
            PresetFilterConfig preset;
            // Elements that are not objects still add a default preset, so list positions match
            // the file.
            if (element.isObject())
            {
                auto* object = element.getDynamicObject();
                if (object->hasProperty ("id"))          preset.id = object->getProperty ("id").toString();
                if (object->hasProperty ("name"))        preset.name = object->getProperty ("name").toString();
                if (object->hasProperty ("description")) preset.description = object->getProperty ("description").toString();

                if (const auto* filters = object->getProperty ("filters").getArray())
                    for (auto& filter : *filters)
                        preset.filters.push_back (parseFilterConfig (filter));
            }
            genrePresets.push_back (std::move (preset));
        }
        // Keys are stored as written. getPresetsForGenre lowercases its query, so only lowercase
        // keys with underscores can be found.
        presetsByGenre[genre.name.toString()] = std::move (genrePresets);
    }
    return true;
}

PatternFilter::FilterConfig PatternFilter::parseFilterConfig (const juce::var& filter) const
{
    FilterConfig c;
    auto* object = filter.getDynamicObject();
    if (object == nullptr)
        return c;

    // A missing type gives an empty text, which applyFilters ignores.
    c.type = object->getProperty ("type").toString();

    // tracks may be one text or an array. Anything else leaves the list empty, which
    // getTrackIndices treats as all five rows.
    const auto tracks = object->getProperty ("tracks");
    if (tracks.isString())
        c.tracks.add (tracks.toString());
    else if (const auto* list = tracks.getArray())
        for (auto& t : *list)
            c.tracks.add (t.toString());

    // Only keys that are present are read, so absent ones keep the FilterConfig defaults.
    auto readFloatField = [object] (const char* key, float& field)
    {
        if (object->hasProperty (key))
            field = readFloat (object->getProperty (key), field);
    };
    readFloatField ("probability", c.probability);
    readFloatField ("velocity_min", c.velocity_min);
    readFloatField ("velocity_max", c.velocity_max);
    readFloatField ("velocity_threshold", c.velocity_threshold);
    readFloatField ("keep_ratio", c.keep_ratio);
    readFloatField ("amount", c.amount);
    readFloatField ("scale", c.scale);
    readFloatField ("boost", c.boost);

    if (object->hasProperty ("swing_type"))
        c.swing_type = object->getProperty ("swing_type").toString();
    if (object->hasProperty ("avoid_downbeats"))
        c.avoid_downbeats = (bool) object->getProperty ("avoid_downbeats");
    if (object->hasProperty ("preserve_downbeats"))
        c.preserve_downbeats = (bool) object->getProperty ("preserve_downbeats");

    // Every element is kept, including out-of-range ones, which applySetPattern skips.
    if (const auto* steps = object->getProperty ("steps").getArray())
        for (auto& s : *steps)
            c.steps.push_back (readInt (s));

    if (object->hasProperty ("euclidean_hits_min"))
        c.euclidean_hits_min = readInt (object->getProperty ("euclidean_hits_min"));
    if (object->hasProperty ("euclidean_hits_max"))
        c.euclidean_hits_max = readInt (object->getProperty ("euclidean_hits_max"));
    if (object->hasProperty ("euclidean_rotation"))
        c.euclidean_rotation = readInt (object->getProperty ("euclidean_rotation"));

    return c;
}

std::vector<PatternFilter::PresetFilterConfig> PatternFilter::getPresetsForGenre (const juce::String& genre) const
{
    // For example, "UK Garage" becomes "uk_garage", "2-Step" becomes "2-step" and is then mapped
    // to "uk_garage", and "Hip Hop" becomes "hip_hop" directly.
    auto key = genre.toLowerCase().replaceCharacter (' ', '_');
    if (key == "ukg" || key == "2-step" || key == "2step")
        key = "uk_garage";
    else if (key == "hiphop" || key == "boom_bap")
        key = "hip_hop";

    auto it = presetsByGenre.find (key);
    // An unknown genre falls back to the "default" list. With neither present, the result is
    // empty.
    if (it == presetsByGenre.end())
        it = presetsByGenre.find ("default");
    if (it == presetsByGenre.end())
        return {};
    return it->second;
}

std::vector<int> PatternFilter::getTrackIndices (const juce::StringArray& tracks) const
{
    // An empty list or any "all" entry selects every row.
    if (tracks.isEmpty() || tracks.contains ("all"))
        return { 0, 1, 2, 3, 4 };

    static const char* const names[] = { "kick", "snare", "closed_hh", "open_hh", "perc" };
    std::vector<int> rows;
    // Rows follow the order of tracks and repeat when a name repeats, so one filter can run twice
    // on a row. Unknown names are dropped.
    for (auto& t : tracks)
        for (int row = 0; row < 5; ++row)
            if (t == names[row])
                rows.push_back (row);
    return rows;
}

//==============================================================================
void PatternFilter::applyFilters (Pattern& pattern, const std::vector<FilterConfig>& filters)
{
    for (auto& f : filters)
    {
        // Type names must match exactly, including case.
        if      (f.type == "ghost_notes")        applyGhostNotes (pattern, f);
        else if (f.type == "strip_ghost_notes")  applyStripGhostNotes (pattern, f);
        else if (f.type == "reduce_density")     applyReduceDensity (pattern, f);
        else if (f.type == "velocity_humanize")  applyVelocityHumanize (pattern, f);
        else if (f.type == "velocity_scale")     applyVelocityScale (pattern, f);
        else if (f.type == "accent_downbeats")   applyAccentDownbeats (pattern, f);
        else if (f.type == "swing")              applySwing (pattern, f);
        else if (f.type == "ensure_downbeat")    applyEnsureDownbeat (pattern, f);
        else if (f.type == "set_pattern")        applySetPattern (pattern, f);
        else if (f.type == "apply_euclidean")    applyEuclidean (pattern, f);
    }
}

void PatternFilter::applyGhostNotes (Pattern& p, const FilterConfig& f)
{
    for (int row : getTrackIndices (f.tracks))
        for (int s = 0; s < numCells; ++s)
        {
            auto& cell = p.steps[(size_t) row][(size_t) s];
            // Only empty or near-silent cells, at most 0.01, are candidates.
            if (! (cell <= 0.01f))
                continue;
            if (f.avoid_downbeats && isBeatCell (s))
                continue;
            // Each candidate draws once against probability and, if chosen, once more for a
            // velocity between velocity_min and velocity_max. No clamp applies to that velocity.
            if (random.nextFloat() < f.probability)
                cell = f.velocity_min + (f.velocity_max - f.velocity_min) * random.nextFloat();
        }
}

void PatternFilter::applyStripGhostNotes (Pattern& p, const FilterConfig& f)
{
    for (int row : getTrackIndices (f.tracks))
        for (auto& cell : p.steps[(size_t) row])
            if (cell > 0.0f && cell < f.velocity_threshold)
                cell = 0.0f;
}

void PatternFilter::applyReduceDensity (Pattern& p, const FilterConfig& f)
{
    for (int row : getTrackIndices (f.tracks))
        for (int s = 0; s < numCells; ++s)
        {
            auto& cell = p.steps[(size_t) row][(size_t) s];
            if (! (cell > 0.0f))
                continue;
            if (f.preserve_downbeats && isBeatCell (s))
                continue;
            // Each hit that is not preserved survives with about keep_ratio probability. A
            // keep_ratio of 1 keeps all hits, and 0 clears nearly all of them.
            if (random.nextFloat() > f.keep_ratio)
                cell = 0.0f;
        }
}

void PatternFilter::applyVelocityHumanize (Pattern& p, const FilterConfig& f)
{
    for (int row : getTrackIndices (f.tracks))
        for (auto& cell : p.steps[(size_t) row])
            if (cell > 0.0f)
                cell = limited (cell + (2.0f * random.nextFloat() - 1.0f) * f.amount);
}

void PatternFilter::applyVelocityScale (Pattern& p, const FilterConfig& f)
{
    for (int row : getTrackIndices (f.tracks))
        for (auto& cell : p.steps[(size_t) row])
            if (cell > 0.0f)
                cell = limited (cell * f.scale);
}

void PatternFilter::applyAccentDownbeats (Pattern& p, const FilterConfig& f)
{
    for (int row : getTrackIndices (f.tracks))
        for (int s = 0; s < numCells; s += cellsPerBeat)
        {
            auto& cell = p.steps[(size_t) row][(size_t) s];
            if (cell > 0.0f)
                cell = limited (cell + f.boost);
        }
}

void PatternFilter::applySwing (Pattern& p, const FilterConfig& f)
{
    // "heavy" weights amount by 1.5, "triplet" by 1.3, and any other text by 1. For example,
    // amount 0.5 with "heavy" gives factor 1 − 0.15 × 0.5 × 1.5 = 0.8875.
    const float k = f.swing_type == "heavy" ? 1.5f : (f.swing_type == "triplet" ? 1.3f : 1.0f);
    const float factor = 1.0f - 0.15f * f.amount * k;

    // All five rows are affected whatever tracks says. Only off-beat hits are scaled, and the
    // result is not clamped.
    for (int row = 0; row < 5; ++row)
        for (int s = 0; s < numCells; ++s)
        {
            auto& cell = p.steps[(size_t) row][(size_t) s];
            if (isOffBeatCell (s) && cell > 0.0f)
                cell *= factor;
        }
}

void PatternFilter::applyEnsureDownbeat (Pattern& p, const FilterConfig& f)
{
    // A velocity_min of zero or less falls back to 0.9. Only each row's first cell is filled, and
    // only when it is near-silent.
    const float v = f.velocity_min > 0.0f ? f.velocity_min : 0.9f;
    for (int row : getTrackIndices (f.tracks))
        if (p.steps[(size_t) row][0] < 0.01f)
            p.steps[(size_t) row][0] = v;
}

void PatternFilter::applySetPattern (Pattern& p, const FilterConfig& f)
{
    const float base = f.velocity_min > 0.0f ? f.velocity_min : 0.85f;
    for (int row : getTrackIndices (f.tracks))
    {
        auto& cells = p.steps[(size_t) row];
        // The row is cleared first, so set_pattern replaces the row rather than adding to it, even
        // when no step is valid.
        cells.fill (0.0f);
        for (int pos : f.steps)
            if (pos >= 0 && pos <= 63)
                cells[(size_t) (pos + pos / 2)] = placedHit (base, random.nextFloat());
    }
}

std::array<bool, 32> PatternFilter::makeEuclideanCycle (int hits, int rotation)
{
    // The cycle starts all false, so hits of 0, or outside 1..32, give an empty cycle.
    std::array<bool, cycleLength> cycle {};
    if (hits == cycleLength)
    {
        cycle.fill (true);
    }
    else if (hits >= 1 && hits < cycleLength)
    {
        // Groups of steps, merged from both ends until the remainder is uniform.
        std::vector<std::vector<bool>> groups;
        // The cycle starts as one single-step group per step, with the hits first.
        for (int i = 0; i < cycleLength; ++i)
            groups.push_back ({ i < hits });

        // For example, 8 hits: eight [1] and 24 [0] become eight [1,0] and 16 [0], then eight
        // [1,0,0] and 8 [0], then eight [1,0,0,0]. That places a hit every fourth step.
        while (groups.size() >= 2)
        {
            size_t same = 1;
            while (same < groups.size() && groups[same] == groups[0])
                ++same;
            // Merging stops once all groups are equal, because further merging would not change
            // the spacing.
            if (same == groups.size())
                break;

            // k is the smaller of the leading run and the rest, so every merged tail lies beyond
            // the leading run.
            const size_t k = std::min (same, groups.size() - same);
            for (size_t j = 0; j < k; ++j)
            {
                const auto& tail = groups[groups.size() - 1 - j];
                groups[j].insert (groups[j].end(), tail.begin(), tail.end());
            }
            groups.resize (groups.size() - k);
        }

        // Group lengths always total 32, so i stays inside the cycle.
        size_t i = 0;
        for (auto& g : groups)
            for (bool set : g)
                cycle[i++] = set;
    }

    // Negative rotations are normalised, so -1 gives 31. Since rotated[i] takes cycle[i + r], a
    // positive r moves each hit r steps earlier, wrapping around.
    const int r = ((rotation % cycleLength) + cycleLength) % cycleLength;
    if (r != 0)
    {
        auto rotated = cycle;
        for (int i = 0; i < cycleLength; ++i)
            rotated[(size_t) i] = cycle[(size_t) ((i + r) % cycleLength)];
        cycle = rotated;
    }
    return cycle;
}

void PatternFilter::applyEuclidean (Pattern& p, const FilterConfig& f)
{
    juce::int64 hits = f.euclidean_hits_min;
    if (f.euclidean_hits_max > f.euclidean_hits_min)
    {
        // The range is held in 64 bits so that extreme limits cannot overflow.
        const auto range = (juce::int64) f.euclidean_hits_max - (juce::int64) f.euclidean_hits_min + 1;
        // nextInt(range) gives 0..range−1, so hits lands in min..max inclusive. For example, 3..5
        // draws 0..2.
        hits += random.nextInt ((int) std::min<juce::int64> (range, std::numeric_limits<int>::max()));
    }

    // Counts above 32 or below 0 give an empty cycle instead of being clamped.
    const auto cycle = makeEuclideanCycle (hits > cycleLength || hits < 0 ? 0 : (int) hits, f.euclidean_rotation);
    const float base = f.velocity_min > 0.0f ? f.velocity_min : 0.8f;

    // The cycle's 32 steps of three cells each span the four bars once.
    for (int row : getTrackIndices (f.tracks))
    {
        auto& cells = p.steps[(size_t) row];
        // The row is cleared even when the cycle is empty.
        cells.fill (0.0f);
        for (int i = 0; i < cycleLength; ++i)
            if (cycle[(size_t) i])
                cells[(size_t) (3 * i)] = placedHit (base, random.nextFloat());
    }
}
