#include "PatternFiles.h"
#include "FileNames.h"
#include "SafeJson.h"
#include "Theme.h"
#include "TrackData.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace PatternFiles
{
juce::File fileForName (const juce::File& folder, const juce::String& safeName)
{
    if (safeName.isEmpty() || safeName != FileNames::fromTyped (safeName))
        return {};

    const auto fileName = safeName + fileSuffix;
    auto file = folder.getChildFile (fileName);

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

    for (auto* key : { "tracks", "numSteps", "bpm" })
        if (object->hasProperty (key))
            return true;
    return false;
}

const std::array<const char*, 7> sampleSettingKeys { "gain", "pitch", "lowCut", "highCut", "saturation", "attack", "decay" };
const std::array<const char*, 3> dynamicsSettingKeys { "velocityMin", "velocityMax", "humanize" };
const std::array<const char*, 3> euclideanSettingKeys { "hits", "steps", "rotation" };

namespace
{
    enum class Kind { flag, number, text, list, object };

    bool isKind (const juce::var& v, Kind kind)
    {
        switch (kind)
        {
            case Kind::flag:   return v.isBool();
            case Kind::number: return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite ((double) v);
            case Kind::text:   return v.isString();
            case Kind::list:   return v.isArray();
            case Kind::object: return v.getDynamicObject() != nullptr && ! v.isArray();
        }
        return false;
    }

    const char* whyNot (Kind kind, const juce::var& v)
    {
        switch (kind)
        {
            case Kind::flag:   return "not true or false";
            case Kind::number: return v.isDouble() ? "not a finite number" : "not a number";
            case Kind::text:   return "not text";
            case Kind::list:   return "not a list";
            case Kind::object: return "not an object";
        }
        return "";
    }

    // Reads the keys of one object; every key present with a value of another type is named.
    struct Reader
    {
        const juce::DynamicObject& object;
        juce::String where;             // " of Kick" and the like; empty at the top level
        juce::StringArray& unusable;
        int wrong = 0;

        // The value when present and of the kind; void when absent or of another kind.
        juce::var get (const char* key, Kind kind)
        {
            if (! object.hasProperty (key))
                return {};

            const auto& v = object.getProperty (key);
            if (isKind (v, kind))
                return v;

            ++wrong;
            unusable.add ("Could not use \"" + juce::String (key) + "\"" + where + ": " + whyNot (kind, v));
            return {};
        }

        // Present and of the kind: the value; absent: the default; of another kind: empty.
        std::optional<bool> flag (const char* key, bool absent = false)
        {
            if (! object.hasProperty (key))
                return absent;
            if (const auto v = get (key, Kind::flag); ! v.isVoid())
                return (bool) v;
            return std::nullopt;
        }

        std::optional<double> number (const char* key)
        {
            if (! object.hasProperty (key))
                return 0.0;
            if (const auto v = get (key, Kind::number); ! v.isVoid())
                return (double) v;
            return std::nullopt;
        }
    };

    float toFloat (double d)
    {
        return (float) juce::jlimit ((double) -FLT_MAX, (double) FLT_MAX, d);
    }

    CellValues readCell (const juce::var& entry, const juce::String& label, juce::StringArray& unusable)
    {
        CellValues cell;
        const auto* object = entry.getDynamicObject();
        if (object == nullptr || entry.isArray())
        {
            unusable.add ("Could not use " + label + ": not an object");
            return cell;
        }

        Reader r { *object, " of " + label, unusable };
        cell.active = r.flag ("active");
        if (const auto v = r.number ("velocity"))
            cell.velocity = toFloat (*v);
        if (const auto v = r.number ("probability"))
            cell.probability = toFloat (*v);
        return cell;
    }

    template <size_t n>
    SettingsValues readSettings (Reader& track, const char* key, const std::array<const char*, n>& keys, bool named)
    {
        SettingsValues values;
        const auto v = track.get (key, Kind::object);
        if (v.isVoid())
            return values;

        values.present = true;
        Reader r { *v.getDynamicObject(), " in \"" + juce::String (key) + "\"" + track.where, track.unusable };
        if (named)
        {
            if (! r.object.hasProperty ("sampleName"))
                values.sampleName = juce::String();
            else if (const auto name = r.get ("sampleName", Kind::text); ! name.isVoid())
                values.sampleName = name.toString();
        }

        for (auto* k : keys)
            if (const auto number = r.number (k))
                values.numbers[k] = *number;
        return values;
    }

    TrackValues readTrack (const juce::var& element, int index, juce::StringArray& unusable)
    {
        TrackValues track;
        auto* object = element.getDynamicObject();
        if (object == nullptr || element.isArray())
            return track;

        const auto trackName = Theme::getTrackName (index);
        Reader r { *object, " of " + trackName, unusable };

        if (const auto steps = r.get ("steps", Kind::list); ! steps.isVoid())
        {
            std::vector<CellValues> cells;
            const auto& entries = *steps.getArray();
            const auto count = juce::jmin (entries.size(), TrackData::maxSteps * 2);
            for (int i = 0; i < count; ++i)
                cells.push_back (readCell (entries.getReference (i),
                                           trackName + " step " + juce::String (i + 1), unusable));
            track.steps = std::move (cells);
        }

        track.muted = r.flag ("muted");
        track.solo = r.flag ("solo");
        track.locked = r.flag ("locked");
        track.sampleSettings = readSettings (r, "sampleSettings", sampleSettingKeys, true);
        track.dynamicsSettings = readSettings (r, "dynamicsSettings", dynamicsSettingKeys, false);
        track.euclideanSettings = readSettings (r, "euclideanSettings", euclideanSettingKeys, false);

        if (const auto path = r.get ("samplePath", Kind::text); ! path.isVoid())
            track.samplePath = path.toString();
        if (object->hasProperty ("sampleLocked"))
            track.sampleLocked = r.flag ("sampleLocked");

        // An object whose every key is of a wrong type holds nothing for its track.
        track.present = r.wrong == 0 || r.wrong < object->getProperties().size();
        return track;
    }
}

bool DocumentValues::setsAnything() const
{
    if (! hasTracks)
        return false;
    if (numSteps.has_value())
        return true;
    return std::any_of (tracks.begin(), tracks.end(), [] (const TrackValues& t) { return t.present; });
}

DocumentValues readDocument (const juce::var& document)
{
    DocumentValues values;
    if (! isPatternDocument (document))
        return values;

    Reader r { *document.getDynamicObject(), {}, values.unusable };

    if (const auto tracks = r.get ("tracks", Kind::list); ! tracks.isVoid())
    {
        values.hasTracks = true;
        const auto& elements = *tracks.getArray();
        for (int i = 0; i < juce::jmin (elements.size(), numTracks); ++i)
            values.tracks.push_back (readTrack (elements.getReference (i), i, values.unusable));
    }

    if (const auto n = r.get ("numSteps", Kind::number); ! n.isVoid() && SafeJson::doubleToInt ((double) n) > 0)
        values.numSteps = SafeJson::doubleToInt ((double) n);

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
        const auto ca = juce::CharacterFunctions::toUpperCase (pa.getAndAdvance());
        const auto cb = juce::CharacterFunctions::toUpperCase (pb.getAndAdvance());

        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

juce::Array<juce::File> listPatternFiles (const juce::File& folder)
{
    juce::Array<juce::File> files;
    if (! folder.isDirectory())
        return files;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileName().endsWithIgnoreCase (fileSuffix))
            files.add (file);

    // Names that differ only in case keep a fixed order among themselves.
    std::sort (files.begin(), files.end(), [] (const juce::File& x, const juce::File& y)
    {
        const auto order = comparePaths (x.getFullPathName(), y.getFullPathName());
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

    const auto offset = (juce::int64) id - MenuIds::firstListed;
    if (numFiles > 0 && offset >= 0)
    {
        if (offset < numFiles)
            return { Action::load, (int) offset };
        if (offset < 2 * (juce::int64) numFiles)
            return { Action::remove, (int) (offset - numFiles) };
    }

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
        menu.addItem (MenuIds::noPatterns, "(No patterns saved)", false);
        menu.addSeparator();
    }
    else
    {
        juce::PopupMenu loadMenu, deleteMenu;
        for (int i = 0; i < files.size(); ++i)
        {
            const auto name = patternName (files.getReference (i));
            loadMenu.addItem (MenuIds::load (i), name, true, name == currentName);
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
