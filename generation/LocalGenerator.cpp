#include "LocalGenerator.h"

LocalGenerator::LocalGenerator()
{
    componentIndex = std::make_unique<ComponentIndex>();
    patternGenerator = std::make_unique<PatternGenerator> (componentIndex.get());
    patternFilter = std::make_unique<PatternFilter>();
}

LocalGenerator::~LocalGenerator()
{
    patternFilter.reset();
    patternGenerator.reset();
    componentIndex.reset();
}
