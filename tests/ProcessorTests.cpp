#include <limits>
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace
{
    struct MidiEvent
    {
        juce::int64 sample;  // counted from the first block the rig ran
        int status, note, velocity;

        bool operator== (const MidiEvent& o) const
        {
            return sample == o.sample && status == o.status && note == o.note && velocity == o.velocity;
        }
    };

    std::ostream& operator<< (std::ostream& os, const MidiEvent& e)
    {
        return os << "{" << e.sample << " " << std::hex << e.status << std::dec << " " << e.note << " " << e.velocity << "}";
    }

    // Writes a track as the editor does: under patternLock, then the whole track into the
    // engine, marked as changed.
    void editTrack (KorvaloAudioProcessor& p, int track, const std::function<void (TrackData&)>& change)
    {
        p.editTrack (track, change);
    }

    // Sixteen active steps on a 16-step track.
    void fillTrack (KorvaloAudioProcessor& p, int track, float velocity = 100.0f)
    {
        p.updateTrackSettings (track, 16, 1, 1, false, false);
        editTrack (p, track, [velocity] (TrackData& t)
        {
            for (int i = 0; i < 16; ++i)
            {
                t.steps[(size_t) i].active = true;
                t.steps[(size_t) i].velocity = velocity;
            }
        });
    }

    // A processor driven like a host: a fake play head, blocks of a fixed size, and a host
    // position that moves on with the samples while the host plays.
    struct Rig
    {
        KorvaloAudioProcessor p;
        testing_helpers::FakePlayHead head;
        juce::int64 samplesRun = 0;
        double hostPpq = 0.0;
        juce::AudioBuffer<float> lastBuffer;

        // What the playing host puts into each position: its beat position, or no place at all
        // (tempo and the playing flag alone).
        enum class Sends { beats, neither };
        Sends hostSends = Sends::beats;

        explicit Rig (bool withPlayHead = true, double rate = 44100.0)
        {
            if (withPlayHead)
                p.setPlayHead (&head);
            p.prepareToPlay (rate, 512);
        }

        void hostPlays (double fromPpq)
        {
            head.setPlaying (true);
            hostPpq = fromPpq;
        }

        // Runs numSamples samples; returns the MIDI written, positioned from the rig's start.
        std::vector<MidiEvent> run (int numSamples, int blockSize = 512, int channels = 2,
                                    std::vector<float>* audio = nullptr)
        {
            std::vector<MidiEvent> events;
            int done = 0;

            while (done < numSamples)
            {
                const int n = std::min (blockSize, numSamples - done);
                if (head.info.getIsPlaying())
                {
                    if (hostSends == Sends::beats)
                        head.setPpq (hostPpq);
                    else
                        head.info.setPpqPosition (juce::nullopt);
                }

                juce::AudioBuffer<float> buffer (channels, n);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (ch, i, 0.25f);  // must be overwritten
                juce::MidiBuffer midi;
                p.processBlock (buffer, midi);

                for (const auto meta : midi)
                {
                    const auto* d = meta.data;
                    events.push_back ({ samplesRun + meta.samplePosition, d[0], d[1], d[2] });
                }

                if (audio != nullptr)
                    for (int i = 0; i < n; ++i)
                        audio->push_back (buffer.getSample (0, i));

                lastBuffer.makeCopyOf (buffer);
                if (head.info.getIsPlaying())
                    hostPpq += n * (*head.info.getBpm() / 60.0) / 44100.0;
                samplesRun += n;
                done += n;
            }

            return events;
        }
    };

    std::vector<juce::int64> noteOnSamples (const std::vector<MidiEvent>& events, int note = -1)
    {
        std::vector<juce::int64> result;
        for (auto& e : events)
            if (e.status == 0x99 && (note < 0 || e.note == note))
                result.push_back (e.sample);
        return result;
    }

    std::vector<int> noteOnVelocities (const std::vector<MidiEvent>& events)
    {
        std::vector<int> result;
        for (auto& e : events)
            if (e.status == 0x99)
                result.push_back (e.velocity);
        return result;
    }

    bool allZero (const std::vector<float>& audio)
    {
        for (auto s : audio)
            if (s != 0.0f)
                return false;
        return true;
    }

    bool anyNonZero (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (ch, i) != 0.0f)
                    return true;
        return false;
    }

    bool tracksEqual (const TrackData& a, const TrackData& b)
    {
        for (size_t i = 0; i < a.steps.size(); ++i)
        {
            const auto &x = a.steps[i], &y = b.steps[i];
            if (x.active != y.active || x.velocity != y.velocity || x.probability != y.probability
                || x.ratchet != y.ratchet || x.locked != y.locked)
                return false;
        }
        return a.numSteps == b.numSteps && a.resolution == b.resolution && a.density == b.density
            && a.muted == b.muted && a.soloed == b.soloed && a.shuffleType == b.shuffleType
            && a.shuffleAmount == b.shuffleAmount && a.nudgeMs == b.nudgeMs && a.velocityScale == b.velocityScale
            && a.velocityMin == b.velocityMin && a.velocityMax == b.velocityMax && a.humanize == b.humanize;
    }
}

//==============================================================================
TEST (ProcessorShell, AnswersToTheHost)
{
    KorvaloAudioProcessor p;
    EXPECT_EQ (p.getName(), "Korvalo");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getProgramName (3), "Default");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_TRUE (p.getParameters().isEmpty());

    p.setCurrentProgram (2);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.changeProgramName (0, "Mine");
    EXPECT_EQ (p.getProgramName (0), "Default");

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());
}

TEST (ProcessorShell, NewProcessorDefaults)
{
    KorvaloAudioProcessor p;
    EXPECT_EQ (p.sampleRate, 44100.0);
    EXPECT_FALSE (p.isPlaying);
    EXPECT_FALSE (p.midiOnlyMode);
    EXPECT_EQ (p.internalPositionBeats, 0.0);
    EXPECT_FALSE (p.wasHostPlaying);
    EXPECT_EQ (p.hostStartPpq, 0.0);
    EXPECT_EQ (p.lastPosInfo.bpm, 120.0);
    EXPECT_EQ (p.lastPosInfo.timeSigNumerator, 4);
    EXPECT_EQ (p.lastPosInfo.timeSigDenominator, 4);
    EXPECT_EQ (p.lastPosInfo.ppqPosition, 0.0);
    EXPECT_FALSE (p.lastPosInfo.isPlaying);
    EXPECT_EQ (p.getLastPosInfo(), p.lastPosInfo);
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_EQ (p.lastMidiStep[t], -1);
        EXPECT_EQ (p.lastMidiRatchet[t], -1);
        EXPECT_TRUE (p.samplePaths[(size_t) t].isEmpty());
        EXPECT_FALSE (p.trackLocked[(size_t) t]);
        EXPECT_FALSE (p.sampleLocked[(size_t) t]);
        EXPECT_TRUE (tracksEqual (p.patternData[(size_t) t], TrackData {}));
        EXPECT_TRUE (tracksEqual (p.drumSynthEngine.tracks[(size_t) t], TrackData {}));
    }
    EXPECT_TRUE (p.undoHistory.isVoid());
    EXPECT_TRUE (p.redoHistory.isVoid());
    EXPECT_FALSE (p.stateWasRestored);

    EXPECT_FALSE (p.midiGenerator.isLoaded);
    EXPECT_EQ (p.midiGenerator.lengthInBeats, 4.0);
    EXPECT_EQ (p.midiGenerator.ticksPerQuarterNote, 480);

    // The constructor's wiring of the generation objects.
    EXPECT_EQ (p.backendBridge.baseUrl, "http://127.0.0.1:8888");
    EXPECT_EQ (p.backendBridge.localGenerator, &p.localGenerator);
    EXPECT_EQ (p.packManager.localGenerator, &p.localGenerator);
    ASSERT_NE (p.localGenerator.componentIndex, nullptr);
    ASSERT_NE (p.localGenerator.patternGenerator, nullptr);
    ASSERT_NE (p.localGenerator.patternFilter, nullptr);

    // The default mix, with or without a window.
    for (int t = 0; t < numTracks; ++t)
        EXPECT_EQ (p.drumSynthEngine.samplePlayer.tracks[(size_t) t].gain.load(), defaultTrackGainsDb[(size_t) t]) << t;
    EXPECT_EQ (defaultTrackGainsDb, (std::array<float, numTracks> { 1.0f, 0.0f, -4.1f, 0.0f, 0.0f, -4.3f, -7.0f }));
}

TEST (ProcessorShell, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { const char* name; std::vector<Set> inputs, outputs; bool supported; };
    const std::vector<Case> cases = {
        { "stereo out", {}, { Set::stereo() }, true },
        { "mono out", {}, { Set::mono() }, true },
        { "stereo in, mono out", { Set::stereo() }, { Set::mono() }, true },
        { "5.1 out", {}, { Set::create5point1() }, false },
        { "no output bus", {}, {}, false },
        { "disabled output", {}, { Set::disabled() }, false },
        { "quad out", {}, { Set::quadraphonic() }, false },
    };

    KorvaloAudioProcessor p;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        for (auto& s : c.inputs)
            layout.inputBuses.add (s);
        for (auto& s : c.outputs)
            layout.outputBuses.add (s);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.supported);
    }

    // A mono host gets its one channel written.
    Rig r;
    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (Set::mono());
    ASSERT_TRUE (r.p.setBusesLayout (mono));
    fillTrack (r.p, 0);
    r.p.startPlayback();
    auto events = r.run (512, 512, 1);
    EXPECT_EQ (noteOnSamples (events), std::vector<juce::int64> { 0 });
    EXPECT_TRUE (anyNonZero (r.lastBuffer));
}

TEST (ProcessorShell, EachCreateEditorCallBuildsAFreshEditor)
{
    KorvaloAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> a (p.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> b (p.createEditor());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_NE (a.get(), b.get());
    EXPECT_EQ (&a->processor, &p);
    EXPECT_EQ (&b->processor, &p);
}

TEST (ProcessorShell, UpdateTrackSettingsWritesBothCopies)
{
    KorvaloAudioProcessor p;
    editTrack (p, 2, [] (TrackData& t)
    {
        t.steps[5].active = true;
        t.steps[5].ratchet = 3;
        t.shuffleType = 3;
        t.shuffleAmount = 40.0f;
        t.nudgeMs = -5.0f;
        t.velocityMin = 0.2f;
        t.humanize = 0.5f;
        t.velocityScale = 0.7f;
    });
    const auto before = p.patternData;

    // Out of range: nothing changes anywhere.
    p.updateTrackSettings (7, 16, 1, 2, true, true);
    p.updateTrackSettings (-1, 16, 1, 2, true, true);
    for (int track : { -1, 7 })
        editTrack (p, track, [] (TrackData& t) { t.muted = true; t.steps[0].active = true; });
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_TRUE (tracksEqual (p.patternData[(size_t) t], before[(size_t) t]));
        EXPECT_TRUE (tracksEqual (p.drumSynthEngine.tracks[(size_t) t], before[(size_t) t]));
    }

    p.updateTrackSettings (2, 16, 4, 2, true, false);
    auto expected = before[2];
    expected.numSteps = 16;
    expected.resolution = 1;  // the resolution argument is not used
    expected.density = 2;
    expected.muted = true;
    expected.soloed = false;
    EXPECT_TRUE (tracksEqual (p.patternData[2], expected));
    EXPECT_TRUE (tracksEqual (p.drumSynthEngine.tracks[2], expected));

    // Values are stored as given; playback copes with them.
    p.updateTrackSettings (3, 0, 1, 0, false, false);
    EXPECT_EQ (p.patternData[3].numSteps, 0);
    EXPECT_EQ (p.drumSynthEngine.tracks[3].density, 0);
}

TEST (ProcessorShell, DestructionWritesNothing)
{
    auto listHome = []
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (testing_helpers::getTestHome(), true, "*",
                                                                juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFullPathName() + " " + juce::String (entry.getFileSize()));
        names.sort (false);
        return names;
    };

    auto p = std::make_unique<KorvaloAudioProcessor>();
    const auto before = listHome();
    p.reset();
    EXPECT_EQ (listHome(), before);
}

TEST (ProcessorShell, TrackNotesMapBackToTheirTracks)
{
    const int expected[] = { 36, 38, 42, 39, 45, 56, 46 };
    for (int t = 0; t < numTracks; ++t)
    {
        EXPECT_EQ (trackMidiNotes[(size_t) t], expected[t]);
        EXPECT_EQ (MIDIGenerator::getTrackForNote (trackMidiNotes[(size_t) t]), t);
    }
}

//==============================================================================
// Previews reach the audio thread at the start of the next block.

TEST (ProcessorPreview, HitsArriveWithTheNextBlock)
{
    Rig r;
    r.p.triggerSample (7);
    r.p.triggerSample (-1);
    r.run (512);
    EXPECT_FALSE (anyNonZero (r.lastBuffer));

    // Five previews of a track without a sample: its four voices in turn, then the first again.
    for (int i = 0; i < 4; ++i)
        r.p.triggerSample (6);
    for (auto& v : r.p.drumSynthEngine.voices[6])
        EXPECT_FALSE (v.active);  // nothing before the block
    r.run (512);
    r.p.triggerSample (6);
    r.run (512);
    EXPECT_TRUE (anyNonZero (r.lastBuffer));  // stopped transport: heard as ring-out
    EXPECT_EQ (r.p.drumSynthEngine.nextVoice[6], 1);
    for (auto& v : r.p.drumSynthEngine.voices[6])
    {
        EXPECT_TRUE (v.active);
        EXPECT_EQ (v.drumType, DrumVoice::Bass);
        EXPECT_EQ (v.velocity, 1.0f);
    }
    EXPECT_EQ (r.p.drumSynthEngine.voices[6][0].samplesElapsed, 512.0);   // restarted
    EXPECT_EQ (r.p.drumSynthEngine.voices[6][1].samplesElapsed, 1024.0);
    EXPECT_EQ (r.p.drumSynthEngine.nextVoice[0], 0);
}

// A replaced sample buffer is freed on the message thread with no window ever opened.
TEST (ProcessorSamples, ReplacedBuffersAreFreedWithoutAnEditor)
{
    Rig r;
    r.p.drumSynthEngine.samplePlayer.loadSample (3, std::vector<float> (4000, 0.5f), 1, 44100.0);
    r.run (512);
    r.p.drumSynthEngine.samplePlayer.loadSample (3, std::vector<float> (2000, 0.25f), 1, 44100.0);
    r.run (512);  // the audio thread takes the new buffer and lets the old one go
    ASSERT_TRUE (r.p.drumSynthEngine.samplePlayer.hasRetiredSamples());

    EXPECT_TRUE (testing_helpers::pumpMessages (5000, [&] { return ! r.p.drumSynthEngine.samplePlayer.hasRetiredSamples(); }));
    EXPECT_EQ (r.p.drumSynthEngine.samplePlayer.tracks[3].sampleData.size(), 2000u);
}

TEST (ProcessorPreview, TrackWithASampleUsesItsSampleVoice)
{
    Rig r;
    r.p.drumSynthEngine.samplePlayer.loadSample (1, std::vector<float> (4000, 0.5f), 1, 44100.0);
    r.p.triggerSample (1);
    r.run (512);

    const auto& player = r.p.drumSynthEngine.samplePlayer.tracks[1];
    EXPECT_TRUE (player.voices[0].active);
    EXPECT_EQ (player.voices[0].velocity, 1.0f);
    EXPECT_EQ (player.nextVoice, 1);
    for (auto& v : r.p.drumSynthEngine.voices[1])
        EXPECT_FALSE (v.active);
    EXPECT_TRUE (anyNonZero (r.lastBuffer));
}

//==============================================================================
// MIDI output

TEST (ProcessorMidi, SixteenthsAt120BpmLandOnTheFirstSampleOfEachCell)
{
    // One beat (four cells of 5512.5 samples) in blocks whose starts the own clock holds exactly.
    Rig r;
    fillTrack (r.p, 0);
    r.p.startPlayback();
    auto events = r.run (22050, 11025);

    const std::vector<MidiEvent> expected = {
        { 0, 0x99, 36, 100 }, { 1, 0x89, 36, 0 },
        { 5513, 0x99, 36, 100 }, { 5514, 0x89, 36, 0 },
        { 11025, 0x99, 36, 100 }, { 11026, 0x89, 36, 0 },
        { 16538, 0x99, 36, 100 }, { 16539, 0x89, 36, 0 },
    };
    EXPECT_EQ (events, expected);

    // Every track at once, each with its own note.
    Rig all;
    for (int t = 0; t < numTracks; ++t)
        fillTrack (all.p, t);
    all.p.startPlayback();
    auto allEvents = all.run (22050, 22050);
    for (int t = 0; t < numTracks; ++t)
        EXPECT_EQ (noteOnSamples (allEvents, trackMidiNotes[(size_t) t]),
                   (std::vector<juce::int64> { 0, 5513, 11025, 16538 }));
}

TEST (ProcessorMidi, NoteOnOnTheLastSampleOfABlockGetsItsNoteOffAtTheNextBlocksFirstSample)
{
    // Blocks of 5514 samples: the second note-on falls on the first block's last sample.
    struct Case { const char* name; bool stopAfterFirstBlock; };
    for (const auto& c : { Case { "running on", false }, Case { "stopped after it", true } })
    {
        SCOPED_TRACE (c.name);
        Rig r;
        fillTrack (r.p, 0);
        r.p.startPlayback();
        auto events = r.run (5514, 5514);
        ASSERT_EQ (events.size(), 3u);
        EXPECT_EQ (events[2], (MidiEvent { 5513, 0x99, 36, 100 }));

        if (c.stopAfterFirstBlock)
            r.p.stopPlayback();
        events = r.run (5514, 5514);
        ASSERT_FALSE (events.empty());
        EXPECT_EQ (events[0], (MidiEvent { 5514, 0x89, 36, 0 }));
        EXPECT_EQ (events.size(), c.stopAfterFirstBlock ? 1u : 3u);

        // Owed once only.
        if (c.stopAfterFirstBlock)
            EXPECT_TRUE (r.run (5514, 5514).empty());
    }
}

TEST (ProcessorMidi, RatchetSubHits)
{
    struct Case { int ratchet; std::vector<int> velocities; std::vector<juce::int64> samples; };
    const Case cases[] = {
        { 4, { 100, 85, 70, 54 }, { 0, 1379, 2757, 4135 } },
        { 8, { 100, 85, 70, 54, 39, 25, 9, 1 }, { 0, 690, 1379, 2068, 2757, 3446, 4135, 4824 } },
        { 2, { 100, 85 }, { 0, 2757 } },
        { 1, { 100 }, { 0 } },
        { 0, { 100 }, { 0 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.ratchet);
        Rig r;
        r.p.updateTrackSettings (0, 16, 1, 1, false, false);
        editTrack (r.p, 0, [&] (TrackData& t)
        {
            t.steps[0].active = true;
            t.steps[0].ratchet = c.ratchet;
        });
        r.p.startPlayback();
        auto events = r.run (5512);  // the first step only
        EXPECT_EQ (noteOnVelocities (events), c.velocities);
        EXPECT_EQ (noteOnSamples (events), c.samples);
    }
}

// A ratchet count from outside is stored as given but plays at most 16 sub-hits, in MIDI and
// audio alike, so one step cannot flood a block with events.
TEST (ProcessorMidi, HugeRatchetPlaysAtMostSixteenSubHits)
{
    for (int ratchet : { 16, 17, 1000000, std::numeric_limits<int>::max() })
    {
        SCOPED_TRACE (ratchet);
        Rig r;
        r.p.updateTrackSettings (0, 16, 1, 1, false, false);
        editTrack (r.p, 0, [&] (TrackData& t)
        {
            t.steps[0].active = true;
            t.steps[0].ratchet = ratchet;
        });
        r.p.startPlayback();
        auto events = r.run (5512);
        EXPECT_EQ (noteOnSamples (events).size(), 16u);
        EXPECT_EQ (r.p.patternData[0].steps[0].ratchet, ratchet);
    }
}

TEST (ProcessorMidi, VelocitiesAreTruncatedAndLimited)
{
    struct Case { float velocity; int expected; };
    const Case cases[] = { { 0.0f, 1 }, { 0.9f, 1 }, { 1.0f, 1 }, { 64.7f, 64 }, { 127.9f, 127 },
                           { 300.0f, 127 }, { -20.0f, 1 },
                           { std::nanf (""), 100 } }; // a non-finite velocity plays as the default
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.velocity);
        Rig r;
        fillTrack (r.p, 0, c.velocity);
        r.p.startPlayback();
        auto events = r.run (512);
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].velocity, c.expected);
    }
}

TEST (ProcessorMidi, AudioOnlySettingsLeaveTheNotesAlone)
{
    auto runWith = [] (const std::function<void (KorvaloAudioProcessor&)>& change)
    {
        Rig r;
        for (int t = 0; t < 3; ++t)
        {
            fillTrack (r.p, t);
            editTrack (r.p, t, [] (TrackData& d) { d.steps[3].ratchet = 3; });
        }
        change (r.p);
        r.p.startPlayback();
        return r.run (44100);
    };

    const auto baseline = runWith ([] (KorvaloAudioProcessor&) {});
    ASSERT_EQ (noteOnSamples (baseline).size(), 3u * (8u + 2u));

    struct Case { const char* name; std::function<void (TrackData&)> change; };
    const Case cases[] = {
        { "probability 0", [] (TrackData& t) { for (auto& s : t.steps) s.probability = 0.0f; } },
        { "hard swing", [] (TrackData& t) { t.shuffleType = 3; t.shuffleAmount = 100.0f; } },
        { "dotted", [] (TrackData& t) { t.shuffleType = 5; t.shuffleAmount = 80.0f; } },
        { "nudge", [] (TrackData& t) { t.nudgeMs = 25.0f; } },
        { "negative nudge", [] (TrackData& t) { t.nudgeMs = -25.0f; } },
        { "dynamics", [] (TrackData& t) { t.velocityMin = 0.5f; t.velocityMax = 0.6f; t.humanize = 1.0f; } },
        { "velocity scale", [] (TrackData& t) { t.velocityScale = 0.1f; } },
        { "soloed", [] (TrackData& t) { t.soloed = true; } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Applied to track 1 only: with solo, the other tracks keep sending too.
        EXPECT_EQ (runWith ([&] (KorvaloAudioProcessor& p) { editTrack (p, 1, c.change); }), baseline);
    }
}

TEST (ProcessorMidi, MutedTrackIsSilentEvenWhenSoloed)
{
    Rig r;
    fillTrack (r.p, 0);
    fillTrack (r.p, 1);
    r.p.updateTrackSettings (0, 16, 1, 1, true, true);
    r.p.startPlayback();
    auto events = r.run (11100, 11100);
    EXPECT_TRUE (noteOnSamples (events, 36).empty());
    EXPECT_EQ (noteOnSamples (events, 38), (std::vector<juce::int64> { 0, 5513, 11025 }));
    EXPECT_EQ (r.p.lastMidiStep[0], -1);  // a muted track's step memory stands still

    // Unmuted in the middle of a step: its note comes at the next block's first sample.
    r.p.updateTrackSettings (0, 16, 1, 1, false, false);
    events = r.run (512);
    EXPECT_EQ (noteOnSamples (events, 36), std::vector<juce::int64> { 11100 });
}

TEST (ProcessorMidi, CellsPastTheStoredStepsAndUnplayableTracksSendNothing)
{
    Rig r;
    r.p.updateTrackSettings (0, 64, 1, 2, false, false);  // 128 cells, 64 stored
    editTrack (r.p, 0, [] (TrackData& t) { for (auto& s : t.steps) s.active = true; });
    fillTrack (r.p, 1);
    r.p.updateTrackSettings (1, 0, 1, 1, false, false);
    fillTrack (r.p, 2);
    r.p.updateTrackSettings (2, 16, 1, 0, false, false);
    fillTrack (r.p, 3);
    editTrack (r.p, 3, [] (TrackData& t) { t.resolution = 0; });

    r.p.startPlayback();
    // 16 beats: the 128 cells of track 0 once through.
    auto events = r.run (44100 * 8, 4096);
    const auto kicks = noteOnSamples (events, 36);
    ASSERT_EQ (kicks.size(), 64u);
    EXPECT_LT (kicks.back(), 44100 * 4);
    for (int note : { 38, 42, 39 })
        EXPECT_TRUE (noteOnSamples (events, note).empty()) << note;
}

TEST (ProcessorMidi, IncomingMidiPassesThrough)
{
    Rig r;
    fillTrack (r.p, 0);
    r.p.startPlayback();

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 99), 0);
    midi.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 77), 100);
    r.p.processBlock (buffer, midi);

    std::vector<MidiEvent> events;
    for (const auto meta : midi)
        events.push_back ({ meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
    const std::vector<MidiEvent> expected = {
        { 0, 0xb0, 7, 99 }, { 0, 0x99, 36, 100 }, { 1, 0x89, 36, 0 }, { 100, 0x91, 60, 77 },
    };
    EXPECT_EQ (events, expected);
}

//==============================================================================
// The played copy of the pattern

TEST (ProcessorRenderCopy, MarkedEditsAreHeardFromTheNextBlock)
{
    Rig r;
    r.p.updateTrackSettings (0, 16, 1, 1, false, false);
    r.p.startPlayback();
    EXPECT_TRUE (r.run (1000, 500).empty());

    // Written without a mark: the played copy is not refreshed.
    {
        const juce::ScopedLock hold (r.p.patternLock);
        r.p.drumSynthEngine.tracks[0].steps[1].active = true;
    }
    EXPECT_TRUE (r.run (5000, 500).empty());
    EXPECT_FALSE (r.p.drumSynthEngine.getRenderTracks()[0].steps[1].active);

    // Marked: heard from the next block, in MIDI and audio.
    editTrack (r.p, 0, [] (TrackData& t) { t.steps[2].active = true; });
    std::vector<float> audio;
    const auto events = r.run (5100, 5100, 2, &audio);
    EXPECT_EQ (noteOnSamples (events), (std::vector<juce::int64> { 11025 }));
    EXPECT_TRUE (r.p.drumSynthEngine.getRenderTracks()[0].steps[2].active);
    EXPECT_TRUE (allZero (std::vector<float> (audio.begin(), audio.begin() + 5025)));
    EXPECT_FALSE (allZero (audio));

    // Settings count as edits too.
    r.p.updateTrackSettings (0, 16, 1, 1, true, false);
    EXPECT_TRUE (r.run (6000).empty());
}

TEST (ProcessorConcurrency, BlockWhileTheLockIsHeldKeepsTheOldCopy)
{
    Rig r;
    fillTrack (r.p, 1);
    r.p.updateTrackSettings (0, 16, 1, 1, false, false);
    r.p.startPlayback();
    EXPECT_EQ (noteOnSamples (r.run (500)), std::vector<juce::int64> { 0 });

    std::atomic<bool> holding { false }, release { false };
    std::thread editor ([&]
    {
        const juce::ScopedLock hold (r.p.patternLock);
        r.p.drumSynthEngine.tracks[0].steps[1].active = true;
        r.p.drumSynthEngine.tracks[0].steps[3].active = true;
        r.p.markPatternChanged();
        holding = true;
        const auto until = juce::Time::getMillisecondCounter() + 60000; // only if the block waits
        while (! release && juce::Time::getMillisecondCounter() < until)
            std::this_thread::yield();
    });
    while (! holding)
        std::this_thread::yield();

    const auto whileHeld = r.run (5500, 5500);
    const bool returnedWhileHeld = ! release;
    release = true;
    editor.join();

    EXPECT_TRUE (returnedWhileHeld);
    EXPECT_TRUE (noteOnSamples (whileHeld, 36).empty());
    EXPECT_EQ (noteOnSamples (whileHeld, 38), std::vector<juce::int64> { 5513 });

    // The next block takes the edit.
    const auto after = r.run (12000, 12000);
    EXPECT_EQ (noteOnSamples (after, 36), std::vector<juce::int64> { 16538 });
    EXPECT_EQ (noteOnSamples (after, 38), (std::vector<juce::int64> { 11025, 16538 }));
}

//==============================================================================
// Transport and clocks

TEST (ProcessorTransport, OwnClockAdvancesByTheBlockAtTheHostTempo)
{
    for (double bpm : { 120.0, 93.0 })
    {
        SCOPED_TRACE (bpm);
        Rig r;
        r.head.setTempo (bpm);  // host stopped: its tempo still drives the own clock
        r.p.startPlayback();
        double expected = 0.0;
        for (int block = 0; block < 10; ++block)
        {
            r.run (512);
            expected = expected + 512.0 * ((bpm / 60.0) / 44100.0);
            EXPECT_EQ (r.p.internalPositionBeats, expected);
        }
        if (bpm == 120.0)
        {
            EXPECT_NEAR (512.0 * 2.0 / 44100.0, 0.023219954648526, 1e-15);
        }
    }

    // Without a play head the last (default) tempo of 120 is used.
    Rig noHead (false);
    noHead.p.startPlayback();
    noHead.run (512);
    EXPECT_EQ (noHead.p.internalPositionBeats, 512.0 * ((120.0 / 60.0) / 44100.0));
}

TEST (ProcessorTransport, StartAndStopAreAppliedAtTheNextBlock)
{
    Rig r;
    fillTrack (r.p, 0);
    r.p.midiGenerator.playbackEventIndex = 4;
    r.p.midiGenerator.playbackSamplePosition = 999;
    r.p.startPlayback();
    EXPECT_TRUE (r.p.isPlaying);
    EXPECT_EQ (r.p.midiGenerator.playbackEventIndex, 0);
    EXPECT_EQ (r.p.midiGenerator.playbackSamplePosition, 0);

    auto events = r.run (6000);
    EXPECT_EQ (noteOnSamples (events), (std::vector<juce::int64> { 0, 5513 }));
    EXPECT_EQ (r.p.lastMidiStep[0], 1);

    // A restart begins the pattern again from step 0.
    r.p.startPlayback();
    events = r.run (512);
    EXPECT_EQ (noteOnSamples (events), std::vector<juce::int64> { 6000 });
    EXPECT_EQ (r.p.internalPositionBeats, 512.0 * ((120.0 / 60.0) / 44100.0));

    r.p.stopPlayback();
    EXPECT_FALSE (r.p.isPlaying);
    events = r.run (512);
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (r.p.internalPositionBeats, 0.0);
    EXPECT_EQ (r.p.lastMidiStep[0], 0);  // kept while stopped

    // Started and stopped again before any block: it stays stopped.
    r.p.startPlayback();
    r.p.stopPlayback();
    EXPECT_TRUE (r.run (512).empty());
}

TEST (ProcessorTransport, StoppedTransportLetsVoicesRingOut)
{
    Rig r;
    fillTrack (r.p, 0);
    r.p.startPlayback();
    r.run (512);
    const auto stepBefore = r.p.drumSynthEngine.lastStep[0];

    r.p.stopPlayback();
    std::vector<float> audio;
    auto events = r.run (4096, 512, 2, &audio);
    EXPECT_TRUE (events.empty());
    EXPECT_FALSE (allZero (audio));  // the kick rings on
    EXPECT_EQ (r.p.lastMidiStep[0], 0);
    EXPECT_EQ (r.p.drumSynthEngine.lastStep[0], stepBefore);  // no clock, no new hit
    EXPECT_FALSE (r.p.drumSynthEngine.voices[0][1].active);
    for (int i = 0; i < r.lastBuffer.getNumSamples(); ++i)
        EXPECT_EQ (r.lastBuffer.getSample (0, i), r.lastBuffer.getSample (1, i));

    // The same in MIDI-only mode.
    Rig m;
    m.p.midiOnlyMode = true;
    m.p.triggerSample (0);
    m.run (512);
    EXPECT_TRUE (anyNonZero (m.lastBuffer));

    // Once every voice has ended the output is silence, and the input was overwritten.
    Rig quiet;
    quiet.run (512);
    EXPECT_FALSE (anyNonZero (quiet.lastBuffer));
}

TEST (ProcessorTransport, MidiOnlyModeIsSilentWithTheSameNotes)
{
    Rig normal, midiOnly;
    for (auto* r : { &normal, &midiOnly })
    {
        fillTrack (r->p, 0);
        fillTrack (r->p, 4, 90.0f);
        editTrack (r->p, 4, [] (TrackData& t) { t.steps[1].ratchet = 4; });
        r->p.startPlayback();
    }
    midiOnly.p.midiOnlyMode = true;

    std::vector<float> loud, silent;
    const auto a = normal.run (30000, 512, 2, &loud);
    const auto b = midiOnly.run (30000, 512, 2, &silent);
    EXPECT_EQ (a, b);
    EXPECT_FALSE (allZero (loud));
    EXPECT_TRUE (allZero (silent));
    EXPECT_FALSE (anyNonZero (midiOnly.lastBuffer));
    // The engine stood still.
    EXPECT_EQ (midiOnly.p.drumSynthEngine.lastStep[0], -1);
    EXPECT_FALSE (midiOnly.p.drumSynthEngine.voices[0][0].active);

    // Edits reach the MIDI output in MIDI-only mode too.
    editTrack (midiOnly.p, 2, [] (TrackData& t) { t.numSteps = 16; t.steps[7].active = true; t.steps[8].active = true; });
    const auto c = midiOnly.run (22050);
    EXPECT_EQ (noteOnSamples (c, 42), (std::vector<juce::int64> { 38588, 44100 }));
}

TEST (ProcessorTransport, HostStartAtAFractionalPosition)
{
    Rig r;
    r.p.updateTrackSettings (0, 16, 1, 1, false, false);
    editTrack (r.p, 0, [] (TrackData& t)
    {
        for (int i = 0; i < 16; ++i)
        {
            t.steps[(size_t) i].active = true;
            t.steps[(size_t) i].velocity = (float) (10 + i);  // tells the steps apart
        }
    });
    r.p.startPlayback();

    // The own clock first, up to step 2.
    auto events = r.run (11025 + 100);
    EXPECT_EQ (r.p.lastMidiStep[0], 2);
    EXPECT_FALSE (r.p.wasHostPlaying);
    r.p.midiGenerator.playbackEventIndex = 3;
    const double ownBeforeHost = r.p.internalPositionBeats;

    // The host starts at 3.5: the pattern restarts at its whole quarter note 3.
    r.hostPlays (3.5);
    const auto startSample = r.samplesRun;
    events = r.run (512);
    EXPECT_EQ (r.p.hostStartPpq, 3.0);
    EXPECT_TRUE (r.p.wasHostPlaying);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events[0], (MidiEvent { startSample, 0x99, 36, 12 }));  // cell 2, memory cleared
    EXPECT_EQ (r.p.midiGenerator.playbackEventIndex, 0);
    EXPECT_EQ (r.p.internalPositionBeats, ownBeforeHost);  // the own clock waits while the host plays

    // The host loops back to 2.75, before hostStartPpq: the pattern starts again on the whole
    // beat 2, and the step at 0.75 (cell 3) sounds at once.
    r.hostPpq = 2.75;
    events = r.run (512);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events[0], (MidiEvent { r.samplesRun - 512, 0x99, 36, 13 }));
    EXPECT_EQ (r.p.hostStartPpq, 2.0);

    // The host stops: so does the transport, with the own clock back at 0.
    r.head.setPlaying (false);
    EXPECT_TRUE (r.run (512).empty());
    EXPECT_FALSE (r.p.wasHostPlaying);
    EXPECT_FALSE (r.p.isPlaying);
    EXPECT_EQ (r.p.internalPositionBeats, 0.0);
}

// No editor at all: the host's start runs the transport in the block where it happens,
// anchored at the host's whole beat, and its stop ends it.
TEST (ProcessorTransport, HostStartAndStopWithoutAnEditor)
{
    struct Case { double startPpq, anchor; juce::int64 firstKick; };
    const Case cases[] = {
        { 8.0, 8.0, 0 },        // on a beat: step 0 at the start block's first sample
        { 2.75, 2.0, 71663 },   // anchor 2, pattern at 0.75: the next step 0 is 3.25 beats (71662.5 samples) on
        { 13.999, 14.0, 23 },   // a hair before beat 14 lies on it: step 0 on the beat, 0.001 beats (22.05 samples) on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.startPpq);
        Rig r;
        r.p.updateTrackSettings (0, 16, 1, 1, false, false);
        editTrack (r.p, 0, [] (TrackData& t) { t.steps[0].active = true; });
        r.p.drumSynthEngine.samplePlayer.loadSample (0, std::vector<float> (4000, 0.5f), 1, 44100.0);

        std::vector<float> audio;
        EXPECT_TRUE (r.run (512 * 4, 512, 2, &audio).empty());
        EXPECT_FALSE (r.p.isPlaying);
        EXPECT_EQ (r.p.internalPositionBeats, 0.0);

        r.hostPlays (c.startPpq);
        const auto start = r.samplesRun;
        audio.clear();
        const auto events = r.run (512 * 150, 512, 2, &audio);
        EXPECT_TRUE (r.p.isPlaying);
        EXPECT_EQ (r.p.hostStartPpq, c.anchor);

        const auto kicks = noteOnSamples (events, 36);
        ASSERT_FALSE (kicks.empty());
        EXPECT_EQ (kicks.front() - start, c.firstKick);
        ASSERT_EQ (events.front(), (MidiEvent { start + c.firstKick, 0x99, 36, 100 }));

        const auto onset = std::find_if (audio.begin(), audio.end(), [] (float v) { return v != 0.0f; });
        EXPECT_EQ ((juce::int64) (onset - audio.begin()), c.firstKick);

        // The host stops: no note from the next block on, the own clock at 0.
        r.head.setPlaying (false);
        EXPECT_TRUE (r.run (512 * 100).empty());
        EXPECT_FALSE (r.p.isPlaying);
        EXPECT_EQ (r.p.internalPositionBeats, 0.0);
    }
}

TEST (ProcessorTransport, OwnButtonAndHostShareTheTransport)
{
    Rig r;
    fillTrack (r.p, 0);

    // The own button while the host is stopped runs the own clock.
    r.p.startPlayback();
    EXPECT_EQ (noteOnSamples (r.run (6000)), (std::vector<juce::int64> { 0, 5513 }));

    // The host starts: it takes over at its whole beat.
    r.hostPlays (10.5);
    auto start = r.samplesRun;
    auto events = r.run (512);
    EXPECT_EQ (r.p.hostStartPpq, 10.0);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.front(), (MidiEvent { start, 0x99, 36, 100 }));

    // Stopped by its own button while the host plays, it stays stopped while the host plays on
    // and when the host stops.
    r.p.stopPlayback();
    EXPECT_TRUE (r.run (44100).empty());
    EXPECT_FALSE (r.p.isPlaying);
    r.head.setPlaying (false);
    EXPECT_TRUE (r.run (5000).empty());
    EXPECT_FALSE (r.p.isPlaying);

    // The host's next start runs it again.
    r.hostPlays (20.0);
    start = r.samplesRun;
    events = r.run (512);
    EXPECT_TRUE (r.p.isPlaying);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.front(), (MidiEvent { start, 0x99, 36, 100 }));
}

// The state block records the plug-in's own transport only; a restore makes a playing host
// count as a start in the next block.
TEST (ProcessorTransport, SavedTransportAndRestoreAgainstTheHost)
{
    auto stateOf = [] (KorvaloAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    };
    auto savedPlaying = [] (const juce::MemoryBlock& block)
    {
        return (bool) juce::JSON::parse (block.toString())["isPlaying"];
    };

    // Saved while the host played: restores silent with the host stopped, then follows the
    // host's next start.
    Rig hostRun;
    fillTrack (hostRun.p, 0);
    hostRun.hostPlays (4.0);
    hostRun.run (2048);
    ASSERT_TRUE (hostRun.p.isPlaying);
    const auto duringHostPlay = stateOf (hostRun.p);
    EXPECT_FALSE (savedPlaying (duringHostPlay));

    Rig reopened;
    reopened.p.setStateInformation (duringHostPlay.getData(), (int) duringHostPlay.getSize());
    EXPECT_TRUE (reopened.run (44100).empty());
    EXPECT_FALSE (reopened.p.isPlaying);
    reopened.hostPlays (0.0);
    auto start = reopened.samplesRun;
    EXPECT_EQ (noteOnSamples (reopened.run (6000)), (std::vector<juce::int64> { start, start + 5513 }));

    // Saved with the own clock running: restores running from the next block.
    Rig own;
    fillTrack (own.p, 0);
    own.p.startPlayback();
    own.run (2048);
    const auto ownRunning = stateOf (own.p);
    EXPECT_TRUE (savedPlaying (ownRunning));

    Rig resumed;
    resumed.p.setStateInformation (ownRunning.getData(), (int) ownRunning.getSize());
    EXPECT_TRUE (resumed.p.isPlaying);
    EXPECT_EQ (noteOnSamples (resumed.run (6000)), (std::vector<juce::int64> { 0, 5513 }));

    // Restored while the host plays (the block says stopped): it keeps playing from the next
    // block, anchored at the host's beat in that block.
    Rig live;
    fillTrack (live.p, 0);
    live.hostPlays (1.0);
    live.run (22050 * 3);
    ASSERT_TRUE (live.p.isPlaying);
    live.p.setStateInformation (duringHostPlay.getData(), (int) duringHostPlay.getSize());
    const double hostBeat = live.hostPpq;
    start = live.samplesRun;
    const auto events = live.run (512);
    EXPECT_TRUE (live.p.isPlaying);
    EXPECT_EQ (live.p.hostStartPpq, std::floor (hostBeat));
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.front(), (MidiEvent { start, 0x99, 36, 100 }));
}

// Each value of a report is taken when it is usable and the rest of the report still counts: a
// stop is a stop whatever its place, a place before the start or not finite is no place, a
// tempo that is not positive and finite is no tempo. A report without tempo or signature gives
// 120 and 4/4. Before each case the host stood at 8.0, 100 bpm, 4/4.
TEST (ProcessorTransport, HostPositionValidity)
{
    struct Case
    {
        const char* name;
        std::function<void (Rig&)> setUp;
        double bpm, ppq;
        bool playing;
        int num, den;
    };
    const double nan = std::nan ("");
    const std::vector<Case> cases = {
        { "valid", [] (Rig& r) { r.head.setTempo (140.0); r.head.setPpq (2.5); r.head.setPlaying (true);
                                 r.head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 }); },
          140.0, 2.5, true, 7, 8 },
        { "no tempo, no position, no signature", [] (Rig& r) { r.head.info = {}; }, 120.0, 8.0, false, 4, 4 },
        { "tempo 0", [] (Rig& r) { r.head.setTempo (0.0); r.head.setPpq (4.0); }, 100.0, 4.0, false, 4, 4 },
        { "negative tempo", [] (Rig& r) { r.head.setTempo (-1.0); }, 100.0, 8.0, false, 4, 4 },
        { "NaN tempo", [nan] (Rig& r) { r.head.setTempo (nan); }, 100.0, 8.0, false, 4, 4 },
        { "a signature of nothing", [] (Rig& r) { r.head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 0, 0 }); },
          120.0, 8.0, false, 4, 4 },
        // Plays, with no place to start from: the count starts at 0.
        { "negative position", [] (Rig& r) { r.head.setPpq (-0.5); r.head.setPlaying (true); }, 120.0, 0.0, true, 4, 4 },
        { "NaN position", [nan] (Rig& r) { r.head.setPpq (nan); }, 120.0, 8.0, false, 4, 4 },
        { "no position", [] (Rig& r) { r.head.valid = false; }, 100.0, 8.0, false, 4, 4 },
        { "no play head", [] (Rig& r) { r.p.setPlayHead (nullptr); }, 100.0, 8.0, false, 4, 4 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        r.head.setTempo (100.0);
        r.head.setPpq (8.0);
        r.run (512);
        ASSERT_EQ (r.p.lastPosInfo.bpm, 100.0);

        r.head = testing_helpers::FakePlayHead();
        c.setUp (r);
        if (r.head.info.getIsPlaying())
            r.hostPpq = r.head.info.getPpqPosition().orFallback (0.0);
        r.run (512);

        const auto& info = r.p.lastPosInfo;
        EXPECT_EQ (info.bpm, c.bpm);
        EXPECT_EQ (info.ppqPosition, c.ppq);
        EXPECT_EQ (info.isPlaying, c.playing);
        EXPECT_EQ (info.timeSigNumerator, c.num);
        EXPECT_EQ (info.timeSigDenominator, c.den);
        EXPECT_EQ (r.p.getLastPosInfo(), info);
    }
}

TEST (ProcessorTransport, InvalidPositionsWhileTheHostPlaysHoldThePattern)
{
    Rig r;
    fillTrack (r.p, 0);
    r.hostPlays (0.0);
    r.p.startPlayback();
    r.run (512);
    r.head.setTempo (0.0);  // the host keeps sending its place, with a tempo that is no tempo
    const auto events = r.run (22050);
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (r.p.lastPosInfo.ppqPosition, 512.0 * 2.0 / 44100.0);  // where it stands
    EXPECT_EQ (r.p.lastPosInfo.bpm, 120.0);
}

TEST (ProcessorTransport, SparseHostPositionsAreCountedOnInSamples)
{
    // Some hosts send a position only when their transport changes.
    Rig r;
    fillTrack (r.p, 0);
    r.p.startPlayback();
    r.head.setTempo (120.0);
    r.hostPlays (0.0);
    auto events = r.run (512);
    r.head.valid = false;
    auto more = r.run (43 * 512);
    events.insert (events.end(), more.begin(), more.end());

    EXPECT_EQ (noteOnSamples (events), (std::vector<juce::int64> { 0, 5513, 11025, 16538, 22050 }));
    EXPECT_TRUE (r.p.lastPosInfo.isPlaying);
    EXPECT_NEAR (r.p.lastPosInfo.ppqPosition, 43.0 * 512.0 * 2.0 / 44100.0, 1e-12);  // the last block's start
    EXPECT_EQ (r.p.internalPositionBeats, 0.0);  // the own clock did not run

    // A new update (the host stopped) is taken as it is and nothing runs on from it.
    r.head.valid = true;
    r.head.setPlaying (false);
    r.head.setPpq (1.25);
    r.run (512);
    r.head.valid = false;
    r.run (512);
    EXPECT_FALSE (r.p.lastPosInfo.isPlaying);
    EXPECT_EQ (r.p.lastPosInfo.ppqPosition, 1.25);
}

namespace
{
    // Sixteen active steps on the kick whose velocities tell the steps apart.
    void fillTellingSteps (KorvaloAudioProcessor& p)
    {
        p.updateTrackSettings (0, 16, 1, 1, false, false);
        editTrack (p, 0, [] (TrackData& t)
        {
            for (int i = 0; i < 16; ++i)
            {
                t.steps[(size_t) i].active = true;
                t.steps[(size_t) i].velocity = (float) (10 + i);
            }
        });
    }
}

TEST (ProcessorTransport, PositionWithoutBeatsIsTakenFromTheTimeInSamples)
{
    // Hosts that send bars and beats within the bar leave the beat position out; the time in
    // samples at the host's tempo places the pattern exactly where the beat position would.
    struct Case { const char* name; juce::int64 startTime; double bpm; int blockSize; int updateEvery; };
    const std::vector<Case> cases = {
        { "from 0 at 120 bpm", 0, 120.0, 512, 1 },
        { "from beat 3.5 at 90 bpm in blocks of 300", 102900, 90.0, 300, 1 },
        { "from beat 1 with an update every eighth block", 22050, 120.0, 256, 8 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto play = [&c] (bool sendsBeats)
        {
            KorvaloAudioProcessor p;
            testing_helpers::FakePlayHead head;
            p.setPlayHead (&head);
            p.prepareToPlay (44100.0, c.blockSize);
            fillTellingSteps (p);
            head.setTempo (c.bpm);
            head.setPlaying (true);
            p.startPlayback();
            std::vector<MidiEvent> events;

            for (int block = 0; block < 200; ++block)
            {
                const auto time = c.startTime + (juce::int64) block * c.blockSize;
                head.valid = block % c.updateEvery == 0;
                if (sendsBeats)
                    head.setPpq ((double) time * (c.bpm / 60.0) / 44100.0);
                else
                    head.setTimeInSamples (time);

                juce::AudioBuffer<float> buffer (2, c.blockSize);
                juce::MidiBuffer midi;
                p.processBlock (buffer, midi);
                for (const auto meta : midi)
                    events.push_back ({ (juce::int64) block * c.blockSize + meta.samplePosition,
                                        meta.data[0], meta.data[1], meta.data[2] });
            }

            return std::make_pair (events, p.hostStartPpq.load());
        };

        const auto withBeats = play (true);
        const auto withTime = play (false);
        EXPECT_GE (noteOnSamples (withBeats.first).size(), 8u);
        EXPECT_EQ (withTime.first, withBeats.first);
        EXPECT_EQ (withTime.second, withBeats.second);
    }
}

TEST (ProcessorTransport, PositionWithNeitherBeatsNorTimeCountsOn)
{
    // The host plays and keeps sending its tempo, but no place: the pattern runs on from the
    // last position instead of going back to its start with every update.
    Rig r;
    fillTellingSteps (r.p);
    r.p.startPlayback();
    r.hostPlays (0.0);
    auto events = r.run (512);
    r.hostSends = Rig::Sends::neither;
    auto more = r.run (87 * 512);
    events.insert (events.end(), more.begin(), more.end());

    EXPECT_EQ (noteOnSamples (events), (std::vector<juce::int64> { 0, 5513, 11025, 16538, 22050, 27563, 33075, 38588, 44100 }));
    EXPECT_EQ (noteOnVelocities (events), (std::vector<int> { 10, 11, 12, 13, 14, 15, 16, 17, 18 }));
    const double beatsPerBlock = 512.0 * 2.0 / 44100.0;
    EXPECT_NEAR (r.p.lastPosInfo.ppqPosition, 87.0 * beatsPerBlock, 1e-9);  // the last block's start
    EXPECT_EQ (r.p.internalPositionBeats, 0.0);

    // A tempo change without a place: counted on at the old tempo up to the change.
    r.head.setTempo (60.0);
    r.run (512);
    EXPECT_NEAR (r.p.lastPosInfo.ppqPosition, 88.0 * beatsPerBlock, 1e-9);
    r.run (512);
    EXPECT_NEAR (r.p.lastPosInfo.ppqPosition, 88.0 * beatsPerBlock + 512.0 / 44100.0, 1e-9);
}

// The own button while the host plays: the pattern's step 0 lies on the whole beat of the
// block in which the start is taken, whatever the block before it held; a place a hair short of
// a whole beat (within the rounding of hosts' places) waits for that beat.
TEST (ProcessorTransport, StartWhileTheHostPlaysTakesTheWholeBeatOfItsBlock)
{
    const double blockBeats = 512.0 * 2.0 / 44100.0;
    struct Case { const char* name; double previousPpq, startPpq, anchor; int firstVelocity, firstSample; };
    const Case cases[] = {
        { "both blocks before the beat", 7.92 - blockBeats, 7.92, 7.0, 13, 0 },  // cell 3 now, step 4 on beat 8
        { "a hair before the beat", 7.99 - blockBeats, 7.99, 8.0, 10, 221 },     // 0.01 beats: 220.5 samples
        { "the beat between the blocks", 8.01 - blockBeats, 8.01, 8.0, 10, 0 },
        { "the start block on the beat", 8.0 - blockBeats, 8.0, 8.0, 10, 0 },
        { "both blocks after the beat", 8.26 - blockBeats, 8.26, 8.0, 11, 0 },
        { "the host moved between the blocks", 3.5, 12.25, 12.0, 11, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        fillTellingSteps (r.p);
        r.hostPlays (0.0);
        r.run (512);
        r.p.stopPlayback();
        r.run (512);
        ASSERT_FALSE (r.p.isPlaying);

        r.hostPpq = c.previousPpq;
        EXPECT_TRUE (r.run (512).empty());

        r.hostPpq = c.startPpq;
        r.p.startPlayback();
        const auto start = r.samplesRun;
        const auto events = r.run (512);
        EXPECT_EQ (r.p.hostStartPpq, c.anchor);
        EXPECT_TRUE (r.p.wasHostPlaying);
        ASSERT_FALSE (events.empty());
        EXPECT_EQ (events.front(), (MidiEvent { start + c.firstSample, 0x99, 36, c.firstVelocity }));
    }
}

TEST (ProcessorTransport, HostStartWithoutAnyPlaceStartsAtStepZero)
{
    Rig r;
    fillTellingSteps (r.p);
    r.p.startPlayback();

    // The stopped host had been placed on 2.5; it starts sending neither beats nor time.
    r.head.setPpq (2.5);
    r.run (512);
    EXPECT_EQ (r.p.lastPosInfo.ppqPosition, 2.5);
    r.hostSends = Rig::Sends::neither;
    r.hostPlays (0.0);
    const auto startSample = r.samplesRun;
    const auto events = r.run (11025 + 512);

    EXPECT_EQ (r.p.hostStartPpq, 0.0);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events[0], (MidiEvent { startSample, 0x99, 36, 10 }));
    EXPECT_EQ (noteOnVelocities (events), (std::vector<int> { 10, 11, 12 }));
}

TEST (ProcessorTransport, PrepareToPlayResetsTheEngineOnly)
{
    Rig r;
    fillTrack (r.p, 0);
    r.p.startPlayback();
    r.run (6000);
    const double position = r.p.internalPositionBeats;

    r.p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (r.p.sampleRate, 48000.0);
    EXPECT_EQ (r.p.drumSynthEngine.sampleRate, 48000.0);
    EXPECT_EQ (r.p.drumSynthEngine.lastStep[0], -1);
    EXPECT_FALSE (r.p.drumSynthEngine.voices[0][0].active);
    EXPECT_EQ (r.p.getLatencySamples(), 0);
    EXPECT_TRUE (r.p.isPlaying);
    EXPECT_EQ (r.p.internalPositionBeats, position);
    EXPECT_EQ (r.p.lastMidiStep[0], 1);
}

//==============================================================================
// Host moves: relocations, loops, a position that stands still

namespace
{
    // One block of a playing host: its beat position (none: NaN), its tempo, and whether it
    // sends the time in samples instead of beats.
    struct HostBlock
    {
        double ppq;
        double bpm = 120.0;
        bool timeOnly = false;
    };

    struct Played
    {
        std::vector<std::vector<MidiEvent>> blocks;  // each block's events, from its own start
        std::vector<float> audio;
    };

    // Plays blocks of 512 samples at 44100 Hz with the host playing throughout.
    Played playHostBlocks (Rig& r, const std::vector<HostBlock>& blocks)
    {
        Played out;
        r.head.setPlaying (true);
        for (const auto& b : blocks)
        {
            r.head.valid = ! std::isnan (b.ppq);
            r.head.setTempo (b.bpm);
            if (b.timeOnly)
            {
                r.head.info.setPpqPosition (juce::nullopt);
                r.head.setTimeInSamples ((juce::int64) std::llround (b.ppq * 60.0 / b.bpm * 44100.0));
            }
            else
            {
                r.head.setPpq (b.ppq);
            }

            juce::AudioBuffer<float> buffer (1, 512);
            juce::MidiBuffer midi;
            r.p.processBlock (buffer, midi);
            std::vector<MidiEvent> events;
            for (const auto meta : midi)
                events.push_back ({ meta.samplePosition, meta.data[0], meta.data[1], meta.data[2] });
            out.blocks.push_back (events);
            for (int i = 0; i < 512; ++i)
                out.audio.push_back (buffer.getSample (0, i));
        }
        return out;
    }

    // count blocks running on from ppq at the tempo: 512 samples each.
    std::vector<HostBlock> running (double ppq, int count, double bpm = 120.0, bool timeOnly = false)
    {
        std::vector<HostBlock> blocks;
        for (int i = 0; i < count; ++i)
            blocks.push_back ({ ppq + i * 512.0 * (bpm / 60.0) / 44100.0, bpm, timeOnly });
        return blocks;
    }

    std::vector<HostBlock> operator+ (std::vector<HostBlock> a, const std::vector<HostBlock>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    }

    // The velocities of the note-ons of each block (the telling steps: step i has 10 + i).
    std::vector<std::vector<int>> velocitiesPerBlock (const Played& played)
    {
        std::vector<std::vector<int>> out;
        for (auto& events : played.blocks)
            out.push_back (noteOnVelocities (events));
        return out;
    }
}

// A host that jumps (relocation, loop, an export's restart) starts the pattern again on the
// whole beat of the new place, as its start does, and the step there sounds, also when it is
// the step that sounded last. Moves that are none (rounding, tempo changes, positions sent
// now and then) change nothing.
TEST (ProcessorTransport, HostJumpsStartTheStepAtTheNewPlace)
{
    const double blockBeats = 512.0 * 2.0 / 44100.0;  // 0.0232 beats
    constexpr int any = -1;

    struct Note { int velocity, sample; };  // a block's one note-on (sample: within the block)
    struct Case
    {
        const char* name;
        std::vector<HostBlock> blocks;
        std::map<size_t, Note> notes;  // every other block sends none
        double anchor;
    };

    std::vector<HostBlock> loops;  // a loop of 0.1 beats: within step 0
    for (int i = 0; i < 3; ++i)
        loops = loops + running (0.0, 4);

    // Positions sent every fourth block only, off by a host's rounding.
    std::vector<HostBlock> sparse = running (0.0, 1);
    for (int i = 1; i < 48; ++i)
        sparse.push_back ({ i % 4 == 0 ? i * blockBeats + 3.0e-4 : std::nan ("") });

    const std::vector<Case> cases = {
        { "back onto the step that sounded", running (0.0, 5) + running (0.0, 2), { { 0, { 10, 0 } }, { 5, { 10, 0 } } }, 0.0 },
        { "to another bar: anchored on its beat", running (2.5, 3) + running (7.25, 2), { { 0, { 12, 0 } }, { 3, { 11, 0 } } }, 7.0 },
        { "a loop within one step", loops, { { 0, { 10, 0 } }, { 4, { 10, 0 } }, { 8, { 10, 0 } } }, 0.0 },
        { "tempo change: no jump", running (0.0, 20, 120.0, true) + running (20 * 512.0 * 1.5 / 44100.0, 2, 90.0, true),
          { { 0, { 10, 0 } }, { 10, { 11, 393 } } }, 0.0 },
        { "positions now and then, rounded: no jump", sparse,
          { { 0, { 10, 0 } }, { 10, { 11, any } }, { 21, { 12, any } }, { 32, { 13, any } }, { 43, { 14, any } } }, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        fillTellingSteps (r.p);
        const auto played = playHostBlocks (r, c.blocks);
        const auto velocities = velocitiesPerBlock (played);
        for (size_t b = 0; b < velocities.size(); ++b)
        {
            if (c.notes.count (b) == 0)
            {
                EXPECT_TRUE (velocities[b].empty()) << "block " << b;
                continue;
            }
            const auto note = c.notes.at (b);
            ASSERT_EQ (velocities[b], std::vector<int> { note.velocity }) << "block " << b;
            if (note.sample != any)
                EXPECT_EQ (played.blocks[b].front().sample, note.sample) << "block " << b;
        }
        EXPECT_EQ (r.p.hostStartPpq, c.anchor);
    }
}

// A host that plays but stands still (a pre-roll that reports the start position for many
// blocks, then runs from it): whatever it is, the block from which the host runs on starts
// the step there, on its first sample, as a single hit: the audio from there on is that of a
// plain start, with nothing piled up from the blocks before. The step's note, once sent, is
// not sent again.
TEST (ProcessorTransport, HostStandingStillThenRunningSoundsTheFirstStepOnce)
{
    struct Case { const char* name; double at; int stillBlocks; bool sampled; };
    const Case cases[] = {
        { "at 0, synthesized kick", 0.0, 12, false },
        { "at 0, sampled kick", 0.0, 12, true },
        { "at beat 8, two blocks", 8.0, 2, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto makeRig = [&c]
        {
            auto r = std::make_unique<Rig>();
            r->p.updateTrackSettings (0, 16, 1, 1, false, false);
            editTrack (r->p, 0, [] (TrackData& t) { t.steps[0].active = true; t.steps[0].velocity = 100.0f; });
            if (c.sampled)
                r->p.drumSynthEngine.samplePlayer.loadSample (0, std::vector<float> (30000, 0.5f), 1, 44100.0);
            return r;
        };

        // stillBlocks blocks at the place, then the host runs from it (its first block there too).
        auto stalled = makeRig();
        std::vector<HostBlock> blocks (c.stillBlocks, HostBlock { c.at });
        const auto played = playHostBlocks (*stalled, blocks + running (c.at, 40));

        auto plain = makeRig();
        const auto reference = playHostBlocks (*plain, running (c.at, 40));

        const std::vector<float> fromRun (played.audio.begin() + c.stillBlocks * 512, played.audio.end());
        ASSERT_EQ (fromRun.size(), reference.audio.size());
        EXPECT_TRUE (fromRun == reference.audio);
        EXPECT_NE (fromRun[0], 0.0f);

        EXPECT_EQ (played.blocks[0], (std::vector<MidiEvent> { { 0, 0x99, 36, 100 }, { 1, 0x89, 36, 0 } }));
        for (size_t b = 1; b < played.blocks.size(); ++b)
            EXPECT_TRUE (played.blocks[b].empty()) << "block " << b;
    }
}

// The own Stop while step 0 sounds, then Play: the first step sounds again, in the audio as in
// the MIDI, whether the host plays or not.
TEST (ProcessorTransport, PlayAfterStopOnTheFirstStepSoundsItAgain)
{
    for (bool hostPlays : { false, true })
    {
        SCOPED_TRACE (hostPlays ? "host playing" : "host stopped");
        Rig r;
        r.p.updateTrackSettings (0, 16, 1, 1, false, false);
        editTrack (r.p, 0, [] (TrackData& t) { t.steps[0].active = true; });
        r.p.drumSynthEngine.samplePlayer.loadSample (0, std::vector<float> (3000, 0.5f), 1, 44100.0);
        if (hostPlays)
            r.hostPlays (4.0);
        else
            r.p.startPlayback();
        r.run (1024);
        ASSERT_EQ (r.p.drumSynthEngine.lastStep[0], 0);

        r.p.stopPlayback();
        std::vector<float> stopped;
        r.run (4096, 512, 2, &stopped);
        EXPECT_EQ (stopped.back(), 0.0f);  // the hit has ended

        if (hostPlays)
            r.hostPpq = std::floor (r.hostPpq) + 0.01;  // still step 0 of the new anchor
        r.p.startPlayback();
        std::vector<float> restarted;
        const auto events = r.run (2048, 512, 2, &restarted);
        ASSERT_FALSE (events.empty());
        EXPECT_EQ (events.front(), (MidiEvent { 1024 + 4096, 0x99, 36, 100 }));
        EXPECT_NE (restarted[0], 0.0f);
    }
}

//==============================================================================
// Real time and threads

TEST (ProcessorRealtime, FullPatternBlocksNeitherAllocateNorWait)
{
    Rig r;
    for (int t = 0; t < numTracks; ++t)
    {
        r.p.updateTrackSettings (t, 16, 1, t % 2 + 1, false, t == 3);
        editTrack (r.p, t, [t] (TrackData& d)
        {
            for (auto& s : d.steps)
            {
                s.active = true;
                s.ratchet = 1 + (t % 4) * 2;
                s.probability = 0.7f;
            }
            d.shuffleType = t + 1;
            d.shuffleAmount = 60.0f;
            d.humanize = 0.3f;
        });
    }
    r.p.drumSynthEngine.samplePlayer.loadSample (2, std::vector<float> (20000, 0.3f), 1, 48000.0);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.ensureSize (8192);  // as the plug-in wrappers do
    int notes = 0;

    auto blocks = [&] (int count, bool hostMoves = true)
    {
        testing_helpers::ScopedRealtimeSection realtime;
        for (int b = 0; b < count; ++b)
        {
            midi.clear();
            if (r.head.info.getIsPlaying())
                r.head.setPpq (r.hostPpq);
            r.p.processBlock (buffer, midi);
            if (hostMoves)
                r.hostPpq += 256.0 * 2.0 / 44100.0;
            notes += midi.getNumEvents();
        }
    };

    blocks (4);              // stopped
    r.p.triggerSample (2);
    r.p.triggerSample (5);
    r.p.startPlayback();
    blocks (200);            // own clock
    r.hostPlays (1.5);
    blocks (200);            // host start and host playing
    r.hostPpq = 0.3;
    blocks (20);             // a jump back
    blocks (20, false);      // standing still
    blocks (20);
    r.head.info.setBarCount (3);
    r.head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    r.hostPpq = 1.0;
    blocks (20);             // beats within the bar
    r.head.info.setBarCount (juce::nullopt);
    r.p.midiOnlyMode = true;
    blocks (50);
    r.p.stopPlayback();
    blocks (20);
    r.hostPlays (9.0);
    blocks (20);             // host start runs the transport again
    r.head.setPlaying (false);
    blocks (20);             // host stop

    EXPECT_GT (notes, 500);
    EXPECT_TRUE (testing_helpers::realtimeCheckerActive());
}

TEST (ProcessorConcurrency, HostStartNeverWaitsForTheMidiLock)
{
    Rig r;
    r.p.startPlayback();
    r.run (512);
    r.p.midiGenerator.playbackEventIndex = 5;

    std::atomic<bool> holding { false }, release { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock hold (r.p.midiLock);
        holding = true;
        const auto until = juce::Time::getMillisecondCounter() + 60000; // only if the block waits
        while (! release && juce::Time::getMillisecondCounter() < until)
            std::this_thread::yield();
    });
    while (! holding)
        std::this_thread::yield();

    r.hostPlays (0.0);
    r.run (512);  // the host-start block returns although the lock is held
    const bool returnedWhileHeld = ! release;
    release = true;
    holder.join();
    EXPECT_TRUE (returnedWhileHeld);
    EXPECT_EQ (r.p.midiGenerator.playbackEventIndex, 5);  // left for a later block

    r.run (512);
    EXPECT_EQ (r.p.midiGenerator.playbackEventIndex, 0);
}

TEST (ProcessorConcurrency, EditorCallsWhileTheAudioThreadRenders)
{
    KorvaloAudioProcessor p;
    testing_helpers::FakePlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (44100.0, 256);
    fillTrack (p, 0);
    fillTrack (p, 2);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        while (! done)
        {
            midi.clear();
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // Each round waits for a block rendered after the previous one.
    bool rendering = true;
    for (int i = 0; rendering && i < 300; ++i)
    {
        rendering = testing_helpers::waitForCount (blocks, blocks.load() + 1);
        p.startPlayback();
        p.updateTrackSettings (i % numTracks, 16 + (i % 2) * 16, 1, 1 + i % 2, i % 5 == 0, i % 7 == 0);
        editTrack (p, (i + 3) % numTracks, [i] (TrackData& t) { t.steps[(size_t) (i % 64)].active = i % 3 != 0; });
        p.triggerSample (i % numTracks);
        p.midiOnlyMode = i % 4 == 0;
        (void) p.getLastPosInfo();
        (void) p.internalPositionBeats.load();
        (void) p.lastMidiStep[i % numTracks].load();
        if (i % 3 == 0)
            p.stopPlayback();
        {
            const juce::ScopedLock hold (p.midiLock);
            p.midiGenerator.playbackSamplePosition = i;
        }
    }

    done = true;
    audio.join();
    ASSERT_TRUE (rendering) << "the audio thread stopped rendering at block " << blocks.load();

    // No edit made while the audio thread held its copy is lost: the next block plays them all.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int t = 0; t < numTracks; ++t)
        for (int step = 0; step < 64; ++step)
            EXPECT_EQ (p.drumSynthEngine.getRenderTracks()[(size_t) t].steps[(size_t) step].active,
                       p.patternData[(size_t) t].steps[(size_t) step].active) << t << " " << step;
}

// A track laid out anew while it plays (a new length and density as Generate writes, a new
// groove) never starts a step midway, in the audio or the MIDI: its next hit is on the next step
// of its new layout. (A track unmuted midway does start its step: see above.) Every step of the
// hi-hat is active; its sample is one click.
TEST (ProcessorTransport, ATrackLaidOutAnewWhileItPlaysStartsNoStepMidway)
{
    struct Case
    {
        const char* name;
        std::function<void (KorvaloAudioProcessor&)> before, change;
        juce::int64 nextStep;  // the first sample the new layout may sound on
    };
    // 120 bpm at 44.1 kHz: a beat is 22050 samples; the change comes at 47100 (2.136 beats).
    const Case cases[] = {
        { "16 steps to 32 at density 2", [] (KorvaloAudioProcessor& p) { p.updateTrackSettings (2, 16, 1, 1, false, false); },
          [] (KorvaloAudioProcessor& p) { p.updateTrackSettings (2, 32, 1, 2, false, false); }, 49613 },
        // 60 ms early moves the boundary at 49612.5 to 46966.5, before the place; the next is at 52479
        { "a nudge that moves a step's start before the place",
          [] (KorvaloAudioProcessor& p) { p.updateTrackSettings (2, 16, 1, 1, false, false); },
          [] (KorvaloAudioProcessor& p) { editTrack (p, 2, [] (TrackData& t) { t.nudgeMs = -60.0f; }); }, 52479 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig r;
        c.before (r.p);
        editTrack (r.p, 2, [] (TrackData& t) { for (auto& step : t.steps) step.active = true; });
        r.p.drumSynthEngine.samplePlayer.loadSample (2, std::vector<float> { 1.0f }, 1, 44100.0);
        r.hostPlays (0.0);
        std::vector<float> audio;
        r.run (47100, 512, 2, &audio);
        c.change (r.p);
        std::vector<float> after;
        const auto events = r.run (22050, 512, 2, &after);

        const auto notes = noteOnSamples (events, trackMidiNotes[2]);
        ASSERT_FALSE (notes.empty());
        EXPECT_GE (notes.front(), 49613);
        const auto firstSound = std::find_if (after.begin(), after.end(), [] (float x) { return x != 0.0f; });
        ASSERT_NE (firstSound, after.end());
        EXPECT_GE (47100 + (firstSound - after.begin()), c.nextStep);
    }
}
