#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "TrackData.h"

#include <array>
#include <set>
#include <vector>

// The export files of a pattern, built from plain data: the editor copies its grid, its track
// states and the engine copy's ratchets into an ExportRendering::Pattern and hands it here.
// Everything runs on the calling thread; the audio render uses an engine of its own and shares
// nothing with the one a host is playing.
namespace ExportRendering
{
    // One grid cell. A cell whose button does not exist is inactive with velocity 0.
    struct Cell
    {
        bool active = false;
        float velocity = 0.0f;  // 0..1
    };

    struct Track
    {
        std::vector<Cell> cells;  // the row's cells in order; empty when the row does not exist
        int density = 1;          // cells per sixteenth note
        std::array<int, TrackData::maxSteps> ratchets;  // per cell, as the engine copy stores them

        int shuffleType = 0;
        float shuffleAmount = 0.0f;  // percent
        float nudgeMs = 0.0f;

        float velocityMin = 0.0f;
        float velocityMax = 1.0f;
        float humanize = 0.0f;

        // The track's sample (not owned; empty or null: the synthesized voice plays).
        const std::vector<float>* sampleData = nullptr;
        int numChannels = 0;
        double sourceSampleRate = 0.0;

        float gain = 0.0f;        // dB
        float pitch = 0.0f;       // semitones
        float lowCut = 20.0f;     // Hz
        float highCut = 20000.0f; // Hz
        float saturation = 0.0f;  // percent
        float attack = 0.0f;      // ms
        float decay = 5000.0f;    // ms

        Track() { ratchets.fill (1); }
    };

    struct Pattern
    {
        int numSteps = 16;  // sixteenth notes
        std::array<Track, numTracks> tracks;
    };

    constexpr int ticksPerQuarterNote = 480;
    constexpr int ticksPerStep = 120;
    constexpr int renderBlockSize = 512;

    // Longest render accepted, in frames; anything longer cannot be rendered.
    constexpr juce::int64 maxRenderFrames = juce::int64 (1) << 26;

    // Standard MIDI File (format 1, tempo track and note track on channel 10) of the chosen
    // tracks, one pass of the pattern; an empty block when it cannot be written.
    juce::MemoryBlock writeMidiFile (const Pattern& pattern, double bpm, const std::set<int>& tracks);

    // Frames of one pass: numSteps sixteenth notes at bpm and rate, truncated.
    juce::int64 renderLength (int numSteps, double bpm, double sampleRate);

    // One pass of the chosen tracks through a private engine, before the peak rule: two
    // identical channels. An empty buffer when bpm, length or rate cannot be rendered.
    juce::AudioBuffer<float> renderAudio (const Pattern& pattern, double bpm, double sampleRate, const std::set<int>& tracks);

    // Brings a mix whose peak lies above 0.95 down to 0.95; a quieter one (or a peak of exactly
    // 1) stays as it is.
    void limitPeak (juce::AudioBuffer<float>& audio);

    // 16-bit stereo WAV of every frame of the buffer, no metadata; an empty block on failure.
    juce::MemoryBlock encodeWav (const juce::AudioBuffer<float>& audio, double sampleRate);

    // renderAudio, limitPeak and encodeWav; an empty block when the tempo or the length is not
    // above 0 or nothing could be rendered.
    juce::MemoryBlock writeWavFile (const Pattern& pattern, double bpm, double sampleRate, const std::set<int>& tracks);
}
