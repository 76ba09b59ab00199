#pragma once

#include "TrackData.h"

#include <cmath>

// Positions on a track's clock, in cells. A count that reaches the start of a cell exactly can
// land a hair below it by rounding (a host's beat read after a jump, a count from another
// anchor): within that hair the position lies in the cell that starts there, so that a step
// that begins on a sample sounds on that sample whatever the count's rounding.
namespace CellGrid
{
    constexpr double hair = 1.0e-9;

    inline double cellOf (double cells) noexcept { return std::floor (cells + hair); }

    // A track's clock: cells (sub-steps) per quarter note.
    inline double cellsPerBeatOf (const TrackData& track) noexcept
    {
        return (double) track.density * (4.0 / (double) track.resolution);
    }
}
