#include "PackManager.h"

void PackManager::setLocalGenerator (LocalGenerator* generator)
{
    localGenerator = generator;
    if (! packs.empty())
        rescanPacks();
}

void PackManager::rescanPacks()
{
    packs.clear();
    presets.clear();
    styles.clear();
}
