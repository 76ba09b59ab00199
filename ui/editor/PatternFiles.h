#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

// Saved pattern files: names, the folder listing and the Patterns menu. No editor state here.
namespace PatternFiles
{
    inline constexpr const char* fileSuffix = ".json";
    inline constexpr const char* defaultName = "My Preset";
    // The pattern file for a name made by FileNames::fromTyped, or an invalid File when the
    // name is not such a name or the result would not lie directly inside the folder.
    juce::File fileForName (const juce::File& folder, const juce::String& safeName);

    // A file's pattern name: its name without the extension.
    juce::String patternName (const juce::File& file);

    // Whether a parsed document is a pattern: a JSON object holding at least one of the keys
    // "tracks", "numSteps" and "bpm", whatever their values.
    bool isPatternDocument (const juce::var& document);

    // A pattern document read by type and range. A key present with a value of another type,
    // or a number outside the range its control allows, is no value: nothing is taken from it
    // and it is named in `unusable`. An absent key changes nothing: a load changes only what
    // its file names.
    struct CellValues
    {
        // Empty: the cell keeps what it holds (absent, a value of another type or out of range,
        // or an entry that is no object).
        std::optional<bool> active;
        std::optional<float> velocity, probability;

        bool setsAnything() const { return active || velocity || probability; }
    };

    struct SettingsValues
    {
        bool present = false;                     // the key held an object
        std::optional<juce::String> sampleName;   // "sampleSettings" only
        std::map<juce::String, double> numbers;   // the numeric keys that can be used

        bool setsAnything() const { return sampleName || ! numbers.empty(); }
    };

    struct TrackValues
    {
        // An object holding a value that can set something: a cell value, a flag, a settings
        // value or a sample path. A track that is not present changes nothing, like an
        // element that is no object or one whose every value cannot be used.
        bool present = false;
        std::optional<std::vector<CellValues>> steps;  // "steps" was a list
        std::optional<bool> muted, solo, locked;       // empty: the flag stays
        std::optional<bool> sampleLocked;
        std::optional<juce::String> samplePath;        // empty when absent or not text
        SettingsValues sampleSettings, dynamicsSettings, euclideanSettings;
    };

    struct DocumentValues
    {
        bool hasTracks = false;              // "tracks" was a list
        std::vector<TrackValues> tracks;     // its first seven elements
        std::optional<int> numSteps;         // 4 to 64, beside a "tracks" list only
        std::optional<double> bpm;           // a finite number above 0
        // One line per value that cannot be used, also for tracks past the seventh, cell
        // entries past the 128th and a length without a "tracks" list.
        juce::StringArray unusable;

        // Whether applying it would set anything: a present track or a "numSteps" beside a
        // "tracks" list. The tempo does not count: it follows the host.
        bool setsAnything() const;

        // Whether a track is present: without one, a document sets the length only.
        bool namesAnyTrack() const;
    };

    // Reads a document that passed isPatternDocument; an empty reading for anything else.
    DocumentValues readDocument (const juce::var& document);

    // The numeric keys of the dynamics and Euclidean objects, in the order they are written
    // (those of "sampleSettings": SettingRanges::sampleSettings).
    extern const std::array<const char*, 3> dynamicsSettingKeys;
    extern const std::array<const char*, 3> euclideanSettingKeys;

    // Compares full paths code point by code point after converting both to upper case.
    int comparePaths (const juce::String& a, const juce::String& b);

    // Files directly inside the folder whose names end in ".json" (any case), hidden ones
    // included, sorted by comparePaths. Empty when the folder does not exist.
    juce::Array<juce::File> listPatternFiles (const juce::File& folder);

    // Menu item ids. Load and delete ids lie in two ranges that cannot meet for any list size.
    namespace MenuIds
    {
        inline constexpr int savePattern = 1;
        inline constexpr int savePatternAs = 2;
        inline constexpr int openFolder = 3;
        inline constexpr int noPatterns = -1;
        inline constexpr int firstListed = 1000;

        inline int load (int index) { return firstListed + index; }
        inline int remove (int numFiles, int index) { return firstListed + numFiles + index; }
    }

    enum class Action { none, savePattern, savePatternAs, openFolder, load, remove };

    struct Choice
    {
        Action action = Action::none;
        int index = -1;  // position in the list, for load and remove
    };

    // What a menu result means for a list of numFiles entries.
    Choice decodeMenuResult (int id, int numFiles);

    // The menu for a list: save items, then Load and Delete sub-menus (or the disabled
    // "(No patterns saved)"), then "Open Patterns Folder". The entry named currentName is ticked.
    juce::PopupMenu buildMenu (const juce::Array<juce::File>& files, const juce::String& currentName);
}
