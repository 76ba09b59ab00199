#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <vector>

// Holds the last generated or restored pattern: the Standard MIDI File bytes as handed in and
// the note and controller events decoded from them, in quarter notes, sorted by time.
// Guarded by the processor's midiLock.
class MIDIGenerator
{
public:
    struct MIDIEvent
    {
        double timeInBeats = 0.0;
        juce::MidiMessage message;

        bool operator< (const MIDIEvent& other) const noexcept { return timeInBeats < other.timeInBeats; }
    };

    // One grid cell of a step pattern.
    struct StepInfo
    {
        bool active = false;
        float velocity = 0.0f;  // 0..1
    };

    static constexpr int numPatternTracks = 7;
    using StepPattern = std::array<std::vector<StepInfo>, numPatternTracks>;

    MIDIGenerator() = default;
    ~MIDIGenerator() = default;

    // Keeps a copy of the bytes, decodes them and returns true when at least one note or
    // controller event was found.
    bool loadMIDIData (const juce::MemoryBlock& data);

    // The loaded note-ons on a grid of numSteps sixteenths, each track split into its
    // density's cells. A track whose numSteps or density is below 1 gets an empty row.
    StepPattern getStepPattern (int numSteps, const std::array<int, numPatternTracks>& densities) const;

    // The track a drum note belongs to (General MIDI percussion; anything unknown is Misc).
    static int getTrackForNote (int noteNumber) noexcept;

    juce::MemoryBlock midiData;
    std::vector<MIDIEvent> events;
    bool isLoaded = false;
    double lengthInBeats = 4.0;
    int ticksPerQuarterNote = 480;
    int playbackEventIndex = 0;
    juce::int64 playbackSamplePosition = 0;

private:
    JUCE_DECLARE_NON_COPYABLE (MIDIGenerator)
};
