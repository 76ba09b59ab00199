#pragma once

// The editor in a pretend host's window on the test's X server (which runs a window manager),
// driven by real clicks and keys (XTest), and JUCE's own file chooser as the editor opens it.
// Include Google Test first and define JUCE_GUI_BASICS_INCLUDE_XHEADERS before this.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "WindowManagerWait.h"
#include "XlibForTests.h"

#include <algorithm>
#include <unistd.h>
#include <memory>
#include <vector>

namespace hosted_editor
{
    // A pretend host's window (managed by the test server's window manager) with the editor in
    // it. With `handsFocusOn` it hands the focus on to the plug-in's window whenever it gets it,
    // as some hosts do; without, it keeps it, as JUCE's own hosting and Ardour's windows do.
    // `wrapped`: the editor lies in a component of the plug-in's that takes keys (as in the
    // Standalone's window), which is the plug-in's window.
    struct HostedEditor
    {
        Xlib x;
        ::Display* display = x.openDisplay != nullptr ? x.openDisplay (nullptr) : nullptr;
        ::Window root = 0, host = 0, plugin = 0;
        KorvaloAudioProcessor processor;
        std::unique_ptr<juce::Component> wrapper;
        std::unique_ptr<KorvaloNativeEditor> editor;

        bool handsFocusOn = true;

        explicit HostedEditor (juce::Point<int> at = { 100, 100 }, bool handsFocusOnToThePlugin = true, bool wrapped = false)
            : handsFocusOn (handsFocusOnToThePlugin)
        {
            if (display == nullptr)
                return;
            root = x.rootWindow (display, x.defaultScreen (display));
            host = showWindow ({ at.x, at.y, 1200, 700 }, FocusChangeMask);

            processor.prepareToPlay (48000.0, 512);
            editor = std::make_unique<KorvaloNativeEditor> (processor);
            editor->passKeyToHost = [] (const juce::KeyPress&) {};
            juce::Component* top = editor.get();
            if (wrapped)
            {
                wrapper = std::make_unique<juce::Component>();
                wrapper->setWantsKeyboardFocus (true);
                wrapper->setSize (editor->getWidth(), editor->getHeight());
                wrapper->addAndMakeVisible (*editor);
                top = wrapper.get();
            }
            top->addToDesktop (0, (void*) host);
            top->setVisible (true);
            plugin = (::Window) top->getPeer()->getNativeHandle();
        }

        ~HostedEditor()
        {
            editor.reset();
            wrapper.reset();
            if (display != nullptr)
            {
                for (auto other : others)
                    x.destroyWindow (display, other);
                x.destroyWindow (display, host);
                x.closeDisplay (display);
            }
        }

        // The window that has the X server's keyboard focus.
        ::Window focusedWindow()
        {
            ::Window focus = 0;
            int revert = 0;
            x.getInputFocus (display, &focus, &revert);
            return focus;
        }

        // Runs both sides until the focus has been on the plug-in's window for a while.
        bool settle()
        {
            int quietTurns = 0;
            return testing_helpers::pumpMessages (8000, [&]
            {
                handOnFocus();
                quietTurns = focusedWindow() == plugin ? quietTurns + 1 : 0;
                juce::Thread::sleep (5);
                return quietTurns > 40;
            });
        }

        // Runs both sides for `ms`.
        void runFor (int ms)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
            testing_helpers::pumpMessages (ms + 1000, [&]
            {
                handOnFocus();
                juce::Thread::sleep (2);
                return juce::Time::getMillisecondCounter() >= end;
            });
        }

        void handOnFocus()
        {
            while (x.pending (display) > 0)
            {
                XEvent event {};
                x.nextEvent (display, &event);
                // As toolkits do, not for the focus that comes back as a grab of the keyboard ends.
                if (handsFocusOn && event.type == FocusIn && event.xfocus.window == host && event.xfocus.detail != NotifyInferior
                    && event.xfocus.mode == NotifyNormal)
                    x.setInputFocus (display, plugin, RevertToParent, CurrentTime);
                if (event.type == 2)  // X11's KeyPress, whose name clashes with juce::KeyPress
                    keysTyped.push_back ({ event.xkey.window, (unsigned int) event.xkey.keycode });
            }
        }

        // The keys typed in the windows of the rig's that listen for them (showOtherWindow's).
        struct TypedKey
        {
            ::Window window;
            unsigned int keycode;
        };
        std::vector<TypedKey> keysTyped;

        // How often `key` was typed in `window` so far.
        int typedIn (::Window window, KeySym key)
        {
            handOnFocus();
            const auto code = x.keysymToKeycode (display, key);
            return (int) std::count_if (keysTyped.begin(), keysTyped.end(), [&] (const TypedKey& k) { return k.window == window && k.keycode == code; });
        }

        // Another program's window beside the host's, managed by the window manager, at `at` on
        // the screen: 200 by 200 pixels. With `hostsOwn`, another window of the host's (a
        // mixer, say): it names this process as its own. Keys typed there are noted.
        ::Window showOtherWindow (juce::Point<int> at, bool hostsOwn = false)
        {
            const auto window = x.createWindow (display, root, at.x, at.y, 200, 200, 0, 0, 0);
            if (hostsOwn)
            {
                const long pid = (long) getpid();
                x.changeProperty (display, window, x.internAtom (display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                                  PropModeReplace, reinterpret_cast<const unsigned char*> (&pid), 1);
            }
            show (window, { at.x, at.y, 200, 200 }, KeyPressMask);
            others.push_back (window);
            testing_helpers::pumpMessages (10000, [&]
            {
                XWindowAttributes attributes {};
                return x.getWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
            });
            return window;
        }
        std::vector<::Window> others;

        // Asks the window manager to activate `window`, as a pager or `wmctrl -i -a` does.
        void activate (::Window window)
        {
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = x.internAtom (display, "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2;  // from a pager
            event.xclient.data.l[1] = CurrentTime;
            x.sendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
            x.sync (display, False);
        }

        // Alt+Tab on the keyboard, as fingers type it: the window manager's switch to the window
        // focused before.
        void altTab()
        {
            const auto alt = x.keysymToKeycode (display, XK_Alt_L), tab = x.keysymToKeycode (display, XK_Tab);
            for (auto [key, down] : { std::pair { alt, True }, { tab, True }, { tab, False }, { alt, False } })
            {
                x.fakeKey (display, key, down, CurrentTime);
                x.sync (display, False);
                runFor (50);
            }
        }

        // A top-level window at `area`, mapped, listened to for `events`.
        ::Window showWindow (juce::Rectangle<int> area, long events)
        {
            const auto window = x.createWindow (display, root, area.getX(), area.getY(),
                                                (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), 0, 0, 0);
            show (window, area, events);
            return window;
        }

        void show (::Window window, juce::Rectangle<int> area, long events)
        {
            // Where it is asked to be: the window manager would otherwise place it itself.
            XSizeHints hints {};
            hints.flags = USPosition | USSize;
            hints.x = area.getX();
            hints.y = area.getY();
            hints.width = area.getWidth();
            hints.height = area.getHeight();
            x.setWMNormalHints (display, window, &hints);
            if (events != 0)
                x.selectInput (display, window, events);
            x.mapWindow (display, window);
            x.sync (display, False);
        }

        juce::Point<int> onScreen (::Window window, juce::Point<int> p)
        {
            int rootX = 0, rootY = 0;
            ::Window child = 0;
            x.translateCoordinates (display, window, root, p.x, p.y, &rootX, &rootY, &child);
            return { rootX, rootY };
        }

        // A real click on `c`'s centre (button 1 left, 3 right).
        void click (juce::Component& c, unsigned int button = 1)
        {
            clickAt (onScreen (plugin, editor->getLocalPoint (&c, c.getLocalBounds().getCentre())), button);
        }

        // A real click at `p` on the screen.
        void clickAt (juce::Point<int> p, unsigned int button = 1)
        {
            x.fakeMotion (display, -1, p.x, p.y, CurrentTime);
            x.fakeButton (display, button, True, CurrentTime);
            x.fakeButton (display, button, False, CurrentTime);
            x.sync (display, False);
        }

        // A window property of 32-bit items (empty when there is none).
        std::vector<long> property (::Window window, const char* name)
        {
            std::vector<long> items;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (x.getWindowProperty (display, window, x.internAtom (display, name, False), 0, 1024, False, AnyPropertyType,
                                     &type, &format, &count, &after, &data) == Success
                && data != nullptr && format == 32)
                items.assign (reinterpret_cast<long*> (data), reinterpret_cast<long*> (data) + count);
            if (data != nullptr)
                x.free (data);
            return items;
        }

        // Where `window` lies in the window manager's stacking order, bottom first; -1 when not there.
        int stackingIndex (::Window window)
        {
            const auto stack = property (root, "_NET_CLIENT_LIST_STACKING");
            const auto found = std::find (stack.begin(), stack.end(), (long) window);
            return found != stack.end() ? (int) (found - stack.begin()) : -1;
        }

        // A real key, typed wherever the X server's focus is; then settle().
        bool type (KeySym key)
        {
            press (key);
            return settle();
        }

        void press (KeySym key)
        {
            const auto code = x.keysymToKeycode (display, key);
            x.fakeKey (display, code, True, CurrentTime);
            x.fakeKey (display, code, False, CurrentTime);
            x.sync (display, False);
        }

        // Real keys for the letters of `text` (a to z), each handled before the next is typed.
        void typeText (const char* text)
        {
            for (auto* c = text; *c != 0; ++c)
            {
                press ((KeySym) (XK_a + (*c - 'a')));
                runFor (30);
            }
        }
    };

    using testing_helpers::findDescendant;

    inline juce::FileChooserDialogBox* openChooser()
    {
        juce::FileChooserDialogBox* box = nullptr;
        testing_helpers::pumpMessages (3000, [&]
        {
            box = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
            return box != nullptr;
        });
        return box;
    }

    // Picks `file` in JUCE's chooser and presses its `button`.
    inline void choose (juce::FileChooserDialogBox& box, const juce::File& file, const juce::String& button)
    {
        auto* browser = findDescendant<juce::FileBrowserComponent> (box);
        auto* press = findDescendant<juce::TextButton> (box, [&] (juce::TextButton& b) { return b.getButtonText() == button; });
        ASSERT_NE (browser, nullptr);
        ASSERT_NE (press, nullptr);
        browser->setRoot (file.getParentDirectory());
        browser->setFileName (file.getFileName());
        press->triggerClick();
    }
}
