#pragma once

#include "TestHelpers.h"
#include "ExportPanel.h"
#include "KorvaloLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

namespace export_test
{
// Runs every message that is already queued (button clicks post one).
inline void drainMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i) {}
}

// A press of the left button at `p` (panel coordinates) on whatever component a real click
// would reach there: the deepest visible child that takes clicks, else the panel.
inline juce::Component* pressAt (juce::Component& panel, juce::Point<int> p)
{
    auto* target = panel.getComponentAt (p);
    if (target == nullptr)
        return nullptr;

    const auto local = target->getLocalPoint (&panel, p).toFloat();
    const auto now = juce::Time::getCurrentTime();
    juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), local,
                        juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                        target, target, now, local, now, 1, false);
    target->mouseDown (e);
    return target;
}

// Mouse entry and exit as the hover look sees them.
inline void hover (juce::Component& c, bool over)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), centre, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                        &c, &c, now, centre, now, 0, false);
    if (over)
        c.mouseEnter (e);
    else
        c.mouseExit (e);
}

// A click as juce::Button delivers it.
inline void click (juce::Button& b)
{
    b.triggerClick();
    drainMessages();
}

inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

inline juce::File snapshotFolder()
{
    auto dir = juce::File (KORVALO_BINARY_DIR).getChildFile ("snapshots");
    dir.createDirectory();
    return dir;
}

inline void writePng (const juce::Image& image, const juce::String& name)
{
    auto file = snapshotFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

// A 1200 x 700 panel under the editor's look and feel, opened on the format step.
struct PanelFixture : public ::testing::Test
{
    KorvaloLookAndFeel lookAndFeel;
    std::unique_ptr<ExportPanel> panel;
    int closeCount = 0;

    void SetUp() override
    {
        panel = makePanel();
        panel->setLookAndFeel (&lookAndFeel);
        panel->onClose = [this] { ++closeCount; panel->setVisible (false); };
        panel->setBounds (0, 0, 1200, 700);
        panel->showPanel();
    }

    virtual std::unique_ptr<ExportPanel> makePanel() { return std::make_unique<ExportPanel>(); }

    void TearDown() override
    {
        if (panel != nullptr)
            panel->setLookAndFeel (nullptr);
        panel.reset();
        drainMessages();
    }

    // Chooses a format by pressing its card, as the user does.
    void chooseFormat (int format)
    {
        auto& card = format == 1 ? *panel->midiCard : *panel->wavCard;
        pressAt (*panel, card.getBounds().getCentre());
    }
};
}
