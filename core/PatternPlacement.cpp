#include "PatternPlacement.h"
#include "MidiStepWriter.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Places closer than this are one (beats).
    constexpr double hair = 1.0e-9;

    // Steps lie on eighths of a beat (or on quarters, a subset).
    constexpr double stepsPerBeat = 8.0;

    // How many of its calls a host may run up to the place where it rested.
    constexpr int runUpCalls = 3;

    constexpr double never = -std::numeric_limits<double>::infinity();
}

double PatternPlacement::wholeBeatOf (double place) noexcept
{
    const double nearest = std::round (place);
    return std::abs (place - nearest) <= tolerance ? nearest : std::floor (place);
}

void PatternPlacement::beginAt (double place, double rate) noexcept
{
    // The pattern's first step lies on the whole beat there; a place less than a sample before a
    // step begins at that step, and the steps before where the host begins count as played.
    const double boundary = std::ceil (place * stepsPerBeat) / stepsPerBeat;
    startPlace = boundary - place <= rate ? boundary : place;
    patternStart = std::max (0.0, wholeBeatOf (startPlace));
    waitsUntil = std::max (0.0, startPlace - patternStart);
    heardUntil = never;
    first.begins = true;
}

bool PatternPlacement::reachesTheRest (const PlaceEstimate::Estimate& e, int samples) const noexcept
{
    // By the host's frames where it sent them at rest and now; else by its place, give or take
    // its error.
    if (e.hasFrame && restedFrame >= 0)
        return e.frame + samples >= restedFrame;
    // (at the rate its place ran at since the last call where that was faster: a ramp's)
    double rate = e.rate;
    if (lastSamples > 0 && e.place > lastPlace)
        rate = std::max (rate, std::min ((e.place - lastPlace) / (double) lastSamples, 2.0 * e.rate));
    // (a few samples more: a beat alone may carry jitter it has not shown yet)
    const double slack = std::max (0.5 * rate, e.error) + 4.0 * rate;
    return e.place + (double) samples * rate >= restedAt - slack;
}

PatternPlacement::Move PatternPlacement::judge (const PlaceEstimate::Estimate& e) const noexcept
{
    const double shift = e.place - e.ledTo;

    // The host stands where it stood: its frame repeats at the place of the last call's start, or
    // with no frame its beat repeats while the last call led past it by more than its error.
    if (! e.startsNextPass)
    {
        if (e.framesStand && std::abs (e.place - lastPlace) <= std::max (e.error, hair))
            return Move::stoodStill;
        if (! e.hasFrame && e.beatRepeats && (standing || -shift > e.error))
            return Move::stoodStill;
    }
    if (e.remapped)
        return Move::replaced;
    if (std::abs (shift) <= hair)
        return Move::none;


    // Back before where it stood: an export's pre-roll begins anew.
    if (standing && e.place < standPlace - hair)
        return Move::jumped;

    if (std::abs (shift) <= e.error + margin)
        return Move::corrected;

    // Frames that moved no farther than the host's error and the margin ran on (not where they
    // stand).
    const bool framesRanOn = e.knowsFrameMove && ! e.framesStand && std::abs ((double) e.frameMove * e.rate) <= e.error + margin;

    // The host's beat ran on where its frames did too (or it sends none): the count erred (a
    // host that reports now and then in a ramp).
    if (e.beatRanOn && (! e.knowsFrameMove || framesRanOn))
        return Move::corrected;

    // A move no error explains: where the frames ran on (or with none, the tempo changed) the
    // map changed under the host; else it moved.
    if (e.knowsFrameMove)
        return framesRanOn ? Move::replaced : Move::jumped;
    return e.tempoChanged && ! e.sendsFrames ? Move::replaced : Move::jumped;
}

int PatternPlacement::samplesHeardFrom (double beat, double rate, int samples) const noexcept
{
    // The samples whose places lie at or before the last one whose notes went out.
    const double heard = (heardUntil - beat) / rate;
    return heard > -1.0e-6 ? (int) std::min (std::floor (heard + 1.0e-6) + 1.0, (double) samples) : 0;
}

bool PatternPlacement::follow (const PlaceEstimate& placeEstimate, int samples, bool beginsHere) noexcept
{
    estimate = &placeEstimate;
    numSamples = samples;
    const auto& e = placeEstimate.get();
    first = tail = {};
    first.length = samples;

    if (! e.playing)
    {
        if (e.hasBeat || e.hasFrame)
        {
            hasRested = true;
            restedAt = e.place;
            restedFrame = e.hasFrame ? e.frame : -1;
        }
        runningUp = standing = false;
        move = Move::none;
        lastPlace = e.place;
        lastSamples = samples;
        return false;
    }

    const double rate = e.rate;
    const bool wasRunningUp = runningUp;
    if (! e.wasPlaying)
    {
        // After a stop, a call that ends before the place where the host rested (within a few of
        // its calls) runs up to it.
        // A host that rested within those calls of the song's start and sends no place yet runs
        // up too (its run-up lies before the start, where a host may send no beat: to the first
        // call that sends one, for at most as many calls); one without frames runs up from a
        // place before the rest by more than its error and the margin even where its tempo (a
        // ramp's start) says it reaches it.
        move = Move::started;
        const double before = restedAt - e.place, runUpReach = (double) runUpCalls * (double) std::max (samples, lastSamples) * rate;
        runningUp = hasRested
                    && (! e.placed ? restedAt <= runUpReach
                                   : ((! reachesTheRest (e, samples) || (! e.hasFrame && before > e.error + margin)) && before <= runUpReach));
        unplacedRunUp = runningUp && ! e.placed ? runUpCalls : 0;
        if (! runningUp)
            beginAt (e.place, rate);
    }
    else if (e.firstPlace)
    {
        move = Move::jumped;
        runningUp = false;
        beginAt (e.place, rate);
    }
    else if (! e.placed)
    {
        move = Move::none;
        if (runningUp && --unplacedRunUp <= 0)
        {
            runningUp = false;
            beginAt (e.place, rate);
        }
    }
    else
    {
        move = judge (e);
        switch (move)
        {
            case Move::stoodStill:
                first.dropHits = true;
                if (! standing)
                    standPlace = e.place;
                // Where it moved back a little to stand there (an export's restart), it begins anew
                // (by its frames: a beat alone that repeats after going back may be its jitter).
                if (wentBack && e.framesStand)
                    beginAt (e.place, rate);
                break;

            case Move::jumped:
                first.dropHits = standing;
                first.mayFollowALoop = e.place < e.ledTo && ! e.loopsNamed;
                beginAt (e.place, rate);
                break;

            case Move::replaced:
                waitsUntil = heardUntil = never;
                first.passStep = true;
                break;

            case Move::none:
            case Move::corrected:
            case Move::started:
                break;
        }

        // A run-up ends with the first call that reaches the place where the host rested: the host
        // begins where that call starts.
        if (wasRunningUp && runningUp && move != Move::jumped && move != Move::stoodStill && reachesTheRest (e, samples))
        {
            move = Move::jumped;
            first.mayFollowALoop = false;
            beginAt (e.place, rate);
        }
        if (move == Move::jumped || move == Move::stoodStill)
            runningUp = false;

        if (beginsHere && ! first.begins)
            beginAt (e.place, rate);
    }

    // A host that stands with no frame to tell stands at its beat.
    const double place = move == Move::stoodStill && ! e.hasFrame && e.hasBeat ? e.hostBeat : e.place;
    standing = move == Move::stoodStill;
    wentBack = move == Move::corrected && (e.knowsFrameMove ? e.frameMove < 0 : e.place < e.ledTo - e.error);
    lastPlace = place;
    lastSamples = samples;
    if (runningUp)
        return false;

    first.beat = place - patternStart;
    first.rate = rate;
    first.error = e.error;
    first.bpm = rate * 60.0 * e.sampleRate;
    first.length = e.numSeams > 0 ? placeEstimate.getSeam (0).sample : samples;

    // A beat alone that repeats within its error: the host may be standing, which only later
    // calls tell.
    first.holdMarks = ! e.hasFrame && e.beatRepeats && move != Move::stoodStill;

    if (first.beat < waitsUntil)
        first.waitsUntil = waitsUntil;
    else
        waitsUntil = never;

    // A call to end short of where it leads: its last samples, twice as many as it is short by,
    // run at half the rate (steps there come as late as that, or with the next call).
    if (e.shortBy > 0.0 && e.numSeams == 0)
    {
        const int last = std::min (first.length - 1, (int) std::ceil (2.0 * e.shortBy / rate));
        if (last > 0)
        {
            first.length -= last;
            tail = first;
            tail.from = first.length;
            tail.length = last;
            tail.beat = first.beat + rate * (double) first.length;
            tail.rate = (rate * (double) last - e.shortBy) / (double) last;
            tail.bpm = tail.rate * 60.0 * e.sampleRate;
            tail.begins = tail.dropHits = tail.forgetSteps = tail.passStep = tail.mayFollowALoop = false;
            tail.holdMarks = true;  // (one block: its hits go together where the host stood)
            tail.waitsUntil = -std::numeric_limits<double>::infinity();
        }
    }

    // What was heard before is not heard again: in the audio where the place went back, in the
    // MIDI also where the host stands (its audio is rendered anew).
    for (auto* span : { &first, &tail })
        if (span->length > 0 && ! span->begins && move != Move::replaced)
        {
            span->sentSamples = samplesHeardFrom (span->beat, span->rate, span->length);
            span->quietSamples = move == Move::stoodStill ? 0 : span->sentSamples;
        }
    return true;
}

PatternPlacement::Span PatternPlacement::spanAt (int index) noexcept
{
    if (index == 0)
        return first;
    if (tail.length > 0)
        return tail;

    // A loop's seam the host named: the pass plays from the loop's start as the first did.
    const auto seam = estimate->getSeam (index - 1);
    const int end = index < estimate->get().numSeams ? estimate->getSeam (index).sample : numSamples;
    first.begins = false;
    beginAt (seam.place, seam.rate);

    Span span;
    span.from = seam.sample;
    span.length = end - seam.sample;
    span.beat = seam.place - patternStart;
    span.rate = seam.rate;
    span.bpm = seam.rate * 60.0 * estimate->get().sampleRate;
    span.begins = true;
    span.holdMarks = true;
    if (span.beat < waitsUntil)
        span.waitsUntil = waitsUntil;
    else
        waitsUntil = never;
    return span;
}

void PatternPlacement::sent (const Span& span) noexcept
{
    if (span.length > 0)
        heardUntil = std::max (heardUntil, span.beat + (double) (span.length - 1) * span.rate);
}

unsigned PatternPlacement::soundedBeforeTheJump (const Span& span, const PatternTracks& tracks, const juce::int64* lastEntry,
                                                 juce::int64 samplesDone, int cycle) const noexcept
{
    // A step the host lands in, that began where this track already sounded a step (by as much as
    // the host now lands past the loop's start), counts as sounded there.
    if (cycle < 1 || ! (span.rate > 0.0))
        return 0;
    const double samplesPerBeat = 1.0 / span.rate;
    unsigned sounded = 0;
    for (int t = 0; t < numTracks; ++t)
    {
        const auto& track = tracks[(size_t) t];
        if (! track.isPlayable() || track.muted || lastEntry[t] < 0)
            continue;

        const double depth = MidiStepWriter::depthInStep (track, span.beat, samplesPerBeat);
        const double stepBegan = (double) (samplesDone + span.from) - depth;
        if (depth >= 1.0 && depth < (double) cycle && std::abs ((double) lastEntry[t] - stepBegan) <= 2.0 + span.error / span.rate)
            sounded |= 1u << t;
    }
    return sounded;
}
