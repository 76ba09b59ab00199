/*
 * Turns rows 0 to 4 of a generated pattern into note-on and note-off pairs on channel 10, timed in
 * beats at six cells per beat, and returns them in time order.
 */
#include "PatternGenerator.h"

#include <algorithm>

namespace
{
    constexpr int rowNotes[] = { 36, 38, 42, 46, 56 };  // kick, snare, closed hat, open hat, percussion
    constexpr int cellsPerBeat = 6;
}

std::vector<juce::MidiMessage> PatternGenerator::patternToMidi (const GeneratedPattern& pattern) const
{
    std::vector<juce::MidiMessage> messages;

    for (int row = 0; row < (int) std::size (rowNotes); ++row)
    {
        for (int cell = 0; cell < numCells; ++cell)
        {
            const float v = pattern.steps[(size_t) row][(size_t) cell];

            if (! (v > 0.01f))
                continue;

            const float scaled = v * 127.0f;
            // v 0.5 gives 63.5, truncated to 63. Any cell above the threshold sends at least 1,
            // and v of 1.0 or more sends 127.
            const int velocity = scaled >= 127.0f ? 127 : juce::jmax (1, (int) scaled);
            // Cell 9 lands on beat 1.5, and its note-off follows half a cell later.
            const double beat = (double) cell / cellsPerBeat;

            auto on = juce::MidiMessage::noteOn (10, rowNotes[row], (juce::uint8) velocity);
            on.setTimeStamp (beat);
            auto off = juce::MidiMessage::noteOff (10, rowNotes[row], (juce::uint8) 0);
            off.setTimeStamp (beat + 1.0 / 12.0);

            messages.push_back (on);
            messages.push_back (off);
        }
    }

    // The stable sort keeps notes of the same cell in row order, kick first.
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const juce::MidiMessage& a, const juce::MidiMessage& b) { return a.getTimeStamp() < b.getTimeStamp(); });
    return messages;
}
