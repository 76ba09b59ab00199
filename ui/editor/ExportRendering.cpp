/*
 * Turns an ExportRendering::Pattern into export files: a Standard MIDI File built note by note
 * from the grid cells, and a 16-bit WAV rendered through a DrumSynthEngine of its own.
 * writeMidiFile walks each chosen track with addTrackNotes, which applies density, the groove
 * table, nudge and ratchets, all in ticks. writeWavFile calls renderAudio, which loads each chosen
 * track's sample and settings into the engine and runs it block by block, then applies limitPeak
 * and encodeWav. Any failing stage yields an empty block or buffer rather than partial data.
 */
#include "ExportRendering.h"

#include "DrumSynthEngine.h"
#include "PluginProcessor.h"
#include "TrackLimits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace ExportRendering
{
namespace
{
// JUCE channel numbers start at 1, so every note goes out on MIDI channel 10.
constexpr int midiChannel = 10;

// Groove shift of a cell in cells (before the amount), by shuffle type and by the position p
// (0..3) of the cell's sixteenth note within its beat: the table the engine plays.
float shuffleFactor (int shuffleType, int p) noexcept
{
    // A cell at position 0 keeps its place for every type except 6 and 7, which move all cells
    // alike; unknown types give no shift.
    switch (shuffleType)
    {
        case 1: return (p == 1 || p == 3) ? 0.15f : 0.0f;
        case 2:
        case 4: return (p == 1 || p == 3) ? 0.33f : 0.0f;
        case 3: return (p == 1 || p == 3) ? 0.5f : 0.0f;
        case 5: return p == 1 ? 0.5f : (p == 2 ? -0.25f : 0.0f);
        case 6: return 0.08f;
        case 7: return -0.08f;
        case 8: return p == 1 ? 0.08f : (p == 2 ? 0.4f : (p == 3 ? 0.15f : 0.0f));
        default: return 0.0f;
    }
}

// A MIDI velocity from a value on the 0..127 scale: truncated, kept to 1..127.
int midiVelocity (float value) noexcept
{
    // The negated test also catches NaN, which fails every comparison, and maps it to 1; 127 and
    // above clamp to 127. For example, 63.5 gives 63, 1.4 gives 1 and -5 gives 1.
    if (! (value < 127.0f))
        return std::isnan (value) ? 1 : 127;
    if (value < 2.0f)
        return 1;
    return (int) value;
}

int usableDensity (int density) noexcept
{
    // Densities other than 1 and 2 are clamped: 0 plays as 1, 4 as 2.
    return juce::jlimit (1, 2, density);
}

void addNote (juce::MidiMessageSequence& sequence, int note, int velocity, double start, double length)
{
    sequence.addEvent (juce::MidiMessage::noteOn (midiChannel, note, (juce::uint8) velocity), start);
    // Times are ticks from the pattern start; the note-off follows the note-on by length ticks.
    sequence.addEvent (juce::MidiMessage::noteOff (midiChannel, note), start + length);
}

void addTrackNotes (juce::MidiMessageSequence& sequence, const Track& track, int trackIndex, int numSteps, double ticksPerMs)
{
    const int density = usableDensity (track.density);
    // At density 2 a cell lasts 60 ticks, half of the 120-tick sixteenth.
    const double cellTicks = (double) ticksPerStep / density;
    // Capped three ways: cells the pattern spans, the engine's step array and the cells the row
    // actually has; 16 steps at density 2 with a full row give 32.
    const int numCells = std::min ({ std::min (numSteps, TrackData::maxSteps) * density, TrackData::maxSteps, (int) track.cells.size() });

    const float amount = TrackLimits::finiteOr (track.shuffleAmount, 0.0f) / 100.0f;
    const double nudge = (double) TrackLimits::finiteOr (track.nudgeMs, 0.0f) * ticksPerMs;
    // The mask keeps the note number within 0..127.
    const int note = trackMidiNotes[(size_t) trackIndex] & 0x7F;

    for (int s = 0; s < numCells; ++s)
    {
        const Cell& cell = track.cells[(size_t) s];
        if (! cell.active)
            continue;

        // Which sixteenth of the beat the cell falls in: at density 2, cell 5 gives (5 % 8) / 2 =
        // 2.
        const int sixteenthInBeat = (s % (4 * density)) / density;
        // The shuffle offset is a fraction of one cell: amount 50 % with factor 0.33 on a 120-tick
        // cell moves the note 19.8 ticks.
        const double offset = (double) (amount * shuffleFactor (track.shuffleType, sixteenthInBeat)) * cellTicks;
        // Clamped at 0 so a negative groove or nudge on the first cell cannot start before the
        // file does.
        const double start = std::max (0.0, s * cellTicks + offset + nudge);

        const int v = midiVelocity (TrackLimits::finiteOr (cell.velocity, 0.0f) * 127.0f);
        const int r = juce::jlimit (1, TrackLimits::maxRatchet, track.ratchets[(size_t) s]);
        // The cell is split into r equal parts and each note lasts 90 % of one: r = 3 on 120 ticks
        // gives 40-tick parts and 36-tick notes.
        const double sub = cellTicks / r;

        addNote (sequence, note, v, start, 0.9 * sub);

        for (int k = 1; k < r; ++k)
        {
            // Each repeat loses a further 15 % of the first hit's velocity: 100 gives 85, then 70;
            // any product below 2 becomes 1.
            const float scaled = (1.0f - 0.15f * (float) k) * (float) v;
            addNote (sequence, note, midiVelocity (scaled), start + k * sub, 0.9 * sub);
        }
    }
}

void fillPlayer (TrackSamplePlayer& player, const Track& track, double sampleRate)
{
    player.playbackSampleRate = sampleRate;
    player.gain = track.gain;
    player.pitch = track.pitch;
    player.lowCut = track.lowCut;
    player.highCut = track.highCut;
    // Compressor and start point are forced to 0 for the export; the other settings come from the
    // track.
    player.compressor = 0.0f;
    player.saturation = track.saturation;
    player.attack = track.attack;
    player.decay = track.decay;
    player.startPoint = 0.0f;
}

TrackData makeTrackData (const Track& track, int numSteps, bool selected)
{
    TrackData data;
    data.numSteps = numSteps;
    data.resolution = 1;
    data.density = usableDensity (track.density);

    // An unchosen track still gets a TrackData, muted, so every engine track is overwritten and
    // that one stays silent.
    if (! selected)
    {
        data.muted = true;
        return data;
    }

    const int numCells = std::min (std::min (numSteps, TrackData::maxSteps) * data.density, TrackData::maxSteps);
    for (int i = 0; i < numCells; ++i)
    {
        auto& step = data.steps[(size_t) i];
        const bool exists = i < (int) track.cells.size();
        step.active = exists && track.cells[(size_t) i].active;
        step.velocity = exists ? track.cells[(size_t) i].velocity * 127.0f : 0.0f;
        // Probability fixed at 1 and lock off make every active cell sound in the export; a cell
        // the row lacks is inactive with velocity 0.
        step.probability = 1.0f;
        step.ratchet = track.ratchets[(size_t) i];
        step.locked = false;
    }

    // Mute and solo are cleared, so the live mute and solo state does not affect the export;
    // velocity scale stays neutral.
    data.muted = false;
    data.soloed = false;
    data.shuffleType = track.shuffleType;
    data.shuffleAmount = track.shuffleAmount;
    data.nudgeMs = track.nudgeMs;
    data.velocityScale = 1.0f;
    data.velocityMin = track.velocityMin;
    data.velocityMax = track.velocityMax;
    data.humanize = track.humanize;
    return data;
}
}

//==============================================================================
juce::MemoryBlock writeMidiFile (const Pattern& pattern, double bpm, const std::set<int>& tracks)
{
    // Rejects NaN, infinite, zero and negative tempos before the division below.
    if (! (std::isfinite (bpm) && bpm > 0.0))
        return {};

    juce::MidiMessageSequence tempoTrack;
    // The tempo meta event takes microseconds per quarter note: 120 bpm gives 500000.
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / bpm)), 0.0);
    tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarterNote);
    file.addTrack (tempoTrack);

    const int numSteps = pattern.numSteps;
    // 480 ticks per quarter note lasting 60000 / bpm ms gives bpm × 8 / 1000 ticks per ms: 9.6 at
    // 120 bpm, so a 10 ms nudge is 96 ticks.
    const double ticksPerMs = bpm * 8.0 / 1000.0;

    juce::MidiMessageSequence notes;
    for (int t = 0; t < numTracks && numSteps >= 1; ++t)
        if (tracks.count (t) != 0)
            addTrackNotes (notes, pattern.tracks[(size_t) t], t, numSteps, ticksPerMs);

    // Without notes the track still spans the pattern: a silent note and its release.
    if (notes.getNumEvents() == 0)
    {
        notes.addEvent (juce::MidiMessage::noteOn (midiChannel, 36, (juce::uint8) 0), 0.0);
        notes.addEvent (juce::MidiMessage::noteOff (midiChannel, 36), (double) std::max (0, numSteps) * ticksPerStep);
    }

    notes.sort();
    // Sorting first puts the events in time order; updateMatchedPairs then links each note-on to
    // its note-off.
    notes.updateMatchedPairs();
    file.addTrack (notes);

    juce::MemoryBlock block;
    bool written = false;
    {
        // The stream lives in its own scope so it is done with the block before the block's size
        // is read.
        juce::MemoryOutputStream stream (block, false);
        written = file.writeTo (stream, 1);
    }

    if (! written || block.getSize() == 0)
        return {};

    return block;
}

//==============================================================================
juce::int64 renderLength (int numSteps, double bpm, double sampleRate)
{
    // One step is a quarter of a beat: 16 steps at 120 bpm and 48000 Hz give 16 × 0.25 × 0.5 ×
    // 48000 = 96000 frames.
    const double frames = numSteps * 0.25 * (60.0 / bpm) * sampleRate;
    // The negated test also rejects NaN, e.g. 0 steps at a zero tempo, alongside negative and
    // too-long lengths, all as -1.
    if (! (frames >= 0.0 && frames <= (double) maxRenderFrames))
        return -1;
    return (juce::int64) frames;
}

juce::AudioBuffer<float> renderAudio (const Pattern& pattern, double bpm, double sampleRate, const std::set<int>& tracks)
{
    if (! (std::isfinite (bpm) && bpm > 0.0 && pattern.numSteps > 0 && std::isfinite (sampleRate) && sampleRate > 0.0))
        return {};

    const auto length = renderLength (pattern.numSteps, bpm, sampleRate);
    if (length < 0)
        return {};

    // The engine is large (voices, hit lists): keep it off the stack.
    auto engine = std::make_unique<DrumSynthEngine>();
    engine->setSampleRate (sampleRate);
    engine->reset();

    for (int t = 0; t < numTracks; ++t)
    {
        const Track& track = pattern.tracks[(size_t) t];
        const bool selected = tracks.count (t) != 0;

        // Only chosen tracks with non-empty sample data get a sample loaded; the others keep the
        // engine's synthesized voice.
        if (selected && track.sampleData != nullptr && ! track.sampleData->empty())
        {
            auto& player = engine->samplePlayer.tracks[(size_t) t];
            engine->samplePlayer.loadSample (t, *track.sampleData, track.numChannels, track.sourceSampleRate);
            fillPlayer (player, track, sampleRate);
        }

        engine->tracks[(size_t) t] = makeTrackData (track, pattern.numSteps, selected);
    }

    // The cast fits an int because renderLength caps the length at maxRenderFrames.
    const int numFrames = (int) length;
    juce::AudioBuffer<float> output (2, numFrames);
    output.clear();

    juce::AudioBuffer<float> block (2, renderBlockSize);
    const double samplesPerBeat = sampleRate * (60.0 / bpm);

    for (int p = 0; p < numFrames; p += renderBlockSize)
    {
        const int n = std::min (renderBlockSize, numFrames - p);
        block.clear();
        // The engine's position is in beats: at 48000 Hz and 120 bpm a beat is 24000 frames, so
        // the block at frame 1024 starts at about 0.043 beats; the last block passes only the n
        // frames left.
        engine->processBlock (block, p / samplesPerBeat, bpm, n);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, p, block, ch, 0, n);
    }

    return output;
}

void limitPeak (juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));

    if (peak > 0.0f && peak != 1.0f)
    {
        // A peak of 2.0 gives gain 0.475; a peak at or below 0.95 gives a gain of at least 1 and
        // is left alone.
        const float gain = 0.95f / peak;
        if (gain < 1.0f)
            audio.applyGain (gain);
    }
}

juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::MemoryBlock block;
    auto stream = std::make_unique<juce::MemoryOutputStream> (block, false);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
    // If the writer cannot be created the stream is still owned here and is freed on return.
    if (writer == nullptr)
        return {};

    stream.release();  // the writer owns it now

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
    writer.reset();  // completes the header and closes the stream

    if (! written || block.getSize() == 0)
        return {};

    return block;
}

juce::MemoryBlock writeWavFile (const Pattern& pattern, double bpm, double sampleRate, const std::set<int>& tracks)
{
    // Quick rejections before rendering; renderAudio repeats them with the finiteness and sample
    // rate checks.
    if (! (bpm > 0.0) || pattern.numSteps <= 0)
        return {};

    try
    {
        auto audio = renderAudio (pattern, bpm, sampleRate, tracks);
        if (audio.getNumChannels() != 2)
            return {};

        limitPeak (audio);
        return encodeWav (audio, sampleRate);
    }
    catch (const std::bad_alloc&)
    {
        // A length near the frame cap can exhaust memory for the output buffer; that surfaces as
        // an empty block.
        return {};
    }
}
}
