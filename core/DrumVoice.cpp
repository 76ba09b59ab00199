/*
 * Synthesizes one-shot drum samples from a table of per-kind constants. `trigger` resets time,
 * phase and decay rates from the table, then each `getNextSample` call renders one sample: a sine
 * whose frequency decays from sweep + base toward base, or noise (filtered for the hi-hat, gated
 * for the clap). Either wave is scaled by velocity, the kind's level and an exponential decay. The
 * voice switches itself off once that amplitude drops below `silenceLevel`.
 */
#include "DrumVoice.h"

#include <cmath>

namespace
{
struct KindConstants
{
    bool sine;
    double sweep;      // Hz
    double base;       // Hz
    double pitchDecay; // 1/s
    double level;      // k
    double ampDecay;   // 1/s
};

constexpr KindConstants kinds[DrumVoice::numDrumTypes] = {
    { true,  150.0,   0.0, 10.0, 1.0,  8.0 },  // Kick
    { false,   0.0,   0.0,  0.0, 0.3, 25.0 },  // Snare
    { false,   0.0,   0.0,  0.0, 0.2, 80.0 },  // Hihat
    { false,   0.0,   0.0,  0.0, 0.4, 30.0 },  // Clap
    { true,  200.0,  50.0,  5.0, 0.7, 10.0 },  // Tom
    { true,  800.0, 400.0, 10.0, 0.3, 30.0 },  // Perc
    { true,  100.0,  50.0,  3.0, 0.5, 12.0 },  // Bass
};

constexpr double silenceLevel = 0.001;

bool isKnownKind (int type) noexcept { return type >= 0 && type < DrumVoice::numDrumTypes; }
}

void DrumVoice::trigger (DrumType type, float newVelocity) noexcept
{
    if (! isKnownKind (type))
        return;

    const auto& c = kinds[type];
    drumType = type;
    velocity = newVelocity;
    active = true;
    samplesElapsed = 0.0;
    phase = 0.0;
    ampDecay = c.ampDecay;
    // Noise kinds keep their old pitchDecay; only the sine branch reads it.
    if (c.sine)
        pitchDecay = c.pitchDecay;
}

float DrumVoice::getNextSample (HiHatMemory& hiHat) noexcept
{
    if (! active || ! isKnownKind (drumType))
        return 0.0f;

    const auto& c = kinds[drumType];
    const double t = samplesElapsed / sampleRate;

    float w = 0.0f;
    if (c.sine)
    {
        // Kick example: 150 Hz at t = 0, 150 * e^-1 ≈ 55 Hz at t = 0.1 s.
        const double f = c.sweep * std::exp (-pitchDecay * t) + c.base;
        phase = phase + f / sampleRate;
        // One subtraction is enough while f stays below the sample rate; the table's highest start
        // is 1200 Hz.
        if (phase >= 1.0)
            phase = phase - 1.0;
        w = (float) std::sin (2.0 * juce::MathConstants<double>::pi * phase);
    }
    else
    {
        const float n = 2.0f * random.nextFloat() - 1.0f;
        if (drumType == Hihat)
        {
            // Subtracting part of the previous noise value, shared across the engine's hi-hats,
            // weakens low frequencies.
            w = n - 0.3f * hiHat.lastSample;
            hiHat.lastSample = n;
        }
        else if (drumType == Clap)
        {
            w = std::sin (200.0 * t) > 0.8 ? n * 1.0f : n * 0.6f;
        }
        else
        {
            w = n;
        }
    }

    amplitude = (double) velocity * c.level * std::exp (-ampDecay * t);
    samplesElapsed = samplesElapsed + 1.0;
    // The sample that falls below the level is still returned. Kick at velocity 1 goes silent
    // after ln(1000) / 8 ≈ 0.86 s.
    if (amplitude < silenceLevel)
        active = false;

    return (float) ((double) w * amplitude);
}
