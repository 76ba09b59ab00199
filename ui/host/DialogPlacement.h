#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Windows of their own that the editor opens (its questions, JUCE's file chooser) go over the
// window that holds the editor: on X11 they are marked as transient for its top-level window
// (the host's, or the Standalone's own), so a window manager keeps them above it, and they are
// centred on the editor. Nothing happens without a display. Message thread only.
namespace DialogPlacement
{
    // `dialog` is a top-level window of this process (on the desktop, shown or not yet);
    // `editor` may be another such window (a question over a chooser). True when a window
    // manager had taken the dialog's window in hand already: the manager places a window as it
    // takes it, which may undo a place set before, so until then it is placed again later.
    bool placeOver (juce::Component& dialog, const juce::Component& editor);
}
