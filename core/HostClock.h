#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Follows the host's transport block by block. Hosts report their place coarsely and each in
// its own way: a beat position rounded to ticks, a position only now and then (or once a beat),
// the beat within the bar, a sample position alone, a place that stands still while the host
// plays. The clock keeps its own count of the host's place between reports and takes a new
// place only where the host really moved: it judges each report, in the units the host gave,
// against where its count says the host should be.
//
// - A sample position (frame) is exact: the host ran on when it is where the last one and the
//   samples since put it, stood still when it repeats the last block's, and moved otherwise.
// - A running beat position (a beat with no bar beside it) is judged within `tolerance` beats
//   (hosts round it to ticks); it stands still when the last block's beat repeats although the
//   block moved on by more than the tolerance. While the host runs on, a count that has drifted
//   from the host's beat by more than a tick or two (tempo ramps) is brought back by running a
//   little faster or slower for a while, never by a step: no hit is lost or played twice. While
//   the tempo changes from report to report (a ramp, whose tempo also changes within blocks)
//   the count keeps much closer to the host's beat.
// - A beat sent beside a bar number (LV2 hosts: some send the running beat, some the beat within
//   the bar, 0- or 1-based, some only its whole number) says nothing a frame does not say better:
//   with a frame it is not read; without one it is judged as any of those readings.
// - Where units disagree, a report that any unit finds running on runs on (hosts whose frames do
//   not move, hosts whose beat is not a running beat); one that none finds running on moved,
//   unless every unit finds it standing still.
//
// A stopped report is a stop whatever its place. A place below 0 or not finite, and a tempo that
// is not positive and finite, are not used; the rest of the report is.
//
// Audio thread only; no allocation, no lock.
class HostClock
{
public:
    // What the host's transport did in a block.
    enum class Move
    {
        none,        // stopped, or running on
        started,     // plays from this block on, having been stopped
        jumped,      // plays elsewhere than the last block led to (a locate, a loop)
        stoodStill,  // plays, but reports the last block's place again
    };

    // How far (in beats) a host's beat may be from the count and still be running on; also how
    // close to a whole beat a place must be to count as lying on it.
    static constexpr double tolerance = 1.0 / 64.0;

    // Drift (in beats) from a running host's beat beyond which the count is brought back.
    static constexpr double driftAllowance = 1.0 / 256.0;

    // The same while the tempo changes from report to report (about a sample at most tempos).
    static constexpr double rampAllowance = 1.0 / 32768.0;

    void setSampleRate (double newSampleRate) noexcept;

    // Judges the block's report (none: the host sent no position with this block).
    Move read (const juce::Optional<juce::AudioPlayHead::PositionInfo>& report, int numSamples) noexcept;

    bool hostPlays() const noexcept { return playing; }

    // The host's last usable tempo (120 until it sends one).
    double getBpm() const noexcept { return bpm; }

    // The tempo this block runs at: the host's, or a little off it while the count catches up.
    double getRunningBpm() const noexcept { return runningBpm; }

    // The host's place at this block's first sample, in quarter notes, as counted here (the
    // last usable place while the host is stopped).
    double getBeat() const noexcept { return beat; }

    // Whether the host has sent a usable place since it started (else the count runs from 0).
    bool isPlaced() const noexcept { return placed; }

    juce::AudioPlayHead::TimeSignature getTimeSignature() const noexcept { return signature; }

    // The whole beat a place lies on: the nearest one when it is within the tolerance, else the
    // one before it.
    static double wholeBeatOf (double place) noexcept;

private:
    struct Report
    {
        bool present = false;
        bool playing = false;
        bool hasBpm = false;
        double bpm = 120.0;
        juce::AudioPlayHead::TimeSignature signature;
        bool hasPpq = false, hasFrame = false, hasBar = false;
        double ppq = 0.0;
        juce::int64 frame = 0;
        double framePlace = 0.0;  // the frame in quarter notes at the tempo
        juce::int64 bar = 0;
        // The place the report gives, in quarter notes (hasPlace false: none usable).
        bool hasPlace = false;
        double place = 0.0;
    };

    enum class Verdict { none, runsOn, stands, moved };

    Report readReport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) const noexcept;
    Verdict judgeFrame (const Report&) const noexcept;
    Verdict judgeBeat (const Report&, double advance) const noexcept;
    void catchUp (double hostBeat, int numSamples) noexcept;
    void countFrom (double place) noexcept;
    double counted() const noexcept { return countStart + (double) countSamples * (countBpm / 60.0) / sampleRate; }

    double sampleRate = 44100.0;
    double bpm = 120.0;
    double runningBpm = 120.0;
    bool playing = false;
    bool placed = false;

    // The tempo of the last report that had one, and how many reports in a row changed it.
    double lastReportedBpm = 0.0;
    int tempoChangesInARow = 0;
    double beat = 0.0;
    juce::AudioPlayHead::TimeSignature signature;

    // The count: samples since a place, at one tempo (a new tempo counts on from where it is),
    // so that no rounding piles up from block to block.
    double countStart = 0.0;
    juce::int64 countSamples = 0;
    double countBpm = 120.0;

    // The last block: its length (-1: none yet) and where it started.
    int lastSamples = -1;
    double lastBeat = 0.0;

    // The frame at which the host should be now if it ran on (known once it sent one).
    bool expectsFrame = false;
    juce::int64 expectedFrame = 0;

    // What the last block's report said (only when that block had a report).
    bool lastHadFrame = false, lastHadPpq = false;
    juce::int64 lastFrame = 0;
    double lastPpq = 0.0;
};
