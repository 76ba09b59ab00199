#pragma once

#include "PatternGenerator.h"

#include <juce_core/juce_core.h>
#include <map>
#include <vector>

// Filter presets per genre key, read from "preset-filters.json", and the runner of their
// filter steps over a generated pattern.
class PatternFilter
{
public:
    // One filter step; each field is named after the key that fills it.
    struct FilterConfig
    {
        juce::String type;
        juce::StringArray tracks;
        float probability = 0.25f;
        float velocity_min = 0.15f;
        float velocity_max = 0.35f;
        float velocity_threshold = 0.4f;
        float keep_ratio = 0.5f;
        float amount = 0.2f;
        float scale = 1.0f;
        float boost = 0.2f;
        juce::String swing_type { "light" };
        bool avoid_downbeats = true;
        bool preserve_downbeats = true;
        std::vector<int> steps;
        int euclidean_hits_min = 7;
        int euclidean_hits_max = 13;
        int euclidean_rotation = 0;
    };

    // One named preset: a chain of filter steps.
    struct PresetFilterConfig
    {
        juce::String id;
        juce::String name;
        juce::String description;
        std::vector<FilterConfig> filters;
    };

    static constexpr const char* presetFileName = "preset-filters.json";

    PatternFilter() = default;

    // Loads the first candidate file that is taken; leaves the table as it was when none is.
    void loadPresets();

    // Reads one file into the table. False (table untouched) when it is not a regular file,
    // does not parse, is not an object or has no "presets" object.
    bool loadPresetsFromFile (const juce::File& file);

    // The candidate files in search order: the bundle's resources, the system-wide and the
    // user's VST3 bundle resources, the user's data folder.
    static juce::Array<juce::File> getPresetFileCandidates();

    FilterConfig parseFilterConfig (const juce::var& filter) const;

    // A copy of the presets of a genre after key normalisation and aliases, else of "default".
    std::vector<PresetFilterConfig> getPresetsForGenre (const juce::String& genre) const;

    // Pattern rows named by a step's track list; empty or "all" gives rows 0 to 4.
    std::vector<int> getTrackIndices (const juce::StringArray& tracks) const;

    // Runs the steps in order over the pattern's rows.
    void applyFilters (PatternGenerator::GeneratedPattern& pattern, const std::vector<FilterConfig>& filters);

    // The 32-step Euclidean cycle of `hits` hits rotated left by `rotation` (none set for
    // hits outside 1..32).
    static std::array<bool, 32> makeEuclideanCycle (int hits, int rotation);

    // Reseeds the filters' random source (tests use it for repeatable results).
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    std::map<juce::String, std::vector<PresetFilterConfig>> presetsByGenre;

private:
    using Pattern = PatternGenerator::GeneratedPattern;

    void applyGhostNotes (Pattern&, const FilterConfig&);
    void applyStripGhostNotes (Pattern&, const FilterConfig&);
    void applyReduceDensity (Pattern&, const FilterConfig&);
    void applyVelocityHumanize (Pattern&, const FilterConfig&);
    void applyVelocityScale (Pattern&, const FilterConfig&);
    void applyAccentDownbeats (Pattern&, const FilterConfig&);
    void applySwing (Pattern&, const FilterConfig&);
    void applyEnsureDownbeat (Pattern&, const FilterConfig&);
    void applySetPattern (Pattern&, const FilterConfig&);
    void applyEuclidean (Pattern&, const FilterConfig&);

    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE (PatternFilter)
};
