/*
 * Tests the editor's MIDI and WAV export against the pattern it shows. An ExportRig opens a
 * KorvaloNativeEditor on its own processor, fills grid cells, and edits either the engine's track
 * copy under the pattern lock or the editor's per-track UI state. It then calls renderMidiExport
 * or generateAudioFromPattern directly, or through the export panel's providers and save road. The
 * tests pin down where each export reads its inputs: cells and tempo from the grid for MIDI,
 * ratchets from the engine copy, groove, sound and dynamics from the track UI states, the sample
 * rate from the processor and the WAV tempo from the transport bar. A final test runs exports
 * while two alike processors play and expects the played one's output to match the reference.
 */
#include "ExportTestUtils.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <thread>

using namespace export_test;

namespace
{
// An open editor on a 16-step grid at 120 BPM, every cell off.
struct ExportRig
{
    // Declared before the editor so that, with members destroyed in reverse order, the editor goes
    // first while the processor it was built on still lives.
    KorvaloAudioProcessor processor;
    std::unique_ptr<KorvaloNativeEditor> editor;

    ExportRig() { open(); }

    void open()
    {
        // Calling open again replaces the editor, destroying the previous one, and resets grid and
        // tempo.
        editor = std::make_unique<KorvaloNativeEditor> (processor);
        grid().setNumSteps (16);
        grid().bpm = 120.0;
        // Both tempos are set because MIDI export reads the grid's and WAV export the transport
        // bar's; keeping them equal lets a test change just one.
        editor->transportBar->setBpm (120.0);
    }

    SequencerGrid& grid() { return *editor->sequencerGrid; }

    void setCell (int track, int step, float velocity = 0.8f)
    {
        // No bounds check: track and step must lie within the rows and the row's current button
        // count (16, or 32 after density two).
        auto* button = grid().rows[track]->stepButtons[step];
        button->active = true;
        button->velocity = velocity;
    }

    void setDensity (int track, int density)
    {
        grid().trackDensity[track] = density;
        // The row's own setDensity is what resizes its step buttons, as the density-two test
        // checks by asserting 32 buttons.
        grid().rows[track]->setDensity (density);
    }

    void editEngineTrack (int track, const std::function<void (TrackData&)>& change)
    {
        // The lock is held across both the change and markPatternChanged, so the engine copy is
        // never seen half edited.
        const juce::ScopedLock hold (processor.patternLock);
        change (processor.drumSynthEngine.tracks[(size_t) track]);
        processor.markPatternChanged();
    }

    void giveSample (int track, const std::vector<float>& data, int channels = 1, double rate = 44100.0)
    {
        // Filling the track UI state directly means export uses this sample and never decodes
        // processor.samplePaths; the data holds frames times channels values, as the decoding
        // test's 2000 values for 1000 stereo frames show.
        auto& state = editor->trackUIStates[(size_t) track];
        state.sampleData = data;
        state.numChannels = channels;
        state.sourceSampleRate = rate;
    }
};

juce::File writeWavFixture (const juce::String& name, int channels, double rate, int frames, float level)
{
    auto file = testing_helpers::getTestHome().getChildFile (name);
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    // On success the writer takes ownership of the stream; on failure the unique_ptr still owns
    // and deletes it, and an empty File comes back, which fails existsAsFile.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
    if (writer == nullptr)
        return {};
    // Released only after the writer exists, so the stream is never deleted twice.
    stream.release();

    juce::AudioBuffer<float> audio (channels, frames);
    // Every frame of every channel holds the same level, so any decoded value equals it within
    // 16-bit rounding.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, level);
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

void writePng (juce::Component& c, const juce::String& name)
{
    auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
    dir.createDirectory();
    auto file = dir.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    // A file that cannot be opened leaves no snapshot and raises no failure.
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), out);
}
}

TEST (EditorExport, MidiFromTheGridWithTheGridsTempo)
{
    ExportRig rig;
    rig.setCell (0, 0);
    rig.setCell (0, 8);
    rig.editor->transportBar->setBpm (90.0);  // the MIDI file takes the grid's tempo

    const auto expected = hexBytes (
        "4D 54 68 64 00 00 00 06 00 01 00 02 01 E0 4D 54 72 6B 00 00 00 13 00 FF 51 03 07 A1 20 00 FF 58 04 04 02 01 60 00 FF 2F 00 "
        "4D 54 72 6B 00 00 00 15 00 99 24 65 6C 89 24 00 86 54 99 24 65 6C 89 24 00 00 FF 2F 00");
    EXPECT_EQ (bytesOf (rig.editor->renderMidiExport ({ 0 })), expected);

    // Through the panel's provider, as the panel asks for it.
    ASSERT_TRUE (rig.editor->exportPanel->midiRenderer != nullptr);
    EXPECT_EQ (bytesOf (rig.editor->exportPanel->midiRenderer ({ 0 })), expected);
}

TEST (EditorExport, MidiTakesRatchetsFromTheEngineCopyAndGrooveFromTheTrackState)
{
    ExportRig rig;
    rig.setCell (2, 8);
    rig.setCell (2, 12);
    rig.grid().rows[2]->stepButtons[8]->ratchet = 2;  // the button's own value is not used
    rig.editEngineTrack (2, [] (TrackData& t) { t.steps[8].ratchet = 3; t.steps[12].ratchet = 5000; t.nudgeMs = 40.0f; });
    rig.editor->trackUIStates[2].grooveSettings.nudgeMs = 10.0f;

    // Step 8 starts at tick 960 (120 ticks per step); the track state's 10 ms nudge is about 10
    // ticks at 120 BPM, and a ratchet of 3 splits the step into 40-tick hits: 970, 1010, 1050.
    const auto events = readNoteTrack (rig.editor->renderMidiExport ({ 2 }));
    const auto ticks = noteOnTicks (events);
    // Three notes from step 8 and sixteen from step 12's ratchet of 5000.
    ASSERT_EQ (ticks.size(), 3u + 16u);
    EXPECT_EQ (std::vector<int> (ticks.begin(), ticks.begin() + 3), (std::vector<int> { 970, 1010, 1050 }));
    EXPECT_EQ (noteOnVelocities (events)[1], 85);
    EXPECT_EQ (events.front().note, 42);
}

TEST (EditorExport, MidiOfADensityTwoTrackAndOfAMutedTrack)
{
    ExportRig rig;
    rig.setDensity (0, 2);
    ASSERT_EQ (rig.grid().rows[0]->stepButtons.size(), 32);
    rig.setCell (0, 1);
    rig.setCell (0, 31);
    rig.grid().rows[0]->setMuted (true);  // chosen, so written all the same

    // Density two fits 32 steps into the same bar, 60 ticks each: step 1 at 60, step 31 at 1860;
    // mute does not drop a chosen track.
    EXPECT_EQ (noteOnTicks (readNoteTrack (rig.editor->renderMidiExport ({ 0 }))), (std::vector<int> { 60, 1860 }));

    // Nothing active in the chosen tracks: the marker pair.
    const std::vector<NoteEvent> marker { { 0, 0x99, 36, 0 }, { 1920, 0x89, 36, 0 } };
    EXPECT_EQ (readNoteTrack (rig.editor->renderMidiExport ({ 3, 4 })), marker);
}

TEST (EditorExport, WavRateComesFromTheProcessorAndTempoFromTheTransportBar)
{
    ExportRig rig;
    rig.setCell (0, 0);

    // Never prepared: 44100 Hz.
    {
        const auto block = rig.editor->generateAudioFromPattern ({ 0 });
        // Sixteen steps at 120 BPM last 2 s: 88200 frames times 2 channels times 2 bytes gives
        // 352800 data bytes, and the block adds the header on top.
        EXPECT_EQ (block.getSize(), 352904u);
        const auto wav = readWav (block);
        EXPECT_EQ (wav.formatTag, 1);
        EXPECT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.bitsPerSample, 16);
        EXPECT_EQ (wav.sampleRate, 44100);
        EXPECT_EQ (wav.dataBytes, 352800u);
        EXPECT_EQ (wav.left, wav.right);
        EXPECT_GT (peakOf (wav.left), 1000);
    }

    // Prepared as a host does.
    rig.processor.setRateAndBufferSizeDetails (48000.0, 512);
    rig.processor.prepareToPlay (48000.0, 512);
    {
        const auto wav = readWav (rig.editor->exportPanel->wavRenderer ({ 0 }));
        EXPECT_EQ (wav.sampleRate, 48000);
        // 48000 frames per second for the same 2 s.
        EXPECT_EQ (wav.left.size(), 96000u);
    }

    // The transport bar's tempo, not the grid's.
    rig.editor->transportBar->setBpm (60.0);
    // Halving the tempo doubles the length: 4 s at 48000 Hz is 192000 frames.
    EXPECT_EQ (readWav (rig.editor->generateAudioFromPattern ({ 0 })).left.size(), 192000u);

    // The empty set: silence of the same length.
    const auto silent = readWav (rig.editor->generateAudioFromPattern ({}));
    EXPECT_EQ (silent.left.size(), 192000u);
    EXPECT_TRUE (allZero (silent.left));
}

TEST (EditorExport, WavIgnoresMuteAndSoloAndPlaysOnlyTheChosenTracks)
{
    ExportRig rig;
    const auto click = constantSample (0.5f, 300);

    // Track 1 muted in the grid and in the engine copy; track 3 soloed in both.
    rig.setCell (1, 0, 1.0f);
    rig.giveSample (1, click);
    rig.grid().rows[1]->setMuted (true);
    rig.editEngineTrack (1, [] (TrackData& t) { t.muted = true; });

    rig.setCell (3, 8, 1.0f);
    rig.giveSample (3, click);
    rig.grid().rows[3]->setSolo (true);
    rig.editEngineTrack (3, [] (TrackData& t) { t.soloed = true; });

    const auto wav = readWav (rig.editor->generateAudioFromPattern ({ 1 }));
    // 2 s at 44100 Hz, since this rig was never prepared.
    ASSERT_EQ (wav.left.size(), 88200u);
    EXPECT_NEAR (firstNonZero (wav.left), 0, 2);                 // the muted, chosen track sounds
    // The scan starts at sample 2000, past the 300-sample click; track 3's step 8 would sound at
    // 44100 (8 steps of 0.125 s).
    EXPECT_EQ (firstNonZero (wav.left, 2000), -1);                // the soloed one does not

    const auto both = readWav (rig.editor->generateAudioFromPattern ({ 1, 3 }));
    EXPECT_NEAR (firstNonZero (both.left, 2000), 44100, 2);
}

TEST (EditorExport, WavUsesTheTrackStatesSoundAndDynamics)
{
    const auto level = constantSample (0.2f, 2000);

    auto peakWith = [&] (const std::function<void (ExportRig&)>& change)
    {
        ExportRig rig;
        rig.setCell (0, 0, 1.0f);
        rig.giveSample (0, level);
        // 0 dB gain and a long decay keep the 2000-sample constant level intact, so the peak
        // reflects only the change under test.
        rig.editor->trackUIStates[0].sampleSettings.gain = 0.0f;
        rig.editor->trackUIStates[0].sampleSettings.decay = 5000.0f;
        change (rig);
        return peakOf (readWav (rig.editor->generateAudioFromPattern ({ 0 })).left);
    };

    const int plain = peakWith ([] (ExportRig&) {});
    ASSERT_GT (plain, 3000);

    // -6.02 dB of gain, or a velocity range topping out at one half, halve the level before
    // the soft clip (which bends a level of 0.2 only slightly).
    const int quieter = peakWith ([] (ExportRig& r) { r.editor->trackUIStates[0].sampleSettings.gain = -6.0206f; });
    const int narrower = peakWith ([] (ExportRig& r) { r.editor->trackUIStates[0].dynamicsSettings.velocityMax = 0.5f; });
    EXPECT_NEAR ((double) quieter / plain, 0.52, 0.03);
    EXPECT_NEAR ((double) narrower / plain, 0.52, 0.03);

    // The engine copy's dynamics and the grid's probability are not used.
    const int unchanged = peakWith ([] (ExportRig& r)
    {
        // All set near or to zero, so any use of them would lower or silence the peak.
        r.editEngineTrack (0, [] (TrackData& t) { t.velocityMax = 0.1f; t.velocityScale = 0.2f; t.steps[0].probability = 0.0f; });
        r.grid().rows[0]->stepButtons[0]->probability = 0.0f;
    });
    EXPECT_EQ (unchanged, plain);
}

TEST (EditorExport, MissingSampleIsDecodedFromItsPathIntoTheTrackState)
{
    ExportRig rig;
    const auto file = writeWavFixture ("hit.wav", 2, 22050.0, 1000, 0.5f);
    ASSERT_TRUE (file.existsAsFile());

    rig.setCell (2, 0, 1.0f);
    rig.setCell (5, 0, 1.0f);
    rig.processor.samplePaths[2] = file.getFullPathName();
    // Track 5 also has a path and active cell, showing that decoding only touches chosen tracks.
    rig.processor.samplePaths[5] = file.getFullPathName();  // not chosen: left alone
    rig.editor->trackUIStates[2].sampleSettings.gain = 0.0f;

    const auto wav = readWav (rig.editor->generateAudioFromPattern ({ 2 }));

    const auto& state = rig.editor->trackUIStates[2];
    EXPECT_EQ (state.sampleData.size(), 2000u);
    EXPECT_EQ (state.numChannels, 2);
    EXPECT_EQ (state.sourceSampleRate, 22050.0);
    EXPECT_NEAR (state.sampleData[0], 0.5f, 1.0e-3f);
    EXPECT_TRUE (rig.editor->trackUIStates[5].sampleData.empty());

    // 1000 frames at 22050 Hz last 2000 frames at 44100: the file's level, not the hi-hat's noise.
    // A steady 0.5 through the soft clip is about 0.65 of full scale.
    EXPECT_NEAR (firstNonZero (wav.left), 0, 2);
    // 0.65 of 32767 is about 21300, within the 800 allowed around 21200.
    EXPECT_NEAR (wav.left[1000], 21200, 800);
    EXPECT_NEAR (wav.left[1900], 21200, 800);
    EXPECT_EQ (firstNonZero (wav.left, 2100), -1);

    // A track state that already holds a sample keeps it.
    rig.giveSample (2, constantSample (0.1f, 10));
    rig.editor->generateAudioFromPattern ({ 2 });
    EXPECT_EQ (rig.editor->trackUIStates[2].sampleData.size(), 10u);
}

TEST (EditorExport, PathsThatCannotBeDecodedLeaveTheSynthesizedVoice)
{
    const auto folder = testing_helpers::getTestHome().getChildFile ("a folder.wav");
    folder.createDirectory();
    const auto garbage = testing_helpers::getTestHome().getChildFile ("garbage.wav");
    garbage.replaceWithText ("not audio at all");

    // A directory, a text file, a missing file, a relative path and a device: each must leave the
    // track state empty and fall back to the synthesized voice.
    for (const juce::String path : { folder.getFullPathName(), garbage.getFullPathName(),
                                      testing_helpers::getTestHome().getChildFile ("gone.wav").getFullPathName(),
                                      juce::String ("relative/hit.wav"), juce::String ("/dev/zero") })
    {
        SCOPED_TRACE (path);
        ExportRig rig;
        rig.setCell (4, 0, 1.0f);
        rig.processor.samplePaths[4] = path;

        const auto wav = readWav (rig.editor->generateAudioFromPattern ({ 4 }));
        EXPECT_TRUE (rig.editor->trackUIStates[4].sampleData.empty());
        EXPECT_EQ (wav.left.size(), 88200u);
        EXPECT_GT (peakOf (wav.left), 1000);  // the tom's own voice
    }
}

TEST (EditorExport, SaveRoadWritesTheProvidersBytes)
{
    ExportRig rig;
    // Given a size so the panel lays out and the snapshots show something.
    rig.editor->setSize (1200, 700);
    rig.setCell (0, 0);
    rig.setCell (0, 8);
    rig.setCell (1, 4, 1.0f);

    auto& panel = *rig.editor->exportPanel;
    panel.saveDirectory = testing_helpers::getTestHome().getChildFile ("Desktop");
    panel.showPanel();
    panel.setVisible (true);
    // Picking the MIDI card decides that confirmSave writes a .mid file.
    panel.midiCard->onClick();
    writePng (*rig.editor, "export-midi-options.png");

    panel.showSaveDialog();
    panel.fileNameEditor.setText ("groove");
    panel.confirmSave();

    const auto midiFile = panel.saveDirectory.getChildFile ("groove.mid");
    ASSERT_TRUE (midiFile.existsAsFile());
    juce::MemoryBlock saved;
    midiFile.loadFileAsData (saved);
    EXPECT_EQ (saved, rig.editor->renderMidiExport (panel.getSelectedTracks()));
    // Steps 0 and 8 of track 0 and step 4 of track 1, at 120 ticks per step, come out merged in
    // time order.
    EXPECT_EQ (noteOnTicks (readNoteTrack (saved)), (std::vector<int> { 0, 480, 960 }));

    panel.showPanel();
    panel.setVisible (true);
    panel.wavCard->onClick();
    writePng (*rig.editor, "export-wav-options.png");
    panel.showSaveDialog();
    panel.fileNameEditor.setText ("groove");
    panel.confirmSave();

    juce::MemoryBlock wavBytes;
    ASSERT_TRUE (panel.saveDirectory.getChildFile ("groove.wav").loadFileAsData (wavBytes));
    // Same size as the unprepared 120 BPM export above, since this rig never set a rate.
    EXPECT_EQ (wavBytes.getSize(), 352904u);
    EXPECT_GT (peakOf (readWav (wavBytes).left), 1000);
}

//==============================================================================
TEST (EditorExportConcurrency, ExportsWhileTheProcessorPlaysLeaveItsOutputUnchanged)
{
    const auto snare = constantSample (0.4f, 3000);

    // Two processors set up alike, each with an open editor; one editor exports while both play.
    struct Side
    {
        KorvaloAudioProcessor p;
        std::unique_ptr<KorvaloNativeEditor> editor;
    };
    // Built alike so the reference's output is what the played one should still produce while its
    // editor exports.
    Side played, reference;
    for (auto* side : { &played, &reference })
    {
        setUpPlayingProcessor (side->p, snare);
        side->editor = std::make_unique<KorvaloNativeEditor> (side->p);
        auto& editor = *side->editor;
        editor.sequencerGrid->setNumSteps (16);
        // Each track gets every fourth step from an offset of t mod 3: track 0 steps 0, 4, 8, 12;
        // track 1 steps 1, 5, 9, 13; track 2 steps 2, 6, 10, 14.
        for (int t = 0; t < numTracks; ++t)
            for (int s = t % 3; s < 16; s += 4)
                editor.sequencerGrid->rows[t]->stepButtons[s]->active = true;
        // Track 1's sample sits in the track state, so the exports use it rather than decoding a
        // path while the processor plays.
        editor.trackUIStates[1].sampleData = snare;
        editor.trackUIStates[1].numChannels = 1;
        editor.trackUIStates[1].sourceSampleRate = 44100.0;
    }

    // The lambda's two exports are what run against the playing processor.
    expectExportsLeaveThePlayingOutputUnchanged (played.p, reference.p, 3, [&]
    {
        EXPECT_EQ (played.editor->generateAudioFromPattern ({ 0, 1, 2, 3, 4, 5, 6 }).getSize(), 352904u);
        EXPECT_GT (played.editor->renderMidiExport ({ 0, 1, 2, 3, 4, 5, 6 }).getSize(), 100u);
    });
}
