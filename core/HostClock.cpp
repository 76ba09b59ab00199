#include "HostClock.h"

#include <cmath>

namespace
{
    // Places beyond this many beats (years of music) are not taken: the count could not move on
    // from them in double precision.
    constexpr double largestPlace = 1.0e9;

    // How far a tempo may be pulled off the host's to bring the count back, as a fraction.
    constexpr double largestPull = 0.1;

    bool isWhole (double value) noexcept { return value == std::floor (value); }
}

void HostClock::setSampleRate (double newSampleRate) noexcept
{
    if (std::isfinite (newSampleRate) && newSampleRate > 0.0)
        sampleRate = newSampleRate;
}

double HostClock::wholeBeatOf (double place) noexcept
{
    const double nearest = std::round (place);
    return std::abs (place - nearest) <= tolerance ? nearest : std::floor (place);
}

HostClock::Report HostClock::readReport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) const noexcept
{
    Report r;
    if (! position)
        return r;

    r.present = true;
    r.playing = position->getIsPlaying();

    const auto hostBpm = position->getBpm();
    r.hasBpm = ! hostBpm || (std::isfinite (*hostBpm) && *hostBpm > 0.0);
    r.bpm = hostBpm.orFallback (120.0);

    if (const auto sig = position->getTimeSignature(); sig && sig->numerator > 0 && sig->denominator > 0)
        r.signature = *sig;

    if (const auto bar = position->getBarCount())
    {
        r.hasBar = true;
        r.bar = *bar;
    }

    // A place before the start is no place: its beat, and a frame beside it (JUCE's VST3 wrapper
    // gives 0 for a time before the start), are not used.
    const auto ppq = position->getPpqPosition();
    if (ppq && ! (*ppq >= 0.0))
        return r;

    if (ppq && *ppq <= largestPlace)
    {
        r.hasPpq = true;
        r.ppq = *ppq;
    }

    const double tempo = r.hasBpm ? r.bpm : bpm;
    if (const auto frame = position->getTimeInSamples(); frame && *frame >= 0)
    {
        const double place = (double) *frame * (tempo / 60.0) / sampleRate;
        if (place <= largestPlace)
        {
            r.hasFrame = true;
            r.frame = *frame;
            r.framePlace = place;
        }
    }

    // A beat beside a bar is read in more than one way: the frame places the host better.
    if (r.hasPpq && ! (r.hasBar && r.hasFrame))
    {
        r.hasPlace = true;
        r.place = r.ppq;
    }
    else if (r.hasFrame)
    {
        r.hasPlace = true;
        r.place = r.framePlace;
    }

    return r;
}

HostClock::Verdict HostClock::judgeFrame (const Report& r) const noexcept
{
    if (! r.hasFrame || ! expectsFrame)
        return Verdict::none;

    if (r.frame == expectedFrame)
        return Verdict::runsOn;

    if (lastHadFrame && r.frame == lastFrame && lastSamples > 0)
        return Verdict::stands;

    return Verdict::moved;
}

HostClock::Verdict HostClock::judgeBeat (const Report& r, double advance) const noexcept
{
    if (! r.hasPpq || ! placed)
        return Verdict::none;

    if (! r.hasBar)
    {
        if (lastHadPpq && r.ppq == lastPpq && advance > tolerance)
            return Verdict::stands;

        return std::abs (r.ppq - beat) <= tolerance ? Verdict::runsOn : Verdict::moved;
    }

    if (r.hasFrame)
        return Verdict::none;

    // The running beat, or the beat within the bar counted from 0 or from 1; a whole beat may
    // be the one the host last passed.
    const double barStart = (double) r.bar * (double) r.signature.numerator;
    const bool whole = isWhole (r.ppq);
    for (const double candidate : { r.ppq, barStart + r.ppq, barStart + r.ppq - 1.0 })
    {
        const double ahead = beat - candidate;
        if (std::abs (ahead) <= tolerance || (whole && ahead >= 0.0 && ahead < 1.0 + tolerance))
            return Verdict::runsOn;
    }

    return Verdict::moved;
}

void HostClock::catchUp (double hostBeat, int numSamples) noexcept
{
    const double drift = hostBeat - beat;
    const double allowance = tempoChangesInARow >= 2 ? rampAllowance : driftAllowance;
    if (std::abs (drift) <= allowance || numSamples < 1)
        return;

    // Over this block, as far as the pull allows: the count stays continuous and moves forward.
    const double pull = juce::jlimit (-largestPull * bpm, largestPull * bpm,
                                      drift * 60.0 * sampleRate / (double) numSamples);
    runningBpm = bpm + pull;
}

void HostClock::countFrom (double place) noexcept
{
    beat = place;
    countStart = place;
    countSamples = 0;
}

HostClock::Move HostClock::read (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int numSamples) noexcept
{
    // The count, and the frame the host should be at, move on by the last block.
    const bool wasPlaying = playing;
    if (wasPlaying && lastSamples > 0)
    {
        countSamples += lastSamples;
        beat = counted();
        expectedFrame += lastSamples;
    }
    const double advance = beat - lastBeat;

    const auto r = readReport (position);
    if (r.present)
    {
        if (r.hasBpm)
        {
            tempoChangesInARow = r.bpm != lastReportedBpm ? tempoChangesInARow + 1 : 0;
            lastReportedBpm = r.bpm;
            bpm = r.bpm;
        }
        signature = r.signature;
        playing = r.playing;
    }
    runningBpm = bpm;

    Move move = Move::none;

    if (! playing)
    {
        if (r.hasPlace)
            countFrom (r.place);
        placed = false;
    }
    else if (! wasPlaying)
    {
        move = Move::started;
        placed = r.hasPlace;
        countFrom (r.hasPlace ? r.place : 0.0);
        if (! r.hasFrame)
            expectsFrame = false;
    }
    else
    {
        const auto byFrame = judgeFrame (r);
        const auto byBeat = judgeBeat (r, advance);
        auto either = [&] (Verdict v) { return byFrame == v || byBeat == v; };

        Verdict verdict = Verdict::runsOn;
        if (either (Verdict::runsOn))
            verdict = Verdict::runsOn;
        else if (either (Verdict::moved))
            verdict = Verdict::moved;
        else if (either (Verdict::stands))
            verdict = Verdict::stands;
        else if (r.hasPlace && ! placed)
            verdict = Verdict::moved;  // the first place after a start that had none

        switch (verdict)
        {
            case Verdict::moved:
                if (r.hasPlace)
                {
                    countFrom (r.place);
                    placed = true;
                    move = Move::jumped;
                }
                break;

            case Verdict::stands:
                countFrom (lastBeat);
                move = Move::stoodStill;
                break;

            default:
                if (r.hasPpq && ! r.hasBar && placed)
                    catchUp (r.ppq, numSamples);
                break;
        }
    }

    // The count runs on at this block's tempo from here.
    if (runningBpm != countBpm)
    {
        countStart = beat;
        countSamples = 0;
        countBpm = runningBpm;
    }

    lastSamples = numSamples;
    lastBeat = beat;

    if (r.hasFrame)
    {
        expectsFrame = true;
        expectedFrame = r.frame;
    }

    lastHadFrame = r.hasFrame;
    lastFrame = r.frame;
    lastHadPpq = r.hasPpq;
    lastPpq = r.ppq;

    return move;
}
