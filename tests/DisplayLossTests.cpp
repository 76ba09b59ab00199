// The plug-in's X connections and the end of their X server: the process goes on.

// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include "DisplayLoss.h"
#include "XlibForTests.h"

namespace
{
    // An Xvfb server of the test's own, on a display number it picks itself.
    struct OwnServer
    {
        juce::ChildProcess process;
        juce::String name;

        OwnServer()
        {
            if (! process.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                                     "-screen", "0", "320x240x24" },
                                 juce::ChildProcess::wantStdOut))
                return;

            // Xvfb writes the display number and a newline once it listens.
            juce::String said;
            char buffer[32] = {};
            while (! said.containsChar ('\n'))
            {
                const int n = process.readProcessOutput (buffer, (int) sizeof (buffer) - 1);
                if (n <= 0)
                    return;
                said += juce::String (buffer, (size_t) n);
            }
            name = ":" + said.trim();
        }

        ~OwnServer() { process.kill(); }
    };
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

    server.process.kill();
    server.process.waitForProcessToFinish (10000);
    x.sync (display, False);  // finds the connection broken
    x.sync (display, False);  // and again: requests on it are dropped
    EXPECT_TRUE (DisplayLoss::isLost (display));

    DisplayLoss::forget (display);
    EXPECT_FALSE (DisplayLoss::isLost (display));
    x.closeDisplay (display);
}
