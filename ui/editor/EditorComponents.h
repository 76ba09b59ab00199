#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

#include "HeaderButtons.h"
#include "IconOnlyButton.h"
#include "StatusComponents.h"

// The editor's small header and status components. Each is a plain component that reports
// upward through its function members (fired only when set).
