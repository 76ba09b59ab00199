#pragma once

#include "TrackData.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>

// The MIDI clock of one track: a note-on/note-off pair (channel 10) for every active step the
// track enters and for every ratchet sub-hit, at the step's own velocity. It follows the
// engine's cells without groove, probability or dynamics.
//
// Per sample i of a block, the position in cells is (i / samplesPerBeat + blockStart) x
// cellsPerBeat; a new cell past the furthest one entered, whose step differs from the one seen
// last, sends the step's note (a place back behind it sends nothing again),
// and within a step sub-hit k is sent at the first sample at least k / ratchet of the way
// through the cell (only the highest k when one sample crosses several). The writer does not
// visit every sample: it works out from the position where the next cell or sub-hit can begin
// and evaluates exactly the samples around it, so its notes are those of a sample-by-sample
// clock, event for event.
namespace MidiStepWriter
{
    // What a track's clock saw last: the step (-1: none yet) and the last sub-hit sent in it
    // (0 is the step's own note); and whether a note-off is still owed: a note-on on a block's
    // last sample gets its note-off on the first sample of the next block.
    struct Memory
    {
        int step = -1;
        int ratchet = -1;
        bool noteOffDue = false;
        int entered = -1;  // set by writeTrack: the sample of the last active step it entered (-1: none)
        // The furthest cell the clock entered: a place back behind it sends nothing again.
        double cell = -std::numeric_limits<double>::infinity();
    };

    // A step's velocity as a note-on velocity byte: truncated, limited to 1..127.
    juce::uint8 toVelocityByte (float velocity) noexcept;

    // The step the track's clock is in at `beat` (quarter notes from the pattern's start; before
    // it, the steps of the pattern's last pass).
    int stepAt (const TrackData& track, double beat) noexcept;

    // For a place the clock moved to without a new start: the step the track is in at `beat`
    // counts as played (neither its note nor its sub-hits are sent) unless it began less than a
    // sample before `beat`, where it sounds as a step entered. With laterSubHitsSound, its
    // sub-hits after `beat` are still sent (the step sounded where it began, before the move).
    void passStepAt (const TrackData& track, double beat, double samplesPerBeat, Memory& memory,
                     bool laterSubHitsSound = false) noexcept;

    // Samples from the last sample of a step's start to `beat` (below 1: it begins there).
    double depthInStep (const TrackData& track, double beat, double samplesPerBeat) noexcept;

    // Sends the note-off that the memory owes, at sample `at` (nothing in a span of no samples).
    void sendDueNoteOff (juce::MidiBuffer& midi, int note, int numSamples, Memory& memory, int at = 0) noexcept;

    // Adds the track's notes due in samples 0..numSamples-1 of a block whose first sample lies
    // at blockStart (quarter notes), after the note-off owed from the block before. Each
    // note-off follows its note-on by one sample. A muted or unplayable track sends no notes and
    // its step memory stays as it is. samplesPerBeat is sampleRate x 60 / bpm. The first
    // silentSamples samples run the clock but send nothing (a span whose notes went out before).
    // With firstSample, the block is a span of a host's block that starts at that sample of it:
    // its events go there, and a note-off owed at its end goes to the next span's first sample.
    void writeTrack (juce::MidiBuffer& midi, const TrackData& track, int note, double blockStart,
                     double samplesPerBeat, int numSamples, Memory& memory, int silentSamples = 0,
                     int firstSample = 0) noexcept;
}
