#pragma once

#include <juce_core/juce_core.h>

// Every folder the program uses is built here and nowhere else.
namespace KorvaloPaths
{
    // The user's home folder ($HOME).
    juce::File getHomeFolder();

    // $XDG_DATA_HOME/Korvalo (default ~/.local/share/Korvalo): packs, preset filters, kits, favourites.
    juce::File getUserDataFolder();

    // User pack root: <user data>/Packs.
    juce::File getUserPacksRoot();

    // Saved pattern files: <user data>/Presets.
    juce::File getUserPresetsFolder();

    // Drum kits: <user data>/Kits.
    juce::File getKitsFolder();

    // The plug-in's own bundle: the nearest enclosing .vst3 / .lv2 folder of the loaded module,
    // else the folder that holds the executable (Standalone, tests).
    juce::File getPluginBundle();

    // The bundle's resources folder: Korvalo.vst3/Contents/Resources, Korvalo.lv2/Resources,
    // or Resources beside the executable.
    juce::File getBundleResourcesFolder();

    // The folder that holds the bundle.
    juce::File getBundleParentFolder();

    // System-wide and per-user VST3 install resources.
    juce::File getSystemVst3Resources();
    juce::File getUserVst3Resources();

    // The desktop folder, created when missing.
    juce::File getDesktopFolder();

    // A private per-user folder for files handed to drag and drop.
    juce::File getDragTempFolder();

    // True when `folder` is a real directory (not a link), owned by this user and closed to
    // group and others. A shared temp folder lets anyone create the name first.
    bool isPrivateFolder (const juce::File& folder);

    // getDragTempFolder() when it passes isPrivateFolder(), else an empty File: nothing may be
    // written for a drag then.
    juce::File getCheckedDragTempFolder();

    // Tests point the bundle somewhere else; an empty File restores the real one.
    void setBundleOverrideForTesting (const juce::File& bundle);
}
