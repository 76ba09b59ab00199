// What constructing the processor does with the pack folders.
#include "PackTestUtils.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

using namespace pack_test_utils;

TEST (PackStartup, FirstConstructionInstallsAndScansTheBuiltInPacks)
{
    ScopedTestBundle bundle;
    // The user root starts absent, so every pack found below can only come from the constructor's
    // own install and scan.
    ASSERT_FALSE (PackManager::getUserPacksRoot().exists());

    KorvaloAudioProcessor processor;
    // Construction alone installs and scans; no rescan is called before the manager's contents are
    // checked.
    expectFourInstalledPacks();

    const auto& pm = processor.packManager;
    ASSERT_EQ (pm.packs.size(), 4u);
    EXPECT_EQ (pm.styles.size(), 4u);
    // Presets are grouped per pack id, so four packs with three presets each sum to 12.
    size_t presets = 0;
    for (const auto& p : pm.presets)
        presets += p.second.size();
    EXPECT_EQ (presets, 12u);
    for (const auto& p : pm.packs)
    {
        EXPECT_EQ (pm.styles.count (p.pack_id), 1u) << p.pack_id;
        EXPECT_EQ (pm.presets.at (p.pack_id).size(), 3u) << p.pack_id;
    }
    // The constructor links the manager to the processor's own generator.
    EXPECT_EQ (pm.localGenerator, &processor.localGenerator);

    // A second construction finds the packs and writes nothing over an edited file.
    auto edited = PackManager::getUserPacksRoot().getChildFile ("sorvane_vol_1/style.json");
    // Overwriting one installed style file shows that the next construction skips the install when
    // packs exist: the text survives and the scan reads the edited style_id.
    edited.replaceWithText ("{ \"style_id\": \"mine\" }");
    KorvaloAudioProcessor second;
    EXPECT_EQ (edited.loadFileAsString(), "{ \"style_id\": \"mine\" }");
    EXPECT_EQ (second.packManager.styles.at ("sorvane_vol_1").style_id, "mine");
    EXPECT_EQ (second.packManager.packs.size(), 4u);
}

TEST (PackStartup, AnInstalledPackInEitherRootPreventsTheInstall)
{
    {
        ScopedTestBundle bundle;
        // One pack in the bundled folder counts as installed, so the user root is created but left
        // empty and only that bundled pack is scanned.
        writeText (bundle.bundledPacks().getChildFile ("engine/pack.json"), packJson ("engine", "Engine"));
        KorvaloAudioProcessor processor;
        EXPECT_TRUE (PackManager::getUserPacksRoot().isDirectory());
        EXPECT_EQ (sortedChildNames (PackManager::getUserPacksRoot(), juce::File::findFilesAndDirectories).size(), 0);
        ASSERT_EQ (processor.packManager.packs.size(), 1u);
        EXPECT_EQ (processor.packManager.packs[0].pack_id, "engine");
    }
    {
        ScopedTestBundle bundle;
        // With the bundle removed, one pack in the user root is enough to stop the install; no
        // other folder appears beside it.
        bundle.bundledPacks().deleteRecursively();
        writeText (PackManager::getUserPacksRoot().getChildFile ("mine/pack.json"), packJson ("mine", "Mine"));
        KorvaloAudioProcessor processor;
        EXPECT_EQ (sortedChildNames (PackManager::getUserPacksRoot(), juce::File::findDirectories),
                   juce::StringArray ({ "mine" }));
        ASSERT_EQ (processor.packManager.packs.size(), 1u);
    }
}

TEST (PackStartup, UserPacksRootBlockedByAFile)
{
    ScopedTestBundle bundle;
    auto root = PackManager::getUserPacksRoot();
    root.getParentDirectory().createDirectory();
    // A plain file sits where the user root folder goes; construction must leave its text
    // untouched and end with no packs.
    root.replaceWithText ("in the way");

    KorvaloAudioProcessor processor;
    EXPECT_EQ (root.loadFileAsString(), "in the way");
    EXPECT_TRUE (processor.packManager.packs.empty());
}
