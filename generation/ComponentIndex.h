#pragma once

#include "MidiStemParser.h"

#include <juce_core/juce_core.h>
#include <map>
#include <vector>

// Drum components taken from the packs' MIDI stems, indexed by genre and instrument type.
// Filled while the packs are scanned, read afterwards by the pattern generator.
class ComponentIndex
{
public:
    using InstrumentType = MidiStemParser::InstrumentType;
    using ParsedComponent = MidiStemParser::ParsedComponent;

    // One entry of the store: the pack that brought it, its genre label and the component.
    struct StoredComponent
    {
        juce::String packId;
        juce::String genre;
        ParsedComponent component;
    };

    ComponentIndex() = default;

    // Appends an entry and lists its position under its genre and type.
    void addComponent (const juce::String& packId, const juce::String& genre, const ParsedComponent& component);

    // Empties genreIndex and lists every position of components again, in storage order.
    void rebuildGenreIndex();

    // The components stored under exactly this genre and type, in storage order. Draws nothing.
    std::vector<const ParsedComponent*> getComponents (const juce::String& genre, InstrumentType type) const;

    // Weighted random choice among getComponents (genre, type), favouring components whose
    // density is near the target (and, with the flag, those with a backbeat). Null without
    // candidates, then nothing is drawn; otherwise draws one number per candidate and one more.
    const ParsedComponent* selectCompatible (const juce::String& genre, InstrumentType type,
                                             float targetDensity, bool preferBackbeat) const;

    // Uniform choice among getComponents (genre, type): one nextInt draw; null and no draw
    // when the list is empty.
    const ParsedComponent* pickUniform (const juce::String& genre, InstrumentType type) const;

    // Genre labels that hold components, ascending.
    juce::StringArray getGenres() const;

    // Reseeds the index's own random generator (tests use it for repeatable choices).
    void setRandomSeed (juce::int64 seed) const { random.setSeed (seed); }

    // Every component of every loaded pack, in the order added; never shrinks.
    std::vector<StoredComponent> components;

    // Genre label -> instrument type -> positions in components, ascending.
    std::map<juce::String, std::map<InstrumentType, std::vector<size_t>>> genreIndex;

    // The index's own generator, seeded from the system at construction.
    mutable juce::Random random;

private:
    JUCE_DECLARE_NON_COPYABLE (ComponentIndex)
};
