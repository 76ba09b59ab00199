// A plug-in host built on JUCE's own hosting whose windows outlive their X server, as some hosts
// do: it opens the editors of instances of the built plug-in, and when the server ends it goes
// on with them open.
//
//   korvalo_lost_display_host vst3|lv2 BUNDLE
//
// It makes two instances, shows each editor in a window of its own and says "shown" once both
// are on the screen (a window of the plug-in's own X connection mapped for each). Then it waits
// for its own connection to the server to break (whoever ends the server), says "lost", and
// goes on: for two seconds it resizes both windows at every turn of its message loop (each
// resize asks the plug-in to resize its editor), closes the first editor and opens it again,
// runs two more seconds with both open, closes them, releases the instances, says "done" and
// ends with status 0. A crash, any other status, or no "done", is a failure.
//
// The host's own connection is kept as a host that outlives its display must keep it: Xlib's
// default ends the process when the connection breaks, so the host installs a handler that
// returns, and once the connection is broken it empties Xlib's output buffer after each request
// (Xlib keeps the requests it can no longer send there, and a full buffer ends in a crash).

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <X11/Xlibint.h>

#include "../TestHostSupport.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <memory>

namespace
{
using namespace testhost;

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int editors = 2;

int fail (const juce::String& why)
{
    std::printf ("failed: %s\n", why.toRawUTF8());
    std::fflush (stdout);
    return 1;
}

void say (const char* what)
{
    std::printf ("%s\n", what);
    std::fflush (stdout);
}

::Display* hostDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

//==============================================================================
// The host's side of a broken connection.
std::atomic<bool> hostConnectionLost { false };
xReq noRequest {};

int emptyUnsentRequests (::Display* display)
{
    if ((display->flags & XlibDisplayIOError) != 0)
    {
        display->bufptr = display->buffer;
        display->last_req = reinterpret_cast<char*> (&noRequest);
    }
    return 0;
}

int keepGoing (::Display*)
{
    return 0;
}

// Xlib's default ends the process at an error (JUCE asks for atoms that only a window manager
// makes, and there is none here).
int ignoreError (::Display*, XErrorEvent*)
{
    return 0;
}

void connectionBroken (::Display* display, void*)
{
    static auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    static auto unlock = reinterpret_cast<decltype (&XUnlockDisplay)> (dlsym (x11, "XUnlockDisplay"));
    static auto setAfter = reinterpret_cast<decltype (&XSetAfterFunction)> (dlsym (x11, "XSetAfterFunction"));

    unlock (display);  // Xlib hands the display's lock to this thread before it calls here
    setAfter (display, emptyUnsentRequests);
    emptyUnsentRequests (display);

    if (! hostConnectionLost.exchange (true))
    {
        const int fd = ConnectionNumber (display);
        juce::MessageManager::callAsync ([fd] { juce::LinuxEventLoop::unregisterFdCallback (fd); });
    }
}

bool keepHostConnection()
{
    auto* display = hostDisplay();  // JUCE loads libX11 for it
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto setExitHandler = reinterpret_cast<void (*) (::Display*, void (*) (::Display*, void*), void*)> (
        x11 != nullptr ? dlsym (x11, "XSetIOErrorExitHandler") : nullptr);
    if (setExitHandler == nullptr || display == nullptr)
        return false;

    juce::X11Symbols::getInstance()->xSetIOErrorHandler (keepGoing);  // before the plug-in's own
    juce::X11Symbols::getInstance()->xSetErrorHandler (ignoreError);
    setExitHandler (display, connectionBroken, nullptr);
    return true;
}

// Mapped windows made by other clients than the host (the plug-in's), below `window`.
int othersWindowsShown (::Display* display, ::Window window)
{
    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (x->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    int found = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if ((children[i] & ~display->resource_mask) != display->resource_base
            && x->xGetWindowAttributes (display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable)
            ++found;
        found += othersWindowsShown (display, children[i]);
    }
    if (children != nullptr)
        x->xFree (children);
    return found;
}

//==============================================================================
int run (const juce::String& kind, const juce::File& bundle)
{
    if (! keepHostConnection())
        return fail ("no X display, or a libX11 without exit handlers");

    const auto plugin = findKorvalo (kind, bundle);
    if (plugin.format == nullptr)
        return fail ("unknown format " + kind);
    if (plugin.description == nullptr)
        return fail ("no Korvalo in " + bundle.getFullPathName());

    std::unique_ptr<juce::AudioPluginInstance> instances[editors];
    std::unique_ptr<EditorWindow> windows[editors];
    const juce::Point<int> positions[editors] = { { 0, 0 }, { 300, 400 } };

    const auto open = [&] (int i)
    {
        auto* editor = instances[i]->createEditorIfNeeded();
        if (editor != nullptr)
            windows[i] = std::make_unique<EditorWindow> (editor, positions[i]);
        return editor != nullptr;
    };

    for (int i = 0; i < editors; ++i)
    {
        juce::String error;
        instances[i] = plugin.format->createInstanceFromDescription (*plugin.description, sampleRate, blockSize, error);
        if (instances[i] == nullptr)
            return fail ("could not make an instance: " + error);
        instances[i]->prepareToPlay (sampleRate, blockSize);
        if (! open (i))
            return fail ("no editor");
    }

    auto* display = hostDisplay();
    const auto root = juce::X11Symbols::getInstance()->xRootWindow (display, 0);
    // A busy machine hands out the processor time the editors need over minutes.
    if (! pumpWhileWorking ([&] { return othersWindowsShown (display, root) >= editors; }, 300, 1800))
        return fail ("the editors did not come on the screen");
    say ("shown");

    // Whoever ends the server (once the other hosts of the check have shown theirs): the host
    // finds its connection broken at its next read.
    if (! pumpWhileWorking ([] { return hostConnectionLost.load(); }, 300, 1800))
        return fail ("the X server did not end");
    say ("lost");

    int resizes = 0;
    const auto resizeFor = [&] (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() < end)
        {
            for (auto& window : windows)
                if (window != nullptr)
                    window->setSize (window->getWidth(), window->getHeight() + (resizes % 2 == 0 ? 1 : -1));
            ++resizes;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    };

    resizeFor (2000);
    windows[0].reset();
    pumpFor (200);
    if (! open (0))
        return fail ("no editor when opened again");
    resizeFor (500);
    pumpFor (1500);

    for (auto& window : windows)
    {
        window.reset();
        pumpFor (200);
    }
    for (auto& instance : instances)
    {
        instance->releaseResources();
        instance.reset();
    }

    std::printf ("done %d resizes\n", resizes);
    std::fflush (stdout);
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
