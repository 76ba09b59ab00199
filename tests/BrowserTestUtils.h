/*
 * Helpers for browser UI tests. They build synthetic mouse events and deliver clicks straight to
 * mouseDown, capture components as images or PNG files, fill a MegaDropdown with packs and
 * presets, open it at editor size, and read rows back from a PresetsScrollView. They work on the
 * components' members directly.
 */
#pragma once

#include "TestHelpers.h"
#include "MegaDropdown.h"
#include "PacksNavigationView.h"
#include "PresetsScrollView.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>
#include <initializer_list>

namespace browser_test_utils
{
// A mouse event at a position inside the component, as the component would receive it.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    // The same time serves as event time and mouse-down time, and the position doubles as the
    // mouse-down position. The event has one click, is not a drag, and has c as both its component
    // and its originator.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, false);
}

// Only mouseDown is called, with no mouseUp and no hit testing, so the click goes to c itself and
// never to a child.
inline void click (juce::Component& c, float x, float y) { c.mouseDown (mouseAt (c, { x, y })); }

// Paints the component (and its visible children) into an image.
inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Writes the image to <build>/snapshots/<name>.png for a look by eye.
inline void saveSnapshot (const juce::Image& image, const juce::String& name)
{
    // The folder is derived from a build-directory macro and created if missing.
    auto folder = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // The old file is deleted first, because juce::FileOutputStream writes after any existing
    // content.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::File writePng (const juce::File& file, int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    // The whole image is filled with the one colour. The file is returned so it can be used
    // directly as a pack's image path.
    image.clear (image.getBounds(), colour);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

inline Pack* addPack (MegaDropdown& d, const juce::String& id, const juce::String& name, juce::Colour colour,
                      const juce::String& genre = {}, const juce::String& imagePath = {})
{
    // The new pack is added to d.packs and gets no presets. The returned pointer allows further
    // edits.
    auto* p = d.packs.add (new Pack());
    p->id = id;
    p->displayName = name;
    p->color = colour;
    p->genreLabel = genre;
    p->imagePath = imagePath;
    return p;
}

// Packs with the given preset counts: pack "p<i>" holds "p<i>::s<j>" named "Preset <i>.<j>".
inline void addPacksWithPresets (MegaDropdown& d, std::initializer_list<int> counts)
{
    const juce::Colour colours[] = { juce::Colour (0xFFE57373), juce::Colour (0xFF81C784),
                                     juce::Colour (0xFFBA68C8), juce::Colour (0xFF4DB6AC) };
    // The index advances for every count, including zero, so ids stay in step with list positions
    // and colours repeat every four packs.
    int i = 0;
    for (int n : counts)
    {
        const auto id = "p" + juce::String (i);
        addPack (d, id, "Pack " + juce::String (i), colours[i % 4], "Genre " + juce::String (i));
        for (int j = 0; j < n; ++j)
            d.addPreset (id + "::s" + juce::String (j), "Preset " + juce::String (i) + "." + juce::String (j), id);
        ++i;
    }
}

// Opens the browser as the editor would lay it out (the bar click needs a paint first).
inline void openBrowser (MegaDropdown& d, int w = 756, int h = 600)
{
    // The component is first sized to the 44-pixel bar and painted once, then clicked at the bar's
    // vertical middle, and only then grown to the full browser height, 600 pixels by default.
    d.setBounds (0, 0, w, 44);
    snapshot (d);
    click (d, 300.0f, 22.0f);
    d.setBounds (0, 0, w, h);
}

inline int countRows (const PresetsScrollView& v)
{
    // Rows are summed across all sections.
    int n = 0;
    for (auto* s : v.sections)
        n += s->rows.size();
    return n;
}

inline juce::StringArray selectedRowIds (const PresetsScrollView& v)
{
    // Ids are collected in section order, then row order.
    juce::StringArray ids;
    for (auto* s : v.sections)
        for (auto* r : s->rows)
            if (r->isSelected)
                ids.add (r->preset->id);
    return ids;
}
}
