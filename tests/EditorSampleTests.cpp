/*
 * Checks how the editor loads sample files into the processor's per-track sample players and into
 * its own per-track UI state, using real audio files written under the test home folder. This Rig
 * has no play head; it prepares at 48 kHz with 512-sample blocks before building the editor, and
 * block() returns the rendered audio. Tests trace one load into the player buffer, UI state,
 * overview card and grid badge. They also cover refused inputs, files with no frames, editors
 * reopened after the file has moved, several formats, lock and preview, and loads made while a
 * separate thread renders. writePng saves snapshots to a folder in the build directory.
 */
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>

using testing_helpers::getTestHome;
using testing_helpers::writeAudioFile;

namespace
{
    struct Rig
    {
        KorvaloAudioProcessor processor;
        std::unique_ptr<KorvaloNativeEditor> editor;

        Rig()
        {
            processor.prepareToPlay (48000.0, 512);
            editor = std::make_unique<KorvaloNativeEditor> (processor);
        }

        KorvaloNativeEditor& e() { return *editor; }
        // Unchecked index into the sample players, cast to size_t.
        TrackSamplePlayer& player (int t) { return processor.drumSynthEngine.samplePlayer.tracks[(size_t) t]; }

        juce::AudioBuffer<float> block()
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            return buffer;
        }
    };

    // Three channels of 1000 frames whose values name their channel and frame.
    juce::File writeKnownWav (const juce::File& file)
    {
        std::vector<std::vector<float>> channels (3, std::vector<float> (1000));
        for (int c = 0; c < 3; ++c)
            for (int f = 0; f < 1000; ++f)
                channels[(size_t) c][(size_t) f] = (float) (c + 1) * 0.1f + (float) (f % 7) * 0.01f;
        juce::WavAudioFormat wav;
        EXPECT_TRUE (writeAudioFile (wav, file, channels, 48000.0, 32));
        return file;
    }

    juce::File writeTone (juce::AudioFormat& format, const juce::File& file, int bits, int quality = 0)
    {
        // 4800 frames at 48 kHz is 0.1 s of 440 Hz at half amplitude, written to two identical
        // channels.
        std::vector<float> tone (4800);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / 48000.0);
        EXPECT_TRUE (writeAudioFile (format, file, { tone, tone }, 48000.0, bits, quality));
        return file;
    }

    void writePng (juce::Component& c, const juce::String& name)
    {
        auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
        dir.createDirectory();
        auto file = dir.getChildFile (name);
        // A JUCE FileOutputStream appends to an existing file, so the old snapshot is deleted
        // first; if the file cannot be opened, nothing is written.
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds()), out);
    }
}

TEST (EditorSamples, LoadFillsThePlayerTheEditorAndTheCard)
{
    Rig rig;
    auto& e = rig.e();
    const auto file = writeKnownWav (getTestHome().getChildFile ("x.wav"));

    auto& player = rig.player (3);
    // Compressor and start point are preset to 0.7, so the checks below show the load resets them
    // to 0.
    player.compressor = 0.7f;
    player.startPoint = 0.7f;
    // Settings stored in the editor beforehand are expected to reach the player when the load
    // lands.
    e.trackUIStates[3].sampleSettings.gain = -2.5f;
    e.trackUIStates[3].sampleSettings.pitch = 3.0f;
    e.trackUIStates[3].sampleSettings.lowCut = 150.0f;
    e.trackUIStates[3].sampleSettings.highCut = 12000.0f;
    e.trackUIStates[3].sampleSettings.saturation = 30.0f;
    e.trackUIStates[3].sampleSettings.attack = 4.0f;
    e.trackUIStates[3].sampleSettings.decay = 900.0f;

    e.loadSampleFromFile (3, file);

    // No other thread renders here, so the test may look at the player's buffer.
    const auto* buffer = player.sampleData.current();
    ASSERT_NE (buffer, nullptr);
    // Interleaved frames: 3 channels × 1000 frames = 3000 floats, and sample (f, c) sits at f·3 +
    // c; for example frame 500 channel 1 is at 1501.
    ASSERT_EQ (buffer->samples.size(), 3000u);
    EXPECT_EQ (buffer->numChannels, 3);
    EXPECT_EQ (buffer->sourceSampleRate, 48000.0);
    for (int f : { 0, 1, 500, 999 })
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR (buffer->samples[(size_t) (f * 3 + c)], (float) (c + 1) * 0.1f + (float) (f % 7) * 0.01f, 1.0e-6f);

    const auto& state = e.trackUIStates[3];
    // The editor keeps its own copy equal to the player's samples.
    EXPECT_EQ (state.sampleData, buffer->samples);
    EXPECT_EQ (state.numChannels, 3);
    EXPECT_EQ (state.sourceSampleRate, 48000.0);
    EXPECT_EQ (state.sampleSettings.sampleName, "x.wav");
    EXPECT_EQ (rig.processor.samplePaths[3], file.getFullPathName());
    EXPECT_EQ (e.sampleOverview->waveforms[3]->sampleName, "x.wav");
    EXPECT_TRUE (e.sequencerGrid->rows[3]->hasSample);

    EXPECT_FLOAT_EQ (player.gain.load(), -2.5f);
    EXPECT_FLOAT_EQ (player.pitch.load(), 3.0f);
    EXPECT_FLOAT_EQ (player.lowCut.load(), 150.0f);
    EXPECT_FLOAT_EQ (player.highCut.load(), 12000.0f);
    EXPECT_FLOAT_EQ (player.saturation.load(), 30.0f);
    EXPECT_FLOAT_EQ (player.attack.load(), 4.0f);
    EXPECT_FLOAT_EQ (player.decay.load(), 900.0f);
    EXPECT_FLOAT_EQ (player.compressor.load(), 0.0f);
    EXPECT_FLOAT_EQ (player.startPoint.load(), 0.0f);

    // A track that is not open leaves the panel alone; the open track gets the new name.
    EXPECT_TRUE (e.trackEditPanel->waveformDisplay.fileName.isEmpty());
    e.showTrackEditPanel (3);
    const auto panelGain = e.trackEditPanel->gainSlider.getValue();
    const auto second = writeKnownWav (getTestHome().getChildFile ("second.wav"));
    e.loadSampleFromFile (3, second);
    EXPECT_EQ (e.trackEditPanel->waveformDisplay.fileName, "second.wav");
    EXPECT_EQ (e.trackEditPanel->sampleSettings.sampleName, "second.wav");
    // Loading into the open track updates the name and waveform but leaves the gain knob where it
    // was.
    EXPECT_EQ (e.trackEditPanel->gainSlider.getValue(), panelGain);
    // 1000 frames at 48 kHz last about 0.0208 s.
    EXPECT_NEAR (e.trackEditPanel->waveformDisplay.durationSeconds, 1000.0 / 48000.0, 1.0e-9);
    writePng (e, "editor-sample-loaded-panel.png");
    e.closeTrackEditPanel();
    writePng (*e.sampleOverview, "editor-sample-loaded-overview.png");
}

TEST (EditorSamples, RefusedInputsChangeNothing)
{
    Rig rig;
    auto& e = rig.e();
    const auto home = getTestHome();

    const auto folder = home.getChildFile ("folder.wav");
    folder.createDirectory();
    const auto text = home.getChildFile ("text.wav");
    text.replaceWithText ("not audio at all");
    const auto fifo = home.getChildFile ("fifo.wav");
    // A named pipe with no writer, expected to be refused like any other non-file.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto huge = home.getChildFile ("huge.wav");
    {
        juce::FileOutputStream out (huge);
        ASSERT_TRUE (out.openedOk());
    }
    // Extends the empty file to one byte over the size limit.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(), (std::uintmax_t) SamplePlayer::maxFileBytes + 1);
    const auto good = writeKnownWav (home.getChildFile ("good.wav"));
    const auto empty = home.getChildFile ("empty.wav");
    juce::WavAudioFormat wav;
    // A single channel with no frames.
    ASSERT_TRUE (writeAudioFile (wav, empty, { {} }, 44100.0, 16));

    struct Case { const char* what; int track; juce::File file; };
    const Case cases[] = {
        { "folder", 2, folder },
        { "missing", 2, home.getChildFile ("missing.wav") },
        { "text named .wav", 2, text },
        { "fifo", 2, fifo },
        { "over-size", 2, huge },
        { "no frames", 2, empty },
        { "track 7", 7, good },
        { "track -1", -1, good },
    };

    // After every case, all seven tracks must still have no path, no UI samples, no player buffer
    // and no badge.
    for (const auto& c : cases)
    {
        e.loadSampleFromFile (c.track, c.file);
        for (int t = 0; t < 7; ++t)
        {
            EXPECT_TRUE (rig.processor.samplePaths[(size_t) t].isEmpty()) << c.what;
            EXPECT_TRUE (e.trackUIStates[(size_t) t].sampleData.empty()) << c.what;
            EXPECT_EQ (rig.player (t).sampleData.current(), nullptr) << c.what;
            EXPECT_FALSE (e.sequencerGrid->rows[t]->hasSample) << c.what;
        }
    }

    // A path from a file that is not absolute is refused even when the working folder holds it.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    home.setAsCurrentWorkingDirectory();
    e.loadSampleFromPath (2, "good.wav");
    e.loadSampleFromPath (2, "./good.wav");
    e.loadSampleFromPath (2, "");
    previous.setAsCurrentWorkingDirectory();
    EXPECT_TRUE (rig.processor.samplePaths[2].isEmpty());
    // The same file given by its absolute path is loaded.
    e.loadSampleFromPath (2, good.getFullPathName());
    EXPECT_EQ (rig.processor.samplePaths[2], good.getFullPathName());
    e.loadSampleFromPath (2, "");
}

// A file of no frames would leave its track playing the synthesized voice: it is refused with
// the failure card and the track keeps the sample it had, on its card, in its panel and in the
// player. In a restored project it is a sample that could not be loaded: the track shows no
// sample, plays the synthesized voice, keeps the path, and the card says why.
TEST (EditorSamples, ASampleOfNoFramesIsRefused)
{
    juce::WavAudioFormat wav;
    const auto folder = getTestHome().getChildFile ("no-frames");
    // The tone lasts 0.1 s, which the panel's duration check below expects.
    const auto tone = writeTone (wav, folder.getChildFile ("tone/hit.wav"), 16);
    const auto empty = folder.getChildFile ("empty/zero.wav");
    ASSERT_TRUE (writeAudioFile (wav, empty, { {} }, 44100.0, 16));

    Rig rig;
    auto& e = rig.e();
    auto& card = *e.sampleOverview->waveforms[1];
    auto image = [] (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds()); };
    // Compares pixel by pixel over a's area, then requires equal bounds.
    auto sameImage = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return a.getBounds() == b.getBounds();
    };

    // The empty card before any load, for the restored project to be compared with.
    const auto noSample = image (card);
    e.loadSampleFromFile (1, tone);
    e.showTrackEditPanel (1);
    // The card after the tone loads; the refused load must leave it as it is.
    const auto withTone = image (card);
    const auto* toneBuffer = rig.player (1).sampleData.current();
    ASSERT_NE (toneBuffer, nullptr);

    e.loadSampleFromFile (1, empty);

    const auto& failure = *e.feedbackOverlay;
    EXPECT_TRUE (failure.isVisible());
    EXPECT_TRUE (failure.isFailure);
    EXPECT_EQ (failure.title, "Sample Not Loaded");
    EXPECT_EQ (failure.message, "Could not load \"zero.wav\": holds no audio");
    EXPECT_EQ (rig.processor.samplePaths[1], tone.getFullPathName());
    // The player keeps the very same buffer object.
    EXPECT_EQ (rig.player (1).sampleData.current(), toneBuffer);
    EXPECT_EQ (e.trackUIStates[1].sampleSettings.sampleName, "hit.wav");
    EXPECT_TRUE (sameImage (image (card), withTone));
    EXPECT_EQ (e.trackEditPanel->waveformDisplay.fileName, "hit.wav");
    EXPECT_NEAR (e.trackEditPanel->waveformDisplay.durationSeconds, 0.1, 1.0e-9);

    // A project naming the file: no sample shown, none played, the path kept, the card.
    const juce::String block = "{\"samplePaths\": [\"\", " + juce::JSON::toString (empty.getFullPathName()) + "]}";
    Rig reopened;
    reopened.processor.setStateInformation (block.toRawUTF8(), (int) block.getNumBytesAsUTF8());
    reopened.editor = std::make_unique<KorvaloNativeEditor> (reopened.processor);
    reopened.e().addToDesktop (0);  // the card waits for a window on the screen
    reopened.e().setVisible (true);
    auto& again = *reopened.e().sampleOverview->waveforms[1];
    // Equal bounds make the pixel comparison with the first card meaningful.
    ASSERT_EQ (again.getBounds(), card.getBounds());
    EXPECT_TRUE (sameImage (image (again), noSample));
    EXPECT_TRUE (reopened.player (1).sampleData.empty());
    EXPECT_EQ (reopened.processor.samplePaths[1], empty.getFullPathName());
    EXPECT_TRUE (reopened.e().feedbackOverlay->isVisible());
    EXPECT_EQ (reopened.e().feedbackOverlay->message, "Could not load \"zero.wav\": holds no audio");
    reopened.e().showTrackEditPanel (1);
    EXPECT_TRUE (reopened.e().trackEditPanel->waveformDisplay.fileName.isEmpty());
}

// A sample whose file has gone since it loaded still plays from memory: a window opened later
// shows that sample (its name, waveform and badge), not an empty track, whether the editor
// loaded it or a restored project did.
TEST (EditorSamples, AReopenedWindowShowsTheSampleThatPlaysWhenItsFileHasGone)
{
    juce::WavAudioFormat wav;
    const auto home = getTestHome();

    // Runs once with the sample loaded by the editor and once with it restored from a state block.
    for (const bool restored : { false, true })
    {
        const auto file = writeTone (wav, home.getChildFile ("hats/hh.wav"), 16);
        Rig rig;
        if (restored)
        {
            const juce::String block = "{\"samplePaths\": [\"\", \"\", " + juce::JSON::toString (file.getFullPathName()) + "]}";
            rig.processor.setStateInformation (block.toRawUTF8(), (int) block.getNumBytesAsUTF8());
            rig.e().timerCallback();  // the open window takes the restored state
        }
        else
        {
            rig.e().loadSampleFromFile (2, file);
        }
        // The editor's view of the sample is copied before the editor is destroyed.
        const auto shown = rig.e().trackUIStates[2].sampleData;
        const auto shownChannels = rig.e().trackUIStates[2].numChannels;
        ASSERT_FALSE (shown.empty()) << restored;

        // The editor is gone before the file moves, so the new editor finds only the player's
        // in-memory sample; one timer tick lets it take that state.
        rig.editor.reset();
        ASSERT_TRUE (file.moveFileTo (home.getChildFile ("moved.wav")));
        rig.editor = std::make_unique<KorvaloNativeEditor> (rig.processor);
        rig.e().timerCallback();

        auto& e = rig.e();
        const auto& state = e.trackUIStates[2];
        EXPECT_FALSE (rig.player (2).sampleData.empty()) << restored;
        EXPECT_EQ (state.sampleSettings.sampleName, "hh.wav") << restored;
        // The rebuilt UI data matches what the first editor showed, sample for sample.
        EXPECT_EQ (state.sampleData, shown) << restored;
        EXPECT_EQ (state.numChannels, shownChannels) << restored;
        EXPECT_EQ (e.sampleOverview->waveforms[2]->sampleName, "hh.wav") << restored;
        EXPECT_FALSE (e.sampleOverview->waveforms[2]->waveformPath.isEmpty()) << restored;
        EXPECT_TRUE (e.sequencerGrid->rows[2]->hasSample) << restored;

        e.showTrackEditPanel (2);
        EXPECT_EQ (e.trackEditPanel->waveformDisplay.fileName, "hh.wav") << restored;
        // Removes the moved file so the second pass can write hh.wav again.
        home.getChildFile ("moved.wav").deleteFile();
    }
}

TEST (EditorSamples, EveryFormatLoads)
{
    Rig rig;
    auto& e = rig.e();
    const auto home = getTestHome();

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    // One file per format, loaded into tracks 0..5. The Ogg file uses quality 5, the MP3 comes
    // from the fixtures folder, and the upper-case K.WAV is written at 24 bits.
    const juce::File files[] = {
        writeTone (wav, home.getChildFile ("a.wav"), 16),
        writeTone (aiff, home.getChildFile ("b.aiff"), 16),
        writeTone (flac, home.getChildFile ("c.flac"), 16),
        writeTone (ogg, home.getChildFile ("d.ogg"), 16, 5),
        testing_helpers::getFixturesFolder().getChildFile ("tone-441hz-left.mp3"),
        writeTone (wav, home.getChildFile ("K.WAV"), 24),
    };

    for (int t = 0; t < 6; ++t)
    {
        e.loadSampleFromFile (t, files[t]);
        EXPECT_FALSE (e.trackUIStates[(size_t) t].sampleData.empty()) << files[t].getFileName();
        EXPECT_EQ (rig.processor.samplePaths[(size_t) t], files[t].getFullPathName());
    }
}

TEST (EditorSamples, LockAndPreviewReachTheProcessor)
{
    Rig rig;
    auto& e = rig.e();

    // The lock reaches the editor's state, the processor's array and the saved JSON.
    e.sampleOverview->onSampleLockChanged (5, true);
    EXPECT_TRUE (e.trackUIStates[5].sampleLocked);
    EXPECT_TRUE (rig.processor.sampleLocked[5]);
    juce::MemoryBlock block;
    rig.processor.getStateInformation (block);
    EXPECT_TRUE ((bool) juce::JSON::parse (block.toString())["tracks"][5]["sampleLocked"]);

    e.sampleOverview->onSampleLockChanged (9, true);  // ignored

    // A preview is heard in the next block, also with the transport stopped.
    EXPECT_EQ (rig.block().getMagnitude (0, 0, 512), 0.0f);
    e.sampleOverview->onPreviewSample (0);
    EXPECT_GT (rig.block().getMagnitude (0, 0, 512), 0.0f);

    // The lock does not stop a load.
    const auto file = writeKnownWav (getTestHome().getChildFile ("locked.wav"));
    // Track 5 is locked, yet a dropped file still loads.
    e.sampleOverview->onSampleDropped (5, file);
    EXPECT_EQ (rig.processor.samplePaths[5], file.getFullPathName());
}

// Loads on the message thread while a host thread renders the track that is loaded.
TEST (EditorSamplesConcurrency, LoadsWhileTheHostRenders)
{
    Rig rig;
    auto& e = rig.e();
    const auto home = getTestHome();
    const juce::File files[] = { writeKnownWav (home.getChildFile ("one.wav")),
                                 writeKnownWav (home.getChildFile ("two.wav")) };

    e.sequencerGrid->setNumSteps (16);
    for (int i = 0; i < 16; ++i)
        e.sequencerGrid->rows[2]->stepButtons[i]->active = true;
    // All 16 steps of track 2 are on and playback is started, so the audio thread keeps triggering
    // the track being reloaded.
    e.sequencerGrid->onPatternChanged();
    rig.processor.startPlayback();

    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };
    // Renders 128-sample blocks until told to stop, counting blocks and clearing finite if any
    // channel-0 sample is NaN or infinite.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            midi.clear();
            rig.processor.processBlock (buffer, midi);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (0, i)))
                    finite = false;
            ++blocks;
        }
    });

    // Each load waits for a block rendered after the previous one.
    bool rendering = true;
    // Up to 200 loads, alternating between the two files. If waiting for a fresh block fails, the
    // loop ends and the assertion below reports the block count.
    for (int i = 0; rendering && i < 200; ++i)
    {
        rendering = testing_helpers::waitForCount (blocks, blocks.load() + 1);
        e.loadSampleFromFile (2, files[i % 2]);
        // The timer callback is run by hand, since this test does not pump the message loop.
        e.timerCallback();
    }

    // The audio thread is stopped and joined before any assertion, so it never outlives the rig.
    stop = true;
    audio.join();
    ASSERT_TRUE (rendering) << "the audio thread stopped rendering at block " << blocks.load();
    EXPECT_TRUE (finite.load());
    // After all 200 loads the last index is 199, which is odd, so the final file is two.wav.
    EXPECT_EQ (rig.processor.samplePaths[2], files[1].getFullPathName());
}
