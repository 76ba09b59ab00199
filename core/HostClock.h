#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Follows the host's transport block by block. Hosts report their place coarsely and each in
// its own way: a beat position rounded to ticks, a position only now and then (or once a beat),
// the beat within the bar, a sample position alone or beside a bar number, a place that stands
// still while the host plays. The clock keeps its own count of the host's place between reports
// and judges each report against it, in the units the host gave:
//
// - A sample position (frame) is exact: it runs on when it is where the last one and the samples
//   since put it, repeats when it is the last block's again, and moved otherwise. A frame that
//   runs on while the tempo steps to a new one (a host that sends no beat) places the host at
//   the frame at the new tempo, unless its bar says otherwise.
// - A beat is judged within `tolerance` beats (hosts round it to ticks): it runs on, repeats the
//   last report's beat exactly (still within the tolerance, or stuck beyond it), or differs. A
//   beat sent beside a bar number (LV2 hosts: the running beat,
//   the beat within the bar from 0 or 1, or its whole number) is judged as any of those readings
//   and not read at all where a frame came with it.
// - A bar number beside a frame and no beat tells, where the tempo steps, the song's next tempo
//   (the bar runs on with the count) from a tempo map replaced (the bar of the frame at the new
//   tempo).
//
// `decide` turns what the units say into what the host did, in one table. A stopped report
// is a stop whatever its place. A place that is not finite, a frame below 0 (or beside a beat
// below 0), and a tempo outside 1 to 10000 beats per minute, are not used; the rest of the report
// is (a report with no tempo is at 120). A beat below 0 is a place before the host's start. While
// the host runs on, a count that drifted from the host's beat by more than a tick or two (tempo
// ramps) is brought back by running a little faster or slower for a while, never by a step; a
// song's next tempo is counted from the whole beat where it began.
//
// Where the host begins (a start, a jump), its call may run up to that place: a pre-roll up to
// the song's start, or the first part of a cycle split where it begins; the count then reaches
// the place exactly, and the pattern is to begin there. A host that says it loops has each
// block's span wrapped at the loop's end: the rest of the block plays from the loop's start
// (`getSeam`), also where its calls run past its transport's seam.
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
        replaced,    // runs on, but its beats lie elsewhere now (the tempo changed under it)
        stoodStill,  // plays, but reports the place where it stood in the last block
    };

    // How far (in beats) a host's beat may be from the count and still be running on; also how
    // close to a whole beat a place must be to count as lying on it.
    static constexpr double tolerance = 1.0 / 64.0;

    // Drift (in beats) from a running host's beat beyond which the count is brought back; also
    // how far a frame's place may be from a beat rounded to ticks and still be the same place.
    static constexpr double driftAllowance = 1.0 / 256.0;

    // The same while the tempo changes from report to report (about a sample at most tempos).
    static constexpr double rampAllowance = 1.0 / 32768.0;

    // The tempos taken from a host (beats per minute).
    static constexpr double lowestBpm = 1.0, highestBpm = 10000.0;

    // The count keeps its place in beats across a change of rate.
    void setSampleRate (double newSampleRate) noexcept;

    // Judges the block's report (none: the host sent no position with this block).
    Move read (const juce::Optional<juce::AudioPlayHead::PositionInfo>& report, int numSamples) noexcept;

    bool hostPlays() const noexcept { return playing; }

    // Whether this block's report repeated the last one's place while the count ran on within
    // the tolerance: the host may be standing still, which only later reports tell.
    bool mayStandStill() const noexcept { return standingUnsure; }

    // The host's last usable tempo (120 until it sends one).
    double getBpm() const noexcept { return bpm; }

    // The tempo this block runs at: the host's, or a little off it while the count catches up.
    double getRunningBpm() const noexcept { return runningBpm; }

    // The host's place at this block's first sample, in quarter notes, as counted here (the
    // last usable place while the host is stopped).
    double getBeat() const noexcept { return beat; }

    // Where the count put the host at this block's first sample before the report was judged:
    // the place it would be at had it run on.
    double getRunOnBeat() const noexcept { return runOnBeat; }

    // Whether the host has sent a usable place since it started (else the count runs from 0).
    bool isPlaced() const noexcept { return placed; }

    // Where the host begins after this block's start or jump: the block's first place, or the
    // place its call runs up to (a host's pre-roll up to the song's start; a first cycle split
    // where the host begins, its first call ending on a step), where the pattern is to begin.
    double getStartPlace() const noexcept { return startPlace; }

    // A loop's seam inside this block (a host that says it loops, and whose call runs past the
    // loop's end): from `sample` on, the block plays from `place` (the loop's start).
    struct Seam
    {
        int sample = 0;
        double place = 0.0;
    };

    static constexpr int maxSeams = 8;

    int getNumSeams() const noexcept { return numSeams; }
    const Seam& getSeam (int index) const noexcept { return seams[index]; }

    juce::AudioPlayHead::TimeSignature getTimeSignature() const noexcept { return signature; }

    // The whole beat a place lies on: the nearest one when it is within the tolerance, else the
    // one before it.
    static double wholeBeatOf (double place) noexcept;

    // What a sample position says of a report.
    enum class FrameSays
    {
        nothing,   // none, none expected yet, or frames known to stand while the host plays
        runsOn,    // where the last one and the samples since put it
        newTempo,  // runs on, but the tempo stepped and the frame at it lies elsewhere
        repeats,   // the last block's again
        moved,     // anywhere else
    };

    // What a beat position says of a report.
    enum class BeatSays
    {
        nothing,   // none, no place yet, or beside a bar and a frame
        runsOn,    // within the tolerance of the count
        repeats,   // the last report's exactly, within the tolerance of the count
        stuck,     // the last report's exactly, the count past it (or the host already stands)
        differs,   // off the count
    };

    // What a bar number says of a report that gives a frame and a bar but no beat (LV2 hosts),
    // where the tempo may have changed: a song's next tempo leaves the bar running on with the
    // count, a tempo map replaced under the frames moves it to the bar of the frame at the new
    // tempo.
    enum class BarSays
    {
        nothing,       // none, or a beat or no frame beside it, or the count is not placed
        runsOn,        // the bar the count is in (and not only where the frame at the tempo is)
        atFrameTempo,  // the bar of the frame at the tempo, not the count's
        neither,       // neither's (a meter this clock does not know)
    };

    // What the host did, by what its units say.
    enum class Verdict { runsOn, stands, moved, remapped };

    static Verdict decide (FrameSays, BeatSays, BarSays = BarSays::nothing) noexcept;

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
        // The loop the host plays, in quarter notes (looping false: none, or none usable).
        bool looping = false;
        double loopStart = 0.0, loopEnd = 0.0;
    };

    Report readReport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) const noexcept;
    FrameSays judgeFrame (const Report&, bool tempoStepped) const noexcept;
    BeatSays judgeBeat (const Report&) const noexcept;
    BarSays judgeBar (const Report&, bool tempoStepped) const noexcept;
    bool barHolds (juce::int64 bar, double place) const noexcept;
    double placeOfNewTempo (double newBpm) const noexcept;
    void catchUp (double hostBeat, int numSamples) noexcept;
    void countFrom (double place) noexcept;
    void placeAt (double place) noexcept;
    void startAt (const Report&, int numSamples) noexcept;
    void findSeams (const Report&, int numSamples, bool ranOn) noexcept;
    double counted() const noexcept { return countStart + (double) countSamples * (countBpm / 60.0) / sampleRate; }

    double sampleRate = 44100.0;
    double bpm = 120.0;
    double runningBpm = 120.0;
    bool playing = false;
    bool placed = false;

    // Whether the last block was judged standing, and whether this one may be.
    bool standing = false;
    bool standingUnsure = false;

    // Set once frames were seen to stay put while the beat ran on: they then say nothing.
    bool framesStandStill = false;

    // The tempo of the last report that had one (none yet: hasReportedBpm false), and how many
    // blocks in a row brought a changed one.
    bool hasReportedBpm = false;
    double lastReportedBpm = 0.0;
    int tempoChangesInARow = 0;

    // Set when a tempo step under running frames was taken for the song's next tempo while its
    // bar would also have fitted a tempo map replaced: a later bar may still tell.
    bool barMayYetTell = false;
    double beat = 0.0, runOnBeat = 0.0, startPlace = 0.0;
    juce::AudioPlayHead::TimeSignature signature;

    Seam seams[maxSeams];
    int numSeams = 0;

    // The count: samples since a place, at one tempo (a new tempo counts on from where it is),
    // so that no rounding piles up from block to block.
    double countStart = 0.0;
    juce::int64 countSamples = 0;
    double countBpm = 120.0;

    // The last block: its length (-1: none yet) and where it started.
    int lastSamples = -1;
    double lastBeat = 0.0;

    // The frame at which the host should be now if it ran on (known once it sent one), and how
    // far the last block's seams moved it.
    bool expectsFrame = false;
    juce::int64 expectedFrame = 0, expectedFrameShift = 0;

    // What the last block's report said (only when that block had a report).
    bool lastHadFrame = false, lastHadPpq = false, lastHadBar = false;
    juce::int64 lastFrame = 0, lastBar = 0;
    double lastPpq = 0.0;
};
