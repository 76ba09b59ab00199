#include "HostClock.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Places beyond this many beats (years of music) are not taken.
    constexpr double largestPlace = 1.0e9;

    // Places closer than this are one (beats).
    constexpr double hair = 1.0e-9;

    // Steps lie on eighths of a beat (or on quarters, a subset).
    constexpr double stepsPerBeat = 8.0;

    // The ticks hosts round their beats to, coarsest first (1920ths of a quarter note, or of an
    // eighth or a sixteenth where a host counts in the meter's beats), and how close to one a
    // beat must lie to be on it (a float's precision over a bar of several beats).
    constexpr int tickGrids[] = { 480, 960, 1920, 3840, 7680 };
    constexpr double onTickWithin = 1.0e-6;

    // A float's precision is taken for rounding up to this far (beats).
    constexpr double floatPrecisionCap = 1.0 / 3840.0;

    // How many samples of a rounding host's beats the rate they run at is read over (rule 4).
    constexpr juce::int64 rateSpan = 8192;

    // How many of its calls a host may run up to the place where it rested.
    constexpr int runUpCalls = 3;

    double nearestStep (double place) noexcept { return std::round (place * stepsPerBeat) / stepsPerBeat; }

    // A place a host may be at: finite, and within the places taken.
    bool plausible (double place) noexcept { return std::isfinite (place) && std::abs (place) <= largestPlace; }

}

void HostClock::setSampleRate (double newSampleRate) noexcept
{
    if (! (std::isfinite (newSampleRate) && newSampleRate > 0.0))
        return;

    // Beats stay where they are; what a sample is worth changes from the next call.
    lastRate *= sampleRate / newSampleRate;
    sampleRate = newSampleRate;
    rate = bpm / 60.0 / sampleRate;
    numPast = 0;
}

double HostClock::wholeBeatOf (double where) noexcept
{
    const double nearest = std::round (where);
    return std::abs (where - nearest) <= tolerance ? nearest : std::floor (where);
}

int HostClock::ticksOf (double beat) noexcept
{
    for (const int grid : tickGrids)
        if (std::abs (beat * grid - std::round (beat * grid)) <= onTickWithin * grid)
            return grid;
    return 0;
}

double HostClock::roundingOf (double beat) const noexcept
{
    // A beat on ticks, after one on ticks: the host rounds it to the finest ticks its last beats
    // lay on, by a tick at most (down or to the nearest). Off them, the beat is as exact as a
    // float (hosts that pass it through one).
    const int ticks = lastOnTicks || ! lastHadBeat ? ticksOf (beat) : 0;
    if (ticks == 0)
        return juce::jlimit (hair, floatPrecisionCap, std::abs (beat) * 0x1p-22);
    int finest = ticks;
    for (const int recent : recentTicks)
        finest = std::max (finest, recent);
    return 1.0 / (double) finest;
}

HostClock::Seam HostClock::getSeam (int index) const noexcept
{
    // Each pass's end lies one loop's length of samples after the one before; the first sample at
    // or past it plays from the loop's start, as far into it as that sample lies past the end.
    const double crossing = firstCrossing + (double) index * seamEvery;
    const double sample = std::max (0.0, std::ceil (crossing - 1.0e-6));
    const double over = sample - crossing;
    return { (int) sample, over > 1.0e-6 ? seamLoopStart + over * seamRate : seamLoopStart, seamRate * 60.0 * sampleRate };
}

HostClock::Report HostClock::readReport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) const noexcept
{
    Report r;
    if (! position)
        return r;

    r.present = true;
    r.playing = position->getIsPlaying();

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

    if (const auto barStart = position->getPpqPositionOfLastBarStart(); barStart && plausible (*barStart))
    {
        r.hasBarStart = true;
        r.barStart = *barStart;
    }

    if (const auto loop = position->getLoopPoints(); loop && position->getIsLooping())
    {
        r.looping = plausible (loop->ppqStart) && plausible (loop->ppqEnd) && loop->ppqEnd - loop->ppqStart >= tolerance;
        r.loopStart = loop->ppqStart;
        r.loopEnd = loop->ppqEnd;
    }

    const auto tempoRate = r.bpm / 60.0 / sampleRate;
    const auto ppq = position->getPpqPosition();
    const bool beatUsable = ppq && plausible (*ppq);

    // A frame before the start beside no beat, or beside a beat at or past it (an LV2 host's
    // pre-roll, where its bar and beat say little): the beat it stands for.
    const auto frame = position->getTimeInSamples();
    const bool frameBeforeTheStart = frame && *frame < 0 && ! (beatUsable && *ppq < 0.0);
    if (frameBeforeTheStart)
    {
        const double beat = (double) *frame * tempoRate;
        if (beat >= -largestPlace)
        {
            r.hasBeat = true;
            r.beat = beat;
        }
    }
    else if (beatUsable)
    {
        r.hasBeat = true;
        r.beat = *ppq;
    }

    if (frame && *frame >= 0 && ! (beatUsable && *ppq < 0.0) && (double) *frame * tempoRate <= largestPlace)
    {
        r.hasFrame = true;
        r.frame = *frame;
    }

    return r;
}

double HostClock::settle (double hostBeat, double rounding, double where, bool exact) noexcept
{
    // Where the host's true place can lie, seen from here: within its rounding of its beat.
    refineLo = hostBeat - rounding - where;
    refineHi = hostBeat + rounding - where;
    placeIsExact = exact;
    return where;
}

double HostClock::anchoredPlaceOf (const Report& r) const noexcept
{
    return anchor.place + (double) (r.frame - anchor.frame) * rate;
}

bool HostClock::anchored (const Report& r) const noexcept
{
    return r.hasFrame && anchor.known && anchor.bpm == bpm && anchor.offset == beatOffset;
}

double HostClock::startingPlaceOf (const Report& r, int numSamples) noexcept
{
    if (! r.hasBeat)
        return settle (0.0, 0.0, 0.0, false) + frameAtTempo (r);

    const double rounding = roundingOf (r.beat);
    auto near = [&] (double candidate) { return std::abs (candidate - r.beat) <= rounding; };

    // Frames at the tempo from a place known exactly (the song's start, in a song of one tempo).
    if (anchored (r) && near (anchoredPlaceOf (r)))
        return settle (r.beat, rounding, anchoredPlaceOf (r), true);
    if (r.hasFrame && near (frameAtTempo (r)))
        return settle (r.beat, rounding, frameAtTempo (r), true);

    // A call that runs up to the song's start reaches it with its last sample.
    const double runUp = -(double) numSamples * rate;
    if (r.beat < 0.0 && near (runUp))
        return settle (r.beat, rounding, runUp, true);

    return settle (r.beat, rounding, r.beat, rounding <= hair);
}

double HostClock::runningPlaceOf (const Report& r, double hostBeat, double ledTo, bool tempoChanged) noexcept
{
    const double rounding = roundingOf (r.beat);
    auto near = [&] (double candidate) { return std::abs (candidate - hostBeat) <= rounding; };

    // Frames at the tempo from a place known exactly: a place since this tempo began, the song's
    // start in a song of one tempo.
    if (anchored (r) && near (anchoredPlaceOf (r)))
        return settle (hostBeat, rounding, anchoredPlaceOf (r), true);
    if (r.hasFrame && beatOffset == 0.0 && near (frameAtTempo (r)))
        return settle (hostBeat, rounding, frameAtTempo (r), true);

    // A steady tempo: where the last call leads, moved only as far as the host's beats since
    // allow (each narrows the range where its true place can lie).
    const double reportedRate = bpm / 60.0 / sampleRate;
    if (! tempoChanged && std::abs (lastRate - reportedRate) <= 1.0e-12 * reportedRate && near (ledTo))
    {
        double lo = std::max (hostBeat - rounding - ledTo, refineLo);
        double hi = std::min (hostBeat + rounding - ledTo, refineHi);
        if (lo > hi)
        {
            lo = hostBeat - rounding - ledTo;
            hi = hostBeat + rounding - ledTo;
        }
        const double shift = juce::jlimit (lo, hi, 0.0);
        refineLo = lo - shift;
        refineHi = hi - shift;
        placeIsExact = placeIsExact && shift == 0.0 && numSeams == 0;
        return ledTo + shift;
    }

    // A new tempo, begun on a step of the last call: where that leads.
    if (tempoChanged && lastRate > 0.0 && reportedRate != lastRate && placed && lastSamples > 0)
    {
        const double ratio = reportedRate / lastRate;
        const double mark = nearestStep ((hostBeat - ledTo * ratio) / (1.0 - ratio));
        const double there = mark + (ledTo - mark) * ratio;
        if (mark >= lastPlace - hair && mark <= ledTo + hair && near (there))
            return settle (hostBeat, rounding, there, true);
    }

    return settle (hostBeat, rounding, hostBeat, rounding <= hair);
}

bool HostClock::framesStand (const Report& r) const noexcept
{
    // The frame the last call began at: as it said, or, where it said none, as the frames since.
    return r.hasFrame && lastSamples > 0
           && ((lastHadFrame && r.frame == lastFrame) || (expectsFrame && r.frame == expectedFrame - lastSamples));
}

bool HostClock::reachesTheRest (const Report& r, double from, int numSamples) const noexcept
{
    // By the host's frames where it sent them at rest and now; else by its beat, give or take its
    // rounding (both beats are rounded).
    if (r.hasFrame && restedFrame >= 0)
        return r.frame + numSamples >= restedFrame;
    const double slack = std::max (0.5 * rate, r.hasBeat ? roundingOf (r.beat) : 0.0);
    return from + (double) numSamples * rate >= restedAt - slack;
}

void HostClock::beginAt (double where) noexcept
{
    // The host begins here; a place less than a sample before a step begins at that step.
    const double boundary = std::ceil (where * stepsPerBeat) / stepsPerBeat;
    place = where;
    startPlace = boundary - where <= rate ? boundary : where;
}

HostClock::Move HostClock::begin (const Report& r, int numSamples, bool fromAStop) noexcept
{
    beatOffset = 0.0;
    numPast = 0;
    runSamples = 0;
    runningUp = false;

    // No place: from the song's start, until the host gives one.
    if (! r.hasBeat && ! r.hasFrame)
    {
        placed = false;
        place = startPlace = 0.0;
        return fromAStop ? Move::started : Move::none;
    }

    const double where = startingPlaceOf (r, numSamples);
    placed = true;

    // After a stop, a call that ends before the place where the host rested (within a few of its
    // calls) runs up to it.
    if (fromAStop && hasRested && ! reachesTheRest (r, where, numSamples)
        && restedAt - where <= (double) runUpCalls * (double) std::max (numSamples, lastSamples) * rate)
    {
        runningUp = true;
        place = where;
        startPlace = where;
        return Move::started;
    }

    beginAt (where);
    return fromAStop ? Move::started : Move::jumped;
}

int HostClock::pastBefore (int from, juce::int64 span) const noexcept
{
    // The latest reported beat at least `span` samples before the one at `from` (back to the
    // earliest of the run), or -1.
    const juce::int64 at = from < 0 ? runSamples : past[from].at;
    const int newest = from < 0 ? 1 : ((nextPast - from + pastSize - 1) % pastSize) + 2;
    for (int i = newest; i <= numPast; ++i)
    {
        const int index = (nextPast + pastSize - i) % pastSize;
        if (at - past[index].at >= span || i == numPast)
            return at > past[index].at ? index : -1;
    }
    return -1;
}

double HostClock::rampRate (const Report& r, double hostBeat, double rounding, int numSamples) noexcept
{
    const double reportedRate = bpm / 60.0 / sampleRate;
    if (! r.hasBeat || numPast == 0 || runBpm != bpm)
        return reportedRate;

    // The rate the beat ran at over the calls before: over the last call where the host's beat
    // is exact, over some thousand samples where it rounds to ticks.
    const juce::int64 span = rounding >= 1.0 / 7680.0 ? rateSpan : 1;
    const int back = pastBefore (-1, span);
    if (back < 0)
        return reportedRate;
    const auto ranFor = (double) (runSamples - past[back].at);
    const double ran = (hostBeat - past[back].beat) / ranFor;
    if (std::abs (ran - reportedRate) * ranFor <= 2.0 * rounding + hair || ran < 0.125 * reportedRate || ran > 8.0 * reportedRate)
        return reportedRate;

    // As it changed from the span before to that one: at this call's middle.
    const int before = pastBefore (back, span);
    if (before < 0)
        return ran;
    const auto ranBeforeFor = (double) (past[back].at - past[before].at);
    const double ranBefore = (past[back].beat - past[before].beat) / ranBeforeFor;
    const double change = (ran - ranBefore) / (0.5 * (ranFor + ranBeforeFor));
    rampSlope = change;
    return juce::jlimit (0.5 * ran, 2.0 * ran, ran + change * 0.5 * (ranFor + (double) numSamples));
}

HostClock::Move HostClock::judgeBeat (const Report& r, int numSamples, double ledTo, bool tempoChanged, bool meterChanged) noexcept
{
    double hostBeat = r.beat + beatOffset;

    // A named loop whose end the last call reached, where no seam took it back: this call is the
    // loop's next pass. A beat past the end, from a host whose transport has not wrapped yet, is
    // in that pass too.
    bool nextPass = false;
    if (r.looping)
    {
        const double length = r.loopEnd - r.loopStart;
        if (lastPlace < r.loopEnd - hair && ledTo >= r.loopEnd - lastRate && ledTo < r.loopEnd + length)
        {
            ledTo = r.loopStart + std::max (0.0, ledTo - r.loopEnd);
            nextPass = true;
        }
        if (ledTo >= r.loopStart && ledTo < r.loopEnd && hostBeat >= r.loopEnd && hostBeat < r.loopEnd + length)
            hostBeat -= length;
    }

    const double rounding = roundingOf (r.beat);
    const double off = hostBeat - ledTo;
    const bool frameStands = framesStand (r);
    const bool frameRunsOn = r.hasFrame && expectsFrame && r.frame == expectedFrame && ! frameStands;
    const bool beatRepeats = lastHadBeat && r.beat == lastBeat;

    // The host stands where it stood: its frame repeats with its beat nearer the last call's
    // start than its end, or its beat repeats while the last call led past it by more than its
    // rounding.
    const bool atTheLastStart = std::abs (hostBeat - lastPlace) <= rounding && std::abs (hostBeat - lastPlace) < std::abs (off);
    if (! nextPass && ((frameStands && (beatRepeats || atTheLastStart)) || (beatRepeats && (standing || -off > rounding))))
    {
        place = frameStands ? lastPlace : hostBeat;
        return Move::stoodStill;
    }

    const bool afterSeams = lastSeams > 0 && r.looping && r.loopStart == seamLoopStart && r.loopEnd == seamLoopEnd;
    auto runOn = [&] (double where)
    {
        place = where;
        steppedBack = where < ledTo - hair;
        if (nextPass)
            seamAtTheStart = true;
        return Move::none;
    };

    if (std::abs (off) <= rounding)
    {
        standingUnsure = beatRepeats && ! r.hasFrame;
        return runOn (runningPlaceOf (r, hostBeat, ledTo, tempoChanged));
    }

    if (r.hasFrame && expectsFrame && ! frameRunsOn && ! frameStands)
        return begin (r, numSamples, false);

    // The beat ran at half to twice the tempos of this call and the last (a tempo mark in it, a
    // ramp) since the last call began, or since its last seam, give or take its rounding: the
    // host runs on there.
    // (A host that reports now and then, at the same tempo: since its last report.)
    const int lastReport = (nextPast + pastSize - 1) % pastSize;
    const bool sinceAReport = ! lastHadBeat && ! afterSeams && ! tempoChanged && numPast > 0 && runSamples > past[lastReport].at;
    const double ranFrom = afterSeams ? lastSeamPlace : sinceAReport ? past[lastReport].beat : lastPlace;
    const double ranFor = afterSeams ? (double) (lastSamples - lastSeamSample)
                                     : sinceAReport ? (double) (runSamples - past[lastReport].at) : (double) lastSamples;
    if (ranFor > 0.0 && ! nextPass)
    {
        const double ran = hostBeat - ranFrom;
        if (ran >= 0.5 * std::min (lastRate, rate) * ranFor - 2.0 * rounding && ran <= 2.0 * std::max (lastRate, rate) * ranFor + 2.0 * rounding)
            return runOn (runningPlaceOf (r, hostBeat, ledTo, tempoChanged));
    }

    // The meter changed: a host that counts its beats from the new bar lines (it sends them). The
    // bar line lies where the count ran to it (at the last call's tempo, on a step where the
    // rounding allows), and the beat within the bar goes on from there.
    if (meterChanged && r.hasBar && (frameRunsOn || ! r.hasFrame))
    {
        const double barLength = (double) signature.numerator * 4.0 / (double) signature.denominator;
        const double barStart = r.hasBarStart ? r.barStart : (double) r.bar * barLength;
        const double inBar = juce::jlimit (0.0, barLength, r.beat - barStart);
        double line = ledTo - inBar * lastRate / rate;
        if (std::abs (line - nearestStep (line)) <= rounding)
            line = nearestStep (line);
        beatOffset = line - barStart;
        numPast = 0;
        anchor.known = false;
        return runOn (runningPlaceOf (r, r.beat + beatOffset, ledTo, tempoChanged));
    }

    // Frames that ran on under a beat that moved: the tempo map changed under the host. With no
    // frame, a beat that moved with the tempo says the same.
    if (frameRunsOn || (! r.hasFrame && tempoChanged))
    {
        place = beatOffset == 0.0 ? startingPlaceOf (r, numSamples) : hostBeat;
        numPast = 0;
        return Move::replaced;
    }

    return begin (r, numSamples, false);
}

HostClock::Move HostClock::judgeFrames (const Report& r, int numSamples, double ledTo, bool tempoChanged) noexcept
{
    const bool frameStands = framesStand (r);
    if (frameStands)
    {
        place = lastPlace;
        return Move::stoodStill;
    }

    if (expectsFrame && r.frame != expectedFrame)
        return begin (r, numSamples, false);

    // A bar that went back or skipped one: the map was replaced. A host with no bar knows no map:
    // its new tempo is the song's.
    if ((r.hasBar && lastHadBar && (r.bar < lastBar || r.bar > lastBar + 1)) || (tempoChanged && ! r.hasBar))
    {
        place = frameAtTempo (r);
        return Move::replaced;
    }

    // The song's next tempo: from the whole beat the last call passed, else from here.
    double where = ledTo;
    if (tempoChanged && lastRate > 0.0)
    {
        const double mark = std::floor (ledTo);
        if (mark > lastPlace)
            where = mark + (ledTo - mark) * rate / lastRate;
    }
    place = where;
    steppedBack = where < ledTo - hair;
    return Move::none;
}

void HostClock::findSeams (const Report& r, int numSamples, bool atTheStart) noexcept
{
    numSeams = 0;
    if (! r.looping || ! playing || numSamples < 1)
        return;

    // After a seam the host plays at the tempo it reported at the loop's start.
    seamRate = loopStartBpm > 0.0 ? loopStartBpm / 60.0 / sampleRate : rate;
    seamEvery = (r.loopEnd - r.loopStart) / seamRate;
    seamLoopStart = r.loopStart;
    seamLoopEnd = r.loopEnd;
    if (seamEvery < 1.0)
        return;

    const double end = r.loopEnd;
    if (atTheStart)
        firstCrossing = -(place - r.loopStart) / seamRate;
    else if (place < end)
        firstCrossing = (end - place) / rate;
    else
        return;

    while (getSeam (numSeams).sample < numSamples)
        ++numSeams;
}

HostClock::Move HostClock::read (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int numSamples) noexcept
{
    const bool wasPlaying = playing;
    const auto r = readReport (position);

    bool tempoChanged = false, meterChanged = false;
    if (r.present)
    {
        if (r.hasBpm)
        {
            tempoChanged = hasReportedBpm && r.bpm != lastReportedBpm;
            lastReportedBpm = r.bpm;
            hasReportedBpm = true;
            bpm = r.bpm;
        }
        meterChanged = r.hasSignature && hasLastSignature
                       && (r.signature.numerator != lastSignature.numerator || r.signature.denominator != lastSignature.denominator);
        signature = r.hasSignature ? r.signature : juce::AudioPlayHead::TimeSignature {};
        playing = r.playing;
    }
    // Between a host's reports, the count runs on at the rate the last call ran at, changing as
    // it did in a ramp.
    rate = r.present || ! playing || ! wasPlaying ? bpm / 60.0 / sampleRate
                                                  : lastRate + rampSlope * 0.5 * (double) (lastSamples + numSamples);
    standingUnsure = wentBackUnnamed = steppedBack = seamAtTheStart = false;

    Move move = Move::none;
    const double ranTo = leadsTo;

    if (! playing)
    {
        beatOffset = 0.0;
        placed = standing = runningUp = false;
        numPast = 0;
        if (r.hasBeat || r.hasFrame)
        {
            place = startingPlaceOf (r, 0);
            hasRested = true;
            restedAt = place;
            restedFrame = r.hasFrame ? r.frame : -1;
        }
    }
    else if (! wasPlaying)
    {
        move = begin (r, numSamples, true);
    }
    else if (! placed)
    {
        // The first place after a start that had none is taken whatever it says.
        if (r.hasBeat || r.hasFrame)
            move = begin (r, numSamples, false);
        else
            place = ranTo;
    }
    else
    {
        const bool wasRunningUp = runningUp;
        if (r.hasBeat)
            move = judgeBeat (r, numSamples, ranTo, tempoChanged, meterChanged);
        else if (r.hasFrame)
            move = judgeFrames (r, numSamples, ranTo, tempoChanged);
        else
            place = ranTo;

        if (move == Move::jumped && place < ranTo && ! r.looping)
            wentBackUnnamed = true;

        // A run-up ends with the first call that reaches the place where the host rested: the
        // host begins where that call starts.
        if (wasRunningUp && runningUp && (move == Move::none || move == Move::replaced) && reachesTheRest (r, place, numSamples))
        {
            runningUp = false;
            beginAt (place);
            move = Move::jumped;
        }
        if (move == Move::jumped || move == Move::stoodStill)
            runningUp = false;
    }
    standing = move == Move::stoodStill;

    // The rate the call runs at: the host's tempo, or the rate its beat runs at (rule 4).
    if (r.present)
        rampSlope = 0.0;
    if (playing && move == Move::none && r.hasBeat)
        rate = rampRate (r, r.beat + beatOffset, roundingOf (r.beat), numSamples);

    // The reported beats of the run, for that rate.
    if (tempoChanged || move != Move::none)
    {
        numPast = 0;
        runSamples = 0;
        runBpm = bpm;
    }
    if (playing && r.hasBeat)
    {
        past[nextPast] = { runSamples, r.beat + beatOffset };
        nextPast = (nextPast + 1) % pastSize;
        numPast = std::min (numPast + 1, pastSize);
    }
    if (playing)
        runSamples += numSamples;

    // A report from the loop's start gives the tempo there.
    if (r.looping && r.hasBpm && r.hasBeat && playing && r.beat + beatOffset >= r.loopStart
        && r.beat + beatOffset - r.loopStart < (double) std::max (numSamples, 1) * rate)
        loopStartBpm = r.bpm;
    if (r.present && ! r.looping)
        loopStartBpm = 0.0;

    findSeams (r, numSamples, seamAtTheStart);

    lastSeams = numSeams;
    if (numSeams > 0)
    {
        const auto last = getSeam (numSeams - 1);
        leadsTo = last.place + (double) (numSamples - last.sample) * seamRate;
        lastSeamPlace = last.place;
        lastSeamSample = last.sample;
        expectsFrame = false;
    }
    else
    {
        leadsTo = place + (double) (playing ? numSamples : 0) * rate;
        if (r.hasFrame)
        {
            expectsFrame = true;
            expectedFrame = r.frame + (playing ? numSamples : 0);
        }
        else if (expectsFrame && playing)
        {
            expectedFrame += numSamples;
        }
    }

    // A place known exactly anchors the frames at this tempo.
    if (playing && r.hasFrame && r.hasBeat && placeIsExact && move != Move::stoodStill)
        anchor = { true, r.frame, place, bpm, beatOffset };
    if (move == Move::replaced)
        anchor.known = false;

    lastSamples = numSamples;
    lastPlace = place;
    lastRate = numSeams > 0 ? seamRate : rate;
    lastHadFrame = r.hasFrame;
    lastFrame = r.frame;
    lastHadBeat = r.hasBeat;
    lastBeat = r.beat;
    if (r.hasBeat)
    {
        const int ticks = ticksOf (r.beat);
        lastOnTicks = ticks != 0;
        recentTicks[nextRecentTick] = ticks;
        nextRecentTick = (nextRecentTick + 1) % (int) std::size (recentTicks);
    }
    lastHadBar = r.hasBar;
    lastBar = r.bar;
    if (r.hasSignature)
    {
        hasLastSignature = true;
        lastSignature = r.signature;
    }

    return move;
}
