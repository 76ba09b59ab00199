/*
 * Finds style packs on disk, reads their pack, style and preset JSON files into plain structs, and
 * feeds their MIDI stems into a linked generator's component index. rescanPacks clears the three
 * containers and then walks the engine root and the user root. Each immediate sub-folder goes
 * through loadPackFromFolder, which validates pack.json, applies the engine-version limits, drops
 * any earlier pack with the same id, and then attaches that pack's style and presets, keyed by
 * pack id. Because the user root is scanned second, a user pack whose id was already loaded from
 * the engine root replaces it. Every JSON read goes through the size- and depth-limited parser,
 * and each file name a pack gives is checked by resolveInsidePack before use.
 */
#include "PackManager.h"
#include "BuiltInPacks.h"
#include "ComponentIndex.h"
#include "LocalGenerator.h"
#include "MidiStemParser.h"
#include "PlatformPaths.h"
#include "SafeJson.h"

#include <cmath>
#include <limits>

namespace
{
    // A key that is missing reads as void, like a JSON null.
    juce::var member (const juce::var& object, const char* key)
    {
        // getDynamicObject is null for arrays, texts, numbers and void, so a value that is not an
        // object reads every key as void.
        if (auto* o = object.getDynamicObject())
            return o->getProperty (key);
        return {};
    }

    // Lets a caller tell an absent key from a present one, so an absent key can leave the struct
    // default in place instead of being converted.
    bool hasMember (const juce::var& object, const char* key)
    {
        if (auto* o = object.getDynamicObject())
            return o->hasProperty (key);
        return false;
    }

    bool isJsonObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

    // A void value gives an empty String, so a missing text field reads as empty rather than
    // failing.
    juce::String readText (const juce::var& v) { return v.toString(); }

    // Leading integer of a text: blanks, an optional sign, digits; saturates instead of overflowing.
    int leadingInt (const juce::String& text)
    {
        // For example, "  -12abc" gives -12, and "99999999999" stops growing at 2147483648 and is
        // then clamped to 2147483647. A text with no digits, including an empty text or a lone
        // sign, gives 0.
        auto p = text.getCharPointer();
        while (p.isWhitespace())
            ++p;

        bool negative = false;
        if (*p == '-' || *p == '+')
        {
            negative = (*p == '-');
            ++p;
        }

        juce::int64 value = 0;
        while (p.isDigit())
        {
            value = value * 10 + (juce::int64) (*p - '0');
            // The cap is one above the int maximum so that a negated value can still reach exactly
            // -2147483648 before the final clamp.
            if (value > (juce::int64) std::numeric_limits<int>::max() + 1)
                value = (juce::int64) std::numeric_limits<int>::max() + 1;
            ++p;
        }

        value = negative ? -value : value;
        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), value);
    }

    // Integer conversion of a value: numbers cut toward zero (kept inside the int range),
    // texts give their leading integer, true and false 1 and 0, anything else 0.
    int readInt (const juce::var& v)
    {
        // Texts go through leadingInt, so a value such as "120 bpm" gives 120.
        return v.isString() ? leadingInt (v.toString()) : SafeJson::toInt (v);
    }

    // Void converts to 0, so a nested object that lacks a key sets that field to 0 instead of
    // keeping the struct default.
    float readFloat (const juce::var& v) { return (float) (double) v; }
}

//==============================================================================
void PackManager::setLocalGenerator (LocalGenerator* generator)
{
    localGenerator = generator;
    // A rescan happens only when packs are already held, so their stems reach the new generator's
    // index. An empty manager waits for the next rescan.
    if (! packs.empty())
        rescanPacks();
}

void PackManager::rescanPacks()
{
    // The three containers are cleared together so that no preset or style outlives its pack.
    packs.clear();
    presets.clear();
    styles.clear();

    auto engineRoot = getEnginePacksRoot();
    // The empty-path test comes first, so a root that could not be determined is skipped silently.
    if (engineRoot.getFullPathName().isNotEmpty() && engineRoot.isDirectory())
        loadPacksFromDirectory (engineRoot);

    auto userRoot = getUserPacksRoot();
    if (userRoot.getFullPathName().isNotEmpty() && userRoot.isDirectory())
        loadPacksFromDirectory (userRoot);
}

juce::File PackManager::getEnginePacksRoot()
{
    // The bundle folder wins whenever it exists, even if it holds no packs. The sibling folder is
    // only a fallback.
    auto inBundle = KorvaloPaths::getBundleResourcesFolder().getChildFile ("Packs");
    if (inBundle.isDirectory())
        return inBundle;
    return KorvaloPaths::getBundleParentFolder().getChildFile ("KorvaloPacks");
}

juce::File PackManager::getUserPacksRoot()
{
    return KorvaloPaths::getUserPacksRoot();
}

void PackManager::loadPacksFromDirectory (const juce::File& root)
{
    if (root.getFullPathName().isEmpty() || ! root.isDirectory())
        return;

    // The scan is not recursive and lists folders only. Loose files in the root are ignored, and
    // folders without pack.json are skipped by loadPackFromFolder.
    for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
        loadPackFromFolder (entry.getFile());
}

void PackManager::loadPackFromFolder (const juce::File& folder)
{
    auto packFile = folder.getChildFile ("pack.json");
    if (! packFile.existsAsFile())
        return;

    PackInfo info;
    // An unreadable, oversized or non-object pack.json rejects the folder before any container is
    // touched.
    if (! readPackInfo (parseJsonFileLimited (packFile), info))
        return;

    info.folder = folder;
    info.color = colourForStyleFamily (info.style_family);

    // This check comes after the read because a missing key reads as an empty text, not as a
    // failure.
    if (info.pack_id.isEmpty() || info.display_name.isEmpty())
        return;

    // A pack whose minimum is above engineVersion is skipped. For example, min "0.10" against
    // "0.9.1" compares 0 with 0 and then 9 with 10, returns -1, and the pack is rejected.
    if (info.min_engine_version.isNotEmpty() && compareVersions (engineVersion, info.min_engine_version) < 0)
        return;

    // A maximum containing 'x', such as "0.9.x", never rejects. Otherwise a max of "0.9.0" is
    // rejected, because the third parts compare as 1 > 0.
    if (info.max_engine_version.isNotEmpty() && ! info.max_engine_version.containsChar ('x')
        && compareVersions (engineVersion, info.max_engine_version) > 0)
        return;

    // A later pack with the same id replaces the earlier one together with its presets and style.
    // erase invalidates the iterator, hence the break.
    for (auto it = packs.begin(); it != packs.end(); ++it)
    {
        if (it->pack_id == info.pack_id)
        {
            packs.erase (it);
            presets.erase (info.pack_id);
            styles.erase (info.pack_id);
            break;
        }
    }

    // A missing or unparsable style file leaves the pack without a styles entry instead of
    // rejecting the pack.
    if (info.style_config_file.isNotEmpty())
    {
        StyleConfig style;
        if (loadStyleJson (resolveInsidePack (folder, info.style_config_file), style))
            styles[info.pack_id] = style;
    }

    if (info.preset_file.isNotEmpty())
    {
        // Names that would leave the folder resolve to an empty File, which existsAsFile then
        // rejects.
        auto presetsFile = resolveInsidePack (folder, info.preset_file);
        if (presetsFile.existsAsFile())
        {
            auto json = parseJsonFileLimited (presetsFile);
            // Only a top-level array is accepted. An object or any other value gives no presets
            // entry.
            if (json.isArray())
                presets[info.pack_id] = readPresets (json, info.pack_id);
        }
    }

    // The pack is pushed before its stems load, and loadPackStems receives this local copy, whose
    // folder and colour are already set.
    packs.push_back (info);

    // Stems need both a linked generator and a patterns folder. loadPackStems repeats both checks
    // because it is also public.
    if (localGenerator != nullptr && folder.getChildFile ("patterns").isDirectory())
        loadPackStems (folder, info);
}

//==============================================================================
bool PackManager::readPackInfo (const juce::var& json, PackInfo& info)
{
    if (! isJsonObject (json))
        return false;

    // Each text field reads as empty when absent. The caller validates pack_id and display_name
    // afterwards.
    info.pack_id            = readText (member (json, "pack_id"));
    info.display_name       = readText (member (json, "display_name"));
    info.style_family       = readText (member (json, "style_family"));
    info.version            = readText (member (json, "version"));
    info.min_engine_version = readText (member (json, "min_engine_version"));
    info.max_engine_version = readText (member (json, "max_engine_version"));
    info.style_config_file  = readText (member (json, "style_config_file"));
    info.preset_file        = readText (member (json, "preset_file"));

    // A source_genres value that is not an array is ignored. Elements that are not texts are
    // stored in their text form.
    if (auto* genres = member (json, "source_genres").getArray())
        for (const auto& g : *genres)
            info.source_genres.add (readText (g));

    // When tempo_bpm is an object, each absent key becomes 0, not the struct default. When
    // tempo_bpm is absent or not an object, all three defaults stay.
    auto tempo = member (json, "tempo_bpm");
    if (isJsonObject (tempo))
    {
        info.tempo_bpm_min     = readInt (member (tempo, "min"));
        info.tempo_bpm_max     = readInt (member (tempo, "max"));
        info.tempo_bpm_default = readInt (member (tempo, "default"));
    }

    if (auto* map = member (json, "sample_map").getDynamicObject())
        for (const auto& p : map->getProperties())
            info.sample_map[p.name.toString()] = readText (p.value);

    // Each key maps to a list. A value that is not an array still creates the key, with an empty
    // list.
    if (auto* samples = member (json, "samples").getDynamicObject())
    {
        for (const auto& p : samples->getProperties())
        {
            juce::StringArray list;
            if (auto* items = p.value.getArray())
                for (const auto& item : *items)
                    list.add (readText (item));
            info.samples[p.name.toString()] = list;
        }
    }

    // Once json is an object the read always succeeds. Problems in single fields never fail it.
    return true;
}

std::vector<PresetInfo> PackManager::readPresets (const juce::var& json, const juce::String& packId)
{
    std::vector<PresetInfo> result;
    auto* items = json.getArray();
    if (items == nullptr)
        return result;

    for (const auto& item : *items)
    {
        // Elements that are not objects are skipped without a placeholder, so result indices need
        // not match file positions.
        if (! isJsonObject (item))
            continue;

        PresetInfo preset;
        preset.preset_id       = readText (member (item, "preset_id"));
        preset.display_name    = readText (member (item, "display_name"));
        preset.tempo_hint_bpm  = readInt (member (item, "tempo_hint_bpm"));
        preset.density_profile = readText (member (item, "density_profile"));
        preset.swing_amount    = readFloat (member (item, "swing_amount"));
        preset.notes           = readText (member (item, "notes"));

        auto human = member (item, "humanization");
        if (isJsonObject (human))
        {
            preset.humanization_timing   = readFloat (member (human, "timing"));
            preset.humanization_velocity = readFloat (member (human, "velocity"));
        }

        // The pack id comes from the argument, not from the file, so each preset points at the
        // pack that listed it.
        preset.pack_id = packId;

        // Presets that share an id are all kept, in file order.
        if (preset.preset_id.isNotEmpty())
            result.push_back (preset);
    }
    return result;
}

bool PackManager::loadStyleJson (const juce::File& file, StyleConfig& config)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    auto json = parseJsonFileLimited (file);
    if (! isJsonObject (json))
        return false;

    // config is filled in place. Sections absent from the file leave whatever config already held.
    config.style_id     = readText (member (json, "style_id"));
    config.display_name = readText (member (json, "display_name"));
    config.style_family = readText (member (json, "style_family"));

    auto grid = member (json, "grid");
    // A grid object without "bars" sets grid_bars to 0.
    if (isJsonObject (grid))
        config.grid_bars = readInt (member (grid, "bars"));

    auto tempo = member (json, "tempo_bpm");
    if (isJsonObject (tempo))
    {
        config.tempo_bpm_min     = readInt (member (tempo, "min"));
        config.tempo_bpm_max     = readInt (member (tempo, "max"));
        config.tempo_bpm_default = readInt (member (tempo, "default"));
    }

    auto swing = member (json, "swing");
    if (isJsonObject (swing))
    {
        config.swing_min     = readFloat (member (swing, "min"));
        config.swing_max     = readFloat (member (swing, "max"));
        config.swing_default = readFloat (member (swing, "default"));

        // Read only inside a swing object. A swing_apply_to list that config already held is
        // appended to, not replaced.
        if (auto* applyTo = member (swing, "apply_to").getArray())
            for (const auto& name : *applyTo)
                config.swing_apply_to.add (readText (name));
    }

    auto human = member (json, "humanization");
    if (isJsonObject (human))
    {
        config.humanization_timing_min       = readFloat (member (human, "timing_min"));
        config.humanization_timing_max       = readFloat (member (human, "timing_max"));
        config.humanization_timing_default   = readFloat (member (human, "timing_default"));
        config.humanization_velocity_min     = readFloat (member (human, "velocity_min"));
        config.humanization_velocity_max     = readFloat (member (human, "velocity_max"));
        config.humanization_velocity_default = readFloat (member (human, "velocity_default"));
    }

    auto sync = member (json, "syncopation");
    if (isJsonObject (sync))
    {
        config.syncopation_global_amount = readFloat (member (sync, "global_amount"));
        config.kick_syncopation          = readFloat (member (sync, "kick_syncopation"));
        config.snare_syncopation         = readFloat (member (sync, "snare_syncopation"));
        config.perc_syncopation          = readFloat (member (sync, "perc_syncopation"));
    }

    // A profile whose value is not an object is stored with no ranges. An instrument whose value
    // is not an object gets the default range of 1 to 8 hits.
    if (auto* profiles = member (json, "density_profiles").getDynamicObject())
    {
        for (const auto& p : profiles->getProperties())
        {
            StyleDensityProfile profile;
            if (auto* instruments = p.value.getDynamicObject())
            {
                for (const auto& inst : instruments->getProperties())
                {
                    StyleDensityRange range;
                    if (isJsonObject (inst.value))
                    {
                        range.min_hits_per_bar = readInt (member (inst.value, "min_hits_per_bar"));
                        range.max_hits_per_bar = readInt (member (inst.value, "max_hits_per_bar"));
                    }
                    profile.ranges[inst.name.toString()] = range;
                }
            }
            config.density_profiles[p.name.toString()] = profile;
        }
    }

    if (auto* grooves = member (json, "track_groove").getDynamicObject())
    {
        for (const auto& t : grooves->getProperties())
        {
            TrackGrooveSettings groove;
            const auto& v = t.value;
            if (isJsonObject (v))
            {
                groove.shuffle_type = readInt (member (v, "shuffle_type"));
                groove.amount_min   = readFloat (member (v, "amount_min"));
                groove.amount_max   = readFloat (member (v, "amount_max"));
                groove.nudge_min_ms = readFloat (member (v, "nudge_min_ms"));
                groove.nudge_max_ms = readFloat (member (v, "nudge_max_ms"));

                // density is reduced to 1 or 2: for example 0 or -5 gives 1, and 2 or 7 gives 2.
                // An absent key keeps 1.
                if (hasMember (v, "density"))
                    groove.density = readInt (member (v, "density")) < 2 ? 1 : 2;

                // velocity_scale is clamped to 0..1, so 1.4 gives 1.0. An absent key keeps 1.0.
                if (hasMember (v, "velocity_scale"))
                    groove.velocity_scale = juce::jlimit (0.0f, 1.0f, readFloat (member (v, "velocity_scale")));
            }
            config.track_groove[t.name.toString()] = groove;
        }
    }

    // The result is true even when every section is missing, as long as the root is an object.
    return true;
}

//==============================================================================
int PackManager::compareVersions (const juce::String& a, const juce::String& b)
{
    // An empty version gives no parts rather than one empty part, so "" compares equal to "0".
    auto split = [] (const juce::String& v)
    {
        juce::StringArray parts;
        if (v.isNotEmpty())
            parts.addTokens (v, ".", {});
        return parts;
    };

    const auto pa = split (a), pb = split (b);
    // Missing parts count as 0, so "1.2" equals "1.2.0". Each part is read by leadingInt, so
    // "1.2b" equals "1.2", and a part with no leading digits counts as 0.
    const int n = juce::jmax (pa.size(), pb.size());

    for (int i = 0; i < n; ++i)
    {
        const int x = i < pa.size() ? leadingInt (pa[i]) : 0;
        const int y = i < pb.size() ? leadingInt (pb[i]) : 0;
        if (x < y) return -1;
        if (x > y) return 1;
    }
    return 0;
}

juce::Colour PackManager::colourForStyleFamily (const juce::String& family)
{
    // Matches are exact and case-sensitive. Any other family, including an empty one, gets
    // Default.
    if (family == "boom_bap")                                         return juce::Colour (PackColors::Larchmere);
    if (family == "ukg" || family == "garage")                        return juce::Colour (PackColors::UKG);
    if (family == "trap")                                             return juce::Colour (PackColors::Vantrell);
    if (family == "electro" || family == "techno" || family == "house") return juce::Colour (PackColors::Electro);
    return juce::Colour (PackColors::Default);
}

juce::String PackManager::genreLabelFor (const PackInfo& pack)
{
    // The first source genre takes precedence over style_family. For example, source_genres
    // ["House & Deep House"] with style_family "trap" gives "House".
    const auto source = pack.source_genres.isEmpty() ? pack.style_family : pack.source_genres[0];

    if (source == "Hip Hop & Rap" || source == "boom_bap")            return "HipHop";
    if (source == "Future Bass & Melodic Trap" || source == "trap")   return "Trap";
    if (source == "House & Deep House" || source == "house")          return "House";
    if (source == "Techno & Melodic Techno" || source == "techno")    return "Techno";
    if (source == "Pop & Future Pop" || source == "pop")              return "Pop";
    if (source == "UKG" || source == "ukg" || source == "garage")     return "UKG";
    // An unmatched source is returned unchanged, so an unknown family becomes its own label.
    return source;
}

juce::File PackManager::resolveInsidePack (const juce::File& packFolder, const juce::String& name)
{
    if (name.isEmpty() || packFolder.getFullPathName().isEmpty())
        return {};

    // Absolute or home-relative names and any ".." step would leave the pack.
    if (name.startsWithChar ('/') || name.startsWithChar ('~') || juce::File::isAbsolutePath (name))
        return {};

    juce::StringArray steps;
    steps.addTokens (name, "/", {});
    // Only '/' separates steps here, so the ".." test covers names written with forward slashes.
    if (steps.contains (".."))
        return {};

    auto file = packFolder.getChildFile (name);
    // isAChildOf checks the resolved path, in addition to the text checks above.
    if (! file.isAChildOf (packFolder))
        return {};
    return file;
}

juce::var PackManager::parseJsonFileLimited (const juce::File& file)
{
    SafeJson::Limits limits;
    limits.maxBytes = (size_t) maxJsonFileBytes;
    limits.maxDepth = maxJsonDepth;
    return SafeJson::parseFile (file, limits);
}

//==============================================================================
void PackManager::installBuiltInPacks()
{
    // A root counts only when one of its immediate sub-folders holds a pack.json. An empty or
    // pack-less folder does not count.
    auto holdsPack = [] (const juce::File& root)
    {
        if (! root.isDirectory())
            return false;
        for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
            if (entry.getFile().getChildFile ("pack.json").existsAsFile())
                return true;
        return false;
    };

    // A pack in either root stops installation, so built-in files the user has edited or deleted
    // are not rewritten while any pack folder remains. No rescan follows here.
    if (holdsPack (getEnginePacksRoot()) || holdsPack (getUserPacksRoot()))
        return;

    const auto userRoot = getUserPacksRoot();
    for (const auto& pack : BuiltInPacks::getAll())
    {
        auto folder = userRoot.getChildFile (pack.packId);
        folder.createDirectory();

        // Files are written with CRLF line endings and no byte-order header. Existing files with
        // the same name are replaced.
        for (const auto& file : pack.files)
            folder.getChildFile (file.name).replaceWithText (file.text, false, false, "\r\n");
    }
}

//==============================================================================
void PackManager::loadPackStems (const juce::File& packFolder, const PackInfo& pack)
{
    if (localGenerator == nullptr || localGenerator->componentIndex == nullptr)
        return;

    auto patterns = packFolder.getChildFile ("patterns");
    if (! patterns.isDirectory())
        return;

    auto& index = *localGenerator->componentIndex;
    const auto genre = genreLabelFor (pack);
    const auto family = pack.style_family.toLowerCase();
    // kitFlag marks UK garage families. In those packs every file whose name is not a drum part is
    // parsed as a multi-instrument kit.
    const bool kitFlag = family == "ukg" || family == "garage" || family == "2step" || family == "uk_garage";

    // "*.mid" files first, then "*.midi", each in listing order; extensions in any case.
    juce::Array<juce::File> listed;
    for (const auto& entry : juce::RangedDirectoryIterator (patterns, false, "*", juce::File::findFiles))
        listed.add (entry.getFile());

    juce::Array<juce::File> files;
    for (const char* ext : { ".mid", ".midi" })
        for (const auto& f : listed)
            if (f.getFileExtension().equalsIgnoreCase (ext))
                files.add (f);

    for (const auto& file : files)
    {
        const auto n = file.getFileNameWithoutExtension().toLowerCase();

        bool multi = false;
        // Drum-part names take precedence over everything else. Because matching is by substring,
        // "kick_full" and also "grime_full" (which contains "rim") are parsed as single stems,
        // even in kit-flagged packs. Packs that are not kit-flagged need "consolidated", "kit_",
        // or "full" without "halftime" for a multi parse.
        if (n.contains ("kick") || n.contains ("snare") || n.contains ("hat") || n.contains ("clap")
            || n.contains ("tom") || n.contains ("perc") || n.contains ("shaker") || n.contains ("rim")
            || n.contains ("ghost"))
            multi = false;
        else if (kitFlag)
            multi = true;
        else if (n.contains ("consolidated") || n.contains ("kit_"))
            multi = true;
        else if (n.contains ("full") && ! n.contains ("halftime"))
            multi = true;

        if (multi)
        {
            // Each component from a kit file is tagged with the pack id and the genre label, like
            // a single stem.
            for (const auto& component : MidiStemParser::parseMultiInstrumentFile (file, pack.style_family))
                index.components.push_back ({ pack.pack_id, genre, component });
        }
        else if (auto component = MidiStemParser::parseStemFile (file))
        {
            index.components.push_back ({ pack.pack_id, genre, *component });
        }
    }

    // The genre index is rebuilt once per pack, after all of the pack's files are added.
    index.rebuildGenreIndex();
}
