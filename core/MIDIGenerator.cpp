/*
 * Decodes a Standard MIDI File into note and controller events timed in quarter notes, then lays
 * their note-ons onto a per-track step grid. loadMIDIData keeps a copy of the bytes, rebuilds the
 * sorted events and lengthInBeats, and sets isLoaded. Only a successful load rewinds the playback
 * index and sample position. getStepPattern reads those events only while isLoaded is true and
 * uses getTrackForNote to pick each note's row.
 */
#include "MIDIGenerator.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
    bool isKeptStatus (int status) noexcept
    {
        // 0x80–0x9F are note-off and note-on, and 0xB0–0xBF are control change, on any channel;
        // every other status, meta and sysex included, is dropped.
        return (status >= 0x80 && status <= 0x9f) || (status >= 0xb0 && status <= 0xbf);
    }

    // Tick times beyond the int range (a hostile file) saturate instead of overflowing.
    int tickToInt (double ticks) noexcept
    {
        // The negated comparison catches NaN as well as values at or below INT_MIN; NaN becomes 0.
        if (! (ticks > (double) INT_MIN))
            return std::isnan (ticks) ? 0 : INT_MIN;
        if (ticks >= (double) INT_MAX)
            return INT_MAX;
        return (int) ticks;
    }
}

bool MIDIGenerator::loadMIDIData (const juce::MemoryBlock& data)
{
    // Skips the copy when the caller passes this object's own midiData, as when restoring.
    if (&data != &midiData)
        midiData = data;

    bool result = false;
    juce::MidiFile file;
    juce::MemoryInputStream stream (midiData, false);

    // Matching note-offs are not invented: the events stay exactly as the file has them.
    if (file.readFrom (stream, false))
    {
        // A negative time format (SMPTE timing) leaves this at 0 or below, so the file is
        // rejected.
        ticksPerQuarterNote = (int) file.getTimeFormat();

        if (ticksPerQuarterNote > 0)
        {
            // Old events are cleared only after a usable parse; on failure they stay but isLoaded
            // turns false.
            events.clear();
            double maxTime = 0.0;

            for (int t = 0; t < file.getNumTracks(); ++t)
            {
                const auto* track = file.getTrack (t);

                for (const auto* holder : *track)
                {
                    const auto& message = holder->message;
                    const auto* raw = message.getRawData();

                    if (message.getRawDataSize() < 1 || ! isKeptStatus (raw[0]))
                        continue;

                    MIDIEvent event;
                    // Example: tick 960 at 480 ticks per quarter note gives beat 2.0.
                    event.timeInBeats = (double) tickToInt (message.getTimeStamp()) / (double) ticksPerQuarterNote;
                    event.message = message;
                    event.message.setTimeStamp (0.0);
                    maxTime = std::max (maxTime, event.timeInBeats);
                    events.push_back (std::move (event));
                }
            }

            std::sort (events.begin(), events.end());
            // Example: the last event at 6.25 beats gives a length of 7; if every event is at 0,
            // the length is 4.
            lengthInBeats = maxTime > 0.0 ? std::ceil (maxTime) : 4.0;
            result = ! events.empty();
        }
    }

    isLoaded = result;

    if (result)
    {
        playbackEventIndex = 0;
        playbackSamplePosition = 0;
    }

    return result;
}

int MIDIGenerator::getTrackForNote (int noteNumber) noexcept
{
    switch (noteNumber)
    {
        case 35: case 36:                                   return 0;
        case 38: case 40:                                   return 1;
        case 42: case 44:                                   return 2;
        case 39:                                            return 3;
        case 41: case 43: case 45: case 47: case 48: case 50: return 4;
        case 46:                                            return 6;
        default:                                            return 5;
    }
}

MIDIGenerator::StepPattern MIDIGenerator::getStepPattern (int numSteps,
                                                          const std::array<int, numPatternTracks>& densities) const
{
    StepPattern result;
    std::array<int, numPatternTracks> cellCounts {};

    for (int t = 0; t < numPatternTracks; ++t)
    {
        const auto d = densities[(size_t) t];
        cellCounts[(size_t) t] = (numSteps >= 1 && d >= 1) ? numSteps * d : 0;
        result[(size_t) t].resize ((size_t) cellCounts[(size_t) t]);
    }

    if (! isLoaded)
        return result;

    for (const auto& event : events)
    {
        const auto& message = event.message;

        if (! message.isNoteOn (false))
            continue;

        const auto t = (size_t) getTrackForNote (message.getNoteNumber());
        const auto cells = cellCounts[t];

        if (cells < 1)
            continue;

        // A cell is a sixteenth split by density: with density 2 it is 0.125 beats, so an event at
        // 3.3 beats on 32 cells lands in cell 26.
        const auto cellLength = 0.25 / (double) densities[t];
        // Truncate, then wrap past the grid's end; done in double so a far-off time cannot overflow.
        const auto cell = (int) std::fmod (std::trunc (event.timeInBeats / cellLength), (double) cells);

        // fmod keeps the sign of a negative time, so such a cell is skipped instead of wrapped.
        if (cell < 0)
            continue;

        auto& step = result[t][(size_t) cell];
        step.active = true;
        // A later note-on in the same cell overwrites the earlier velocity.
        step.velocity = (float) message.getVelocity() * (1.0f / 127.0f);
    }

    return result;
}
