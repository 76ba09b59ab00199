#pragma once

#include "MidiStemParser.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <array>
#include <map>
#include <vector>

class ComponentIndex;

// Builds four-bar drum patterns on the 96-cell grid (six cells per beat) by genre rules,
// from pack components when the index has them and from procedural parts otherwise.
// Also regenerates a single sequencer track from per-style figures.
class PatternGenerator
{
public:
    static constexpr int numRows = 6;
    static constexpr int numCells = 96;

    using Row = std::array<float, numCells>;

    // A generated pattern. Rows: 0 kick, 1 snare (with ghost snares and claps), 2 closed
    // hi-hat, 3 open hi-hat, 4 percussion and toms, 5 unused. 0 means no hit.
    struct GeneratedPattern
    {
        std::array<Row, numRows> steps {};
        juce::StringArray sourceLabels;
        juce::String genre;
        float temperature = 0.0f;
        int totalHits = 0;    // cells above 0.1 over all rows
    };

    // The parameters of one internal genre.
    struct GenreRules
    {
        juce::String hatDensity { "medium" };
        int minKickHits = 6;
        bool downbeatKick = true;
        bool backbeatSnare = true;
        bool fourOnFloor = false;
        bool extraPerc = true;
    };

    explicit PatternGenerator (ComponentIndex* index);

    // The rules of an internal genre name (exact, case-sensitive); default rules otherwise.
    static GenreRules getGenreRules (const juce::String& genre);

    // A whole four-bar pattern for an internal genre name at the given temperature.
    GeneratedPattern generate (const juce::String& genre, float temperature);

    // The note messages of rows 0..4 (notes 36, 38, 42, 46, 56 on channel 10), stamped in
    // beats: a note-on per cell above 0.01 and its note-off 1/12 beat later, sorted by time.
    std::vector<juce::MidiMessage> patternToMidi (const GeneratedPattern& pattern) const;

    // Procedural rows, 96 cells each.
    Row generateProceduralKick (const GenreRules& rules, float temperature);
    Row generateProceduralSnare (const GenreRules& rules, float temperature);
    Row generateProceduralClosedHats (const juce::String& hatDensity, float temperature);
    Row generateProceduralOpenHats (const juce::String& hatDensity, float temperature);

    // One sequencer track (0 kick .. 6 second hi-hat), sixteen cells per bar, filled up to
    // min (length, 96) cells from the figures of the style family or genre. Uses a freshly
    // seeded random generator on every call; touches no member. A track outside 0..6 gives
    // 96 zero cells.
    static Row generateSingleTrack (int track, const juce::String& genre, int length,
                                    const juce::String& styleFamily);

    // The same, drawing from the given generator (tests pass a seeded one).
    static Row generateSingleTrack (int track, const juce::String& genre, int length,
                                    const juce::String& styleFamily, juce::Random& random);

    // Reseeds the generator's own random source (tests use it for repeatable patterns).
    void setRandomSeed (juce::int64 seed) { random.setSeed (seed); }

    // Density word -> target density of the hi-hat parts.
    std::map<juce::String, float> densityMap;

private:
    ComponentIndex* componentIndex = nullptr;  // not owned
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE (PatternGenerator)
};
