#include "HostClock.h"

#include <cmath>

namespace
{
    // Places beyond this many beats (years of music) are not taken: the count could not move on
    // from them in double precision.
    constexpr double largestPlace = 1.0e9;

    // How far a tempo may be pulled off the host's to bring the count back, as a fraction.
    constexpr double largestPull = 0.1;

    // Steps lie on eighths of a beat (or on quarters, a subset).
    constexpr double stepsPerBeat = 8.0;

    bool isWhole (double value) noexcept { return value == std::floor (value); }
}

void HostClock::setSampleRate (double newSampleRate) noexcept
{
    if (! (std::isfinite (newSampleRate) && newSampleRate > 0.0))
        return;

    // What was counted at the old rate stays counted, the last block's samples with it.
    if (playing && lastSamples > 0)
    {
        countSamples += lastSamples;
        beat = counted();
        expectedFrame += lastSamples;
        lastSamples = 0;
    }
    countStart = counted();
    countSamples = 0;
    sampleRate = newSampleRate;
}

double HostClock::wholeBeatOf (double place) noexcept
{
    const double nearest = std::round (place);
    return std::abs (place - nearest) <= tolerance ? nearest : std::floor (place);
}

HostClock::Verdict HostClock::decide (FrameSays frame, BeatSays beat, BarSays bar) noexcept
{
    using F = FrameSays;
    using B = BeatSays;

    switch (frame)
    {
        // Only a beat, or nothing: a beat stuck past the count stands.
        case F::nothing:
            return beat == B::stuck   ? Verdict::stands
                 : beat == B::differs ? Verdict::moved
                                      : Verdict::runsOn;

        // The frames run on: a beat elsewhere means the tempo changed under them (the host keeps
        // its sample position and maps its beats anew); a beat that does not move means nothing.
        // With no beat, a bar at the frame's place at the tempo, and not at the count's, says the
        // same.
        case F::runsOn:
            return beat == B::differs || bar == BarSays::atFrameTempo ? Verdict::remapped : Verdict::runsOn;

        // The same with a new tempo. A beat that runs on, or a bar that does, says the song's
        // next tempo began (the count goes on through it); a beat or bar elsewhere says the map
        // was replaced; with neither to say, the frame at the new tempo is the place.
        case F::newTempo:
            if (beat != B::nothing)
                return beat == B::differs ? Verdict::remapped : Verdict::runsOn;
            return bar == BarSays::runsOn || bar == BarSays::neither ? Verdict::runsOn : Verdict::remapped;

        // The frame stands: so does the host, unless its beat runs on (frames that never move)
        // or moved elsewhere.
        case F::repeats:
            return beat == B::runsOn  ? Verdict::runsOn
                 : beat == B::differs ? Verdict::moved
                                      : Verdict::stands;

        // The frame moved: a beat that runs on overrules it.
        case F::moved:
            return beat == B::runsOn ? Verdict::runsOn : Verdict::moved;
    }

    return Verdict::runsOn;
}

HostClock::Report HostClock::readReport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) const noexcept
{
    Report r;
    if (! position)
        return r;

    r.present = true;
    r.playing = position->getIsPlaying();

    // No tempo in a report is 120 beats per minute.
    const auto hostBpm = position->getBpm();
    r.hasBpm = ! hostBpm || (*hostBpm >= lowestBpm && *hostBpm <= highestBpm);
    r.bpm = r.hasBpm ? hostBpm.orFallback (120.0) : bpm;

    if (const auto sig = position->getTimeSignature(); sig && sig->numerator > 0 && sig->denominator > 0)
        r.signature = *sig;

    if (const auto bar = position->getBarCount())
    {
        r.hasBar = true;
        r.bar = *bar;
    }

    if (const auto loop = position->getLoopPoints(); loop && position->getIsLooping())
    {
        // A loop of at least a 64th of a beat, within the places the count takes.
        r.looping = std::isfinite (loop->ppqStart) && std::isfinite (loop->ppqEnd) && std::abs (loop->ppqStart) <= largestPlace
                    && std::abs (loop->ppqEnd) <= largestPlace && loop->ppqEnd - loop->ppqStart >= tolerance;
        r.loopStart = loop->ppqStart;
        r.loopEnd = loop->ppqEnd;
    }

    // A beat that is not finite is no place. A beat before the start is a place (a host's pre-roll
    // runs up to its start), but the frame beside it is not: VST3 hosts give 0 there.
    const auto ppq = position->getPpqPosition();
    if (ppq && ! std::isfinite (*ppq))
        return r;

    const bool beforeTheStart = ppq && *ppq < 0.0;
    if (ppq && std::abs (*ppq) <= largestPlace)
    {
        r.hasPpq = true;
        r.ppq = *ppq;
    }
    else if (const auto frame = position->getTimeInSamples(); ! ppq && frame && *frame < 0)
    {
        // A frame before the start and no beat (an LV2 host's pre-roll): the beat it stands
        // for, as a host with beats would give it.
        const double place = (double) *frame * (r.bpm / 60.0) / sampleRate;
        if (place >= -largestPlace)
        {
            r.hasPpq = true;
            r.ppq = place;
        }
    }

    if (const auto frame = position->getTimeInSamples(); frame && *frame >= 0 && ! beforeTheStart)
    {
        const double place = (double) *frame * (r.bpm / 60.0) / sampleRate;
        if (place <= largestPlace)
        {
            r.hasFrame = true;
            r.frame = *frame;
            r.framePlace = place;
        }
    }

    if (r.hasPpq && r.hasBar && ! r.hasFrame)
    {
        // Beside a bar: the running beat, or else the beat within that bar.
        const double barStart = (double) r.bar * (double) r.signature.numerator;
        r.hasPlace = true;
        r.place = r.ppq >= barStart - tolerance ? r.ppq : barStart + r.ppq;
    }
    else if (r.hasPpq && ! r.hasBar)
    {
        // A beat rounded to ticks where the frame at the tempo places the host exactly.
        r.hasPlace = true;
        r.place = r.hasFrame && std::abs (r.framePlace - r.ppq) <= driftAllowance ? r.framePlace : r.ppq;
    }
    else if (r.hasFrame)
    {
        r.hasPlace = true;
        r.place = r.framePlace;
    }

    return r;
}

HostClock::FrameSays HostClock::judgeFrame (const Report& r, bool tempoStepped) const noexcept
{
    if (! r.hasFrame || ! expectsFrame || framesStandStill)
        return FrameSays::nothing;

    if (r.frame == expectedFrame)
        return tempoStepped && std::abs (r.framePlace - beat) > tolerance ? FrameSays::newTempo : FrameSays::runsOn;

    if (lastHadFrame && r.frame == lastFrame && lastSamples > 0)
        return FrameSays::repeats;

    return FrameSays::moved;
}

HostClock::BeatSays HostClock::judgeBeat (const Report& r) const noexcept
{
    if (! r.hasPpq || ! placed || (r.hasBar && r.hasFrame))
        return BeatSays::nothing;

    // A count at or past the song's start never runs on to a place before it (a host's pre-roll
    // after it stood a few samples in), however close.
    if (r.ppq < 0.0 && beat >= 0.0 && beat - r.ppq > (bpm / 60.0) / sampleRate)
        return BeatSays::differs;

    // The running beat; beside a bar also the beat within the bar counted from 0 or from 1, where
    // a whole beat may be the one the host last passed.
    bool runsOn = false;
    if (! r.hasBar)
    {
        runsOn = std::abs (r.ppq - beat) <= tolerance;
    }
    else
    {
        const double barStart = (double) r.bar * (double) r.signature.numerator;
        const bool whole = isWhole (r.ppq);
        for (const double candidate : { r.ppq, barStart + r.ppq, barStart + r.ppq - 1.0 })
        {
            const double ahead = beat - candidate;
            runsOn = runsOn || std::abs (ahead) <= tolerance || (whole && ahead >= 0.0 && ahead < 1.0 + tolerance);
        }
    }

    const bool repeated = lastHadPpq && r.ppq == lastPpq && r.hasBar == lastHadBar && r.bar == lastBar;
    if (repeated)
        return runsOn && ! standing ? BeatSays::repeats : BeatSays::stuck;

    return runsOn ? BeatSays::runsOn : BeatSays::differs;
}

bool HostClock::barHolds (juce::int64 bar, double place) const noexcept
{
    // Bars of the time signature's length from the song's start; a place within the tolerance
    // of a bar line may be in either bar.
    const double length = (double) signature.numerator;
    return (double) bar >= std::floor ((place - tolerance) / length) && (double) bar <= std::floor ((place + tolerance) / length);
}

HostClock::BarSays HostClock::judgeBar (const Report& r, bool tempoStepped) const noexcept
{
    if (! r.hasBar || ! r.hasFrame || r.hasPpq || ! placed)
        return BarSays::nothing;

    const bool atCount = barHolds (r.bar, beat);
    const bool atFrameTempo = barHolds (r.bar, r.framePlace);
    if (atCount && atFrameTempo)
    {
        // Both fit. At a step of the tempo (hosts tell it in the block after the one it came in),
        // a song's tempo marks lie on beats: the next tempo began if the last block passed a
        // whole beat, else the map was replaced.
        if (! tempoStepped)
            return BarSays::runsOn;
        return std::floor (beat) > lastBeat ? BarSays::runsOn : BarSays::atFrameTempo;
    }

    if (atCount)
        return BarSays::runsOn;
    if (atFrameTempo && (tempoStepped || barMayYetTell))
        return BarSays::atFrameTempo;
    return BarSays::neither;
}

double HostClock::placeOfNewTempo (double newBpm) const noexcept
{
    // The song's next tempo began on the whole beat the last block passed (tempo marks lie on
    // beats), else where this block starts: from there the count runs at it.
    const double mark = std::floor (beat);
    if (! (mark > lastBeat) || ! (countBpm > 0.0))
        return beat;
    return mark + (beat - mark) * newBpm / countBpm;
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

void HostClock::placeAt (double place) noexcept
{
    // A place less than a sample before a step lies on it.
    const double boundary = std::ceil (place * stepsPerBeat) / stepsPerBeat;
    countFrom (boundary - place <= (bpm / 60.0) / sampleRate ? boundary : place);
}

void HostClock::startAt (const Report& r, int numSamples) noexcept
{
    const double place = r.hasPlace ? r.place : 0.0;
    const double oneSample = (bpm / 60.0) / sampleRate;
    const double end = place + (double) numSamples * oneSample;

    // A call that runs up to the place where the host begins: its run-up before the song's
    // start (its beat rounded to ticks), or the first part of a cycle split there (shorter than
    // the call before it, and ending on a step).
    bool runUp = false;
    double upTo = 0.0;
    if (r.hasPlace && place < 0.0 && std::abs (end) <= driftAllowance)
    {
        runUp = true;
    }
    else if (r.hasPlace && numSamples > 0 && numSamples < lastSamples)
    {
        upTo = std::round (end * stepsPerBeat) / stepsPerBeat;
        runUp = std::abs (end - upTo) <= oneSample && upTo > place;
    }

    if (runUp)
    {
        // A run-up before the song's start counts whole samples up to its beat 0, where the
        // host's song begins; a split cycle goes on with the host's own count, which places
        // the steps from there on as its timeline does.
        countStart = place < 0.0 ? upTo : place;
        countSamples = place < 0.0 ? -numSamples : 0;
        countBpm = bpm;
        beat = counted();
        startPlace = upTo;
        return;
    }

    placeAt (place);
    startPlace = beat;
}

void HostClock::findSeams (const Report& r, int numSamples, bool ranOn) noexcept
{
    numSeams = 0;
    if (! r.looping || ! playing || numSamples < 1)
        return;

    // Each time the block's span reaches the loop's end, the rest of it plays from the loop's
    // start; the count goes on from the last of those places. A block that runs on from within
    // the loop to its end or past it (its host's calls lie ahead of its transport, which has not
    // wrapped yet) plays from the loop's start too.
    const double perSample = (runningBpm / 60.0) / sampleRate;
    const double length = r.loopEnd - r.loopStart;
    double from = beat;
    int at = 0;
    if (ranOn && lastBeat >= r.loopStart && lastBeat < r.loopEnd && beat >= r.loopEnd && beat < r.loopEnd + length)
    {
        from = r.loopStart + (beat - r.loopEnd);
        seams[numSeams++] = { 0, from };
    }
    while (numSeams < maxSeams && from < r.loopEnd)
    {
        // The first sample at or past the loop's end, and how far past it that sample lies (a
        // loop's end on a sample is the loop's start exactly there).
        const double toTheEnd = (r.loopEnd - from) / perSample;
        const double samples = std::ceil (toTheEnd - 1.0e-6);
        if (at + samples >= (double) numSamples)
            break;

        const double past = samples - toTheEnd;
        at += (int) samples;
        from = past > 1.0e-6 ? r.loopStart + past * perSample : r.loopStart;
        seams[numSeams++] = { at, from };
    }

    if (numSeams > 0)
    {
        countStart = seams[numSeams - 1].place;
        countSamples = -seams[numSeams - 1].sample;
        countBpm = runningBpm;
        expectedFrameShift = -(juce::int64) std::llround ((double) numSeams * length / perSample);
    }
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
    runOnBeat = beat;

    const auto r = readReport (position);
    bool tempoStepped = false;
    if (r.present)
    {
        if (r.hasBpm)
        {
            // A tempo that changes block after block is a ramp; a change after none, a step. The
            // first tempo a host sends is no change.
            const bool changed = hasReportedBpm && r.bpm != lastReportedBpm;
            tempoStepped = changed && tempoChangesInARow == 0;
            tempoChangesInARow = changed ? tempoChangesInARow + 1 : 0;
            lastReportedBpm = r.bpm;
            hasReportedBpm = true;
            bpm = r.bpm;
        }
        signature = r.signature;
        playing = r.playing;
    }
    else
    {
        // A block without a report ends a run of changed tempos.
        tempoChangesInARow = 0;
    }
    runningBpm = bpm;
    standingUnsure = false;

    Move move = Move::none;

    if (! playing)
    {
        if (r.hasPlace)
            countFrom (r.place);
        placed = false;
        standing = false;
    }
    else if (! wasPlaying)
    {
        move = Move::started;
        placed = r.hasPlace;
        startAt (r, numSamples);
        if (! r.hasFrame)
            expectsFrame = false;
        standing = false;
    }
    else
    {
        const auto byFrame = judgeFrame (r, tempoStepped);
        const auto byBeat = judgeBeat (r);
        const auto byBar = judgeBar (r, tempoStepped);

        // The first place after a start that had none is taken whatever the units say.
        const auto verdict = r.hasPlace && ! placed ? Verdict::moved : decide (byFrame, byBeat, byBar);

        // A bar that fitted both readings of a tempo step may tell later; one that fits only the
        // count's has told.
        if (tempoStepped && verdict == Verdict::runsOn)
            barMayYetTell = byBar == BarSays::runsOn && barHolds (r.bar, r.framePlace);
        else if (verdict != Verdict::runsOn || (byBar == BarSays::runsOn && ! barHolds (r.bar, r.framePlace)))
            barMayYetTell = false;

        // Frames that stay put while the beat runs on say nothing from now on.
        if (byFrame == FrameSays::repeats && byBeat == BeatSays::runsOn && r.ppq - lastPpq > 0.5 * (beat - lastBeat))
            framesStandStill = true;

        switch (verdict)
        {
            case Verdict::moved:
                if (r.hasPlace)
                {
                    startAt (r, numSamples);
                    placed = true;
                    move = Move::jumped;
                }
                break;

            case Verdict::remapped:
                placeAt (r.place);
                move = Move::replaced;
                break;

            case Verdict::stands:
                // Where the host stood: the last block's place when its frame repeats, else the
                // beat it keeps repeating.
                countFrom (byFrame == FrameSays::repeats ? lastBeat : r.place);
                move = Move::stoodStill;
                break;

            case Verdict::runsOn:
                standingUnsure = byBeat == BeatSays::repeats && byFrame == FrameSays::nothing;
                if (tempoStepped && (byFrame == FrameSays::runsOn || byFrame == FrameSays::newTempo))
                {
                    // The song's next tempo, under frames that run on: from where it began.
                    const double place = placeOfNewTempo (bpm);
                    if (place != beat)
                    {
                        countFrom (place);
                        move = Move::replaced;
                    }
                }
                else if (byBeat == BeatSays::runsOn && ! r.hasBar)
                {
                    catchUp (r.ppq, numSamples);
                }
                break;
        }

        standing = verdict == Verdict::stands;
    }

    // The count runs on at this block's tempo from here.
    if (runningBpm != countBpm)
    {
        countStart = beat;
        countSamples = 0;
        countBpm = runningBpm;
    }

    expectedFrameShift = 0;
    findSeams (r, numSamples, move == Move::none);

    lastSamples = numSamples;
    lastBeat = beat;

    if (r.hasFrame)
    {
        expectsFrame = true;
        expectedFrame = r.frame;
    }
    expectedFrame += expectedFrameShift;

    lastHadFrame = r.hasFrame;
    lastFrame = r.frame;
    lastHadPpq = r.hasPpq;
    lastPpq = r.ppq;
    lastHadBar = r.hasBar;
    lastBar = r.bar;

    return move;
}
