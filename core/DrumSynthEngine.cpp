#include "DrumSynthEngine.h"
#include "AudioThreadTryLock.h"
#include "CellGrid.h"
#include "FloatTanh.h"
#include "TrackLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Soft-clip normaliser, computed once for every engine.
const float softClipNorm = FloatTanh::tanh (1.3f);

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

// The cell a position (in cells) lies in.
inline juce::int64 cellAt (double cells) noexcept
{
    return floorToInt (cells + CellGrid::hair);
}

// A sample voice cut off, its filters cleared.
template <typename SampleVoice>
void silence (SampleVoice& v) noexcept
{
    v.active = false;
    v.source = nullptr;
    v.position = 0.0;
    v.envelope = 0.0f;
    v.highPass.clear();
    v.lowPass.clear();
}

// The groove's shift in cells at a cell: the nudge plus the shuffle offset of the cell's place
// in its beat.
inline double grooveShift (const TrackData& track, juce::int64 cell, int len, float amount, float nudgeCells) noexcept
{
    const int density = track.density;
    const auto p = (int) (((cell % len) % (4 * density)) / density);
    const float offset = amount * shuffleFactor (track.shuffleType, p);
    return (double) (nudgeCells + offset);
}

inline float nudgeCellsOf (const TrackData& track, float msPerBeat) noexcept
{
    const float msPerCell = msPerBeat / (float) (4 * track.density);
    return track.nudgeMs / msPerCell;
}

// Where a track's clock is at `beat` of the pattern, in cells from its first step with the groove
// applied (below 0 before it).
inline double grooveCellAt (const TrackData& track, double beat, float msPerBeat) noexcept
{
    const int len = track.numSteps * track.density;
    const double raw = CellGrid::cellsPerBeatOf (track) * beat;
    return raw - grooveShift (track, cellAt (raw), len, track.shuffleAmount / 100.0f, nudgeCellsOf (track, msPerBeat));
}

// The step of a pattern of `len` cells that a cell lies in.
inline int stepOfCell (juce::int64 cell, int len) noexcept
{
    const auto step = (int) (cell % len);
    return step < 0 ? step + len : step;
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
        lastCell[t] = std::numeric_limits<juce::int64>::min();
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
            silence (v);
        player.nextVoice = 0;
    }

    forgetSteps();
}

void DrumSynthEngine::forgetSteps() noexcept
{
    for (int t = 0; t < numTracks; ++t)
    {
        lastStep[t] = -1;
        lastRatchet[t] = -1;
        lastCell[t] = std::numeric_limits<juce::int64>::min();
    }
}

void DrumSynthEngine::dropLastBlockHits() noexcept
{
    for (int t = 0; t < numTracks; ++t)
    {
        auto& player = samplePlayer.tracks[(size_t) t];

        for (int v = 0; v < voicesPerTrack; ++v)
        {
            if (synthStartedLastBlock[t][v])
                voices[t][v].active = false;

            if (sampleStartedLastBlock[t][v])
                silence (player.voices[v]);
        }
    }

    clearStartMarks();
    forgetSteps();
}

void DrumSynthEngine::passStepsBefore (double startBeat, double untilBeat, double bpm) noexcept
{
    if (! (startBeat < untilBeat) || ! (bpm > 0.0))
        return;

    refreshRenderTracks();
    const float msPerBeat = (float) (60000.0 / bpm);

    for (int t = 0; t < numTracks; ++t)
    {
        const TrackData& track = renderTracks[(size_t) t];
        if (! track.isPlayable())
            continue;

        // The first cell that begins at or after untilBeat (a hair of rounding aside).
        const double cellsPerBeat = CellGrid::cellsPerBeatOf (track);
        const double firstCellThere = std::ceil (untilBeat * cellsPerBeat - CellGrid::hair);

        const juce::int64 cell = cellAt (grooveCellAt (track, startBeat, msPerBeat));
        if ((double) cell >= firstCellThere)
            continue;  // its groove brings that step forward: it sounds now

        lastStep[t] = stepOfCell (cell, track.numSteps * track.density);
        lastRatchet[t] = TrackLimits::maxRatchet;  // no sub-hit of it either
        lastCell[t] = cell;
    }
}

void DrumSynthEngine::passStepAt (double startBeat, double bpm, unsigned trackBits, bool laterSubHitsSound) noexcept
{
    if (! (bpm > 0.0))
        return;

    refreshRenderTracks();
    const float msPerBeat = (float) (60000.0 / bpm);
    const double beatsPerSample = bpm / 60.0 / sampleRate;

    for (int t = 0; t < numTracks; ++t)
    {
        const TrackData& track = renderTracks[(size_t) t];
        if ((trackBits & (1u << t)) == 0 || ! track.isPlayable())
            continue;

        const double shifted = grooveCellAt (track, startBeat, msPerBeat);
        const juce::int64 cell = cellAt (shifted);
        const double into = shifted - (double) cell;
        if (into < CellGrid::cellsPerBeatOf (track) * beatsPerSample)
        {
            lastCell[t] = std::min (lastCell[t], cell - 1);  // it begins here: it sounds
            continue;
        }

        const int step = stepOfCell (cell, track.numSteps * track.density);
        lastCell[t] = cell;
        if (laterSubHitsSound)
        {
            // The sub-hits up to here went with the step where it began.
            const int ratchet = step < TrackData::maxSteps ? track.steps[(size_t) step].ratchet : 1;
            lastStep[t] = step;
            lastRatchet[t] = std::max (0, std::min ((int) (ratchet * into), TrackLimits::maxRatchet));
        }
        else if (step != lastStep[t])
        {
            lastStep[t] = step;
            lastRatchet[t] = TrackLimits::maxRatchet;
        }
    }
}

namespace
{
    // What decides which step a place lies in.
    struct Layout
    {
        int numSteps = 0, density = 0, resolution = 0, shuffleType = 0;
        float shuffleAmount = 0.0f, nudgeMs = 0.0f;

        Layout() = default;
        explicit Layout (const TrackData& t) noexcept
            : numSteps (t.numSteps), density (t.density), resolution (t.resolution), shuffleType (t.shuffleType),
              shuffleAmount (t.shuffleAmount), nudgeMs (t.nudgeMs) {}

        bool operator!= (const Layout& o) const noexcept
        {
            return numSteps != o.numSteps || density != o.density || resolution != o.resolution || shuffleType != o.shuffleType
                   || shuffleAmount != o.shuffleAmount || nudgeMs != o.nudgeMs;
        }
    };
}

bool DrumSynthEngine::refreshRenderTracks() noexcept
{
    if (patternLock == nullptr)
    {
        renderTracks = tracks;
        TrackLimits::keepPlayable (renderTracks);
        return true;
    }

    // Nothing marked since the last copy: the copy is current, and the lock is not touched.
    if (tracksVersion.load (std::memory_order_acquire) == renderedVersion)
        return false;

    std::array<Layout, numTracks> previous;
    for (int t = 0; t < numTracks; ++t)
        previous[(size_t) t] = Layout (renderTracks[(size_t) t]);

    {
        const AudioThreadTryLock lock (*patternLock);
        if (! lock.isLocked())
            return false;

        // Writers mark while they hold the lock, so this count matches what is copied.
        renderedVersion = tracksVersion.load (std::memory_order_relaxed);
        renderTracks = tracks;
    }

    // The render copy belongs to this thread: keep its values finite after the lock is gone.
    TrackLimits::keepPlayable (renderTracks);
    for (int t = 0; t < numTracks; ++t)
        if (Layout (renderTracks[(size_t) t]) != previous[(size_t) t])
            layoutChanges |= 1u << t;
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

void DrumSynthEngine::prepareClock (int t, float msPerBeat, double samplesPerBeat, bool anySolo) noexcept
{
    const TrackData& track = renderTracks[(size_t) t];
    TrackClock& clock = clocks[t];

    // Skipped: muted, not soloed while another track is, or values that would divide by zero
    // or index past the steps (those play nothing).
    clock.runs = ! track.muted && ! (anySolo && ! track.soloed) && track.isPlayable();
    if (! clock.runs)
        return;

    const int density = track.density;
    clock.cellsPerBeat = CellGrid::cellsPerBeatOf (track);
    clock.cellsPerSample = clock.cellsPerBeat / samplesPerBeat;
    clock.len = track.numSteps * density;
    clock.amount = track.shuffleAmount / 100.0f;

    clock.nudgeCells = nudgeCellsOf (track, msPerBeat);

    clock.cell = std::numeric_limits<juce::int64>::min();
    clock.shiftedCell = std::numeric_limits<juce::int64>::min();
}

inline void DrumSynthEngine::runStepClock (int t, double beat, int sample, bool heard) noexcept
{
    const TrackData& track = renderTracks[(size_t) t];
    TrackClock& clock = clocks[t];

    // Position in cells, and the groove shift that the cell's place in its beat gives.
    const double raw = clock.cellsPerBeat * beat;
    const juce::int64 a = cellAt (raw);
    if (a != clock.cell)
    {
        clock.cell = a;
        clock.shift = grooveShift (track, a, clock.len, clock.amount, clock.nudgeCells);
    }

    const double shifted = raw - clock.shift;
    const juce::int64 shiftedFloor = cellAt (shifted);
    if (shiftedFloor != clock.shiftedCell)
    {
        clock.shiftedCell = shiftedFloor;
        clock.step = stepOfCell (shiftedFloor, clock.len);
    }

    const int step = clock.step;

    // Back behind the furthest cell entered: what sounded there does not sound again.
    if (shiftedFloor < lastCell[t])
        return;
    const bool newCell = shiftedFloor > lastCell[t];
    lastCell[t] = shiftedFloor;

    if (newCell && step != lastStep[t])
    {
        lastStep[t] = step;
        lastRatchet[t] = 0;

        if (step >= TrackData::maxSteps || heard)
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
        hits[numHits++] = { sample, t, level };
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
    if (heard)
        return;

    const float base = baseLevel (track, cell) * track.velocityScale;
    float level = (1.0f - 0.15f * (float) k) * base;
    level = juce::jlimit (0.05f, 1.0f, level);
    hits[numHits++] = { sample, t, level };
}

inline int DrumSynthEngine::quietSamplesAfter (int t, double raw) const noexcept
{
    const TrackClock& clock = clocks[t];

    // Only where rounding in the position is far below one sample's advance.
    if (! (std::abs (raw) * 0x1p-44 < clock.cellsPerSample))
        return 0;

    // The next position (in cells) at which the clock can do something: a new cell (its
    // shift), a new shifted cell (a step), or the next sub-hit of the step.
    double next = std::min ((double) (clock.cell + 1), (double) (clock.shiftedCell + 1) + clock.shift);

    const int step = clock.step;
    if (step < TrackData::maxSteps)
    {
        const TrackStep& cell = renderTracks[(size_t) t].steps[(size_t) step];
        const int nextSubHit = lastRatchet[t] + 1;
        if (cell.active && nextSubHit < cell.ratchet)
            next = std::min (next, (double) clock.shiftedCell + (double) nextSubHit / (double) cell.ratchet + clock.shift);
    }

    // Two samples short of it, so that rounding can never let a change go by.
    const double samples = (next - raw) / clock.cellsPerSample;
    if (! (samples >= 3.0))
        return 0;

    return (int) std::min (samples - 2.0, 1.0e6);
}

void DrumSynthEngine::processSpan (juce::AudioBuffer<float>& buffer, int firstSample, int numSamples, double startBeat,
                                   double bpm, int quietSamples) noexcept
{
    refreshRenderTracks();

    bool anySolo = false;
    for (const auto& track : renderTracks)
        anySolo = anySolo || track.soloed;

    if (numSamples < 1)
        return;

    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const float msPerBeat = (float) (60000.0 / bpm);

    for (int t = 0; t < numTracks; ++t)
        prepareClock (t, msPerBeat, samplesPerBeat, anySolo);

    if (keepStartMarks)
        keepStartMarks = false;
    else
        clearStartMarks();

    // Samples at which a track's clock has nothing to do are skipped (see quietSamplesAfter).
    int nextClockSample[numTracks] {};

    float mix[chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);

        // The clock first: it finds the chunk's hits (and makes its random draws) in the
        // order of samples and tracks; the voices start them as the render reaches them.
        // Only the samples at which some track's clock runs are visited.
        numHits = 0;
        for (int i = 0; i < n;)
        {
            const int sample = start + i;
            const double beat = sample / samplesPerBeat + startBeat;
            int nextSample = start + n;

            for (int t = 0; t < numTracks; ++t)
            {
                if (! clocks[t].runs)
                    continue;

                if (sample >= nextClockSample[t])
                {
                    runStepClock (t, beat, i, sample < quietSamples);
                    nextClockSample[t] = sample + 1 + quietSamplesAfter (t, clocks[t].cellsPerBeat * beat);
                }

                nextSample = std::min (nextSample, nextClockSample[t]);
            }

            i = nextSample - start;
        }

        renderChunk (hits, numHits, mix, n);
        writeChannels (buffer, mix, firstSample + start, n);
    }
}

void DrumSynthEngine::clearStartMarks() noexcept
{
    std::fill (&synthStartedLastBlock[0][0], &synthStartedLastBlock[0][0] + numTracks * voicesPerTrack, false);
    std::fill (&sampleStartedLastBlock[0][0], &sampleStartedLastBlock[0][0] + numTracks * voicesPerTrack, false);
}

void DrumSynthEngine::renderVoices (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    clearStartMarks();
    keepStartMarks = false;
    float mix[chunkSize];

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int n = std::min (chunkSize, numSamples - start);
        renderChunk (nullptr, 0, mix, n);
        writeChannels (buffer, mix, start, n);
    }
}

void DrumSynthEngine::writeChannels (juce::AudioBuffer<float>& buffer, const float* mix, int start, int n) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        std::copy (mix, mix + n, buffer.getWritePointer (ch, start));
}

void DrumSynthEngine::renderChunk (const Hit* chunkHits, int numChunkHits, float* mix, int n) noexcept
{
    // Which hits go to a sample and which to a synthesized voice is decided as they are found.
    bool sampled[numTracks];
    bool anySynthHit = false;
    for (int t = 0; t < numTracks; ++t)
        sampled[t] = ! samplePlayer.tracks[(size_t) t].sampleData.empty();
    for (int h = 0; h < numChunkHits; ++h)
        anySynthHit = anySynthHit || ! sampled[chunkHits[h].track];

    bool anySynthActive = false;
    for (const auto& row : voices)
        for (const auto& v : row)
            anySynthActive = anySynthActive || v.active;

    // Synthesized voices sample by sample: the hi-hat voices share their noise memory.
    if (anySynthHit || anySynthActive)
    {
        int h = 0;
        for (int i = 0; i < n; ++i)
        {
            for (; h < numChunkHits && chunkHits[h].sample == i; ++h)
            {
                const auto& hit = chunkHits[h];
                if (! sampled[hit.track])
                {
                    const int v = nextVoice[hit.track];
                    nextVoice[hit.track] = (v + 1) % voicesPerTrack;
                    voices[hit.track][v].trigger ((DrumVoice::DrumType) hit.track, hit.level);
                    synthStartedLastBlock[hit.track][v] = true;
                }
            }

            mix[i] = nextSynthesizedSum();
        }
    }
    else
    {
        std::fill (mix, mix + n, 0.0f);
    }

    // Sample voices a track at a time, each voice over the stretch between the track's hits.
    // A voice that does not sound adds nothing; the sum is never -0, so adding a voice's
    // samples in track and voice order gives the same bits as summing sample by sample.
    for (int t = 0; t < numTracks; ++t)
    {
        if (! sampled[t])
            continue;

        auto& player = samplePlayer.tracks[(size_t) t];
        int from = 0;

        auto renderTo = [&] (int to)
        {
            if (to > from)
                player.renderAdd (mix + from, to - from);
            from = to;
        };

        for (int h = 0; h < numChunkHits; ++h)
        {
            const auto& hit = chunkHits[h];
            if (hit.track != t)
                continue;

            renderTo (hit.sample);
            const int before = player.nextVoice;
            samplePlayer.trigger (t, hit.level);
            if (player.nextVoice != before && before >= 0 && before < voicesPerTrack)
                sampleStartedLastBlock[t][before] = true;
        }

        renderTo (n);
    }

    // Soft clip: tanh(+-0) is +-0, so silence keeps its bits.
    float clipped[chunkSize];
    for (int i = 0; i < n; ++i)
        clipped[i] = 1.3f * mix[i];

    FloatTanh::tanhBlock (clipped, clipped, n);

    for (int i = 0; i < n; ++i)
        mix[i] = mix[i] == 0.0f ? mix[i] : clipped[i] / softClipNorm * 0.977f;
}

float DrumSynthEngine::nextSynthesizedSum() noexcept
{
    float sum = 0.0f;
    for (auto& row : voices)
        for (auto& v : row)
            if (v.active)
                sum += v.getNextSample (hiHatMemory);
    return sum;
}

float DrumSynthEngine::getNextSample() noexcept
{
    float sum = nextSynthesizedSum();

    for (auto& player : samplePlayer.tracks)
        for (auto& v : player.voices)
            if (v.active)
                sum += v.getNextSample();

    // tanh(+-0) is +-0, so silence skips the curve with the same bits.
    if (sum == 0.0f)
        return sum;

    return FloatTanh::tanh (1.3f * sum) / softClipNorm * 0.977f;
}
