#pragma once

#include "ComponentIndex.h"
#include "PatternFilter.h"
#include "PatternGenerator.h"

#include <memory>

// Local pattern generation: owns the component index, the generator and the filter.
class LocalGenerator
{
public:
    LocalGenerator();
    ~LocalGenerator();

    std::unique_ptr<ComponentIndex> componentIndex;
    std::unique_ptr<PatternGenerator> patternGenerator;
    std::unique_ptr<PatternFilter> patternFilter;

private:
    JUCE_DECLARE_NON_COPYABLE (LocalGenerator)
};
