#pragma once

#include <juce_core/juce_core.h>

// Drum components taken from the packs' MIDI stems, indexed by genre and instrument type.
class ComponentIndex
{
public:
    ComponentIndex() = default;

private:
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE (ComponentIndex)
};
