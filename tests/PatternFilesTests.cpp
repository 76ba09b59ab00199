/*
 * Checks how typed names become file names, and how a folder of saved patterns becomes a popup
 * menu whose choices map back to actions. FileNames::fromTyped cleans a typed name, and
 * whyUnusable explains a result that came out empty. PatternFiles::fileForName accepts only names
 * that are already clean, while listPatternFiles and patternName read a folder. buildMenu lays out
 * entries whose ids decodeMenuResult turns back into an action and a file index, given the same
 * file count. The helpers below flatten a menu into plain records so that text, ids, ticks and
 * sub-menus can be compared.
 */
#include "PatternFiles.h"
#include "FileNames.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace
{
    // Several tests ask for the same folder name, so the result of createDirectory is not checked
    // and an existing folder is returned as it is.
    juce::File makeFolder (const juce::String& name)
    {
        auto folder = testing_helpers::getTestHome().getChildFile (name);
        folder.createDirectory();
        return folder;
    }

    // Holds the PopupMenu item fields the tests compare. subMenu points into the menu given to
    // entriesOf, so it is valid only while that menu lives.
    struct MenuEntry
    {
        juce::String text;
        int id = 0;
        bool enabled = true;
        bool ticked = false;
        bool separator = false;
        const juce::PopupMenu* subMenu = nullptr;
    };

    // Visits only the top level, because the iterator is built without recursion. Items come in
    // display order, one record each, and separators and sub-menu headers are included.
    std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> entries;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            entries.push_back ({ item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator,
                                 item.subMenu.get() });
        }
        return entries;
    }

    // Keeps list order and the suffix of each file, so a listing can be compared as one joined
    // string.
    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (auto& f : files)
            names.add (f.getFileName());
        return names;
    }
}

// One rule for the names of patterns, kits and exports.
TEST (FileNames, TypedNamesBecomeFileNamesInsideTheFolder)
{
    // Blanks are trimmed. Separators, control characters and ? * < > | " : are removed, and
    // leading dots, blanks and ~ are dropped. Inner dots, an inner ~ and a trailing dot stay, so
    // "../../x/y" gives "xy" but "x~.y." is kept whole.
    struct Case { const char* typed; const char* expected; };
    const Case cases[] = {
        { "Groove A", "Groove A" },
        { "  Groove A  ", "Groove A" },
        { "../evil", "evil" },
        { "../../x/y", "xy" },
        { "/x", "x" },
        { "~/y", "y" },
        { "~root", "root" },
        { ".hidden", "hidden" },
        { ". . .name", "name" },
        { "a/b\\c", "abc" },
        { "tab\there\nnew", "tabherenew" },
        { "what?*<>|\":", "what" },
        { "Beat 10.v2", "Beat 10.v2" },
        { "", "" },
        { "   ", "" },
        { "..", "" },
        { "/", "" },
        { "~", "" },
        { "Kick \"A\"", "Kick A" },
        { "x~.y.", "x~.y." },
    };

    for (const auto& c : cases)
    {
        const auto typed = juce::String::fromUTF8 (c.typed);
        EXPECT_EQ (FileNames::fromTyped (typed), juce::String::fromUTF8 (c.expected)) << "typed: " << c.typed;

        // A name is refused exactly when nothing is left of it, and then the card says why.
        const auto why = FileNames::whyUnusable (typed);
        // An empty expected name marks the refused cases. The message depends on whether the typed
        // text was blank after trimming: "   " gives "Enter a name.", while ".." or "~" gives the
        // longer one.
        if (*c.expected != 0)
            EXPECT_TRUE (why.isEmpty()) << c.typed;
        else
            EXPECT_EQ (why, typed.trim().isEmpty() ? "Enter a name."
                                                   : "A name needs more than dots, blanks, ~ and / \\ < > : \" | ? *")
                << c.typed;
    }
}

TEST (FileNames, LongNamesAreCappedByCharactersAndBytes)
{
    // 500 ASCII characters use one byte each, so they reach the character cap before the byte cap.
    const auto ascii = FileNames::fromTyped (juce::String::repeatedString ("a", 500));
    EXPECT_EQ (ascii.length(), FileNames::maxLength);

    // Four UTF-8 bytes per character: the byte cap comes first.
    const auto emoji = juce::String::charToString ((juce::juce_wchar) 0x1F941);
    // Code points above 0xFFFF take four UTF-8 bytes, so 90 of them overshoot the byte cap. The
    // result keeps only whole characters, maxBytes / 4 of them, and never splits one.
    const auto wide = FileNames::fromTyped (juce::String::repeatedString (emoji, 90));
    EXPECT_LE (wide.getNumBytesAsUTF8(), (size_t) FileNames::maxBytes);
    EXPECT_EQ (wide, juce::String::repeatedString (emoji, FileNames::maxBytes / 4));

    // A cut that ends on a blank leaves no trailing blank.
    const auto blanks = FileNames::fromTyped (juce::String::repeatedString ("a", 99) + "  tail");
    EXPECT_EQ (blanks, juce::String::repeatedString ("a", 99));
}

TEST (PatternFilesNames, TargetIsAlwaysDirectlyInTheFolder)
{
    const auto folder = makeFolder ("Presets");

    // ".json" is appended, and the file is a direct child of the folder.
    EXPECT_EQ (PatternFiles::fileForName (folder, "Alpha"), folder.getChildFile ("Alpha.json"));

    // Names that were not made safe, or are empty, give no file at all.
    for (auto* unsafe : { "", "../evil", "/x", "~/y", "a/b", ".hidden", " padded " })
        EXPECT_EQ (PatternFiles::fileForName (folder, unsafe), juce::File()) << unsafe;
}

TEST (PatternFilesListing, JsonFilesOnlySortedByUpperCasedPath)
{
    const auto folder = makeFolder ("Presets");
    // Mixes files that should be listed with ones that should not: a .txt, a file named just
    // "json", and a folder named sub.json.
    for (auto* name : { "b.json", "A.json", "X.JSON", "c.txt", "json", ".hidden.json", "Beat 9.json",
                        "Beat 10.json", "a_b.json", "a-b.json", "ab.json" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("{}"));
    folder.getChildFile ("sub.json").createDirectory();
    // A JSON file inside the sub.json folder must not appear either, so the listing does not
    // recurse.
    folder.getChildFile ("sub.json/inner.json").replaceWithText ("{}");

    const auto names = namesOf (PatternFiles::listPatternFiles (folder));

    // After upper-casing '-' < '.' < '1' < '9' < 'A' < 'E' < '_'; sub-folders and other
    // suffixes are left out, hidden files are listed.
    const juce::StringArray expected { ".hidden.json", "a-b.json", "A.json", "ab.json", "a_b.json",
                                       "b.json", "Beat 10.json", "Beat 9.json", "X.JSON" };
    EXPECT_EQ (names.joinIntoString ("|"), expected.joinIntoString ("|"));
}

TEST (PatternFilesListing, MissingOrEmptyFolderListsNothing)
{
    EXPECT_TRUE (PatternFiles::listPatternFiles (testing_helpers::getTestHome().getChildFile ("nope")).isEmpty());
    EXPECT_TRUE (PatternFiles::listPatternFiles (makeFolder ("empty")).isEmpty());
}

TEST (PatternFilesListing, PatternNameKeepsADotOnlyName)
{
    const auto folder = makeFolder ("Presets");
    EXPECT_EQ (PatternFiles::patternName (folder.getChildFile ("Groove.json")), "Groove");
    EXPECT_EQ (PatternFiles::patternName (folder.getChildFile ("a.b.JSON")), "a.b");
    EXPECT_EQ (PatternFiles::patternName (folder.getChildFile (".json")), ".json");
}

TEST (PatternFilesMenu, EmptyListShowsDisabledPlaceholderAndNoDelete)
{
    // With no files and no current name, the list section collapses to one disabled placeholder,
    // and no Delete entry exists.
    const auto menu = PatternFiles::buildMenu ({}, {});
    const auto entries = entriesOf (menu);

    ASSERT_EQ (entries.size(), 6u);
    EXPECT_EQ (entries[0].text, "Save Pattern...");
    EXPECT_EQ (entries[0].id, PatternFiles::MenuIds::savePattern);
    EXPECT_EQ (entries[1].text, "Save Pattern As...");
    EXPECT_EQ (entries[1].id, PatternFiles::MenuIds::savePatternAs);
    EXPECT_TRUE (entries[2].separator);
    EXPECT_EQ (entries[3].text, "(No patterns saved)");
    EXPECT_FALSE (entries[3].enabled);
    EXPECT_TRUE (entries[4].separator);
    EXPECT_EQ (entries[5].text, "Open Patterns Folder");
    EXPECT_EQ (entries[5].id, PatternFiles::MenuIds::openFolder);
}

TEST (PatternFilesMenu, ListedFilesGiveLoadAndDeleteSubMenusWithTheCurrentOneTicked)
{
    const auto folder = makeFolder ("Presets");
    const juce::Array<juce::File> files { folder.getChildFile ("A.json"), folder.getChildFile ("b.json") };

    // "b" is the current pattern, so its Load entry is ticked. Its Delete entry is not.
    const auto menu = PatternFiles::buildMenu (files, "b");
    const auto entries = entriesOf (menu);

    // With files present, Load and Delete sub-menus replace the placeholder, with one extra
    // separator between them: eight entries instead of six.
    ASSERT_EQ (entries.size(), 8u);
    EXPECT_EQ (entries[3].text, "Load Pattern");
    EXPECT_TRUE (entries[4].separator);
    EXPECT_EQ (entries[5].text, "Delete Pattern");
    EXPECT_TRUE (entries[6].separator);
    EXPECT_EQ (entries[7].text, "Open Patterns Folder");

    const auto load = entriesOf (*entries[3].subMenu);
    const auto remove = entriesOf (*entries[5].subMenu);
    ASSERT_EQ (load.size(), 2u);
    ASSERT_EQ (remove.size(), 2u);

    EXPECT_EQ (load[0].text, "A");
    EXPECT_FALSE (load[0].ticked);
    EXPECT_EQ (load[1].text, "b");
    EXPECT_TRUE (load[1].ticked);
    EXPECT_EQ (remove[0].text, "A");
    EXPECT_EQ (remove[1].text, "b");
    EXPECT_FALSE (remove[1].ticked);

    // Ticks compare names exactly.
    const auto upperMenu = PatternFiles::buildMenu (files, "B");
    const auto upper = entriesOf (*entriesOf (upperMenu)[3].subMenu);
    EXPECT_FALSE (upper[1].ticked);

    // The Load and Delete ids for the same file decode to different actions but the same index.
    // Decoding needs the file count that was used to build the menu.
    for (int i = 0; i < 2; ++i)
    {
        auto l = PatternFiles::decodeMenuResult (load[(size_t) i].id, files.size());
        auto r = PatternFiles::decodeMenuResult (remove[(size_t) i].id, files.size());
        EXPECT_EQ (l.action, PatternFiles::Action::load);
        EXPECT_EQ (l.index, i);
        EXPECT_EQ (r.action, PatternFiles::Action::remove);
        EXPECT_EQ (r.index, i);
    }
}

TEST (PatternFilesMenu, IdsStayDistinctForLongLists)
{
    const auto folder = makeFolder ("Presets");
    juce::Array<juce::File> files;
    // 150 files, p000 to p149, are enough that the Load and Delete ids for one list must not
    // collide.
    for (int i = 0; i < 150; ++i)
        files.add (folder.getChildFile ("p" + juce::String (i).paddedLeft ('0', 3) + ".json"));

    const auto menu = PatternFiles::buildMenu (files, {});
    const auto entries = entriesOf (menu);
    std::set<int> ids;
    int count = 0;
    // This iterator recurses into sub-menus. Sub-menu headers and separators are skipped, so only
    // clickable leaves are counted.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (! it.getItem().isSeparator && it.getItem().subMenu == nullptr)
        {
            ids.insert (it.getItem().itemID);
            ++count;
        }

    // 3 fixed items plus one Load and one Delete leaf per file gives 303 leaves, and every one has
    // its own id.
    EXPECT_EQ (count, 3 + 2 * 150);
    EXPECT_EQ ((int) ids.size(), count);

    // The 101st entry of each sub-menu decodes to file 100.
    const auto load = entriesOf (*entries[3].subMenu);
    const auto remove = entriesOf (*entries[5].subMenu);
    const auto l = PatternFiles::decodeMenuResult (load[100].id, files.size());
    const auto r = PatternFiles::decodeMenuResult (remove[100].id, files.size());
    EXPECT_EQ (l.action, PatternFiles::Action::load);
    EXPECT_EQ (l.index, 100);
    EXPECT_EQ (r.action, PatternFiles::Action::remove);
    EXPECT_EQ (r.index, 100);
}

TEST (PatternFilesMenu, OtherResultsDoNothing)
{
    using PatternFiles::Action;
    // Ids 1, 2 and 3 are the fixed commands whatever the file count. 0 and -1 do nothing. With one
    // file, 1000 loads it and 1001 removes it, while 1002 is out of range. With no files, 1000
    // decodes to nothing.
    struct Case { int id; int numFiles; Action action; int index; };
    const Case cases[] = {
        { 0, 3, Action::none, -1 },
        { -1, 0, Action::none, -1 },
        { 1, 0, Action::savePattern, -1 },
        { 2, 5, Action::savePatternAs, -1 },
        { 3, 5, Action::openFolder, -1 },
        { 1000, 0, Action::none, -1 },
        { 1000, 1, Action::load, 0 },
        { 1001, 1, Action::remove, 0 },
        { 1002, 1, Action::none, -1 },
        { 999, 5, Action::none, -1 },
        { 100, 5, Action::none, -1 },
        { 200, 5, Action::none, -1 },
        { std::numeric_limits<int>::max(), 5, Action::none, -1 },
    };

    for (const auto& c : cases)
    {
        const auto choice = PatternFiles::decodeMenuResult (c.id, c.numFiles);
        EXPECT_EQ (choice.action, c.action) << c.id << " of " << c.numFiles;
        EXPECT_EQ (choice.index, c.index) << c.id << " of " << c.numFiles;
    }
}
