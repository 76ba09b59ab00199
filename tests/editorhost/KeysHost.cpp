// A plug-in host built on JUCE's own hosting, as a user meets one: it opens the editors of one
// or two instances of the built plug-in, each in a window of its own, and does nothing else with
// the focus (it never hands the keyboard focus on to a plug-in's window). A host check clicks
// and types at the windows.
//
//   korvalo_keys_host vst3|lv2 BUNDLE [2]
//
// One instance: its window, named "Korvalo host", at 60,60. Two: "Korvalo host 1" at 0,0 and
// "Korvalo host 2" at 720,500, both instances in this one process (one copy of the plug-in's
// library, as hosts load it). It says "shown" once the editors' windows are on the screen, runs
// until a window is closed, then releases the instances and ends with status 0.

#include <juce_audio_processors/juce_audio_processors.h>

#include "../TestHostSupport.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
using namespace testhost;

int fail (const juce::String& why)
{
    std::printf ("failed: %s\n", why.toRawUTF8());
    std::fflush (stdout);
    return 1;
}

struct ClosingWindow : EditorWindow
{
    using EditorWindow::EditorWindow;
    void closeButtonPressed() override { closed = true; }
    bool closed = false;
};

struct Opened
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<ClosingWindow> window;
    juce::AudioProcessorEditor* editor = nullptr;
    juce::Point<int> ownSize;
};

int run (const juce::String& kind, const juce::File& bundle, int count)
{
    const auto plugin = findKorvalo (kind, bundle);
    if (plugin.format == nullptr)
        return fail ("unknown format " + kind);
    if (plugin.description == nullptr)
        return fail ("no Korvalo in " + bundle.getFullPathName());

    const juce::Point<int> one[] = { { 60, 60 } }, two[] = { { 0, 0 }, { 720, 500 } };
    std::vector<Opened> opened ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        auto& o = opened[(size_t) i];
        juce::String error;
        o.instance = plugin.format->createInstanceFromDescription (*plugin.description, 48000.0, 512, error);
        if (o.instance == nullptr)
            return fail ("could not make an instance: " + error);
        o.instance->prepareToPlay (48000.0, 512);

        o.editor = o.instance->createEditorIfNeeded();
        if (o.editor == nullptr)
            return fail ("no editor");
        o.ownSize = { o.editor->getWidth(), o.editor->getHeight() };
        o.window = std::make_unique<ClosingWindow> (o.editor, count == 1 ? one[0] : two[i]);
        o.window->setName (count == 1 ? juce::String ("Korvalo host") : "Korvalo host " + juce::String (i + 1));
    }

    const auto allShowing = [&]
    {
        for (auto& o : opened)
            if (! o.window->isShowing() || ! o.editor->isShowing())
                return false;
        return true;
    };
    if (! pumpUntil (allShowing, 30000))
        return fail ("the editor did not come on the screen");

    // On a busy server JUCE's hosting window can take a stale size from the window manager as
    // it maps and hand it to the plug-in, which then shrinks to its least size: given back the
    // size the editor opened at, as a user would drag it back.
    pumpFor (300);
    for (auto& o : opened)
    {
        if (o.editor->getWidth() == o.ownSize.x && o.editor->getHeight() == o.ownSize.y)
            continue;

        std::printf ("the window came at %d x %d: the editor is given back %d x %d\n",
                     o.editor->getWidth(), o.editor->getHeight(), o.ownSize.x, o.ownSize.y);
        o.editor->setSize (o.ownSize.x, o.ownSize.y);
        if (! pumpUntil ([&] { return o.editor->getWidth() == o.ownSize.x && o.editor->getHeight() == o.ownSize.y; }, 10000))
            return fail ("the editor kept " + juce::String (o.editor->getWidth()) + " x " + juce::String (o.editor->getHeight()));
        pumpFor (300);
    }
    std::printf ("shown\n");
    std::fflush (stdout);

    pumpUntil ([&]
    {
        for (auto& o : opened)
            if (o.window->closed)
                return true;
        return false;
    }, 24 * 3600 * 1000);

    for (auto& o : opened)
        o.window.reset();
    pumpFor (200);
    for (auto& o : opened)
    {
        o.instance->releaseResources();
        o.instance.reset();
    }
    return 0;
}
}

int main (int argc, char* argv[])
{
    const int count = argc == 4 ? juce::String (argv[3]).getIntValue() : 1;
    if ((argc != 3 && argc != 4) || (count != 1 && count != 2))
    {
        std::fprintf (stderr, "usage: %s vst3|lv2 BUNDLE [2]\n", argv[0]);
        return 2;
    }

    int result = 1;
    {
        const juce::ScopedJuceInitialiser_GUI juceRunning;
        result = run (argv[1], juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), count);
    }
    return result;
}
