/*
 * Handles saved pattern files: safe file names, the folder listing, the Patterns menu, and reading
 * a parsed document into DocumentValues. readDocument goes through readTrack, readCell and
 * readSettings, each wrapping a DocumentReader that shares one `unusable` list, so a bad value
 * gives one line and is skipped. buildMenu numbers its load and delete items from MenuIds using
 * the list size, so decodeMenuResult has to be given the size of the same list the menu was built
 * from.
 */
#include "PatternFiles.h"
#include "DocumentReader.h"
#include "FileNames.h"
#include "SafeJson.h"
#include "SettingRanges.h"
#include "Theme.h"
#include "TrackData.h"

#include <algorithm>
#include <cmath>

namespace PatternFiles
{
juce::File fileForName (const juce::File& folder, const juce::String& safeName)
{
    // The name must already be in the form FileNames::fromTyped produces, meaning it passes
    // through that function unchanged; an empty name is refused.
    if (safeName.isEmpty() || safeName != FileNames::fromTyped (safeName))
        return {};

    const auto fileName = safeName + fileSuffix;
    auto file = folder.getChildFile (fileName);

    // getChildFile can resolve a name to somewhere else, so the file is kept only when its parent
    // is the folder itself and its name is exactly the name plus the suffix.
    if (file.getParentDirectory() != folder || file.getFileName() != fileName)
        return {};

    return file;
}

bool isPatternDocument (const juce::var& document)
{
    // An array passes juce::var::isObject; only a real object is a pattern.
    const auto* object = document.getDynamicObject();
    if (object == nullptr)
        return false;

    // Only the presence of a key matters here; its value is checked later by readDocument.
    for (auto* key : { "tracks", "numSteps", "bpm" })
        if (object->hasProperty (key))
            return true;
    return false;
}

// Order in which the numeric keys of the dynamics and Euclidean objects are written.
const std::array<const char*, 3> dynamicsSettingKeys { "velocityMin", "velocityMax", "humanize" };
const std::array<const char*, 3> euclideanSettingKeys { "hits", "steps", "rotation" };

namespace
{
    using Reader = DocumentReader;
    using Kind = DocumentReader::Kind;

    // The most cells a track has: 64 steps at density 2.
    constexpr int maxCells = TrackData::maxSteps * 2;

    CellValues readCell (const juce::var& entry, const juce::String& label, juce::StringArray& unusable)
    {
        // Each key is read on its own, so a bad velocity still lets active and probability
        // through.
        CellValues cell;
        const auto* object = Reader::asObject (entry);
        if (object == nullptr)
        {
            unusable.add ("Could not use " + label + ": not an object");
            return cell;
        }

        Reader r { *object, " of " + label, unusable };
        cell.active = r.flag ("active");
        if (const auto v = r.number ("velocity", SettingRanges::unit))
            cell.velocity = (float) *v;
        if (const auto v = r.number ("probability", SettingRanges::unit))
            cell.probability = (float) *v;
        return cell;
    }

    // The object under `key` of a track, read by `readKeys`.
    template <typename ReadKeys>
    SettingsValues readSettings (Reader& track, const char* key, ReadKeys&& readKeys)
    {
        SettingsValues values;
        // A key that is absent or holds no object leaves `present` false and every value empty.
        const auto v = track.get (key, Kind::object);
        if (v.isVoid())
            return values;

        values.present = true;
        // The nested reader adds the key to the line's context, such as ` in "sampleSettings" of `
        // and the track name, and writes into the track's list.
        Reader r { *Reader::asObject (v), " in \"" + juce::String (key) + "\"" + track.where, track.unusable };
        readKeys (r, values);
        return values;
    }

    void readSampleSettings (Reader& r, SettingsValues& values)
    {
        if (const auto name = r.get ("sampleName", Kind::text); ! name.isVoid())
            values.sampleName = name.toString();

        // A setting that is absent or out of range gets no entry in `numbers`.
        for (const auto& setting : SettingRanges::sampleSettings)
            if (const auto number = r.number (setting.key, setting.range))
                values.numbers[setting.key] = *number;
    }

    void readDynamicsSettings (Reader& r, SettingsValues& values)
    {
        for (auto* k : dynamicsSettingKeys)
            if (const auto number = r.number (k, SettingRanges::unit))
                values.numbers[k] = *number;
    }

    // Hits and rotation are read against the object's own step count when it gives one.
    void readEuclideanSettings (Reader& r, SettingsValues& values)
    {
        // When no usable "steps" is given, hits and rotation are checked against the ranges for
        // the largest step count.
        auto steps = (int) SettingRanges::euclideanSteps.max;
        if (const auto number = r.number ("steps", SettingRanges::euclideanSteps, true))
        {
            // With "steps" at 8, hits and rotation are checked against euclideanHits(8) and
            // euclideanRotation(8).
            steps = (int) *number;
            values.numbers["steps"] = *number;
        }
        if (const auto number = r.number ("hits", SettingRanges::euclideanHits (steps), true))
            values.numbers["hits"] = *number;
        if (const auto number = r.number ("rotation", SettingRanges::euclideanRotation (steps), true))
            values.numbers["rotation"] = *number;
    }

    TrackValues readTrack (const juce::var& element, int index, juce::StringArray& unusable)
    {
        TrackValues track;
        const auto trackName = Theme::getTrackName (index);
        auto* object = Reader::asObject (element);
        if (object == nullptr)
        {
            unusable.add ("Could not use " + trackName + ": not an object");
            return track;
        }

        Reader r { *object, " of " + trackName, unusable };

        if (const auto steps = r.get ("steps", Kind::list); ! steps.isVoid())
        {
            std::vector<CellValues> cells;
            const auto& entries = *steps.getArray();
            // Only the first maxCells entries are read; with 130 entries, 128 cells are read and
            // one line names the two that are left over.
            const auto count = juce::jmin (entries.size(), maxCells);
            for (int i = 0; i < count; ++i)
                cells.push_back (readCell (entries.getReference (i),
                                           trackName + " step " + juce::String (i + 1), unusable));
            if (entries.size() > maxCells)
                unusable.add (Reader::linePast (trackName + " step", trackName + " steps", maxCells, entries.size(),
                                                "a track has at most " + juce::String (maxCells) + " steps"));
            track.steps = std::move (cells);
        }

        track.muted = r.flag ("muted");
        track.solo = r.flag ("solo");
        track.locked = r.flag ("locked");
        track.sampleSettings = readSettings (r, "sampleSettings", readSampleSettings);
        track.dynamicsSettings = readSettings (r, "dynamicsSettings", readDynamicsSettings);
        track.euclideanSettings = readSettings (r, "euclideanSettings", readEuclideanSettings);

        if (const auto path = r.get ("samplePath", Kind::text); ! path.isVoid())
            track.samplePath = path.toString();
        track.sampleLocked = r.flag ("sampleLocked");

        // Only a value that can be used makes a track that sets something; an empty path
        // loads nothing.
        const bool setsCell = track.steps && std::any_of (track.steps->begin(), track.steps->end(),
                                                          [] (const CellValues& c) { return c.setsAnything(); });
        // A track whose every value was unusable or absent, or whose only value is an empty path,
        // stays not present and changes nothing.
        track.present = setsCell || track.muted || track.solo || track.locked || track.sampleLocked
                     || (track.samplePath && track.samplePath->isNotEmpty())
                     || track.sampleSettings.setsAnything() || track.dynamicsSettings.setsAnything()
                     || track.euclideanSettings.setsAnything();
        return track;
    }
}

bool DocumentValues::setsAnything() const
{
    // Without a "tracks" list nothing applies, and numSteps can only be set beside such a list.
    if (! hasTracks)
        return false;
    if (numSteps.has_value())
        return true;
    return namesAnyTrack();
}

bool DocumentValues::namesAnyTrack() const
{
    return std::any_of (tracks.begin(), tracks.end(), [] (const TrackValues& t) { return t.present; });
}

DocumentValues readDocument (const juce::var& document)
{
    DocumentValues values;
    // Anything that is not a pattern document gives empty values with no lines.
    if (! isPatternDocument (document))
        return values;

    // isPatternDocument has already made sure the dynamic object exists.
    Reader r { *document.getDynamicObject(), {}, values.unusable };

    if (const auto tracks = r.get ("tracks", Kind::list); ! tracks.isVoid())
    {
        values.hasTracks = true;
        const auto& elements = *tracks.getArray();
        // Elements past numTracks are not read; a single line counts them.
        for (int i = 0; i < juce::jmin (elements.size(), numTracks); ++i)
            values.tracks.push_back (readTrack (elements.getReference (i), i, values.unusable));
        if (elements.size() > numTracks)
            values.unusable.add (Reader::linePast ("track", "tracks", numTracks, elements.size(), "a pattern has seven tracks"));
    }

    // A length applies to the tracks a "tracks" list gives.
    if (const auto n = r.number ("numSteps", SettingRanges::numSteps, true))
    {
        // "tracks" is read first, so hasTracks is already known when the length is checked.
        if (values.hasTracks)
            values.numSteps = (int) *n;
        else
            values.unusable.add ("Could not use \"numSteps\": a length needs a \"tracks\" list");
    }

    // A number of 0 or below is dropped without adding a line.
    if (const auto bpm = r.get ("bpm", Kind::number); ! bpm.isVoid() && (double) bpm > 0.0)
        values.bpm = (double) bpm;

    return values;
}

juce::String patternName (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

int comparePaths (const juce::String& a, const juce::String& b)
{
    auto pa = a.getCharPointer();
    auto pb = b.getCharPointer();

    for (;;)
    {
        // Each string is walked until it hits a difference; the shorter one reaches its
        // terminating 0 first, which compares lower, so "AB" against "ABC" gives -1.
        const auto ca = juce::CharacterFunctions::toUpperCase (pa.getAndAdvance());
        const auto cb = juce::CharacterFunctions::toUpperCase (pb.getAndAdvance());

        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Getting here with ca equal to 0 means both strings ended together with no difference.
        if (ca == 0)
            return 0;
    }
}

juce::Array<juce::File> listPatternFiles (const juce::File& folder)
{
    juce::Array<juce::File> files;
    if (! folder.isDirectory())
        return files;

    // The filter matches the suffix in any case, so "Beat.JSON" is listed.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName().endsWithIgnoreCase (fileSuffix))
            files.add (file);

    // Names that differ only in case keep a fixed order among themselves.
    std::sort (files.begin(), files.end(), [] (const juce::File& x, const juce::File& y)
    {
        const auto order = comparePaths (x.getFullPathName(), y.getFullPathName());
        // When the case-blind order ties, for example "a.json" and "A.json", the case-sensitive
        // comparison fixes their order.
        return order != 0 ? order < 0 : x.getFullPathName() < y.getFullPathName();
    });

    return files;
}

Choice decodeMenuResult (int id, int numFiles)
{
    switch (id)
    {
        case MenuIds::savePattern:   return { Action::savePattern, -1 };
        case MenuIds::savePatternAs: return { Action::savePatternAs, -1 };
        case MenuIds::openFolder:    return { Action::openFolder, -1 };
        default: break;
    }

    // The subtraction is done in 64 bits so that any int id stays in range. With 3 files, ids 1000
    // to 1002 load indexes 0 to 2, ids 1003 to 1005 delete them, and 1006 gives none.
    const auto offset = (juce::int64) id - MenuIds::firstListed;
    if (numFiles > 0 && offset >= 0)
    {
        if (offset < numFiles)
            return { Action::load, (int) offset };
        if (offset < 2 * (juce::int64) numFiles)
            return { Action::remove, (int) (offset - numFiles) };
    }

    // Gives Action::none, which also covers noPatterns (-1), 0 for a dismissed menu, and any id
    // outside both ranges.
    return {};
}

juce::PopupMenu buildMenu (const juce::Array<juce::File>& files, const juce::String& currentName)
{
    juce::PopupMenu menu;
    menu.addItem (MenuIds::savePattern, "Save Pattern...");
    menu.addItem (MenuIds::savePatternAs, "Save Pattern As...");
    menu.addSeparator();

    if (files.isEmpty())
    {
        // The placeholder is disabled, so its id never comes back as a result.
        menu.addItem (MenuIds::noPatterns, "(No patterns saved)", false);
        menu.addSeparator();
    }
    else
    {
        juce::PopupMenu loadMenu, deleteMenu;
        for (int i = 0; i < files.size(); ++i)
        {
            const auto name = patternName (files.getReference (i));
            // The entry whose name equals currentName is ticked; the name comparison is
            // case-sensitive.
            loadMenu.addItem (MenuIds::load (i), name, true, name == currentName);
            // Delete ids start right after the last load id, which is why they depend on
            // files.size().
            deleteMenu.addItem (MenuIds::remove (files.size(), i), name);
        }

        menu.addSubMenu ("Load Pattern", loadMenu);
        menu.addSeparator();
        menu.addSubMenu ("Delete Pattern", deleteMenu);
        menu.addSeparator();
    }

    menu.addItem (MenuIds::openFolder, "Open Patterns Folder");
    return menu;
}
}
