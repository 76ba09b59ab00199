// Files that cannot be used are shown on the failure card, one line naming the file and the
// reason, and change nothing; every road that loads a sample, pattern or kit, or opens the
// patterns folder.

#include "LoadFailure.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "PatternFiles.h"
#include "PlatformPaths.h"
#include "StatusTestUtils.h"
#include "SystemLauncher.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>

using testing_helpers::getTestHome;
using testing_helpers::pumpMessages;

namespace
{
    juce::File writeWav (const juce::String& name, int channels = 1, double rate = 48000.0)
    {
        const auto file = getTestHome().getChildFile (name);
        std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> (480, 0.25f));
        juce::WavAudioFormat wav;
        EXPECT_TRUE (testing_helpers::writeAudioFile (wav, file, data, rate, 16)) << name;
        return file;
    }

    // Files that no track can take, with the reason the card gives.
    struct Refused
    {
        juce::File file;
        juce::String line;
    };

    std::vector<Refused> refusedFiles()
    {
        const auto home = getTestHome();

        const auto text = home.getChildFile ("text.wav");
        text.replaceWithText ("not audio at all");
        const auto folder = home.getChildFile ("folder.wav");
        folder.createDirectory();
        const auto fifo = home.getChildFile ("fifo.wav");
        ::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600);
        const auto huge = home.getChildFile ("huge.wav");
        huge.create();
        std::filesystem::resize_file (huge.getFullPathName().toStdString(), (std::uintmax_t) SamplePlayer::maxFileBytes + 1);
        // A well-formed audio file of no frames: a track would play its synthesized voice with it.
        const auto zero = home.getChildFile ("zero.wav");
        juce::WavAudioFormat wav;
        EXPECT_TRUE (testing_helpers::writeAudioFile (wav, zero, { {} }, 44100.0, 16));

        return {
            { text, "Could not load \"text.wav\": not an audio file this plug-in reads" },
            { home.getChildFile ("gone.wav"), "Could not load \"gone.wav\": file not found" },
            { folder, "Could not load \"folder.wav\": not a regular file" },
            { fifo, "Could not load \"fifo.wav\": not a regular file" },
            { huge, "Could not load \"huge.wav\": file too large" },
            { zero, "Could not load \"zero.wav\": holds no audio" },
        };
    }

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
        KorvaloNativeEditor::FeedbackOverlay& card() { return *editor->feedbackOverlay; }

        void expectFailure (const juce::String& title, const juce::String& message, const juce::String& where)
        {
            EXPECT_TRUE (card().isVisible()) << where;
            EXPECT_TRUE (card().isFailure) << where;
            EXPECT_EQ (card().title, title) << where;
            EXPECT_EQ (card().message, message) << where;
            card().setVisible (false);
        }
    };

    // An environment variable for the length of a test.
    struct ScopedEnv
    {
        ScopedEnv (const char* variable, const juce::String& value) : name (variable)
        {
            if (auto* old = std::getenv (name))
                previous = old;
            setenv (name, value.toRawUTF8(), 1);
        }
        ~ScopedEnv() { setenv (name, previous.toRawUTF8(), 1); }
        const char* name;
        juce::String previous;
    };

    // PATH for the length of a test.
    struct ScopedPath : ScopedEnv
    {
        explicit ScopedPath (const juce::String& path) : ScopedEnv ("PATH", path) {}
    };
}

TEST (SampleFileRefusals, SayWhy)
{
    using F = SamplePlayer::ReadFailure;
    const auto refused = refusedFiles();
    const F expected[] = { F::notAudio, F::missing, F::notAFile, F::notAFile, F::tooLarge, F::noFrames };
    ASSERT_EQ (std::size (expected), refused.size());

    // More channels than a track takes.
    const auto wide = writeWav ("wide.wav", 33);

    struct Case { juce::File file; F why; };
    std::vector<Case> cases;
    for (size_t i = 0; i < refused.size(); ++i)
        cases.push_back ({ refused[i].file, expected[i] });
    cases.push_back ({ wide, F::badChannelCount });
    cases.push_back ({ juce::File(), F::missing });

    for (const auto& c : cases)
    {
        std::vector<float> data { 1.0f };
        int channels = 7;
        double rate = 3.0;
        auto why = F::none;
        EXPECT_FALSE (SamplePlayer::readSampleFile (c.file, data, channels, rate, why)) << c.file.getFileName();
        EXPECT_EQ (why, c.why) << c.file.getFileName();
        EXPECT_EQ (data.size(), 1u);
        EXPECT_EQ (channels, 7);
    }

    auto why = F::notAudio;
    std::vector<float> data;
    int channels = 0;
    double rate = 0.0;
    EXPECT_TRUE (SamplePlayer::readSampleFile (writeWav ("good.wav"), data, channels, rate, why));
    EXPECT_EQ (why, F::none);
}

TEST (LoadFailureCard, PickedOrDroppedSamplesSayWhyAndChangeNothing)
{
    Rig rig;
    auto& e = rig.e();
    const auto good = writeWav ("good.wav");
    e.loadSampleFromFile (2, good);
    ASSERT_FALSE (rig.card().isVisible());

    for (const auto& r : refusedFiles())
    {
        // The chooser's completion, then a drop on the track's card.
        e.sampleChosen (2, r.file);
        rig.expectFailure ("Sample Not Loaded", r.line, "chosen " + r.file.getFileName());
        e.sampleOverview->onSampleDropped (2, r.file);
        rig.expectFailure ("Sample Not Loaded", r.line, "dropped " + r.file.getFileName());

        EXPECT_EQ (rig.processor.samplePaths[2], good.getFullPathName());
        EXPECT_EQ (e.trackUIStates[2].sampleSettings.sampleName, "good.wav");
        EXPECT_FALSE (e.trackUIStates[2].sampleData.empty());
    }

    // A cancelled chooser is no failure.
    e.sampleChosen (2, juce::File());
    EXPECT_FALSE (rig.card().isVisible());
}

TEST (LoadFailureCard, KitFiles)
{
    Rig rig;
    auto& e = rig.e();
    const auto home = getTestHome();
    const auto good = writeWav ("good.wav");
    e.loadSampleFromFile (0, good);

    const auto garbage = home.getChildFile ("broken.drumkit");
    garbage.replaceWithText ("this is not a kit {");
    const auto noTracks = home.getChildFile ("empty.drumkit");
    noTracks.replaceWithText ("{\"version\": 1}");
    const auto folder = home.getChildFile ("folder.drumkit");
    folder.createDirectory();

    struct Case { juce::File file; juce::String line; };
    const Case kits[] = {
        { garbage, "Could not load \"broken.drumkit\": not a drum kit file" },
        { noTracks, "Could not load \"empty.drumkit\": not a drum kit file" },
        { home.getChildFile ("gone.drumkit"), "Could not load \"gone.drumkit\": file not found" },
        { folder, "Could not load \"folder.drumkit\": not a regular file" },
    };
    for (const auto& c : kits)
    {
        const auto undoDepth = e.undoStack.size();
        EXPECT_FALSE (e.applyKitFile (c.file));
        rig.expectFailure ("Kit Not Loaded", c.line, c.file.getFileName());
        EXPECT_EQ (e.undoStack.size(), undoDepth);
        EXPECT_EQ (rig.processor.samplePaths[0], good.getFullPathName());
    }

    // A kit whose samples are gone loads the rest and names those that did not.
    const auto fresh = writeWav ("fresh.wav");
    const auto kit = home.getChildFile ("partial.drumkit");
    kit.replaceWithText ("{\"tracks\": [{\"samplePath\": \"" + home.getChildFile ("lost.wav").getFullPathName() + "\"},"
                         " {\"samplePath\": \"" + fresh.getFullPathName() + "\"},"
                         " {\"samplePath\": \"samples/kick.wav\"}]}");
    EXPECT_TRUE (e.applyKitFile (kit));
    rig.expectFailure ("Sample Not Loaded",
                       "Could not load \"lost.wav\": file not found\nCould not load \"kick.wav\": not an absolute path",
                       "partial kit");
    EXPECT_EQ (rig.processor.samplePaths[0], good.getFullPathName());
    EXPECT_EQ (rig.processor.samplePaths[1], fresh.getFullPathName());

    // A kit that loads whole shows nothing; a cancelled dialog neither.
    kit.replaceWithText ("{\"tracks\": [{\"samplePath\": \"" + fresh.getFullPathName() + "\"}]}");
    EXPECT_TRUE (e.applyKitFile (kit));
    EXPECT_FALSE (e.applyKitFile (juce::File()));
    EXPECT_FALSE (rig.card().isVisible());
}

TEST (LoadFailureCard, PatternFilesAndUndo)
{
    Rig rig;
    auto& e = rig.e();
    const auto folder = e.getPresetsDirectory();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    const auto bad = folder.getChildFile ("Broken.json");
    bad.replaceWithText ("[1, 2, 3]");
    const auto activeCells = [&]
    {
        juce::String cells;
        for (const auto& track : e.sequencerGrid->getPatternData())
            for (const auto& cell : track)
                cells << (cell.active ? "x" : ".");
        return cells;
    };
    const auto before = activeCells();
    const auto undoDepth = e.undoStack.size();
    EXPECT_FALSE (e.loadPatternFile (bad));
    rig.expectFailure ("Pattern Not Loaded", "Could not load \"Broken.json\": not a pattern file", "array document");
    EXPECT_FALSE (e.loadPatternFile (folder.getChildFile ("Gone.json")));
    rig.expectFailure ("Pattern Not Loaded", "Could not load \"Gone.json\": file not found", "missing file");
    EXPECT_EQ (e.undoStack.size(), undoDepth);
    EXPECT_EQ (activeCells(), before);

    // A pattern whose sample is gone loads and says so.
    const auto pattern = folder.getChildFile ("Beat.json");
    pattern.replaceWithText ("{\"tracks\": [{\"steps\": [{\"active\": true}], \"samplePath\": \""
                             + getTestHome().getChildFile ("gone.wav").getFullPathName() + "\"}]}");
    EXPECT_TRUE (e.loadPatternFile (pattern));
    rig.expectFailure ("Sample Not Loaded", "Could not load \"gone.wav\": file not found", "pattern sample");
    EXPECT_TRUE (e.sequencerGrid->getPatternData()[0][0].active);

    // Undo to a sample whose file has gone since keeps the track's sample.
    const auto first = writeWav ("first.wav");
    const auto second = writeWav ("second.wav");
    e.loadSampleFromFile (3, first);
    e.saveUndoState();
    e.loadSampleFromFile (3, second);
    ASSERT_TRUE (first.deleteFile());
    e.undo();
    rig.expectFailure ("Sample Not Loaded", "Could not load \"first.wav\": file not found", "undo");
    EXPECT_EQ (rig.processor.samplePaths[3], second.getFullPathName());
}

// A pattern document from which nothing applies is refused as an empty one is: the card, no
// name ticked, no undo entry, nothing changed. A value of a wrong type is no value: it neither
// applies nor counts, and the card names it, also under a document that loads. The tempo is
// the host's: a "bpm" alone sets nothing, and a length needs tracks. A document that loads
// takes an undo entry only when it changed something.
TEST (LoadFailureCard, PatternDocumentsThatSetNothingAreRefused)
{
    Rig rig;
    auto& e = rig.e();
    const auto folder = e.getPresetsDirectory();
    ASSERT_TRUE (folder.createDirectory().wasOk());

    const juce::String none = "none of its values can be used";
    const juce::String tempo = "Could not use \"bpm\": the tempo follows the host (120 BPM)";
    const juce::String lengthAlone = "Could not use \"numSteps\": a length needs a \"tracks\" list";

    juce::String manyCells;
    for (int i = 0; i < 130; ++i)
        manyCells << (i > 0 ? "," : "") << R"({"active":true})";

    // `lines`: what the card says after the refusal's first line, or all of it for a document
    // that loads (then an empty text means no card), with {file} for the file's name. `title`:
    // the card of a document that loads, when not "Pattern Partly Loaded".
    struct Case
    {
        juce::String text;
        bool applies;
        juce::String reason;
        juce::String lines;
        const char* title = nullptr;
        bool changes = true;
    };
    const Case cases[] = {
        { R"({})", false, "not a pattern file", "" },
        { R"({"tracks":"hello","numSteps":[1,2],"bpm":"fast"})", false, none,
          "Could not use \"tracks\": not a list\nCould not use \"numSteps\": not a number\n(and 1 more)" },
        { R"({"bpm":"fast"})", false, none, "Could not use \"bpm\": not a number" },
        { R"({"bpm":"100"})", false, none, "Could not use \"bpm\": not a number" },
        { R"({"bpm":true})", false, none, "Could not use \"bpm\": not a number" },
        { R"({"bpm":1e999})", false, none, "Could not use \"bpm\": not a finite number" },
        { R"({"bpm": null})", false, none, "Could not use \"bpm\": not a number" },
        { R"({"bpm":140})", false, none, tempo },
        { R"({"tracks":"hello","bpm":90})", false, none, "Could not use \"tracks\": not a list\n" + tempo },
        { R"({"bpm":0,"numSteps":16})", false, none, lengthAlone },
        { R"({"numSteps":16})", false, none, lengthAlone },
        { R"({"numSteps":16,"bpm":140})", false, none, lengthAlone + "\n" + tempo },
        { R"({"tracks":[1,"x",[]],"bpm":-5})", false, none,
          "Could not use Kick: not an object\nCould not use Snare: not an object\n(and 1 more)" },
        { R"({"tracks":[],"numSteps":"many"})", false, none, "Could not use \"numSteps\": not a number" },
        { R"({"tracks": 5})", false, none, "Could not use \"tracks\": not a list" },
        { R"({"numSteps": 0, "foo": 1})", false, none, "Could not use \"numSteps\": not from 4 to 64" },
        { R"({"tracks": []})", false, none, "" },
        { R"({"tracks":[{"steps":"x"}]})", false, none, "Could not use \"steps\" of Kick: not a list" },
        { R"({"tracks":[{"steps":5,"muted":7,"solo":"1"}]})", false, none,
          "Could not use \"steps\" of Kick: not a list\nCould not use \"muted\" of Kick: not true or false\n(and 1 more)" },
        { R"({"tracks":[{"samplePath":5}]})", false, none, "Could not use \"samplePath\" of Kick: not text" },
        // A step whose every value is of a wrong type, and values that set nothing.
        { R"({"tracks":[{"steps":[{"active":1,"velocity":"x","probability":null}]}]})", false, none,
          "Could not use \"active\" of Kick step 1: not true or false\nCould not use \"velocity\" of Kick step 1: not a number\n(and 1 more)" },
        { R"({"tracks":[{"steps":[],"sampleSettings":{},"samplePath":""},{"steps":[{}]}]})", false, none, "" },
        // Tracks past the seventh and cells past the 128th are named.
        { R"({"tracks":[{},{},{},{},{},{},{},{"muted":true},{"muted":true}]})", false, none,
          "Could not use tracks 8 to 9: a pattern has seven tracks" },
        { R"({"tracks":[{"steps":[{"active":true}]},{},{},{},{},{},{},{"muted":true}]})", true, "",
          "Could not use track 8: a pattern has seven tracks" },
        { R"({"tracks":[{"steps":[)" + manyCells + "]}]}", true, "",
          "Could not use Kick steps 129 to 130: a track has at most 128 steps" },
        { R"({"tracks":[],"numSteps":16})", true, "",
          "Loaded the length of \"{file}\": 16 steps\nIt names no track: the tracks keep their cells", "Pattern Loaded" },
        { R"({"tracks":[7],"numSteps":16,"bpm":"fast"})", true, "",
          "Could not use Kick: not an object\nCould not use \"bpm\": not a number" },
        { R"({"tracks":[{"muted":7,"steps":[{"active":true}]}],"bpm":100})", true, "",
          "Could not use \"muted\" of Kick: not true or false" },
        // What it sets is already so: it loads, changing nothing.
        { R"({"tracks":[{"muted":true}],"numSteps":32})", true, "", "", nullptr, false },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        const auto file = folder.getChildFile ("Doc" + juce::String (++n) + ".json");
        ASSERT_TRUE (file.replaceWithText (c.text));
        const auto expectedLines = c.lines.replace ("{file}", file.getFileName());

        e.currentPresetName = "Before";
        e.setPatternLength (32);
        e.sequencerGrid->bpm = 120.0;
        e.sequencerGrid->rows[0]->setMuted (true);
        // A cell the undo stack has not seen: a snapshot taken now would be a new entry.
        e.sequencerGrid->rows[6]->stepButtons[n]->active = true;
        const auto undoDepth = e.undoStack.size();

        EXPECT_EQ (e.loadPatternFile (file), c.applies) << c.text;
        if (c.applies)
        {
            if (c.lines.isEmpty())
            {
                EXPECT_FALSE (rig.card().isVisible()) << c.text;
            }
            else if (c.title != nullptr)
            {
                EXPECT_FALSE (rig.card().isFailure) << c.text;
                EXPECT_EQ (rig.card().title, c.title) << c.text;
                EXPECT_EQ (rig.card().message, expectedLines) << c.text;
                rig.card().setVisible (false);
            }
            else
            {
                rig.expectFailure ("Pattern Partly Loaded", expectedLines, c.text);
            }
            EXPECT_EQ (e.currentPresetName, PatternFiles::patternName (file)) << c.text;
            EXPECT_EQ (e.undoStack.size(), undoDepth + (c.changes ? 1 : 0)) << c.text;
        }
        else
        {
            const auto first = "Could not load \"" + file.getFileName() + "\": " + c.reason;
            rig.expectFailure ("Pattern Not Loaded", expectedLines.isEmpty() ? first : first + "\n" + expectedLines, c.text);
            EXPECT_EQ (e.currentPresetName, "Before") << c.text;
            EXPECT_EQ (e.undoStack.size(), undoDepth) << c.text;
            EXPECT_EQ (e.sequencerGrid->numSteps, 32) << c.text;
        }

        // Neither a loaded nor a refused document sets the tempo or takes a wrong-typed flag.
        EXPECT_EQ (e.sequencerGrid->bpm, 120.0) << c.text;
        EXPECT_EQ (e.transportBar->bpm, 120.0) << c.text;
        EXPECT_TRUE (e.sequencerGrid->rows[0]->muted) << c.text;
        EXPECT_FALSE (e.sequencerGrid->rows[0]->solo) << c.text;
    }
}

// The card's tempo line says where the tempo comes from: a plug-in follows its host; the
// Standalone app has no host and plays at the tempo it shows.
TEST (LoadFailureCard, TheTempoLineNamesWhereTheTempoComesFrom)
{
    struct Case { juce::AudioProcessor::WrapperType type; const char* name; juce::String line; };
    const Case cases[] = {
        { juce::AudioProcessor::wrapperType_VST3, "VST3", "Could not use \"bpm\": the tempo follows the host (120 BPM)" },
        { juce::AudioProcessor::wrapperType_LV2, "LV2", "Could not use \"bpm\": the tempo follows the host (120 BPM)" },
        { juce::AudioProcessor::wrapperType_Standalone, "Standalone",
          "Could not use \"bpm\": the tempo is fixed in the Standalone app (120 BPM)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.type);
        Rig rig;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (rig.processor.wrapperType, c.type);

        const auto file = rig.e().getPresetsDirectory().getChildFile ("Tempo.json");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText (R"({"bpm":140})"));
        EXPECT_FALSE (rig.e().loadPatternFile (file));
        rig.expectFailure ("Pattern Not Loaded",
                           "Could not load \"Tempo.json\": none of its values can be used\n" + c.line, c.name);
    }
}

namespace
{
    // The window on the screen, as a host shows it.
    void showOnDesktop (KorvaloNativeEditor& e)
    {
        e.addToDesktop (0);
        e.setVisible (true);
        ASSERT_TRUE (e.isShowing());
    }

    juce::String blockNamingSamples (const juce::StringArray& samplePaths)
    {
        juce::Array<juce::var> list;
        for (const auto& path : samplePaths)
            list.add (path);
        return "{\"samplePaths\": " + juce::JSON::toString (juce::var (list), true) + "}";
    }

    void restoreBlock (KorvaloAudioProcessor& p, const juce::String& block)
    {
        p.setStateInformation (block.toRawUTF8(), (int) block.getNumBytesAsUTF8());
    }
}

// A project restored with samples that do not load (a missing file, a folder, a text file named
// .wav): those tracks play their synthesized voices and keep their paths, and the card names
// them once per restore, whether the window opens on the project or is open while the host
// restores it.
TEST (LoadFailureCard, RestoredSamplesThatDoNotLoad)
{
    const auto home = getTestHome();
    const auto good = writeWav ("good.wav");
    const auto folder = home.getChildFile ("kicks");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto text = home.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));

    const juce::StringArray paths { home.getChildFile ("gone/kick.wav").getFullPathName(), folder.getFullPathName(),
                                    good.getFullPathName(), text.getFullPathName() };
    const auto blockNaming = blockNamingSamples;
    const auto restore = restoreBlock;
    const juce::String expected = "Could not load \"kick.wav\": file not found\n"
                                  "Could not load \"kicks\": not a regular file\n"
                                  "Could not load \"notes.wav\": not an audio file this plug-in reads";
    auto expectCard = [&expected] (KorvaloNativeEditor& e, const juce::String& where)
    {
        auto& card = *e.feedbackOverlay;
        EXPECT_TRUE (card.isVisible()) << where;
        EXPECT_TRUE (card.isFailure) << where;
        EXPECT_EQ (card.title, "Sample Not Loaded") << where;
        EXPECT_EQ (card.message, expected) << where;
        card.setVisible (false);
    };

    KorvaloAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    restore (processor, blockNaming (paths));

    // The window opens on the project.
    auto editor = std::make_unique<KorvaloNativeEditor> (processor);
    showOnDesktop (*editor);
    expectCard (*editor, "opened on the project");
    for (int t = 0; t < paths.size(); ++t)
    {
        const bool loads = t == 2;
        EXPECT_EQ (processor.samplePaths[(size_t) t], paths[t]) << t;
        EXPECT_EQ (processor.drumSynthEngine.samplePlayer.tracks[(size_t) t].sampleData.empty(), ! loads) << t;
        EXPECT_EQ (editor->trackUIStates[(size_t) t].sampleSettings.sampleName, loads ? "good.wav" : "") << t;
    }

    // Once per restore: the next tick and a window opened again show nothing.
    editor->timerCallback();
    EXPECT_FALSE (editor->feedbackOverlay->isVisible());
    editor = std::make_unique<KorvaloNativeEditor> (processor);
    showOnDesktop (*editor);
    EXPECT_FALSE (editor->feedbackOverlay->isVisible());

    // The host restores the project while the window is open: the next tick shows the card, once.
    restore (processor, blockNaming (paths));
    editor->timerCallback();
    expectCard (*editor, "restored while open");
    editor->timerCallback();
    EXPECT_FALSE (editor->feedbackOverlay->isVisible());

    // A project whose samples all load says nothing.
    restore (processor, blockNaming ({ good.getFullPathName(), "", "", "" }));
    editor->timerCallback();
    EXPECT_FALSE (editor->feedbackOverlay->isVisible());
}

// A host may make a window and drop it unseen (asking whether there is an editor): that window
// leaves the list of samples that did not load for the next one. The first window that comes on
// the screen names them, also when it comes there without being told (its parent shown), and
// only once.
TEST (LoadFailureCard, RestoredSamplesWaitForAWindowOnTheScreen)
{
    const auto home = getTestHome();
    const juce::StringArray paths { home.getChildFile ("gone/kick.wav").getFullPathName(), "", "samples/hat.wav" };
    const juce::String expected = "Could not load \"kick.wav\": file not found\n"
                                  "Could not load \"hat.wav\": not an absolute path";

    KorvaloAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    restoreBlock (processor, blockNamingSamples (paths));

    // Made, ticked and dropped without ever being shown.
    {
        KorvaloNativeEditor unseen (processor);
        unseen.timerCallback();
        EXPECT_FALSE (unseen.feedbackOverlay->isVisible());
    }

    // Placed in a window that is not shown yet: nothing; the first tick once it is: the card.
    juce::Component window;
    window.setBounds (0, 0, 1200, 700);
    window.addToDesktop (0);
    auto editor = std::make_unique<KorvaloNativeEditor> (processor);
    window.addAndMakeVisible (*editor);
    editor->timerCallback();
    EXPECT_FALSE (editor->feedbackOverlay->isVisible());

    window.setVisible (true);
    ASSERT_TRUE (editor->isShowing());
    editor->timerCallback();
    auto& card = *editor->feedbackOverlay;
    EXPECT_TRUE (card.isVisible());
    EXPECT_TRUE (card.isFailure);
    EXPECT_EQ (card.title, "Sample Not Loaded");
    EXPECT_EQ (card.message, expected);
    card.setVisible (false);

    // Once only: the next tick and the next window shown say nothing.
    editor->timerCallback();
    EXPECT_FALSE (card.isVisible());
    window.removeChildComponent (editor.get());
    editor = std::make_unique<KorvaloNativeEditor> (processor);
    showOnDesktop (*editor);
    editor->timerCallback();
    EXPECT_FALSE (editor->feedbackOverlay->isVisible());
}

TEST (LoadFailureCard, OpenFolderNeedsAnInstalledOpener)
{
    Rig rig;
    auto& e = rig.e();

    // A PATH without the program, or with a file of its name that cannot run: nothing starts.
    const auto bin = getTestHome().getChildFile ("empty-bin");
    bin.createDirectory();
    {
        ScopedPath path (bin.getFullPathName() + ":relative/bin");
        EXPECT_FALSE (SystemLauncher::isHandlerInstalled());
        bin.getChildFile (SystemLauncher::programName).replaceWithText ("#!/bin/sh\n");
        EXPECT_FALSE (SystemLauncher::isHandlerInstalled());
        EXPECT_FALSE (SystemLauncher::openWithSystem (e.getPresetsDirectory().getFullPathName()));

        e.handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
        rig.expectFailure ("Folder Not Opened",
                           "Could not open \"Presets\": no program to open folders is installed (xdg-open)", "no opener");
    }

    // A folder whose path the launcher refuses says so; nothing is started.
    testing_helpers::ScopedXdgOpenStub stub;
    EXPECT_TRUE (SystemLauncher::isHandlerInstalled());
    {
        ScopedEnv data ("XDG_DATA_HOME", getTestHome().getChildFile ("data\x01home").getFullPathName());
        e.handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
        rig.expectFailure ("Folder Not Opened",
                           "Could not open \"Presets\": its path cannot be handed to the program that opens folders",
                           "refused path");
    }
    pumpMessages (50);
    EXPECT_TRUE (stub.getLaunches().empty());
}

TEST (LoadFailureCard, OpenFolderShowsWhatTheOpenerReported)
{
    const auto hang = testing_helpers::ScopedXdgOpenStub::hang;
    struct Case { int stubStatus; juce::String message; };
    const Case cases[] = {
        { 0, {} },
        { 3, "Could not open \"Presets\": no program to open folders is set up (xdg-open exit status 3)" },
        { 4, "Could not open \"Presets\": the program to open folders failed (xdg-open exit status 4)" },
        { testing_helpers::ScopedXdgOpenStub::killed,
          "Could not open \"Presets\": the program to open folders was stopped (xdg-open ended by signal 9)" },
        { hang, {} },  // still running when the wait ends: taken as opened
    };

    Rig rig;
    auto& e = rig.e();
    for (const auto& c : cases)
    {
        testing_helpers::ScopedXdgOpenStub stub (c.stubStatus);
        // A wait ends when the handler does; only the hanging one is cut short.
        e.folderOpener.waitLimitMs = c.stubStatus == hang ? 50 : 120000;

        e.handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
        EXPECT_FALSE (rig.card().isVisible()) << c.stubStatus;  // nothing is known yet

        ASSERT_TRUE (stub.waitForLaunches (1, 120000));
        ASSERT_TRUE (pumpMessages (120000, [&] { return e.folderOpener.getNumPending() == 0; }));

        EXPECT_EQ (stub.getLaunches()[0].args, juce::StringArray { e.getPresetsDirectory().getFullPathName() });
        if (c.message.isEmpty())
            EXPECT_FALSE (rig.card().isVisible()) << c.stubStatus;
        else
            rig.expectFailure ("Folder Not Opened", c.message, juce::String (c.stubStatus));
    }
}

namespace
{
    // A process's state letter from /proc (Z for a zombie), or 0 when it is gone.
    char processState (int pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
        return afterName.isEmpty() ? 0 : (char) afterName[0];
    }

    bool hasEnded (int pid)
    {
        const auto state = processState (pid);
        return state == 0 || state == 'Z';
    }

    // Whether the process is a child of this one that has ended and was not reaped.
    bool isZombieChild (int pid)
    {
        const auto fields = juce::StringArray::fromTokens (
            juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), " ", {});
        return fields.size() > 2 && fields[1] == "Z" && fields[2].getIntValue() == (int) ::getpid();
    }

    // A process's name (kept by a zombie too): the program it runs, or, for a copy of a
    // process that runs no other program, the name of the thread that made it.
    juce::String processName (int pid)
    {
        return juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();
    }

    juce::String currentThreadName()
    {
        return juce::File ("/proc/thread-self/comm").loadFileAsString().trim();
    }

    // Every child of this process that has ended and was not reaped.
    juce::Array<int> zombieChildren()
    {
        juce::Array<int> found;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
            if (const auto pid = entry.getFile().getFileName().getIntValue(); pid > 0 && isZombieChild (pid))
                found.add (pid);
        return found;
    }

    // This process as a child subreaper, or not, for the life of the object: the processes its
    // descendants leave behind come back to it, as in a host that supervises its children.
    struct ScopedSubreaper
    {
        explicit ScopedSubreaper (bool on) { EXPECT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, on ? 1 : 0), 0); }
        ~ScopedSubreaper() { ::prctl (PR_SET_CHILD_SUBREAPER, 0); }
    };
}

// The opener starts the program its PATH check found, by that path: an empty or relative PATH
// entry (the host's current folder) holding a program of the same name never runs it.
TEST (LoadFailureCard, OpenFolderStartsTheOpenerFoundOnPathOnly)
{
    testing_helpers::ScopedXdgOpenStub stub;
    const auto work = getTestHome().getChildFile ("work");
    const auto ranFromWork = getTestHome().getChildFile ("ran-from-work");
    for (const auto& folder : { work, work.getChildFile ("rel") })
    {
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto fake = folder.getChildFile (SystemLauncher::programName);
        ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\necho \"$0\" >> '" + ranFromWork.getFullPathName() + "'\n",
                                           false, false, "\n"));
        ASSERT_TRUE (fake.setExecutePermission (true));
    }

    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (work.setAsCurrentWorkingDirectory());
    {
        ScopedPath path (":rel::" + stub.getFolder().getFullPathName());
        EXPECT_EQ (SystemLauncher::findHandler(), stub.getFolder().getChildFile (SystemLauncher::programName));

        Rig rig;
        rig.e().folderOpener.waitLimitMs = 120000;
        rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
        EXPECT_TRUE (stub.waitForLaunches (1, 120000));
        ASSERT_TRUE (pumpMessages (120000, [&] { return rig.e().folderOpener.getNumPending() == 0; }));

        EXPECT_TRUE (SystemLauncher::openWithSystem ("https://127.0.0.1/"));
        EXPECT_TRUE (stub.waitForLaunches (2, 120000));
        EXPECT_FALSE (rig.card().isVisible());
    }
    previousFolder.setAsCurrentWorkingDirectory();

    EXPECT_FALSE (ranFromWork.exists()) << ranFromWork.loadFileAsString();
}

// Handlers that have ended are reaped: none is left a zombie of the host, whether its result
// was read, not read (the update page), or it was still running when the wait ended. Neither is
// a process of the opener: in a host that is a child subreaper the detached waiters come back
// to it, and are reaped once they have reported. Only the opener's processes are judged: other
// code of the host may leave children of its own (JUCE does not reap a `gsettings` that takes
// longer than it waits when it reads the desktop's scale).
TEST (LoadFailureLifetime, EndedOpenersAreNotLeftAsZombies)
{
    // The opener's processes: the handlers the stubs log, and the copies of this process that
    // the opener makes on this thread (a go-between and the waiter), which run no other program.
    const auto openerThread = currentThreadName();
    ASSERT_TRUE (openerThread.isNotEmpty());
    juce::Array<int> handlers;
    const auto isOpenersZombie = [&] (int pid)
    {
        return isZombieChild (pid) && (handlers.contains (pid) || processName (pid) == openerThread);
    };

    for (const bool subreaper : { false, true })
    {
        SCOPED_TRACE (subreaper ? "a host that is a child subreaper" : "a host");
        const ScopedSubreaper hostKind (subreaper);
        const auto zombiesBefore = zombieChildren();
        const auto newZombies = [&]
        {
            auto zombies = zombieChildren();
            zombies.removeValuesIn (zombiesBefore);
            zombies.removeIf ([&] (int pid) { return ! isOpenersZombie (pid); });
            return zombies;
        };

        Rig rig;
        handlers.clear();
        {
            testing_helpers::ScopedXdgOpenStub stub;
            EXPECT_TRUE (SystemLauncher::openWithSystem ("https://127.0.0.1/"));
            rig.e().folderOpener.waitLimitMs = 120000;
            rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
            ASSERT_TRUE (stub.waitForLaunches (2, 120000));
            ASSERT_TRUE (pumpMessages (120000, [&] { return rig.e().folderOpener.getNumPending() == 0; }));
            handlers.addArray (stub.getPids());
        }
        {
            testing_helpers::ScopedXdgOpenStub stub (testing_helpers::ScopedXdgOpenStub::hang);
            rig.e().folderOpener.waitLimitMs = 50;
            rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
            ASSERT_TRUE (stub.waitForLaunches (1, 120000));
            ASSERT_TRUE (pumpMessages (120000, [&] { return rig.e().folderOpener.getNumPending() == 0; }));
            stub.endLaunches();
            handlers.addArray (stub.getPids());
        }
        for (auto pid : handlers)
        {
            ASSERT_TRUE (pumpMessages (120000, [&] { return hasEnded (pid); })) << pid;
            EXPECT_FALSE (isZombieChild (pid)) << pid;
        }

        // Each waiter reports and ends once its handler has ended.
        EXPECT_TRUE (pumpMessages (60000, [&] { return newZombies().isEmpty(); }))
            << newZombies().size() << " zombie(s) of the opener, the first " << newZombies()[0]
            << " (" << processName (newZombies()[0]) << ")";
    }
}

TEST (LoadFailureLifetime, EditorClosedWhileTheFolderOpenerRuns)
{
    Rig rig;
    {
        testing_helpers::ScopedXdgOpenStub stub (testing_helpers::ScopedXdgOpenStub::hang);
        rig.e().folderOpener.waitLimitMs = 600000;  // only the editor's end can end this wait
        rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
        ASSERT_TRUE (stub.waitForLaunches (1, 120000));
        EXPECT_EQ (SystemLauncher::Opener::getNumRunningWaits(), 1);

        rig.editor.reset();
        EXPECT_EQ (SystemLauncher::Opener::getNumRunningWaits(), 0);
        pumpMessages (100);
    }

    // A result posted just before the editor closed reaches nothing either.
    testing_helpers::ScopedXdgOpenStub failing (3);
    rig.editor = std::make_unique<KorvaloNativeEditor> (rig.processor);
    rig.e().folderOpener.waitLimitMs = 120000;
    rig.e().handlePatternsMenuResult (PatternFiles::MenuIds::openFolder, {});
    for (int i = 0; i < 120000 && SystemLauncher::Opener::getNumRunningWaits() > 0; ++i)
        juce::Thread::sleep (1);  // no message is dispatched meanwhile
    ASSERT_EQ (SystemLauncher::Opener::getNumRunningWaits(), 0);
    rig.editor.reset();
    pumpMessages (100);
    EXPECT_EQ (failing.getLaunches().size(), 1u);
}

TEST (LoadFailureLine, OneLineNamesTheFileAndTheReason)
{
    EXPECT_EQ (LoadFailure::line ("load", "kick.wav", LoadFailure::reason (SamplePlayer::ReadFailure::notAudio)),
               "Could not load \"kick.wav\": not an audio file this plug-in reads");
    EXPECT_EQ (LoadFailure::summary ({}), "");
    EXPECT_EQ (LoadFailure::summary ({ "a" }), "a");
    EXPECT_EQ (LoadFailure::summary ({ "a", "b" }), "a\nb");
    EXPECT_EQ (LoadFailure::summary ({ "a", "b", "c" }), "a\nb\nc");
    EXPECT_EQ (LoadFailure::summary ({ "a", "b", "c", "d", "e" }), "a\nb\nc\n(and 2 more)");
    EXPECT_EQ (LoadFailure::reason (SamplePlayer::ReadFailure::none), "");
}
