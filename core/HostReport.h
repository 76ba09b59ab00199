#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Reads what the host says of its transport in a call, in the dialect it says it in, into one
// place, frame, tempo and bar, with how far that place can lie from the host's exact one. The
// only part of the clock that knows how hosts differ. The rules, each with the hosts that need
// it:
//
// 1. Fields. A beat, bar start or loop point that is not finite or lies beyond a billion beats,
//    a frame below 0 beside a beat at or past the song's start (VST3 hosts give 0 there), and a
//    tempo outside 1 to 10000 beats per minute are not used; a report with no tempo is at 120.
// 2. Pre-rolls. A frame below 0 with no beat, or beside a beat at or past the song's start (an
//    LV2 host's pre-roll, where its bar and beat say little), is the beat it stands for.
// 3. The error. A host rounds its beat to ticks of its own: Ardour to 1920ths of a quarter
//    note, Qtractor to 960ths, a JACK timebase master to as many a beat as it chooses, hosts
//    counting eighths to 3840ths. The ticks are found from the beats themselves: the coarsest grid
//    of 24 to 16384 a beat that every recent beat lies on, within the precision it came in (a
//    float's, for a beat sent as one or for the LV2 client's beat within the bar), found from the
//    denominators of the beats' simplest fractions, or, where a float's steps are near as large
//    as the ticks, among all grids. A new beat unit gives new ticks (a host that rounds in the
//    meter's beats): the beats before it are not used. A beat that stays put while the host's frames
//    run on shows ticks at least as coarse as that run. The error is one tick (hosts round down,
//    up or to the nearest), at most a 16th of a beat; a beat on no grid carries its precision,
//    and so does one whose last beats lay where the count led (exact hosts' beats at a steady
//    tempo lie on grids of their own: 375ths of a beat at 120 bpm, 48 kHz and calls of 512).
// 4. Meters. A host that counts its beats from the bar lines of the meter in force and sends its
//    bar (the LV2 client knows only the meter now) gives another beat for the same place where
//    the meter changes while its bar runs on: the new bar line lies where the count ran to it (on
//    a step, where the error allows), and its later beats are offset from there until it moves.
//
// Audio thread only; no allocation, no lock.
class HostReport
{
public:
    // A call's report as the clock uses it.
    struct Reading
    {
        bool present = false;  // the host sent a position with this call
        bool playing = false;
        bool hasBpm = false;   // a usable tempo (or none given: 120)
        double bpm = 120.0;
        bool hasSignature = false;
        juce::AudioPlayHead::TimeSignature signature;

        bool hasBeat = false;
        double beat = 0.0;       // quarter notes, offset for a meter counted anew (rule 4)
        double sentBeat = 0.0;   // as the host sent it
        double error = 0.0;      // how far `beat` can lie from the host's exact place (beats)

        bool hasFrame = false;
        juce::int64 frame = 0;

        bool hasBar = false;
        juce::int64 bar = 0;
        bool hasBarStart = false;
        double barStart = 0.0;

        bool looping = false;
        double loopStart = 0.0, loopEnd = 0.0;

        bool tempoChanged = false;  // the tempo differs from the last report's
        bool meterChanged = false;  // so does the meter
    };

    // Where the clock's count ran to, for a meter counted anew (rule 4).
    struct Count
    {
        bool runsOn = false;          // the host played in the last call, its place known
        double ranTo = 0.0;           // where the last call leads (beats)
        double lastRate = 0.0;        // beats a sample, in the last call
        double margin = 0.0;          // how far beyond its error a beat must move to lie elsewhere
        bool knowsFrame = false;      // the frame the host is at if it ran on
        juce::int64 expectedFrame = 0;
    };

    Reading read (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position, double sampleRate,
                  const Count& count) noexcept;

    // The host moved (a start, a locate): its beats are its own again.
    void forgetMeterOffset() noexcept { beatOffset = 0.0; }

    // The denominator of the simplest fraction within `tolerance` of x (1 for a whole number
    // within it; 0 where every such fraction has a denominator above `most`).
    static int simplestDenominator (double x, double tolerance, int most) noexcept;

    static constexpr double lowestBpm = 1.0, highestBpm = 10000.0;
    static constexpr int coarsestGrid = 24, finestGrid = 16384;
    static constexpr double largestError = 1.0 / 16.0;

private:
    struct State
    {
        double bpm = 120.0;
        bool hasBpm = false;
        bool hasSignature = false;
        juce::AudioPlayHead::TimeSignature signature;
        bool hasBar = false;
        juce::int64 bar = 0;

        // The recent beats (as sent) and the precision each came in, for the grid.
        static constexpr int numRecent = 16;
        double recent[numRecent] {};
        double recentPrecision[numRecent] {};
        int numRecentBeats = 0, nextRecent = 0;
        int grid = 0;  // ticks a beat that every recent beat lies on (0: none)
        int scanWait = 0;  // reports until the grid is looked for among all again

        // How many reports in a row lay where the clock's count led, to their precision: a host
        // whose beats agree with its own run is exact, whatever grid they happen to lie on.
        int agreeing = 0;

        // The beat as last sent, and the frame where it was first sent so: a beat that stays
        // while the frames run on (rule 3).
        bool hasStay = false;
        double stayBeat = 0.0;
        juce::int64 stayFrame = 0;
        double stayError = 0.0;  // the longest such run (beats)
    };

    double precisionOf (double beat, bool hasBarStart, double barStart, double beatsPerQuarter) const noexcept;
    bool everyRecentBeatLiesOn (int grid) const noexcept;
    void findGrid (double beat, double precision) noexcept;

    State state;
    double beatOffset = 0.0;
};
