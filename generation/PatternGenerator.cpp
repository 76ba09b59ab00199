#include "PatternGenerator.h"
#include "ComponentIndex.h"

PatternGenerator::PatternGenerator (ComponentIndex* index)
    : componentIndex (index)
{
    densityMap["sparse"] = 0.1f;
    densityMap["light"] = 0.15f;
    densityMap["medium"] = 0.25f;
    densityMap["dense"] = 0.5f;
    densityMap["very_dense"] = 0.85f;
}
