// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowManagerWait.h"
#include "TestHelpers.h"
#include "XlibForTests.h"

#include <sys/ioctl.h>

namespace
{
    // A connection of the test's own to JUCE's server, and the window of a component: questions
    // on JUCE's connection would read JUCE's events into its queue, where its loop does not look
    // until more arrive.
    struct OwnConnection
    {
        Xlib x;
        ::Display* juceDisplay = nullptr;
        ::Display* own = nullptr;
        ::Window handle = 0;

        explicit OwnConnection (juce::Component& window)
        {
            auto* peer = window.getPeer();
            auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
            juceDisplay = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
            if (peer == nullptr || juceDisplay == nullptr || x.openDisplay == nullptr)
                return;
            own = x.openDisplay (x.displayString (juceDisplay));
            handle = (::Window) peer->getNativeHandle();
        }

        ~OwnConnection()
        {
            if (own != nullptr)
                x.closeDisplay (own);
        }
    };
}

namespace testing_helpers
{
bool waitForWindowManager (juce::Component& window, int timeoutMs)
{
    OwnConnection connection (window);
    if (connection.own == nullptr)
        return false;

    auto& x = connection.x;
    auto* own = connection.own;
    auto* juceDisplay = connection.juceDisplay;
    const auto handle = connection.handle;
    const auto askAfter = juce::Time::getMillisecondCounter() + 2000;
    bool asked = false;
    const bool focused = pumpMessages (timeoutMs, [&]
    {
        ::Window focus = 0;
        int revert = 0;
        x.getInputFocus (own, &focus, &revert);
        if (focus == handle)
            return true;

        if (! asked && juce::Time::getMillisecondCounter() > askAfter)
        {
            XWindowAttributes attributes {};
            if (x.getWindowAttributes (own, handle, &attributes) != 0 && attributes.map_state == IsViewable)
            {
                x.setInputFocus (own, handle, RevertToParent, CurrentTime);
                asked = true;
            }
        }
        return false;
    });
    if (! focused)
        return false;

    // What the server sent JUCE before the focus moved has reached JUCE's connection, on its
    // socket or already read into its queue (a question JUCE asks the server reads everything
    // that came before the answer). JUCE's loop looks only when the socket has news: a property
    // of the window changed from our connection brings some, until JUCE has handled all of it,
    // twice in a row.
    const auto wake = x.internAtom (own, "KORVALO_TEST_WAKE", False);
    const int fd = x.connectionNumber (juceDisplay);
    int drained = 0;
    const bool handled = pumpMessages (timeoutMs, [&]
    {
        int unread = 0, queued = 0;
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            if (ioctl (fd, FIONREAD, &unread) != 0)
                unread = -1;
            queued = x.eventsQueued (juceDisplay, QueuedAlready);
        }
        drained = unread == 0 && queued == 0 ? drained + 1 : 0;
        if (queued > 0 && unread == 0)
        {
            const unsigned char nothing = 0;
            x.changeProperty (own, handle, wake, XA_CARDINAL, 8, PropModeReplace, &nothing, 1);
            x.flush (own);
        }
        return drained >= 2;
    });
    return handled;
}

bool waitForOwner (juce::Component& window, int timeoutMs)
{
    bool owned = false;
    {
        OwnConnection connection (window);
        if (connection.own == nullptr)
            return false;

        owned = pumpMessages (timeoutMs, [&]
        {
            ::Window owner = 0;
            return connection.x.getTransientForHint (connection.own, connection.handle, &owner) != 0 && owner != 0;
        });
    }
    return owned && waitForWindowManager (window, timeoutMs);
}
}

namespace testing_helpers
{
bool movePointerToTheCorner (juce::Component& window)
{
    OwnConnection connection (window);
    auto& x = connection.x;
    if (connection.own == nullptr || x.fakeMotion == nullptr)
        return false;

    XWindowAttributes root {};
    if (x.getWindowAttributes (connection.own, x.rootWindow (connection.own, x.defaultScreen (connection.own)), &root) == 0)
        return false;

    const juce::Point<int> corner (root.width - 1, root.height - 1);
    x.fakeMotion (connection.own, -1, corner.x, corner.y, CurrentTime);
    x.sync (connection.own, False);
    return pumpMessages (2000, [&] { return juce::Desktop::getMousePosition() == corner; });
}
}
