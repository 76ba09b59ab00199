#pragma once

#include <juce_core/juce_core.h>
#include <map>
#include <vector>

class LocalGenerator;

// One style pack as read from its "pack.json".
struct PackInfo
{
    juce::String pack_id;
    juce::String display_name;
};

// One preset of a pack's presets file.
struct PresetInfo
{
    juce::String preset_id;
    juce::String display_name;
};

// A pack's style file.
struct StyleConfig
{
    juce::String style_id;
    juce::String display_name;
};

// Finds, reads and keeps the style packs.
class PackManager
{
public:
    PackManager() = default;

    void setLocalGenerator (LocalGenerator* generator);
    void rescanPacks();

    LocalGenerator* localGenerator = nullptr;  // not owned
    std::vector<PackInfo> packs;
    std::map<juce::String, std::vector<PresetInfo>> presets;
    std::map<juce::String, StyleConfig> styles;

private:
    JUCE_DECLARE_NON_COPYABLE (PackManager)
};
