/*
 * Reads a drum kit document, which must be an object whose "tracks" value is a list, into one
 * EntryValues per track for at most numTracks elements. Each element is read through a
 * DocumentReader that adds a line to `unusable` for every value it cannot use. The count of keys
 * that were found, compared with the reader's `wrong` count, decides whether an entry takes
 * effect.
 */
#include "KitFiles.h"
#include "DocumentReader.h"
#include "Theme.h"
#include "TrackData.h"

#include <algorithm>

namespace KitFiles
{
bool KitValues::setsAnything() const
{
    return std::any_of (entries.begin(), entries.end(), [] (const EntryValues& e) { return e.present; });
}

KitValues readKit (const juce::var& document)
{
    KitValues kit;
    const auto* root = DocumentReader::asObject (document);
    const auto* tracks = root != nullptr ? root->getProperty ("tracks").getArray() : nullptr;
    // A document that is not an object, or has no "tracks" list, gives isKit false and no lines.
    if (tracks == nullptr)
        return kit;

    kit.isKit = true;
    for (int i = 0; i < juce::jmin (numTracks, tracks->size()); ++i)
    {
        EntryValues entry;
        const auto trackName = Theme::getTrackName (i);
        const auto* object = DocumentReader::asObject (tracks->getReference (i));
        if (object == nullptr)
        {
            kit.unusable.add ("Could not use " + trackName + ": not an object");
            // An empty entry is still added so that entries[i] keeps matching track i.
            kit.entries.push_back (entry);
            continue;
        }

        DocumentReader r { *object, " of " + trackName, kit.unusable };
        // Counts the keys of the format that the object holds, whether or not their values can be
        // used.
        int known = 0;

        if (object->hasProperty ("samplePath"))
        {
            ++known;
            if (const auto path = r.get ("samplePath", DocumentReader::Kind::text); ! path.isVoid())
                entry.samplePath = path.toString();
        }

        for (size_t k = 0; k < SettingRanges::sampleSettings.size(); ++k)
        {
            const auto& setting = SettingRanges::sampleSettings[k];
            if (! object->hasProperty (setting.key))
            {
                // An absent setting is filled with its default, so a kit resets it instead of
                // leaving it as it is.
                entry.settings[k] = setting.defaultValue;
                continue;
            }

            ++known;
            if (const auto value = r.number (setting.key, setting.range))
                entry.settings[k] = (float) *value;
        }

        // An entry whose every key of the format cannot be used leaves its track alone; an
        // empty one gives the track a fresh track's settings.
        entry.present = known == 0 || known > r.wrong;
        if (! entry.present)
            entry.settings = {};
        kit.entries.push_back (entry);
    }

    if (tracks->size() > numTracks)
        kit.unusable.add (DocumentReader::linePast ("track", "tracks", numTracks, tracks->size(), "a drum kit has seven tracks"));

    return kit;
}
}
