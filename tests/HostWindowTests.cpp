// The editor's link to the window of a host that embeds it: keys handed over, size hints and
// the keyboard focus, with a pretend host window made on the test's own X connection (Xvfb,
// with the window manager the test servers run).

// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostWindow.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "XlibForTests.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <poll.h>
#include <unistd.h>
#include <cstdlib>
#include <vector>

namespace
{
    constexpr int keyPressType = 2;  // X11's KeyPress; the macro clashes with juce::KeyPress

    struct HostKey
    {
        int type = 0;
        unsigned int keycode = 0, state = 0;
        bool synthetic = false;
    };

    // A window of a pretend host, with a top-level JUCE component embedded in it as a
    // plug-in's window is, and the editor-sized child the HostWindow works for.
    struct EmbeddedRig
    {
        Xlib x;
        ::Display* display = nullptr;
        ::Window host = 0;
        // Paints as the editor does: the link hears of it. Keys JUCE hands it go to
        // `keyPressed`; with none set, on to the host as the editor hands on the keys it does
        // not use.
        struct Editor : juce::Component
        {
            std::function<void()> painted;
            std::function<bool (const juce::KeyPress&)> keyTyped;
            HostWindow* link = nullptr;
            juce::Array<juce::KeyPress> keys;

            void paint (juce::Graphics& g) override
            {
                g.fillAll (juce::Colours::black);
                if (painted)
                    painted();
            }

            bool keyPressed (const juce::KeyPress& key) override
            {
                keys.add (key);
                if (keyTyped)
                    return keyTyped (key);
                if (link != nullptr)
                    link->passKey (key);
                return false;
            }
        };

        juce::Component top;
        Editor editor;
        std::unique_ptr<HostWindow> link;

        EmbeddedRig()
        {
            display = x.openDisplay != nullptr ? x.openDisplay (nullptr) : nullptr;
            if (display == nullptr)
                return;

            host = x.createWindow (display, x.rootWindow (display, x.defaultScreen (display)), 0, 0, 1400, 900, 0, 0, 0);
            x.selectInput (display, host, KeyPressMask | KeyReleaseMask);
            x.mapWindow (display, host);
            x.sync (display, False);

            top.setOpaque (true);
            top.setSize (1200, 700);
            editor.setBounds (0, 0, 1200, 700);
            top.addAndMakeVisible (editor);
            top.addToDesktop (0, (void*) host);
            top.setVisible (true);

            link = std::make_unique<HostWindow> (editor);
            editor.link = link.get();
            editor.painted = [this] { link->windowPainted(); };
            link->setSizeLimits ({ 800, 500 }, { 1920, 1200 });
            link->update();
            testing_helpers::pumpMessages (50);
        }

        ~EmbeddedRig()
        {
            editor.painted = nullptr;
            editor.link = nullptr;
            link.reset();
            top.removeFromDesktop();
            if (display != nullptr)
            {
                if (host != 0)
                    x.destroyWindow (display, host);
                x.closeDisplay (display);
            }
        }

        ::Window ownWindow() { return (::Window) top.getPeer()->getNativeHandle(); }

        unsigned int keycodeOf (KeySym sym) { return x.keysymToKeycode (display, sym); }

        // Keys the host window got; with `watchOwnWindow`, also the presses the X server
        // delivered to the plug-in's window (in `delivered`).
        std::vector<HostKey> keysAtHost()
        {
            x.sync (display, False);
            std::vector<HostKey> keys;
            while (x.pending (display) > 0)
            {
                XEvent event {};
                x.nextEvent (display, &event);
                if (event.type != keyPressType && event.type != KeyRelease)
                    continue;
                const HostKey key { event.type, event.xkey.keycode, event.xkey.state, event.xkey.send_event != 0 };
                if (event.xkey.window == host)
                    keys.push_back (key);
                else
                    delivered.push_back (key);
            }
            return keys;
        }

        void watchOwnWindow() { x.selectInput (display, ownWindow(), KeyPressMask); }
        std::vector<HostKey> delivered;

        // Types a key on the keyboard (as the X server sees one) while the plug-in's window
        // has the focus, with the keys of `held` held down.
        void typeOnKeyboard (unsigned int keycode, std::initializer_list<unsigned int> held = {})
        {
            x.setInputFocus (display, ownWindow(), RevertToParent, CurrentTime);
            for (auto k : held)
                x.fakeKey (display, k, True, CurrentTime);
            x.fakeKey (display, keycode, True, CurrentTime);
            x.fakeKey (display, keycode, False, CurrentTime);
            for (auto k : held)
                x.fakeKey (display, k, False, CurrentTime);
            x.sync (display, False);
        }

        // The editor has JUCE's keyboard focus (and with it the keys JUCE hands on) and the
        // plug-in's window the server's.
        bool focusEditor()
        {
            editor.setWantsKeyboardFocus (true);
            return testing_helpers::pumpMessages (3000, [&]
            {
                x.setInputFocus (display, ownWindow(), RevertToParent, CurrentTime);
                x.sync (display, False);
                editor.grabKeyboardFocus();
                return editor.hasKeyboardFocus (false);
            });
        }

        XSizeHints hintsOfOwnWindow()
        {
            XSizeHints hints {};
            long supplied = 0;
            x.sync (display, False);
            x.getNormalHints (display, ownWindow(), &hints, &supplied);
            return hints;
        }
    };
}

TEST (HostWindowEmbedded, KeysReachTheHostAsTheServerDeliveredThem)
{
    // Typed on the keyboard, handed by JUCE to the editor, which has no use for them: the host
    // gets the press the server delivered (keypad keys stay keypad keys, locks and modifiers
    // stay), whatever JUCE made of it.
    EmbeddedRig rig;
    ASSERT_NE (rig.display, nullptr);
    if (rig.x.fakeKey == nullptr)
        GTEST_SKIP() << "no XTest extension library";
    rig.watchOwnWindow();
    ASSERT_TRUE (rig.focusEditor());

    struct Case { const char* name; KeySym lock, held, key; };
    const Case cases[] = {
        { "KP_Add", 0, 0, XK_KP_Add },
        { "KP_Enter", 0, 0, XK_KP_Enter },
        { "KP_Right", 0, 0, XK_KP_Right },
        { "KP_1 with Num Lock", XK_Num_Lock, 0, XK_KP_1 },
        { "a with Caps Lock", XK_Caps_Lock, 0, XK_a },
        { "Shift+Tab", 0, XK_Shift_L, XK_Tab },
        { "Ctrl+s", 0, XK_Control_L, XK_s },
        { "F5", 0, 0, XK_F5 },
        { "space", 0, 0, XK_space },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto keycode = rig.keycodeOf (c.key);
        ASSERT_NE (keycode, 0u);
        if (c.lock != 0)
            rig.typeOnKeyboard (rig.keycodeOf (c.lock));  // on
        rig.delivered.clear();
        rig.editor.keys.clear();

        std::vector<HostKey> keys;
        const bool arrived = testing_helpers::pumpMessages (3000, [&]
        {
            if (rig.delivered.empty() && c.held != 0)
                rig.typeOnKeyboard (keycode, { rig.keycodeOf (c.held) });
            else if (rig.delivered.empty())
                rig.typeOnKeyboard (keycode);
            for (const auto& k : rig.keysAtHost())
                keys.push_back (k);
            return keys.size() >= 2;
        });
        if (c.lock != 0)
            rig.typeOnKeyboard (rig.keycodeOf (c.lock));  // off again

        ASSERT_TRUE (arrived) << "JUCE got " << rig.editor.keys.size() << " keys";
        const auto typed = std::find_if (rig.delivered.begin(), rig.delivered.end(),
                                         [&] (const HostKey& k) { return k.keycode == keycode; });
        ASSERT_NE (typed, rig.delivered.end());
        ASSERT_EQ (keys.size(), 2u);
        EXPECT_EQ (keys[0].type, keyPressType);
        EXPECT_EQ (keys[1].type, KeyRelease);
        for (const auto& k : keys)
        {
            EXPECT_EQ (k.keycode, keycode);
            EXPECT_EQ (k.state, typed->state);
        }
        if (c.lock == XK_Caps_Lock)
            EXPECT_NE (typed->state & LockMask, 0u);
        if (c.held == XK_Control_L)
            EXPECT_NE (typed->state & ControlMask, 0u);
    }
}

TEST (HostWindowEmbedded, APressGoesOutOnlyFromItsWindowAndWhileFresh)
{
    // Two plug-in windows in one process: a key that one of them used never goes to the
    // other one's host, and no press goes out once it is two seconds old.
    EmbeddedRig first, second;
    ASSERT_NE (first.display, nullptr);
    ASSERT_NE (second.display, nullptr);
    if (first.x.fakeKey == nullptr)
        GTEST_SKIP() << "no XTest extension library";
    first.editor.keyTyped = [] (const juce::KeyPress&) { return true; };  // uses every key
    const auto a = first.keycodeOf (XK_a);
    const juce::KeyPress keyA ('a', {}, 'a');

    ASSERT_TRUE (first.focusEditor());
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        first.typeOnKeyboard (a);
        return first.editor.keys.size() > 0;
    }));
    EXPECT_FALSE (second.link->passKey (keyA));
    EXPECT_TRUE (second.keysAtHost().empty());

    // Typed in the first window, used there; a copy handed back 2.1 s later stays.
    first.editor.keys.clear();
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        first.typeOnKeyboard (a);
        return first.editor.keys.size() > 0;
    }));
    first.link->passKey (juce::KeyPress ('z', {}, 'z'));  // takes in whatever has arrived
    testing_helpers::pumpMessages (2100);
    EXPECT_FALSE (first.link->passKey (keyA));
    EXPECT_TRUE (first.keysAtHost().empty());
}

TEST (HostWindowEmbedded, FindsTheHostOnlyWhenEmbedded)
{
    EmbeddedRig rig;
    ASSERT_NE (rig.display, nullptr);
    EXPECT_EQ (rig.link->get(), rig.host);

    // A window of its own (the Standalone app, a test window) has no host.
    juce::Component alone;
    alone.setSize (300, 200);
    alone.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    HostWindow none (alone);
    none.update();
    EXPECT_EQ (none.get(), 0u);
    EXPECT_FALSE (none.passKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    alone.removeFromDesktop();
}

TEST (HostWindowEmbedded, AWindowTheHostDestroyedRaisesNoErrorInTheHost)
{
    EmbeddedRig rig;
    ASSERT_NE (rig.display, nullptr);
    auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    rig.x.sync (juceDisplay, False);

    // The host's error handler: Xlib's own and GTK 2's end the process; this one counts.
    static int errors = 0;
    const auto previous = rig.x.setErrorHandler ([] (::Display*, XErrorEvent*) { ++errors; return 0; });
    rig.x.destroyWindow (rig.display, rig.host);  // and with it the plug-in's window
    rig.x.sync (rig.display, False);
    rig.host = 0;
    errors = 0;

    EXPECT_EQ (rig.link->get(), 0u);
    rig.link->update();
    rig.link->publishSizeHints();
    EXPECT_FALSE (rig.link->passKey (juce::KeyPress (juce::KeyPress::spaceKey)));
    rig.x.sync (juceDisplay, False);
    EXPECT_EQ (errors, 0);

    // JUCE's own requests on its destroyed window are not ours to judge.
    rig.editor.link = nullptr;
    rig.link.reset();
    rig.top.removeFromDesktop();
    rig.x.sync (juceDisplay, False);
    rig.x.setErrorHandler (previous);
}

TEST (HostWindowEmbedded, KeysAreWatchedOnTheDisplayJuceUses)
{
    // JUCE keeps the display it opened whatever DISPLAY says later (and opens ":0.0" without
    // one): typed keys are watched there too.
    EmbeddedRig rig;
    ASSERT_NE (rig.display, nullptr);
    if (rig.x.fakeKey == nullptr)
        GTEST_SKIP() << "no XTest extension library";

    const juce::String displayName (std::getenv ("DISPLAY"));
    rig.editor.link = nullptr;
    rig.link.reset();  // its key watcher closes with it
    unsetenv ("DISPLAY");
    rig.link = std::make_unique<HostWindow> (rig.editor);
    rig.link->update();
    setenv ("DISPLAY", displayName.toRawUTF8(), 1);

    const auto a = rig.keycodeOf (XK_a);
    EXPECT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        rig.typeOnKeyboard (a);
        return rig.link->passKey (juce::KeyPress ('a', {}, 'a'));
    }));
}

TEST (HostWindowEmbedded, TypedKeysReachTheHostOnceAndCopiesSentBackStay)
{
    EmbeddedRig rig;
    ASSERT_NE (rig.display, nullptr);
    if (rig.x.fakeKey == nullptr)
        GTEST_SKIP() << "no XTest extension library";

    const auto a = rig.keycodeOf (XK_a);
    const auto s = rig.keycodeOf (XK_s);

    // A key nobody typed is not sent: that is what a host handing keys back looks like.
    EXPECT_FALSE (rig.link->passKey (juce::KeyPress ('a', {}, 'a')));
    EXPECT_TRUE (rig.keysAtHost().empty());

    // A typed key goes once, pressed and released, with its modifiers. The focus may be taken
    // by other windows of the test run: the key is typed again until it was seen.
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        rig.typeOnKeyboard (a);
        return rig.link->passKey (juce::KeyPress ('a', {}, 'a'));
    }));
    auto keys = rig.keysAtHost();
    ASSERT_EQ (keys.size(), 2u);
    EXPECT_EQ (keys[0].type, keyPressType);
    EXPECT_EQ (keys[1].type, KeyRelease);
    for (const auto& k : keys)
    {
        EXPECT_EQ (k.keycode, a);
        EXPECT_EQ (k.state, 0u);
        EXPECT_TRUE (k.synthetic);
    }

    // The host sends it back (it has no use for it): this copy stays.
    while (rig.link->passKey (juce::KeyPress ('a', {}, 'a')))
        rig.keysAtHost();  // drains presses typed more than once above
    EXPECT_TRUE (rig.keysAtHost().empty());

    const auto control = rig.keycodeOf (XK_Control_L);
    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        rig.typeOnKeyboard (s, { control });
        return rig.link->passKey (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0));
    }));
    keys = rig.keysAtHost();
    ASSERT_FALSE (keys.empty());
    EXPECT_EQ (keys[0].keycode, s);
    EXPECT_EQ (keys[0].state, (unsigned int) ControlMask);
}

TEST (HostWindowEmbedded, AKeyThatArrivesDuringARequestIsHandledWithoutFurtherEvents)
{
    // A request that waits for the server's answer on JUCE's connection has Xlib read the
    // events that came before it into its queue, where JUCE's loop does not look until the
    // connection has news. A key typed just then must reach the editor with nothing more
    // arriving on that connection: the test holds the server (a grab on its own connection)
    // from the request on, as a busy machine does when the news is read in with the request
    // that sends it. Our requests, and JUCE's own (found by the link's timer).
    EmbeddedRig rig;
    ASSERT_NE (rig.display, nullptr);
    if (rig.x.fakeKey == nullptr)
        GTEST_SKIP() << "no XTest extension library";
    rig.editor.keyTyped = [] (const juce::KeyPress&) { return true; };
    ASSERT_TRUE (rig.focusEditor());

    auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    const auto a = rig.keycodeOf (XK_a);

    struct Case { const char* name; std::function<void (HostWindow&)> request; };
    const Case cases[] = {
        { "looking for the host window", [] (HostWindow& link) { link.get(); } },
        { "publishing the size hints", [] (HostWindow& link) { link.publishSizeHints(); } },
        { "update", [] (HostWindow& link) { link.update(); } },
        { "a round trip of JUCE's own", [&] (HostWindow&)
          {
              const juce::XWindowSystemUtilities::ScopedXLock lock;
              rig.x.sync (juceDisplay, False);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Nothing left over for JUCE's loop: JUCE's own requests leave events behind too,
        // and a message to its window from outside has it read them.
        ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
        {
            if (rig.x.eventsQueued (juceDisplay, QueuedAlready) == 0)
                return true;
            XEvent poke {};
            poke.xclient.type = ClientMessage;
            poke.xclient.window = rig.ownWindow();
            poke.xclient.format = 32;
            rig.x.sendEvent (rig.display, rig.ownWindow(), False, NoEventMask, &poke);
            rig.x.flush (rig.display);
            return false;
        }));
        rig.editor.keys.clear();

        // The press is on JUCE's connection, unread, when the request is made.
        rig.typeOnKeyboard (a);
        pollfd connection { rig.x.connectionNumber (juceDisplay), POLLIN, 0 };
        ASSERT_EQ (::poll (&connection, 1, 5000), 1);
        c.request (*rig.link);
        ASSERT_GT (rig.x.eventsQueued (juceDisplay, QueuedAlready), 0);

        // The server serves the test's connection alone until the grab ends; should JUCE ask
        // the server something as it handles the events (the focus), it ends after 5 s.
        rig.x.grabServer (rig.display);
        rig.x.sync (rig.display, False);
        std::promise<void> handled;
        std::thread release ([&, done = handled.get_future()]
        {
            done.wait_for (std::chrono::seconds (5));
            rig.x.ungrabServer (rig.display);
            rig.x.flush (rig.display);
        });
        const bool arrived = testing_helpers::pumpMessages (2000, [&] { return rig.editor.keys.size() > 0; });
        const auto left = rig.x.eventsQueued (juceDisplay, QueuedAlready);
        handled.set_value();
        release.join();
        rig.x.sync (rig.display, False);
        EXPECT_TRUE (arrived) << left << " events left in Xlib's queue";
    }
}

TEST (HostWindowEmbedded, SizeHintsCarryTheLimitsAndTheCurrentSize)
{
    EmbeddedRig rig;
    ASSERT_NE (rig.display, nullptr);

    auto hints = rig.hintsOfOwnWindow();
    ASSERT_EQ (hints.flags & (PMinSize | PMaxSize | PBaseSize), PMinSize | PMaxSize | PBaseSize);
    EXPECT_EQ (hints.min_width, 800);
    EXPECT_EQ (hints.min_height, 500);
    EXPECT_EQ (hints.max_width, 1920);
    EXPECT_EQ (hints.max_height, 1200);
    EXPECT_EQ (hints.base_width, 1200);
    EXPECT_EQ (hints.base_height, 700);

    // JUCE writes size and position alone when it resizes its window: they come back, with
    // the new size as the natural one.
    rig.top.setSize (1000, 600);
    testing_helpers::pumpMessages (20);
    hints = rig.hintsOfOwnWindow();
    ASSERT_EQ (hints.flags & (PMinSize | PBaseSize), PMinSize | PBaseSize);
    EXPECT_EQ (hints.min_width, 800);
    EXPECT_EQ (hints.min_height, 500);
    EXPECT_EQ (hints.base_width, 1000);
    EXPECT_EQ (hints.base_height, 600);

    // While the editor's resize corner is dragged, the minimum asked for is the editor's size
    // (hosts that size their window by the hints grow it with the drag); afterwards the real
    // one, and the editor is left at its size.
    juce::Component corner;
    rig.editor.addAndMakeVisible (corner);
    corner.setBounds (980, 580, 20, 20);
    rig.link->followResizeCorner (&corner, true);
    auto* peer = rig.top.getPeer();
    const auto mouse = [&] (juce::ModifierKeys buttons)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 990.0f, 590.0f }, buttons,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    mouse (juce::ModifierKeys::leftButtonModifier);
    rig.editor.setSize (1100, 650);
    rig.top.setSize (1100, 650);
    hints = rig.hintsOfOwnWindow();
    EXPECT_EQ (hints.min_width, 1100);
    EXPECT_EQ (hints.min_height, 650);
    mouse ({});
    hints = rig.hintsOfOwnWindow();
    EXPECT_EQ (hints.min_width, 800);
    EXPECT_EQ (hints.min_height, 500);
    EXPECT_EQ (rig.editor.getBounds(), juce::Rectangle<int> (0, 0, 1100, 650));
    rig.link->followResizeCorner (nullptr, false);

    // An editor drawn at half size asks for half as much.
    rig.editor.setTransform (juce::AffineTransform::scale (0.5f));
    rig.link->update();
    hints = rig.hintsOfOwnWindow();
    EXPECT_EQ (hints.min_width, 400);
    EXPECT_EQ (hints.min_height, 250);
    EXPECT_EQ (hints.max_width, 960);
}

namespace
{
    // Whether a menu or dialog is open (modal); a wait of up to 5 s for `done`, messages running.
    bool menuIsOpen() { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }
    bool waitFor (std::function<bool()> done) { return testing_helpers::pumpMessages (5000, done); }

    // The editor in a window that the test server's window manager manages, worked with real
    // clicks and keys (XTest). Embedded: in a pretend host's window that hands the focus on to
    // the plug-in's window whenever it gets it, as hosts do, inside a component that comes to
    // the front on a click, as JUCE's VST3 and LV2 wrappers put it. Otherwise in a window of
    // its own, as the Standalone app shows it.
    struct ManagedEditorRig
    {
        struct PluginWrapper : juce::Component
        {
            PluginWrapper() { setBroughtToFrontOnMouseClick (true); setOpaque (true); }
            void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
        };

        Xlib x;
        ::Display* display = nullptr;
        ::Window root = 0, host = 0, plugin = 0;
        KorvaloAudioProcessor processor;
        std::unique_ptr<PluginWrapper> wrapper;
        std::unique_ptr<KorvaloNativeEditor> editor;
        std::unique_ptr<juce::DocumentWindow> ownWindow;
        int passed = 0;  // keys the editor handed on to the host

        explicit ManagedEditorRig (bool embedded)
        {
            display = x.openDisplay != nullptr ? x.openDisplay (nullptr) : nullptr;
            if (! usable())
                return;

            root = x.rootWindow (display, x.defaultScreen (display));
            processor.prepareToPlay (48000.0, 512);
            editor = std::make_unique<KorvaloNativeEditor> (processor);
            editor->passKeyToHost = [this] (const juce::KeyPress&) { ++passed; };

            if (embedded)
            {
                host = x.createWindow (display, root, 100, 100, 1200, 700, 0, 0, 0);
                x.mapWindow (display, host);
                x.sync (display, False);
                wrapper = std::make_unique<PluginWrapper>();
                wrapper->setSize (editor->getWidth(), editor->getHeight());
                wrapper->addAndMakeVisible (*editor);
                wrapper->addToDesktop (0, (void*) host);
                wrapper->setVisible (true);
            }
            else
            {
                ownWindow = std::make_unique<juce::DocumentWindow> ("Korvalo", juce::Colours::black, juce::DocumentWindow::allButtons);
                ownWindow->setUsingNativeTitleBar (true);
                ownWindow->setContentNonOwned (editor.get(), true);
                ownWindow->setTopLeftPosition (100, 100);
                ownWindow->setVisible (true);
            }
            plugin = (::Window) editor->getPeer()->getNativeHandle();
        }

        ~ManagedEditorRig()
        {
            if (ownWindow != nullptr)
                ownWindow->clearContentComponent();
            editor.reset();
            ownWindow.reset();
            wrapper.reset();
            if (display != nullptr)
            {
                if (host != 0)
                    x.destroyWindow (display, host);
                x.closeDisplay (display);
            }
        }

        bool usable() const { return display != nullptr && x.fakeButton != nullptr && x.fakeKey != nullptr && x.fakeMotion != nullptr; }

        // Runs both sides until the focus has been on the plug-in's window for a while. The host
        // hands the focus on once the plug-in's window can take it (a window manager may focus
        // the host's window before JUCE has mapped the plug-in's).
        bool settle()
        {
            int quietTurns = 0;
            return testing_helpers::pumpMessages (20000, [&]
            {
                const auto focus = inputFocus();
                XWindowAttributes attributes {};
                if (host != 0 && focus == host && x.getWindowAttributes (display, plugin, &attributes) != 0
                    && attributes.map_state == IsViewable)
                {
                    x.setInputFocus (display, plugin, RevertToParent, CurrentTime);
                    x.sync (display, False);
                }
                quietTurns = focus == plugin ? quietTurns + 1 : 0;
                juce::Thread::sleep (5);
                return quietTurns > 40;
            });
        }

        // A press and release of mouse `button` at `p` (editor coordinates).
        bool click (juce::Point<int> p, unsigned int button = 1)
        {
            const auto inWindow = editor->getPeer()->getComponent().getLocalPoint (editor.get(), p);
            int rootX = 0, rootY = 0;
            ::Window child = 0;
            x.translateCoordinates (display, plugin, root, inWindow.x, inWindow.y, &rootX, &rootY, &child);
            x.fakeMotion (display, -1, rootX, rootY, CurrentTime);
            x.fakeButton (display, button, True, CurrentTime);
            x.fakeButton (display, button, False, CurrentTime);
            x.sync (display, False);
            return settle();
        }

        bool click (juce::Component& c, unsigned int button = 1)
        {
            return click (editor->getLocalPoint (&c, c.getLocalBounds().getCentre()), button);
        }

        ::Window inputFocus()
        {
            ::Window focus = 0;
            int revert = 0;
            x.getInputFocus (display, &focus, &revert);
            return focus;
        }

        // A press and release of `key`; `type` then runs both sides until they settle.
        void press (KeySym key)
        {
            const auto code = x.keysymToKeycode (display, key);
            x.fakeKey (display, code, True, CurrentTime);
            x.fakeKey (display, code, False, CurrentTime);
            x.sync (display, False);
        }

        bool type (KeySym key)
        {
            press (key);
            return settle();
        }
    };
}

TEST (HostWindowEmbedded, UnderAWindowManagerAClickedStepHasTheKeys)
{
    // A real click on an empty spot and one on Kick's first step (the window manager activates
    // the host's window on each, which takes the focus and hands it back); then Return and M,
    // typed on the keyboard, work the grid.
    ManagedEditorRig rig (true);
    ASSERT_NE (rig.display, nullptr);
    if (! rig.usable())
        GTEST_SKIP() << "no XTest extension library";

    ASSERT_TRUE (rig.settle());
    auto& grid = *rig.editor->sequencerGrid;
    auto& kickStep = *grid.rows[0]->stepButtons[0];
    ASSERT_TRUE (rig.click ({ 640, 447 }));
    ASSERT_TRUE (rig.click (kickStep));
    EXPECT_TRUE (grid.getPatternData()[0][0].active);

    ASSERT_TRUE (rig.type (XK_Return));
    EXPECT_FALSE (grid.getPatternData()[0][0].active);
    ASSERT_TRUE (rig.type (XK_m));
    EXPECT_TRUE (grid.rows[0]->muted);
    EXPECT_EQ (rig.passed, 0);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);  // no kit dialog
}

TEST (HostWindowEmbedded, UnderAWindowManagerTheGridGetsItsKeysBackWhenAMenuOrCardCloses)
{
    // A click on a step gives the grid the keys; a menu or a card opens and closes (by keys
    // typed on the keyboard or a click); then Right, Return and M work the grid again, with
    // no further click, both in a host's window and in a window of the editor's own.
    using Rig = ManagedEditorRig;

    struct Case
    {
        const char* name;
        std::function<void (Rig&)> openAndClose;
    };
    const Case cases[] = {
        { "Patterns menu, Escape", [&] (Rig& rig)
          {
              ASSERT_TRUE (rig.click (rig.editor->patternsButton));
              ASSERT_TRUE (waitFor (menuIsOpen));
              ASSERT_TRUE (rig.type (XK_Escape));
              ASSERT_TRUE (waitFor ([&] { return ! menuIsOpen(); }));
          } },
        { "Generate options menu, Escape", [&] (Rig& rig)
          {
              ASSERT_TRUE (rig.click (rig.editor->generateButton, 3));
              ASSERT_TRUE (waitFor (menuIsOpen));
              ASSERT_TRUE (rig.type (XK_Escape));
              ASSERT_TRUE (waitFor ([&] { return ! menuIsOpen(); }));
          } },
        { "failure card, Escape", [&] (Rig& rig)
          {
              auto& card = *rig.editor->feedbackOverlay;
              card.showFailure ("Pattern Not Loaded", "Could not load \"beat.json\": not a pattern file");
              ASSERT_TRUE (waitFor ([&] { return card.hasKeyboardFocus (false); }));
              ASSERT_TRUE (rig.type (XK_Escape));
              ASSERT_FALSE (card.isVisible());
          } },
        { "Save Pattern from the menu, its card closed with Return", [&] (Rig& rig)
          {
              auto& card = *rig.editor->feedbackOverlay;
              rig.editor->currentPresetName = "beat";
              ASSERT_TRUE (rig.click (rig.editor->patternsButton));
              ASSERT_TRUE (waitFor (menuIsOpen));
              ASSERT_TRUE (rig.type (XK_Down));
              ASSERT_TRUE (rig.type (XK_Return));
              ASSERT_TRUE (waitFor ([&] { return card.isVisible() && card.hasKeyboardFocus (false); }));
              ASSERT_EQ (card.title, "Pattern Saved");
              ASSERT_TRUE (rig.type (XK_Return));
              ASSERT_FALSE (card.isVisible());
          } },
        { "card closed by a click on OK", [&] (Rig& rig)
          {
              auto& card = *rig.editor->feedbackOverlay;
              card.show ("Pattern Saved", "Saved as \"beat\"");
              ASSERT_TRUE (waitFor ([&] { return card.hasKeyboardFocus (false); }));
              ASSERT_TRUE (rig.click (card.okButton));
              ASSERT_FALSE (card.isVisible());
          } },
        { "another track's density menu, 1/32 chosen by keys", [&] (Rig& rig)
          {
              auto& combo = rig.editor->sequencerGrid->rows[5]->densityCombo;
              ASSERT_TRUE (rig.click (combo));
              ASSERT_TRUE (waitFor (menuIsOpen));
              for (auto key : { XK_Down, XK_Return })
                  ASSERT_TRUE (rig.type (key));
              ASSERT_TRUE (waitFor ([&] { return ! menuIsOpen(); }));
              ASSERT_EQ (combo.getSelectedId(), 2);
          } },
        { "Save Pattern As from the menu, cancelled by a click", [&] (Rig& rig)
          {
              auto& dialog = *rig.editor->savePresetOverlay;
              ASSERT_TRUE (rig.click (rig.editor->patternsButton));
              ASSERT_TRUE (waitFor (menuIsOpen));
              for (auto key : { XK_Down, XK_Down, XK_Return })
                  ASSERT_TRUE (rig.type (key));
              ASSERT_TRUE (waitFor ([&] { return dialog.nameEditor.hasKeyboardFocus (false); }));
              ASSERT_TRUE (rig.click (dialog.cancelButton));
              ASSERT_FALSE (dialog.isVisible());
          } },
    };

    for (const bool embedded : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (embedded ? "in a host's window: " : "in its own window: ") + c.name);
            Rig rig (embedded);
            ASSERT_NE (rig.display, nullptr);
            if (! rig.usable())
                GTEST_SKIP() << "no XTest extension library";
            ASSERT_TRUE (rig.settle());

            // The clicked step is the keyboard's cell (not the first one, where the keys start).
            auto& grid = *rig.editor->sequencerGrid;
            const int track = 3, step = 9;
            ASSERT_TRUE (rig.click (*grid.rows[track]->stepButtons[step]));
            ASSERT_TRUE (grid.getPatternData()[track][step].active);
            ASSERT_TRUE (grid.hasKeyboardFocus (false));
            ASSERT_EQ (grid.selectedTrack, track);
            ASSERT_EQ (grid.selectedStep, step);

            c.openAndClose (rig);
            if (::testing::Test::HasFatalFailure())
                return;

            EXPECT_TRUE (waitFor ([&] { return grid.hasKeyboardFocus (false); }));
            ASSERT_TRUE (rig.type (XK_Right));
            EXPECT_EQ (grid.selectedStep, step + 1);
            ASSERT_TRUE (rig.type (XK_Return));
            EXPECT_TRUE (grid.getPatternData()[track][step + 1].active);
            ASSERT_TRUE (rig.type (XK_m));
            EXPECT_TRUE (grid.rows[track]->muted);
            EXPECT_EQ (rig.passed, 0);
            EXPECT_TRUE (grid.getPatternData()[track][step].active);  // no click on the grid since
        }
    }
}

TEST (HostWindowEmbedded, ACardChosenInAMenuTakesTheFocusBackFromTheWindowManager)
{
    // The window manager gives the focus of a closed menu to a window of its choice, at times
    // only after the card chosen in the menu has shown and its field has taken the keys: the
    // editor's window takes the focus back, and the name typed goes into the field.
    ManagedEditorRig rig (false);
    ASSERT_NE (rig.display, nullptr);
    if (! rig.usable())
        GTEST_SKIP() << "no XTest extension library";
    ASSERT_TRUE (rig.settle());

    // Another top-level window of the process's (as a host's), which the focus is given to.
    const auto other = rig.x.createWindow (rig.display, rig.root, 0, 0, 200, 200, 0, 0, 0);
    const long pid = (long) getpid();
    rig.x.changeProperty (rig.display, other, rig.x.internAtom (rig.display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                          PropModeReplace, reinterpret_cast<const unsigned char*> (&pid), 1);
    rig.x.mapWindow (rig.display, other);
    rig.x.sync (rig.display, False);
    ASSERT_TRUE (waitFor ([&]
    {
        XWindowAttributes attributes {};
        return rig.x.getWindowAttributes (rig.display, other, &attributes) != 0 && attributes.map_state == IsViewable;
    }));
    const auto focusOther = [&]
    {
        rig.x.setInputFocus (rig.display, other, RevertToParent, CurrentTime);
        rig.x.sync (rig.display, False);
    };

    auto& dialog = *rig.editor->savePresetOverlay;
    ASSERT_TRUE (rig.click (rig.editor->patternsButton));
    ASSERT_TRUE (waitFor (menuIsOpen));
    for (auto key : { XK_Down, XK_Down })
        ASSERT_TRUE (rig.type (key));

    // "Save Pattern As...": once its field has the keys, the window manager's late choice.
    rig.press (XK_Return);
    ASSERT_TRUE (waitFor ([&] { return dialog.isVisible() && dialog.nameEditor.hasKeyboardFocus (false); }));
    focusOther();
    EXPECT_TRUE (waitFor ([&] { return rig.inputFocus() == rig.plugin; })) << "the focus stayed with the other window";
    ASSERT_TRUE (rig.settle());
    ASSERT_TRUE (dialog.nameEditor.hasKeyboardFocus (false));
    for (auto key : { XK_BackSpace, XK_k, XK_e, XK_y })
        ASSERT_TRUE (rig.type (key));
    EXPECT_EQ (dialog.nameEditor.getText(), "key");
    ASSERT_TRUE (rig.type (XK_Escape));
    EXPECT_FALSE (dialog.isVisible());

    rig.x.destroyWindow (rig.display, other);
    rig.x.sync (rig.display, False);
}

TEST (HostWindowEmbedded, AMenuOrDialogThatClosesWithTheFocusHandsItToTheWindow)
{
    // A menu or dialog of the editor's that goes while it has the focus hands it to the editor's
    // window (or a menu still open) first. Were its window gone with the focus, the server
    // would drop the focus to the root window, and the window manager would hand it to a
    // window of its choice whenever it got round to it (a host's own window, which keeps the
    // keys): so the root window must never get the focus as one closes.
    using Rig = ManagedEditorRig;

    struct Case
    {
        const char* name;
        std::function<void (Rig&)> open;
        KeySym close;
        std::function<bool (Rig&)> closed;
    };
    const Case cases[] = {
        { "\"Save Pattern As...\" chosen in the Patterns menu",
          [&] (Rig& rig)
          {
              ASSERT_TRUE (rig.click (rig.editor->patternsButton));
              ASSERT_TRUE (waitFor (menuIsOpen));
              for (auto key : { XK_Down, XK_Down })
                  ASSERT_TRUE (rig.type (key));
          },
          XK_Return, [] (Rig& rig) { return rig.editor->savePresetOverlay->nameEditor.hasKeyboardFocus (false); } },
        { "the Patterns menu closed by Escape",
          [&] (Rig& rig)
          {
              ASSERT_TRUE (rig.click (rig.editor->patternsButton));
              ASSERT_TRUE (waitFor (menuIsOpen));
          },
          XK_Escape, [&] (Rig&) { return ! menuIsOpen(); } },
        { "75% chosen in a step menu's Probability submenu",
          [&] (Rig& rig)
          {
              ASSERT_TRUE (rig.click (*rig.editor->sequencerGrid->rows[2]->stepButtons[5], 3));
              ASSERT_TRUE (waitFor (menuIsOpen));
              for (auto key : { XK_Down, XK_Right, XK_Down })
                  ASSERT_TRUE (rig.type (key));
          },
          XK_Return, [&] (Rig& rig)
          {
              return ! menuIsOpen() && std::abs (rig.editor->sequencerGrid->getPatternData()[2][5].probability - 0.75f) < 0.01f;
          } },
        { "the kit chooser closed by Escape",
          [&] (Rig& rig)
          {
              rig.editor->sampleOverview->loadKitButton.triggerClick();
              ASSERT_TRUE (waitFor ([&]
              {
                  auto* chooser = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
                  return chooser != nullptr && chooser->getPeer() != nullptr && chooser->getPeer()->isFocused();
              }));
          },
          XK_Escape, [&] (Rig&) { return ! menuIsOpen(); } },
        { "the kit chooser of Save Kit, a name typed and Return",
          [&] (Rig& rig)
          {
              ASSERT_TRUE (KorvaloNativeEditor::getKitsDirectory().deleteRecursively());
              rig.editor->sampleOverview->saveKitButton.triggerClick();
              ASSERT_TRUE (waitFor ([&]
              {
                  auto* chooser = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
                  auto* field = chooser != nullptr ? testing_helpers::findDescendant<juce::TextEditor> (*chooser) : nullptr;
                  if (field == nullptr || ! field->hasKeyboardFocus (false) || ! chooser->getPeer()->isFocused())
                      return false;
                  field->setText ("fresh");
                  return true;
              }));
          },
          XK_Return, [&] (Rig&)
          {
              return ! menuIsOpen() && KorvaloNativeEditor::getKitsDirectory().getChildFile ("fresh.drumkit").existsAsFile();
          } },
        { "the question opened from Save Kit's answer, answered by Escape",
          [&] (Rig& rig)
          {
              // A kit there under the full name of the name typed: the chooser's answer asks.
              ASSERT_TRUE (KorvaloNativeEditor::getKitsDirectory().deleteRecursively());
              ASSERT_TRUE (KorvaloNativeEditor::getKitsDirectory().getChildFile ("mykit.drumkit").replaceWithText ("old"));
              rig.editor->sampleOverview->saveKitButton.triggerClick();
              juce::TextEditor* field = nullptr;
              ASSERT_TRUE (waitFor ([&]
              {
                  auto* chooser = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
                  field = chooser != nullptr ? testing_helpers::findDescendant<juce::TextEditor> (*chooser) : nullptr;
                  return field != nullptr && field->hasKeyboardFocus (false) && chooser->getPeer()->isFocused();
              }));
              field->setText ("mykit");
              rig.press (XK_Return);
              ASSERT_TRUE (waitFor ([&] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()) != nullptr; }));
          },
          XK_Escape, [&] (Rig&) { return ! menuIsOpen(); } },
        { "a question answered by Escape",
          [&] (Rig& rig)
          {
              rig.editor->askQuestion (juce::MessageBoxOptions().withTitle ("Replace?").withButton ("Replace").withButton ("Cancel"),
                                       [] (int) {});
              ASSERT_TRUE (waitFor ([&] { return menuIsOpen() && juce::Component::getCurrentlyModalComponent()->isShowing(); }));
          },
          XK_Escape, [&] (Rig&) { return ! menuIsOpen(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (true);
        ASSERT_NE (rig.display, nullptr);
        if (! rig.usable())
            GTEST_SKIP() << "no XTest extension library";
        ASSERT_TRUE (rig.settle());

        c.open (rig);
        if (::testing::Test::HasFatalFailure())
            return;

        // The front menu or dialog has the focus, as JUCE gives it when the window is activated
        // while one is open (the test's host window hands its focus on at once, so it would not).
        auto* front = juce::Component::getCurrentlyModalComponent();
        ASSERT_NE (front, nullptr);
        juce::ModalComponentManager::getInstance()->bringModalComponentsToFront();
        ASSERT_TRUE (waitFor ([&] { return front->getPeer() != nullptr && front->getPeer()->isFocused(); }));

        // From here on, the focus events of the root window.
        rig.x.selectInput (rig.display, rig.root, FocusChangeMask);
        rig.x.sync (rig.display, False);
        XEvent event {};
        while (rig.x.pending (rig.display) > 0)
            rig.x.nextEvent (rig.display, &event);

        rig.press (c.close);
        EXPECT_TRUE (waitFor ([&] { return c.closed (rig); }));
        testing_helpers::pumpMessages (500, [] { return false; });
        rig.x.sync (rig.display, False);

        int toRoot = 0;
        while (rig.x.pending (rig.display) > 0)
        {
            rig.x.nextEvent (rig.display, &event);
            if (event.type == FocusIn && event.xfocus.window == rig.root)
                ++toRoot;
        }
        rig.x.selectInput (rig.display, rig.root, NoEventMask);
        EXPECT_EQ (toRoot, 0) << "the focus fell to the root window";

        EXPECT_EQ (rig.inputFocus(), rig.plugin);
    }
}
