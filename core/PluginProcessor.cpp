#include "PluginProcessor.h"
#include "PluginEditor_Native.h"

KorvaloAudioProcessor::KorvaloAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

KorvaloAudioProcessor::~KorvaloAudioProcessor() = default;

void KorvaloAudioProcessor::prepareToPlay (double, int) {}

bool KorvaloAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() > 0 && ! layouts.getMainInputChannelSet().isDisabled())
        return false;
    auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono();
}

void KorvaloAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}

juce::AudioProcessorEditor* KorvaloAudioProcessor::createEditor()
{
    return new KorvaloNativeEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaloAudioProcessor();
}
