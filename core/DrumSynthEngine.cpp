#include "DrumSynthEngine.h"
#include "AudioThreadTryLock.h"
#include "TrackLimits.h"

#include <cmath>
#include <limits>

namespace
{
// Soft-clip normaliser, computed once for every engine.
const float softClipNorm = std::tanh (1.3f);

constexpr int voicesPerTrack = 4;

// Shuffle offset in cells (before the amount) for a shuffle type and the position p of the
// unshifted cell within its beat.
float shuffleFactor (int shuffleType, int p) noexcept
{
    switch (shuffleType)
    {
        case 1: return (p == 1 || p == 3) ? 0.15f : 0.0f;
        case 2: // Medium swing and triplet give the same offsets
        case 4: return (p == 1 || p == 3) ? 0.33f : 0.0f;
        case 3: return (p == 1 || p == 3) ? 0.5f : 0.0f;
        case 5: return p == 1 ? 0.5f : (p == 2 ? -0.25f : 0.0f);
        case 6: return 0.08f;
        case 7: return -0.08f;
        case 8: return p == 1 ? 0.08f : (p == 2 ? 0.4f : (p == 3 ? 0.15f : 0.0f));
        default: return 0.0f;
    }
}

// floor(x) as an integer, for |x| below 2^63.
inline juce::int64 floorToInt (double x) noexcept
{
    const auto i = (juce::int64) x;
    return (double) i > x ? i - 1 : i;
}

float baseLevel (const TrackData& track, const TrackStep& step) noexcept
{
    return (track.velocityMax - track.velocityMin) * (step.velocity / 127.0f) + track.velocityMin;
}
}

DrumSynthEngine::DrumSynthEngine()
{
    for (int t = 0; t < numTracks; ++t)
    {
        lastStep[t] = -1;
        lastRatchet[t] = -1;
    }
    renderTracks = tracks;
}

void DrumSynthEngine::setSampleRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    for (auto& row : voices)
        for (auto& v : row)
            v.sampleRate = newSampleRate;

    samplePlayer.sampleRate = newSampleRate;
    for (auto& player : samplePlayer.tracks)
        player.playbackSampleRate = newSampleRate;
}

void DrumSynthEngine::reset() noexcept
{
    for (auto& row : voices)
    {
        for (auto& v : row)
        {
            v.active = false;
            v.amplitude = 0.0;
            v.phase = 0.0;
            v.samplesElapsed = 0.0;
        }
    }

    for (auto& player : samplePlayer.tracks)
    {
        for (auto& v : player.voices)
        {
            v.active = false;
            v.source = nullptr;
            v.position = 0.0;
            v.envelope = 0.0f;
            v.highPass.clear();
            v.lowPass.clear();
        }
        player.nextVoice = 0;
    }

    for (int t = 0; t < numTracks; ++t)
    {
        lastStep[t] = -1;
        lastRatchet[t] = -1;
    }
}

bool DrumSynthEngine::refreshRenderTracks() noexcept
{
    if (patternLock == nullptr)
    {
        renderTracks = tracks;
        TrackLimits::keepPlayable (renderTracks);
        return true;
    }

    {
        const AudioThreadTryLock lock (*patternLock);
        if (! lock.isLocked())
            return false;

        renderTracks = tracks;
    }

    // The render copy belongs to this thread: keep its values finite after the lock is gone.
    TrackLimits::keepPlayable (renderTracks);
    return true;
}

void DrumSynthEngine::triggerHit (int track, float level) noexcept
{
    if (track < 0 || track >= numTracks)
        return;

    if (! samplePlayer.tracks[(size_t) track].sampleData.empty())
    {
        samplePlayer.trigger (track, level);
        return;
    }

    const int v = nextVoice[track];
    nextVoice[track] = (v + 1) % voicesPerTrack;
    voices[track][v].trigger ((DrumVoice::DrumType) track, level);
}

void DrumSynthEngine::prepareClock (int t, float msPerBeat, bool anySolo) noexcept
{
    const TrackData& track = renderTracks[(size_t) t];
    TrackClock& clock = clocks[t];

    // Skipped: muted, not soloed while another track is, or values that would divide by zero
    // or index past the steps (those play nothing).
    clock.runs = ! track.muted && ! (anySolo && ! track.soloed) && track.isPlayable();
    if (! clock.runs)
        return;

    const int density = track.density;
    clock.cellsPerBeat = density * (4.0 / track.resolution);
    clock.len = track.numSteps * density;
    clock.amount = track.shuffleAmount / 100.0f;

    const float msPerCell = msPerBeat / (float) (4 * density);
    clock.nudgeCells = track.nudgeMs / msPerCell;

    clock.cell = std::numeric_limits<juce::int64>::min();
    clock.shiftedCell = std::numeric_limits<juce::int64>::min();
}

inline void DrumSynthEngine::runStepClock (int t, double beat) noexcept
{
    const TrackData& track = renderTracks[(size_t) t];
    TrackClock& clock = clocks[t];

    // Position in cells, and the groove shift that the cell's place in its beat gives.
    const double raw = clock.cellsPerBeat * beat;
    const juce::int64 a = floorToInt (raw);
    if (a != clock.cell)
    {
        clock.cell = a;
        const int density = track.density;
        const auto p = (int) (((a % clock.len) % (4 * density)) / density);
        const float offset = clock.amount * shuffleFactor (track.shuffleType, p);
        clock.shift = (double) (clock.nudgeCells + offset);
    }

    const double shifted = raw - clock.shift;
    const juce::int64 shiftedFloor = floorToInt (shifted);
    if (shiftedFloor != clock.shiftedCell)
    {
        clock.shiftedCell = shiftedFloor;
        auto step = (int) (shiftedFloor % clock.len);
        if (step < 0)
            step += clock.len;
        clock.step = step;
    }

    const int step = clock.step;

    if (step != lastStep[t])
    {
        lastStep[t] = step;
        lastRatchet[t] = 0;

        if (step >= TrackData::maxSteps)
            return;

        const TrackStep& cell = track.steps[(size_t) step];
        if (! cell.active)
            return;

        const float r = random.nextFloat();
        if (cell.probability < r)
            return;

        float level = baseLevel (track, cell);

        if (track.humanize > 0.0f)
        {
            const float r2 = random.nextFloat();
            level = level + track.humanize * (2.0f * r2 - 1.0f) * 0.3f;
            level = juce::jlimit (0.0f, 1.0f, level);
        }

        level = level * track.velocityScale;
        triggerHit (t, level);
        return;
    }

    // The same step as before: ratchet sub-hits.
    if (step >= TrackData::maxSteps)
        return;

    const TrackStep& cell = track.steps[(size_t) step];
    if (! cell.active || cell.ratchet < 2)
        return;

    const double frac = shifted - (double) shiftedFloor;
    const int k = (int) (cell.ratchet * frac);

    if (k >= cell.ratchet || k <= lastRatchet[t])
        return;

    lastRatchet[t] = k;

    const float base = baseLevel (track, cell) * track.velocityScale;
    float level = (1.0f - 0.15f * (float) k) * base;
    level = juce::jlimit (0.05f, 1.0f, level);
    triggerHit (t, level);
}

void DrumSynthEngine::processBlock (juce::AudioBuffer<float>& buffer, double startBeat, double bpm, int numSamples) noexcept
{
    refreshRenderTracks();

    bool anySolo = false;
    for (const auto& track : renderTracks)
        anySolo = anySolo || track.soloed;

    if (numSamples < 1)
        return;

    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const float msPerBeat = (float) (60000.0 / bpm);
    const int numChannels = buffer.getNumChannels();

    for (int t = 0; t < numTracks; ++t)
        prepareClock (t, msPerBeat, anySolo);

    for (int i = 0; i < numSamples; ++i)
    {
        const double beat = i / samplesPerBeat + startBeat;

        for (int t = 0; t < numTracks; ++t)
            if (clocks[t].runs)
                runStepClock (t, beat);

        const float s = getNextSample();
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample (ch, i, s);
    }
}

float DrumSynthEngine::getNextSample() noexcept
{
    float sum = 0.0f;

    for (auto& row : voices)
        for (auto& v : row)
            if (v.active)
                sum += v.getNextSample (hiHatMemory);

    for (auto& player : samplePlayer.tracks)
        for (auto& v : player.voices)
            if (v.active)
                sum += v.getNextSample();

    // tanh(+-0) is +-0, so silence skips the curve with the same bits.
    if (sum == 0.0f)
        return sum;

    return std::tanh (1.3f * sum) / softClipNorm * 0.977f;
}
