#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "BackendBridge.h"
#include "DrumSynthEngine.h"
#include "PatternPlacement.h"
#include "PlaceEstimate.h"
#include "LocalGenerator.h"
#include "MIDIGenerator.h"
#include "PackManager.h"
#include "TrackData.h"

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

class HostRunLoop;

// MIDI note of each track (channel 10): Kick, Snare, HH 1, Clap, Tom, Misc, HH 2.
inline constexpr std::array<int, numTracks> trackMidiNotes { 36, 38, 42, 39, 45, 56, 46 };

// The plug-in instance: owns the drum engine with the played copy of the pattern, the editor's
// copy, the generation objects, the MIDI pattern holder, the transport and clock fields, the
// history and the locks.
//
// Threads: the editor reads and writes the public members on the message thread. Whatever the
// audio thread acts on reaches it as a request read at the start of the next block (transport
// start and stop, previews); clock fields and the MIDI step memory are written by the audio
// thread only and may be read anywhere. `lastPosInfo` belongs to the audio thread: the message
// thread reads the host position through getLastPosInfo().
class KorvaloAudioProcessor : public juce::AudioProcessor,
                              public juce::VST3ClientExtensions,
                              private juce::Timer
{
public:
    KorvaloAudioProcessor();
    ~KorvaloAudioProcessor() override;

    const juce::String getName() const override { return "Korvalo"; }
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }  // the VST3 format needs a named program
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Sets a track's length, density, mute and solo in both copies (resolution becomes 1).
    void updateTrackSettings (int track, int numSteps, int resolution, int density, bool muted, bool soloed);

    // Every writer of `patternData` and `drumSynthEngine.tracks` holds patternLock and calls
    // this before it lets the lock go: the audio thread copies the played pattern only when it
    // was marked, and the change is heard from the next block on. An unmarked write is not
    // played until some later marked one. updateTrackSettings and the state restore mark.
    void markPatternChanged() noexcept { drumSynthEngine.markTracksChanged(); }

    // The one way to write a track: under patternLock, `change` edits the track's `patternData`
    // entry, the whole track is copied into the engine's copy and the change is marked. A track
    // outside 0..6 is left alone. It waits for the lock, so never on the audio thread.
    template <typename Change>
    void editTrack (int track, Change&& change)
    {
        if (track < 0 || track >= numTracks)
            return;

        const juce::ScopedLock hold (patternLock);
        auto& data = patternData[(size_t) track];
        change (data);
        drumSynthEngine.tracks[(size_t) track] = data;
        markPatternChanged();
    }

    // Previews one track at full level; heard from the next block on.
    void triggerSample (int track);

    // The plug-in's own transport. The clock fields follow at the start of the next block.
    // The host's start and stop switch the transport too: processBlock sees them in the
    // block where they happen, with or without an editor.
    void startPlayback();
    void stopPlayback();

    // Asks the generation subsystem for a pattern; the callback runs once, later, on the
    // message thread with (Base64 MIDI file, empty error) or (empty, error text). Dropped
    // when the message loop is gone or shutting down.
    void generatePatternWithPreset (const juce::String& genre, const juce::String& presetId, int bpm,
                                    std::function<void (const juce::String& midiData, const juce::String& error)> callback);

    // Whether the generation server answers; the callback runs once on the request's worker thread.
    void checkBackendConnection (std::function<void (bool connected)> callback);

    // The last usable host position (bpm, ppqPosition, isPlaying, time signature) as the
    // audio thread last stored it; safe to call from any thread.
    juce::AudioPlayHead::CurrentPositionInfo getLastPosInfo() const noexcept;

    DrumSynthEngine drumSynthEngine;
    PackManager packManager;
    BackendBridge backendBridge;
    LocalGenerator localGenerator;
    MIDIGenerator midiGenerator;
    PatternTracks patternData {};
    std::array<juce::String, numTracks> samplePaths;
    std::array<bool, numTracks> trackLocked {};
    std::array<bool, numTracks> sampleLocked {};
    juce::var undoHistory;  // the editor's histories, replaced whole; guarded by historyLock
    juce::var redoHistory;
    juce::AudioPlayHead::CurrentPositionInfo lastPosInfo;
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> midiOnlyMode { false };
    double sampleRate = 44100.0;
    std::atomic<double> internalPositionBeats { 0.0 };
    bool wasHostPlaying = false;  // the host's playing flag as the last block saw it
    std::atomic<double> hostStartPpq { 0.0 };
    std::atomic<int> lastMidiStep[numTracks] { -1, -1, -1, -1, -1, -1, -1 };
    std::atomic<int> lastMidiRatchet[numTracks] { -1, -1, -1, -1, -1, -1, -1 };
    juce::CriticalSection midiLock;
    juce::CriticalSection patternLock;
    std::atomic<bool> stateWasRestored { false };

    // Set by the editor once it has set this instance up (its first pull or its first-open
    // defaults); later editors then pull the state instead of applying the defaults again.
    // Lives with the instance only: not part of the state block.
    std::atomic<bool> editorHasOpened { false };

    // The host's run loop for the editors' window events (VST3 on Linux): ui/host's HostRunLoop.
    // These, the two below and keepHostAliveWithoutDisplay are defined in ui/host.
    const HostRunLoop& getHostRunLoop() const noexcept { return *hostRunLoop; }
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    void setIHostApplication (Steinberg::FUnknown* application) override;
    struct HostRunLoopDeleter { void operator() (HostRunLoop*) const noexcept; };
    static HostRunLoop* newHostRunLoop();
    const std::unique_ptr<HostRunLoop, HostRunLoopDeleter> hostRunLoop { newHostRunLoop() };

    // An X server that the plug-in's framework connected to ends without ending the host.
    static void keepHostAliveWithoutDisplay();

    // Guards undoHistory and redoHistory: a host may ask for the state block from another
    // thread while the editor replaces them. Never taken by the audio thread.
    juce::CriticalSection historyLock;

    // Replaces both histories at once under historyLock (the editor's sync after each change).
    void setUndoRedoHistory (const juce::var& undo, const juce::var& redo);

    // Copies both histories under historyLock (the editor's constructor, the state writer).
    void getUndoRedoHistory (juce::var& undo, juce::var& redo) const;

    // A sample path of the last restored state that did not load: its track plays the
    // synthesized voice, and the path stays in the state.
    struct UnloadedSample
    {
        int track = 0;
        juce::String path;
        SamplePlayer::ReadFailure reason = SamplePlayer::ReadFailure::none;  // none: not an absolute path
    };

    // The samples the last state restore could not load, in track order, handed over once:
    // later calls return nothing until the next restore. Any thread but the audio thread.
    std::vector<UnloadedSample> takeUnloadedSamples();

    // Copies the sample a track's player plays (interleaved, with its channel count and file
    // rate). False, with the outputs untouched, when it plays none (its synthesized voice).
    // Any thread but the audio thread.
    bool copyPlayingSample (int track, std::vector<float>& samples, int& numChannels, double& sourceSampleRate) const;

private:
    enum TransportRequest { noRequest = 0, startRequest, stopRequest };

    void publishHostPosition (const PlaceEstimate::Estimate&) noexcept;
    void resetMidiStepMemory() noexcept;
    // Counts the steps from `start` to `until` (pattern beats), where the pattern waits for the
    // host, as played.
    void waitFor (double start, double until, double bpm) noexcept;
    void passStepAt (double patternBeat, double bpm, unsigned trackBits = DrumSynthEngine::allTracks,
                     bool laterSubHitsSound = false) noexcept;
    void resetMidiPlaybackPosition() noexcept;
    void timerCallback() override;
    void writeMidi (juce::MidiBuffer& midi, const PatternTracks& tracks, double blockStart, double bpm, int firstSample,
                    int numSamples, int sentSamples) noexcept;

    std::atomic<int> transportRequest { noRequest };
    std::array<std::atomic<int>, numTracks> pendingPreviews {};
    bool midiPlaybackResetPending = false;  // host start seen while midiLock was busy

    // Set by a state restore: the next block takes a playing host as a host start.
    std::atomic<bool> hostStartAfterRestore { false };

    // What the last restore could not load, until the editor takes it.
    std::vector<UnloadedSample> unloadedSamples;
    juce::CriticalSection unloadedSamplesLock;

    // The owed note-off of each track (MidiStepWriter::Memory::noteOffDue), and the furthest
    // cell its MIDI clock entered (MidiStepWriter::Memory::cell); audio thread only.
    bool midiNoteOffDue[numTracks] {};
    double lastMidiCell[numTracks] {};

    // Samples rendered since the instance was made, and the sample of that count at which each
    // track last entered an active step (-1: none yet); audio thread only.
    juce::int64 samplesDone = 0;

    // The lengths of the last blocks; the longest is the host's cycle. Audio thread only.
    std::array<int, 8> recentBlockSamples {};
    juce::int64 blocksDone = 0;
    int hostCycle() const noexcept;
    juce::int64 lastStepEntry[numTracks] { -1, -1, -1, -1, -1, -1, -1 };

    // Whether the last block ran the step clock; audio thread only.
    bool previousBlockRanClock = false;

    // The host's place as judged from its reports, and the pattern's place in the host's time,
    // block by block; audio thread only.
    PlaceEstimate placeEstimate;
    PatternPlacement placement;

    // What getLastPosInfo() hands to other threads.
    std::atomic<double> publishedBpm { 120.0 };
    std::atomic<double> publishedPpq { 0.0 };
    std::atomic<bool> publishedHostPlaying { false };
    std::atomic<int> publishedTimeSigNumerator { 4 };
    std::atomic<int> publishedTimeSigDenominator { 4 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaloAudioProcessor)
};
