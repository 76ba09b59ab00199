#include "HostReport.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
    // Places beyond this many beats (years of music) are not taken.
    constexpr double largestPlace = 1.0e9;

    // Steps lie on eighths of a beat (or on quarters, a subset).
    constexpr double stepsPerBeat = 8.0;

    bool plausible (double place) noexcept { return std::isfinite (place) && std::abs (place) <= largestPlace; }

    // Whether a value came as a float (it is one), and a float's step there.
    bool isFloat (double x) noexcept { return (double) (float) x == x; }
    double floatStep (double x) noexcept
    {
        const auto f = std::abs ((float) x);
        return (double) (std::nextafter (f, std::numeric_limits<float>::infinity()) - f);
    }
}

int HostReport::simplestDenominator (double x, double tolerance, int most) noexcept
{
    // The continued fraction of the interval around x's fractional part, ended at the first term
    // that the interval holds a whole number for.
    const double f = x - std::floor (x);
    if (! (tolerance >= 0.0) || f <= tolerance || 1.0 - f <= tolerance)
        return 1;

    double lo = f - tolerance, hi = f + tolerance;
    juce::int64 h1 = 1, h0 = 0, k1 = 0, k0 = 1;
    for (int i = 0; i < 64; ++i)
    {
        const double top = std::ceil (lo);
        if (top <= hi)
        {
            const auto k = (juce::int64) top * k1 + k0;
            return k <= most ? (int) k : 0;
        }
        const double a = std::floor (lo);
        const auto h = (juce::int64) a * h1 + h0, k = (juce::int64) a * k1 + k0;
        if (k > most)
            return 0;
        h0 = h1;
        k0 = k1;
        h1 = h;
        k1 = k;
        const double nextLo = 1.0 / (hi - a), nextHi = 1.0 / (lo - a);
        if (! (std::isfinite (nextLo) && std::isfinite (nextHi)))
            return 0;
        lo = nextLo;
        hi = nextHi;
    }
    return 0;
}

double HostReport::precisionOf (double beat, bool hasBarStart, double barStart, double beatsPerQuarter) const noexcept
{
    // A double after a host's own arithmetic; half a float's step for a beat sent as a float, or
    // for a beat within the bar sent as one (the LV2 client's place is the bar's start and that
    // beat, counted in the meter's beats: Ardour's part of a beat is a quarter note's, so in
    // meters of eighths a float's step there is that many quarter notes, not half as many).
    double precision = std::abs (beat) * 0x1p-44 + 1.0e-12;
    if (isFloat (beat))
        precision = std::max (precision, 0.5 * floatStep (beat) + 1.0e-12);
    if (hasBarStart && beat >= barStart)
    {
        const double inBar = beat - barStart;
        if (isFloat (inBar))
            precision = std::max (precision, 0.5 * floatStep (inBar) + 1.0e-12);
        if (beatsPerQuarter > 1.0)
            precision = std::max (precision, 0.5 * floatStep (inBar * beatsPerQuarter) + 1.0e-12);
    }
    return precision;
}

bool HostReport::everyRecentBeatLiesOn (int grid) const noexcept
{
    // (within three times a beat's precision: Ardour works out the beat within the bar that its
    // LV2 host sends in floats, up to 1.3 float steps off its ticks)
    for (int i = 0; i < state.numRecentBeats; ++i)
    {
        const double ticks = state.recent[i] * grid;
        if (std::abs (ticks - std::round (ticks)) > 3.0 * state.recentPrecision[i] * grid)
            return false;
    }
    return true;
}

void HostReport::findGrid (double beat, double precision) noexcept
{
    state.recent[state.nextRecent] = beat;
    state.recentPrecision[state.nextRecent] = precision;
    state.nextRecent = (state.nextRecent + 1) % State::numRecent;
    state.numRecentBeats = std::min (state.numRecentBeats + 1, State::numRecent);

    if (state.grid != 0 && everyRecentBeatLiesOn (state.grid))
        return;

    // The least common multiple of the recent beats' simplest denominators (a float's imprecision
    // can make a beat's simplest fraction another one: a denominator that would take the multiple
    // past the finest grid is passed over), where every recent beat lies on it; the fractions
    // within a beat's precision first, then within three times it (as the grid is judged).
    juce::int64 grid = 0;
    for (const double widen : { 1.0, 3.0 })
    {
        grid = 1;
        for (int i = 0; i < state.numRecentBeats; ++i)
        {
            const int q = simplestDenominator (state.recent[i], widen * state.recentPrecision[i], finestGrid);
            if (q == 0)
                continue;
            if (const auto multiple = std::lcm (grid, (juce::int64) q); multiple <= finestGrid)
                grid = multiple;
        }
        if (grid >= coarsestGrid && everyRecentBeatLiesOn ((int) grid))
            break;
        grid = 0;
    }
    // (a beat misread as a finer fraction takes the multiple finer than the ticks: the coarsest
    // grid under it that every recent beat lies on)
    if (grid >= coarsestGrid)
        for (juce::int64 p = 2; p <= grid / coarsestGrid; ++p)
            while (grid % p == 0 && grid / p >= coarsestGrid && everyRecentBeatLiesOn ((int) (grid / p)))
                grid /= p;

    // Where no fraction shows them (a float's steps near as large as the ticks: Ardour's beat
    // within a bar of eighths), the coarsest grid every recent beat lies on, looked for now and
    // then.
    if (grid < coarsestGrid && state.numRecentBeats >= 4 && --state.scanWait <= 0)
    {
        double loosest = 0.0;
        for (int i = 0; i < state.numRecentBeats; ++i)
            loosest = std::max (loosest, state.recentPrecision[i]);
        if (loosest >= 1.0e-9)
        {
            for (int g = coarsestGrid; g <= finestGrid && grid < coarsestGrid; ++g)
                if (everyRecentBeatLiesOn (g))
                    grid = g;
            state.scanWait = grid < coarsestGrid ? 8 : 0;
        }
    }
    state.grid = grid >= coarsestGrid ? (int) grid : 0;
}

HostReport::Reading HostReport::read (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double sampleRate,
                                      const Count& count) noexcept
{
    Reading r;
    if (! position)
        return r;

    r.present = true;
    r.playing = position->getIsPlaying();

    const auto hostBpm = position->getBpm();
    r.hasBpm = ! hostBpm || (*hostBpm >= lowestBpm && *hostBpm <= highestBpm);
    r.bpm = r.hasBpm ? hostBpm.orFallback (120.0) : state.bpm;
    r.tempoChanged = r.hasBpm && state.hasBpm && r.bpm != state.bpm;
    if (r.hasBpm)
    {
        state.bpm = r.bpm;
        state.hasBpm = true;
    }

    if (const auto sig = position->getTimeSignature(); sig && sig->numerator > 0 && sig->denominator > 0)
    {
        r.hasSignature = true;
        r.signature = *sig;
        r.meterChanged = state.hasSignature
                         && (sig->numerator != state.signature.numerator || sig->denominator != state.signature.denominator);

        // A host that rounds its beat within the bar in the meter's beats has ticks of another
        // note value under a new beat unit: the beats before say nothing of them, and its grid
        // is at most the coarser of the old one and the old one in the new unit until its beats
        // show it.
        if (r.meterChanged && sig->denominator != state.signature.denominator)
        {
            if (state.grid != 0)
            {
                const auto scaled = (juce::int64) state.grid * sig->denominator / state.signature.denominator;
                state.grid = (int) juce::jlimit ((juce::int64) coarsestGrid, (juce::int64) state.grid, scaled);
            }
            state.numRecentBeats = state.nextRecent = 0;
        }
        state.hasSignature = true;
        state.signature = *sig;
    }

    if (const auto bar = position->getBarCount())
    {
        r.hasBar = true;
        r.bar = *bar;
    }

    if (const auto barStart = position->getPpqPositionOfLastBarStart(); barStart && plausible (*barStart))
    {
        r.hasBarStart = true;
        r.barStart = *barStart;
    }

    if (const auto loop = position->getLoopPoints(); loop && position->getIsLooping())
    {
        r.looping = plausible (loop->ppqStart) && plausible (loop->ppqEnd) && loop->ppqEnd - loop->ppqStart >= 1.0 / 64.0;
        r.loopStart = loop->ppqStart;
        r.loopEnd = loop->ppqEnd;
    }

    const double tempoRate = r.bpm / 60.0 / sampleRate;
    const auto ppq = position->getPpqPosition();
    const bool beatUsable = ppq && plausible (*ppq);

    // A frame before the start beside no beat, or beside a beat at or past it (an LV2 host's
    // pre-roll, where its bar and beat say little): the beat it stands for.
    const auto frame = position->getTimeInSamples();
    const bool frameBeforeTheStart = frame && *frame < 0 && ! (beatUsable && *ppq < 0.0);
    bool fromFrame = false;
    if (frameBeforeTheStart)
    {
        const double beat = (double) *frame * tempoRate;
        if (beat >= -largestPlace)
        {
            r.hasBeat = fromFrame = true;
            r.sentBeat = beat;
        }
    }
    else if (beatUsable)
    {
        r.hasBeat = true;
        r.sentBeat = *ppq;
    }

    if (frame && *frame >= 0 && ! (beatUsable && *ppq < 0.0) && (double) *frame * tempoRate <= largestPlace)
    {
        r.hasFrame = true;
        r.frame = *frame;
    }

    if (r.hasBeat)
    {
        // (a bar with no start given starts where the bars of the meter in force put it)
        const bool knowsBarStart = r.hasBarStart || (r.hasBar && r.hasSignature);
        const double barStart = r.hasBarStart ? r.barStart
                                              : (double) r.bar * r.signature.numerator * 4.0 / r.signature.denominator;
        const double beatsPerQuarter = r.hasSignature ? (double) r.signature.denominator / 4.0 : 1.0;
        double error = precisionOf (r.sentBeat, knowsBarStart, barStart, beatsPerQuarter);
        if (! fromFrame)
        {
            findGrid (r.sentBeat, error);

            // A beat that stays while the frames run on: ticks at least that coarse.
            if (r.hasFrame && state.hasStay && r.sentBeat == state.stayBeat && r.frame > state.stayFrame)
            {
                state.stayError = std::max (state.stayError, (double) (r.frame - state.stayFrame) * tempoRate);
            }
            else if (! (state.hasStay && r.sentBeat == state.stayBeat))
            {
                state.hasStay = r.hasFrame;
                state.stayBeat = r.sentBeat;
                state.stayFrame = r.frame;
            }

            // (a move no rounding explains says nothing of it)
            if (count.runsOn && std::abs (r.sentBeat + beatOffset - count.ranTo) <= largestError)
                state.agreeing = std::abs (r.sentBeat + beatOffset - count.ranTo) <= error ? state.agreeing + 1 : 0;
            if (state.agreeing >= 2)
                error = error;
            else if (state.grid != 0)
                error = std::max (error, 1.0 / state.grid);
            else
                error = std::max (error, state.stayError);
        }
        r.error = std::min (error, largestError);

        // A meter counted anew under a bar that runs on: the same place, its bar line where the
        // count ran to it.
        const bool barRunsOn = state.hasBar && r.hasBar && (r.bar == state.bar || r.bar == state.bar + 1);
        const bool framesRunOn = ! r.hasFrame || (count.knowsFrame && r.frame == count.expectedFrame);
        if (r.meterChanged && barRunsOn && framesRunOn && count.runsOn && r.hasSignature
            && std::abs (r.sentBeat + beatOffset - count.ranTo) > r.error + count.margin)
        {
            const double barLength = (double) r.signature.numerator * 4.0 / (double) r.signature.denominator;
            const double barStart = r.hasBarStart ? r.barStart : (double) r.bar * barLength;
            const double inBar = juce::jlimit (0.0, barLength, r.sentBeat - barStart);
            // (a tempo that changed with the meter ran the bar's part at its own rate)
            double line = count.ranTo - inBar * (r.tempoChanged ? count.lastRate / tempoRate : 1.0);
            const double step = std::round (line * stepsPerBeat) / stepsPerBeat;
            if (std::abs (line - step) <= r.error)
                line = step;
            beatOffset = line - barStart;
        }
        r.beat = r.sentBeat + beatOffset;
    }

    state.hasBar = r.hasBar;
    state.bar = r.bar;
    return r;
}
