#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>
#include <map>
#include <vector>

class LocalGenerator;

// One style pack as read from its "pack.json". Field names follow the file's keys.
struct PackInfo
{
    juce::String pack_id;
    juce::String display_name;
    juce::String style_family;
    juce::String version;
    juce::String min_engine_version;
    juce::String max_engine_version;
    juce::StringArray source_genres;
    int tempo_bpm_min = 80;
    int tempo_bpm_max = 140;
    int tempo_bpm_default = 120;
    juce::String style_config_file;
    juce::String preset_file;
    std::map<juce::String, juce::String> sample_map;
    std::map<juce::String, juce::StringArray> samples;
    juce::File folder;
    juce::Colour color;
};

// One preset of a pack's presets file.
struct PresetInfo
{
    juce::String preset_id;
    juce::String display_name;
    juce::String pack_id;
    int tempo_hint_bpm = 120;
    juce::String density_profile;
    float swing_amount = 0.5f;
    float humanization_timing = 0.5f;
    float humanization_velocity = 0.7f;
    juce::String notes;
};

// Groove of one drum track as a style gives it.
struct TrackGrooveSettings
{
    int shuffle_type = 0;
    float amount_min = 0.0f;
    float amount_max = 0.0f;
    float nudge_min_ms = 0.0f;
    float nudge_max_ms = 0.0f;
    int density = 1;
    float velocity_scale = 1.0f;
};

// Hits per bar allowed for one instrument in a density profile.
struct StyleDensityRange
{
    int min_hits_per_bar = 1;
    int max_hits_per_bar = 8;
};

// One named density profile: instrument key -> range.
struct StyleDensityProfile
{
    std::map<juce::String, StyleDensityRange> ranges;
};

// A pack's style file.
struct StyleConfig
{
    juce::String style_id;
    juce::String display_name;
    juce::String style_family;
    int grid_bars = 4;
    int tempo_bpm_min = 80;
    int tempo_bpm_max = 140;
    int tempo_bpm_default = 120;
    float swing_min = 0.5f;
    float swing_max = 0.7f;
    float swing_default = 0.5f;
    juce::StringArray swing_apply_to;
    float humanization_timing_min = 0.0f;
    float humanization_timing_max = 1.0f;
    float humanization_timing_default = 0.5f;
    float humanization_velocity_min = 0.0f;
    float humanization_velocity_max = 1.0f;
    float humanization_velocity_default = 0.7f;
    std::map<juce::String, StyleDensityProfile> density_profiles;
    float syncopation_global_amount = 0.0f;
    float kick_syncopation = 0.0f;
    float snare_syncopation = 0.0f;
    float perc_syncopation = 0.0f;
    std::map<juce::String, TrackGrooveSettings> track_groove;
};

// The colour a pack gets from its style family.
namespace PackColors
{
    constexpr juce::uint32 Larchmere = 0xFFE57373;
    constexpr juce::uint32 UKG       = 0xFF81C784;
    constexpr juce::uint32 Vantrell  = 0xFFBA68C8;
    constexpr juce::uint32 Electro   = 0xFF4DB6AC;
    constexpr juce::uint32 Default   = 0xFF90A4AE;
}

// Finds, reads and keeps the style packs of the engine root and the user root.
class PackManager
{
public:
    // The only engine version pack limits are compared with.
    static constexpr const char* engineVersion = "0.9.1";

    // Largest pack, preset or style file that is read, and the deepest nesting accepted.
    static constexpr juce::int64 maxJsonFileBytes = 1024 * 1024;
    static constexpr int maxJsonDepth = 64;

    PackManager() = default;

    // Links the generator whose component index receives the packs' stems; rescans when
    // packs are already loaded.
    void setLocalGenerator (LocalGenerator* generator);

    // Empties the packs, presets and styles and loads both roots again (engine root first).
    void rescanPacks();

    // The packs folder inside the plug-in bundle, else "KorvaloPacks" beside the bundle.
    static juce::File getEnginePacksRoot();

    // The user's packs folder.
    static juce::File getUserPacksRoot();

    // Writes the four built-in packs into the user root when neither root holds a pack folder.
    static void installBuiltInPacks();

    // Loads every immediate sub-folder of root as a pack, in listing order.
    void loadPacksFromDirectory (const juce::File& root);

    // Loads one pack folder, or leaves everything unchanged.
    void loadPackFromFolder (const juce::File& folder);

    // Adds the components of the pack's "patterns" folder to the generator's index.
    void loadPackStems (const juce::File& packFolder, const PackInfo& pack);

    // Numeric comparison of dotted versions: -1, 0 or 1.
    static int compareVersions (const juce::String& a, const juce::String& b);

    // Reads a style file into config; false when the file is missing or not a JSON object.
    static bool loadStyleJson (const juce::File& file, StyleConfig& config);

    // Reads "pack.json" text into info; false when it is no JSON object.
    static bool readPackInfo (const juce::var& json, PackInfo& info);

    // Reads a presets array; elements that are no object or lack a preset id are left out.
    static std::vector<PresetInfo> readPresets (const juce::var& json, const juce::String& packId);

    // The colour constant for a style family.
    static juce::Colour colourForStyleFamily (const juce::String& styleFamily);

    // The genre label under which a pack's stems are indexed.
    static juce::String genreLabelFor (const PackInfo& pack);

    // The file a pack names, when the name stays inside the pack folder (relative, no "..");
    // an empty File otherwise.
    static juce::File resolveInsidePack (const juce::File& packFolder, const juce::String& name);

    // Reads and parses a JSON file from outside: void when it is missing, too large, nested
    // too deeply or does not parse.
    static juce::var parseJsonFileLimited (const juce::File& file);

    LocalGenerator* localGenerator = nullptr;  // not owned
    std::vector<PackInfo> packs;
    std::map<juce::String, std::vector<PresetInfo>> presets;
    std::map<juce::String, StyleConfig> styles;

private:
    JUCE_DECLARE_NON_COPYABLE (PackManager)
};
