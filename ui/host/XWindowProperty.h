#pragma once

// Included after JUCE with JUCE_GUI_BASICS_INCLUDE_XHEADERS set, as the X11 files of ui/host do.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

#if JUCE_LINUX || JUCE_BSD

// The first item of a window's property of 32-bit items, read with one request: `type` is the
// property's type, or AnyPropertyType. Xlib hands 32-bit items over as longs. Nothing when the
// window has no such property, or it is of another type or format, or the request failed.
inline std::optional<long> readWindowProperty32 (::Display* display, ::Window window, Atom property, Atom type)
{
    auto* x = juce::X11Symbols::getInstance();
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> item;
    if (x->xGetWindowProperty (display, window, property, 0, 1, False, type, &actualType, &format, &count, &after, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        item = *reinterpret_cast<const long*> (data);
    if (data != nullptr)
        x->xFree (data);
    return item;
}

#endif
