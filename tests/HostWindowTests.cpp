// The editor's link to the window of a host that embeds it: keys handed over and size hints,
// with a pretend host window made on the test's own X connection (Xvfb).

// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HostWindow.h"
#include "TestHelpers.h"

#include <dlfcn.h>
#include <vector>

namespace
{
    constexpr int keyPressType = 2;  // X11's KeyPress; the macro clashes with juce::KeyPress

    // Xlib and the XTest extension, looked up at run time (JUCE loads libX11 the same way).
    struct Xlib
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xtst = dlopen ("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);

        template <typename Function>
        Function find (void* library, const char* name)
        {
            return library != nullptr ? reinterpret_cast<Function> (dlsym (library, name)) : nullptr;
        }

        decltype (&XOpenDisplay) openDisplay = find<decltype (&XOpenDisplay)> (x11, "XOpenDisplay");
        decltype (&XCloseDisplay) closeDisplay = find<decltype (&XCloseDisplay)> (x11, "XCloseDisplay");
        decltype (&XCreateSimpleWindow) createWindow = find<decltype (&XCreateSimpleWindow)> (x11, "XCreateSimpleWindow");
        decltype (&XDestroyWindow) destroyWindow = find<decltype (&XDestroyWindow)> (x11, "XDestroyWindow");
        decltype (&XSelectInput) selectInput = find<decltype (&XSelectInput)> (x11, "XSelectInput");
        decltype (&XMapWindow) mapWindow = find<decltype (&XMapWindow)> (x11, "XMapWindow");
        decltype (&XSync) sync = find<decltype (&XSync)> (x11, "XSync");
        decltype (&XPending) pending = find<decltype (&XPending)> (x11, "XPending");
        decltype (&XNextEvent) nextEvent = find<decltype (&XNextEvent)> (x11, "XNextEvent");
        decltype (&XSetInputFocus) setInputFocus = find<decltype (&XSetInputFocus)> (x11, "XSetInputFocus");
        decltype (&XKeysymToKeycode) keysymToKeycode = find<decltype (&XKeysymToKeycode)> (x11, "XKeysymToKeycode");
        decltype (&XGetWMNormalHints) getNormalHints = find<decltype (&XGetWMNormalHints)> (x11, "XGetWMNormalHints");
        decltype (&XAllocSizeHints) allocSizeHints = find<decltype (&XAllocSizeHints)> (x11, "XAllocSizeHints");
        decltype (&XFree) free = find<decltype (&XFree)> (x11, "XFree");
        int (*fakeKey) (::Display*, unsigned int, Bool, unsigned long) = find<int (*) (::Display*, unsigned int, Bool, unsigned long)> (xtst, "XTestFakeKeyEvent");
        decltype (&XRootWindow) rootWindow = find<decltype (&XRootWindow)> (x11, "XRootWindow");
        decltype (&XDefaultScreen) defaultScreen = find<decltype (&XDefaultScreen)> (x11, "XDefaultScreen");
    };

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
        // Paints as the editor does: the link hears of it.
        struct Editor : juce::Component
        {
            std::function<void()> painted;
            void paint (juce::Graphics& g) override
            {
                g.fillAll (juce::Colours::black);
                if (painted)
                    painted();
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
            editor.painted = [this] { link->windowPainted(); };
            link->setSizeLimits ({ 800, 500 }, { 1920, 1200 });
            link->update();
            testing_helpers::pumpMessages (50);
        }

        ~EmbeddedRig()
        {
            editor.painted = nullptr;
            link.reset();
            top.removeFromDesktop();
            if (display != nullptr)
            {
                x.destroyWindow (display, host);
                x.closeDisplay (display);
            }
        }

        ::Window ownWindow() { return (::Window) top.getPeer()->getNativeHandle(); }

        unsigned int keycodeOf (KeySym sym) { return x.keysymToKeycode (display, sym); }

        std::vector<HostKey> keysAtHost()
        {
            x.sync (display, False);
            std::vector<HostKey> keys;
            while (x.pending (display) > 0)
            {
                XEvent event {};
                x.nextEvent (display, &event);
                if (event.type == keyPressType || event.type == KeyRelease)
                    keys.push_back ({ event.type, event.xkey.keycode, event.xkey.state, event.xkey.send_event != 0 });
            }
            return keys;
        }

        // Types a key on the keyboard (as the X server sees one) while the plug-in's window
        // has the focus.
        void typeOnKeyboard (unsigned int keycode)
        {
            x.setInputFocus (display, ownWindow(), RevertToParent, CurrentTime);
            x.fakeKey (display, keycode, True, CurrentTime);
            x.fakeKey (display, keycode, False, CurrentTime);
            x.sync (display, False);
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

TEST (HostWindowKeys, JuceKeysGetTheirXNames)
{
    using K = juce::KeyPress;
    using M = juce::ModifierKeys;
    struct Case { K key; unsigned long keysym; unsigned int state; };
    const Case cases[] = {
        { K (K::spaceKey, {}, ' '), 0x20, 0 },
        { K ('a', {}, 'a'), 0x61, 0 },
        { K ('A', M::shiftModifier, 'A'), 0x41, ShiftMask },
        { K ('s', M::ctrlModifier, 0), 0x73, ControlMask },
        { K ('x', M (M::altModifier | M::shiftModifier), 0), 0x78, Mod1Mask | ShiftMask },
        { K (K::returnKey), 0xff0d, 0 },
        { K (K::escapeKey), 0xff1b, 0 },
        { K (K::tabKey, M::shiftModifier, 0), 0xff09, ShiftMask },
        { K (K::backspaceKey), 0xff08, 0 },
        { K (K::leftKey), 0xff51, 0 },
        { K (K::deleteKey), 0xffff, 0 },
        { K (K::F5Key), 0xffc2, 0 },
        { K (0xe9, {}, 0xe9), 0xe9, 0 },                       // é
        { K (0x20ac, {}, 0x20ac), 0x010020ac, 0 },             // €
        { K (K::playKey), 0, 0 },                              // no X name
        { K (0x7f, {}, 0), 0, 0 },
    };

    for (const auto& c : cases)
    {
        const auto xKey = HostWindow::toXKey (c.key);
        EXPECT_EQ (xKey.keysym, c.keysym) << c.key.getTextDescription();
        EXPECT_EQ (xKey.state, c.keysym != 0 ? c.state : 0u) << c.key.getTextDescription();
    }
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

    ASSERT_TRUE (testing_helpers::pumpMessages (3000, [&]
    {
        rig.typeOnKeyboard (s);
        return rig.link->passKey (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0));
    }));
    keys = rig.keysAtHost();
    ASSERT_FALSE (keys.empty());
    EXPECT_EQ (keys[0].keycode, s);
    EXPECT_EQ (keys[0].state, (unsigned int) ControlMask);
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
