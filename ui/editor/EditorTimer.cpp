// The 33 ms timer and the window's keys.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::timerCallback()
{
}

bool KorvaloNativeEditor::keyPressed (const juce::KeyPress&, juce::Component*)
{
    // Keys the editor does not use stay with the host.
    return false;
}
