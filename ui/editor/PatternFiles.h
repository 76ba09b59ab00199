#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Saved pattern files: names, the folder listing and the Patterns menu. No editor state here.
namespace PatternFiles
{
    inline constexpr const char* fileSuffix = ".json";
    inline constexpr const char* defaultName = "My Preset";
    inline constexpr int maxNameLength = 100;       // characters
    inline constexpr int maxNameBytes = 200;        // UTF-8 bytes, well below a file name's 255

    // The typed name as a file name: trimmed, without control characters, path separators or
    // characters that file systems refuse, without leading dots, tildes and blanks, at most
    // maxNameLength characters and maxNameBytes bytes. Empty when nothing usable is left.
    juce::String makeSafeName (const juce::String& typed);

    // The pattern file for a safe name, or an invalid File when the result would not lie
    // directly inside the folder.
    juce::File fileForName (const juce::File& folder, const juce::String& safeName);

    // A file's pattern name: its name without the extension.
    juce::String patternName (const juce::File& file);

    // Whether a parsed document is a pattern: a JSON object holding at least one of the keys
    // "tracks", "numSteps" and "bpm", whatever their values.
    bool isPatternDocument (const juce::var& document);

    // Whether applying a pattern document would set anything: a "tracks" array with an
    // object among its first seven elements or with a "numSteps" above 0 beside it, or a
    // "bpm" above 0. Values of another type count as juce::var converts them, so
    // {"bpm": "fast"} sets nothing while {"bpm": "100"} sets the tempo.
    bool appliesAnything (const juce::var& document);

    // A number from a document as juce::var converts it, without undefined casts: a double
    // outside the int range is held at its limit.
    int readInt (const juce::var& v);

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
