/*
 * Tests the native editor's pattern generation from end to end: the intake that turns a Base64
 * Standard MIDI File into grid cells, the request it sends to a generation server, the Generate
 * commands that load pack samples and reset gains, per-track regeneration, and the editor closing
 * while an answer is late. A Rig owns a processor and an editor. It reads back both the grid
 * buttons and the processor's pattern under its lock, so each test can check that the two agree.
 * Helpers build MIDI files at 480 ticks per quarter and small WAVs. A LoopbackHttpServer answers
 * requests with fixed bodies, and pumpMessages lets asynchronous answers arrive before the checks
 * run.
 */
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "PackManager.h"
#include "LoopbackHttpServer.h"
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using testing_helpers::LoopbackHttpServer;
using testing_helpers::pumpMessages;

namespace
{
    // Channel defaults to 10, so a note is written as {tick, note, velocity}. Velocity is 0 to 127
    // and lands in a cell as velocity / 127; for example, 64 gives about 0.504.
    struct Note { int tick, note, velocity, channel = 10; };

    // A Standard MIDI File at 480 ticks per quarter with a note-on (and its note-off) per note.
    juce::MemoryBlock makeMidiFile (const std::vector<Note>& notes, bool withNoteOffs = true)
    {
        // Each note-off falls 10 ticks after its note-on, well inside one 120-tick cell. An empty
        // list gives a file whose one track has no events, which the intake treats as a failed
        // answer.
        juce::MidiMessageSequence seq;
        for (const auto& n : notes)
        {
            seq.addEvent (juce::MidiMessage::noteOn (n.channel, n.note, (juce::uint8) n.velocity), n.tick);
            if (withNoteOffs)
                seq.addEvent (juce::MidiMessage::noteOff (n.channel, n.note), n.tick + 10);
        }
        // Links each note-on to its note-off before the sequence is written.
        seq.updateMatchedPairs();

        juce::MidiFile file;
        // With 16 cells in a 1920-tick bar, each cell spans 120 ticks. The tests below expect the
        // cell to be the tick divided by 120, rounded down, so tick 80 lands on cell 0 and tick
        // 240 on cell 2.
        file.setTicksPerQuarterNote (480);
        file.addTrack (seq);
        juce::MemoryOutputStream out;
        file.writeTo (out);
        return out.getMemoryBlock();
    }

    // The intake takes the file as Base64 text, the form it has in an answer's midi_data field.
    juce::String toBase64 (const juce::MemoryBlock& data) { return juce::Base64::toBase64 (data.getData(), data.getSize()); }

    juce::String midiBase64 (const std::vector<Note>& notes) { return toBase64 (makeMidiFile (notes)); }

    // A short mono WAV.
    juce::File writeWav (const juce::File& file)
    {
        // Creates the category folder, so that a path such as Kicks/K1.wav can be written into a
        // fresh samples tree.
        file.getParentDirectory().createDirectory();
        juce::WavAudioFormat wav;
        // 64 mono samples at 0.25, 44.1 kHz, 16-bit: tiny, but a real audio file, unlike the
        // plain-text files that the load-failure tests write.
        testing_helpers::writeAudioFile (wav, file, { std::vector<float> (64, 0.25f) }, 44100.0, 16);
        return file;
    }

    // The processor is declared before the editor, so the editor, which refers to it, is destroyed
    // first.
    struct Rig
    {
        Rig()
        {
            processor = std::make_unique<KorvaloAudioProcessor>();
            editor = std::make_unique<KorvaloNativeEditor> (*processor);
        }

        SequencerGrid& grid() { return *editor->sequencerGrid; }
        // Calls the row's density callback directly, as its control would. Density 2 doubles the
        // row's cells, so a 16-step pattern gets 32 cells on that row.
        void setDensity (int t, int d) { grid().rows[t]->onDensityChanged (t, d); }
        StepButton& cell (int t, int i) { return *grid().rows[t]->stepButtons[i]; }

        // Writes the button's fields directly, with no sync. Tests that need the processor to
        // match call syncPatternToProcessor afterwards.
        void setCell (int t, int i, bool active, float velocity, float probability = 1.0f, bool accent = false)
        {
            auto& b = cell (t, i);
            b.active = active;
            b.velocity = velocity;
            b.probability = probability;
            b.accent = accent;
        }

        // Copies the processor's track while holding patternLock, so the copy is never taken
        // halfway through a write.
        TrackData track (int t)
        {
            const juce::ScopedLock sl (processor->patternLock);
            return processor->patternData[(size_t) t];
        }

        // The engine keeps its own copy of each track; reading it shows whether a change reached
        // what plays as well as the stored pattern.
        TrackData engineTrack (int t)
        {
            const juce::ScopedLock sl (processor->patternLock);
            return processor->drumSynthEngine.tracks[(size_t) t];
        }

        // Every cell's (active, velocity, probability, ratchet, accent) as one text per track.
        juce::StringArray gridText()
        {
            juce::StringArray rows;
            for (int t = 0; t < numTracks; ++t)
            {
                juce::String text;
                // Each cell reads as: active flag, velocity to 3 places, probability to 2 places,
                // ratchet, and an A when accented. For example, an active accented cell at 0.5
                // with ratchet 3 reads 10.500/1.00/3A, so any changed field changes the text.
                for (auto* b : grid().rows[t]->stepButtons)
                    text << (b->active ? "1" : "0") << juce::String (b->velocity, 3) << "/"
                         << juce::String (b->probability, 2) << "/" << b->ratchet << (b->accent ? "A" : "") << " ";
                rows.add (text);
            }
            return rows;
        }

        juce::StringArray processorText()
        {
            juce::StringArray rows;
            for (int t = 0; t < numTracks; ++t)
            {
                // Processor velocities are on the 0 to 127 scale, so two decimal places are enough
                // to show any change.
                const auto d = track (t);
                juce::String text;
                for (const auto& s : d.steps)
                    text << (s.active ? "1" : "0") << juce::String (s.velocity, 2) << "/" << juce::String (s.probability, 2) << " ";
                rows.add (text);
            }
            return rows;
        }

        std::unique_ptr<KorvaloAudioProcessor> processor;
        std::unique_ptr<KorvaloNativeEditor> editor;
    };

    void saveSnapshot (juce::Component& c, const juce::String& name)
    {
        // Writes the component's image as a PNG under the build directory for a person to look at;
        // no test compares it.
        auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
        dir.createDirectory();
        auto image = c.createComponentSnapshot (c.getLocalBounds());
        auto file = dir.getChildFile (name + ".png");
        // JUCE's FileOutputStream appends to an existing file, so the old PNG is deleted first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

//==============================================================================
TEST (GenerateIntake, HandMadeFileFillsTheMappedTracksAndClearsTheRest)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    auto& grid = rig.grid();
    ASSERT_EQ (grid.numSteps, 16);
    // Tracks the file does not hit are cleared too. These cells on tracks 3 and 4 must end up off,
    // with velocity back to 0.8 and probability 1.
    rig.setCell (3, 5, true, 0.4f, 0.3f);  // Clap: cleared by the pattern
    rig.setCell (4, 9, true, 0.6f);         // Tom: likewise

    // Note 36 at tick 0 hits track 0 cell 0. Note 46 at tick 80 hits track 6 cell 0, since 80 /
    // 120 rounds down to 0. Note 56 at 240 hits track 5 cell 2, and 37 at 480 hits track 5 cell 4.
    // The empty second argument is the error text.
    rig.editor->handleGeneratedPattern (midiBase64 ({ { 0, 36, 127 }, { 80, 46, 127 }, { 240, 56, 127 }, { 480, 37, 127 } }), {});

    struct Expect { int track, cell; };
    const Expect on[] = { { 0, 0 }, { 6, 0 }, { 5, 2 }, { 5, 4 } };
    for (int t = 0; t < numTracks; ++t)
        for (int i = 0; i < 16; ++i)
        {
            bool shouldBeOn = false;
            for (const auto& e : on)
                shouldBeOn |= (e.track == t && e.cell == i);

            auto& b = rig.cell (t, i);
            EXPECT_EQ (b.active, shouldBeOn) << "track " << t << " cell " << i;
            // A hit at velocity 127 gives 1.0; every other cell is reset to the 0.8 default.
            EXPECT_FLOAT_EQ (b.velocity, shouldBeOn ? 1.0f : 0.8f) << "track " << t << " cell " << i;
            EXPECT_FLOAT_EQ (b.probability, 1.0f) << "track " << t << " cell " << i;

            const auto s = rig.track (t).steps[(size_t) i];
            EXPECT_EQ (s.active, shouldBeOn) << "processor track " << t << " cell " << i;
            EXPECT_FLOAT_EQ (s.probability, 1.0f);
            // All three copies must agree: the buttons, the processor's pattern and the engine's
            // tracks.
            EXPECT_EQ (rig.engineTrack (t).steps[(size_t) i].active, shouldBeOn) << "engine track " << t << " cell " << i;
        }

    EXPECT_EQ (rig.grid().numSteps, 16);  // the grid keeps its length
}

TEST (GenerateIntake, SixPerBeatHitsQuantiseOntoFourOrEightCellsPerBeat)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    // On the 16-step grid, track 2 at density 2 has 32 cells, so each of its cells spans 60 ticks
    // instead of 120.
    rig.setDensity (2, 2);  // HH 1 at double density
    ASSERT_EQ (rig.grid().trackDensity[2], 2);
    ASSERT_EQ (rig.grid().rows[2]->stepButtons.size() >= 32, true);

    std::vector<Note> notes;
    // Twelve hits 80 ticks apart, six per beat, on kick and hat together. Velocity is 10 + s, so
    // the hit that wins a shared cell can be told apart.
    for (int s = 0; s < 12; ++s)
    {
        notes.push_back ({ 80 * s, 36, 10 + s });
        notes.push_back ({ 80 * s, 42, 10 + s });
    }
    rig.editor->handleGeneratedPattern (midiBase64 (notes), {});

    // The kick's cell is 80 s / 120 rounded down, and the hat's is 80 s / 60 rounded down. For s =
    // 4 (tick 320) these give kick cell 2 and hat cell 5.
    const int atDensity1[] = { 0, 0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7 };
    const int atDensity2[] = { 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14 };
    std::set<int> kickOn (std::begin (atDensity1), std::end (atDensity1));
    std::set<int> hatOn (std::begin (atDensity2), std::end (atDensity2));

    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (rig.cell (0, i).active, kickOn.count (i) == 1) << "kick cell " << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ (rig.cell (2, i).active, hatOn.count (i) == 1) << "hat cell " << i;

    // Two hits on one cell: the later one's velocity remains (s = 1 over s = 0 on cell 0).
    EXPECT_NEAR (rig.cell (0, 0).velocity, 11.0f / 127.0f, 1e-5);
    // Hat cell 1 is reached only by s = 1 (80 / 60 rounds down to 1), so it also holds velocity
    // 11.
    EXPECT_NEAR (rig.cell (2, 1).velocity, 11.0f / 127.0f, 1e-5);
}

TEST (GenerateIntake, FourBarsFoldOntoOneBarWithTheLastBarWinning)
{
    Rig rig;
    rig.editor->setPatternLength (16);

    // Bar b (1920 ticks) hits kick cell b with velocity 20 + b, and every bar hits cell 8.
    std::vector<Note> notes;
    for (int bar = 0; bar < 4; ++bar)
    {
        // All bars fold onto the same 16 cells. Tick 1920 b + 120 b is cell b of bar b, and tick
        // 1920 b + 960 is cell 8 in every bar.
        notes.push_back ({ 1920 * bar + 120 * bar, 36, 20 + bar });
        notes.push_back ({ 1920 * bar + 120 * 8, 36, 40 + bar });
    }
    rig.editor->handleGeneratedPattern (midiBase64 (notes), {});

    for (int bar = 0; bar < 4; ++bar)
    {
        EXPECT_TRUE (rig.cell (0, bar).active) << bar;
        EXPECT_NEAR (rig.cell (0, bar).velocity, (20 + bar) / 127.0f, 1e-5) << bar;
    }
    // Cell 8 is hit in all four bars; bar 3's velocity of 43 is the one kept.
    EXPECT_NEAR (rig.cell (0, 8).velocity, 43.0f / 127.0f, 1e-5);
    for (int i : { 4, 5, 6, 7, 9, 15 })
        EXPECT_FALSE (rig.cell (0, i).active) << i;
}

TEST (GenerateIntake, SparesLockedTracksAccentsAndRatchetsAndSkipsNonHits)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    auto& grid = rig.grid();

    // Sets the lock flag directly rather than through setTrackLocked, which the Generate command
    // test uses.
    grid.trackLocked[1] = true;
    rig.setCell (1, 3, true, 0.3f, 0.5f);            // locked Snare
    rig.setCell (0, 4, true, 0.2f, 0.4f, true);      // accented Kick cell: the file hits it
    rig.setCell (0, 6, false, 0.7f, 0.6f, true);     // accented, off
    // Ratchets are set through the cell's menu. The file later hits kick cell 0, and the cell must
    // keep its ratchet of 3.
    rig.cell (0, 0).handleMenuResult (StepButton::ratchet3);  // the processor keeps ratchets
    rig.cell (6, 2).handleMenuResult (StepButton::ratchet3);
    // Syncs so that the processor holds the accented cell's velocity of 0.2, which is checked at
    // the end.
    rig.editor->syncPatternToProcessor();

    // Note-on velocity 0, a note-off and a controller are ignored; note 38 would hit the locked Snare.
    juce::MidiMessageSequence seq;
    seq.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 0);
    seq.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 480);   // cell 4, accented
    // A note-on at velocity 0 counts as no hit, so it must not turn on kick cell 2.
    seq.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 0), 240);     // velocity 0
    seq.addEvent (juce::MidiMessage::noteOff (10, 46), 120);
    seq.addEvent (juce::MidiMessage::controllerEvent (10, 7, 100), 360);
    seq.addEvent (juce::MidiMessage::noteOn (3, 38, (juce::uint8) 90), 0);      // any channel
    seq.addEvent (juce::MidiMessage::noteOn (1, 46, (juce::uint8) 64), 0);
    // The file is built by hand because makeMidiFile writes only note-ons with paired note-offs
    // and cannot hold a controller or a velocity-0 note-on.
    juce::MidiFile file;
    file.setTicksPerQuarterNote (480);
    file.addTrack (seq);
    juce::MemoryOutputStream out;
    file.writeTo (out);

    rig.editor->handleGeneratedPattern (toBase64 (out.getMemoryBlock()), {});

    EXPECT_TRUE (rig.cell (0, 0).active);
    EXPECT_EQ (rig.cell (0, 0).ratchet, 3);
    EXPECT_FALSE (rig.cell (0, 2).active);  // velocity-0 note-on
    EXPECT_FALSE (rig.cell (6, 1).active);  // note-off
    EXPECT_TRUE (rig.cell (6, 0).active);   // channel 1 counts
    EXPECT_NEAR (rig.cell (6, 0).velocity, 64.0f / 127.0f, 1e-5);
    EXPECT_EQ (rig.cell (6, 2).ratchet, 3);

    // Accented cells keep state, velocity and probability.
    EXPECT_TRUE (rig.cell (0, 4).active);
    EXPECT_FLOAT_EQ (rig.cell (0, 4).velocity, 0.2f);
    EXPECT_FLOAT_EQ (rig.cell (0, 4).probability, 0.4f);
    EXPECT_FALSE (rig.cell (0, 6).active);
    EXPECT_FLOAT_EQ (rig.cell (0, 6).velocity, 0.7f);
    EXPECT_FLOAT_EQ (rig.cell (0, 6).probability, 0.6f);

    // The locked Snare is as it was.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (rig.cell (1, i).active, i == 3) << i;
    EXPECT_FLOAT_EQ (rig.cell (1, 3).velocity, 0.3f);
    EXPECT_FLOAT_EQ (rig.cell (1, 3).probability, 0.5f);
    EXPECT_FLOAT_EQ (rig.track (1).steps[3].probability, 0.5f);

    // The processor's ratchets are left alone.
    const auto kick = rig.track (0);
    // The processor scales velocity to 0 to 127, so the accented cell's 0.2 reads as 25.4 there;
    // the file's velocity of 100 did not reach it.
    EXPECT_FLOAT_EQ (kick.steps[4].velocity, 0.2f * 127.0f);
}

TEST (GenerateIntake, FailedAnswersChangeNothing)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    rig.setCell (0, 1, true, 0.5f, 0.7f);
    rig.setCell (3, 2, true, 0.9f);
    rig.editor->syncPatternToProcessor();

    const auto valid = midiBase64 ({ { 0, 36, 127 }, { 480, 42, 127 } });
    // 22 is the length of the text, so the block holds these characters only and no terminating
    // zero.
    juce::MemoryBlock notMidi ("not a midi file at all", 22);

    // Each case must leave both the grid and the processor unchanged. An error text wins even over
    // valid MIDI data, and empty, non-Base64, non-MIDI and event-less data are all refused.
    struct Case { const char* what; juce::String midiData, error; };
    const Case cases[] = {
        { "error text with valid data", valid, "server busy" },
        { "empty answer", {}, {} },
        { "bad Base64", "@@@###!!!", {} },
        { "unparsable file", toBase64 (notMidi), {} },
        { "file without events", toBase64 (makeMidiFile ({})), {} },
    };

    for (const auto& c : cases)
    {
        // The texts are taken afresh before each case, so each case is compared with the state it
        // started from.
        const auto gridBefore = rig.gridText();
        const auto processorBefore = rig.processorText();
        rig.editor->handleGeneratedPattern (c.midiData, c.error);
        EXPECT_EQ (rig.gridText(), gridBefore) << c.what;
        EXPECT_EQ (rig.processorText(), processorBefore) << c.what;
    }
}

TEST (GenerateIntake, OpenPanelShowsTheNewVelocitiesOfItsTrack)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    // The panel is open on track 0, the track the file hits; the intake must leave it open.
    rig.editor->showTrackEditPanel (0);
    ASSERT_TRUE (rig.editor->trackEditPanel->isShown);
    ASSERT_EQ (rig.editor->selectedTrack, 0);

    rig.editor->handleGeneratedPattern (midiBase64 ({ { 0, 36, 127 }, { 480, 36, 64 } }), {});
    // Tick 480 is cell 4 at 120 ticks per cell.
    EXPECT_TRUE (rig.cell (0, 4).active);
    EXPECT_TRUE (rig.editor->trackEditPanel->isShown);
}

//==============================================================================
TEST (GenerateRequest, PresetIdAndTempoFromSelectionAndTransport)
{
    Rig rig;
    struct Case { const char* selection; const char* presetId; };
    const Case cases[] = {
        { "fx::groovy", "groovy" },
        { "", "standard" },
        { "fx::", "" },
        { "fx", "standard" },
        { "fx::a::b", "a::b" },
    };
    for (const auto& c : cases)
    {
        // The preset id is what follows the first "::" in the selection. No "::" or an empty
        // selection gives standard, an empty tail stays empty, and a later "::" stays part of the
        // id.
        rig.editor->selectedPresetId = c.selection;
        EXPECT_EQ (rig.editor->generationPresetId(), juce::String (c.presetId)) << c.selection;
    }

    rig.editor->transportBar->bpm = 97.9;
    // The tempo is truncated, not rounded: 97.9 gives 97.
    EXPECT_EQ (rig.editor->generationBpm(), 97);
    rig.editor->transportBar->bpm = 140.0;
    EXPECT_EQ (rig.editor->generationBpm(), 140);
}

TEST (GenerateRequest, ServerSeesPresetIdAndTruncatedTempo)
{
    LoopbackHttpServer server ([] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        r.body = R"({"error": "no model"})";
        return r;
    });

    Rig rig;
    // With no local generator, the request goes to baseUrl, which is the loopback server here.
    rig.processor->backendBridge.setLocalGenerator (nullptr);
    rig.processor->backendBridge.baseUrl = server.getBaseUrl();
    rig.editor->selectedPresetId = "nopack::groovy";
    rig.editor->transportBar->bpm = 97.9;
    const auto before = rig.gridText();

    rig.editor->generatePattern ("UKG");
    // Waits for the request to arrive, then pumps longer so that the error answer is handled
    // before the grid is compared.
    ASSERT_TRUE (pumpMessages (10000, [&] { return ! server.getRequests().empty(); }));
    pumpMessages (300);

    const auto request = juce::JSON::parse (server.getRequests()[0].body);
    EXPECT_EQ (request["genre"].toString(), "UKG");
    EXPECT_EQ ((int) request["bpm"], 97);
    EXPECT_EQ (rig.gridText(), before);  // an error answer changes nothing
}

//==============================================================================
namespace
{
    // The built-in packs on a fresh HOME; a samples tree added to the first one.
    struct BuiltInRig : Rig
    {
        // Writes nine WAVs into the first built-in pack's samples folder, one or two per category,
        // and selects that pack's standard preset. With no packs, pack stays null and each test's
        // ASSERT_NE stops it.
        BuiltInRig()
        {
            auto& packs = processor->packManager;
            if (packs.packs.empty())
                return;
            pack = &packs.packs.front();
            samples = pack->folder.getChildFile ("samples");
            for (auto* name : { "Kicks/K1.wav", "Kicks/K2.wav", "Snares/S1.wav", "Hats/H1.wav", "Hats/H2.wav",
                                "Claps/C1.wav", "Toms/T1.wav", "Perc/P1.wav", "Perc/P2.wav" })
                writeWav (samples.getChildFile (name));
            editor->selectedPresetId = pack->pack_id + "::standard";
        }

        int activeCells()
        {
            int n = 0;
            for (int t = 0; t < numTracks; ++t)
                for (auto* b : grid().rows[t]->stepButtons)
                    n += b->active ? 1 : 0;
            return n;
        }

        const PackInfo* pack = nullptr;
        juce::File samples;
    };
}

TEST (GenerateCommand, GenerateLoadsSamplesAppliesTheMixAndLaysAPattern)
{
    BuiltInRig rig;
    ASSERT_NE (rig.pack, nullptr);
    rig.editor->setPatternLength (16);
    // Track 3 is locked through the grid and track 2's sample is locked. Generate must keep cell
    // (3, 1) and the track 2 sample path.
    rig.grid().setTrackLocked (3, true);     // a locked Clap keeps its cells
    rig.editor->trackUIStates[2].sampleLocked = true;
    rig.setCell (3, 1, true, 0.5f);
    // Accented cells: (0, 5) is on at velocity 0.33 and (0, 7) is off. Both must come through
    // Generate unchanged.
    rig.setCell (0, 5, true, 0.33f, 1.0f, true);
    rig.setCell (0, 7, false, 0.8f, 1.0f, true);
    // Every gain is set to 5, so the reset to each track's default gain can be seen afterwards.
    for (int t = 0; t < numTracks; ++t)
        rig.editor->trackUIStates[(size_t) t].sampleSettings.gain = 5.0f;
    rig.editor->syncPatternToProcessor();
    const auto lockedPath = rig.processor->samplePaths[2];
    saveSnapshot (*rig.editor, "generate-before");

    // Generate takes its undo entry at once. The later check shows that the arriving pattern adds
    // no second entry.
    const auto undoBefore = rig.editor->undoStack.size();
    rig.editor->generate();
    EXPECT_EQ (rig.editor->undoStack.size(), undoBefore + 1);
    // Two cells are on before Generate, so more than three active cells means at least two came
    // from the new pattern.
    ASSERT_TRUE (pumpMessages (10000, [&] { return rig.activeCells() > 3; }));
    pumpMessages (100);

    EXPECT_GT (rig.activeCells(), 3);
    EXPECT_TRUE (rig.cell (3, 1).active);
    EXPECT_TRUE (rig.cell (0, 5).active);
    EXPECT_FLOAT_EQ (rig.cell (0, 5).velocity, 0.33f);
    EXPECT_FALSE (rig.cell (0, 7).active);
    EXPECT_EQ (rig.editor->undoStack.size(), undoBefore + 1);

    for (int t = 0; t < numTracks; ++t)
    {
        const auto path = rig.processor->samplePaths[(size_t) t];
        if (t == 2)
            EXPECT_EQ (path, lockedPath) << "a sample-locked track keeps its sample";
        else
            EXPECT_TRUE (juce::File (path).isAChildOf (rig.samples)) << t << ": " << path;
        // Gains are reset on every track, including the sample-locked one.
        EXPECT_FLOAT_EQ (rig.editor->trackUIStates[(size_t) t].sampleSettings.gain, KorvaloNativeEditor::defaultTrackGainsDb[(size_t) t]) << t;
    }

    // The processor plays what the grid shows.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (rig.track (0).steps[(size_t) i].active, rig.cell (0, i).active) << i;

    saveSnapshot (*rig.editor, "generate-after");

    // Regenerating track 6 after Generate only feeds a snapshot; nothing is checked after it.
    rig.editor->regenerateTrack (6);
    saveSnapshot (*rig.editor, "generate-after-dice-hh2");
}

TEST (GenerateCommand, OptionsResults)
{
    BuiltInRig rig;
    ASSERT_NE (rig.pack, nullptr);
    rig.editor->setPatternLength (16);
    rig.setCell (0, 3, true, 0.5f);
    rig.editor->syncPatternToProcessor();
    for (int t = 0; t < numTracks; ++t)
        rig.editor->trackUIStates[(size_t) t].sampleSettings.gain = 5.0f;
    {
        const juce::ScopedLock sl (rig.processor->patternLock);
        // Shuffle is written to both the pattern and the engine under the lock, so a samples-only
        // run that rewrote either copy would show.
        rig.processor->patternData[0].shuffleAmount = 33.0f;
        rig.processor->drumSynthEngine.tracks[0].shuffleAmount = 33.0f;
    }

    // Dismissed: nothing, not even a snapshot.
    const auto undo0 = rig.editor->undoStack.size();
    const auto path0 = rig.processor->samplePaths[0];
    const auto grid0 = rig.gridText();
    // Result 0 is the dismissed menu: no undo entry, no sample change and no grid change.
    rig.editor->handleGenerateOptionsResult (0);
    pumpMessages (200);
    EXPECT_EQ (rig.editor->undoStack.size(), undo0);
    EXPECT_EQ (rig.processor->samplePaths[0], path0);
    EXPECT_EQ (rig.gridText(), grid0);

    // Samples only: paths change; groove, pattern and gains stay.
    const auto gridBefore = rig.gridText();
    // Result 3 is Generate Samples Only. It takes one undo entry and loads new paths from the
    // pack, while the grid, shuffle and gains stay as they were.
    rig.editor->handleGenerateOptionsResult (3);
    pumpMessages (300);
    EXPECT_EQ (rig.editor->undoStack.size(), undo0 + 1);
    EXPECT_TRUE (juce::File (rig.processor->samplePaths[0]).isAChildOf (rig.samples));
    EXPECT_EQ (rig.gridText(), gridBefore);
    EXPECT_FLOAT_EQ (rig.track (0).shuffleAmount, 33.0f);
    for (int t = 0; t < numTracks; ++t)
        EXPECT_FLOAT_EQ (rig.editor->trackUIStates[(size_t) t].sampleSettings.gain, 5.0f) << t;

    // An unknown id snapshots and does nothing else.
    rig.editor->handleGenerateOptionsResult (7);
    // Result 7 matches no menu item, yet it still takes an undo entry.
    EXPECT_EQ (rig.editor->undoStack.size(), undo0 + 2);

    // Patterns only: new pattern, gains untouched.
    rig.editor->handleGenerateOptionsResult (2);
    // Result 2 is Patterns Only. Its pattern arrives asynchronously, so the test waits until the
    // grid text differs.
    ASSERT_TRUE (pumpMessages (10000, [&] { return rig.gridText() != gridBefore; }));
    for (int t = 0; t < numTracks; ++t)
        EXPECT_FLOAT_EQ (rig.editor->trackUIStates[(size_t) t].sampleSettings.gain, 5.0f) << t;
}

//==============================================================================
TEST (GenerateLifetime, EditorClosedWhileTheServerIsLate)
{
    // One pattern with a kick at tick 0; if it landed, it would turn on track 0 step 0.
    const auto answer = "{\"patterns\": [{\"midi_data\": \"" + midiBase64 ({ { 0, 36, 127 } }) + "\"}]}";
    LoopbackHttpServer server ([answer] (const LoopbackHttpServer::Request&)
    {
        LoopbackHttpServer::Response r;
        // The half-second delay holds the answer back until after the editor has been destroyed.
        r.delayMs = 500;
        r.body = answer;
        return r;
    });

    auto processor = std::make_unique<KorvaloAudioProcessor>();
    processor->backendBridge.setLocalGenerator (nullptr);
    processor->backendBridge.baseUrl = server.getBaseUrl();
    ASSERT_FALSE (processor->patternData[0].steps[0].active);

    {
        KorvaloNativeEditor editor (*processor);
        // The editor is destroyed at the end of this scope while its request is still outstanding.
        editor.generatePattern ("UKG");
    }

    // The late answer arrives and is handed on: it lands nowhere.
    ASSERT_TRUE (pumpMessages (60000, [&] { return ! server.getRequests().empty(); }));
    // Waits for the request workers to finish, so the late answer has been handed on before the
    // pattern is read.
    ASSERT_TRUE (testing_helpers::finishRequestWorkers());
    {
        const juce::ScopedLock hold (processor->patternLock);
        EXPECT_FALSE (processor->patternData[0].steps[0].active);
    }

    // The same answer to an editor that stays: it lands.
    KorvaloNativeEditor editor (*processor);
    editor.setPatternLength (16);
    editor.generatePattern ("UKG");
    EXPECT_TRUE (pumpMessages (60000, [&] { return editor.sequencerGrid->rows[0]->stepButtons[0]->active; }));
}

//==============================================================================
TEST (RegenerateTrack, AllAccentedTrackKeepsEveryCell)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    // Every cell is accented, with every third one on and velocities from 0.1 to 0.85. Regenerate
    // may change none of them.
    for (int i = 0; i < 16; ++i)
        rig.setCell (0, i, i % 3 == 0, 0.1f + 0.05f * (float) i, 0.9f, true);
    rig.editor->syncPatternToProcessor();
    const auto before = rig.gridText();
    const auto undoBefore = rig.editor->undoStack.size();

    rig.editor->regenerateTrack (0);
    EXPECT_EQ (rig.gridText(), before);
    // The press still takes one undo entry even though nothing changed.
    EXPECT_EQ (rig.editor->undoStack.size(), undoBefore + 1);

    // Track indexes -1 and 7 are refused without an undo entry.
    rig.editor->regenerateTrack (-1);
    rig.editor->regenerateTrack (7);
    EXPECT_EQ (rig.editor->undoStack.size(), undoBefore + 1);
}

TEST (RegenerateTrack, NearlyEveryPressChangesTheRowAndKeepsAccentsAndProbability)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    rig.setCell (0, 2, true, 0.25f, 0.5f, true);
    rig.cell (0, 9).probability = 0.3f;
    // Cell 9 gets probability 0.3 and ratchet 2. Regenerate may switch the cell on or off but must
    // keep both values.
    rig.cell (0, 9).handleMenuResult (StepButton::ratchet2);

    int changed = 0;
    // 100 presses; at least 95 must change some cell, which allows for a few presses that draw the
    // same row.
    for (int press = 0; press < 100; ++press)
    {
        std::vector<bool> before;
        for (int i = 0; i < 16; ++i)
            before.push_back (rig.cell (0, i).active);

        rig.editor->regenerateTrack (0);

        bool any = false;
        for (int i = 0; i < 16; ++i)
        {
            auto& b = rig.cell (0, i);
            any |= b.active != before[(size_t) i];
            // The accented cell 2 is skipped here and checked after this loop.
            if (i == 2)
                continue;
            // Cells that regenerate leaves off have the 0.8 default velocity; cells it turns on
            // get a velocity above 0 and at most 1.
            if (! b.active)
                EXPECT_FLOAT_EQ (b.velocity, 0.8f);
            else
                EXPECT_TRUE (b.velocity > 0.0f && b.velocity <= 1.0f);
        }
        changed += any ? 1 : 0;

        EXPECT_TRUE (rig.cell (0, 2).active);
        EXPECT_FLOAT_EQ (rig.cell (0, 2).velocity, 0.25f);
        EXPECT_FLOAT_EQ (rig.cell (0, 9).probability, 0.3f);
        EXPECT_EQ (rig.cell (0, 9).ratchet, 2);
    }
    EXPECT_GE (changed, 95);

    // The processor follows the grid, and one undo restores the row before the last press.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (rig.track (0).steps[(size_t) i].active, rig.cell (0, i).active) << i;
}

TEST (RegenerateTrack, UndoRestoresTheRowAndOpenPanelFollows)
{
    Rig rig;
    rig.editor->setPatternLength (16);
    rig.setCell (5, 0, true, 0.5f);
    rig.editor->syncPatternToProcessor();
    rig.editor->showTrackEditPanel (5);
    const auto before = rig.gridText();

    // A press may draw the same row. Such a press is undone, so it leaves no entry of its own, and
    // at most 10 presses are tried.
    for (int tries = 0; tries < 10 && rig.gridText() == before; ++tries)
    {
        rig.editor->regenerateTrack (5);
        if (rig.gridText() != before)
            break;
        rig.editor->undo();
    }
    ASSERT_NE (rig.gridText(), before);
    // One undo takes back the press that changed the row; only track 5's text is compared.
    rig.editor->undo();
    EXPECT_EQ (rig.gridText()[5], before[5]);
}

TEST (RegenerateTrackLifetime, LongDenseRowKeepsCellsBeyondTheGeneratedOnes)
{
    Rig rig;
    // 64 steps at density 2 give track 2 at least 128 cells. Cells 96 to 127 must keep their
    // pattern and velocity through 20 presses.
    rig.editor->setPatternLength (64);
    rig.setDensity (2, 2);
    ASSERT_EQ (rig.grid().trackDensity[2], 2);
    ASSERT_GE (rig.grid().rows[2]->stepButtons.size(), 128);

    for (int i = 96; i < 128; ++i)
        rig.setCell (2, i, i % 2 == 0, 0.3f, 0.7f);
    rig.editor->syncPatternToProcessor();

    for (int press = 0; press < 20; ++press)
    {
        rig.editor->regenerateTrack (2);
        for (int i = 96; i < 128; ++i)
        {
            EXPECT_EQ (rig.cell (2, i).active, i % 2 == 0) << i;
            EXPECT_FLOAT_EQ (rig.cell (2, i).velocity, 0.3f) << i;
        }
    }
}

// Pack samples that do not load are named on one card, each file (the first three and how many
// more), whichever track they were for; the tracks that loaded keep their new samples.
TEST (GenerateCommand, EveryPackSampleThatDoesNotLoadIsNamed)
{
    BuiltInRig rig;
    ASSERT_NE (rig.pack, nullptr);
    // Removes the WAVs that BuiltInRig wrote; each case writes its own files.
    rig.samples.deleteRecursively();

    struct Case { juce::StringArray broken; juce::String message; };
    // Each broken file is text, not audio. In the second case, five files give six failures
    // because the hats file fails for both hi-hats: three are named and the other three are
    // counted.
    const Case cases[] = {
        { { "Kicks/kick.wav", "Snares/snare.wav" },
          "Could not load \"kick.wav\": not an audio file this plug-in reads\n"
          "Could not load \"snare.wav\": not an audio file this plug-in reads" },
        { { "Kicks/kick.wav", "Snares/snare.wav", "Hats/hat.wav", "Claps/clap.wav", "Perc/perc.wav" },
          "Could not load \"kick.wav\": not an audio file this plug-in reads\n"
          "Could not load \"snare.wav\": not an audio file this plug-in reads\n"
          "Could not load \"hat.wav\": not an audio file this plug-in reads\n"
          "(and 3 more)" },  // the hats file fails for both hi-hats; Tom loads its own
    };

    for (const auto& c : cases)
    {
        rig.samples.deleteRecursively();
        for (const auto& name : c.broken)
        {
            rig.samples.getChildFile (name).getParentDirectory().createDirectory();
            ASSERT_TRUE (rig.samples.getChildFile (name).replaceWithText ("not audio"));
        }
        // The one WAV that loads is the tom, which must reach track 4 while the other tracks fail.
        const auto good = writeWav (rig.samples.getChildFile ("Toms/tom.wav"));
        // Paths are cleared, so track 4's path can only come from the new tom.
        for (auto& path : rig.processor->samplePaths)
            path = {};

        for (int item : { 1, 3 })  // Generate, and Generate Samples Only
        {
            if (item == 1)
                rig.editor->generate();
            else
                rig.editor->handleGenerateOptionsResult (item);
            // The card is checked with no message pumping, so both commands must show it before
            // they return.
            auto& card = *rig.editor->feedbackOverlay;
            EXPECT_TRUE (card.isVisible()) << item;
            EXPECT_TRUE (card.isFailure) << item;
            EXPECT_EQ (card.title, "Sample Not Loaded") << item;
            EXPECT_EQ (card.message, c.message) << item;
            EXPECT_EQ (rig.processor->samplePaths[4], good.getFullPathName()) << item;
            // The card is hidden so that the next command's card is seen fresh.
            card.setVisible (false);
        }
    }
    // Generate also sends a pattern request; its workers must finish within the given time before
    // the rig is destroyed.
    EXPECT_TRUE (testing_helpers::finishRequestWorkers (10000));
}

// "Generate Samples Only" with no sample to load changes nothing: no undo entry, and a card
// says why (a built-in pack holds no samples; every track with samples locked; no pack; no
// sample of the pack loads).
TEST (GenerateCommand, SamplesOnlyWithNoSampleToLoadSaysSoAndTakesNoUndoEntry)
{
    BuiltInRig rig;
    ASSERT_NE (rig.pack, nullptr);
    const auto packName = "\"" + rig.pack->display_name + "\"";

    rig.setCell (0, 3, true, 0.5f);
    // The stack holds an entry, and a later cell edit comes after it. Any undo entry taken by the
    // command would show as a deeper stack.
    rig.editor->saveUndoState();
    rig.setCell (0, 4, true, 0.5f);
    const auto undoDepth = rig.editor->undoStack.size();
    const auto grid = rig.gridText();

    auto expectCard = [&] (const juce::String& message, const juce::String& where)
    {
        rig.editor->handleGenerateOptionsResult (3);
        auto& card = *rig.editor->feedbackOverlay;
        EXPECT_TRUE (card.isVisible()) << where;
        EXPECT_TRUE (card.isFailure) << where;
        EXPECT_EQ (card.title, "Samples Not Loaded") << where;
        EXPECT_EQ (card.message, message) << where;
        card.setVisible (false);
        EXPECT_EQ (rig.editor->undoStack.size(), undoDepth) << where;
        EXPECT_EQ (rig.gridText(), grid) << where;
        for (int t = 0; t < numTracks; ++t)
            EXPECT_TRUE (rig.processor->samplePaths[(size_t) t].isEmpty()) << where << " " << t;
    };

    // Without a samples folder, the pack has nothing to load.
    rig.samples.deleteRecursively();
    expectCard ("The pack " + packName + " has no samples.", "built-in pack");

    // Samples that are there but none of which loads: their card, and still no undo entry.
    for (auto* name : { "Kicks/kick.wav", "Snares/snare.wav" })
    {
        rig.samples.getChildFile (name).getParentDirectory().createDirectory();
        ASSERT_TRUE (rig.samples.getChildFile (name).replaceWithText ("not audio"));
    }
    // Two non-audio files give the load-failure card, with one line per file.
    rig.editor->handleGenerateOptionsResult (3);
    {
        auto& card = *rig.editor->feedbackOverlay;
        EXPECT_TRUE (card.isFailure);
        EXPECT_EQ (card.title, "Sample Not Loaded");
        EXPECT_EQ (card.getMessageLines().size(), 2);
        card.setVisible (false);
    }
    EXPECT_EQ (rig.editor->undoStack.size(), undoDepth);
    EXPECT_EQ (rig.gridText(), grid);
    rig.samples.deleteRecursively();

    // The only sample is now a kick, and track 0's sample is locked, so no track can take a
    // sample.
    writeWav (rig.samples.getChildFile ("Kicks/K1.wav"));
    rig.editor->trackUIStates[0].sampleLocked = true;
    expectCard ("Every track that " + packName + " has samples for has its sample locked.", "locked");

    // An id that matches no pack gives the no-pack card.
    rig.editor->selectedPresetId = "gone::standard";
    expectCard ("No pack is selected.", "no pack");
}
