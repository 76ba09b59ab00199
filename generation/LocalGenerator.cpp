/*
 * Ties local generation together. The constructor builds the index before the generator, which
 * receives a raw pointer to it, and the destructor resets filter, generator, then index, so
 * nothing outlives what it points into. Pack genre names go through mapGenreToInternal before
 * hasGenre compares them with the fixed list, and getAvailableGenres merges the index's genres
 * with the procedural ones. createMidiFile writes a generated pattern as a one-track file at 480
 * ticks per quarter note.
 */
#include "LocalGenerator.h"

namespace
{
    const juce::StringArray& supportedGenres()
    {
        static const juce::StringArray genres { "HipHop", "House", "Pop", "Techno", "Trap", "UKG" };
        return genres;
    }

    const juce::StringArray& proceduralGenres()
    {
        static const juce::StringArray genres { "HipHop", "House", "Pop", "Techno", "Trap", "UKG" };
        return genres;
    }

    constexpr int ticksPerQuarterNote = 480;
    constexpr int microsecondsPerQuarterNote = 500000;  // 120 BPM
    // 16 quarter notes, 7680 ticks: four bars of 4/4.
    constexpr int endOfTrackTick = 16 * ticksPerQuarterNote;
}

LocalGenerator::LocalGenerator()
{
    componentIndex = std::make_unique<ComponentIndex>();
    patternGenerator = std::make_unique<PatternGenerator> (componentIndex.get());
    patternFilter = std::make_unique<PatternFilter>();
}

LocalGenerator::~LocalGenerator()
{
    patternFilter.reset();
    patternGenerator.reset();
    componentIndex.reset();
}

juce::String LocalGenerator::mapGenreToInternal (const juce::String& genre) const
{
    // Rules are tried top to bottom and the first match wins, so 'Trap House' becomes Trap, and
    // the 'deep house' test never decides anything that 'house' has not already caught.
    if (genre == "Hip Hop & Rap" || genre.containsIgnoreCase ("hip hop") || genre.containsIgnoreCase ("boom bap"))
        return "HipHop";

    if (genre == "Future Bass & Melodic Trap" || genre.containsIgnoreCase ("trap"))
        return "Trap";

    if (genre.containsIgnoreCase ("house") || genre.containsIgnoreCase ("deep house"))
        return "House";

    if (genre.containsIgnoreCase ("techno"))
        return "Techno";

    if (genre == "UKG" || genre.containsIgnoreCase ("uk garage") || genre.containsIgnoreCase ("2-step"))
        return "UKG";

    if (genre.containsIgnoreCase ("pop"))
        return "Pop";

    // Electro has no generator of its own: its packs list the house filter presets and
    // generate as House, unless the index holds stems under exactly this name.
    if (genre.containsIgnoreCase ("electro")
        && (componentIndex == nullptr || componentIndex->genreIndex.count (genre) == 0))
        return "House";

    return genre;
}

bool LocalGenerator::hasGenre (const juce::String& genre) const
{
    // A name stored verbatim in the index counts even when no mapping rule knows it.
    if (componentIndex != nullptr && componentIndex->genreIndex.count (genre) > 0)
        return true;

    return supportedGenres().contains (mapGenreToInternal (genre), true);
}

juce::StringArray LocalGenerator::getAvailableGenres() const
{
    juce::StringArray genres;

    if (componentIndex != nullptr)
        genres = componentIndex->getGenres();

    // The case-insensitive check stops an index genre 'house' from being joined by 'House'.
    for (auto& g : proceduralGenres())
        if (! genres.contains (g, true))
            genres.add (g);

    return genres;
}

juce::MidiFile LocalGenerator::createMidiFile (const PatternGenerator::GeneratedPattern& pattern) const
{
    juce::MidiMessageSequence sequence;

    auto tempo = juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarterNote);
    tempo.setTimeStamp (0.0);
    sequence.addEvent (tempo);

    for (auto message : patternGenerator->patternToMidi (pattern))
    {
        // Pattern timestamps are scaled by 480 and rounded to whole ticks; for example, 1.5
        // becomes tick 720.
        message.setTimeStamp (std::round (message.getTimeStamp() * ticksPerQuarterNote));
        sequence.addEvent (message);
    }

    auto end = juce::MidiMessage::endOfTrack();
    end.setTimeStamp ((double) endOfTrackTick);
    sequence.addEvent (end);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (sequence);
    return file;
}
