/*
 * Tests the native editor's pattern menu: saving, loading and deleting pattern JSON files in the
 * user presets folder, how partial or malformed documents are applied field by field, and the
 * layout, input handling and drawing of the save dialog and feedback cards, first off screen and
 * then on a real desktop window. Each test builds an EditorRig, which owns a processor and an
 * editor and records OK/Cancel questions instead of showing them, so a test answers by calling the
 * stored callback. The rig also records every file under the test home when it is built, so
 * filesUnderHome reports only the files the test itself caused. Menu picks go through
 * handlePatternsMenuResult, with ids from PatternFiles::MenuIds built from the same listing, as a
 * real menu choice would.
 */
#include "PluginEditor_Native.h"
#include "Theme.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include "PluginProcessor.h"
#include "PatternFiles.h"
#include "FileNames.h"
#include "PlatformPaths.h"
#include "JsonWriter.h"
#include "TestHelpers.h"
#include "StatusTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <unistd.h>

namespace
{
    // Every file below the test's home, as paths relative to it.
    juce::StringArray allFilesUnderHome()
    {
        juce::StringArray names;
        const auto home = testing_helpers::getTestHome();
        // The search is recursive, so files in nested folders such as the presets folder are
        // included, each named by its path relative to the home.
        for (const auto& f : home.findChildFiles (juce::File::findFiles, true, "*"))
            names.add (f.getRelativePathFrom (home));
        names.sort (false);
        return names;
    }

    // Files below the home that were not there when the editor had opened (the processor
    // installs its packs there first).
    juce::StringArray baselineFiles;

    // Each EditorRig overwrites baselineFiles when it is built, so in a test with two rigs the
    // later rig's baseline is the one that counts.
    juce::StringArray filesUnderHome()
    {
        auto names = allFilesUnderHome();
        for (auto& old : baselineFiles)
            names.removeString (old);
        return names;
    }

    // True when no sibling that is not always on top lies in front of the component.
    bool isFrontMost (juce::Component& c)
    {
        // The parent must not be null. Children with higher indexes lie in front, so only the
        // siblings after c are checked, and always-on-top ones are skipped.
        auto* parent = c.getParentComponent();
        for (int i = parent->getIndexOfChildComponent (&c) + 1; i < parent->getNumChildComponents(); ++i)
            if (! parent->getChildComponent (i)->isAlwaysOnTop())
                return false;
        return true;
    }

    // One question the editor asked; calling answer with true stands for OK and with false for
    // Cancel.
    struct Question
    {
        juce::String title, message;
        std::function<void (bool)> answer;
    };

    struct EditorRig
    {
        // Declared before the editor so that it is destroyed after it, since the editor is built
        // on this processor.
        KorvaloAudioProcessor processor;
        std::unique_ptr<KorvaloNativeEditor> editor;
        std::vector<Question> questions;

        // The question hook is replaced right after construction, so every question asked later
        // lands in questions. The baseline is taken last, once the processor and editor have
        // written whatever they write on creation.
        EditorRig()
        {
            editor = std::make_unique<KorvaloNativeEditor> (processor);
            editor->okCancelQuestion = [this] (const juce::String& t, const juce::String& m, std::function<void (bool)> a)
            {
                questions.push_back ({ t, m, std::move (a) });
            };
            baselineFiles = allFilesUnderHome();
        }

        KorvaloNativeEditor& e() { return *editor; }
        juce::File folder() const { return KorvaloPaths::getUserPresetsFolder(); }
        juce::Array<juce::File> list() const { return PatternFiles::listPatternFiles (folder()); }

        // Looks the name up in a fresh listing and passes that same listing along, so the menu id
        // and the files agree. A name that is not listed does nothing.
        void chooseLoad (const juce::String& name)
        {
            const auto files = list();
            for (int i = 0; i < files.size(); ++i)
                if (PatternFiles::patternName (files[i]) == name)
                    editor->handlePatternsMenuResult (PatternFiles::MenuIds::load (i), files);
        }

        // The remove id depends on the number of files as well as on the index, so both come from
        // the same listing.
        void chooseDelete (const juce::String& name)
        {
            const auto files = list();
            for (int i = 0; i < files.size(); ++i)
                if (PatternFiles::patternName (files[i]) == name)
                    editor->handlePatternsMenuResult (PatternFiles::MenuIds::remove (files.size(), i), files);
        }

        void writePattern (const juce::String& fileName, const juce::String& text)
        {
            folder().createDirectory();
            // A fatal assertion here ends only this helper; the calling test goes on to its later
            // checks.
            ASSERT_TRUE (folder().getChildFile (fileName).replaceWithText (text));
        }

        // Applies a document given as text.
        void apply (const juce::String& json)
        {
            // Text that does not parse reaches the editor as a void var.
            editor->applyPresetData (juce::JSON::parse (json));
        }
    };

    // The images are written for a person to inspect; no test reads them back.
    juce::File snapshotFolder()
    {
        auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
        dir.createDirectory();
        return dir;
    }

    void writePng (const juce::Image& image, const juce::String& name)
    {
        auto file = snapshotFolder().getChildFile (name);
        // FileOutputStream appends to a file that already exists, so the old image is deleted
        // first; if the stream cannot open, nothing is written.
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (image, out);
    }

    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        // The position is in c's own coordinates and c is both the event and the originating
        // component, with no modifiers, one click, no drag, and the press time equal to the event
        // time.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                 juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
    }

    void setCell (SequencerGrid& grid, int track, int cell, bool active, float velocity, float probability)
    {
        // The pattern is copied, one cell is changed and the whole pattern is written back; track
        // and cell must lie inside the pattern.
        auto pattern = grid.getPatternData();
        auto& c = pattern.getReference (track).getReference (cell);
        c.active = active;
        c.velocity = velocity;
        c.probability = probability;
        grid.setPatternData (pattern);
    }

    juce::File writeTestWav (const juce::String& name)
    {
        auto file = testing_helpers::getTestHome().getChildFile (name);
        file.deleteFile();
        // 4410 samples at 44100 Hz make 0.1 s of mono audio; sin (i * 0.1) repeats about every 63
        // samples, at half amplitude.
        juce::AudioBuffer<float> buffer (1, 4410);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.5f * std::sin ((float) i * 0.1f));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
        // The writer is destroyed when the function returns, which finishes the file before the
        // caller reads it.
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return file;
    }
}

//==============================================================================
TEST (PatternFileFormat, FreshEditorSavesTheDocumentAsOneLine)
{
    EditorRig rig;
    rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::savePatternAs, {});
    ASSERT_TRUE (rig.e().savePresetOverlay->isVisible());
    // With an empty listing the Save As choice only opens the dialog; onSave then stands for the
    // user pressing Save with "Alpha" typed.
    rig.e().savePresetOverlay->onSave ("Alpha");

    const auto files = rig.folder().findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (files[0].getFileName(), "Alpha.json");

    juce::MemoryBlock written, expected;
    ASSERT_TRUE (files[0].loadFileAsData (written));
    ASSERT_TRUE (testing_helpers::getFixturesFolder().getChildFile ("patterns/fresh-alpha.json").loadFileAsData (expected));
    // The text comparison gives a readable diff on failure, and the byte comparison catches any
    // difference that the text conversion would hide.
    EXPECT_EQ (written.toString(), expected.toString());
    EXPECT_TRUE (written == expected);

    EXPECT_EQ (rig.e().currentPresetName, "Alpha");
    EXPECT_TRUE (rig.e().feedbackOverlay->isVisible());
    EXPECT_EQ (rig.e().feedbackOverlay->title, "Pattern Saved");
    EXPECT_EQ (rig.e().feedbackOverlay->message, "Saved as \"Alpha\"");
    EXPECT_FALSE (rig.e().feedbackOverlay->isFailure);
}

TEST (PatternFileFormat, RoundTripRestoresEveryField)
{
    EditorRig rig;
    auto& e = rig.e();
    auto& grid = *e.sequencerGrid;

    const auto sample = writeTestWav ("kick.wav");

    // The pattern to keep.
    grid.setNumSteps (16);
    // Sent to the processor right away so that its tracks also hold 16 steps before the cells are
    // set.
    e.syncPatternToProcessor();
    setCell (grid, 0, 0, true, 0.9f, 1.0f);
    setCell (grid, 2, 5, true, 0.25f, 0.5f);
    setCell (grid, 6, 15, true, 1.0f, 0.75f);
    grid.rows[1]->setMuted (true);
    grid.rows[3]->setSolo (true);
    // The grid flag and the editor's handler are both set, as a click on the lock would do, so the
    // processor gets the lock too.
    grid.setTrackLocked (4, true);
    e.handleLockChanged (4, true);
    e.trackUIStates[5].sampleSettings.gain = -3.5f;
    e.trackUIStates[5].sampleSettings.highCut = 8000.0f;
    e.trackUIStates[5].dynamicsSettings.velocityMin = 0.2f;
    e.trackUIStates[5].euclideanSettings = { 5, 12, 3 };
    e.trackUIStates[2].sampleLocked = true;
    e.loadSampleFromFile (6, sample);
    grid.bpm = 97.0;
    // Taken before saving; after the load, both the grid and the processor must match it cell by
    // cell.
    const auto kept = grid.getPatternData();

    e.savePreset ("Keep");

    // Everything changed afterwards.
    grid.setNumSteps (32);
    e.syncPatternToProcessor();
    setCell (grid, 0, 0, false, 0.8f, 1.0f);
    setCell (grid, 1, 7, true, 0.8f, 1.0f);
    grid.rows[1]->setMuted (false);
    grid.rows[3]->setSolo (false);
    grid.setTrackLocked (4, false);
    e.handleLockChanged (4, false);
    // Track 0 is locked only after the save, so the checks below also prove that the file's lock
    // flags replace the ones in force.
    grid.setTrackLocked (0, true);
    e.handleLockChanged (0, true);
    // Resets track 5's record to its defaults, so its settings below can only have come from the
    // file.
    e.trackUIStates[5] = {};
    e.trackUIStates[2].sampleLocked = false;
    grid.bpm = 150.0;

    rig.chooseLoad ("Keep");

    // A document the program wrote holds no value it cannot use: no card.
    EXPECT_FALSE (e.feedbackOverlay->isVisible());
    EXPECT_EQ (e.currentPresetName, "Keep");
    EXPECT_EQ (grid.numSteps, 16);
    const auto loaded = grid.getPatternData();
    ASSERT_EQ (loaded.size(), kept.size());
    for (int t = 0; t < kept.size(); ++t)
    {
        ASSERT_EQ (loaded[t].size(), kept[t].size()) << t;
        for (int i = 0; i < kept[t].size(); ++i)
        {
            EXPECT_EQ (loaded[t][i].active, kept[t][i].active) << t << "/" << i;
            EXPECT_FLOAT_EQ (loaded[t][i].velocity, kept[t][i].velocity) << t << "/" << i;
            EXPECT_FLOAT_EQ (loaded[t][i].probability, kept[t][i].probability) << t << "/" << i;

            // The processor holds the same cells.
            const auto& step = e.audioProcessor.patternData[(size_t) t].steps[(size_t) i];
            EXPECT_EQ (step.active, kept[t][i].active) << t << "/" << i;
            // The processor stores velocity on the MIDI scale: 0.9 in the grid is 114.3 there.
            EXPECT_FLOAT_EQ (step.velocity, kept[t][i].velocity * 127.0f) << t << "/" << i;
            EXPECT_FLOAT_EQ (step.probability, kept[t][i].probability) << t << "/" << i;
        }
        EXPECT_EQ (e.audioProcessor.patternData[(size_t) t].numSteps, 16);
    }

    EXPECT_TRUE (grid.rows[1]->muted);
    EXPECT_TRUE (grid.rows[3]->solo);
    EXPECT_TRUE (e.audioProcessor.patternData[1].muted);
    EXPECT_TRUE (e.audioProcessor.patternData[3].soloed);
    for (int t = 0; t < 7; ++t)
    {
        // After the load only track 4 is locked and only track 2's sample is locked; track 0's
        // later lock is gone.
        EXPECT_EQ (grid.trackLocked[t], t == 4) << t;
        EXPECT_EQ (grid.rows[t]->locked, t == 4) << t;
        EXPECT_EQ (e.audioProcessor.trackLocked[(size_t) t], t == 4) << t;
        EXPECT_EQ (e.trackUIStates[(size_t) t].sampleLocked, t == 2) << t;
        EXPECT_EQ (e.audioProcessor.sampleLocked[(size_t) t], t == 2) << t;
    }

    EXPECT_FLOAT_EQ (e.trackUIStates[5].sampleSettings.gain, -3.5f);
    EXPECT_FLOAT_EQ (e.trackUIStates[5].sampleSettings.highCut, 8000.0f);
    EXPECT_FLOAT_EQ (e.trackUIStates[5].dynamicsSettings.velocityMin, 0.2f);
    EXPECT_EQ (e.trackUIStates[5].euclideanSettings.hits, 5);
    EXPECT_EQ (e.trackUIStates[5].euclideanSettings.steps, 12);
    EXPECT_EQ (e.trackUIStates[5].euclideanSettings.rotation, 3);

    // The file keeps the tempo it was saved at; the tempo shown stays the host's.
    EXPECT_TRUE (rig.folder().getChildFile ("Keep.json").loadFileAsString().endsWith ("\"bpm\": 97.0}"));
    EXPECT_DOUBLE_EQ (grid.bpm, 150.0);
}

TEST (PatternFileFormat, RoundTripReloadsTheSampleFile)
{
    EditorRig rig;
    auto& e = rig.e();
    const auto sample = writeTestWav ("snare.wav");

    // Loads the WAV into track 1, which also records its full path in the processor.
    e.loadSampleFromFile (1, sample);
    ASSERT_EQ (e.audioProcessor.samplePaths[1], sample.getFullPathName());

    e.trackUIStates[1].sampleSettings.pitch = 3.0f;
    e.savePreset ("WithSample");

    const auto text = rig.folder().getChildFile ("WithSample.json").loadFileAsString();
    // The expected value is built with JSON::toString, so the path is escaped the same way the
    // file escapes it.
    EXPECT_TRUE (text.contains ("\"samplePath\": " + juce::JSON::toString (sample.getFullPathName())));

    // A fresh editor on a fresh processor loads it back.
    EditorRig other;
    other.chooseLoad ("WithSample");
    EXPECT_EQ (other.processor.samplePaths[1], sample.getFullPathName());
    EXPECT_FALSE (other.e().trackUIStates[1].sampleData.empty());
    // The pitch in the file reaches the processor's sample player, not just the editor's record.
    EXPECT_FLOAT_EQ (other.processor.drumSynthEngine.samplePlayer.tracks[1].pitch, 3.0f);
    EXPECT_EQ (other.e().trackUIStates[1].sampleSettings.sampleName, "snare.wav");
}

TEST (PatternFileFormat, PartialDocumentsChangeOnlyWhatTheyHold)
{
    // The document to apply, and the step count the grid must show afterwards.
    struct Case
    {
        const char* json;
        int numSteps;
    };

    // The grid starts at 32 steps and 120 bpm with cell 3 of track 2 on. The tempo is the
    // host's: no "bpm" changes it. A length outside 4 to 64 is not taken; a new length keeps
    // the cells that are still there.
    const Case cases[] = {
        { R"({"bpm": 500})", 32 },
        { R"({"bpm": 10})", 32 },
        { R"({"bpm": 0, "numSteps": 16})", 32 },
        { R"({"tracks": [], "numSteps": 2})", 32 },
        { R"({"tracks": [], "numSteps": 4})", 4 },
        { R"({"tracks": [], "numSteps": 100})", 32 },
        { R"({"tracks": [], "numSteps": 64.9})", 64 },
        { R"({"tracks": [], "numSteps": 32.9})", 32 },
        { R"({"tracks": [], "numSteps": 20, "bpm": 90})", 20 },
        { R"({"tracks": [], "numSteps": 1e300})", 32 },
        { R"({"tracks": [], "numSteps": -8})", 32 },
        { R"({"numSteps": 16})", 32 },
        { R"({})", 32 },
        { R"([{"tracks": [], "numSteps": 16, "bpm": 90}])", 32 },
    };

    // Examples: 64.9 is cut to 64 and 32.9 to 32, while 1e300, -8, 2 and 100 fall outside 4 to 64
    // and leave 32. A numSteps without a "tracks" key is not applied, so {"numSteps": 16} leaves
    // 32, and a top-level array is not a pattern.
    for (const auto& c : cases)
    {
        // A fresh rig for each case keeps one document's changes out of the next.
        EditorRig rig;
        auto& grid = *rig.e().sequencerGrid;
        setCell (grid, 2, 3, true, 0.6f, 1.0f);

        rig.apply (c.json);

        EXPECT_EQ (grid.numSteps, c.numSteps) << c.json;
        // Neither the grid nor the transport bar takes any tempo from the document.
        EXPECT_DOUBLE_EQ (grid.bpm, 120.0) << c.json;
        EXPECT_DOUBLE_EQ (rig.e().transportBar->bpm, 120.0) << c.json;
        EXPECT_TRUE (grid.getPatternData()[2][3].active) << c.json;
    }
}

TEST (PatternFileFormat, TracksAreReadKeyByKey)
{
    EditorRig rig;
    auto& e = rig.e();
    auto& grid = *e.sequencerGrid;

    // Known values set beforehand show which ones the document replaced and which it left.
    setCell (grid, 2, 1, true, 0.6f, 1.0f);
    setCell (grid, 0, 1, true, 0.6f, 0.5f);
    grid.rows[2]->setMuted (true);
    e.trackUIStates[2].sampleSettings.gain = 5.0f;
    e.trackUIStates[3].sampleSettings.gain = 6.0f;
    e.trackUIStates[3].sampleLocked = true;

    // Nine tracks: a full cell on 0, empty step objects on 1, a number at 2, settings objects
    // that are empty or of the wrong type on 3, and elements 7 and 8 that are named and ignored.
    // Values of a wrong type (a number for a flag, text for a number) are not taken.
    juce::String json = R"({"tracks": [)";
    // Track 0 has a velocity above 1, a negative probability, a number in place of a step, an
    // empty step, a step that only turns on, and a number for the lock flag.
    json << R"({"steps": [{"active": true, "velocity": 1.7, "probability": -1}, 5, {}, {"active": true}], "locked": 1},)";
    json << R"({"steps": [{}], "muted": true, "solo": 2.5},)";
    json << R"(2,)";
    json << R"({"sampleSettings": {}, "dynamicsSettings": 4, "euclideanSettings": {"hits": 7.9, "steps": "9"}},)";
    json << R"({}, {}, {},)";
    json << R"({"steps": [{"active": true}]}, {"steps": [{"active": true}]}]})";
    // Each value that cannot be used yields one line. Steps and tracks are counted from 1 and
    // named tracks by name: index 0 is "Kick step 1", and elements 7 and 8 are "tracks 8 to 9".
    const auto lines = e.applyPresetData (juce::JSON::parse (json));
    EXPECT_EQ (lines, juce::StringArray ({ "Could not use \"velocity\" of Kick step 1: not from 0 to 1",
                                           "Could not use \"probability\" of Kick step 1: not from 0 to 1",
                                           "Could not use Kick step 2: not an object",
                                           "Could not use \"locked\" of Kick: not true or false",
                                           "Could not use \"solo\" of Snare: not true or false",
                                           "Could not use HH 1: not an object",
                                           "Could not use \"dynamicsSettings\" of Clap: not an object",
                                           "Could not use \"steps\" in \"euclideanSettings\" of Clap: not a number",
                                           "Could not use tracks 8 to 9: a pattern has seven tracks" }));

    // A value that cannot be used, and a key that is absent, leave what the cell holds.
    const auto p = grid.getPatternData();
    // Only "active" applied to cell 0: the rejected velocity and probability leave the defaults
    // 0.8 and 1.0.
    EXPECT_TRUE (p[0][0].active);
    EXPECT_FLOAT_EQ (p[0][0].velocity, 0.8f);
    EXPECT_FLOAT_EQ (p[0][0].probability, 1.0f);
    EXPECT_TRUE (p[0][1].active);  // an entry that is no object leaves its cell
    EXPECT_FLOAT_EQ (p[0][1].velocity, 0.6f);
    EXPECT_FLOAT_EQ (p[0][1].probability, 0.5f);
    EXPECT_FALSE (p[0][2].active);
    EXPECT_FLOAT_EQ (p[0][2].velocity, 0.8f);
    EXPECT_FLOAT_EQ (p[0][2].probability, 1.0f);
    EXPECT_TRUE (p[0][3].active);
    // The number 1 is not true or false, so neither the grid nor the processor is locked.
    EXPECT_FALSE (grid.trackLocked[0]);
    EXPECT_FALSE (e.audioProcessor.trackLocked[0]);

    EXPECT_TRUE (grid.rows[1]->muted);
    EXPECT_FALSE (grid.rows[1]->solo);
    // An empty step object is valid but sets nothing, so the cell keeps its default velocity.
    EXPECT_FLOAT_EQ (p[1][0].velocity, 0.8f);

    // The number at index 2 leaves track 2 alone.
    EXPECT_TRUE (p[2][1].active);
    EXPECT_TRUE (grid.rows[2]->muted);
    EXPECT_FLOAT_EQ (e.trackUIStates[2].sampleSettings.gain, 5.0f);

    // An empty settings object changes nothing; one of the wrong type leaves the record.
    const auto& s3 = e.trackUIStates[3];
    // The empty sampleSettings object keeps gain 6 and the default cut and decay; hits 7.9 is cut
    // to 7.
    EXPECT_EQ (s3.sampleSettings.sampleName, "");
    EXPECT_FLOAT_EQ (s3.sampleSettings.gain, 6.0f);
    EXPECT_FLOAT_EQ (s3.sampleSettings.highCut, 20000.0f);
    EXPECT_FLOAT_EQ (s3.sampleSettings.decay, 5000.0f);
    EXPECT_FLOAT_EQ (s3.dynamicsSettings.velocityMax, 1.0f);
    EXPECT_EQ (s3.euclideanSettings.hits, 7);
    EXPECT_EQ (s3.euclideanSettings.steps, 16);  // "9" is text: the field stays
    EXPECT_EQ (s3.euclideanSettings.rotation, 0);
    EXPECT_TRUE (s3.sampleLocked);  // no key: the flag stays
    EXPECT_FALSE (grid.rows[3]->muted);

    // Elements after the seventh are ignored; only seven tracks exist.
    for (int t = 4; t < 7; ++t)
        EXPECT_FALSE (p[t][0].active) << t;
}

TEST (PatternLoad, DocumentsThatAreNoPatternChangeNothing)
{
    struct Case
    {
        const char* name;
        juce::String text;
        // Most cases share this reason, so it is the default.
        const char* reason = "not a pattern file";
    };

    // 100000 open brackets make a document nested far past the 64-level limit that the expected
    // message names.
    const auto bomb = juce::String::repeatedString ("[", 100000);

    const Case cases[] = {
        { "array", R"([{"tracks": [], "numSteps": 16, "bpm": 90}])" },
        { "unparsable", R"({"bpm": 90,)" },
        { "empty", "", "the file is empty" },
        { "number", "42" },
        { "bomb", R"({"bpm": 90, "x": )" + bomb, "nested more than 64 levels deep" },
        { "empty object", "{}" },
        { "other keys", R"({"foo": 1})" },
        { "keys in another case", R"({"Tracks": [], "NUMSTEPS": 16, "Bpm": 90})" },
        { "keys one level down", R"({"pattern": {"tracks": [], "numSteps": 16, "bpm": 90}})" },
    };

    for (const auto& c : cases)
    {
        EditorRig rig;
        auto& e = rig.e();
        // The file is named after the case, so the load message can be checked by that name.
        rig.writePattern (juce::String (c.name) + ".json", c.text);
        setCell (*e.sequencerGrid, 0, 0, true, 0.6f, 1.0f);
        // Recorded before the load to show that a refused document pushes no undo step.
        const auto undoDepth = e.undoStack.size();

        rig.chooseLoad (c.name);

        EXPECT_EQ (e.currentPresetName, "") << c.name;
        EXPECT_EQ (e.undoStack.size(), undoDepth) << c.name;
        EXPECT_EQ (e.sequencerGrid->numSteps, 32) << c.name;
        EXPECT_DOUBLE_EQ (e.sequencerGrid->bpm, 120.0) << c.name;
        EXPECT_TRUE (e.sequencerGrid->getPatternData()[0][0].active) << c.name;

        // Said on the card; the menu ticks nothing.
        EXPECT_TRUE (e.feedbackOverlay->isVisible()) << c.name;
        EXPECT_EQ (e.feedbackOverlay->message, "Could not load \"" + juce::String (c.name) + ".json\": " + c.reason);
        // Built with the current name, which is still empty, so no load entry may be ticked; the
        // iterator also walks submenus.
        const auto menu = PatternFiles::buildMenu (rig.list(), e.currentPresetName);
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            EXPECT_FALSE (it.getItem().isTicked) << c.name << ": " << it.getItem().text;
    }
}

TEST (PatternLoad, ADocumentThatSetsAnyValueLoadsWhateverItsOtherValues)
{
    // Partial documents stay tolerated as long as one value of theirs applies: each of these
    // loads, names the pattern and takes an undo snapshot. (Documents from which nothing
    // applies are refused: LoadFailureCard.PatternDocumentsThatSetNothingAreRefused.)
    // `card`: the card's title, empty for none; "Pattern Partly Loaded" names what was not used.
    struct Case { const char* text; const char* card; };
    const Case documents[] = {
        { R"({"tracks": [{"muted": true}], "bpm": 90})", "" },
        { R"({"numSteps": 16, "tracks": [], "foo": 1})", "Pattern Loaded" },
        { R"({"tracks": [{"steps": [{"active": true}]}], "numSteps": 0})", "Pattern Partly Loaded" },
        { R"({"tracks": [7, {"solo": true}]})", "Pattern Partly Loaded" },
    };

    // Each document leaves at least one value it can apply, so it is loaded, named and given one
    // undo step, with the card given for the case or none.
    for (const auto& [text, card] : documents)
    {
        EditorRig rig;
        auto& e = rig.e();
        rig.writePattern ("Partial.json", text);
        const auto undoDepth = e.undoStack.size();

        rig.chooseLoad ("Partial");

        EXPECT_EQ (e.currentPresetName, "Partial") << text;
        EXPECT_EQ (e.undoStack.size(), undoDepth + 1) << text;
        // A hidden card counts as an empty title.
        EXPECT_EQ (e.feedbackOverlay->isVisible() ? e.feedbackOverlay->title : juce::String(), card) << text;
    }
}

TEST (PatternLoad, LoadTakesTheNameFromTheFileAndTicksIt)
{
    EditorRig rig;
    auto& e = rig.e();
    // The "name" member inside the file is ignored; the pattern takes its name from the file name.
    rig.writePattern ("b.json", R"({"name": "something else", "tracks": [], "numSteps": 16})");
    rig.writePattern ("A.json", R"({"tracks": [], "numSteps": 20})");

    rig.chooseLoad ("b");
    EXPECT_EQ (e.currentPresetName, "b");
    EXPECT_EQ (e.sequencerGrid->numSteps, 16);

    const auto menu = PatternFiles::buildMenu (rig.list(), e.currentPresetName);
    // In the listing b.json comes after A.json, so its load id is load (1).
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID == PatternFiles::MenuIds::load (1))
            EXPECT_TRUE (it.getItem().isTicked);

    // "Save Pattern..." now writes b.json at once, with no dialog and no question.
    e.sequencerGrid->bpm = 140.0;
    // The current pattern has a file, so Save writes it in place; the new tempo at the end of the
    // file proves the write.
    e.handlePatternsMenuResult (PatternFiles::MenuIds::savePattern, rig.list());
    EXPECT_TRUE (rig.questions.empty());
    EXPECT_FALSE (e.savePresetOverlay->isVisible());
    EXPECT_TRUE (rig.folder().getChildFile ("b.json").loadFileAsString().endsWith ("\"bpm\": 140.0}"));
    EXPECT_EQ (e.feedbackOverlay->title, "Pattern Saved");
}

TEST (PatternLoad, LoadTakesAnUndoSnapshotOfThePatternBefore)
{
    EditorRig rig;
    auto& e = rig.e();

    // The cell set before the load must turn up in the undo snapshot, not in the loaded pattern.
    setCell (*e.sequencerGrid, 3, 4, true, 0.5f, 1.0f);
    const auto before = e.sequencerGrid->getPatternData();
    const auto depth = e.undoStack.size();
    rig.writePattern ("Other.json", R"({"tracks": [{"steps": [{"active": true}]}]})");

    rig.chooseLoad ("Other");

    ASSERT_EQ (e.undoStack.size(), depth + 1);
    // The newest undo entry holds the pattern from before the load: 3/4 on and 0/0 off, while the
    // grid now has 0/0 on.
    const auto& snapshot = e.undoStack.back().pattern;
    ASSERT_EQ (snapshot.size(), before.size());
    EXPECT_TRUE (snapshot[3][4].active);
    EXPECT_FALSE (snapshot[0][0].active);
    EXPECT_TRUE (e.sequencerGrid->getPatternData()[0][0].active);
}

TEST (PatternLoad, TheHundredAndFirstOfManyLoadsThatFile)
{
    EditorRig rig;
    auto& e = rig.e();
    // Zero-padded names keep name order equal to number order. File i holds 4 + i % 61 steps, so
    // p100 holds 4 + 39 = 43.
    for (int i = 0; i < 150; ++i)
        rig.writePattern ("p" + juce::String (i).paddedLeft ('0', 3) + ".json",
                          "{\"tracks\": [], \"numSteps\": " + juce::String (4 + i % 61) + "}");

    const auto files = rig.list();
    ASSERT_EQ (files.size(), 150);
    e.handlePatternsMenuResult (PatternFiles::MenuIds::load (100), files);

    EXPECT_EQ (e.currentPresetName, "p100");
    EXPECT_EQ (e.sequencerGrid->numSteps, 43);
    // Loading changes no file and asks nothing.
    EXPECT_EQ (rig.list().size(), 150);
    EXPECT_TRUE (rig.questions.empty());
}

TEST (PatternLoad, EmptyFolderMenuResultsDoNothing)
{
    EditorRig rig;
    // 0 is a dismissed menu, noPatterns is the placeholder of an empty folder, and load (0) points
    // past an empty listing; none of them may open a card or write a file.
    rig.e().handlePatternsMenuResult (0, {});
    rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::noPatterns, {});
    rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::load (0), {});
    EXPECT_FALSE (rig.e().savePresetOverlay->isVisible());
    EXPECT_FALSE (rig.e().feedbackOverlay->isVisible());
    EXPECT_TRUE (filesUnderHome().isEmpty()) << filesUnderHome().joinIntoString (", ");
}

//==============================================================================
TEST (PatternSave, TypedNamesNeverLeaveTheFolder)
{
    // written is the file expected below the home, or nullptr when the name must be refused.
    struct Case { const char* typed; const char* written; };
    const Case cases[] = {
        { "../evil", "evil.json" },
        { "/x", "x.json" },
        { "~/y", "y.json" },
        { "", nullptr },
        { "   ", nullptr },
        { "../", nullptr },
    };

    for (const auto& c : cases)
    {
        EditorRig rig;
        // Trimmed here as the dialog trims before calling onSave.
        rig.e().savePresetOverlay->onSave (juce::String (c.typed).trim());

        const auto files = filesUnderHome();
        if (c.written == nullptr)
        {
            EXPECT_TRUE (files.isEmpty()) << c.typed << ": " << files.joinIntoString (", ");
            EXPECT_TRUE (rig.e().feedbackOverlay->isFailure) << c.typed;
            EXPECT_EQ (rig.e().feedbackOverlay->title, "Pattern Not Saved") << c.typed;
            // The card gives the same reason that FileNames::whyUnusable returns for the typed
            // text, and it is never empty.
            EXPECT_EQ (rig.e().feedbackOverlay->message, FileNames::whyUnusable (c.typed)) << c.typed;
            EXPECT_FALSE (rig.e().feedbackOverlay->message.isEmpty()) << c.typed;
            EXPECT_EQ (rig.e().currentPresetName, "") << c.typed;
        }
        else
        {
            ASSERT_EQ (files.size(), 1) << c.typed << ": " << files.joinIntoString (", ");
            // Path parts are dropped from the typed name, so the file always lands directly in the
            // presets folder below the home.
            EXPECT_EQ (files[0], ".local/share/Korvalo/Presets/" + juce::String (c.written)) << c.typed;
            EXPECT_EQ (rig.e().feedbackOverlay->title, "Pattern Saved") << c.typed;
        }
    }
}

TEST (PatternSave, SaveAsOntoAnotherPatternAsksFirst)
{
    EditorRig rig;
    auto& e = rig.e();
    rig.writePattern ("Other.json", "{\"bpm\": 77}");
    // A tempo different from the file's, so a replaced file can be told from the old one.
    e.sequencerGrid->bpm = 133.0;

    // Cancel: the file keeps its content and no card says it was saved.
    e.savePresetOverlay->onSave ("Other");
    ASSERT_EQ (rig.questions.size(), 1u);
    EXPECT_EQ (rig.questions[0].message, "A pattern named \"Other\" exists. Replace it?");
    rig.questions[0].answer (false);
    EXPECT_EQ (rig.folder().getChildFile ("Other.json").loadFileAsString(), "{\"bpm\": 77}");
    EXPECT_FALSE (e.feedbackOverlay->isVisible());

    // OK: replaced, confirmed, and it is now the current pattern.
    e.savePresetOverlay->onSave ("Other");
    ASSERT_EQ (rig.questions.size(), 2u);
    rig.questions[1].answer (true);
    EXPECT_TRUE (rig.folder().getChildFile ("Other.json").loadFileAsString().endsWith ("\"bpm\": 133.0}"));
    EXPECT_EQ (e.feedbackOverlay->title, "Pattern Saved");
    EXPECT_EQ (e.currentPresetName, "Other");

    // Saving the current pattern again under its own name asks nothing.
    e.savePresetOverlay->onSave ("Other");
    EXPECT_EQ (rig.questions.size(), 2u);

    // An answer that arrives after the window closed does nothing.
    rig.writePattern ("Third.json", "{}");
    e.savePresetOverlay->onSave ("Third");
    ASSERT_EQ (rig.questions.size(), 3u);
    // The callback is copied out before the editor is destroyed, to be answered afterwards.
    auto late = rig.questions[2].answer;
    rig.editor.reset();
    late (true);
    EXPECT_EQ (rig.folder().getChildFile ("Third.json").loadFileAsString(), "{}");
}

TEST (PatternSave, FailedWritesAreNeverReportedAsSaved)
{
    struct Case
    {
        const char* name;
        std::function<void (const juce::File& folder)> prepare;
        const char* reason;
    };

    // Each case breaks the presets folder in its own way, with the reason the card must give.
    const Case cases[] = {
        { "folder is a file", [] (const juce::File& folder)
          {
              folder.getParentDirectory().createDirectory();
              folder.replaceWithText ("x");
          }, "\"Presets\" is a file, not a folder" },
        { "target is a folder", [] (const juce::File& folder)
          {
              folder.getChildFile ("Beat.json").createDirectory();
          }, "a folder has that name" },
        { "read-only folder", [] (const juce::File& folder)
          {
              folder.createDirectory();
              folder.setReadOnly (true);
          }, "the folder \"Presets\" cannot be written" },
    };

    for (const auto& c : cases)
    {
        if (juce::String (c.name) == "read-only folder" && geteuid() == 0)
            continue;  // root writes anyway

        EditorRig rig;
        c.prepare (rig.folder());
        // Drops any question from setup; every question asked by the save is then answered OK, so
        // the write is really attempted.
        rig.questions.clear();

        rig.e().savePresetOverlay->onSave ("Beat");
        for (auto& q : rig.questions)
            q.answer (true);

        EXPECT_TRUE (rig.e().feedbackOverlay->isVisible()) << c.name;
        EXPECT_TRUE (rig.e().feedbackOverlay->isFailure) << c.name;
        EXPECT_EQ (rig.e().feedbackOverlay->title, "Pattern Not Saved") << c.name;
        EXPECT_EQ (rig.e().feedbackOverlay->message, "Could not write \"Beat.json\": " + juce::String (c.reason)) << c.name;
        EXPECT_FALSE (rig.folder().getChildFile ("Beat.json").existsAsFile()) << c.name;

        // Write permission is restored first so that the folder can be deleted.
        rig.folder().setReadOnly (false);
        rig.folder().deleteRecursively();  // each case prepares the folder afresh
    }
}

TEST (PatternDelete, OkRemovesTheFileAndCancelKeepsIt)
{
    EditorRig rig;
    auto& e = rig.e();
    rig.writePattern ("Gone.json", "{}");
    rig.writePattern ("Kept.json", "{}");
    // Gone is made the current pattern, so deleting it is the deletion of the open pattern.
    e.currentPresetName = "Gone";

    rig.chooseDelete ("Kept");
    ASSERT_EQ (rig.questions.size(), 1u);
    EXPECT_EQ (rig.questions[0].title, "Delete Preset");
    EXPECT_EQ (rig.questions[0].message, "Delete preset \"Kept\"?");
    // Cancel leaves the file in place.
    rig.questions[0].answer (false);
    EXPECT_TRUE (rig.folder().getChildFile ("Kept.json").existsAsFile());

    rig.chooseDelete ("Gone");
    ASSERT_EQ (rig.questions.size(), 2u);
    EXPECT_EQ (rig.questions[1].message, "Delete preset \"Gone\"?");

    // The answer needs only the file: it works after the window has closed.
    auto answer = rig.questions[1].answer;
    rig.editor.reset();
    answer (true);
    EXPECT_FALSE (rig.folder().getChildFile ("Gone.json").exists());
    EXPECT_TRUE (rig.folder().getChildFile ("Kept.json").existsAsFile());
}

//==============================================================================
// Overlays without a window.
TEST (PatternOverlays, CardsAreCentredWithTheirChildren)
{
    EditorRig rig;
    auto& e = rig.e();
    // The tests below rely on this default size.
    ASSERT_EQ (e.getWidth(), 1200);
    ASSERT_EQ (e.getHeight(), 700);

    auto& save = *e.savePresetOverlay;
    auto& feedback = *e.feedbackOverlay;
    using R = juce::Rectangle<int>;

    // Cards are centred: (1200 - 360) / 2 = 420 and (700 - 200) / 2 = 250. The close button sits
    // 12 in from the top right corner: 780 - 12 - 24 = 744.
    EXPECT_EQ (save.getCardBounds(), R (420, 250, 360, 200));
    EXPECT_EQ (save.closeButton.getBounds(), R (744, 262, 24, 24));
    EXPECT_EQ (save.nameEditor.getBounds(), R (444, 354, 312, 32));
    EXPECT_EQ (save.cancelButton.getBounds(), R (494, 402, 100, 32));
    EXPECT_EQ (save.saveButton.getBounds(), R (606, 402, 100, 32));

    EXPECT_EQ (feedback.getCardBounds(), R (430, 270, 340, 160));
    EXPECT_EQ (feedback.closeButton.getBounds(), R (734, 282, 24, 24));
    EXPECT_EQ (feedback.okButton.getBounds(), R (560, 384, 80, 30));

    // Odd sizes truncate toward zero.
    e.setSize (801, 501);
    EXPECT_EQ (save.getCardBounds(), R (220, 150, 360, 200));
    EXPECT_EQ (feedback.getCardBounds(), R (230, 170, 340, 160));
}

TEST (PatternOverlays, PressesOnTheCardDoNothingAndOutsideClose)
{
    EditorRig rig;
    auto& e = rig.e();
    e.showSavePresetDialog();

    auto& save = *e.savePresetOverlay;
    // Both points lie inside the card, which spans 420 to 779 and 250 to 449; 780 is the first
    // column outside it.
    save.mouseDown (mouseAt (save, { 421.0f, 251.0f }));
    save.mouseDown (mouseAt (save, { 779.0f, 449.0f }));
    EXPECT_TRUE (save.isVisible());
    save.mouseDown (mouseAt (save, { 780.0f, 300.0f }));
    EXPECT_FALSE (save.isVisible());
    EXPECT_TRUE (filesUnderHome().isEmpty()) << filesUnderHome().joinIntoString (", ");

    auto& feedback = *e.feedbackOverlay;
    feedback.show ("T", "M");
    // The card's top left pixel, 430/270, keeps the card open; one pixel to its left closes it.
    feedback.mouseDown (mouseAt (feedback, { 430.0f, 270.0f }));
    EXPECT_TRUE (feedback.isVisible());
    feedback.mouseDown (mouseAt (feedback, { 429.0f, 270.0f }));
    EXPECT_FALSE (feedback.isVisible());

    // OK and the close buttons hide the card; the dialog's close button cancels.
    feedback.show ("T", "M");
    feedback.okButton.onClick();
    EXPECT_FALSE (feedback.isVisible());
    feedback.show ("T", "M");
    // The close buttons are driven by their mouseDown, OK and Cancel by their onClick.
    feedback.closeButton.mouseDown (mouseAt (feedback.closeButton, { 3.0f, 3.0f }));
    EXPECT_FALSE (feedback.isVisible());

    e.showSavePresetDialog();
    save.closeButton.mouseDown (mouseAt (save.closeButton, { 3.0f, 3.0f }));
    EXPECT_FALSE (save.isVisible());
    e.showSavePresetDialog();
    save.cancelButton.onClick();
    EXPECT_FALSE (save.isVisible());
    EXPECT_TRUE (filesUnderHome().isEmpty()) << filesUnderHome().joinIntoString (", ");
}

TEST (PatternOverlays, SaveSendsTheTrimmedText)
{
    EditorRig rig;
    auto& save = *rig.e().savePresetOverlay;
    juce::StringArray sent;
    // Replaces the save handler, so only the text sent is checked and nothing is written.
    save.onSave = [&] (const juce::String& name) { sent.add (name); };

    for (auto* text : { "  Groove A  ", "\tx\n", "    " })
    {
        save.nameEditor.setText (text, false);
        save.saveButton.onClick();
    }
    // Whitespace alone is still sent, as an empty name, which gives the empty last entry.
    EXPECT_EQ (sent.joinIntoString ("|"), "Groove A|x|");
}

TEST (PatternOverlays, CloseButtonColoursFollowTheHover)
{
    EditorRig rig;
    auto& button = rig.e().feedbackOverlay->closeButton;

    // Counts pixels that match the colour exactly, alpha included.
    auto countColour = [] (const juce::Image& image, juce::Colour colour)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getARGB() == colour.getARGB())
                    ++n;
        return n;
    };

    // Drawn at four times the size, so the glyph covers enough pixels for the counts below.
    auto plain = button.createComponentSnapshot (button.getLocalBounds(), true, 4.0f);
    button.mouseEnter (mouseAt (button, { 5.0f, 5.0f }));
    EXPECT_TRUE (button.isHovered);
    auto hovered = button.createComponentSnapshot (button.getLocalBounds(), true, 4.0f);
    button.mouseExit (mouseAt (button, { 50.0f, 5.0f }));
    EXPECT_FALSE (button.isHovered);
    writePng (plain, "close-button-plain.png");
    writePng (hovered, "close-button-hovered.png");

    EXPECT_GT (countColour (plain, Theme::Colors::textDim), 20);
    EXPECT_LT (countColour (plain, Theme::Colors::textMain), 5);
    EXPECT_GT (countColour (hovered, Theme::Colors::textMain), 20);
    EXPECT_LT (countColour (hovered, Theme::Colors::textDim), 5);  // edge pixels of the blend only
    // Hovered, the button fills its background with bgMedium; plain, the same pixel stays
    // transparent.
    EXPECT_EQ (hovered.getPixelAt (2, 48).getARGB(), Theme::Colors::bgMedium.getARGB());
    EXPECT_EQ (plain.getPixelAt (2, 48).getAlpha(), 0);
}

TEST (PatternOverlays, CardsOverTheEditor)
{
    EditorRig rig;
    auto& e = rig.e();

    e.showSavePresetDialog();
    // The suggested name is selected in full, all 9 characters, so typing replaces it.
    EXPECT_EQ (e.savePresetOverlay->nameEditor.getText(), "My Preset");
    EXPECT_EQ (e.savePresetOverlay->nameEditor.getHighlightedRegion(), juce::Range<int> (0, 9));
    auto dialog = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    writePng (dialog, "pattern-save-dialog.png");
    const auto veil = dialog.getPixelAt (10, 10);  // the header under an almost black veil
    EXPECT_LE (veil.getRed(), 4);
    EXPECT_LE (veil.getGreen(), 4);
    EXPECT_LE (veil.getBlue(), 4);
    // 425/300 lies inside the save card, which is drawn in the solid panel colour.
    EXPECT_EQ (dialog.getPixelAt (425, 300).getARGB(), Theme::Colors::bgPanelSolid.getARGB());

    e.savePresetOverlay->onSave ("Groove A");
    auto saved = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    writePng (saved, "pattern-saved-card.png");
    // The same point of the card is drawn in the accent colour on a saved card and in the muted
    // colour on a failure card.
    EXPECT_EQ (saved.getPixelAt (593, 298).getARGB(), Theme::Colors::accentPrimary.getARGB());

    e.feedbackOverlay->showFailure ("Pattern Not Saved", "Could not write \"A name long enough to run past the edge of the card\"");
    auto failed = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    writePng (failed, "pattern-failed-card.png");
    EXPECT_EQ (failed.getPixelAt (593, 298).getARGB(), Theme::Colors::textMuted.getARGB());

    // A shown card is the top child.
    EXPECT_TRUE (isFrontMost (*e.feedbackOverlay));
}

// Names in scripts the theme's families lack are drawn with a family that has their glyphs,
// in the name field as typed and on the card that confirms the save.
TEST (PatternOverlays, NamesInOtherScriptsAreDrawnInTheFieldAndOnTheCard)
{
    EditorRig rig;
    auto& e = rig.e();
    auto& field = e.savePresetOverlay->nameEditor;
    auto& card = *e.feedbackOverlay;

    // Pixels of `area` that differ between two pictures.
    auto changed = [] (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    ++n;
        return n;
    };
    // Sets the text without notifying listeners and pictures the whole editor, so each comparison
    // uses the same framing.
    auto fieldWith = [&] (const juce::String& text)
    {
        field.setText (text, false);
        return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    };
    auto cardSaying = [&] (const juce::String& message)
    {
        card.show ("Pattern Saved", message);
        return e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    };

    const struct { const char* what; const char* utf8; } names[] = {
        { "Hebrew", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d" },                         // shalom
        { "Arabic-Indic digits", "\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3" },            // 0123
        { "emoji", "\xf0\x9f\xa5\x81\xf0\x9f\x8e\xb5" },                          // drum, note
        { "Latin with an emoji", "Beat \xf0\x9f\xa5\x81" },
    };

    for (auto& row : names)
    {
        const auto name = juce::String::fromUTF8 (row.utf8);

        e.showSavePresetDialog();
        ASSERT_TRUE (e.savePresetOverlay->isVisible());
        // Shrunk by 4 pixels so that only the text area, and not the field's border, is compared.
        const auto typedArea = field.getBounds().reduced (4);
        const auto empty = fieldWith ({});
        const auto typed = fieldWith (name);
        writePng (typed, juce::String ("pattern-save-field-") + row.what + ".png");
        // More than 40 changed pixels means glyphs were drawn for the name.
        EXPECT_GT (changed (empty, typed, typedArea), 40) << row.what << ": the name field shows nothing";

        // The name is saved as typed, and the card shows it.
        e.savePresetOverlay->onSave (name);
        ASSERT_EQ (card.message, "Saved as \"" + name + "\"") << row.what;
        const auto saved = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
        writePng (saved, juce::String ("pattern-saved-card-") + row.what + ".png");
        // The message line starts 82 pixels below the top of the card and is one message line
        // tall.
        const auto lineArea = card.getCardBounds().withTrimmedTop (82).withHeight (KorvaloNativeEditor::FeedbackOverlay::messageLineHeight);
        const auto withoutName = cardSaying ("Saved as \"\"");
        EXPECT_GT (changed (withoutName, saved, lineArea), 40) << row.what << ": the card shows an empty name";
        // Hides the card so that the next row starts from the dialog alone.
        card.dismiss();
    }
}

//==============================================================================
// On a real window (the test binary runs under Xvfb).
TEST (PatternWindow, SaveDialogOnAWindow)
{
    EditorRig rig;
    auto& e = rig.e();
    // A temporary window on the desktop, so that a peer exists and can take keyboard focus.
    e.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    e.setVisible (true);
    testing_helpers::pumpMessages (50);

    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);

    // The window must hold the system's focus before any child can take it.
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&] { e.grabKeyboardFocus(); return e.hasKeyboardFocus (true); }));

    // Checked before any message is pumped: late focus events of other windows in the test
    // run could otherwise move the focus in between.
    e.handlePatternsMenuResult (PatternFiles::MenuIds::savePatternAs, {});
    auto& save = *e.savePresetOverlay;

    EXPECT_TRUE (save.isVisible());
    EXPECT_EQ (save.getCardBounds(), juce::Rectangle<int> (420, 250, 360, 200));
    EXPECT_EQ (save.nameEditor.getText(), "My Preset");
    EXPECT_EQ (save.nameEditor.getHighlightedText(), "My Preset");
    EXPECT_TRUE (save.nameEditor.hasKeyboardFocus (false));
    EXPECT_TRUE (isFrontMost (save));

    // Escape cancels, as a dialog's Cancel does, and writes nothing.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (save.isVisible());
    // Still hidden after pumping: nothing reopens the dialog later.
    testing_helpers::pumpMessages (20);
    EXPECT_FALSE (save.isVisible());
    EXPECT_TRUE (filesUnderHome().isEmpty()) << filesUnderHome().joinIntoString (", ");

    // So does a press outside the card.
    e.showSavePresetDialog();
    ASSERT_TRUE (save.isVisible());
    save.mouseDown (mouseAt (save, { 100.0f, 100.0f }));
    EXPECT_FALSE (save.isVisible());
    EXPECT_TRUE (filesUnderHome().isEmpty()) << filesUnderHome().joinIntoString (", ");

    // Typed text replaces the selected suggestion. Other windows of the test run may have
    // taken the system's focus meanwhile: it is asked for again first.
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        e.showSavePresetDialog();
        return save.nameEditor.hasKeyboardFocus (false);
    }));
    EXPECT_EQ (save.nameEditor.getHighlightedText(), "My Preset");
    // Each character is sent as its own key press carrying that character as text.
    for (auto c : juce::String ("  Groove A  "))
        peer->handleKeyPress (juce::KeyPress ((int) c, {}, c));
    EXPECT_EQ (save.nameEditor.getText(), "  Groove A  ");

    // Return presses Save.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (save.isVisible());
    EXPECT_TRUE (rig.folder().getChildFile ("Groove A.json").existsAsFile());
    EXPECT_TRUE (e.feedbackOverlay->isVisible());
    EXPECT_EQ (e.feedbackOverlay->title, "Pattern Saved");
    EXPECT_EQ (e.feedbackOverlay->message, "Saved as \"Groove A\"");

    // The window is removed before the rig, and so the editor, is destroyed.
    e.removeFromDesktop();
}

TEST (PatternWindow, OpenFolderStartsXdgOpenWithTheFolder)
{
    // Set up before the rig, so the launch made by the menu choice reaches the stub.
    testing_helpers::ScopedXdgOpenStub stub;
    EditorRig rig;

    rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
    // The launch can happen after the call returns, so the test waits for it.
    ASSERT_TRUE (stub.waitForLaunches (1));

    const auto launches = stub.getLaunches();
    ASSERT_EQ (launches.size(), 1u);
    EXPECT_EQ (launches[0].count, 1);
    // The opener is started once, with the full path of the presets folder as its only argument.
    EXPECT_EQ (launches[0].args.joinIntoString ("|"), rig.folder().getFullPathName());
    // The folder is created if it is missing, so the opener always gets a folder that exists.
    EXPECT_TRUE (rig.folder().isDirectory());
    EXPECT_FALSE (rig.e().feedbackOverlay->isVisible());
}
