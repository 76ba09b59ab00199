// A VST3 host built on JUCE's own hosting: loads the built plug-in twice in one process, opens
// both editors in windows, closes one and clicks a step of the other (a real click through
// XTest). The click must reach the remaining editor: its instance's state changes.
//
//   korvalo_vst3_two_editors PLUGIN.vst3 first|second [--hold SECONDS]
// `first` closes the editor opened first, `second` the one opened last. With --hold the program
// shows the windows that long after the close and the click (for looking at by hand), then ends.
// Exit status 0: the remaining editor took the click.
//
//   korvalo_vst3_two_editors PLUGIN.vst3 open-close [TIMES]
// One instance: its editor is opened in a window (the view attached to a real X window, as
// hosts attach it), shown, closed, TIMES times (default 2), then the instance goes. Exit status
// 0: each time the editor came on the screen and drew itself there. Run under a memory checker
// by a host check.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "../TestHostSupport.h"
#include "../XlibForTests.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

namespace
{
using namespace testhost;

// The steps switched on in an instance's state (the plug-in's own state block is a JSON text).
int activeSteps (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    if (xml == nullptr)
        return -1;

    auto* component = xml->getChildByName ("IComponent");
    if (component == nullptr)
        return -1;

    juce::MemoryBlock componentState;
    if (! componentState.fromBase64Encoding (component->getAllSubText()))
        return -1;

    const auto text = componentState.toString().removeCharacters (" \t\r\n");
    int count = 0;
    for (int at = text.indexOf ("\"active\":true"); at >= 0; at = text.indexOf (at + 1, "\"active\":true"))
        ++count;
    return count;
}

juce::XEmbedComponent* findEmbedding (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* embed = dynamic_cast<juce::XEmbedComponent*> (child))
            return embed;
        if (auto* found = findEmbedding (*child))
            return found;
    }
    return nullptr;
}

struct Host
{
    Xlib x;
    ::Display* display = nullptr;

    Host() { display = x.openDisplay != nullptr ? x.openDisplay (nullptr) : nullptr; }
    ~Host()
    {
        if (display != nullptr)
            x.closeDisplay (display);
    }

    // The plug-in's own window inside the host's window, once it is on the screen.
    ::Window pluginWindow (juce::Component& editor)
    {
        auto* embed = findEmbedding (editor);
        if (embed == nullptr || display == nullptr)
            return 0;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        auto queryTree = reinterpret_cast<decltype (&XQueryTree)> (dlsym (x.x11, "XQueryTree"));
        if (queryTree == nullptr || queryTree (display, (::Window) embed->getHostWindowID(), &root, &parent, &children, &count) == 0)
            return 0;

        ::Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            XWindowAttributes attributes {};
            if (x.getWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];
        }
        if (children != nullptr)
            x.free (children);
        return found;
    }

    // Moves the pointer to (px, py) of `window`: true when that window is the one under it (the
    // window manager may still be placing the windows).
    bool point (::Window window, int px, int py)
    {
        const auto root = x.rootWindow (display, x.defaultScreen (display));
        int rootX = 0, rootY = 0;
        ::Window child = 0;
        if (window == 0 || x.translateCoordinates (display, window, root, px, py, &rootX, &rootY, &child) == 0)
            return false;
        x.fakeMotion (display, -1, rootX, rootY, CurrentTime);
        x.sync (display, False);

        auto queryPointer = reinterpret_cast<decltype (&XQueryPointer)> (dlsym (x.x11, "XQueryPointer"));
        if (queryPointer == nullptr)
            return false;
        ::Window under = root;
        for (int depth = 0; depth < 32; ++depth)
        {
            ::Window pointerRoot = 0, next = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned int mask = 0;
            if (queryPointer (display, under, &pointerRoot, &next, &rx, &ry, &wx, &wy, &mask) == 0 || next == 0)
                break;
            under = next;
        }
        lastUnder = under;
        return under == window;
    }

    ::Window lastUnder = 0;  // the window under the pointer when point() last looked

    // Whether `window` shows more than one colour on the screen: the editor has painted there (a
    // window not drawn yet shows its background only). Looks along rows spread over its height,
    // within the screen.
    bool drawn (::Window window)
    {
        XWindowAttributes attributes {}, rootAttributes {};
        const auto root = x.rootWindow (display, x.defaultScreen (display));
        int left = 0, top = 0;
        ::Window child = 0;
        if (window == 0 || x.getImage == nullptr
            || x.getWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable
            || x.getWindowAttributes (display, root, &rootAttributes) == 0
            || x.translateCoordinates (display, window, root, 0, 0, &left, &top, &child) == 0)
            return false;

        const auto onScreen = juce::Rectangle<int> (left, top, attributes.width, attributes.height)
                                  .getIntersection ({ rootAttributes.width, rootAttributes.height })
                                  .translated (-left, -top);
        if (onScreen.isEmpty())
            return false;

        std::optional<unsigned long> first;
        bool more = false;
        for (int row = 0; row < 16 && ! more; ++row)
        {
            auto* image = x.getImage (display, window, onScreen.getX(), onScreen.getY() + onScreen.getHeight() * row / 16,
                                      (unsigned int) onScreen.getWidth(), 1, AllPlanes, ZPixmap);
            if (image == nullptr)
                return false;
            for (int px = 0; px < image->width && ! more; ++px)
            {
                const auto pixel = image->f.get_pixel (image, px, 0);
                if (! first)
                    first = pixel;
                more = pixel != *first;
            }
            image->f.destroy_image (image);
        }
        return more;
    }

    void press()
    {
        x.fakeButton (display, 1, True, CurrentTime);
        x.fakeButton (display, 1, False, CurrentTime);
        x.sync (display, False);
    }
};

// Where the two editors (1200 x 700) go, overlapping on a 1600 x 1200 screen, and two steps of
// the top track in each that the other never covers: the first two steps of the first editor,
// the 29th and 30th of the second.
const juce::Point<int> positions[] = { { 0, 0 }, { 380, 460 } };
const juce::Point<int> steps[2][2] = { { { 242, 108 }, { 268, 108 } }, { { 1048, 108 }, { 1074, 108 } } };

int fail (const char* what)
{
    std::fprintf (stderr, "FAILED: %s\n", what);
    return 1;
}

int run (const juce::String& pluginPath, bool closeFirst, int holdSeconds)
{
    Host host;
    if (host.display == nullptr)
        return fail ("no X display");
    if (host.x.fakeButton == nullptr)
        return fail ("no XTest extension library");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, pluginPath);
    if (types.isEmpty())
        return fail ("the plug-in was not found");

    std::unique_ptr<juce::AudioPluginInstance> instances[2];
    std::unique_ptr<EditorWindow> windows[2];

    for (int i = 0; i < 2; ++i)
    {
        juce::String error;
        instances[i] = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
        if (instances[i] == nullptr)
            return fail (("could not create the plug-in: " + error).toRawUTF8());
        windows[i] = std::make_unique<EditorWindow> (instances[i]->createEditorIfNeeded(), positions[i]);
    }

    auto shown = [&] (int i) { return host.pluginWindow (*windows[i]->getContentComponent()) != 0; };
    if (! pumpUntil ([&] { return shown (0) && shown (1); }, 20000))
        return fail ("the editors did not come on the screen");

    const int closed = closeFirst ? 0 : 1, left = 1 - closed;
    auto& remaining = *instances[left];

    // A click on a step of the editor left open, once the pointer is on it twice in a row. The
    // window manager may place a window elsewhere than asked, or under the other: they are put
    // back and the editor's window raised until the pointer is on the step.
    auto clickStep = [&] (juce::Point<int> step)
    {
        int onTarget = 0;
        if (! pumpUntil ([&] {
                onTarget = host.point (host.pluginWindow (*windows[left]->getContentComponent()), step.x, step.y) ? onTarget + 1 : 0;
                if (onTarget == 0)
                {
                    for (int i = 0; i < 2; ++i)
                        if (windows[i] != nullptr)
                            windows[i]->setTopLeftPosition (positions[i]);
                    windows[left]->toFront (true);
                }
                return onTarget >= 2;
            }, 20000))
            return false;
        host.press();
        return true;
    };

    // Both editors take clicks before the close: a step of the one that stays changes.
    const auto before = activeSteps (remaining);
    const auto otherBefore = activeSteps (*instances[closed]);
    // Where the editors are, for a failure's message.
    auto describe = [&]
    {
        for (int i = 0; i < 2; ++i)
        {
            if (windows[i] == nullptr)
                continue;
            const auto window = host.pluginWindow (*windows[i]->getContentComponent());
            int rx = 0, ry = 0;
            ::Window child = 0;
            host.x.translateCoordinates (host.display, window, host.x.rootWindow (host.display, 0), 0, 0, &rx, &ry, &child);
            const auto content = windows[i]->getContentComponent()->getScreenPosition();
            std::fprintf (stderr, "editor %d: window 0x%lx at %d,%d (the host has it at %d,%d), %d steps on\n", i,
                          (unsigned long) window, rx, ry, content.x, content.y, activeSteps (*instances[i]));
        }
        std::fprintf (stderr, "under the pointer: 0x%lx\n", (unsigned long) host.lastUnder);
    };

    if (! clickStep (steps[left][0]))
        return describe(), fail ("the pointer did not get onto the editor");
    if (! pumpUntil ([&] { return activeSteps (remaining) != before; }, 20000))
    {
        std::fprintf (stderr, "before the click: %d and %d steps on\n", closeFirst ? otherBefore : before, closeFirst ? before : otherBefore);
        return describe(), fail ("a click on an editor did not switch its step, with both editors open");
    }
    const auto afterFirstClick = activeSteps (remaining);

    windows[closed].reset();
    pumpFor (300);

    std::printf ("closed the %s editor\n", closeFirst ? "first" : "second");
    std::fflush (stdout);

    if (! clickStep (steps[left][1]))
        return describe(), fail ("the pointer did not get onto the editor left open");
    const bool taken = pumpUntil ([&] { return activeSteps (remaining) != afterFirstClick; }, 10000);

    if (holdSeconds > 0)
    {
        std::printf ("holding the window for %d s\n", holdSeconds);
        std::fflush (stdout);
        pumpFor (holdSeconds * 1000);
    }

    windows[left].reset();
    pumpFor (100);
    instances[0].reset();
    instances[1].reset();

    if (! taken)
        return fail ("the editor left open did not take the click after the other closed");

    std::printf ("the editor left open took the click\n");
    return 0;
}

int openAndClose (const juce::String& pluginPath, int times)
{
    Host host;
    if (host.display == nullptr)
        return fail ("no X display");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, pluginPath);
    if (types.isEmpty())
        return fail ("the plug-in was not found");

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    if (instance == nullptr)
        return fail (("could not create the plug-in: " + error).toRawUTF8());

    for (int i = 0; i < times; ++i)
    {
        auto window = std::make_unique<EditorWindow> (instance->createEditorIfNeeded(), juce::Point<int> { 0, 0 });
        // Under a memory checker the editor needs seconds of processor time to come on the
        // screen and draw; a busy machine hands them out over minutes.
        if (! pumpWhileWorking ([&] { return host.drawn (host.pluginWindow (*window->getContentComponent())); }, 300, 1800))
            return fail ("the editor did not come on the screen, drawn");
        pumpFor (500);
        window.reset();
        pumpFor (300);
        std::printf ("opened and closed the editor (%d)\n", i + 1);
        std::fflush (stdout);
    }

    instance.reset();
    return 0;
}
}

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s PLUGIN.vst3 first|second [--hold SECONDS]\n"
                              "       %s PLUGIN.vst3 open-close [TIMES]\n", argv[0], argv[0]);
        return 2;
    }

    if (juce::String (argv[2]) == "open-close")
    {
        const juce::ScopedJuceInitialiser_GUI gui;
        return openAndClose (juce::String (juce::CharPointer_UTF8 (argv[1])),
                             argc >= 4 ? juce::jmax (1, juce::String (argv[3]).getIntValue()) : 2);
    }

    const int holdSeconds = (argc >= 5 && juce::String (argv[3]) == "--hold") ? juce::String (argv[4]).getIntValue() : 0;

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = run (juce::String (juce::CharPointer_UTF8 (argv[1])), juce::String (argv[2]) == "first", holdSeconds);
    }
    return result;
}
