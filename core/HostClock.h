#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Follows the host's transport call by call: where each call's first sample lies, in quarter
// notes, and what the host did to get there. Where the host sends a beat, that beat places the
// call; a count carries the place only between the reports of a host that sends them now and
// then, and for hosts that send no beat. The rules, each with the hosts that need it:
//
// 1. Fields. A beat, bar start or loop point that is not finite or lies beyond a billion beats,
//    a frame below 0 beside a beat at or past the song's start (VST3 hosts give 0 there), and a
//    tempo outside 1 to 10000 beats per minute, are not used; a report with no tempo is at 120.
//    A frame below 0 with no beat (an LV2 host's pre-roll) is the beat it stands for.
// 2. Rounding. A beat on ticks, after one on ticks (Ardour rounds to the nearest 1920th of a
//    beat, Qtractor down to 960ths, hosts counting eighths to 3840ths), is refined within a tick
//    of it, never beyond, by what the host's frames say exactly: frames at the tempo from a place
//    known exactly (the song's start in a song of one tempo, a place since this tempo began, the
//    loop's earlier passes), where the last call leads at a steady tempo (narrowed by every beat
//    since), where a new tempo that began on a step of the last call leads, or, for a call that
//    runs up to the song's start, the start at its end. A beat off ticks is as exact as a float.
// 3. Moves, in the host's own units. A beat within that rounding of where the last call leads
//    runs on. A frame that repeats with a beat at the last call's start stands (a pre-roll, an
//    export that waits), as does a beat alone that repeats while the last call led past it. A
//    beat that moved with its frame is a jump. A beat that ran at half to twice the tempo since
//    the last call began (or its seam), give or take its rounding, runs on there (a mark, a
//    ramp); one that moved otherwise while the frames ran on is a tempo map changed under the
//    host (the pattern keeps its start); with no frame, one that moved with the tempo says the
//    same, and any other is a jump.
// 4. Ramps. Where the beat runs at a rate its tempo does not give (Ardour reports a ramp's start
//    tempo throughout the ramp), each call runs at the rate the beat ran over the calls before, as
//    that rate changed; between a sparse host's reports the count runs on at it.
// 5. Meters. A host that counts its beats from bar lines of the meter in force and sends its bar
//    (the LV2 client knows only the meter now) gives another beat for the same place where the
//    meter changes: the new bar line lies where the count ran to it, and later beats are offset
//    from there.
// 6. No beat. A host that sends frames alone (with its bar) is counted on from its frame at its
//    tempo; a new tempo under running frames is the song's next one, begun on the whole beat the
//    last call passed (else where this call starts), unless its bar goes back or skips one (or it
//    sends no bar, so has no map): then the frame at the new tempo places it.
// 7. Run-ups. After a stop, calls that end before the place where the host rested (by at most
//    three calls: Ardour's window runs its calls that far ahead) run up to it: nothing is to
//    sound in them, and the host begins where the first call that reaches that place starts.
// 8. Loops. A host that names its loop has each call wrapped at the loop's end, the rest played
//    from its start at the tempo reported there, as often as the call holds the loop; a beat past
//    the end from a host whose transport has not wrapped yet lies in the loop's next pass.
//
// Audio thread only; no allocation, no lock.
class HostClock
{
public:
    // What the host's transport did in a call.
    enum class Move
    {
        none,        // stopped, or running on
        started,     // plays from this call on, having been stopped
        jumped,      // plays elsewhere than the last call led to (a locate, a loop's next pass)
        replaced,    // runs on, but its beats lie elsewhere now (the tempo map changed under it)
        stoodStill,  // plays, but stands where it stood in the last call
    };

    // How close to a whole beat a place must be to count as lying on it.
    static constexpr double tolerance = 1.0 / 64.0;

    // The tempos taken from a host (beats per minute).
    static constexpr double lowestBpm = 1.0, highestBpm = 10000.0;

    // The place in beats stays where it is across a change of rate.
    void setSampleRate (double newSampleRate) noexcept;

    // Reads the call's report (none: the host sent no position with this call).
    Move read (const juce::Optional<juce::AudioPlayHead::PositionInfo>& report, int numSamples) noexcept;

    bool hostPlays() const noexcept { return playing; }

    // The call's beat repeated the last one's within the host's rounding, with no frame to tell:
    // the host may be standing, which only later calls tell.
    bool mayStandStill() const noexcept { return standingUnsure; }

    // The host runs up to the place where it begins after a stop: nothing is to sound.
    bool isRunningUp() const noexcept { return runningUp; }

    // This call's jump went back, and the host named no loop: it may have played a loop's end
    // that it did not name, its last call running past that end.
    bool mayHaveRunPastALoop() const noexcept { return wentBackUnnamed; }

    // The host runs on, but its beat lies before where the last call led (by less than that
    // call): the steps up to there have sounded.
    bool wentBack() const noexcept { return steppedBack; }

    // The host's last usable tempo (120 until it sends one).
    double getBpm() const noexcept { return bpm; }

    // The tempo this call runs at: the host's, or the rate its beat runs at where that differs.
    double getRunningBpm() const noexcept { return rate * 60.0 * sampleRate; }

    // The place of the call's first sample (the last usable place while the host is stopped).
    double getBeat() const noexcept { return place; }

    // Where the host begins after this call's start or jump: the call's first place, or, at the
    // end of a run-up, where that call starts.
    double getStartPlace() const noexcept { return startPlace; }

    // A loop's seam inside this call: from `sample` on, the call plays from `place` (the loop's
    // start, and as far past it as the call ran past the end) at `bpm`.
    struct Seam
    {
        int sample = 0;
        double place = 0.0;
        double bpm = 120.0;
    };

    int getNumSeams() const noexcept { return numSeams; }
    Seam getSeam (int index) const noexcept;

    juce::AudioPlayHead::TimeSignature getTimeSignature() const noexcept { return signature; }

    // The whole beat a place lies on: the nearest one when it is within the tolerance, else the
    // one before it.
    static double wholeBeatOf (double place) noexcept;

private:
    struct Report
    {
        bool present = false, playing = false;
        bool hasBpm = false;
        double bpm = 120.0;
        bool hasSignature = false;
        juce::AudioPlayHead::TimeSignature signature;
        bool hasBeat = false, hasFrame = false, hasBar = false, hasBarStart = false;
        double beat = 0.0;  // as sent
        juce::int64 frame = 0;
        juce::int64 bar = 0;
        double barStart = 0.0;
        bool looping = false;
        double loopStart = 0.0, loopEnd = 0.0;
    };

    Report readReport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) const noexcept;
    static int ticksOf (double beat) noexcept;
    double roundingOf (double beat) const noexcept;
    double startingPlaceOf (const Report&, int numSamples) noexcept;
    double runningPlaceOf (const Report&, double hostBeat, double leadsTo, bool tempoChanged) noexcept;
    double settle (double hostBeat, double rounding, double where, bool exact) noexcept;
    double anchoredPlaceOf (const Report&) const noexcept;
    bool anchored (const Report&) const noexcept;
    bool framesStand (const Report&) const noexcept;
    bool reachesTheRest (const Report&, double from, int numSamples) const noexcept;
    double frameAtTempo (const Report& r) const noexcept { return (double) r.frame * rate; }
    Move judgeBeat (const Report&, int numSamples, double leadsTo, bool tempoChanged, bool meterChanged) noexcept;
    Move judgeFrames (const Report&, int numSamples, double leadsTo, bool tempoChanged) noexcept;
    Move begin (const Report&, int numSamples, bool fromAStop) noexcept;
    void beginAt (double where) noexcept;
    double rampRate (const Report&, double hostBeat, double rounding, int numSamples) noexcept;
    int pastBefore (int from, juce::int64 span) const noexcept;
    void findSeams (const Report&, int numSamples, bool atTheStart) noexcept;
    double oneSample() const noexcept { return rate; }

    double sampleRate = 44100.0;
    double bpm = 120.0;
    double rate = 120.0 / 60.0 / 44100.0;  // beats a sample, this call
    juce::AudioPlayHead::TimeSignature signature;
    bool playing = false;
    bool placed = false;  // the host has given a place since it started

    double place = 0.0, startPlace = 0.0;
    bool standing = false, standingUnsure = false, wentBackUnnamed = false, steppedBack = false;
    bool seamAtTheStart = false;  // this call starts the loop's next pass

    // The last call: its length (-1: none yet), where it began and where it leads, at what rate.
    int lastSamples = -1;
    double lastPlace = 0.0, leadsTo = 0.0, lastRate = rate;

    // The last report's fields (only where that call had a report).
    bool hasReportedBpm = false;
    double lastReportedBpm = 0.0;
    bool lastHadBeat = false, lastOnTicks = false, lastHadFrame = false, lastHadBar = false;
    int recentTicks[8] {};  // the ticks the last beats lay on (0: off ticks)
    int nextRecentTick = 0;
    double lastBeat = 0.0;
    juce::int64 lastFrame = 0, lastBar = 0;
    bool hasLastSignature = false;
    juce::AudioPlayHead::TimeSignature lastSignature;

    // The frame the host is at now if it ran on (known once it sent one).
    bool expectsFrame = false;
    juce::int64 expectedFrame = 0;

    // Where the host's true place can lie, from the place (rule 2): narrowed by each beat while
    // it runs on at a steady tempo.
    double refineLo = 0.0, refineHi = 0.0;

    // Whether the place came from the host's frames exactly, and the last such place with its
    // frame, at the tempo of then (rule 2).
    bool placeIsExact = false;
    struct Anchor
    {
        bool known = false;
        juce::int64 frame = 0;
        double place = 0.0, bpm = 0.0, offset = 0.0;
    };
    Anchor anchor;

    // Added to a host's beats since the meter changed under it (rule 5).
    double beatOffset = 0.0;

    // Where the host last rested, stopped, and whether it now runs up to there (rule 7).
    bool hasRested = false;
    double restedAt = 0.0;
    juce::int64 restedFrame = -1;  // (-1: the host gave no frame there)
    bool runningUp = false;

    // Recent reported beats of the run (since the host began or its beats were re-placed), for
    // the rate a beat runs at (rule 4): samples since the run began, and the beat there.
    struct Past
    {
        juce::int64 at = 0;
        double beat = 0.0;
    };
    static constexpr int pastSize = 32;
    Past past[pastSize];
    int numPast = 0, nextPast = 0;
    juce::int64 runSamples = 0;
    double runBpm = 0.0;  // the reported tempo over the whole of the recent past (0: it changed)
    double rampSlope = 0.0;  // how the rate changes a sample, in a ramp (0: it does not)

    // A named loop's seams in this call: where the first pass reaches the loop's end (in samples
    // from the call's start, exactly; at or below 0 where the call starts past it), then one every
    // `seamEvery` samples at the tempo after a seam.
    int numSeams = 0;
    double firstCrossing = 0.0, seamEvery = 0.0, seamRate = 0.0, seamLoopStart = 0.0, seamLoopEnd = 0.0;

    // The last call's seams: how many, the last one's place and sample.
    int lastSeams = 0, lastSeamSample = 0;
    double lastSeamPlace = 0.0;
    double loopStartBpm = 0.0;  // the tempo the host reported at the loop's start (0: not yet)
};
