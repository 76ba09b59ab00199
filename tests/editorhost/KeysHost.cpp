// A plug-in host built on JUCE's own hosting, as a user meets one: it opens the editor of one
// instance of the built plug-in in a window of its own and does nothing else with the focus
// (it never hands the keyboard focus on to the plug-in's window). A host check clicks and types
// at the window.
//
//   korvalo_keys_host vst3|lv2 BUNDLE
//
// It says "shown" once the editor's window is on the screen, runs until its window is closed,
// then releases the instance and ends with status 0.

#include <juce_audio_processors/juce_audio_processors.h>

#include "../TestHostSupport.h"

#include <cstdio>
#include <memory>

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

int run (const juce::String& kind, const juce::File& bundle)
{
    const auto plugin = findKorvalo (kind, bundle);
    if (plugin.format == nullptr)
        return fail ("unknown format " + kind);
    if (plugin.description == nullptr)
        return fail ("no Korvalo in " + bundle.getFullPathName());

    juce::String error;
    auto instance = plugin.format->createInstanceFromDescription (*plugin.description, 48000.0, 512, error);
    if (instance == nullptr)
        return fail ("could not make an instance: " + error);
    instance->prepareToPlay (48000.0, 512);

    auto* editor = instance->createEditorIfNeeded();
    if (editor == nullptr)
        return fail ("no editor");
    const juce::Point<int> ownSize { editor->getWidth(), editor->getHeight() };
    auto window = std::make_unique<ClosingWindow> (editor, juce::Point<int> { 60, 60 });
    window->setName ("Korvalo host");

    if (! pumpUntil ([&] { return window->isShowing() && editor->isShowing(); }, 30000))
        return fail ("the editor did not come on the screen");

    // On a busy server JUCE's hosting window can take a stale size from the window manager as
    // it maps and hand it to the plug-in, which then shrinks to its least size: given back the
    // size the editor opened at, as a user would drag it back.
    pumpFor (300);
    if (editor->getWidth() != ownSize.x || editor->getHeight() != ownSize.y)
    {
        std::printf ("the window came at %d x %d: the editor is given back %d x %d\n",
                     editor->getWidth(), editor->getHeight(), ownSize.x, ownSize.y);
        editor->setSize (ownSize.x, ownSize.y);
        if (! pumpUntil ([&] { return editor->getWidth() == ownSize.x && editor->getHeight() == ownSize.y; }, 10000))
            return fail ("the editor kept " + juce::String (editor->getWidth()) + " x " + juce::String (editor->getHeight()));
        pumpFor (300);
    }
    std::printf ("shown\n");
    std::fflush (stdout);

    pumpUntil ([&] { return window->closed; }, 24 * 3600 * 1000);
    window.reset();
    pumpFor (200);
    instance->releaseResources();
    instance.reset();
    return 0;
}
}

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: %s vst3|lv2 BUNDLE\n", argv[0]);
        return 2;
    }

    int result = 1;
    {
        const juce::ScopedJuceInitialiser_GUI juceRunning;
        result = run (argv[1], juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    }
    return result;
}
