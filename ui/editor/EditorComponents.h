#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "IconOnlyButton.h"
#include "StatusComponents.h"

// The editor's small header and status components. Each is a plain component that reports
// upward through its function members (fired only when set).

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
