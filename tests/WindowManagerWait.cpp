// Google Test first: X11's macros (None, Bool) would break its headers.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "WindowManagerWait.h"
#include "TestHelpers.h"
#include "XlibForTests.h"

#include <sys/ioctl.h>

namespace testing_helpers
{
bool waitForWindowManager (juce::Component& window, int timeoutMs)
{
    auto* peer = window.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* juceDisplay = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    Xlib x;
    if (peer == nullptr || juceDisplay == nullptr || x.openDisplay == nullptr)
        return false;

    // The server is asked on a connection of our own: questions on JUCE's would read JUCE's
    // events into its queue, where its loop does not look until more arrive.
    auto* own = x.openDisplay (x.displayString (juceDisplay));
    if (own == nullptr)
        return false;

    const auto handle = (::Window) peer->getNativeHandle();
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
    {
        x.closeDisplay (own);
        return false;
    }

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
    x.closeDisplay (own);
    return handled;
}

bool waitForOwner (juce::Component& window, int timeoutMs)
{
    auto* peer = window.getPeer();
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* juceDisplay = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    Xlib x;
    if (peer == nullptr || juceDisplay == nullptr || x.openDisplay == nullptr)
        return false;

    auto* own = x.openDisplay (x.displayString (juceDisplay));
    if (own == nullptr)
        return false;

    const auto handle = (::Window) peer->getNativeHandle();
    const bool owned = pumpMessages (timeoutMs, [&]
    {
        ::Window owner = 0;
        return x.getTransientForHint (own, handle, &owner) != 0 && owner != 0;
    });
    x.closeDisplay (own);
    return owned && waitForWindowManager (window, timeoutMs);
}
}
