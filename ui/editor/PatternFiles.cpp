#include "PatternFiles.h"
#include "SafeJson.h"
#include "TrackData.h"

#include <algorithm>
#include <climits>

namespace PatternFiles
{
namespace
{
    bool isControl (juce::juce_wchar c)
    {
        return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
    }

    // Separators of any platform and the characters common file systems refuse.
    bool isRefusedInFileName (juce::juce_wchar c)
    {
        return juce::CharPointer_ASCII ("/\\<>:\"|?*").indexOf (c) >= 0;
    }
}

juce::String makeSafeName (const juce::String& typed)
{
    juce::String name;
    for (auto p = typed.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (! isControl (c) && ! isRefusedInFileName (c))
            name += juce::String::charToString (c);
    }

    // Leading dots would hide the file or step out of the folder; a leading tilde reads as a
    // home folder.
    for (;;)
    {
        auto stripped = name.trim().trimCharactersAtStart (".~");
        if (stripped == name)
            break;
        name = stripped;
    }

    if (name.length() > maxNameLength)
        name = name.substring (0, maxNameLength);
    while (name.getNumBytesAsUTF8() > (size_t) maxNameBytes)
        name = name.dropLastCharacters (1);

    return name.trimEnd();
}

juce::File fileForName (const juce::File& folder, const juce::String& safeName)
{
    if (safeName.isEmpty() || safeName != makeSafeName (safeName))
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

int readInt (const juce::var& v)
{
    if (v.isDouble())
        return SafeJson::doubleToInt ((double) v);
    if (v.isInt64())
        return (int) juce::jlimit ((juce::int64) INT_MIN, (juce::int64) INT_MAX, (juce::int64) v);
    return (int) v;
}

bool appliesAnything (const juce::var& document)
{
    const auto* object = document.getDynamicObject();
    if (object == nullptr)
        return false;

    if ((double) object->getProperty ("bpm") > 0.0)
        return true;

    const auto* tracks = object->getProperty ("tracks").getArray();
    if (tracks == nullptr)
        return false;

    if (readInt (object->getProperty ("numSteps")) > 0)
        return true;

    for (int i = 0; i < juce::jmin (tracks->size(), numTracks); ++i)
        if (tracks->getReference (i).getDynamicObject() != nullptr)
            return true;

    return false;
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
