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

    // How far off a host's beat may be, rounded to its ticks (960 a beat, or more).
    constexpr double beatRounding = 1.0 / 960.0;

    double nearestStep (double place) noexcept { return std::round (place * stepsPerBeat) / stepsPerBeat; }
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
    afterSeam = false;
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

    // No tempo in a report is 120 beats per minute.
    const auto hostBpm = position->getBpm();
    r.hasBpm = ! hostBpm || (*hostBpm >= lowestBpm && *hostBpm <= highestBpm);
    r.bpm = r.hasBpm ? hostBpm.orFallback (120.0) : bpm;

    if (const auto sig = position->getTimeSignature(); sig && sig->numerator > 0 && sig->denominator > 0)
    {
        r.hasSignature = true;
        r.signature = *sig;
    }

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

    // A frame before the start beside no beat, or beside a beat at or past the start (an LV2
    // host's pre-roll, where its bar and beat say little): the beat it stands for, as a host
    // with beats would give it.
    const auto frame = position->getTimeInSamples();
    const bool frameBeforeTheStart = frame && *frame < 0 && ! (ppq && *ppq < 0.0);
    if (ppq && std::abs (*ppq) <= largestPlace && ! frameBeforeTheStart)
    {
        r.hasBeat = true;
        r.ppq = *ppq;
    }
    else if (frameBeforeTheStart)
    {
        const double place = (double) *frame * (r.bpm / 60.0) / sampleRate;
        if (place >= -largestPlace)
        {
            r.hasBeat = true;
            r.ppq = place;
        }
    }

    if (frame && *frame >= 0 && ! (ppq && *ppq < 0.0))
    {
        const double place = (double) *frame * (r.bpm / 60.0) / sampleRate;
        if (place <= largestPlace)
        {
            r.hasFrame = true;
            r.frame = *frame;
            r.framePlace = place;
        }
    }

    return r;
}

bool HostClock::hasPlace (const Report& r) const noexcept
{
    return r.hasBeat || r.hasFrame;
}

double HostClock::placeOf (const Report& r) const noexcept
{
    if (! r.hasBeat)
        return r.framePlace;

    // A beat rounded to ticks where the frame at the tempo places the host exactly.
    const double hostBeat = r.ppq + beatOffset;
    return r.hasFrame && std::abs (r.framePlace - hostBeat) <= driftAllowance ? r.framePlace : hostBeat;
}

double HostClock::runningPlaceOf (const Report& r) const noexcept
{
    // The host's own beat while it runs (the frame at the tempo is its place only where the
    // tempo has not changed since the song's start). A host that says it loops may report a
    // place past the loop's end before its transport wraps there: where the count already went
    // on from the loop's start, that place is the loop's start and as much again.
    const double place = r.hasBeat ? r.ppq + beatOffset : r.framePlace;
    const double length = r.loopEnd - r.loopStart;
    if (r.looping && beat >= r.loopStart && beat < r.loopEnd && place >= r.loopEnd && place < r.loopEnd + length)
        return place - length;
    return place;
}

bool HostClock::barHolds (juce::int64 bar, double place) const noexcept
{
    // Bars of the time signature's length from the song's start; a place within the tolerance
    // of a bar line may be in either bar.
    const double length = (double) signature.numerator * 4.0 / (double) signature.denominator;
    return (double) bar >= std::floor ((place - tolerance) / length) && (double) bar <= std::floor ((place + tolerance) / length);
}

HostClock::Verdict HostClock::judgeFrameAlone (const Report& r, bool tempoStepped) noexcept
{
    if (! expectsFrame)
        return Verdict::runsOn;

    if (r.frame != expectedFrame)
        return lastHadFrame && r.frame == lastFrame && lastSamples > 0 ? Verdict::stands : Verdict::moved;

    if (! tempoStepped)
    {
        // A bar that turned where only the frame at the tempo put it: the map was replaced.
        const bool told = barMayYetTell && r.hasBar && ! barHolds (r.bar, beat) && barHolds (r.bar, r.framePlace);
        if (! told && r.hasBar && ! barHolds (r.bar, r.framePlace))
            barMayYetTell = false;
        return told ? Verdict::remapped : Verdict::runsOn;
    }

    // The tempo stepped under running frames. With no bar the frame at the new tempo is the
    // place. A bar where the count goes on from the new tempo's start says the song's next
    // tempo began; one only where the frame at the new tempo lies, that the map was replaced;
    // where both fit, a later bar may still tell.
    if (! r.hasBar)
        return std::abs (r.framePlace - beat) > tolerance ? Verdict::remapped : Verdict::runsOn;

    const bool atCount = barHolds (r.bar, whereTheNewTempoBegan (r));
    const bool atFrame = barHolds (r.bar, r.framePlace);
    barMayYetTell = atCount && atFrame;
    return atFrame && ! atCount ? Verdict::remapped : Verdict::runsOn;
}

HostClock::Verdict HostClock::judge (const Report& r, bool tempoStepped) noexcept
{
    if (! hasPlace (r))
        return Verdict::runsOn;

    // The first place after a start that had none is taken whatever it says.
    if (! placed)
        return Verdict::moved;

    if (! r.hasBeat)
        return judgeFrameAlone (r, tempoStepped);

    const double place = runningPlaceOf (r);
    const bool repeated = lastHadBeat && r.ppq == lastPpq;
    const bool frameRepeats = r.hasFrame && lastHadFrame && r.frame == lastFrame && lastSamples > 0;
    const bool frameRunsOn = r.hasFrame && expectsFrame && r.frame == expectedFrame;

    // A count at or past the song's start never runs on to a place before it (a host's pre-roll
    // after it stood a few samples in), however close.
    const bool beforeTheStart = place < 0.0 && beat >= 0.0 && beat - place > oneSample();
    const bool near = ! beforeTheStart && std::abs (place - beat) <= tolerance;

    // A beat that repeats stands where the frame repeats too, where the host already stands, or
    // once the count has run past it; a beat alone that repeats within the tolerance may stand.
    if (repeated && (frameRepeats || standing || ! near))
        return Verdict::stands;

    if (near)
    {
        standingUnsure = repeated && ! r.hasFrame;
        return Verdict::runsOn;
    }

    // Elsewhere while the host runs on: its beats were mapped anew. Where its meter changed, it
    // counts them from bar lines of the new meter.
    const bool newMeter = r.hasSignature && hasLastSignature
                          && (r.signature.numerator != lastSignature.numerator || r.signature.denominator != lastSignature.denominator);
    const bool tempoChanged = r.hasBpm && tempoChangesInARow > 0;
    if (frameRunsOn || (! r.hasFrame && (tempoChanged || newMeter)))
        return newMeter ? Verdict::newMeter : Verdict::remapped;

    return Verdict::moved;
}

double HostClock::whereTheNewTempoBegan (const Report& r) const noexcept
{
    // The count ran at the old tempo since the new one began. Where the host sends a beat, that
    // beat tells where the new tempo began: on the step nearest that place, where the host's
    // beat (rounded to ticks) agrees, else at the host's beat. With no beat a song's tempo mark
    // is taken to lie on the whole beat the last block passed, else where this block starts.
    const double ratio = bpm / countBpm;
    if (! (countBpm > 0.0) || ratio == 1.0)
        return beat;

    if (r.hasBeat)
    {
        // The host's rounding, magnified by how little the tempo changed, must leave no doubt
        // which step it was.
        const double host = runningPlaceOf (r);
        const double found = (host - beat * ratio) / (1.0 - ratio);
        const double mark = nearestStep (found);
        const double doubt = beatRounding / std::abs (1.0 - ratio);
        return mark <= beat && std::abs (found - mark) <= doubt && doubt < 0.5 / stepsPerBeat ? mark + (beat - mark) * ratio : host;
    }

    const double mark = std::floor (beat);
    if (! (mark > lastBeat))
        return beat;
    return mark + (beat - mark) * ratio;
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
    countFrom (boundary - place <= oneSample() ? boundary : place);
}

void HostClock::startAt (const Report& r, int numSamples, bool fromAStop) noexcept
{
    const double place = hasPlace (r) ? placeOf (r) : 0.0;
    const double end = place + (double) numSamples * oneSample();

    // A call that runs up to the song's start (its beat rounded to ticks): the count reaches
    // beat 0 on a whole sample, and the pattern begins there.
    if (hasPlace (r) && place < 0.0 && std::abs (end) <= driftAllowance)
    {
        countStart = 0.0;
        countSamples = -numSamples;
        countBpm = bpm;
        beat = counted();
        startPlace = 0.0;
        return;
    }

    // Just after a stop, calls that end before the place where the host rested (within a few
    // cycles of it: a host whose calls run ahead of its transport, as Ardour's window, plays from
    // a cycle or two before it) run up to where the host begins: the first call that reaches that
    // place starts there.
    if (fromAStop && hasRested && hasPlace (r) && end < restedAt - 0.5 * oneSample()
        && restedAt - place <= 3.0 * (double) std::max (numSamples, lastSamples) * oneSample())
    {
        runningUp = true;
        countFrom (place);
        startPlace = place;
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

    // After a seam the count runs at the tempo the host reported at the loop's start.
    const double seamTempo = loopStartBpm > 0.0 ? loopStartBpm : runningBpm;

    // Each time the block's span reaches the loop's end, the rest of it plays from the loop's
    // start; the count goes on from the last of those places. A block that runs on from within
    // the loop to its end or past it (its host's calls lie ahead of its transport, which has not
    // wrapped yet) plays from the loop's start too.
    const double length = r.loopEnd - r.loopStart;
    double perSample = (runningBpm / 60.0) / sampleRate;
    double from = beat;
    int at = 0;
    if (ranOn && lastBeat >= r.loopStart && lastBeat < r.loopEnd && beat >= r.loopEnd && beat < r.loopEnd + length)
    {
        // The samples past the end, in the loop's start's tempo.
        from = r.loopStart + (beat - r.loopEnd) * seamTempo / ranBpm;
        perSample = (seamTempo / 60.0) / sampleRate;
        seams[numSeams++] = { 0, from, seamTempo };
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
        perSample = (seamTempo / 60.0) / sampleRate;
        from = past > 1.0e-6 ? r.loopStart + past * perSample : r.loopStart;
        seams[numSeams++] = { at, from, seamTempo };
    }

    if (numSeams > 0)
    {
        const auto& last = seams[numSeams - 1];
        countStart = last.place;
        countSamples = -last.sample;
        countBpm = last.bpm;
        seamPlace = last.place;
        seamBpm = last.bpm;
        afterSeam = true;
        samplesAfterSeam = -last.sample;
        // Where the frames go after a seam, the next report tells.
        expectsFrame = false;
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
        samplesAfterSeam += lastSamples;
    }
    ranBpm = countBpm;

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
    wentBackUnnamed = false;

    // The first report after a seam gives the tempo at the loop's start: the part after the
    // seam is counted at it.
    if (wasPlaying && playing && afterSeam && r.looping && r.hasBpm)
    {
        loopStartBpm = r.bpm;
        if (r.bpm != seamBpm)
        {
            countStart = seamPlace;
            countSamples = samplesAfterSeam;
            countBpm = r.bpm;
            beat = counted();
            tempoStepped = false;
        }
    }
    if (r.present || ! playing)
        afterSeam = false;

    Move move = Move::none;

    if (! playing)
    {
        beatOffset = 0.0;
        if (hasPlace (r))
        {
            countFrom (placeOf (r));
            hasRested = true;
            restedAt = beat;
        }
        placed = false;
        standing = false;
    }
    else if (! wasPlaying)
    {
        move = Move::started;
        beatOffset = 0.0;
        placed = hasPlace (r);
        startAt (r, numSamples, true);
        if (! r.hasFrame)
            expectsFrame = false;
        standing = false;
    }
    else
    {
        const bool wasRunningUp = runningUp;
        const auto verdict = judge (r, tempoStepped);
        switch (verdict)
        {
            case Verdict::moved:
                if (hasPlace (r))
                {
                    const double ranOnTo = beat;
                    beatOffset = 0.0;
                    startAt (r, numSamples, false);
                    wentBackUnnamed = ! r.looping && beat < ranOnTo;
                    placed = true;
                    move = Move::jumped;
                }
                break;

            case Verdict::remapped:
                placeAt (placeOf (r));
                move = Move::replaced;
                break;

            case Verdict::newMeter:
            {
                // The same place, counted from the new meter's bar lines: its beats are offset
                // from here on (by whole steps, where the host's rounding allows).
                const double offset = beat - r.ppq;
                beatOffset = std::abs (offset - nearestStep (offset)) <= driftAllowance ? nearestStep (offset) : offset;
                break;
            }

            case Verdict::stands:
            {
                // Where the host stood: the last block's place when its frame repeats, else the
                // beat it keeps repeating.
                const bool frameRepeats = r.hasFrame && lastHadFrame && r.frame == lastFrame;
                countFrom (frameRepeats ? lastBeat : placeOf (r));
                move = Move::stoodStill;
                break;
            }

            case Verdict::runsOn:
                if (tempoStepped && hasPlace (r) && (r.hasBeat || r.frame == expectedFrame))
                {
                    // The song's next tempo: counted from where it began.
                    const double place = whereTheNewTempoBegan (r);
                    if (place != beat)
                    {
                        countFrom (place);
                        move = Move::replaced;
                    }
                }
                else if (r.hasBeat && ! (lastHadBeat && r.ppq == lastPpq))
                {
                    catchUp (runningPlaceOf (r), numSamples);
                }
                break;
        }

        standing = verdict == Verdict::stands;

        // The run-up ends with the first call that reaches the place where the host rested: the
        // host begins where that call starts.
        if (wasRunningUp && runningUp && (move == Move::none || move == Move::replaced)
            && beat + (double) numSamples * oneSample() >= restedAt - 0.5 * oneSample())
        {
            runningUp = false;
            placeAt (beat);
            startPlace = beat;
            move = Move::jumped;
        }
    }
    if (! playing || move == Move::jumped || move == Move::stoodStill)
        runningUp = false;

    // Where the host begins inside its loop, the tempo there is the loop's start's.
    if ((move == Move::started || move == Move::jumped) && r.looping && r.hasBpm && beat >= r.loopStart
        && beat - r.loopStart < (double) std::max (numSamples, 1) * oneSample())
        loopStartBpm = r.bpm;
    if (! r.looping && r.present)
        loopStartBpm = 0.0;

    // The count runs on at this block's tempo from here.
    if (runningBpm != countBpm)
    {
        countStart = beat;
        countSamples = 0;
        countBpm = runningBpm;
    }

    if (r.hasFrame)
    {
        expectsFrame = true;
        expectedFrame = r.frame;
    }
    findSeams (r, numSamples, move == Move::none);

    lastSamples = numSamples;
    lastBeat = beat;

    lastHadFrame = r.hasFrame;
    lastFrame = r.frame;
    lastHadBeat = r.hasBeat;
    lastPpq = r.ppq;
    if (r.hasSignature)
    {
        hasLastSignature = true;
        lastSignature = r.signature;
    }

    return move;
}
