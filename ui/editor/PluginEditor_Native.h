#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KorvaloAudioProcessor;

class KorvaloNativeEditor : public juce::AudioProcessorEditor
{
public:
    explicit KorvaloNativeEditor (KorvaloAudioProcessor& processor);
    ~KorvaloNativeEditor() override;

    void paint (juce::Graphics&) override;

private:
    KorvaloAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaloNativeEditor)
};
