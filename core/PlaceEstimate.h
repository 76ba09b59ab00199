#pragma once

#include "HostReport.h"

// Where the host is, call by call: the place of each call's first sample (quarter notes), the
// rate the call runs at, and where a loop the host names wraps inside it. The host's place is
// refined within its error by what its frames and the count say exactly, never beyond it; where
// they disagree with it by more, the place is the host's as sent. The rules, each with the hosts
// that need it:
//
// 1. Exact places. Within the host's error of its beat, the place is, in this order: the frames
//    at the tempo from a place known exactly since this tempo began (hosts that round their beat
//    to ticks); the frames at the tempo from the song's start (a song of one tempo); where a new
//    tempo that began on a step of the last call leads (a tempo mark, in hosts that round); for a
//    call that runs up to the song's start, the start at its end (exports' pre-rolls); where the
//    last call leads, moved by as much as the host's frame moved (a latency shift) or not. While
//    the tempo holds, each beat narrows where the host's exact place can lie, and the place moves
//    only as far as that range needs.
// 2. Frames alone. A host that sends frames and no beat is placed by its frame at its tempo; a
//    new tempo under running frames is the song's next one, begun on the whole beat the last call
//    passed (else where this call starts), unless its bar goes back or skips one (or it sends no
//    bar, so has no map): then the map was replaced, and the frame at the new tempo places it.
// 3. Rates. A call runs at the host's tempo, unless its beats run at another rate than any error
//    of theirs explains (a ramp, whose first tempo Ardour reports throughout): then at the rate of
//    a tempo that changes evenly with the beats (as Ardour ramps), fitted to the host's beats over
//    as many samples as it reported in since its tempo last changed (up to some 32000, and at
//    least its last three reports; where they clearly left the tempo, from about where they last
//    kept it), at the call's place. A call with no report goes on along that
//    ramp (hosts that report once a beat).
// 4. Loops. A host that names its loop has each call wrapped at the loop's end, the rest played
//    from its start at the tempo reported there, as often as the call holds the loop; a beat past
//    the end from a host whose transport has not wrapped yet lies in the loop's next pass.
//
// Audio thread only; no allocation, no lock.
class PlaceEstimate
{
public:
    // A loop's seam inside a call: from `sample` on, the call plays from `place` (the loop's
    // start, and as far past it as the call ran past the end) at `rate` beats a sample.
    struct Seam
    {
        int sample = 0;
        double place = 0.0;
        double rate = 0.0;
    };

    // Frames closer than this (beats' worth) to where the last call leads are that place moved a
    // little; farther, the frame places the host anew.
    void setMargin (double beats) noexcept { margin = beats; }

    // What a call says of the host.
    struct Estimate
    {
        bool present = false;      // the host sent a report with the call
        bool playing = false, wasPlaying = false;
        bool placed = false;       // the host gave a place since it started
        double place = 0.0;        // of the call's first sample (the last place while stopped)
        double rate = 0.0;         // beats a sample, up to the call's first seam
        double shortBy = 0.0;      // how far short of where it leads the call is to end (beats)
        double sampleRate = 44100.0;
        double bpm = 120.0;        // the host's last usable tempo
        double ledTo = 0.0;        // where the last call led (a named loop's next pass wrapped)
        double error = 0.0;        // how far the host's place can lie from its exact one (beats)
        bool fromHost = false;     // the place is the host's as sent: nothing agreed with it
        double hostBeat = 0.0;     // the host's beat as it sent it (in a named loop's pass)

        bool hasBeat = false, hasFrame = false;
        juce::int64 frame = 0;
        bool sendsFrames = false;     // the host sent frames before (a VST3 host gives none for a
                                      // place before the song's start)
        bool knowsFrameMove = false;  // the frame the host is at if it ran on is known
        juce::int64 frameMove = 0;    // samples the frame lies from there
        bool framesStand = false;     // the frame is the last call's
        bool beatRepeats = false;     // the beat is the last call's, exactly
        bool beatRanOn = false;       // since the host's last report its beat ran at half to twice
                                      // the rates it ran at, give or take its error
        bool tempoChanged = false;
        bool remapped = false;        // frames alone: the bar says the tempo map was replaced
        bool loopsNamed = false;      // the host names the loop it plays
        bool startsNextPass = false;  // the call starts a named loop's next pass
        bool firstPlace = false;      // the host's first place since a start that had none

        int numSeams = 0;
        juce::AudioPlayHead::TimeSignature signature;
    };

    // The place in beats stays where it is across a change of rate.
    void setSampleRate (double newSampleRate) noexcept;

    // Reads a call's report.
    const Estimate& update (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, int numSamples) noexcept;

    const Estimate& get() const noexcept { return estimate; }
    Seam getSeam (int index) const noexcept;


private:
    // Reported beats of the run at this tempo: samples since it began, the beat, its error.
    struct Past
    {
        juce::int64 at = 0;
        double beat = 0.0, error = 0.0;
    };

    // A ramp: the rate at a beat, and how it changes a beat (per sample).
    struct Ramp
    {
        bool on = false;
        double beat = 0.0, rate = 0.0, slope = 0.0;
        double fitted = 0.0;  // where the fit puts the newest report
        double rateAt (double place) const noexcept { return std::max (rate + slope * (place - beat), 0.05 * rate); }
        double beatAfter (double from, double samples) const noexcept;
    };

    struct Loop
    {
        int numSeams = 0;
        double firstCrossing = 0.0, every = 0.0, rate = 0.0, start = 0.0, end = 0.0;
        double startBpm = 0.0;  // the tempo the host reported at the loop's start (0: not yet)
    };

    struct State
    {
        double sampleRate = 44100.0;
        double bpm = 120.0;
        bool playing = false, placed = false;
        double place = 0.0, rate = 120.0 / 60.0 / 44100.0;

        // The last call: its length (-1: none yet), where it began and where it leads.
        int lastSamples = -1;
        double lastPlace = 0.0, leadsTo = 0.0, lastRate = rate;
        bool lastHadBeat = false, lastHadFrame = false, lastHadBar = false;
        double lastBeat = 0.0;
        juce::int64 lastFrame = 0, lastBar = 0;

        // The frame the host is at now if it ran on.
        bool knowsFrame = false;
        juce::int64 expectedFrame = 0;

        // The host's last reported beat (at the tempo of then) and the samples since.
        bool hasReportedBeat = false;
        double reportedBeat = 0.0;
        juce::int64 sinceReport = 0;

        // Where the host's exact place can lie around the count (rule 1), and the last place
        // known exactly with its frame and tempo.
        double windowLo = 0.0, windowHi = 0.0;
        double ahead = 0.0;  // how far the place may lie ahead of the host's exact one (beats)
        bool anchored = false;
        juce::int64 anchorFrame = 0;
        double anchorPlace = 0.0, anchorBpm = 0.0, anchorOffset = 0.0;
        double anchorError = 0.0;  // the host's error where the anchor is its beat as sent (else infinite)
        double beatOffset = 0.0;

        // The host's beats since its tempo last changed (rule 3), spaced some samples apart.
        static constexpr int pastSize = 64;
        Past past[pastSize];
        int numPast = 0, nextPast = 0;
        juce::int64 runSamples = 0;
        Ramp ramp;

        // The host's last report at which its beats still ran at its tempo (a ramp begins there,
        // at that tempo, as Ardour's do).
        bool steadyKnown = false;
        juce::int64 steadyAt = 0;
        double steadyBeat = 0.0;
        bool tempoBegins = false;  // the host's tempo changed: its next report begins it
        double begunBefore = 0.0;  // samples before that report where the new tempo began
        int strays = 0;  // spans running in which the beats strayed from the tempo (0, 1, 2 or more)
        juce::int64 strayedTo = 0;  // the report the first such span ended at
        double scatter = 0.0;  // how far the host's beats stray from a smooth run (beats)
        static constexpr int scatterSize = 4;
        double scatters[scatterSize] {};
        int numScatters = 0, nextScatter = 0;

        juce::AudioPlayHead::TimeSignature signature;
    };

    double startingPlaceOf (const HostReport::Reading&, int numSamples) noexcept;
    double runningPlaceOf (const HostReport::Reading&, double hostBeat, double ledTo, int numSamples) noexcept;
    double framesAlonePlaceOf (const HostReport::Reading&, double ledTo) noexcept;
    void anchorAt (const HostReport::Reading&, double place, bool asSent = false) noexcept;
    void beginAnew() noexcept;
    void forgetRate() noexcept;
    void remember (double beat, double error) noexcept;
    const Past& pastAt (int age) const noexcept;
    void fitRamp (double reportedRate) noexcept;
    double missOf (const Ramp&, int oldest, int skip, juce::int64 after) const noexcept;
    bool fitQuadratic (int oldest, double& c0, double& c1, double& c2, double& off) const noexcept;
    Ramp rampThrough (int first, int middle) const noexcept;
    Ramp fitEvenRamp (int oldest, double guess, double& off) const noexcept;
    double advance (double from, double rate, int numSamples) const noexcept;
    void findSeams (const HostReport::Reading&, int numSamples, bool atTheStart) noexcept;

    HostReport report;
    double margin = 1.0 / 32.0;
    State state;
    Loop loop;
    Estimate estimate;
};
