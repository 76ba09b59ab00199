#include "PluginProcessor.h"

// The state block: for now an empty block is written and nothing is restored.
void KorvaloAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
}

void KorvaloAudioProcessor::setStateInformation (const void*, int)
{
}
