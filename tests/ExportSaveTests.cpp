/*
 * Drives the export panel's save dialog and drag zone with fake renderers and checks what lands on
 * disk. The ExportSave fixture replaces midiRenderer and wavRenderer with lambdas that record each
 * requested track set and answer text such as "MIDI-0-3", so each written file shows which call
 * made it. Save tests go through showPanel, chooseFormat, track selection, the stems toggle and
 * saveAs, then read the save folder. Drag tests point TMPDIR into the test home and use
 * RecordingPanel, so no platform drag starts. The last group checks the private drag folder's
 * ownership and mode rules.
 */
#include "ExportPanelTestUtils.h"
#include "FileNames.h"
#include "PlatformPaths.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace export_test;

namespace
{
// The bytes a fixed provider answers for a set of tracks: the format and the tracks.
juce::MemoryBlock fakeFile (const char* format, const std::set<int>& tracks)
{
    // For format WAV and tracks {1, 3} this gives "WAV-1-3". The std::set keeps the numbers
    // ascending.
    juce::String text (format);
    for (int t : tracks)
        text << "-" << t;
    // Only the UTF-8 bytes are taken, with no terminating null, so a written file's text equals
    // the string.
    return juce::MemoryBlock (text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8());
}

juce::String readText (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb.toString();
}

juce::StringArray fileNamesIn (const juce::File& dir)
{
    juce::StringArray names;
    // The search is not recursive and folders count too, so a stray directory shows up in name
    // comparisons.
    for (auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    // Sorted case-sensitively so the list compares equal with an expected list sorted the same
    // way.
    names.sort (false);
    return names;
}

// A panel whose providers answer fixed bytes and record every call.
struct ExportSave : public PanelFixture
{
    // One entry per renderer call, in the order the calls were made.
    std::vector<std::set<int>> calls;
    std::set<int> emptyFor;   // tracks whose single-track answer is empty

    void SetUp() override
    {
        PanelFixture::SetUp();
        panel->midiRenderer = [this] (const std::set<int>& tracks) { return answer ("MIDI", tracks); };
        panel->wavRenderer = [this] (const std::set<int>& tracks) { return answer ("WAV", tracks); };
    }

    juce::MemoryBlock answer (const char* format, const std::set<int>& tracks)
    {
        calls.push_back (tracks);
        // Only a single-track request for a track listed in emptyFor gets an empty block. Requests
        // for several tracks always get the fake bytes.
        if (tracks.size() == 1 && emptyFor.count (*tracks.begin()) > 0)
            return {};
        return fakeFile (format, tracks);
    }

    void selectOnly (const std::set<int>& tracks)
    {
        // Clears the selection first, then toggles each wanted chip by pressing at its centre.
        click (panel->noneButton);
        for (int t : tracks)
            pressAt (*panel, panel->trackChips[(size_t) t]->getBounds().getCentre());
    }

    // Opens the dialog, types `name` and presses "Save".
    void saveAs (const juce::String& name)
    {
        click (panel->saveButton);
        // A failure here ends only saveAs, not the test that called it.
        ASSERT_TRUE (panel->showingSaveDialog);
        panel->fileNameEditor.setText (name, false);
        click (panel->dialogSaveButton);
    }
};
}

TEST (ExportSaveSetup, SaveDirectoryIsTheDesktopCreatedWhenMissing)
{
    auto desktop = testing_helpers::getTestHome().getChildFile ("Desktop");
    // The test home starts without a Desktop, so the panel's constructor must create it.
    ASSERT_FALSE (desktop.exists());
    ExportPanel panel;
    EXPECT_EQ (panel.saveDirectory, desktop);
    EXPECT_TRUE (desktop.isDirectory());
}

TEST_F (ExportSave, DialogOpensWithTheDefaultNameOfTheFormatEveryTime)
{
    chooseFormat (1);
    click (panel->saveButton);
    EXPECT_EQ (panel->fileNameEditor.getText(), "korvalo_pattern.mid");
    // The whole 19-character default name is highlighted, so typing replaces all of it.
    EXPECT_EQ (panel->fileNameEditor.getHighlightedRegion(), juce::Range<int> (0, 19));
    panel->fileNameEditor.setText ("typed", false);
    // Cancel throws away the typed text. The next open shows the default name of the new format,
    // and no renderer has run.
    click (panel->dialogCancelButton);

    click (panel->backButton);
    chooseFormat (2);
    click (panel->saveButton);
    EXPECT_EQ (panel->fileNameEditor.getText(), "korvalo_pattern.wav");
    EXPECT_TRUE (calls.empty());
}

TEST_F (ExportSave, NamesAndStemsWriteTheProvidersBytes)
{
    struct Row
    {
        const char* typed;
        int format;
        bool stems;
        std::set<int> tracks;
        std::vector<std::pair<const char*, std::set<int>>> files;   // in order of writing
    };

    const std::set<int> all { 0, 1, 2, 3, 4, 5, 6 };
    // An extension is added unless the name already ends in the format's own, in any case; any
    // other extension stays part of the name, and blanks are trimmed. Stems drop the format's
    // extension and add "_" and the track's name, one file per chosen track in ascending order.
    const Row rows[] = {
        { "beat", 1, false, all, { { "beat.mid", all } } },
        { "beat.MID", 1, false, all, { { "beat.MID", all } } },
        { "beat.wav", 1, false, all, { { "beat.wav.mid", all } } },
        { "  drums  ", 1, false, all, { { "drums.mid", all } } },
        { "korvalo_pattern.mid", 1, true, { 0, 2, 6 },
          { { "korvalo_pattern_Kick.mid", { 0 } }, { "korvalo_pattern_HH1.mid", { 2 } }, { "korvalo_pattern_HH2.mid", { 6 } } } },
        { "korvalo_pattern.wav", 2, true, { 1 }, { { "korvalo_pattern_Snare.wav", { 1 } } } },
        { "Beat.MID", 1, true, { 0 }, { { "Beat_Kick.mid", { 0 } } } },
        { "my.song", 2, true, { 0 }, { { "my.song_Kick.wav", { 0 } } } },
        { "tracks", 2, false, { 3, 5 }, { { "tracks.wav", { 3, 5 } } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        panel->saveDirectory.deleteRecursively();   // a Desktop removed meanwhile is made again
        // Calls and the close count are reset so each row's checks count only its own save.
        calls.clear();
        closeCount = 0;

        panel->showPanel();
        chooseFormat (row.format);
        selectOnly (row.tracks);
        // The toggle keeps its state between rows, so it is clicked only when it differs from the
        // row.
        if (panel->stemsToggle.getToggleState() != row.stems)
            click (panel->stemsToggle);

        saveAs (row.typed);

        EXPECT_FALSE (panel->isShown);
        EXPECT_FALSE (panel->showingSaveDialog);
        EXPECT_EQ (closeCount, 1);

        const auto* format = row.format == 1 ? "MIDI" : "WAV";
        juce::StringArray expectedNames;
        // Each expected file must come from exactly one renderer call with that file's tracks, in
        // writing order.
        ASSERT_EQ (calls.size(), row.files.size());
        for (size_t i = 0; i < row.files.size(); ++i)
        {
            EXPECT_EQ (calls[i], row.files[i].second);
            auto file = panel->saveDirectory.getChildFile (row.files[i].first);
            EXPECT_EQ (readText (file), fakeFile (format, row.files[i].second).toString()) << row.files[i].first;
            expectedNames.add (row.files[i].first);
        }
        expectedNames.sort (false);
        // Besides the expected files, nothing else may appear in the save folder.
        EXPECT_EQ (fileNamesIn (panel->saveDirectory), expectedNames);
    }
}

TEST_F (ExportSave, UnsafeNamesStayInsideTheSaveFolder)
{
    struct Row { const char* typed; const char* written; };
    // Going by these rows, path separators, leading dots and the characters listed in the message
    // are dropped from the name. If nothing usable is left, the dialog stays open with a message.
    const Row rows[] = {
        { "../x", "x.mid" },
        { "/abs/x", "absx.mid" },
        { ".hidden", "hidden.mid" },
        { "a/b", "ab.mid" },
        { " ./. /y", "y.mid" },
        { "Beat \"A\": take 2", "Beat A take 2.mid" },  // the rule of every typed name
        { "..", nullptr },
        { "../", nullptr },
        { " / ", nullptr },
    };

    // The parent of the save folder, where a "../" name would otherwise write.
    const auto outside = panel->saveDirectory.getParentDirectory();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        panel->saveDirectory.deleteRecursively();
        panel->saveDirectory.createDirectory();
        closeCount = 0;

        panel->showPanel();
        chooseFormat (1);
        saveAs (row.typed);

        if (row.written != nullptr)
        {
            EXPECT_EQ (fileNamesIn (panel->saveDirectory), juce::StringArray (row.written));
            EXPECT_EQ (closeCount, 1);
        }
        else
        {
            EXPECT_TRUE (fileNamesIn (panel->saveDirectory).isEmpty());
            EXPECT_TRUE (panel->showingSaveDialog);   // the dialog stays and says why
            EXPECT_EQ (panel->dialogMessage, "A name needs more than dots, blanks, ~ and / \\ < > : \" | ? *");
            EXPECT_EQ (closeCount, 0);
            click (panel->dialogCancelButton);
        }

        EXPECT_FALSE (outside.getChildFile ("x.mid").exists());
        // An absolute path typed as a name must not create anything at the root either.
        EXPECT_FALSE (juce::File ("/abs").exists());
    }
}

// A name longer than a file name may be is cut as a pattern's is, and the stems' names
// built from it still fit.
TEST_F (ExportSave, LongNamesAreCutAndTheirStemsStillWrite)
{
    const auto typed = juce::String::repeatedString ("b", 300);
    // The expected base is the typed name cut to FileNames::maxLength. Suffixes such as
    // "_Kick.wav" are then added, and the stems must still be written.
    const auto base = juce::String::repeatedString ("b", FileNames::maxLength);

    chooseFormat (2);
    saveAs (typed);
    EXPECT_EQ (fileNamesIn (panel->saveDirectory), juce::StringArray (base + ".wav"));
    EXPECT_TRUE (panel->dialogMessage.isEmpty());

    panel->saveDirectory.deleteRecursively();
    panel->saveDirectory.createDirectory();
    panel->showPanel();
    chooseFormat (2);
    selectOnly ({ 0, 5 });
    if (! panel->stemsToggle.getToggleState())
        click (panel->stemsToggle);
    saveAs (typed);
    // Tracks 0 and 5 are named Kick and Misc.
    EXPECT_EQ (fileNamesIn (panel->saveDirectory), juce::StringArray (base + "_Kick.wav", base + "_Misc.wav"));
}

TEST_F (ExportSave, EmptyNameOrNoTrackSavesNothing)
{
    chooseFormat (1);
    // A name of blanks only is empty once trimmed, so nothing renders.
    saveAs ("   ");
    EXPECT_TRUE (panel->showingSaveDialog);
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (panel->dialogMessage, "Enter a name.");
    EXPECT_TRUE (calls.empty());

    // With no track selected "Save" only closes the dialog; the panel stays.
    for (auto& selected : panel->trackSelected)
        selected = false;
    // trackSelected is cleared directly, without the None button.
    panel->fileNameEditor.setText ("beat", false);
    click (panel->dialogSaveButton);
    EXPECT_FALSE (panel->showingSaveDialog);
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (closeCount, 0);
    EXPECT_TRUE (calls.empty());
    EXPECT_TRUE (fileNamesIn (panel->saveDirectory).isEmpty());
}

TEST_F (ExportSave, ExistingFileIsReplacedOnlyAfterTheQuestion)
{
    auto target = panel->saveDirectory.getChildFile ("beat.mid");
    // A file already has the target name before saving starts.
    ASSERT_TRUE (target.replaceWithText ("old"));

    chooseFormat (1);
    saveAs ("beat");
    EXPECT_TRUE (panel->confirmingReplace);
    EXPECT_TRUE (panel->dialogMessage.contains ("beat.mid"));
    EXPECT_EQ (panel->dialogSaveButton.getButtonText(), "Replace");
    // Nothing is rendered before the question is answered, and the old file is untouched.
    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (readText (target), "old");
    writePng (snapshot (*panel).getClippedImage (panel->getDialogBounds()), "export_dialog_replace_question");

    // Cancel drops the question and keeps the dialog.
    click (panel->dialogCancelButton);
    EXPECT_FALSE (panel->confirmingReplace);
    EXPECT_TRUE (panel->showingSaveDialog);
    EXPECT_EQ (panel->dialogSaveButton.getButtonText(), "Save");
    EXPECT_EQ (readText (target), "old");

    // Asked again; typing another name drops the question.
    click (panel->dialogSaveButton);
    EXPECT_TRUE (panel->confirmingReplace);
    // Passing true sends a change notification, which the panel handles once drainMessages runs
    // the message loop.
    panel->fileNameEditor.setText ("beat2", true);
    drainMessages();
    EXPECT_FALSE (panel->confirmingReplace);

    panel->fileNameEditor.setText ("beat", false);
    click (panel->dialogSaveButton);
    ASSERT_TRUE (panel->confirmingReplace);
    // The second press, now labelled Replace, renders and overwrites the file.
    click (panel->dialogSaveButton);
    EXPECT_EQ (readText (target), fakeFile ("MIDI", { 0, 1, 2, 3, 4, 5, 6 }).toString());
    EXPECT_FALSE (panel->isShown);
    EXPECT_EQ (closeCount, 1);
}

TEST_F (ExportSave, ExistingStemsAreNamedInTheQuestion)
{
    ASSERT_TRUE (panel->saveDirectory.getChildFile ("beat_Snare.mid").replaceWithText ("old"));
    // "beat.mid" is the plain, non-stem name. It must neither be named in the question nor be
    // touched by a stems save.
    ASSERT_TRUE (panel->saveDirectory.getChildFile ("beat.mid").replaceWithText ("plain"));   // not a stem

    chooseFormat (1);
    selectOnly ({ 0, 1 });
    click (panel->stemsToggle);
    saveAs ("beat");

    EXPECT_TRUE (panel->confirmingReplace);
    EXPECT_TRUE (panel->dialogMessage.contains ("beat_Snare.mid"));
    EXPECT_FALSE (panel->dialogMessage.contains ("beat_Kick.mid"));
    EXPECT_FALSE (panel->dialogMessage.contains ("beat.mid"));
    EXPECT_TRUE (calls.empty());

    click (panel->dialogSaveButton);
    EXPECT_EQ (readText (panel->saveDirectory.getChildFile ("beat_Snare.mid")), "MIDI-1");
    EXPECT_EQ (readText (panel->saveDirectory.getChildFile ("beat_Kick.mid")), "MIDI-0");
    EXPECT_EQ (readText (panel->saveDirectory.getChildFile ("beat.mid")), "plain");
}

TEST_F (ExportSave, FailedWriteKeepsTheDialogOpenWithAMessage)
{
    chooseFormat (1);

    // A folder that cannot take files: read-only, or (for root, whom modes do not stop) a
    // path through a regular file.
    auto blocked = testing_helpers::getTestHome().getChildFile ("blocked");
    juce::String reason;
    // Root ignores permission bits. For root, the save folder is instead placed under a regular
    // file, which cannot hold a folder.
    if (geteuid() == 0)
    {
        ASSERT_TRUE (blocked.replaceWithText ("a file"));
        panel->saveDirectory = blocked.getChildFile ("Desktop");
        reason = "the folder \"Desktop\" does not exist";
    }
    else
    {
        blocked.createDirectory();
        ::chmod (blocked.getFullPathName().toRawUTF8(), 0500);
        panel->saveDirectory = blocked;
        reason = "the folder \"blocked\" cannot be written";
    }

    saveAs ("beat");
    EXPECT_TRUE (panel->showingSaveDialog);
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (closeCount, 0);
    // The reason, as the pattern and kit cards give it.
    EXPECT_EQ (panel->dialogMessage, "Could not save \"beat.mid\": " + reason);
    EXPECT_FALSE (panel->confirmingReplace);
    writePng (snapshot (*panel).getClippedImage (panel->getDialogBounds()), "export_dialog_could_not_save");

    // Stems that fail for one reason are named together; the dialog grows to show all of it
    // above its buttons.
    click (panel->dialogCancelButton);
    selectOnly ({ 0, 1, 3 });
    click (panel->stemsToggle);
    saveAs ("beat");
    // Stems that fail for the same reason share one message: the names in track order, then the
    // reason.
    EXPECT_EQ (panel->dialogMessage, "Could not save \"beat_Kick.mid\", \"beat_Snare.mid\", \"beat_Clap.mid\": " + reason);
    EXPECT_GE (panel->getMessageLines(), 2);
    const auto dialog = panel->getDialogBounds();
    // The Save button must sit below every message line and still inside the dialog.
    EXPECT_GE (panel->dialogSaveButton.getY(), dialog.getY() + 151 + 18 + (panel->getMessageLines() - 1) * 16);
    EXPECT_LE (panel->dialogSaveButton.getBottom(), dialog.getBottom());
    EXPECT_EQ (panel->dialogCancelButton.getY(), panel->dialogSaveButton.getY());
    writePng (snapshot (*panel).getClippedImage (panel->getDialogBounds()), "export_dialog_could_not_save_stems");

    ::chmod (blocked.getFullPathName().toRawUTF8(), 0700);

    // Typing clears the message.
    panel->fileNameEditor.setText ("other", true);
    drainMessages();
    // Editing the name clears the old failure message.
    EXPECT_TRUE (panel->dialogMessage.isEmpty());
}

TEST_F (ExportSave, EmptyAnswersSayNothingToExport)
{
    // This renderer records the call but always answers an empty block.
    panel->midiRenderer = [this] (const std::set<int>& tracks) { calls.push_back (tracks); return juce::MemoryBlock(); };
    chooseFormat (1);
    selectOnly ({ 0, 4 });

    saveAs ("beat");
    EXPECT_EQ (panel->dialogMessage, "Nothing to export");
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (closeCount, 0);
    EXPECT_TRUE (fileNamesIn (panel->saveDirectory).isEmpty());
    writePng (snapshot (*panel).getClippedImage (panel->getDialogBounds()), "export_dialog_nothing_to_export");

    click (panel->dialogCancelButton);
    click (panel->stemsToggle);
    saveAs ("beat");
    EXPECT_EQ (calls.size(), 3u);   // once for the file, then once per stem
    EXPECT_EQ (panel->dialogMessage, "Nothing to export");

    // No provider at all counts as an empty answer.
    panel->midiRenderer = nullptr;
    // Save is pressed again on the still-open dialog, now with no renderer at all.
    click (panel->dialogSaveButton);
    EXPECT_EQ (panel->dialogMessage, "Nothing to export");
    EXPECT_EQ (closeCount, 0);
}

TEST_F (ExportSave, OneFailingOrEmptyStemLeavesTheOthersWritten)
{
    chooseFormat (2);
    selectOnly ({ 0, 1, 3 });
    click (panel->stemsToggle);

    // A folder with content where the Snare stem should go makes that one write fail, even
    // after the question is answered with "Replace".
    ASSERT_TRUE (panel->saveDirectory.getChildFile ("beat_Snare.wav").createDirectory());
    ASSERT_TRUE (panel->saveDirectory.getChildFile ("beat_Snare.wav/inside").replaceWithText ("x"));
    saveAs ("beat");
    // The folder counts as an existing target, so the replace question comes first and nothing has
    // rendered yet.
    ASSERT_TRUE (panel->confirmingReplace);
    EXPECT_TRUE (calls.empty());
    // Replace goes ahead: Kick and Clap are written, and only the Snare write fails on the folder.
    click (panel->dialogSaveButton);

    EXPECT_EQ (readText (panel->saveDirectory.getChildFile ("beat_Kick.wav")), "WAV-0");
    EXPECT_EQ (readText (panel->saveDirectory.getChildFile ("beat_Clap.wav")), "WAV-3");
    EXPECT_EQ (panel->dialogMessage, "Could not save \"beat_Snare.wav\": a folder has that name");
    EXPECT_TRUE (panel->showingSaveDialog);
    EXPECT_EQ (closeCount, 0);

    // An empty answer for one stem is no failure: the others are written and the panel closes.
    panel->saveDirectory.getChildFile ("beat_Snare.wav").deleteRecursively();
    panel->saveDirectory.getChildFile ("beat_Kick.wav").deleteFile();
    panel->saveDirectory.getChildFile ("beat_Clap.wav").deleteFile();
    emptyFor = { 1 };
    calls.clear();
    // The dialog is still open, so pressing Save again retries. emptyFor makes track 1's
    // single-track answer empty.
    click (panel->dialogSaveButton);
    EXPECT_EQ (calls, (std::vector<std::set<int>> { { 0 }, { 1 }, { 3 } }));
    EXPECT_EQ (fileNamesIn (panel->saveDirectory), juce::StringArray ("beat_Clap.wav", "beat_Kick.wav"));
    EXPECT_FALSE (panel->isShown);
    EXPECT_EQ (closeCount, 1);
}

//==============================================================================
namespace
{
// Points JUCE's temp folder at a folder of the test's own, so the private drag folder and
// anything planted around it belong to this test only.
struct ScopedTempDir
{
    juce::File dir;
    juce::String previous;
    bool hadPrevious = false;

    ScopedTempDir()
    {
        // The tmp folder lives under the test home. An earlier TMPDIR is remembered so the
        // destructor can restore it, or unset TMPDIR if there was none.
        dir = testing_helpers::getTestHome().getChildFile ("tmp");
        dir.createDirectory();
        if (auto* old = std::getenv ("TMPDIR"))
        {
            previous = old;
            hadPrevious = true;
        }
        // The 1 overwrites any TMPDIR already set.
        setenv ("TMPDIR", dir.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTempDir()
    {
        if (hadPrevious)
            setenv ("TMPDIR", previous.toRawUTF8(), 1);
        else
            unsetenv ("TMPDIR");
    }

    // The private folder's name ends with the numeric user id.
    juce::File privateFolder() const { return dir.getChildFile ("korvalo-" + juce::String ((int) getuid())); }
};

// A panel that records the files it hands to the platform drag instead of starting one: a real
// XDND drag reaches the windows of every other process on the display.
struct RecordingPanel : public ExportPanel
{
    juce::Array<juce::File> startedDrags;

    // Returns true as a started drag would, so the panel goes on as it does after a real one.
    bool startExternalFileDrag (const juce::File& file) override
    {
        startedDrags.add (file);
        return true;
    }
};

// The MIDI options step open, with JUCE's temp folder pointed into the test's home.
struct ExportDrag : public ExportSave
{
    ScopedTempDir temp;

    // The fixture builds its panel through this override, so panel is a RecordingPanel, which
    // startedDrags relies on for its cast.
    std::unique_ptr<ExportPanel> makePanel() override { return std::make_unique<RecordingPanel>(); }

    void SetUp() override
    {
        ExportSave::SetUp();
        // The drag tests start with the MIDI format chosen.
        chooseFormat (1);
    }

    juce::Array<juce::File>& startedDrags() { return static_cast<RecordingPanel&> (*panel).startedDrags; }

    juce::Array<juce::File> dragFiles() const
    {
        // Only the private folder is searched, so a file planted one level up stays out of the
        // list.
        auto files = temp.privateFolder().findChildFiles (juce::File::findFiles, false, "korvalo_export_*");
        files.sort();
        return files;
    }

    void pressDragZone() { pressAt (*panel, panel->dragZone->getBounds().getCentre()); }
};

juce::int64 counterOf (const juce::File& f)
{
    // Takes the number after the last underscore, e.g. 7 for a name ending "_7.mid".
    return f.getFileNameWithoutExtension().fromLastOccurrenceOf ("_", false, false).getLargeIntValue();
}
}

TEST_F (ExportDrag, TwoDragsWriteCountedFilesInThePrivateFolder)
{
    // This file sits in the temp root, not in the private folder, and the drag must leave it
    // alone.
    auto planted = temp.dir.getChildFile ("korvalo_export_1_1.mid");
    ASSERT_TRUE (planted.replaceWithText ("not ours"));

    click (panel->stemsToggle);   // stems play no part in a drag
    selectOnly ({ 0, 3 });

    const auto before = juce::Time::currentTimeMillis();
    pressDragZone();
    // The drag renders the current selection once, as one file, even with stems on.
    ASSERT_EQ (calls, (std::vector<std::set<int>> { { 0, 3 } }));
    auto first = dragFiles();
    ASSERT_EQ (first.size(), 1);
    const auto firstFile = first[0];
    EXPECT_EQ (firstFile, panel->dragFile);
    EXPECT_EQ (startedDrags(), juce::Array<juce::File> (firstFile));
    EXPECT_EQ (firstFile.getParentDirectory(), temp.privateFolder());
    EXPECT_EQ (readText (firstFile), "MIDI-0-3");
    EXPECT_TRUE (firstFile.hasFileExtension (".mid"));
    // The first number after the prefix is a millisecond time stamp taken during the press.
    const auto stamp = firstFile.getFileName().fromFirstOccurrenceOf ("korvalo_export_", false, false)
                                               .upToFirstOccurrenceOf ("_", false, false).getLargeIntValue();
    EXPECT_GE (stamp, before);
    EXPECT_LE (stamp, juce::Time::currentTimeMillis());
    EXPECT_TRUE (panel->isShown);

    pressDragZone();
    auto second = dragFiles();
    ASSERT_EQ (second.size(), 1);
    // A new drag removes the previous drag file and writes a new one with the counter raised by
    // one.
    EXPECT_FALSE (firstFile.exists());
    EXPECT_EQ (counterOf (second[0]), counterOf (firstFile) + 1);
    EXPECT_GE (counterOf (firstFile), 1);
    EXPECT_EQ (readText (second[0]), "MIDI-0-3");
    EXPECT_EQ (startedDrags().size(), 2);
    EXPECT_EQ (startedDrags()[1], second[0]);
    // The names go into the test report for inspection.
    RecordProperty ("firstDragFile", firstFile.getFileName().toStdString());
    RecordProperty ("secondDragFile", second[0].getFileName().toStdString());

    EXPECT_EQ (readText (planted), "not ours");
    EXPECT_TRUE (panel->isShown);
    EXPECT_EQ (closeCount, 0);
}

// A real platform drag from a panel on a window. Not run by default: the drag holds the pointer
// and sends XDND messages to other processes' windows on the same display, which can end those
// processes when a window they answer is gone. Run with --gtest_also_run_disabled_tests.
TEST (ExportRealDrag, DISABLED_PressOnAShownPanelStartsTheDragAndReturns)
{
    ScopedTempDir temp;
    KorvaloLookAndFeel lookAndFeel;
    ExportPanel panel;
    panel.setLookAndFeel (&lookAndFeel);
    panel.midiRenderer = [] (const std::set<int>& tracks) { return fakeFile ("MIDI", tracks); };
    panel.setBounds (0, 0, 1200, 700);
    panel.addToDesktop (0);
    panel.showPanel();
    testing_helpers::pumpMessages (300, [&] { return panel.isShowing(); });
    ASSERT_TRUE (panel.isShowing());
    // Pressing the MIDI card chooses that format. The read-back below shows all seven tracks
    // selected by default.
    pressAt (panel, panel.midiCard->getBounds().getCentre());

    // Unlike the recorded drags, this starts the real platform drag.
    const bool started = panel.performDrag();
    EXPECT_TRUE (started);
    EXPECT_EQ (panel.dragFile.getParentDirectory(), temp.privateFolder());
    EXPECT_EQ (readText (panel.dragFile), "MIDI-0-1-2-3-4-5-6");
    EXPECT_TRUE (panel.isShown);

    panel.setLookAndFeel (nullptr);
    panel.removeFromDesktop();
}

TEST_F (ExportDrag, UnsafePrivateFolderStartsNoDrag)
{
    auto folder = temp.privateFolder();
    auto elsewhere = temp.dir.getChildFile ("elsewhere");

    enum class Setup { groupReadable, link, otherOwner };
    // Each setup makes the private folder fail a check: group access bits, a symlink in its place,
    // or another owner.
    for (auto setup : { Setup::groupReadable, Setup::link, Setup::otherOwner })
    {
        SCOPED_TRACE ((int) setup);
        if (setup == Setup::otherOwner && geteuid() != 0)
            continue;   // only root can give a folder away

        ::unlink (folder.getFullPathName().toRawUTF8());
        // Clear whatever the last round left: the unlink above drops a symlink, and
        // deleteRecursively removes a folder.
        folder.deleteRecursively();
        elsewhere.deleteRecursively();
        calls.clear();

        if (setup == Setup::link)
        {
            ASSERT_EQ (::mkdir (elsewhere.getFullPathName().toRawUTF8(), 0700), 0);
            ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
            if (setup == Setup::groupReadable)
                ::chmod (folder.getFullPathName().toRawUTF8(), 0750);
            else
                ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);
        }

        // performDrag refuses. It writes nothing in the folder or in the link's target, starts no
        // drag and keeps the panel open.
        EXPECT_FALSE (panel->performDrag());
        EXPECT_TRUE (startedDrags().isEmpty());
        EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*").isEmpty());
        EXPECT_TRUE (elsewhere.findChildFiles (juce::File::findFiles, false, "*").isEmpty());
        EXPECT_TRUE (panel->isShown);
    }

    // Saving to a file still works.
    ::unlink (folder.getFullPathName().toRawUTF8());
    // Saving to a file does not go through the drag folder, so it still succeeds.
    saveAs ("beat");
    EXPECT_TRUE (panel->saveDirectory.getChildFile ("beat.mid").existsAsFile());
}

TEST_F (ExportDrag, NoSelectedTrackWritesDeletesAndStartsNothing)
{
    auto folder = KorvaloPaths::getDragTempFolder();
    // A private folder that passes the check, holding an earlier drag file.
    ASSERT_TRUE (KorvaloPaths::isPrivateFolder (folder));
    auto old = folder.getChildFile ("korvalo_export_5_5.mid");
    ASSERT_TRUE (old.replaceWithText ("earlier"));

    click (panel->noneButton);
    // With no track selected, pressing renders nothing, removes no old file and starts no drag.
    pressDragZone();
    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (readText (old), "earlier");
    EXPECT_EQ (panel->dragFile, juce::File());
    EXPECT_TRUE (startedDrags().isEmpty());

    // An empty answer also writes and deletes nothing.
    click (panel->allButton);
    panel->midiRenderer = [this] (const std::set<int>& t) { calls.push_back (t); return juce::MemoryBlock(); };
    // An empty answer counts as a failed drag, and the earlier file stays.
    EXPECT_FALSE (panel->performDrag());
    EXPECT_EQ (calls.size(), 1u);
    EXPECT_EQ (readText (old), "earlier");
    EXPECT_TRUE (startedDrags().isEmpty());
}

TEST (PlatformPathsDragFolder, PrivateFolderCheck)
{
    ScopedTempDir temp;
    auto made = KorvaloPaths::getDragTempFolder();
    // The drag folder is created under the TMPDIR the helper set.
    EXPECT_EQ (made, temp.privateFolder());
    EXPECT_TRUE (made.isDirectory());
    EXPECT_TRUE (KorvaloPaths::isPrivateFolder (made));
    // The checked getter returns the folder only while isPrivateFolder accepts it.
    EXPECT_EQ (KorvaloPaths::getCheckedDragTempFolder(), made);

    struct stat st {};
    ASSERT_EQ (::stat (made.getFullPathName().toRawUTF8(), &st), 0);
    // The folder is created with mode 0700 exactly.
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    auto file = temp.dir.getChildFile ("plain");
    file.replaceWithText ("x");
    // A plain file, a missing path and a default File all fail the check.
    EXPECT_FALSE (KorvaloPaths::isPrivateFolder (file));
    EXPECT_FALSE (KorvaloPaths::isPrivateFolder (temp.dir.getChildFile ("missing")));
    EXPECT_FALSE (KorvaloPaths::isPrivateFolder (juce::File()));

    ::chmod (made.getFullPathName().toRawUTF8(), 0701);
    // Any bit beyond 0700, even execute for others, fails the check, and the checked getter then
    // returns an empty File.
    EXPECT_FALSE (KorvaloPaths::isPrivateFolder (made));
    EXPECT_EQ (KorvaloPaths::getCheckedDragTempFolder(), juce::File());
    ::chmod (made.getFullPathName().toRawUTF8(), 0700);
}
