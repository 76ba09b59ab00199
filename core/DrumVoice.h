#pragma once

#include <juce_core/juce_core.h>

// A one-shot synthesized drum: a sine sweep or white noise under an exponential decay.
// The kind of a voice is the index of the track it belongs to.
//
// The hi-hat kind subtracts part of the previous hi-hat noise value, and that memory is shared
// by every hi-hat voice of one engine. The engine owns one `HiHatMemory` and passes it to every
// `getNextSample` call, so two engines (the host's and an export render) never share it.
struct DrumVoice
{
    enum DrumType : int
    {
        Kick = 0,
        Snare = 1,
        Hihat = 2,
        Clap = 3,
        Tom = 4,
        Perc = 5,
        Bass = 6
    };

    static constexpr int numDrumTypes = 7;

    // The previous hi-hat noise value, shared by all hi-hat voices of one engine.
    struct HiHatMemory
    {
        float lastSample = 0.0f;
    };

    double sampleRate = 44100.0;
    bool active = false;
    double samplesElapsed = 0.0;
    DrumType drumType = Kick;
    float velocity = 1.0f;
    double phase = 0.0;
    double pitchDecay = 0.0;
    double amplitude = 0.0;
    double ampDecay = 0.0;
    juce::Random random; // seeded randomly on construction

    // Starts or restarts the voice. A type outside Kick..Bass leaves the voice as it is.
    void trigger (DrumType type, float velocity) noexcept;

    // Renders one sample; 0 without any change when the voice is not active.
    float getNextSample (HiHatMemory& hiHat) noexcept;
};
