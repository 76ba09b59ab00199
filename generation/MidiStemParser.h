#pragma once

#include <juce_core/juce_core.h>
#include <array>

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

    MidiStemParser() = delete;
};
