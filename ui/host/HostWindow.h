#pragma once

#include "DisplayLoss.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The window of another program (the host) that holds the plug-in's window, on X11. A VST3 or
// LV2 host gives the plug-in a window of its own to draw in, as a child of one of the host's
// windows. Once a click has put the keyboard focus there the host sees no keys, and it learns
// the plug-in's sizes only from what the plug-in tells it; JUCE's window does neither for an
// embedded editor, so the editor does it through this class. Nothing happens for a window of
// its own (the Standalone app, tests) or without a display, but for one thing: events that a
// request waiting for the server's answer read off JUCE's connection are handed to JUCE's
// handler by a message right after ours, or within a tick of a timer after JUCE's own. Once
// JUCE's X connection is lost (its server ended), nothing more is asked of it here.
// Message thread only.
class HostWindow : private juce::ComponentListener,
                   private juce::MouseListener,
                   private juce::Timer,
                   private DisplayLoss::Listener
{
public:
    explicit HostWindow (juce::Component& editor);
    ~HostWindow() override;

    // The host window that holds the editor's top-level window, or 0 when it is not embedded.
    unsigned long get() const;

    // Whether the host has taken the window that holds the editor off the screen and keeps the
    // editor (Ardour does so with a VST3's window the user closes): the editor's window is
    // mapped, but none of its ancestors is a window the window manager still manages. A
    // minimised window (kept by the manager) or a page of the host's window that is not shown
    // is not withdrawn.
    bool isWithdrawn() const;

    // Looks for the editor's native window again (after the editor was put on the screen or
    // moved to another window): keys typed there are watched from then on, and the size hints
    // are kept on it.
    void update();

    // The editor's size limits, in its own coordinates, for the size hints.
    void setSizeLimits (juce::Point<int> minimum, juce::Point<int> maximum);

    // Called at the end of the editor's paint: JUCE sets its window's position and size once
    // more when it first paints a new window, which wipes the size hints.
    void windowPainted();

    // The editor's resize corner. Hosts that size their window by the hints (suil's) grow it
    // only for a larger minimum: while the corner is dragged, the minimum asked for is the
    // editor's size. When the drag ends the real minimum comes back; with `tellSizeAgain` the
    // editor's size is then set once more (one pixel off and back), which makes such a host
    // read the hints again.
    void followResizeCorner (juce::Component* corner, bool tellSizeAgain);

    // Hands a key that nothing in the editor used to the host window (pressed and released),
    // where the host treats it as typed in its own window. Only a key that was typed in the
    // editor's window goes, as the X server delivered it (key code and modifier state): a
    // host that gives the plug-in the keys it does not use itself sends this one back, and
    // that copy stays here. False when nothing was sent.
    bool passKey (const juce::KeyPress& key);

    // Tells the host the editor's size limits and its current size as the one it prefers: the
    // window's size hints, which hosts built on X11 toolkits read for the smallest and the
    // natural size of the plug-in. JUCE writes the hints afresh (position and size only) each
    // time it moves or resizes the window, so they are written again after each of those.
    void publishSizeHints() const;

    // Called once when JUCE's X connection is lost, after the editor's window has left the
    // desktop (DisplayLoss), or on the next message when the editor is put on the desktop of a
    // connection lost before: the editor stops whatever it does for the screen.
    std::function<void()> onDisplayLost;

    class TypedKeys;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void timerCallback() override;
    void displayLost() override;
    void stopFollowing();

    juce::Component& editor;
    juce::Point<int> minimumSize, maximumSize;
    std::shared_ptr<TypedKeys> typedKeys;
    unsigned long watchedWindow = 0;
    bool publishAfterPaint = false;
    juce::Component::SafePointer<juce::Component> resizeCorner;
    bool cornerDragged = false, tellSizeAfterDrag = false;
    juce::Component* followedTop = nullptr;  // the top-level component listened to
    bool displayGone = false;

    JUCE_DECLARE_NON_COPYABLE (HostWindow)
};
