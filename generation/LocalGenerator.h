#pragma once

#include "ComponentIndex.h"
#include "PatternFilter.h"
#include "PatternGenerator.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <memory>

// Local pattern generation: owns the component index, the generator and the filter, maps the
// genre names of packs to the generator's own, and writes patterns as Standard MIDI Files.
class LocalGenerator
{
public:
    LocalGenerator();
    ~LocalGenerator();

    // The internal genre ("HipHop", "Trap", "House", "Techno", "UKG", "Pop") of a display or
    // pack genre; a text that no rule names stays as it is.
    juce::String mapGenreToInternal (const juce::String& genre) const;

    // Whether the genre can be generated as named: the index holds it, or it maps to one of
    // the supported genres (compared ignoring case).
    bool hasGenre (const juce::String& genre) const;

    // The index's genres in ascending order, then the procedural ones it lacks.
    juce::StringArray getAvailableGenres() const;

    // A one-track file (480 ticks per quarter note): a 120 BPM tempo event, the pattern's
    // notes on channel 10 and the end of track at four bars.
    juce::MidiFile createMidiFile (const PatternGenerator::GeneratedPattern& pattern) const;

    std::unique_ptr<ComponentIndex> componentIndex;
    std::unique_ptr<PatternGenerator> patternGenerator;
    std::unique_ptr<PatternFilter> patternFilter;

private:
    JUCE_DECLARE_NON_COPYABLE (LocalGenerator)
};
