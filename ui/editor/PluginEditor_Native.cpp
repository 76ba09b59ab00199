/*
 * Sets the editor to a fixed 1200 by 800 size and fills its whole background with one dark colour.
 */
#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

KorvaloNativeEditor::KorvaloNativeEditor (KorvaloAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setSize (1200, 800);
}

KorvaloNativeEditor::~KorvaloNativeEditor() = default;

void KorvaloNativeEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff121212));
}
