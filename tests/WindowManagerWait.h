#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_helpers
{
// Waits until the window manager of the test's X server is done with the windows shown so
// far: it has given `window` (a window it manages, shown last) the keyboard focus, asked for
// it again if the manager does not, and JUCE has handled every event the server sent before.
// JUCE closes its open menus when a window of the process is moved or stacked by the manager
// or the process has no focus, so a test that opens menus after dialogs waits for this first.
// Without a window manager the focus is the window's own. False when none came in `timeoutMs`.
bool waitForWindowManager (juce::Component& window, int timeoutMs = 10000);

// Waits until `window` names an owner (WM_TRANSIENT_FOR: the editor puts a chooser's own
// questions over the chooser on its timer), then for the window manager as above.
bool waitForOwner (juce::Component& window, int timeoutMs = 10000);

// Puts the pointer in the bottom right corner of `window`'s screen, where a menu that opens at
// the pointer opens above and left of it: an earlier test may have left it where a menu opens
// with its first item under it, and JUCE opens that item's sub-menu when it rests there.
bool movePointerToTheCorner (juce::Component& window);
}
