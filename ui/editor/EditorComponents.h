#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

// The editor's small header and status components. Each is a plain component that reports
// upward through its function members (fired only when set).

// The header logo.
class LogoComponent : public juce::Component
{
public:
    LogoComponent() { setInterceptsMouseClicks (false, false); }
};

// The generation server's status under the grid: "Checking...", "Connected" or "Offline".
class ConnectionIndicator : public juce::Component
{
public:
    ConnectionIndicator() { setInterceptsMouseClicks (false, false); }

    int state = 0;  // 0 checking, 1 connected, 2 offline
    juce::String text { "Checking..." };
};

// Full-window click catcher behind the open preset browser.
class MegaDropdownBackdrop : public juce::Component
{
public:
    std::function<void()> onClick;
};

// The header's Generate button.
class GenerateButton : public juce::Component
{
public:
    std::function<void()> onClick;
    std::function<void()> onOptionsClick;
};

// The header's Patterns button.
class PatternsButton : public juce::Component
{
public:
    std::function<void()> onClick;
};

// The undo and redo buttons: an icon drawn by a painter function.
class IconOnlyButton : public juce::Component
{
public:
    using IconPainter = std::function<void (juce::Graphics&, juce::Rectangle<float>, juce::Colour)>;

    explicit IconOnlyButton (IconPainter painter) : iconPainter (std::move (painter)) {}

    IconPainter iconPainter;
    std::function<void()> onClick;
};

// The strip at the top of the window that announces a newer version.
class UpdateBanner : public juce::Component
{
public:
    juce::String message;
    std::function<void()> onUpdateClicked;
    std::function<void()> onDismiss;
};
