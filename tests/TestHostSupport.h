#pragma once

// The pieces the project's small plug-in hosts (tests/vst3host, tests/editorhost,
// tests/headlesshost) share: running the message loop for a while, an editor's window, and
// finding the built plug-in in its bundle (the message loop for hosts built with modal loops,
// the finding for those that host both formats). Include JUCE's audio_processors module first.

#include <ctime>
#include <functional>
#include <memory>

namespace testhost
{
#if JUCE_MODAL_LOOPS_PERMITTED
// Runs the message loop until `done` or `timeoutMs` ran out; true when done.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// Runs the message loop until `done`, for as long as this process has used less than
// `workSeconds` of processor time since the call, within `ceilingSeconds`. A memory checker
// makes each step slower and a busy machine gives the process fewer turns: a limit of work
// holds on both, where a limit of time does not.
inline bool pumpWhileWorking (const std::function<bool()>& done, double workSeconds, int ceilingSeconds)
{
    const auto processorSeconds = [] { return (double) std::clock() / CLOCKS_PER_SEC; };
    const auto workLimit = processorSeconds() + workSeconds;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ceilingSeconds * 1000;
    while (! done())
    {
        if (processorSeconds() > workLimit || juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
#endif

// A window of the host's own holding a plug-in's editor, shown at `at`.
struct EditorWindow : juce::DocumentWindow
{
    EditorWindow (juce::AudioProcessorEditor* editor, juce::Point<int> at)
        : juce::DocumentWindow ("Korvalo", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (editor, true);
        setTopLeftPosition (at);
        setVisible (true);
    }
};

#if JUCE_PLUGINHOST_VST3 && JUCE_PLUGINHOST_LV2
// The built plug-in as a host finds it in its bundle: the format for `kind` ("vst3" or "lv2";
// none for another kind) and the description named Korvalo (none when the bundle holds no such).
struct FoundPlugin
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    std::unique_ptr<juce::PluginDescription> description;
};

inline FoundPlugin findKorvalo (const juce::String& kind, const juce::File& bundle)
{
    FoundPlugin plugin;
    juce::StringArray identifiers;
    if (kind == "vst3")
    {
        plugin.format = std::make_unique<juce::VST3PluginFormat>();
        identifiers.add (bundle.getFullPathName());
    }
    else if (kind == "lv2")
    {
        plugin.format = std::make_unique<juce::LV2PluginFormat>();
        identifiers = plugin.format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
    }
    else
    {
        return plugin;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto& identifier : identifiers)
        plugin.format->findAllTypesForFile (found, identifier);  // VST3: makes and releases an instance
    for (const auto* d : found)
        if (d->name == "Korvalo")
            plugin.description = std::make_unique<juce::PluginDescription> (*d);
    return plugin;
}
#endif
}
