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

    // The whole beat where a pattern started at a host's place begins: a place a hair short of a
    // whole beat, or before the host's start (a pre-roll), waits for it.
    double patternStartOf (double hostBeat) noexcept
    {
        return std::max (0.0, HostClock::wholeBeatOf (hostBeat));
    }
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
    hostClock.setSampleRate (newSampleRate);
    drumSynthEngine.setSampleRate (newSampleRate);
    drumSynthEngine.reset();
    setLatencySamples (0);
}

void KorvaloAudioProcessor::publishHostPosition() noexcept
{
    const auto signature = hostClock.getTimeSignature();
    lastPosInfo.bpm = hostClock.getBpm();
    lastPosInfo.ppqPosition = std::max (0.0, hostClock.getBeat());
    lastPosInfo.isPlaying = hostClock.hostPlays();
    lastPosInfo.timeSigNumerator = signature.numerator;
    lastPosInfo.timeSigDenominator = signature.denominator;

    publishedBpm.store (lastPosInfo.bpm);
    publishedPpq.store (lastPosInfo.ppqPosition);
    publishedHostPlaying.store (lastPosInfo.isPlaying);
    publishedTimeSigNumerator.store (lastPosInfo.timeSigNumerator);
    publishedTimeSigDenominator.store (lastPosInfo.timeSigDenominator);
}

void KorvaloAudioProcessor::startPatternAt (double hostBeat, double startPlace, double bpm) noexcept
{
    // The pattern's first step lies on the whole beat where the host begins; a place before
    // where it begins (a hair short of a whole beat, a run-up to it) has the steps before that
    // place counted as played, in every block until the host is there.
    const double anchor = patternStartOf (startPlace);
    hostStartPpq.store (anchor);
    waitsUntil = std::max (0.0, startPlace - anchor);
    waitFor (hostBeat - anchor, bpm);
}

void KorvaloAudioProcessor::waitFor (double start, double bpm) noexcept
{
    // Once the host is there (or its beats were placed anew), nothing waits any more.
    const double until = waitsUntil;
    if (start >= until)
    {
        waitsUntil = -std::numeric_limits<double>::infinity();
        return;
    }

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
    }
}

void KorvaloAudioProcessor::passStepAt (double patternBeat, double bpm, unsigned trackBits, bool laterSubHitsSound) noexcept
{
    // The step there counts as played, in the audio and the MIDI, unless the place lies on its
    // start: no hit mid-step. The span's notes go out again where the place went back.
    drumSynthEngine.passStepAt (patternBeat, bpm, trackBits, laterSubHitsSound);
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const auto& tracks = drumSynthEngine.getRenderTracks();
    for (int t = 0; t < numTracks; ++t)
    {
        if ((trackBits & (1u << t)) == 0)
            continue;

        MidiStepWriter::Memory memory { lastMidiStep[t].load(), lastMidiRatchet[t].load(), midiNoteOffDue[t] };
        MidiStepWriter::passStepAt (tracks[(size_t) t], patternBeat, samplesPerBeat, memory, laterSubHitsSound);
        lastMidiStep[t].store (memory.step);
        lastMidiRatchet[t].store (memory.ratchet);
    }
    midiSentUntil = -std::numeric_limits<double>::infinity();
}

void KorvaloAudioProcessor::restartAt (double hostBeat, double startPlace, double bpm, int atSample, int overrun) noexcept
{
    // As at a host start: the pattern begins on the whole beat and the step there sounds, voices
    // ringing on.
    drumSynthEngine.forgetSteps();
    resetMidiStepMemory();
    startPatternAt (hostBeat, startPlace, bpm);
    if (overrun < 1)
        return;

    // But one hit per track and instant where the calls before may have run past a loop's end
    // that the host did not name (by less than a cycle of the host's): a step the host lands in, that began
    // where this track already sounded a step (by as much as the host now lands past the loop's
    // start), counts as sounded there.
    const double patternBeat = hostBeat - hostStartPpq.load();
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const auto& tracks = drumSynthEngine.getRenderTracks();
    unsigned sounded = 0;
    for (int t = 0; t < numTracks; ++t)
    {
        const auto& track = tracks[(size_t) t];
        if (! track.isPlayable() || track.muted || lastStepEntry[t] < 0)
            continue;

        const double depth = MidiStepWriter::depthInStep (track, patternBeat, samplesPerBeat);
        const double stepBegan = (double) (samplesDone + atSample) - depth;
        if (depth >= 1.0 && depth < (double) overrun && std::abs ((double) lastStepEntry[t] - stepBegan) <= 2.0)
            sounded |= 1u << t;
    }

    if (sounded != 0)
        passStepAt (patternBeat, bpm, sounded, true);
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
    const auto move = hostClock.read (report, numSamples);
    publishHostPosition();

    const bool hostPlays = hostClock.hostPlays();
    bool playing = isPlaying.load();
    bool started = false;
    bool anchorHere = false;
    bool replaced = false;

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
    bool jumped = false;

    if (playing && hostPlays && ! started)
    {
        if (move == HostClock::Move::jumped)
        {
            // A locate, a loop, an export's restart: as at a host start, the pattern begins on
            // the whole beat; voices ring on, but for those of a span where the host stood and
            // did not run on from (an export's pre-roll).
            if (hostStoodStill && previousBlockRanClock)
                drumSynthEngine.dropLastBlockHits();
            jumped = true;
        }
        else if (move == HostClock::Move::stoodStill)
        {
            // The span where the host stands again (a host's pre-roll): what was started since
            // it stood there is taken back and starts anew, so the span sounds once, not once per
            // block. Its MIDI went out and is not sent again.
            if (previousBlockRanClock)
                drumSynthEngine.dropLastBlockHits();
            else
                drumSynthEngine.forgetSteps();
        }
        else if (move == HostClock::Move::replaced)
        {
            // The host's beats lie elsewhere now (its tempo changed): the pattern keeps its start
            // and goes on from the host's new place.
            replaced = true;
        }
    }

    // A host that may be standing still: the hits of this block may have to be taken back too.
    if (hostClock.mayStandStill())
        drumSynthEngine.holdStartMarks();

    previousBlockRanClock = playing && ! midiOnly;
    hostStoodStill = move == HostClock::Move::stoodStill;

    auto startPreviews = [this]
    {
        for (int t = 0; t < numTracks; ++t)
        {
            const int count = juce::jmin (pendingPreviews[(size_t) t].exchange (0), maxPreviewsPerBlock);
            for (int i = 0; i < count; ++i)
                drumSynthEngine.triggerHit (t, 1.0f);
        }
    };

    // Stopped, or the host runs up to where it begins: no new hits from the clock, sounding voices
    // ring out; a note-off still owed goes out.
    if (! playing || (hostPlays && hostClock.isRunningUp()))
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
        samplesDone += numSamples;
        recentBlockSamples[(size_t) (blocksDone++ % recentBlockSamples.size())] = numSamples;
        return;
    }

    double blockStart = 0.0;
    double bpm = hostClock.getBpm();
    int numSeams = 0;

    if (hostPlays)
    {
        bpm = hostClock.getRunningBpm();
        const bool hostBegins = move == HostClock::Move::started || move == HostClock::Move::jumped;
        const double startPlace = hostBegins ? hostClock.getStartPlace() : hostClock.getBeat();
        if (jumped)
            restartAt (hostClock.getBeat(), startPlace, bpm, 0, hostClock.mayHaveRunPastALoop() ? hostCycle() : 0);
        else if (anchorHere)
            startPatternAt (hostClock.getBeat(), startPlace, bpm);
        blockStart = hostClock.getBeat() - hostStartPpq.load();
        if (replaced)
            waitsUntil = -std::numeric_limits<double>::infinity();
        if (! jumped && ! anchorHere)
            waitFor (blockStart, bpm);
        if (replaced)
            passStepAt (blockStart, bpm);

        numSeams = hostClock.getNumSeams();
    }
    else
    {
        blockStart = internalPositionBeats.load();
        internalPositionBeats.store (blockStart + (double) numSamples * ((bpm / 60.0) / sampleRate));
    }

    startPreviews();

    // A track laid out anew while it runs on (a new length, density or groove, as a generated
    // pattern brings) never starts a step midway: the step there counts as played.
    drumSynthEngine.refreshRenderTracks();
    if (const auto laidOut = drumSynthEngine.takeLayoutChanges(); laidOut != 0 && ! started && ! jumped)
        passStepAt (blockStart, bpm, laidOut);

    // The block in spans: at each of a loop's seams inside it, the host goes on from the loop's
    // start as after a jump there.
    int from = 0;
    for (int i = 0; i <= numSeams; ++i)
    {
        const int to = i < numSeams ? hostClock.getSeam (i).sample : numSamples;
        if (i > 0)
        {
            // A loop's seam the host named: the pass plays from the loop's start as the first did.
            const auto seam = hostClock.getSeam (i - 1);
            bpm = seam.bpm;
            restartAt (seam.place, seam.place, bpm, from, 0);
            blockStart = seam.place - hostStartPpq.load();
            drumSynthEngine.holdStartMarks();
        }

        if (midiOnly)
        {
            buffer.clear (from, to - from);
            drumSynthEngine.refreshRenderTracks();
        }
        else
        {
            // Where the host's beat went back while it ran on, what was heard is not heard again.
            const int heard = i == 0 && hostPlays && hostClock.wentBack() ? samplesSentBefore (blockStart, bpm, to - from) : 0;
            drumSynthEngine.processSpan (buffer, from, to - from, blockStart, bpm, heard);
        }

        writeMidi (midiMessages, drumSynthEngine.getRenderTracks(), blockStart, bpm, from, to - from);
        from = to;
    }

    samplesDone += numSamples;
    recentBlockSamples[(size_t) (blocksDone++ % recentBlockSamples.size())] = numSamples;
}

int KorvaloAudioProcessor::hostCycle() const noexcept
{
    return *std::max_element (recentBlockSamples.begin(), recentBlockSamples.end());
}

int KorvaloAudioProcessor::samplesSentBefore (double blockStart, double bpm, int numSamples) const noexcept
{
    // The samples whose places lie at or before the last one whose notes went out.
    const double sent = (midiSentUntil - blockStart) * (sampleRate * 60.0 / bpm);
    return sent > -1.0e-6 ? (int) std::min (std::floor (sent + 1.0e-6) + 1.0, (double) numSamples) : 0;
}

void KorvaloAudioProcessor::resetMidiStepMemory() noexcept
{
    for (int t = 0; t < numTracks; ++t)
    {
        lastMidiStep[t].store (-1);
        lastMidiRatchet[t].store (-1);
    }
    midiSentUntil = -std::numeric_limits<double>::infinity();
}

void KorvaloAudioProcessor::writeMidi (juce::MidiBuffer& midi, const PatternTracks& tracks, double blockStart, double bpm,
                                       int firstSample, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const double samplesPerBeat = sampleRate * 60.0 / bpm;

    // Samples of a span whose notes already went out (the same span rendered again, a place the
    // host's beat went back to).
    const int silentSamples = samplesSentBefore (blockStart, bpm, numSamples);
    midiSentUntil = std::max (midiSentUntil, blockStart + (double) (numSamples - 1) / samplesPerBeat);

    for (int t = 0; t < numTracks; ++t)
    {
        MidiStepWriter::Memory memory { lastMidiStep[t].load (std::memory_order_relaxed),
                                        lastMidiRatchet[t].load (std::memory_order_relaxed),
                                        midiNoteOffDue[t] };

        MidiStepWriter::writeTrack (midi, tracks[(size_t) t], trackMidiNotes[(size_t) t], blockStart,
                                    samplesPerBeat, numSamples, memory, silentSamples, firstSample);

        lastMidiStep[t].store (memory.step, std::memory_order_relaxed);
        lastMidiRatchet[t].store (memory.ratchet, std::memory_order_relaxed);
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
