#include "PluginProcessor.h"
#include "PluginEditor_Native.h"
#include "AudioThreadTryLock.h"
#include "MessageThreadPost.h"
#include "MidiStepWriter.h"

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
    drumSynthEngine.setSampleRate (newSampleRate);
    drumSynthEngine.reset();
    setLatencySamples (0);
}

bool KorvaloAudioProcessor::readHostPosition (int numSamples) noexcept
{
    // Hosts that send a position only now and then: while the host plays, the position runs
    // on from the last place it gave, at the last known tempo.
    auto countedOn = [this]
    {
        return hostUpdatePpq + (double) samplesSinceHostUpdate * (lastPosInfo.bpm / 60.0) / sampleRate;
    };

    bool positionPresent = false;
    bool placedByHost = false;

    if (auto* host = getPlayHead())
    {
        if (const auto position = host->getPosition())
        {
            positionPresent = true;
            const auto hostBpm = position->getBpm();
            const auto bpm = hostBpm.orFallback (120.0);
            const auto timeSig = position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {});
            const bool hostPlays = position->getIsPlaying();
            const auto timeInSamples = position->getTimeInSamples();
            bool placed = true;  // the host said where it is
            double ppq = 0.0;

            if (const auto hostPpq = position->getPpqPosition())
            {
                ppq = *hostPpq;

                // Some hosts send the beat within the bar together with the bar: below one bar
                // in any bar but the first, the bars before it are added.
                const auto bar = position->getBarCount();
                const auto signature = position->getTimeSignature();
                if (bar && *bar > 0 && signature && signature->numerator > 0 && ppq < (double) signature->numerator)
                    ppq += (double) *bar * (double) signature->numerator;
            }
            else if (timeInSamples && hostBpm)
            {
                // Bars and beats within the bar only: the time in samples at the host's tempo.
                ppq = (double) *timeInSamples * (bpm / 60.0) / sampleRate;
            }
            else if (hostPlays && hasHostPosition && lastPosInfo.isPlaying)
            {
                ppq = countedOn();
                placed = false;
            }

            if (bpm > 0.0 && ppq >= 0.0)
            {
                // Counting on goes from a new place when the tempo changes.
                if (placed || bpm != lastPosInfo.bpm)
                {
                    hostUpdatePpq = ppq;
                    samplesSinceHostUpdate = 0;
                }

                lastPosInfo.bpm = bpm;
                lastPosInfo.ppqPosition = ppq;
                lastPosInfo.isPlaying = hostPlays;
                lastPosInfo.timeSigNumerator = timeSig.numerator;
                lastPosInfo.timeSigDenominator = timeSig.denominator;
                hasHostPosition = true;
                placedByHost = placed;
            }
        }
    }

    if (! positionPresent && hasHostPosition && lastPosInfo.isPlaying)
        lastPosInfo.ppqPosition = countedOn();

    samplesSinceHostUpdate += numSamples;

    publishedBpm.store (lastPosInfo.bpm);
    publishedPpq.store (lastPosInfo.ppqPosition);
    publishedHostPlaying.store (lastPosInfo.isPlaying);
    publishedTimeSigNumerator.store (lastPosInfo.timeSigNumerator);
    publishedTimeSigDenominator.store (lastPosInfo.timeSigDenominator);
    return placedByHost;
}

void KorvaloAudioProcessor::followHostMove (double previousPpq, double previousBpm, bool placed) noexcept
{
    // Called for a running block in which the host plays, as it did in the block before. A
    // position stands still, is where the last one and the last block's length put it (within
    // the rounding that hosts give their positions: a 64th of a beat), or jumps. A tempo
    // change, a position counted on, or a block of unknown length tells nothing.
    constexpr double tolerance = 1.0 / 64.0;
    constexpr double smallestStillAdvance = 1.0 / 1000.0;  // above hosts' rounding of positions

    if (! placed || previousBlockSamples < 0 || lastPosInfo.bpm != previousBpm)
        return;

    const double ppq = lastPosInfo.ppqPosition;
    const double advance = (double) previousBlockSamples * (previousBpm / 60.0) / sampleRate;

    if (ppq == previousPpq && advance >= smallestStillAdvance)
    {
        // Standing still (a host's pre-roll): this block renders the last one's span again, so
        // what the last block started is taken back and the span's steps start anew.
        if (previousBlockRanClock)
            drumSynthEngine.dropLastBlockHits();
        else
            drumSynthEngine.forgetSteps();
        resetMidiStepMemory();
        return;
    }

    if (std::abs (ppq - (previousPpq + advance)) <= tolerance)
        return;

    // A jump (relocation, loop, an export's restart): as at a host start, the pattern begins
    // on the whole beat and the step there sounds; voices ring on.
    hostStartPpq.store (std::floor (ppq));
    drumSynthEngine.forgetSteps();
    resetMidiStepMemory();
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

    // The transport: this block's host position, the latest request from the message thread,
    // then the host's edges and moves. A start while the host plays takes the whole beat of
    // this block.
    const double previousPpq = lastPosInfo.ppqPosition;
    const double previousBpm = lastPosInfo.bpm;
    const bool placed = readHostPosition (numSamples);
    const double bpm = lastPosInfo.bpm;
    const bool hostPlays = lastPosInfo.isPlaying;
    bool playing = isPlaying.load();
    bool started = false;

    switch (transportRequest.exchange (noRequest))
    {
        case startRequest:
            playing = true;
            isPlaying.store (true);
            internalPositionBeats.store (0.0);
            resetMidiStepMemory();
            drumSynthEngine.forgetSteps();  // the step there sounds again, voices ring on
            if (hostPlays)
                hostStartPpq.store (std::floor (lastPosInfo.ppqPosition));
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
        hostStartPpq.store (std::floor (lastPosInfo.ppqPosition));
        drumSynthEngine.reset();
        resetMidiStepMemory();
        midiPlaybackResetPending = true;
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

    auto startPreviews = [this]
    {
        for (int t = 0; t < numTracks; ++t)
        {
            const int count = juce::jmin (pendingPreviews[(size_t) t].exchange (0), maxPreviewsPerBlock);
            for (int i = 0; i < count; ++i)
                drumSynthEngine.triggerHit (t, 1.0f);
        }
    };

    if (playing && hostPlays && hostWasPlaying && ! started)
        followHostMove (previousPpq, previousBpm, placed);

    const bool midiOnly = midiOnlyMode.load();
    previousBlockSamples = numSamples;
    previousBlockRanClock = playing && ! midiOnly;

    if (! playing)
    {
        // Stopped: no new hits from the clock, sounding voices ring out; a note-off still owed
        // goes out.
        startPreviews();
        drumSynthEngine.renderVoices (buffer, numSamples);
        for (int t = 0; t < numTracks; ++t)
        {
            MidiStepWriter::Memory memory;
            memory.noteOffDue = midiNoteOffDue[t];
            MidiStepWriter::sendDueNoteOff (midiMessages, trackMidiNotes[(size_t) t], numSamples, memory);
            midiNoteOffDue[t] = memory.noteOffDue;
        }
        return;
    }

    double blockStart = 0.0;

    if (hostPlays)
    {
        blockStart = lastPosInfo.ppqPosition - hostStartPpq.load();
    }
    else
    {
        blockStart = internalPositionBeats.load();
        internalPositionBeats.store (blockStart + (double) numSamples * ((bpm / 60.0) / sampleRate));
    }

    startPreviews();

    if (midiOnly)
    {
        buffer.clear (0, numSamples);
        drumSynthEngine.refreshRenderTracks();
    }
    else
    {
        drumSynthEngine.processBlock (buffer, blockStart, bpm, numSamples);
    }

    writeMidi (midiMessages, drumSynthEngine.getRenderTracks(), blockStart, bpm, numSamples);
}

void KorvaloAudioProcessor::resetMidiStepMemory() noexcept
{
    for (int t = 0; t < numTracks; ++t)
    {
        lastMidiStep[t].store (-1);
        lastMidiRatchet[t].store (-1);
    }
}

void KorvaloAudioProcessor::writeMidi (juce::MidiBuffer& midi, const PatternTracks& tracks,
                                       double blockStart, double bpm, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const double samplesPerBeat = sampleRate * 60.0 / bpm;

    for (int t = 0; t < numTracks; ++t)
    {
        MidiStepWriter::Memory memory { lastMidiStep[t].load (std::memory_order_relaxed),
                                        lastMidiRatchet[t].load (std::memory_order_relaxed),
                                        midiNoteOffDue[t] };

        MidiStepWriter::writeTrack (midi, tracks[(size_t) t], trackMidiNotes[(size_t) t], blockStart,
                                    samplesPerBeat, numSamples, memory);

        lastMidiStep[t].store (memory.step, std::memory_order_relaxed);
        lastMidiRatchet[t].store (memory.ratchet, std::memory_order_relaxed);
        midiNoteOffDue[t] = memory.noteOffDue;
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
