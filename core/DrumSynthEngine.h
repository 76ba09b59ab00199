#pragma once

#include "DrumVoice.h"
#include "SamplePlayer.h"
#include "TrackData.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>

// Turns the seven-track pattern into audio: a per-sample step clock per track (groove,
// probability, dynamics, ratchets) starts hits on the track's sample voices or, without a
// sample, on its four synthesized voices; every sounding voice is summed, soft-clipped and
// written into every output channel.
//
// Two copies of the pattern live here:
//  - `tracks` is the copy that writers (processor, editor, state restore) change while holding
//    the pattern lock, and that the state writer saves;
//  - the render copy (`getRenderTracks`) belongs to the rendering thread: the step clock reads
//    only it. `refreshRenderTracks` copies `tracks` into it without ever waiting.
//
// Use from a plug-in processor:
//  - once, in the constructor:   drumSynthEngine.setPatternLock (&patternLock);
//  - every writer of `tracks` holds patternLock while it writes, and calls
//    `markTracksChanged()` before it lets the lock go;
//  - on the audio thread, `processBlock` refreshes the render copy itself at its start: when
//    `tracks` changed since its last copy, it try-locks patternLock and copies the seven
//    tracks, or keeps its previous copy when the lock is busy (and tries again next block).
//    Blocks that do not call `processBlock` (MIDI-only mode) call `refreshRenderTracks()` at
//    their start instead; MIDI output that follows the engine's clock reads
//    `getRenderTracks()`, never `tracks`.
// An engine without a pattern lock (an offline export render, owned and driven by one thread)
// copies `tracks` at the start of every `processBlock` without locking, marked or not.
//
// An engine shares no mutable state with any other engine: every voice, random generator and
// the hi-hat noise memory are its own.
class DrumSynthEngine
{
public:
    DrumSynthEngine();

    // Sets the output rate of the engine, its voices and its sample player. Does not reset.
    void setSampleRate (double newSampleRate) noexcept;

    // Silences every voice at once and forgets every track's step memory.
    void reset() noexcept;

    // Forgets every track's step memory and leaves the voices sounding: the next processBlock
    // starts the step at its position (the host moved, or the transport starts again).
    void forgetSteps() noexcept;

    // Ends the voices that the step clock started in the last processBlock call (and in the
    // calls before it that holdStartMarks kept) and forgets every track's step memory: for a
    // block that renders the same span again (a host that stands still while it plays), so that
    // the span's hits start once, not once per block.
    void dropLastBlockHits() noexcept;

    // The next processBlock keeps the marks of the voices started before it: a later
    // dropLastBlockHits ends those too (a host that may turn out to have stood still since).
    void holdStartMarks() noexcept { keepStartMarks = true; }

    // For a place the clock moved to without a new start: the step each track's clock is in at
    // startBeat counts as played (no hit, no sub-hit of it) unless it began less than a sample
    // before, where it sounds as a step entered. Only the tracks whose bit is set in `tracks`;
    // with laterSubHitsSound, the step's sub-hits after startBeat still sound (the step itself
    // sounded where it began, before the move).
    void passStepAt (double startBeat, double bpm, unsigned tracks = allTracks, bool laterSubHitsSound = false) noexcept;

    // For a start a little before the place where the pattern is to begin (startBeat below
    // untilBeat: a host's place a hair short of a whole beat, or its run-up to where it starts):
    // the step each track's clock is in at startBeat counts as played when it began before
    // untilBeat, so the first hit is the step at untilBeat, on its place. Tracks whose groove
    // brings that step before startBeat keep it.
    void passStepsBefore (double startBeat, double untilBeat, double bpm) noexcept;

    static constexpr unsigned allTracks = (1u << numTracks) - 1u;

    // Renders numSamples samples into samples 0..numSamples-1 of every channel of buffer.
    // startBeat is the position of the first sample in quarter notes; bpm must be positive.
    void processBlock (juce::AudioBuffer<float>& buffer, double startBeat, double bpm, int numSamples) noexcept
    {
        processSpan (buffer, 0, numSamples, startBeat, bpm);
    }

    // The same into samples firstSample..firstSample+numSamples-1 (a span of a host's block: the
    // block goes on in a later span, and the spans of one block count as one for
    // dropLastBlockHits). The span's first quietSamples samples were heard before (the host's
    // beat went back over them): the clock runs there, but starts nothing and draws nothing.
    void processSpan (juce::AudioBuffer<float>& buffer, int firstSample, int numSamples, double startBeat, double bpm,
                      int quietSamples = 0) noexcept;

    // Advances every sounding voice by one sample and returns the soft-clipped mix.
    float getNextSample() noexcept;

    // Renders numSamples samples of the sounding voices, without the step clock, into every
    // channel of buffer: the same values as that many getNextSample() calls.
    void renderVoices (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    // One hit on a track: the track's sample when it has one, else its next synthesized voice.
    void triggerHit (int track, float level) noexcept;

    // Registers the lock that writers of `tracks` hold (null: `tracks` is only written by the
    // thread that renders). The lock must outlive the engine's use of it.
    void setPatternLock (const juce::CriticalSection* lock) noexcept { patternLock = lock; }

    // Tells the rendering thread that `tracks` changed: its next refresh copies them. Writers
    // call it while they hold the pattern lock, after (or while) they change `tracks`. Any thread.
    void markTracksChanged() noexcept { tracksVersion.fetch_add (1, std::memory_order_release); }

    // Copies `tracks` into the render copy when they were marked as changed since the last
    // copy (always, without a pattern lock): under a try-lock of the registered pattern lock,
    // keeping the previous copy when the lock is busy. Never waits. Returns whether it copied.
    bool refreshRenderTracks() noexcept;

    // The tracks whose steps a refresh under the pattern lock laid out anew (length, density,
    // groove: where a place's step may now be another), one bit per track, since the last call.
    unsigned takeLayoutChanges() noexcept
    {
        const auto changed = layoutChanges;
        layoutChanges = 0;
        return changed;
    }

    // The copy of the pattern that the step clock plays; owned by the rendering thread.
    const PatternTracks& getRenderTracks() const noexcept { return renderTracks; }

    double sampleRate = 44100.0;
    DrumVoice voices[numTracks][4];
    int nextVoice[numTracks] {};
    SamplePlayer samplePlayer;
    PatternTracks tracks {};
    int lastStep[numTracks];
    int lastRatchet[numTracks];
    // The furthest cell (after groove) each track's clock entered since its steps were last
    // forgotten: a place back behind it (the host's place corrected back a little) sounds nothing
    // again.
    juce::int64 lastCell[numTracks];
    juce::Random random;

private:
    // Per-block values of one track's clock (they depend only on the render copy, which changes
    // only between blocks), and the last cell and shifted cell seen, to skip repeated work.
    struct TrackClock
    {
        bool runs = false;
        double cellsPerBeat = 4.0;
        double cellsPerSample = 0.0;
        int len = 1;
        float amount = 0.0f;
        float nudgeCells = 0.0f;
        juce::int64 cell = 0;
        double shift = 0.0;
        juce::int64 shiftedCell = 0;
        int step = 0;
    };

    // A hit found by the step clock, started when the render reaches its sample.
    struct Hit
    {
        int sample;  // within the chunk
        int track;
        float level;
    };

    // Blocks are rendered in chunks of at most this many samples.
    static constexpr int chunkSize = 64;

    void prepareClock (int track, float msPerBeat, double samplesPerBeat, bool anySolo) noexcept;
    [[gnu::always_inline]] void runStepClock (int track, double beat, int sample, bool heard) noexcept;

    // After the clock of a track ran at position raw (cells): how many of the following samples
    // certainly change nothing (no new cell, step or sub-hit), so the clock may skip them.
    int quietSamplesAfter (int track, double raw) const noexcept;

    // Renders n samples of every voice into mix (soft-clipped), starting the chunk's hits on
    // their samples. Per sample, voices are summed in the order getNextSample sums them.
    void renderChunk (const Hit* chunkHits, int numChunkHits, float* mix, int n) noexcept;
    void writeChannels (juce::AudioBuffer<float>& buffer, const float* mix, int start, int n) noexcept;
    void clearStartMarks() noexcept;

    // The sum of the sounding synthesized voices' next samples, in voice order.
    float nextSynthesizedSum() noexcept;

    TrackClock clocks[numTracks];
    Hit hits[numTracks * chunkSize];

    // The voices that the step clock started in the last processBlock call (cleared by
    // renderVoices too: a block without the clock starts none).
    bool synthStartedLastBlock[numTracks][4] {};
    bool sampleStartedLastBlock[numTracks][4] {};
    bool keepStartMarks = false;
    int numHits = 0;

    PatternTracks renderTracks {};
    const juce::CriticalSection* patternLock = nullptr;

    // Counts the writers' marks; the render copy holds `tracks` as they were at renderedVersion.
    std::atomic<juce::uint32> tracksVersion { 0 };
    juce::uint32 renderedVersion = 0;
    unsigned layoutChanges = 0;
    DrumVoice::HiHatMemory hiHatMemory;
};
