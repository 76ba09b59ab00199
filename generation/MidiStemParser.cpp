/*
 * Names instrument types and measures a component's velocity row, where every sixth cell starts a
 * quarter note.
 */
#include "MidiStemParser.h"

juce::String MidiStemParser::getInstrumentTypeName (InstrumentType type)
{
    const auto index = static_cast<int> (type);

    // A cast value outside 0 to 8 gets the last name, 'Unknown'.
    if (index < 0 || index >= numInstrumentTypes)
        return instrumentTypeNames[static_cast<int> (InstrumentType::UNKNOWN)];

    return instrumentTypeNames[index];
}

void MidiStemParser::calculateMetadata (ParsedComponent& component)
{
    int hits = 0;
    int offBeatHits = 0;
    float sum = 0.0f;

    for (int cell = 0; cell < numCells; ++cell)
    {
        const float v = component.velocities[(size_t) cell];

        if (v > 0.0f)
        {
            ++hits;
            sum += v;

            // Cells not divisible by 6 are off-beat; 3 such hits out of 12 give syncopation 0.25.
            if (cell % 6 != 0)
                ++offBeatHits;
        }
    }

    component.hitCount = hits;
    component.density = (float) hits / (float) numCells;
    component.meanVelocity = hits > 0 ? sum / (float) hits : 0.0f;
    component.hasDownbeat = component.velocities[0] > 0.2f;

    component.hasBackbeat = false;
    // Cells 6, 18, 30 and so on up to 90 are beats two and four of each bar.
    for (int cell = 6; cell < numCells; cell += 12)
        if (component.velocities[(size_t) cell] > 0.2f)
            component.hasBackbeat = true;

    component.syncopation = hits > 0 ? (float) offBeatHits / (float) hits : 0.0f;
}
