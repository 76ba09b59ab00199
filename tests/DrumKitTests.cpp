/*
 * Tests that drum kits save and load through the native editor and the processor it edits. KitRig
 * builds a processor prepared at 48 kHz, puts an editor on it and works in the test home folder;
 * its helpers write WAV samples and raw kit text, and set or read each track's seven settings on
 * both the sample player and the editor's per-track UI state. Save tests run makeKitText, then
 * saveKitTo, and check the file name chosen by kitTargetFor, the askReplaceKit question and the
 * failure card on feedbackOverlay. Load tests call applyKitFile and compare the player, the UI
 * state, sample paths and undo stack depth.
 */
#include "PluginEditor_Native.h"
#include "FileNames.h"
#include "PlatformPaths.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace
{
    // The seven per-track values a kit entry carries. Compressor and start point are not among
    // them; loaded tracks are expected to have both back at 0.
    struct Settings
    {
        float gain, pitch, lowCut, highCut, saturation, attack, decay;
    };

    // What a kit entry that names no settings resolves to; PartialAndOddKits compares tracks
    // marked 0 against these.
    const Settings defaults { 0.0f, 0.0f, 20.0f, 20000.0f, 0.0f, 0.0f, 5000.0f };

    // One processor and its editor per test. Each test builds its own rig, so no state carries
    // over between tests.
    struct KitRig
    {
        KorvaloAudioProcessor processor;
        // Held by pointer so it can be built in the constructor body, after the processor is
        // prepared.
        std::unique_ptr<KorvaloNativeEditor> editor;
        juce::File home = testing_helpers::getTestHome();

        KitRig()
        {
            // The processor is prepared before the editor exists, at the 48 kHz rate makeWav also
            // writes.
            processor.prepareToPlay (48000.0, 512);
            editor = std::make_unique<KorvaloNativeEditor> (processor);
        }

        KorvaloNativeEditor& e() { return *editor; }
        // The engine's copy of a track's settings; ui (t) below is the editor's copy, and load
        // tests check that both agree.
        TrackSamplePlayer& player (int t) { return processor.drumSynthEngine.samplePlayer.tracks[(size_t) t]; }
        TrackEditPanel::SampleSettings& ui (int t) { return editor->trackUIStates[(size_t) t].sampleSettings; }

        // A short mono WAV: a decaying tone whose peak is `level`.
        juce::File makeWav (const juce::String& name, float level = 0.5f, int frames = 4800, double hz = 220.0)
        {
            // Samples go into a "samples" subfolder of the test home, apart from the kit files
            // written by writeKit.
            auto file = home.getChildFile ("samples").getChildFile (name);
            std::vector<float> tone ((size_t) frames);
            for (size_t i = 0; i < tone.size(); ++i)
            {
                // x runs from 0 at the first frame towards 1 at the last, so the envelope exp
                // (-4x) falls from 1 to about 0.018.
                const auto x = (double) i / (double) frames;
                // The quarter-turn phase makes the tone a cosine, so frame 0 is exactly level
                // (envelope 1 times cos 0 = 1): with level 0.5 the first value is 0.5, the peak.
                tone[i] = level * (float) (std::exp (-4.0 * x) * std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / 48000.0 + 0.5 * juce::MathConstants<double>::pi));
            }
            juce::WavAudioFormat wav;
            // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
            // returning void.
            EXPECT_TRUE (testing_helpers::writeAudioFile (wav, file, { tone }, 48000.0, 24));
            return file;
        }

        juce::File writeKit (const juce::String& text, const juce::String& name = "test.drumkit")
        {
            auto file = home.getChildFile (name);
            // No Unicode header and nullptr line endings, so the file holds the text byte for byte
            // as given.
            file.replaceWithText (text, false, false, nullptr);
            return file;
        }

        // Writes straight into the player, bypassing the editor; compressor and startPoint default
        // to 0 so tests can set them away from what a kit load gives.
        void setPlayer (int t, const Settings& s, float compressor = 0.0f, float startPoint = 0.0f)
        {
            auto& p = player (t);
            p.gain = s.gain;
            p.pitch = s.pitch;
            p.lowCut = s.lowCut;
            p.highCut = s.highCut;
            p.saturation = s.saturation;
            p.attack = s.attack;
            p.decay = s.decay;
            p.compressor = compressor;
            p.startPoint = startPoint;
        }

        Settings playerSettings (int t)
        {
            auto& p = player (t);
            return { p.gain, p.pitch, p.lowCut, p.highCut, p.saturation, p.attack, p.decay };
        }

        Settings uiSettings (int t)
        {
            const auto& s = ui (t);
            return { s.gain, s.pitch, s.lowCut, s.highCut, s.saturation, s.attack, s.decay };
        }
    };

    // SCOPED_TRACE labels each failed field with the track or place being checked.
    void expectSettings (const Settings& actual, const Settings& expected, const juce::String& where)
    {
        SCOPED_TRACE (where.toStdString());
        EXPECT_FLOAT_EQ (actual.gain, expected.gain);
        EXPECT_FLOAT_EQ (actual.pitch, expected.pitch);
        EXPECT_FLOAT_EQ (actual.lowCut, expected.lowCut);
        EXPECT_FLOAT_EQ (actual.highCut, expected.highCut);
        EXPECT_FLOAT_EQ (actual.saturation, expected.saturation);
        EXPECT_FLOAT_EQ (actual.attack, expected.attack);
        EXPECT_FLOAT_EQ (actual.decay, expected.decay);
    }

    // A distinct, out-of-the-ordinary setting per track.
    Settings distinct (int t)
    {
        // Each track gets values that differ from every other track and from defaults. For t = 2:
        // gain -9.5, pitch 1, lowCut 100, highCut 8800, saturation 20, attack 4, decay 302. A kit
        // that mixed up tracks or dropped a field would show.
        const auto f = (float) t;
        return { -11.5f + f, 3.0f - f, 80.0f + 10.0f * f, 9000.0f - 100.0f * f, 10.0f * f, 2.0f + f, 300.0f + f };
    }

    void writePng (juce::Component& c, const juce::String& name)
    {
        // KORVALO_BINARY_DIR is a compile-time path; images land in its "snapshots" folder for a
        // person to look at, and nothing compares them.
        auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
        dir.createDirectory();
        auto file = dir.getChildFile (name);
        // Deleted first because juce::FileOutputStream appends to an existing file, and an old
        // image would stay in front of the new one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        // If the stream cannot be opened, no image is written and the test does not fail.
        if (out.openedOk())
            juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds()), out);
    }
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST (DrumKitSave, FreshTracksWriteTheHandMadeFixtureBesideTheChosenName)
{
    KitRig rig;
    // The quotes in this name test how the path is escaped in the written text; the file need not
    // exist.
    rig.processor.samplePaths[0] = "/samples/Kick \"A\".wav";  // gone files are written as they are
    rig.processor.samplePaths[6] = "/samples/hats/open.wav";

    // The text is made first and saved later, as a save dialog would: saveKitTo writes only this
    // text.
    const auto text = rig.e().makeKitText();
    // Changed after the text was made, so the fixture comparison proves the later value did not
    // reach the file.
    rig.player (2).gain = 30.0f;  // after the press: not in the file

    // A ".wav" name is retargeted: the file is written as mykit.drumkit and nothing named
    // mykit.wav appears.
    rig.e().saveKitTo (rig.home.getChildFile ("mykit.wav"), text);

    const auto written = rig.home.getChildFile ("mykit.drumkit");
    EXPECT_FALSE (rig.home.getChildFile ("mykit.wav").exists());
    ASSERT_TRUE (written.existsAsFile());

    juce::MemoryBlock actual, expected;
    written.loadFileAsData (actual);
    testing_helpers::getFixturesFolder().getChildFile ("fresh_kit.drumkit").loadFileAsData (expected);
    // Compared as strings first, so a mismatch prints a readable difference.
    EXPECT_EQ (actual.toString().toStdString(), expected.toString().toStdString());
    // Then byte for byte, which also catches differences the string conversion could hide.
    EXPECT_TRUE (actual == expected);
    // A successful save shows no card.
    EXPECT_FALSE (rig.e().feedbackOverlay->isVisible());
}

TEST (DrumKitSave, NameRule)
{
    KitRig rig;
    const auto folder = rig.home.getChildFile ("kits");
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());

    // The chosen name below the nearest existing folder is the typed name: the rule of every
    // typed name, then the extension.
    struct Case { const char* chosen; const char* target; };
    // Each case pairs what the dialog returned with the file kitTargetFor must pick. A null target
    // means nothing usable is left of the name, and the result must be an empty juce::File.
    const Case cases[] = {
        { "kit.drumkit", "kit.drumkit" },
        { "Kit.DRUMKIT", "Kit.DRUMKIT" },
        { "kit", "kit.drumkit" },
        { "kit.wav", "kit.drumkit" },
        { "my.best.kit.json", "my.best.kit.drumkit" },
        { "kit.drumkit.bak", "kit.drumkit.drumkit" },
        { "kit.", "kit.drumkit" },
        { "my \"best\" kit", "my best kit.drumkit" },
        { "a:b?.DrumKit", "ab.DrumKit" },
        { " .hidden.drumkit", "hidden.drumkit" },
        // As a pattern or an export typed so is saved.
        { ".hidden", "hidden.drumkit" },
        { ".drumkit", "drumkit.drumkit" },
        { "~.wav", "wav.drumkit" },
        { "~/kit", "kit.drumkit" },
        { "a/b", "ab.drumkit" },                // the dialog's path through a folder "a" that is not there
        { "a/b/c.wav", "abc.drumkit" },
        { "sub/kit", "sub/kit.drumkit" },       // an existing folder was chosen
        { "sub/.x/y", "sub/xy.drumkit" },
        { "...", nullptr },
        { " ", nullptr },
    };

    // The dialog hands over an absolute path (juce::File::getChildFile would read "~" as home).
    const auto chosen = [&folder] (const juce::String& name) { return juce::File (folder.getFullPathName() + "/" + name); };
    // Full path names are compared, so a failure prints both paths and the typed name.
    for (const auto& c : cases)
        EXPECT_EQ (KorvaloNativeEditor::kitTargetFor (chosen (c.chosen)).getFullPathName(),
                   (c.target != nullptr ? chosen (c.target) : juce::File()).getFullPathName())
            << c.chosen;

    // 300 characters are cut to FileNames::maxLength before ".drumkit" is added, so the extension
    // survives truncation.
    const auto longTarget = KorvaloNativeEditor::kitTargetFor (folder.getChildFile (juce::String::repeatedString ("k", 300)));
    EXPECT_EQ (longTarget, folder.getChildFile (juce::String::repeatedString ("k", FileNames::maxLength) + ".drumkit"));
}

// Names typed with a leading dot or a separator save as patterns and exports save them; a name
// of which nothing is left, and a write that fails, say why on the card.
TEST (DrumKitSave, NamesFollowTheOneRuleAndFailuresSayWhy)
{
    KitRig rig;
    // One text reused for both typed names, and each save must succeed without a card.
    const auto text = rig.e().makeKitText();
    for (const auto* typed : { ".hidden", "a/b" })
    {
        // getChildFile ("a/b") gives a path through a folder "a" that does not exist; the save
        // must neither fail nor create that folder.
        rig.e().saveKitTo (rig.home.getChildFile (typed), text);
        EXPECT_FALSE (rig.e().feedbackOverlay->isVisible()) << typed;
    }
    EXPECT_EQ (rig.home.getChildFile ("hidden.drumkit").loadFileAsString(), text);
    EXPECT_EQ (rig.home.getChildFile ("ab.drumkit").loadFileAsString(), text);
    EXPECT_FALSE (rig.home.getChildFile ("a").exists());

    // A file inside makes "taken.drumkit" a folder with content, so a write cannot replace it and
    // must fail.
    ASSERT_TRUE (rig.home.getChildFile ("taken.drumkit/inside").create());  // not an empty folder, which a write would replace
    struct Case { juce::File chosen; const char* message; };
    // The message the card must show for each failure, matched exactly.
    const Case cases[] = {
        { rig.home.getChildFile ("..."), "A name needs more than dots, blanks, ~ and / \\ < > : \" | ? *" },
        { rig.home.getChildFile (" "), "Enter a name." },
        { rig.home.getChildFile ("taken.drumkit"), "Could not write \"taken.drumkit\": a folder has that name" },
    };

    for (const auto& c : cases)
    {
        // Every file and folder under home is counted, so a failed save that left anything behind
        // shows as a changed count.
        const auto before = rig.home.findChildFiles (juce::File::findFilesAndDirectories, true).size();
        rig.e().saveKitTo (c.chosen, text);

        auto& card = *rig.e().feedbackOverlay;
        EXPECT_TRUE (card.isVisible()) << c.message;
        EXPECT_TRUE (card.isFailure) << c.message;
        EXPECT_EQ (card.title, "Kit Not Saved");
        EXPECT_EQ (card.message, c.message);
        EXPECT_EQ (rig.home.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before) << c.message;
        // Hidden again so that the next case's visible card can only come from its own save.
        card.setVisible (false);
    }
}

TEST (DrumKitSave, DerivedNameOfAnExistingFileIsReplacedOnlyAfterYes)
{
    KitRig rig;
    const auto existing = rig.home.getChildFile ("kit.drumkit");
    const juce::String oldText = "old kit bytes\r\n";

    struct Case { const char* chosen; bool asks; bool answer; bool replaced; };
    const Case cases[] = {
        { "kit", true, false, false },          // name rule points at another, existing file
        { "kit.wav", true, false, false },
        { "kit", true, true, true },
        { "kit.drumkit", false, false, true },  // the dialog itself warned about this one
        { "KIT.DRUMKIT", false, false, true },  // a different file on a case-sensitive system
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        // Removed each round, so an upper-case file from an earlier case cannot linger on a
        // case-sensitive system.
        rig.home.getChildFile ("KIT.DRUMKIT").deleteFile();
        // Each case starts from the same old bytes in kit.drumkit.
        existing.replaceWithText (oldText, false, false, nullptr);

        int questions = 0;
        juce::File asked;
        // Stands in for the confirmation dialog and answers at once with the case's answer,
        // recording how often and about which file it was asked.
        rig.e().askReplaceKit = [&] (const juce::File& target, std::function<void (bool)> answer)
        {
            ++questions;
            asked = target;
            answer (c.answer);
        };

        const auto text = rig.e().makeKitText();
        rig.e().saveKitTo (rig.home.getChildFile (c.chosen), text);

        // A question comes only when the name rule moved the target onto an existing file. A name
        // that already was the target, as the dialog chose it, is written without asking.
        EXPECT_EQ (questions, c.asks ? 1 : 0);
        if (c.asks)
            EXPECT_EQ (asked, existing);

        // The file the save aimed at holds the new text only if it was replaced; otherwise it
        // keeps the old bytes.
        const auto target = KorvaloNativeEditor::kitTargetFor (rig.home.getChildFile (c.chosen));
        EXPECT_EQ (target.loadFileAsString(), c.replaced ? text : oldText);
        // When the target is a different file, such as KIT.DRUMKIT on a case-sensitive system, the
        // existing kit must keep its old bytes.
        if (target != existing)
            EXPECT_EQ (existing.loadFileAsString(), oldText);
    }
}

TEST (DrumKitSave, AnswerArrivingLaterStillWritesAndNewFilesAreNotAsked)
{
    KitRig rig;
    std::function<void (bool)> pending;
    int questions = 0;
    // Keeps the answer callback instead of calling it, as a dialog still open would.
    rig.e().askReplaceKit = [&] (const juce::File&, std::function<void (bool)> answer)
    {
        ++questions;
        pending = std::move (answer);
    };

    const auto text = rig.e().makeKitText();
    // No file by the target name exists yet, so no question is asked and the write happens at
    // once.
    rig.e().saveKitTo (rig.home.getChildFile ("new"), text);  // nothing to replace
    EXPECT_EQ (questions, 0);
    EXPECT_EQ (rig.home.getChildFile ("new.drumkit").loadFileAsString(), text);

    rig.home.getChildFile ("new.drumkit").replaceWithText ("x");
    // "new.txt" maps onto the now existing "new.drumkit", so this save must ask.
    rig.e().saveKitTo (rig.home.getChildFile ("new.txt"), text);
    ASSERT_EQ (questions, 1);
    // Nothing is written while the answer is pending.
    EXPECT_EQ (rig.home.getChildFile ("new.drumkit").loadFileAsString(), "x");
    // The stored answer, given after saveKitTo has returned, still performs the write.
    pending (true);
    EXPECT_EQ (rig.home.getChildFile ("new.drumkit").loadFileAsString(), text);
}

TEST (DrumKitSave, CancelledDialogDoesNothingAndFailedWriteIsReported)
{
    KitRig rig;
    const auto before = rig.home.findChildFiles (juce::File::findFilesAndDirectories, true).size();
    // An empty juce::File is what a cancelled dialog hands over: nothing is written and no card
    // appears.
    rig.e().saveKitTo (juce::File(), rig.e().makeKitText());
    EXPECT_EQ (rig.home.findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);
    EXPECT_FALSE (rig.e().feedbackOverlay->isVisible());

    // A folder with content where the file should go.
    ASSERT_TRUE (rig.home.getChildFile ("kit.drumkit/inside").create());
    rig.e().saveKitTo (rig.home.getChildFile ("kit.drumkit"), rig.e().makeKitText());
    EXPECT_TRUE (rig.home.getChildFile ("kit.drumkit").isDirectory());
    EXPECT_TRUE (rig.e().feedbackOverlay->isVisible());
    EXPECT_EQ (rig.e().feedbackOverlay->title, "Kit Not Saved");
    // The message names the file that could not be written.
    EXPECT_TRUE (rig.e().feedbackOverlay->message.contains ("kit.drumkit"));
}

TEST (DrumKitSave, KitsFolderIsMadeOnDemand)
{
    KitRig rig;
    const auto expected = KorvaloPaths::getKitsFolder();
    EXPECT_TRUE (expected.isAChildOf (rig.home));
    // The folder must not exist before getKitsDirectory is called, so that call is what creates
    // it; this order of checks is what proves it.
    EXPECT_FALSE (expected.exists());
    EXPECT_EQ (KorvaloNativeEditor::getKitsDirectory(), expected);
    EXPECT_TRUE (expected.isDirectory());
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST (DrumKitLoad, RoundTripRestoresSamplesAndSettingsEvenOnLockedTracks)
{
    KitRig rig;
    std::array<juce::File, 7> kitSamples;
    for (int t = 0; t < 7; ++t)
    {
        // With no sample on track 4, the saved kit has no sample for it, and loading must leave
        // that track's current sample in place.
        if (t == 4)
            continue;  // track 4 has no sample in the kit
        kitSamples[(size_t) t] = rig.makeWav ("kit" + juce::String (t) + ".wav");
        rig.e().loadSampleFromFile (t, kitSamples[(size_t) t]);
    }
    for (int t = 0; t < 7; ++t)
        rig.setPlayer (t, distinct (t));

    const auto kitFile = rig.home.getChildFile ("round.drumkit");
    // Saved under its final name, so no question about replacing is asked.
    rig.e().saveKitTo (kitFile, rig.e().makeKitText());

    // Change everything the kit carries, and lock track 3's sample.
    const auto other = rig.makeWav ("other.wav", 0.25f, 2400);
    // Every track gets another sample and other settings, including compressor and start point,
    // which a kit does not carry.
    for (int t = 0; t < 7; ++t)
    {
        rig.e().loadSampleFromFile (t, other);
        rig.setPlayer (t, { 1.0f, 1.0f, 21.0f, 19000.0f, 1.0f, 1.0f, 1.0f }, 0.7f, 0.3f);
        // The UI copy is set apart from the player, so a load that updated only one copy would
        // show.
        rig.ui (t).gain = 99.0f;
    }
    // Track 3 is locked in both the editor state and the processor; the checks below expect the
    // kit's sample on track 3 anyway.
    rig.e().trackUIStates[3].sampleLocked = true;
    rig.processor.sampleLocked[3] = true;
    // The edit panel is opened on track 5 so the test can check that an open panel shows the
    // loaded values.
    rig.e().showTrackEditPanel (5);

    ASSERT_TRUE (rig.e().applyKitFile (kitFile));

    for (int t = 0; t < 7; ++t)
    {
        const auto where = "track " + juce::String (t);
        expectSettings (rig.playerSettings (t), distinct (t), where);
        expectSettings (rig.uiSettings (t), distinct (t), where);
        // Loaded tracks get compressor and start point back at 0, not the 0.7 and 0.3 set above.
        EXPECT_EQ (rig.player (t).compressor.load(), 0.0f) << t;
        EXPECT_EQ (rig.player (t).startPoint.load(), 0.0f) << t;

        const auto expectedFile = t == 4 ? other : kitSamples[(size_t) t];
        EXPECT_EQ (rig.processor.samplePaths[(size_t) t], expectedFile.getFullPathName()) << t;
        EXPECT_EQ (rig.ui (t).sampleName, expectedFile.getFileName()) << t;
        EXPECT_EQ (rig.e().sampleOverview->waveforms[(size_t) t]->sampleName, expectedFile.getFileName()) << t;
        // The frame counts tell which file was actually read: 4800 for a kit sample, 2400 for
        // "other".
        EXPECT_EQ (rig.e().trackUIStates[(size_t) t].sampleData.size(), t == 4 ? 2400u : 4800u) << t;
    }
    // Loading leaves the lock flag set.
    EXPECT_TRUE (rig.e().trackUIStates[3].sampleLocked);  // locks are not part of a kit
    expectSettings ({ rig.e().trackEditPanel->sampleSettings.gain, rig.e().trackEditPanel->sampleSettings.pitch,
                      rig.e().trackEditPanel->sampleSettings.lowCut, rig.e().trackEditPanel->sampleSettings.highCut,
                      rig.e().trackEditPanel->sampleSettings.saturation, rig.e().trackEditPanel->sampleSettings.attack,
                      rig.e().trackEditPanel->sampleSettings.decay },
                    distinct (5), "open panel");
}

TEST (DrumKitLoad, UndoBringsBackTheEarlierSamplesAndKeepsTheKitSettings)
{
    KitRig rig;
    const auto before = rig.makeWav ("before.wav", 0.25f, 2400);
    const auto fromKit = rig.makeWav ("fromkit.wav");
    rig.e().loadSampleFromFile (1, before);

    // Entry 0 is an empty object and entry 1 names a sample and two settings; tracks 2 to 6 have
    // no entry.
    const auto kit = rig.writeKit ("{\"tracks\": [{}, {\"samplePath\": \"" + fromKit.getFullPathName()
                                   + "\", \"gain\": -9, \"decay\": 250}]}");
    const auto undoDepth = rig.e().undoStack.size();
    ASSERT_TRUE (rig.e().applyKitFile (kit));
    // Applying a kit adds exactly one undo step.
    EXPECT_EQ (rig.e().undoStack.size(), undoDepth + 1);
    EXPECT_EQ (rig.processor.samplePaths[1], fromKit.getFullPathName());

    // Undo brings back the earlier sample, but the gain and decay the kit set stay on both the
    // player and the UI.
    rig.e().undo();

    EXPECT_EQ (rig.processor.samplePaths[1], before.getFullPathName());
    EXPECT_EQ (rig.e().trackUIStates[1].sampleData.size(), 2400u);
    EXPECT_FLOAT_EQ (rig.player (1).gain, -9.0f);
    EXPECT_FLOAT_EQ (rig.player (1).decay, 250.0f);
    EXPECT_FLOAT_EQ (rig.ui (1).gain, -9.0f);
}

TEST (DrumKitLoad, PartialAndOddKits)
{
    struct Case
    {
        const char* name;
        // tracksJson is pasted as the value of "tracks"; each "@" is replaced with the path of a
        // real WAV file.
        juce::String tracksJson;            // the value of "tracks"; "@" stands for the sample path
        // Per track: -1 means no entry touched it, 0 an entry that gave defaults, 1 an entry with
        // the settings below.
        std::array<int, 7> expected;        // -1 unchanged, 0 defaults, 1 the entry's settings
        // Left empty ({}) in most cases, so every track keeps its old sample.
        bool sampleReplaced[7];
    };

    const Case cases[] = {
        { "empty object keeps the sample", "[{}]", { 0, -1, -1, -1, -1, -1, -1 }, {} },
        { "three entries", "[{\"gain\": 6, \"pitch\": 2, \"lowCut\": 150, \"highCut\": 8000, \"saturation\": 40, \"attack\": 7, \"decay\": 90},"
                           " {\"gain\": 6, \"pitch\": 2, \"lowCut\": 150, \"highCut\": 8000, \"saturation\": 40, \"attack\": 7, \"decay\": 90},"
                           " {\"samplePath\": \"@\", \"gain\": 6, \"pitch\": 2, \"lowCut\": 150, \"highCut\": 8000, \"saturation\": 40, \"attack\": 7, \"decay\": 90}]",
          { 1, 1, 1, -1, -1, -1, -1 }, { false, false, true } },
        { "non-object entry keeps its index", "[{}, 17, {\"gain\": 6, \"pitch\": 2, \"lowCut\": 150, \"highCut\": 8000, \"saturation\": 40, \"attack\": 7, \"decay\": 90}, \"x\", null, [], {}]",
          { 0, -1, 1, -1, -1, -1, 0 }, {} },
        { "entries after the seventh are ignored", "[{}, {}, {}, {}, {}, {}, {}, {\"samplePath\": \"@\"}, 5]",
          { 0, 0, 0, 0, 0, 0, 0 }, {} },
        { "missing, relative and folder paths keep the sample",
          "[{\"samplePath\": \"/no/such/file.wav\"}, {\"samplePath\": \"samples/kit.wav\"}, {\"samplePath\": \"/tmp\"}]",
          { 0, 0, 0, -1, -1, -1, -1 }, {} },
    };

    // What the entries that name all seven settings carry.
    const Settings entry { 6.0f, 2.0f, 150.0f, 8000.0f, 40.0f, 7.0f, 90.0f };
    // Starting values that differ from both entry and defaults, so each outcome can be told apart.
    const Settings start { 1.5f, -1.0f, 40.0f, 12000.0f, 5.0f, 3.0f, 700.0f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KitRig rig;
        const auto old = rig.makeWav ("old.wav", 0.25f, 2400);
        const auto fresh = rig.makeWav ("fresh.wav");
        for (int t = 0; t < 7; ++t)
        {
            rig.e().loadSampleFromFile (t, old);
            rig.setPlayer (t, start, 0.5f, 0.5f);
            rig.ui (t).gain = start.gain;
        }

        // Version 99 must not stop loading; entries are read regardless of it.
        const auto json = "{\"version\": 99, \"tracks\": " + c.tracksJson.replace ("@", fresh.getFullPathName()) + "}";
        const auto undoDepth = rig.e().undoStack.size();
        ASSERT_TRUE (rig.e().applyKitFile (rig.writeKit (json)));
        // At most one undo step, whatever the kit changes.
        EXPECT_LE (rig.e().undoStack.size(), undoDepth + 1);

        for (int t = 0; t < 7; ++t)
        {
            const auto where = "track " + juce::String (t);
            // Picks the expected settings from the case's code for this track.
            const auto& want = c.expected[(size_t) t] < 0 ? start : (c.expected[(size_t) t] == 0 ? defaults : entry);
            expectSettings (rig.playerSettings (t), want, where);
            // Tracks an entry reached get compressor and start point reset to 0; the rest keep the
            // 0.5 set above.
            EXPECT_EQ (rig.player (t).compressor.load(), c.expected[(size_t) t] < 0 ? 0.5f : 0.0f) << t;
            EXPECT_EQ (rig.player (t).startPoint.load(), c.expected[(size_t) t] < 0 ? 0.5f : 0.0f) << t;
            // The full UI settings are compared only for tracks an entry reached; for the others
            // the gain left in the UI state is checked.
            if (c.expected[(size_t) t] >= 0)
                expectSettings (rig.uiSettings (t), want, where);
            else
                EXPECT_FLOAT_EQ (rig.ui (t).gain, start.gain) << t;
            // A sample changes only where a valid, existing absolute file path was given.
            EXPECT_EQ (rig.processor.samplePaths[(size_t) t], (c.sampleReplaced[t] ? fresh : old).getFullPathName()) << t;
        }
    }
}

TEST (DrumKitLoad, FilesThatAreNoKitChangeNothing)
{
    KitRig rig;
    juce::String bomb;
    // 5000 nested brackets opened inside the second track entry and closed again, so the document
    // stays balanced but very deep.
    for (int i = 0; i < 5000; ++i)
        bomb << "[";
    juce::String bombInside = "{\"tracks\": [{}, " + bomb;
    for (int i = 0; i < 5000; ++i)
        bombInside << "]";
    bombInside << "]}";

    // A folder named like a kit file, which must be rejected and must still exist afterwards.
    const auto folder = rig.home.getChildFile ("folder.drumkit");
    folder.createDirectory();

    struct Case { const char* name; juce::File file; };
    const Case cases[] = {
        { "tracks not an array", rig.writeKit ("{\"version\": 1, \"tracks\": {\"0\": {}}}", "a.drumkit") },
        { "tracks missing", rig.writeKit ("{\"version\": 1}", "b.drumkit") },
        { "array document", rig.writeKit ("[{\"tracks\": []}]", "c.drumkit") },
        { "garbage", rig.writeKit ("this is not a kit {", "d.drumkit") },
        { "not UTF-8", rig.home.getChildFile ("e.drumkit") },
        { "nesting bomb", rig.writeKit (bombInside, "f.drumkit") },
        { "missing file", rig.home.getChildFile ("missing.drumkit") },
        { "folder", folder },
        { "empty path", juce::File() },
        // Nothing in it could be used: no entry, or entries that are no objects.
        { "no entries", rig.writeKit ("{\"tracks\": []}", "g.drumkit") },
        { "entries that are no objects", rig.writeKit ("{\"tracks\": [5, \"x\", null]}", "h.drumkit") },
    };
    // A good kit but for two bytes that are not UTF-8.
    const char invalid[] = "{\"tracks\": [{\"samplePath\": \"\xff\xfe\"}]}";
    // Written as raw bytes; sizeof includes the terminating zero, so one is subtracted.
    rig.home.getChildFile ("e.drumkit").replaceWithData (invalid, sizeof (invalid) - 1);

    // Track 0 is set to values no kit here would give, so any change made by a rejected file
    // shows.
    rig.setPlayer (0, distinct (0), 0.5f, 0.5f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto undoDepth = rig.e().undoStack.size();
        // Each rejected file returns false, adds no undo step and leaves track 0's settings and
        // compressor as they were.
        EXPECT_FALSE (rig.e().applyKitFile (c.file));
        EXPECT_EQ (rig.e().undoStack.size(), undoDepth);
        expectSettings (rig.playerSettings (0), distinct (0), "player");
        EXPECT_EQ (rig.player (0).compressor.load(), 0.5f);
        EXPECT_TRUE (folder.isDirectory());
    }
}

TEST (DrumKitLoad, OverviewShowsTheKitsSamples)
{
    KitRig rig;
    // An empty name gives an empty "samplePath", and that track keeps the rig's fresh state with
    // no sample name.
    const char* names[] = { "Kick Deep.wav", "Snare Crack.wav", "", "Clap Wide.wav", "Tom Low.wav", "", "Hat Open.wav" };
    juce::String tracks;
    for (int t = 0; t < 7; ++t)
    {
        juce::String path;
        if (juce::String (names[t]).isNotEmpty())
            path = rig.makeWav (names[t], 0.3f + 0.1f * (float) t, 2400 + 2000 * t, 60.0 + 90.0 * t).getFullPathName();
        // Every entry also sets gain -3, so all seven tracks are entries of the kit.
        tracks << (t > 0 ? ", " : "") << "{\"samplePath\": \"" << path << "\", \"gain\": -3}";
    }
    ASSERT_TRUE (rig.e().applyKitFile (rig.writeKit ("{\"version\": 1, \"tracks\": [" + tracks + "]}")));

    auto& overview = *rig.e().sampleOverview;
    // Applying a kit makes the sample overview visible.
    ASSERT_TRUE (overview.isVisible());
    for (int t = 0; t < 7; ++t)
        EXPECT_EQ (overview.waveforms[(size_t) t]->sampleName, juce::String (names[t])) << t;
    // Images for a person to inspect; the test does not compare them.
    writePng (overview, "kit_loaded_overview.png");
    writePng (rig.e(), "kit_loaded_editor.png");
}
