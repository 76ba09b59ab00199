/*
 * Helpers shared by the pack tests: a scoped redirect of the plug-in bundle into the test home,
 * writers for pack.json text and small Standard MIDI Files, and checks that the user packs root
 * holds exactly the packs from the source tree's resources, byte for byte. ScopedTestBundle sets a
 * process-wide override that its destructor clears, so it must outlive every call that resolves
 * pack roots. The name and byte helpers return sorted or loaded values so that two folders can be
 * compared with a single equality.
 */
#pragma once

#include "TestHelpers.h"
#include "PackManager.h"
#include "PlatformPaths.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>
#include <initializer_list>

namespace pack_test_utils
{
// Points the plug-in bundle into the test's home, so the engine packs root is
// <home>/plugins/Korvalo.vst3/Contents/Resources/Packs, else <home>/plugins/KorvaloPacks.
struct ScopedTestBundle
{
    // The bundle folder is created before the override is set, so lookups made right after
    // construction find a real directory.
    ScopedTestBundle()
    {
        bundle = testing_helpers::getTestHome().getChildFile ("plugins/Korvalo.vst3");
        bundle.createDirectory();
        KorvaloPaths::setBundleOverrideForTesting (bundle);
    }

    // Passing an empty File clears the override again when the scope ends, so a later test does
    // not inherit this bundle.
    ~ScopedTestBundle() { KorvaloPaths::setBundleOverrideForTesting ({}); }

    juce::File bundledPacks() const { return bundle.getChildFile ("Contents/Resources/Packs"); }
    juce::File besideBundlePacks() const { return bundle.getParentDirectory().getChildFile ("KorvaloPacks"); }

    juce::File bundle;
};

// Creates any missing parent folders, replaces existing content and returns the same file so the
// call can be nested in another helper.
inline juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return file;
}

// A "pack.json" text with the given id and name plus extra members (already JSON text).
inline juce::String packJson (const juce::String& id, const juce::String& name = "Pack", const juce::String& extra = {})
{
    // The id and name are pasted in without escaping, so they must hold no quote or backslash.
    // Example: packJson ("a") gives { "pack_id": "a", "display_name": "Pack" }, and a non-empty
    // extra is joined after a comma before the closing brace.
    return "{ \"pack_id\": \"" + id + "\", \"display_name\": \"" + name + "\""
         + (extra.isEmpty() ? juce::String() : ", " + extra) + " }";
}

struct Note
{
    double tick;
    int note;
    int velocity;
};

// Writes a one-track Standard MIDI File: note-ons (each with a note-off 10 ticks later) and,
// when endTick is above 0, a last event at endTick.
inline juce::File writeMidi (const juce::File& file, std::initializer_list<Note> notes, double endTick = 0.0,
                             int ticksPerQuarter = 480)
{
    // Every note lasts 10 ticks: a note at tick 0 gives a note-on at 0 and its note-off at 10, all
    // on channel 10.
    juce::MidiMessageSequence track;
    for (const auto& n : notes)
    {
        track.addEvent (juce::MidiMessage::noteOn (10, n.note, (juce::uint8) n.velocity), n.tick);
        track.addEvent (juce::MidiMessage::noteOff (10, n.note), n.tick + 10.0);
    }
    if (endTick > 0.0)
        track.addEvent (juce::MidiMessage::controllerEvent (10, 7, 100), endTick);
    // Links each note-on with its note-off before the sequence is copied into the file.
    track.updateMatchedPairs();

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerQuarter);
    midi.addTrack (track);

    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to a file that already exists, so the old file is removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    midi.writeTo (out);
    return file;
}

// expectFourInstalledPacks passes 4 and 3 as the lengths of these two arrays, so the counts there
// must follow any change here.
inline const char* const packIds[] = { "larchmere_vol_1", "vantrell_bands_vol_1", "sorvane_vol_1", "dellomar_vol_1" };
inline const char* const fileNames[] = { "pack.json", "style.json", "presets.json" };

inline juce::File resourcePacks() { return juce::File (KORVALO_SOURCE_DIR).getChildFile ("resources/packs"); }

inline juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}

// what is a juce::File::TypesOfFileToFind value. Only direct children are listed, and they are
// sorted case-sensitively so that two listings compare in a fixed order.
inline juce::StringArray sortedChildNames (const juce::File& folder, int what)
{
    juce::StringArray names;
    for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", what))
        names.add (e.getFile().getFileName());
    names.sort (false);
    return names;
}

inline juce::StringArray sorted (juce::StringArray a)
{
    a.sort (false);
    return a;
}

// Every pack folder written under the user root holds exactly the resource files' bytes.
inline void expectFourInstalledPacks()
{
    // An extra or missing entry in the root or in a pack folder already fails a name comparison;
    // the byte checks then catch content that differs from the source tree.
    auto root = PackManager::getUserPacksRoot();
    EXPECT_EQ (sortedChildNames (root, juce::File::findFilesAndDirectories),
               sorted (juce::StringArray (packIds, 4)));
    for (auto* id : packIds)
    {
        EXPECT_EQ (sortedChildNames (root.getChildFile (id), juce::File::findFilesAndDirectories),
                   sorted (juce::StringArray (fileNames, 3))) << id;
        for (auto* name : fileNames)
            EXPECT_TRUE (bytesOf (root.getChildFile (id).getChildFile (name))
                         == bytesOf (resourcePacks().getChildFile (id).getChildFile (name))) << id << "/" << name;
    }
}
}
