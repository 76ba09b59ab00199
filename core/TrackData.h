#pragma once

#include <array>

// One cell of a track.
struct TrackStep
{
    bool active = false;
    float velocity = 100.0f;   // 0..127 scale
    float probability = 1.0f;  // 0..1, audio only
    int ratchet = 1;           // hits within the step; <= 1 means one
    bool locked = false;       // carried with the step, never played
};

// One track of the pattern. A track of numSteps N and density d has N * d cells;
// cell i starts i * resolution / (4 * d) quarter notes into the pattern and only
// cells 0..63 have storage.
struct TrackData
{
    static constexpr int maxSteps = 64;

    std::array<TrackStep, maxSteps> steps {};
    int numSteps = 32;
    int resolution = 1;
    int density = 1;
    bool muted = false;
    bool soloed = false;
    int shuffleType = 0;
    float shuffleAmount = 0.0f;  // percent
    float nudgeMs = 0.0f;
    float velocityScale = 1.0f;  // not saved
    float velocityMin = 0.0f;
    float velocityMax = 1.0f;
    float humanize = 0.0f;

    // Number of cells the track repeats over (numSteps * density), as stored.
    int getNumCells() const noexcept { return numSteps * density; }

    // Start of cell `cell` in quarter notes from the pattern start.
    double getCellStartBeats (int cell) const noexcept
    {
        return (double) cell * (double) resolution / (4.0 * (double) density);
    }

    // Length of one full pass of the track in quarter notes.
    double getLoopLengthBeats() const noexcept
    {
        return (double) getNumCells() * (double) resolution / (4.0 * (double) density);
    }

    // Whether the stored values can be played: anything else renders silence.
    bool isPlayable() const noexcept
    {
        return numSteps >= 1 && numSteps <= maxSteps && density >= 1 && density <= 2 && resolution >= 1;
    }
};

static constexpr int numTracks = 7;
using PatternTracks = std::array<TrackData, numTracks>;

// Gain in dB that each track's sample player starts at in a fresh instance (and that Generate
// writes): Kick, Snare, HH 1, Clap, Tom, Misc, HH 2.
inline constexpr std::array<float, numTracks> defaultTrackGainsDb { 1.0f, 0.0f, -4.1f, 0.0f, 0.0f, -4.3f, -7.0f };
