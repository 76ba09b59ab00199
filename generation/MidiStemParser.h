#pragma once

#include <juce_core/juce_core.h>
#include <array>
#include <optional>
#include <vector>

// Drum material read from MIDI stems: instrument types, the component record on the
// 96-cell grid (four bars of 4/4, six cells per quarter note) and its measures.
class MidiStemParser
{
public:
    static constexpr int numCells = 96;

    enum class InstrumentType : int
    {
        KICK = 0,
        SNARE = 1,
        GHOST_SNARE = 2,
        CH_HAT = 3,
        OP_HAT = 4,
        CLAP = 5,
        TOM = 6,
        PERC = 7,
        UNKNOWN = 8
    };

    static constexpr int numInstrumentTypes = 9;

    // Display name of each type, indexed by the type's value.
    static constexpr const char* instrumentTypeNames[numInstrumentTypes] = {
        "Kick", "Snare", "Ghost Snare", "Closed HH", "Open HH", "Clap", "Tom", "Percussion", "Unknown"
    };

    // Display name of a type; "Unknown" for a value outside the enumeration.
    static juce::String getInstrumentTypeName (InstrumentType type);

    // One instrument's row of velocities with the measures computed from it.
    struct ParsedComponent
    {
        juce::String name;                            // MIDI file name with extension
        InstrumentType type = InstrumentType::UNKNOWN;
        juce::String instrumentName;
        std::array<float, numCells> velocities {};    // 0 = no hit, else velocity / 127
        int hitCount = 0;
        float density = 0.0f;
        float meanVelocity = 0.0f;
        bool hasDownbeat = false;
        bool hasBackbeat = false;
        float syncopation = 0.0f;
    };

    // Sets hitCount, density, meanVelocity, hasDownbeat, hasBackbeat and syncopation
    // from the component's velocities.
    static void calculateMetadata (ParsedComponent& component);

    // Largest MIDI stem that is read.
    static constexpr juce::int64 maxStemFileBytes = 4 * 1024 * 1024;

    // One component per instrument type the file's notes map to, ascending by type, without
    // empty ones. The genre picks the note map (UK garage names use their own). Empty on failure.
    static std::vector<ParsedComponent> parseMultiInstrumentFile (const juce::File& file, const juce::String& genre);

    // The whole file as one component, typed by its name or else by its notes. Nothing on
    // failure or when no note lands on the grid.
    static std::optional<ParsedComponent> parseStemFile (const juce::File& file);

    // The type that the words of a lower-case file name (without extension) give.
    static InstrumentType detectInstrumentType (const juce::String& lowerCaseName);

    // Note number -> type; false when the map skips the note.
    static bool gmNoteMap (int note, InstrumentType& type);
    static bool ukgNoteMap (int note, InstrumentType& type);

    MidiStemParser() = delete;
};
