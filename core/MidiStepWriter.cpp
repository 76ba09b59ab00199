#include "MidiStepWriter.h"
#include "CellGrid.h"
#include "TrackLimits.h"

#include <algorithm>
#include <cmath>

juce::uint8 MidiStepWriter::toVelocityByte (float velocity) noexcept
{
    if (! (velocity >= 1.0f))
        return 1;
    if (velocity >= 127.0f)
        return 127;
    return (juce::uint8) (int) velocity;
}

namespace
{
    // The cell wrapped into 0..len-1, also before the pattern's start (-1 is len - 1): the
    // remainder that fmod gives, found in integers while the cell is one (fmod is exact, and
    // its -0 for a negative multiple of len becomes step 0 either way).
    inline int wrapCell (double cell, int len) noexcept
    {
        if (std::abs (cell) < 0x1p62)
        {
            const auto rest = (int) ((juce::int64) cell % len);
            return rest < 0 ? rest + len : rest;
        }

        double wrapped = std::fmod (cell, (double) len);
        if (wrapped < 0.0)
            wrapped += (double) len;
        return (int) wrapped;
    }
}

int MidiStepWriter::stepAt (const TrackData& track, double beat) noexcept
{
    return wrapCell (CellGrid::cellOf (beat * CellGrid::cellsPerBeatOf (track)), track.numSteps * track.density);
}

double MidiStepWriter::depthInStep (const TrackData& track, double beat, double samplesPerBeat) noexcept
{
    const double cells = beat * CellGrid::cellsPerBeatOf (track);
    return (cells - CellGrid::cellOf (cells)) * samplesPerBeat / CellGrid::cellsPerBeatOf (track);
}

void MidiStepWriter::passStepAt (const TrackData& track, double beat, double samplesPerBeat, Memory& memory,
                                 bool laterSubHitsSound) noexcept
{
    if (! track.isPlayable() || ! (samplesPerBeat > 0.0))
        return;

    const double cells = beat * CellGrid::cellsPerBeatOf (track);
    const double cell = CellGrid::cellOf (cells);
    if (depthInStep (track, beat, samplesPerBeat) < 1.0)
    {
        memory.cell = std::min (memory.cell, cell - 1.0);  // it begins here: it sounds
        return;
    }

    const int step = wrapCell (cell, track.numSteps * track.density);
    memory.cell = cell;
    if (laterSubHitsSound)
    {
        // The sub-hits up to here went with the step where it began.
        const int ratchet = step < TrackData::maxSteps ? track.steps[(size_t) step].ratchet : 1;
        memory.step = step;
        memory.ratchet = std::max (0, std::min ((int) (ratchet * (cells - cell)), TrackLimits::maxRatchet));
    }
    else if (step != memory.step)
    {
        memory.step = step;
        memory.ratchet = TrackLimits::maxRatchet;
    }
}

void MidiStepWriter::sendDueNoteOff (juce::MidiBuffer& midi, int note, int numSamples, Memory& memory, int at) noexcept
{
    if (! memory.noteOffDue || numSamples < 1)
        return;

    const juce::uint8 noteOff[] = { 0x89, (juce::uint8) note, 0 };
    midi.addEvent (noteOff, 3, at);
    memory.noteOffDue = false;
}

void MidiStepWriter::writeTrack (juce::MidiBuffer& midi, const TrackData& track, int note, double blockStart,
                                 double samplesPerBeat, int numSamples, Memory& memory, int silentSamples,
                                 int firstSample) noexcept
{
    // First, before any note-on of this block at its first sample.
    sendDueNoteOff (midi, note, numSamples, memory, firstSample);
    memory.entered = -1;

    // Mute is read once per block; solo, probability, groove and dynamics shape audio only.
    // A track whose stored length, density or resolution cannot be played sends nothing.
    if (numSamples < 1 || track.muted || ! track.isPlayable())
        return;

    const double cellsPerBeat = CellGrid::cellsPerBeatOf (track);
    const double cellsPerSample = cellsPerBeat / samplesPerBeat;
    const int len = track.numSteps * track.density;
    const auto noteByte = (juce::uint8) note;
    int lastStep = memory.step;
    int lastRatchet = memory.ratchet;
    double lastCell = memory.cell;
    bool noteOffDue = false;

    // Samples may be skipped only where the rounding in a position is far below one sample's
    // advance: then a skip that stops two samples short of a boundary never passes it.
    const double largestPosition = (std::abs (blockStart) + (double) numSamples / samplesPerBeat) * cellsPerBeat;
    const bool maySkip = largestPosition * 0x1p-44 < cellsPerSample;

    int entered = -1;
    auto send = [&] (int sample, float velocity)
    {
        if (sample < silentSamples)
            return;

        const juce::uint8 noteOn[] = { 0x99, noteByte, toVelocityByte (velocity) };
        const juce::uint8 noteOff[] = { 0x89, noteByte, 0 };
        midi.addEvent (noteOn, 3, firstSample + sample);
        if (sample + 1 < numSamples)
            midi.addEvent (noteOff, 3, firstSample + sample + 1);
        else
            noteOffDue = true;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const double pos = ((double) i / samplesPerBeat + blockStart) * cellsPerBeat;
        const double cell = CellGrid::cellOf (pos);
        const int step = wrapCell (cell, len);

        const TrackStep* s = step < TrackData::maxSteps ? &track.steps[(size_t) step] : nullptr;

        // Back behind the furthest cell entered: nothing is sent again.
        const bool behind = cell < lastCell, newCell = cell > lastCell;
        if (! behind)
            lastCell = cell;

        if (! behind && newCell && step != lastStep)
        {
            lastStep = step;
            lastRatchet = 0;

            if (s != nullptr && s->active)
            {
                entered = i;
                send (i, s->velocity);
            }
        }
        else if (! behind && s != nullptr && s->active && s->ratchet >= 2)
        {
            const int k = (int) ((double) s->ratchet * (pos - cell));

            if (k < s->ratchet && k > lastRatchet)
            {
                lastRatchet = k;
                send (i, ((float) k * -0.15f + 1.0f) * s->velocity);
            }
        }

        if (! maySkip)
            continue;

        // Nothing can happen before the next cell, or before the next sub-hit of this step.
        // Positions only grow with i, so every sample short of that point is passed over.
        double next = cell + 1.0;
        if (s != nullptr && s->active && s->ratchet >= 2 && lastRatchet < s->ratchet - 1)
            next = std::min (next, cell + (double) (lastRatchet + 1) / (double) s->ratchet);

        const double samples = (next - pos) / cellsPerSample;
        if (samples >= 3.0)
            i += (int) std::min (samples - 2.0, (double) numSamples);
    }

    memory.step = lastStep;
    memory.ratchet = lastRatchet;
    memory.cell = lastCell;
    memory.noteOffDue = noteOffDue;
    memory.entered = entered;
}
