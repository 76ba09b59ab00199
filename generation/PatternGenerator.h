#pragma once

#include <juce_core/juce_core.h>
#include <map>

class ComponentIndex;

// Builds four-bar patterns on the 96-cell grid by genre rules.
class PatternGenerator
{
public:
    explicit PatternGenerator (ComponentIndex* index);

    std::map<juce::String, float> densityMap;

private:
    ComponentIndex* componentIndex = nullptr;  // not owned
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE (PatternGenerator)
};
