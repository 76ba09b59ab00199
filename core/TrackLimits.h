#pragma once

#include "TrackData.h"

#include <algorithm>
#include <cmath>

// Pattern values from outside (state blocks, pattern files) are stored as given and kept in range
// where they are played. The render copy of the pattern passes through here: a NaN or an infinity
// becomes the field's default, so no level, time shift or shuffle offset can be non-finite, and a
// step plays at most maxRatchet sub-hits, so one step cannot flood a block with MIDI events.
// Lengths, densities and resolutions out of range are left to TrackData::isPlayable (silence).
namespace TrackLimits
{
    constexpr int maxRatchet = 16;

    inline float finiteOr (float value, float fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    inline void keepPlayable (TrackData& track) noexcept
    {
        const TrackData defaults;
        const TrackStep defaultStep;

        track.shuffleAmount = finiteOr (track.shuffleAmount, defaults.shuffleAmount);
        track.nudgeMs = finiteOr (track.nudgeMs, defaults.nudgeMs);
        track.velocityScale = finiteOr (track.velocityScale, defaults.velocityScale);
        track.velocityMin = finiteOr (track.velocityMin, defaults.velocityMin);
        track.velocityMax = finiteOr (track.velocityMax, defaults.velocityMax);
        track.humanize = finiteOr (track.humanize, defaults.humanize);

        for (auto& step : track.steps)
        {
            step.velocity = finiteOr (step.velocity, defaultStep.velocity);
            step.probability = finiteOr (step.probability, defaultStep.probability);
            step.ratchet = std::min (step.ratchet, maxRatchet);
        }
    }

    inline void keepPlayable (PatternTracks& tracks) noexcept
    {
        for (auto& track : tracks)
            keepPlayable (track);
    }
}
