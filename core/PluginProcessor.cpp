#include "PluginProcessor.h"
#include "CellGrid.h"
#include "PluginEditor_Native.h"
#include "AudioThreadTryLock.h"
#include "MessageThreadPost.h"
#include "MidiStepWriter.h"
#include "TrackLimits.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int maxPreviewsPerBlock = 8;
    constexpr int retiredSampleSweepMs = 1000;
}

KorvaloAudioProcessor::KorvaloAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Plug-in wrappers may have connected to an X server already, for no window yet: its end
    // must not end the host.
    keepHostAliveWithoutDisplay();

    // The audio thread refreshes its render copy of the tracks under a try-lock of this lock.
    drumSynthEngine.setPatternLock (&patternLock);

    backendBridge.baseUrl = "http://127.0.0.1:8888";
    backendBridge.setLocalGenerator (&localGenerator);
    packManager.setLocalGenerator (&localGenerator);

    // The filter presets: read once, from the first place that holds a usable file.
    localGenerator.patternFilter->loadPresets();

    // The user's pack folder, the built-in packs on a first start, then the one scan.
    auto userPacksRoot = PackManager::getUserPacksRoot();
    if (! userPacksRoot.isDirectory())
        userPacksRoot.createDirectory();
    packManager.installBuiltInPacks();

    packManager.rescanPacks();

    resetMidiStepMemory();

    // A fresh instance plays at the default mix whether or not a window is ever opened.
    for (int t = 0; t < numTracks; ++t)
        drumSynthEngine.samplePlayer.tracks[(size_t) t].gain = defaultTrackGainsDb[(size_t) t];

    // Sample buffers the audio thread has let go of are freed here, on the message thread.
    startTimer (retiredSampleSweepMs);
}

KorvaloAudioProcessor::~KorvaloAudioProcessor()
{
    stopTimer();
}

void KorvaloAudioProcessor::timerCallback()
{
    drumSynthEngine.samplePlayer.releaseRetiredSamples();
}

//==============================================================================
bool KorvaloAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOutput = layouts.getMainOutputChannelSet();

    if (mainOutput == juce::AudioChannelSet::mono())
        return true;

    return mainOutput == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* KorvaloAudioProcessor::createEditor()
{
    return new KorvaloNativeEditor (*this);
}

//==============================================================================
void KorvaloAudioProcessor::updateTrackSettings (int track, int numSteps, int /*resolution*/, int density, bool muted, bool soloed)
{
    editTrack (track, [&] (TrackData& data)
    {
        data.numSteps = numSteps;
        data.resolution = 1;
        data.density = density;
        data.muted = muted;
        data.soloed = soloed;
    });
}

void KorvaloAudioProcessor::triggerSample (int track)
{
    if (track < 0 || track >= numTracks)
        return;

    pendingPreviews[(size_t) track].fetch_add (1);
}

void KorvaloAudioProcessor::startPlayback()
{
    // The request goes first: a block that sees the new flag also sees the request.
    transportRequest.store (startRequest);
    isPlaying.store (true);

    const juce::ScopedLock hold (midiLock);
    midiGenerator.playbackEventIndex = 0;
    midiGenerator.playbackSamplePosition = 0;
}

void KorvaloAudioProcessor::stopPlayback()
{
    transportRequest.store (stopRequest);
    isPlaying.store (false);
}

juce::AudioPlayHead::CurrentPositionInfo KorvaloAudioProcessor::getLastPosInfo() const noexcept
{
    juce::AudioPlayHead::CurrentPositionInfo info;
    info.bpm = publishedBpm.load();
    info.ppqPosition = publishedPpq.load();
    info.isPlaying = publishedHostPlaying.load();
    info.timeSigNumerator = publishedTimeSigNumerator.load();
    info.timeSigDenominator = publishedTimeSigDenominator.load();
    return info;
}

//==============================================================================
void KorvaloAudioProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    placeEstimate.setSampleRate (newSampleRate);
    drumSynthEngine.setSampleRate (newSampleRate);
    drumSynthEngine.reset();
    setLatencySamples (0);
}

void KorvaloAudioProcessor::publishHostPosition (const PlaceEstimate::Estimate& estimate) noexcept
{
    const auto signature = estimate.signature;
    lastPosInfo.bpm = estimate.bpm;
    lastPosInfo.ppqPosition = std::max (0.0, estimate.place);
    lastPosInfo.isPlaying = estimate.playing;
    lastPosInfo.timeSigNumerator = signature.numerator;
    lastPosInfo.timeSigDenominator = signature.denominator;

    publishedBpm.store (lastPosInfo.bpm);
    publishedPpq.store (lastPosInfo.ppqPosition);
    publishedHostPlaying.store (lastPosInfo.isPlaying);
    publishedTimeSigNumerator.store (lastPosInfo.timeSigNumerator);
    publishedTimeSigDenominator.store (lastPosInfo.timeSigDenominator);
}

void KorvaloAudioProcessor::waitFor (double start, double until, double bpm) noexcept
{
    drumSynthEngine.passStepsBefore (start, until, bpm);
    const auto& tracks = drumSynthEngine.getRenderTracks();
    for (int t = 0; t < numTracks; ++t)
    {
        const auto& track = tracks[(size_t) t];
        if (! track.isPlayable())
            continue;

        const double cellsPerBeat = CellGrid::cellsPerBeatOf (track);
        if (CellGrid::cellOf (start * cellsPerBeat) >= std::ceil (until * cellsPerBeat - CellGrid::hair))
            continue;

        lastMidiStep[t].store (MidiStepWriter::stepAt (track, start));
        lastMidiRatchet[t].store (TrackLimits::maxRatchet);
        lastMidiCell[t] = CellGrid::cellOf (start * cellsPerBeat);
    }
}

void KorvaloAudioProcessor::passStepAt (double patternBeat, double bpm, unsigned trackBits, bool laterSubHitsSound) noexcept
{
    // The step there counts as played, in the audio and the MIDI, unless the place lies on its
    // start: no hit mid-step.
    drumSynthEngine.passStepAt (patternBeat, bpm, trackBits, laterSubHitsSound);
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const auto& tracks = drumSynthEngine.getRenderTracks();
    for (int t = 0; t < numTracks; ++t)
    {
        if ((trackBits & (1u << t)) == 0)
            continue;

        MidiStepWriter::Memory memory { lastMidiStep[t].load(), lastMidiRatchet[t].load(), midiNoteOffDue[t] };
        memory.cell = lastMidiCell[t];
        MidiStepWriter::passStepAt (tracks[(size_t) t], patternBeat, samplesPerBeat, memory, laterSubHitsSound);
        lastMidiStep[t].store (memory.step);
        lastMidiRatchet[t].store (memory.ratchet);
        lastMidiCell[t] = memory.cell;
    }
}

void KorvaloAudioProcessor::resetMidiPlaybackPosition() noexcept
{
    // Never waits: while the message thread holds the lock the reset is tried again next block.
    const AudioThreadTryLock hold (midiLock);

    if (! hold.isLocked())
        return;

    midiGenerator.playbackEventIndex = 0;
    midiGenerator.playbackSamplePosition = 0;
    midiPlaybackResetPending = false;
}

void KorvaloAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    // The transport: the host's report for this block, the latest request from the message
    // thread, then the host's edges and moves. A start while the host plays takes the whole beat
    // of this block.
    juce::Optional<juce::AudioPlayHead::PositionInfo> report;
    if (auto* host = getPlayHead())
        report = host->getPosition();
    const auto& estimate = placeEstimate.update (report, numSamples);
    publishHostPosition (estimate);

    const bool hostPlays = estimate.playing;
    bool playing = isPlaying.load();
    bool started = false;
    bool anchorHere = false;

    switch (transportRequest.exchange (noRequest))
    {
        case startRequest:
            playing = true;
            isPlaying.store (true);
            internalPositionBeats.store (0.0);
            resetMidiStepMemory();
            drumSynthEngine.forgetSteps();  // the step there sounds again, voices ring on
            anchorHere = hostPlays;
            started = true;
            break;

        case stopRequest:
            playing = false;
            isPlaying.store (false);
            internalPositionBeats.store (0.0);
            break;

        default:
            break;
    }

    // The host's start and stop switch the transport in the block where they happen, whether a
    // window is open or not. After a state restore a playing host counts as a start.
    const bool restored = hostStartAfterRestore.exchange (false);
    const bool hostWasPlaying = wasHostPlaying && ! restored;
    wasHostPlaying = hostPlays;

    if (hostPlays && ! hostWasPlaying)
    {
        playing = true;
        isPlaying.store (true);
        drumSynthEngine.reset();
        resetMidiStepMemory();
        midiPlaybackResetPending = true;
        anchorHere = true;
        started = true;
    }
    else if (! hostPlays && hostWasPlaying)
    {
        playing = false;
        isPlaying.store (false);
        internalPositionBeats.store (0.0);
    }

    if (midiPlaybackResetPending)
        resetMidiPlaybackPosition();

    const bool midiOnly = midiOnlyMode.load();
    const bool follows = placement.follow (placeEstimate, numSamples, anchorHere);
    const bool ranClockBefore = previousBlockRanClock;
    previousBlockRanClock = playing && ! midiOnly;

    auto startPreviews = [this]
    {
        for (int t = 0; t < numTracks; ++t)
        {
            const int count = juce::jmin (pendingPreviews[(size_t) t].exchange (0), maxPreviewsPerBlock);
            for (int i = 0; i < count; ++i)
                drumSynthEngine.triggerHit (t, 1.0f);
        }
    };
    auto blockDone = [&]
    {
        samplesDone += numSamples;
        recentBlockSamples[(size_t) blocksDone++ % recentBlockSamples.size()] = numSamples;
    };

    // Stopped, or the host runs up to where it begins: no new hits from the clock, sounding voices
    // ring out; a note-off still owed goes out.
    if (! playing || (hostPlays && ! follows))
    {
        startPreviews();
        drumSynthEngine.renderVoices (buffer, numSamples);
        for (int t = 0; t < numTracks; ++t)
        {
            MidiStepWriter::Memory memory;
            memory.noteOffDue = midiNoteOffDue[t];
            MidiStepWriter::sendDueNoteOff (midiMessages, trackMidiNotes[(size_t) t], numSamples, memory);
            midiNoteOffDue[t] = memory.noteOffDue;
        }
        blockDone();
        return;
    }

    auto render = [&] (int from, int length, double beat, double bpm, int quietSamples, int sentSamples)
    {
        if (midiOnly)
        {
            buffer.clear (from, length);
            drumSynthEngine.refreshRenderTracks();
        }
        else
        {
            drumSynthEngine.processSpan (buffer, from, length, beat, bpm, quietSamples);
        }
        writeMidi (midiMessages, drumSynthEngine.getRenderTracks(), beat, bpm, from, length, sentSamples);
    };

    // The plug-in's own clock, the host stopped.
    if (! hostPlays)
    {
        const double bpm = estimate.bpm;
        const double blockStart = internalPositionBeats.load();
        internalPositionBeats.store (blockStart + (double) numSamples * ((bpm / 60.0) / sampleRate));
        startPreviews();
        drumSynthEngine.refreshRenderTracks();
        if (const auto laidOut = drumSynthEngine.takeLayoutChanges(); laidOut != 0 && ! started)
            passStepAt (blockStart, bpm, laidOut);
        render (0, numSamples, blockStart, bpm, 0, 0);
        blockDone();
        return;
    }

    // The host's time, in spans: at each of a loop's seams inside the block the pass begins anew.
    const auto move = placement.getMove();
    for (int i = 0; i < placement.getNumSpans(); ++i)
    {
        const auto span = placement.spanAt (i);
        hostStartPpq.store (placement.getPatternStart());

        // A span the host stands in again is rendered anew: what started since it stood there
        // goes, so that it sounds once, not once per block (its MIDI went out and is not sent
        // again). So does a stand the host leaves back before it (an export's pre-roll).
        if (span.dropHits)
        {
            if (ranClockBefore)
                drumSynthEngine.dropLastBlockHits();
            else if (move == PatternPlacement::Move::stoodStill)
                drumSynthEngine.forgetSteps();
        }

        // The pattern begins anew (a locate, a loop's pass): the step there sounds, voices ring on.
        if (span.begins)
        {
            drumSynthEngine.forgetSteps();
            resetMidiStepMemory();
        }
        if (span.mayFollowALoop)
            if (const auto sounded = placement.soundedBeforeTheJump (span, drumSynthEngine.getRenderTracks(), lastStepEntry,
                                                                     samplesDone, hostCycle());
                sounded != 0)
                passStepAt (span.beat, span.bpm, sounded, true);
        if (span.waitsUntil > span.beat)
            waitFor (span.beat, span.waitsUntil, span.bpm);
        if (span.passStep)
            passStepAt (span.beat, span.bpm);
        if (span.holdMarks)
            drumSynthEngine.holdStartMarks();

        if (i == 0)
        {
            startPreviews();

            // A track laid out anew while it runs on (a new length, density or groove, as a
            // generated pattern brings) never starts a step midway: the step there counts as played.
            drumSynthEngine.refreshRenderTracks();
            if (const auto laidOut = drumSynthEngine.takeLayoutChanges(); laidOut != 0 && ! started && ! span.begins)
                passStepAt (span.beat, span.bpm, laidOut);
        }

        render (span.from, span.length, span.beat, span.bpm, span.quietSamples, span.sentSamples);
        placement.sent (span);
    }

    blockDone();
}

int KorvaloAudioProcessor::hostCycle() const noexcept
{
    return *std::max_element (recentBlockSamples.begin(), recentBlockSamples.end());
}

void KorvaloAudioProcessor::resetMidiStepMemory() noexcept
{
    for (int t = 0; t < numTracks; ++t)
    {
        lastMidiStep[t].store (-1);
        lastMidiRatchet[t].store (-1);
        lastMidiCell[t] = -std::numeric_limits<double>::infinity();
    }
}

void KorvaloAudioProcessor::writeMidi (juce::MidiBuffer& midi, const PatternTracks& tracks, double blockStart, double bpm,
                                       int firstSample, int numSamples, int silentSamples) noexcept
{
    if (numSamples < 1)
        return;

    const double samplesPerBeat = sampleRate * 60.0 / bpm;

    for (int t = 0; t < numTracks; ++t)
    {
        MidiStepWriter::Memory memory { lastMidiStep[t].load (std::memory_order_relaxed),
                                        lastMidiRatchet[t].load (std::memory_order_relaxed),
                                        midiNoteOffDue[t] };
        memory.cell = lastMidiCell[t];

        MidiStepWriter::writeTrack (midi, tracks[(size_t) t], trackMidiNotes[(size_t) t], blockStart,
                                    samplesPerBeat, numSamples, memory, silentSamples, firstSample);

        lastMidiStep[t].store (memory.step, std::memory_order_relaxed);
        lastMidiRatchet[t].store (memory.ratchet, std::memory_order_relaxed);
        lastMidiCell[t] = memory.cell;
        midiNoteOffDue[t] = memory.noteOffDue;
        if (memory.entered >= 0)
            lastStepEntry[t] = samplesDone + firstSample + memory.entered;
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaloAudioProcessor();
}

//==============================================================================
void KorvaloAudioProcessor::generatePatternWithPreset (const juce::String& genre, const juce::String& presetId, int bpm,
                                                       std::function<void (const juce::String&, const juce::String&)> callback)
{
    jassert (callback != nullptr);

    // The handler holds only the caller's callback: a late server answer never touches the
    // processor, and one that comes after JUCE has shut down is dropped.
    MessageThreadPost::open();
    backendBridge.generatePatternWithPreset (genre, presetId, bpm,
        [callback = std::move (callback)] (const juce::String& midiData, const juce::String& error)
        {
            MessageThreadPost::post ([callback, midiData, error] { callback (midiData, error); });
        });
}

void KorvaloAudioProcessor::checkBackendConnection (std::function<void (bool)> callback)
{
    jassert (callback != nullptr);

    backendBridge.healthCheck ([callback = std::move (callback)] (bool ok, const juce::String&) { callback (ok); });
}
