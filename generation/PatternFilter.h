#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <vector>

// Filter presets per genre, applied to generated patterns.
class PatternFilter
{
public:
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

    struct PresetFilterConfig
    {
        juce::String id;
        juce::String name;
        juce::String description;
        std::vector<FilterConfig> filters;
    };

    PatternFilter() = default;

    std::map<juce::String, std::vector<PresetFilterConfig>> presetsByGenre;

private:
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE (PatternFilter)
};
