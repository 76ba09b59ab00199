#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Follows the host's transport block by block. The clock keeps its own count of the host's
// place, in quarter notes, exact from sample to sample, and judges each report against it:
//
// - Where a host sends a beat, the beat decides. Within `tolerance` of the count the host runs
//   on (its beat is rounded to ticks); a beat elsewhere is a jump, or, where its frames run on
//   (or, with no frame, where its tempo or meter changed), its beats were mapped anew: a tempo
//   edit, or, where the meter changed and its beats are counted from bar lines of the new
//   meter, the same place counted another way (the count goes on). A beat that repeats the last
//   report's stands.
// - A host that sends no beat is placed by its frame at its tempo. Its frames run on, repeat
//   (it stands) or move. Where its tempo steps under running frames, its bar (of numerator x 4 /
//   denominator quarter notes) tells the song's next tempo (the bar the count is in) from a
//   tempo map replaced (the bar of the frame at the new tempo only).
//
// A song's next tempo is counted from where it began. Where a host begins (a start, a jump), a
// call that runs up to the song's start runs up to that place; after a stop, calls that end
// before the place where the host rested run up to the first call that reaches it, where the
// host begins (`isRunningUp`). A host that says it
// loops has each block's span wrapped at the loop's end: the rest plays from the loop's start
// at the tempo there (`getSeam`), also where its calls run past its transport's seam.
//
// A report that is not finite, a frame below 0 (or beside a beat below 0), and a tempo outside
// 1 to 10000 beats per minute, are not used; the rest of the report is (a report with no tempo
// is at 120). A beat below 0 is a place before the host's start.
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
        replaced,    // runs on, but its beats lie elsewhere now (the tempo map changed under it)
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

    // Whether this block's report repeated the last one's beat while the count ran on within
    // the tolerance: the host may be standing still, which only later reports tell.
    bool mayStandStill() const noexcept { return standingUnsure; }

    // Whether the host runs up to the place where it begins, after a stop: it plays calls that lie
    // before that place, and nothing is to sound in them. A later block's jump is where it begins.
    bool isRunningUp() const noexcept { return runningUp; }

    // Whether this block's jump went back from where the host ran on, and the host named no loop:
    // it may have played a loop's end that it did not name, its last call running past that end.
    bool mayHaveRunPastALoop() const noexcept { return wentBackUnnamed; }

    // The host's last usable tempo (120 until it sends one).
    double getBpm() const noexcept { return bpm; }

    // The tempo this block runs at: the host's, or a little off it while the count catches up.
    double getRunningBpm() const noexcept { return runningBpm; }

    // The host's place at this block's first sample, in quarter notes, as counted here (the
    // last usable place while the host is stopped).
    double getBeat() const noexcept { return beat; }

    // Where the host begins after this block's start or jump: the block's first place, or the
    // song's start after a call that runs up to it, where the pattern is to begin.
    double getStartPlace() const noexcept { return startPlace; }

    // A loop's seam inside this block (a host that says it loops, and whose call runs past the
    // loop's end): from `sample` on, the block plays from `place` (the loop's start) at `bpm`.
    struct Seam
    {
        int sample = 0;
        double place = 0.0;
        double bpm = 120.0;
    };

    static constexpr int maxSeams = 8;

    int getNumSeams() const noexcept { return numSeams; }
    const Seam& getSeam (int index) const noexcept { return seams[index]; }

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
        bool hasSignature = false;
        juce::AudioPlayHead::TimeSignature signature;
        bool hasBeat = false, hasFrame = false, hasBar = false;
        double ppq = 0.0;         // the host's beat as sent
        juce::int64 frame = 0;
        double framePlace = 0.0;  // the frame in quarter notes at the tempo
        juce::int64 bar = 0;
        // The loop the host plays, in quarter notes (looping false: none, or none usable).
        bool looping = false;
        double loopStart = 0.0, loopEnd = 0.0;
    };

    // What the host did, by what its report says.
    enum class Verdict { runsOn, stands, moved, remapped, newMeter };

    Report readReport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) const noexcept;
    bool hasPlace (const Report&) const noexcept;
    double placeOf (const Report&) const noexcept;
    double runningPlaceOf (const Report&) const noexcept;
    Verdict judge (const Report&, bool tempoStepped) noexcept;
    Verdict judgeFrameAlone (const Report&, bool tempoStepped) noexcept;
    bool barHolds (juce::int64 bar, double place) const noexcept;
    double whereTheNewTempoBegan (const Report&) const noexcept;
    void catchUp (double hostBeat, int numSamples) noexcept;
    void countFrom (double place) noexcept;
    void placeAt (double place) noexcept;
    void startAt (const Report&, int numSamples, bool fromAStop) noexcept;
    void findSeams (const Report&, int numSamples, bool ranOn) noexcept;
    double counted() const noexcept { return countStart + (double) countSamples * (countBpm / 60.0) / sampleRate; }
    double oneSample() const noexcept { return (bpm / 60.0) / sampleRate; }

    double sampleRate = 44100.0;
    double bpm = 120.0;
    double runningBpm = 120.0;
    bool playing = false;
    bool placed = false;

    // Whether the last block was judged standing, and whether this one may be.
    bool standing = false;
    bool standingUnsure = false;
    bool wentBackUnnamed = false;

    // The tempo of the last report that had one (none yet: hasReportedBpm false), and how many
    // blocks in a row brought a changed one (a ramp changes it block after block).
    bool hasReportedBpm = false;
    double lastReportedBpm = 0.0;
    int tempoChangesInARow = 0;

    // Added to a host's beat since the meter changed under running frames, for hosts that count
    // their beats from bar lines of the meter in force (0 again where the host begins).
    double beatOffset = 0.0;

    // A host with frames and a bar but no beat: a tempo step taken for the song's next tempo
    // where its bar fitted a tempo map replaced too; a later bar may still tell.
    bool barMayYetTell = false;

    double beat = 0.0, startPlace = 0.0;

    // Where the host last rested, stopped (known once it sent a place while stopped), and whether
    // it now runs up to there.
    bool hasRested = false;
    double restedAt = 0.0;
    bool runningUp = false;
    juce::AudioPlayHead::TimeSignature signature;

    Seam seams[maxSeams];
    int numSeams = 0;

    // The tempo at the loop's start as the host last reported it there (0: not known yet); since
    // the last seam, with no report after it yet: how many samples ago it was, where it went and
    // at what tempo.
    double loopStartBpm = 0.0;
    bool afterSeam = false;
    juce::int64 samplesAfterSeam = 0;
    double seamPlace = 0.0, seamBpm = 0.0;

    // The count: samples since a place, at one tempo (a new tempo counts on from where it is),
    // so that no rounding piles up from block to block.
    double countStart = 0.0;
    juce::int64 countSamples = 0;
    double countBpm = 120.0;

    // The tempo the count ran the last block at.
    double ranBpm = 120.0;

    // The last block: its length (-1: none yet) and where it started.
    int lastSamples = -1;
    double lastBeat = 0.0;

    // The frame at which the host should be now if it ran on (known once it sent one).
    bool expectsFrame = false;
    juce::int64 expectedFrame = 0;

    // What the last block's report said (only when that block had a report).
    bool lastHadFrame = false, lastHadBeat = false;
    juce::int64 lastFrame = 0;
    double lastPpq = 0.0;
    bool hasLastSignature = false;
    juce::AudioPlayHead::TimeSignature lastSignature;
};
