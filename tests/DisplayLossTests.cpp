// The plug-in's X connections and the end of their X server: the process goes on.

// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "DisplayLoss.h"
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"
#include "XlibForTests.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    // An Xvfb server of the test's own, off ":0" (where programs with no DISPLAY connect): the
    // first free number from 10 up. A number another server takes meanwhile ends Xvfb at once.
    struct OwnServer
    {
        std::unique_ptr<juce::ChildProcess> process;
        juce::String name;

        OwnServer()
        {
            for (int number = 10; number < 200 && name.isEmpty(); ++number)
            {
                if (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists())
                    continue;

                process = std::make_unique<juce::ChildProcess>();
                if (! process->start (juce::StringArray { "Xvfb", ":" + juce::String (number), "-displayfd", "1",
                                                          "-nolisten", "tcp", "-screen", "0", "320x240x24" },
                                      juce::ChildProcess::wantStdOut))
                    return;

                // Xvfb writes the display number and a newline once it listens.
                juce::String said;
                char buffer[32] = {};
                while (! said.containsChar ('\n'))
                {
                    const int n = process->readProcessOutput (buffer, (int) sizeof (buffer) - 1);
                    if (n <= 0)
                        break;
                    said += juce::String (buffer, (size_t) n);
                }
                if (said.trim() == juce::String (number))
                    name = ":" + said.trim();
            }
        }

        void end()
        {
            process->kill();
            process->waitForProcessToFinish (10000);
        }

        ~OwnServer()
        {
            if (process != nullptr)
                process->kill();
        }
    };

    // JUCE's table of X functions, as JUCE's own connection and the plug-in's others use it.
    juce::X11Symbols& juceTable()
    {
        auto* table = juce::X11Symbols::getInstance();
        table->loadAllSymbols();
        return *table;
    }

    // Opens a connection to `server` through JUCE's table, ends the server and closes the
    // connection the same way: the connection is lost only between the end and the close (and
    // the process goes on through all of it).
    ::testing::AssertionResult loseAConnectionThroughJucesTable (OwnServer& server)
    {
        auto& table = juceTable();
        auto* display = table.xOpenDisplay (server.name.toRawUTF8());
        if (display == nullptr)
            return ::testing::AssertionFailure() << "the connection was not opened";
        table.xSync (display, False);
        if (DisplayLoss::isLost (display))
            return ::testing::AssertionFailure() << "lost while its server runs";

        server.end();
        table.xSync (display, False);  // finds the connection broken
        table.xSync (display, False);  // and again: requests on it are dropped
        if (! DisplayLoss::isLost (display))
            return ::testing::AssertionFailure() << "not lost when its server ended";

        table.xCloseDisplay (display);
        if (DisplayLoss::isLost (display))
            return ::testing::AssertionFailure() << "still noted as lost after it was closed";
        return ::testing::AssertionSuccess();
    }

    // A server that ends while a client is still connecting: it answers the connection's
    // set-up (one 24-bit screen), then closes the connection at the first request that
    // follows, which Xlib sends before XOpenDisplay returns. On an abstract socket of its own,
    // where Xlib looks first for a display number.
    class ServerEndingDuringTheOpen
    {
    public:
        ServerEndingDuringTheOpen()
        {
            for (int number = 700; number < 900 && listener < 0; ++number)
            {
                const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                std::copy (path.begin(), path.end(), address.sun_path + 1);  // abstract: a leading 0
                const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size());
                if (::bind (fd, reinterpret_cast<sockaddr*> (&address), length) == 0 && ::listen (fd, 8) == 0)
                {
                    listener = fd;
                    name = ":" + juce::String (number);
                }
                else
                {
                    ::close (fd);
                }
            }
            if (listener >= 0)
                thread = std::thread ([this] { serve(); });
        }

        ~ServerEndingDuringTheOpen()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
            if (listener >= 0)
                ::close (listener);
        }

        juce::String name;
        std::atomic<int> ended { 0 };  // connections answered and then closed

    private:
        bool waitReadable (int fd, int timeoutMs)
        {
            pollfd p { fd, POLLIN, 0 };
            for (int waited = 0; waited < timeoutMs && ! stop; waited += 50)
                if (::poll (&p, 1, 50) > 0)
                    return true;
            return false;
        }

        bool readExactly (int fd, unsigned char* into, size_t count)
        {
            for (size_t got = 0; got < count;)
            {
                if (! waitReadable (fd, 10000))
                    return false;
                const auto n = ::read (fd, into + got, count - got);
                if (n <= 0)
                    return false;
                got += (size_t) n;
            }
            return true;
        }

        static std::vector<unsigned char> setupReply()
        {
            std::vector<unsigned char> r;
            const auto u8 = [&] (unsigned v) { r.push_back ((unsigned char) v); };
            const auto u16 = [&] (unsigned v) { u8 (v & 0xff); u8 (v >> 8); };
            const auto u32 = [&] (unsigned v) { u16 (v & 0xffff); u16 (v >> 16); };

            u8 (1); u8 (0); u16 (11); u16 (0); u16 (0);           // success, 11.0, length below
            u32 (0); u32 (0x00200000); u32 (0x001fffff); u32 (0);  // release, id base and mask, motion buffer
            u16 (4); u16 (65535); u8 (1); u8 (1);                  // vendor length, request size, screens, formats
            u8 (0); u8 (0); u8 (32); u8 (32); u8 (8); u8 (255); u32 (0);
            for (char c : std::string ("Fake")) u8 ((unsigned) c);
            u8 (24); u8 (32); u8 (32); for (int i = 0; i < 5; ++i) u8 (0);  // format: depth 24, 32 bits a pixel
            u32 (0x100); u32 (0x20); u32 (0xffffff); u32 (0); u32 (0);        // screen: root, colour map, pixels, events
            u16 (320); u16 (240); u16 (85); u16 (64); u16 (1); u16 (1);
            u32 (0x21); u8 (0); u8 (0); u8 (24); u8 (1);                      // root visual, depth, one depth
            u8 (24); u8 (0); u16 (1); u32 (0);                                // depth 24, one visual
            u32 (0x21); u8 (4); u8 (8); u16 (256); u32 (0xff0000); u32 (0xff00); u32 (0xff); u32 (0);

            const auto words = (r.size() - 8) / 4;
            r[6] = (unsigned char) (words & 0xff);
            r[7] = (unsigned char) (words >> 8);
            return r;
        }

        void serve()
        {
            while (! stop)
            {
                if (! waitReadable (listener, 100))
                    continue;
                const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;

                // The client's set-up: byte order, version, then its authorisation name and data.
                unsigned char head[12] = {};
                if (readExactly (client, head, sizeof (head)) && head[0] == 'l')
                {
                    const auto pad = [] (size_t n) { return (n + 3) & ~(size_t) 3; };
                    std::vector<unsigned char> auth (pad ((size_t) (head[6] | head[7] << 8))
                                                     + pad ((size_t) (head[8] | head[9] << 8)));
                    if (auth.empty() || readExactly (client, auth.data(), auth.size()))
                    {
                        const auto reply = setupReply();
                        if (::write (client, reply.data(), reply.size()) == (ssize_t) reply.size())
                        {
                            unsigned char request[4];
                            readExactly (client, request, 1);
                            ++ended;
                        }
                    }
                }
                ::close (client);
            }
        }

        int listener = -1;
        std::atomic<bool> stop { false };
        std::thread thread;
    };

    // JUCE's connection is made once for the process: an editor whose server ends runs in a
    // process of its own, this program started again for the one test with this variable set.
    constexpr auto editorProcessVariable = "KORVALO_EDITOR_OUTLIVING_ITS_SERVER";

    // In that process: an editor in a pretend host's window on the server DISPLAY names, with a
    // question open. Says "on the screen", and once the test has ended the server checks what
    // is left of the editor, closes it and says "closed".
    void runEditorOutlivingItsServer()
    {
        Xlib x;
        auto* hostDisplay = x.openDisplay (nullptr);  // covered: opened through the wrapped lookup
        ASSERT_NE (hostDisplay, nullptr);
        const auto root = x.rootWindow (hostDisplay, x.defaultScreen (hostDisplay));
        const auto host = x.createWindow (hostDisplay, root, 0, 0, 1200, 700, 0, 0, 0);
        x.mapWindow (hostDisplay, host);
        x.sync (hostDisplay, False);

        KorvaloAudioProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        auto editor = std::make_unique<KorvaloNativeEditor> (processor);
        editor->passKeyToHost = [] (const juce::KeyPress&) {};
        editor->addToDesktop (0, (void*) host);
        editor->setVisible (true);
        editor->askQuestion (juce::MessageBoxOptions().withTitle ("Replace?").withMessage ("A question left open")
                                                      .withButton ("Replace").withButton ("Cancel"),
                             [] (int) {});
        const auto questionShown = []
        {
            auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            return dynamic_cast<juce::AlertWindow*> (modal) != nullptr && modal->isShowing();
        };
        ASSERT_TRUE (testing_helpers::pumpMessages (20000, [&] { return editor->isShowing() && questionShown(); }));
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        std::printf ("on the screen\n");
        std::fflush (stdout);

        ASSERT_TRUE (testing_helpers::pumpMessages (30000, [&] { return DisplayLoss::isLost (display); }))
            << "the end of the server went unnoticed";

        // Every window leaves the desktop; the question closes.
        EXPECT_TRUE (testing_helpers::pumpMessages (10000, [] { return juce::Desktop::getInstance().getNumComponents() == 0; }))
            << juce::Desktop::getInstance().getNumComponents() << " windows left on the desktop";
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

        // The editor's timer has stopped: a state restored now is not taken up while a timer of
        // the same period ticks ten times.
        processor.stateWasRestored = true;
        struct Ticks : juce::Timer
        {
            int count = 0;
            void timerCallback() override { ++count; }
        } ticks;
        ticks.startTimer (33);
        testing_helpers::pumpMessages (20000, [&] { return ticks.count >= 10; });
        ticks.stopTimer();
        EXPECT_GE (ticks.count, 10);
        EXPECT_TRUE (processor.stateWasRestored.load()) << "the editor's timer still runs";

        // JUCE's own requests on the connection are harmless, however many (a pointer position
        // asks the server each time).
        for (int i = 0; i < 10000; ++i)
            juce::Desktop::getMousePosition();

        editor.reset();
        testing_helpers::pumpMessages (100);
        processor.releaseResources();
        x.closeDisplay (hostDisplay);
        std::printf ("closed\n");
        std::fflush (stdout);
    }
}

TEST (DisplayLoss, AConnectionOfOursOutlivesItsServer)
{
    // Xlib's default ends the process when a connection's server goes; a connection handed over
    // is marked lost instead, and the process (the host) goes on.
    OwnServer server;
    if (server.name.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    Xlib x;
    auto* display = x.openDisplay (server.name.toRawUTF8());
    ASSERT_NE (display, nullptr);
    DisplayLoss::keepHostAlive (display);
    x.sync (display, False);
    EXPECT_FALSE (DisplayLoss::isLost (display));

    server.end();
    x.sync (display, False);  // finds the connection broken
    x.sync (display, False);  // and again: requests on it are dropped
    EXPECT_TRUE (DisplayLoss::isLost (display));

    DisplayLoss::forget (display);
    EXPECT_FALSE (DisplayLoss::isLost (display));
    x.closeDisplay (display);
}

TEST (DisplayLoss, ConnectionsOpenedThroughJucesTableAreCoveredWhenHandedOut)
{
    // JUCE's own connection, the dialog placement's and the typed keys' are opened through
    // JUCE's table: each is covered before the caller has it, with nothing asked of the caller
    // (JUCE asks nothing), and forgotten when it is closed the same way.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        OwnServer server;
        if (server.name.isEmpty())
            GTEST_SKIP() << "no Xvfb";
        EXPECT_TRUE (loseAConnectionThroughJucesTable (server));
    }
}

TEST (DisplayLoss, AConnectionClosedBeforeItsLossWasNoticedLeavesTheProcessRunning)
{
    // Closing makes a round trip, which finds a connection nobody used since its server ended
    // broken. The plug-in closes its connections so (the typed keys' as the last editor goes,
    // JUCE's as the last instance goes), and the host goes on; the closed connection is not
    // remembered as lost (a new one may be given its address).
    OwnServer server;
    if (server.name.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    auto& table = juceTable();
    auto* display = table.xOpenDisplay (server.name.toRawUTF8());
    ASSERT_NE (display, nullptr);
    table.xSync (display, False);

    server.end();
    table.xCloseDisplay (display);
    EXPECT_FALSE (DisplayLoss::isLost (display));
}

namespace
{
    std::atomic<int> closeHooksRun { 0 };
    int countCloseHook (::Display*, XExtCodes*) { ++closeHooksRun; return 0; }
}

TEST (DisplayLoss, ALostConnectionIsLetGoWithoutItsExtensionsCloseHooks)
{
    // Closing a connection runs the close hooks of the X extensions set up on it, and one set up
    // after the server ended holds what the replies that never came left there (libXext's hook
    // crashed on it as JUCE closed its connection). A connection known to be lost only has its
    // socket closed; one whose server runs is closed as usual.
    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (x11, nullptr);
    const auto addExtension = reinterpret_cast<XExtCodes* (*) (::Display*)> (dlsym (x11, "XAddExtension"));
    using CloseHook = int (*) (::Display*, XExtCodes*);
    const auto setCloseHook = reinterpret_cast<CloseHook (*) (::Display*, int, CloseHook)> (dlsym (x11, "XESetCloseDisplay"));
    dlclose (x11);
    ASSERT_TRUE (addExtension != nullptr && setCloseHook != nullptr);

    for (const bool serverEnds : { false, true })
    {
        SCOPED_TRACE (serverEnds ? "server ended" : "server running");
        OwnServer server;
        if (server.name.isEmpty())
            GTEST_SKIP() << "no Xvfb";
        auto& table = juceTable();
        auto* display = table.xOpenDisplay (server.name.toRawUTF8());
        ASSERT_NE (display, nullptr);
        auto* codes = addExtension (display);
        ASSERT_NE (codes, nullptr);
        setCloseHook (display, codes->extension, countCloseHook);
        const int socket = ConnectionNumber (display);
        table.xSync (display, False);

        if (serverEnds)
        {
            server.end();
            table.xSync (display, False);  // finds the connection broken
            ASSERT_TRUE (DisplayLoss::isLost (display));
        }

        closeHooksRun = 0;
        table.xCloseDisplay (display);
        EXPECT_EQ (closeHooksRun.load(), serverEnds ? 0 : 1);
        EXPECT_EQ (::fcntl (socket, F_GETFD), -1) << "the connection's socket is still open";
        EXPECT_FALSE (DisplayLoss::isLost (display));
    }
}

TEST (DisplayLoss, AServerEndingWhileTheConnectionIsMadeFailsThatOpenOnly)
{
    // Xlib asks the server questions inside XOpenDisplay, where a broken connection still has
    // the exit handler that ends the process: the open fails instead, and nothing is left held.
    ServerEndingDuringTheOpen ending;
    ASSERT_TRUE (ending.name.isNotEmpty());
    auto& table = juceTable();

    constexpr int opens = 5;
    for (int i = 0; i < opens; ++i)
        EXPECT_EQ (table.xOpenDisplay (ending.name.toRawUTF8()), nullptr) << i;
    EXPECT_EQ (ending.ended.load(), opens);

    // Xlib opens and loses further connections as before.
    OwnServer server;
    if (server.name.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    EXPECT_TRUE (loseAConnectionThroughJucesTable (server));
}

TEST (DisplayLoss, ALostConnectionTakesAnyNumberOfRequests)
{
    // Xlib drops the requests made on a broken connection, but writes each into its 16 KiB
    // buffer of requests to send first, and the request that found the buffer full was written
    // through a null pointer. A lost connection of ours takes requests without end, of every
    // kind; those that wait for an answer fail.
    OwnServer server;
    if (server.name.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    auto& table = juceTable();
    auto* display = table.xOpenDisplay (server.name.toRawUTF8());
    ASSERT_NE (display, nullptr);
    const auto root = table.xRootWindow (display, 0);
    server.end();
    table.xSync (display, False);
    ASSERT_TRUE (DisplayLoss::isLost (display));

    const long value = 1;
    struct Kind
    {
        const char* name;
        std::function<bool()> answered;  // makes one request; true when it was answered
    };
    const Kind kinds[] = {
        { "a property written", [&]
          {
              table.xChangeProperty (display, root, XA_WM_NAME, XA_INTEGER, 32, PropModeReplace,
                                     reinterpret_cast<const unsigned char*> (&value), 1);
              return false;
          } },
        { "a property read", [&]
          {
              Atom type = 0;
              int format = 0;
              unsigned long count = 0, after = 0;
              unsigned char* data = nullptr;
              const bool read = table.xGetWindowProperty (display, root, XA_WM_NAME, 0, 1, False, AnyPropertyType,
                                                          &type, &format, &count, &after, &data) == Success;
              if (data != nullptr)
                  table.xFree (data);
              return read || data != nullptr;
          } },
        { "the pointer asked for", [&]
          {
              ::Window pointerRoot = 0, child = 0;
              int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
              unsigned int mask = 0;
              return table.xQueryPointer (display, root, &pointerRoot, &child, &rootX, &rootY, &windowX, &windowY, &mask) != False;
          } },
        { "a round trip", [&]
          {
              table.xSync (display, False);
              return false;
          } },
    };

    constexpr int requests = 10000;  // each kind alone would fill the buffer more than twice
    for (const auto& kind : kinds)
    {
        int answered = 0;
        for (int i = 0; i < requests; ++i)
            answered += kind.answered() ? 1 : 0;
        EXPECT_EQ (answered, 0) << kind.name;
    }
    EXPECT_TRUE (DisplayLoss::isLost (display));
    table.xCloseDisplay (display);
}

TEST (DisplayLoss, AnOpenEditorLeavesTheScreenWithItsServerAndClosesSafely)
{
    // The editor lives on after its server ends until the host closes it: its windows (the
    // editor's, its question's) leave the desktop, its timer stops, JUCE's requests on the lost
    // connection do no harm however many, and closing it is safe. This program, started again
    // on a server of the test's own, runs the editor (runEditorOutlivingItsServer).
    if (std::getenv (editorProcessVariable) != nullptr)
        return runEditorOutlivingItsServer();

    OwnServer server;
    if (server.name.isEmpty())
        GTEST_SKIP() << "no Xvfb";

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const juce::String filter = juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    // The process's environment: DISPLAY and the variable, for the start only.
    const juce::String outerDisplay (std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "");
    setenv ("DISPLAY", server.name.toRawUTF8(), 1);
    setenv (editorProcessVariable, "1", 1);
    juce::ChildProcess editorProcess;
    const bool started = editorProcess.start (juce::StringArray { self.getFullPathName(), filter },
                                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    unsetenv (editorProcessVariable);
    if (outerDisplay.isNotEmpty())
        setenv ("DISPLAY", outerDisplay.toRawUTF8(), 1);
    else
        unsetenv ("DISPLAY");
    ASSERT_TRUE (started);

    // A byte at a time: JUCE's read waits for as many bytes as it is asked for.
    juce::String said;
    for (char c = 0; ! said.endsWith ("on the screen\n") && editorProcess.readProcessOutput (&c, 1) == 1;)
        said += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
    ASSERT_TRUE (said.contains ("on the screen\n")) << said;

    server.end();
    said += editorProcess.readAllProcessOutput();  // until it ends
    editorProcess.waitForProcessToFinish (10000);

    // A crash ends the process before its last words (and JUCE reports no exit code for it).
    EXPECT_TRUE (said.contains ("\nclosed\n")) << said;
    EXPECT_TRUE (said.contains ("[  PASSED  ] 1 test.")) << said;
    EXPECT_EQ (editorProcess.getExitCode(), 0u) << said;
}

TEST (DisplayLoss, AFailedRequestOfOursLeavesTheProcessRunning)
{
    // The X error handler is one for the whole process, and a host's (Xlib's default, GTK 2's)
    // ends it. JUCE asks the server about windows of other programs (it walks up the window tree
    // from the focused window), which a window manager may destroy meanwhile (a frame as a window
    // closes): the error of such a request on one of our connections is let go. The same error
    // on a connection of the host's goes to the handler that was there, which here is Xlib's:
    // it says so and ends the process. Each runs in a process of its own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    Xlib x;
    ASSERT_NE (x.openDisplay, nullptr);
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";

    // A window made and destroyed on a connection of its own: its id names nothing now.
    const auto goneWindow = [&x]
    {
        auto* other = x.openDisplay (nullptr);
        const auto window = x.createWindow (other, x.rootWindow (other, x.defaultScreen (other)), 0, 0, 10, 10, 0, 0, 0);
        x.sync (other, False);
        x.destroyWindow (other, window);
        x.closeDisplay (other);
        return window;
    };

    EXPECT_EXIT (
        {
            auto* windowSystem = juce::XWindowSystem::getInstance();
            auto* display = windowSystem->getDisplay();
            const auto gone = goneWindow();
            const auto root = x.rootWindow (display, x.defaultScreen (display));
            std::fprintf (stderr, "held by the root: %d\n", windowSystem->isParentWindowOf (root, gone) ? 1 : 0);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "held by the root: 0");

    EXPECT_EXIT (
        {
            auto& table = juceTable();
            auto* hostsOwn = table.xOpenDisplay (nullptr);
            DisplayLoss::forget (hostsOwn);  // as if opened without the wrapped lookup
            table.xMapWindow (hostsOwn, goneWindow());
            table.xSync (hostsOwn, False);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (1), "BadWindow");
}
