#pragma once

#include "PlaceEstimate.h"
#include "TrackData.h"

#include <limits>

// Where the pattern begins in the host's time, and which of its steps sound in each call, each
// once: a call is played in spans (split at a named loop's seams), each rendered from one pattern
// place at one tempo, with what the pattern does at the span's start. The rules, each with the
// hosts that need it:
//
// 1. Beginnings. The pattern's first step lies on the whole beat where the host starts or moves
//    to (the nearest one within a 64th of a beat, else the one before), a place less than a
//    sample before a step begins at that step, and the steps before where the host begins count
//    as played until it is there.
// 2. Moves. A place off where the last call led by more than the host's error and a 32nd of a
//    beat is a move no error explains: where the host's frame moved too, or it sends none and its
//    tempo held, the pattern begins anew there (a locate, an unnamed loop's next pass); where its
//    frames ran on, or its tempo changed with no frame to tell, the tempo map changed under it and
//    the pattern keeps its beginning (a step there sounds only where it begins). Any smaller
//    difference corrects the place: a step the correction passes sounds once, late by it, and
//    what sounded before is not sounded again.
// 3. Stands. A host that plays but stands (its frame repeats, or with no frame its beat repeats
//    past its error) renders the same span again: its hits sound once, their MIDI goes out once.
//    Leaving a stand back before its place begins anew (an export's pre-roll).
// 4. Run-ups. After a stop, calls that end before the place where the host rested (by at most
//    three calls: Ardour's window runs its calls that far ahead) run up to it: nothing sounds in
//    them, and the host begins where the first call that reaches that place starts. Without
//    frames, a first call before the rest by more than the error and the margin runs up (a
//    ramp's tempo can say it reaches it); calls with no place yet (a beat before the song's
//    start left unsent) run up to the first that sends one.
// 5. Seams. At each seam of a loop the host names, the pass begins anew at the loop's start; a
//    loop's end that lies on a step sounds the next pass's first step only. A jump back from a host
//    that names no loop may follow calls that ran past a loop's end (by less than its cycle): a
//    step it lands in that began where its track sounded a step already counts as sounded.
//
// Audio thread only; no allocation, no lock.
class PatternPlacement
{
public:
    // What the host did in a call, as the pattern takes it.
    enum class Move
    {
        none,        // stopped, or running on
        started,     // plays from this call on, having been stopped
        jumped,      // plays elsewhere than a correction explains: the pattern begins anew
        replaced,    // runs on, but its beats lie elsewhere now (the tempo map changed under it)
        stoodStill,  // plays, but stands where it stood in the last call
        corrected,   // runs on from a place a little off where the last call led
    };

    // A 32nd of a beat: no locate a musician makes is as small.
    static constexpr double margin = 1.0 / 32.0;

    // How close to a whole beat a place must be to count as lying on it.
    static constexpr double tolerance = 1.0 / 64.0;

    // One span of a call, rendered from one place at one tempo.
    struct Span
    {
        int from = 0, length = 0;       // the call's samples
        double beat = 0.0;              // the pattern's place at `from` (beats from its beginning)
        double rate = 0.0;              // beats a sample
        double error = 0.0;             // how far the host's place can lie from `beat`'s
        double bpm = 120.0;
        bool begins = false;            // the pattern begins (anew) at `from`: no step is remembered
        bool dropHits = false;          // the hits started since the host stood there go first
        bool forgetSteps = false;       // (without hits to drop) the steps there start anew
        bool passStep = false;          // the step at `beat` counts as played unless it begins there
        bool holdMarks = false;         // the hits started here may have to be dropped later
        bool mayFollowALoop = false;    // a jump back that may follow calls run past a loop's end
        double waitsUntil = -std::numeric_limits<double>::infinity();  // steps before it count as played
        int quietSamples = 0;           // samples heard before: the clock runs, nothing sounds
        int sentSamples = 0;            // samples whose MIDI went out before
    };

    // Follows a call of the host's (after `estimate` read its report). `beginsHere`: the pattern
    // begins at this call's place whatever the host did (the plug-in's own start, a restored
    // state). Returns false where nothing of the pattern plays: the host stopped, or runs up.
    bool follow (const PlaceEstimate& estimate, int numSamples, bool beginsHere) noexcept;

    Move getMove() const noexcept { return move; }

    // Where the host is at this call's start, as the pattern takes it (the host's beat where it
    // stands with no frame to tell).
    double getPlace() const noexcept { return lastPlace; }
    bool isRunningUp() const noexcept { return runningUp; }

    // The call's spans, asked for in order (a seam begins the pattern anew).
    int getNumSpans() const noexcept { return 1 + (tail.length > 0 ? 1 : 0) + estimate->get().numSeams; }
    Span spanAt (int index) noexcept;

    // The span's notes went out (its last sample's place is heard).
    void sent (const Span&) noexcept;

    // The whole beat of the host's time where the pattern began, and the place where the host
    // began there (a place less than a sample before a step: that step).
    double getPatternStart() const noexcept { return patternStart; }
    double getStartPlace() const noexcept { return startPlace; }

    // The whole beat a place lies on: the nearest one when it is within the tolerance, else the
    // one before it.
    static double wholeBeatOf (double place) noexcept;

    // For a jump back that may follow calls run past a loop's end that the host did not name (by
    // less than `cycle` samples): the tracks whose step at the span's place began where they
    // sounded a step already (`lastEntry`: the sample of each track's last step entered, counted
    // as `samplesDone` is; -1: none).
    unsigned soundedBeforeTheJump (const Span&, const PatternTracks&, const juce::int64* lastEntry, juce::int64 samplesDone,
                                   int cycle) const noexcept;

private:
    void beginAt (double place, double rate) noexcept;
    bool reachesTheRest (const PlaceEstimate::Estimate&, int numSamples) const noexcept;
    Move judge (const PlaceEstimate::Estimate&) const noexcept;
    int samplesHeardFrom (double beat, double rate, int numSamples) const noexcept;

    const PlaceEstimate* estimate = nullptr;
    Move move = Move::none;
    int numSamples = 0;

    double patternStart = 0.0;  // the host's whole beat where the pattern began
    double startPlace = 0.0;
    double waitsUntil = -std::numeric_limits<double>::infinity();  // pattern beats
    double heardUntil = -std::numeric_limits<double>::infinity();  // pattern beats: the last sample whose hits went out
    bool standing = false;      // the host stood in the last call
    bool wentBack = false;      // the last call's place went back a little
    double standPlace = 0.0;    // where it stood
    double lastPlace = 0.0;     // the last call's first place
    int lastSamples = 0;

    // Where the host last rested, stopped, and whether it runs up to there now (rule 4).
    bool hasRested = false;
    double restedAt = 0.0;
    juce::int64 restedFrame = -1;  // (-1: the host gave no frame there)
    bool runningUp = false;
    int unplacedRunUp = 0;  // calls left to a run-up before the host sends a place

    // This call's first span, and where the call is to end short of where it leads, the span of
    // its last samples that slows to end there.
    Span first, tail;
};
