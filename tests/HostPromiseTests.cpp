// A host's small errors stay small. Where a host's place is off from the exact one by at most e
// (its beat rounded to a grid of its own, jittered, moved by a latency, its frame a sample off),
// every step sounds once in each pass, the right step, within e + 2 samples of the sample the
// exact place puts it on. This file holds the plug-in to that against random songs (tempo marks,
// ramps both ways, meters and meter changes) played with random transports (starts from a stop
// and from Ardour's window with its run-up, rolls, locates, loops down to a step long and shorter
// than a call, a tempo edited while rolling, calls of 1 to 4096 samples) through random hosts
// that carry such errors, in every dialect that can follow the song. The oracle is the song, not
// the clock's rules: a note lies on the first output sample at or past its step's exact place,
// the pattern beginning on the whole beat where the host really starts, locates or begins a
// loop's pass.
//
// The test command runs a fixed set of seeds. The same check with others:
//   KORVALO_PROMISE_SEEDS=2000 korvalo_tests --gtest_filter='HostPromise.*'
//       that many fresh random seeds (or a range of seeds: KORVALO_PROMISE_SEEDS=1-160): one line
//       for each failure (its seed and host), then the failures by dialect, by the host's errors
//       and by the song's features, with seeds
//   KORVALO_PROMISE_SEED=1234 korvalo_tests --gtest_filter='HostPromise.*'
//       one seed again: its story, and every host's verdict and first wrong note; with
//       KORVALO_PROMISE_CALLS=1 also the calls before each first wrong note: what the host did
//       and sent, and the notes expected and played in each

#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using PositionInfo = juce::AudioPlayHead::PositionInfo;

std::string fixed (double value, int decimals = 3)
{
    std::ostringstream s;
    s.setf (std::ios::fixed);
    s.precision (decimals);
    s << value;
    return s.str();
}

//==============================================================================
// The song

// A tempo map: tempos from their marks on, each constant or ramping (linear in quarter notes, as
// Ardour ramps) to the next mark's tempo.
struct TempoMap
{
    struct Mark { double beat, bpm; bool ramps; };
    double sampleRate = 48000.0;
    std::vector<Mark> marks;  // the first at beat 0

    double tempoAt (double beat) const
    {
        for (size_t i = marks.size(); i-- > 0;)
            if (beat >= marks[i].beat || i == 0)
            {
                if (! marks[i].ramps || i + 1 == marks.size())
                    return marks[i].bpm;
                const auto& next = marks[i + 1];
                return marks[i].bpm + (next.bpm - marks[i].bpm) * (beat - marks[i].beat) / (next.beat - marks[i].beat);
            }
        return marks[0].bpm;
    }

    // A host's report of it: a ramp's first tempo all through the ramp.
    double reportedTempoAt (double beat) const
    {
        for (size_t i = marks.size(); i-- > 0;)
            if (beat >= marks[i].beat || i == 0)
                return marks[i].bpm;
        return marks[0].bpm;
    }

    double secondsOver (size_t i, double beats) const
    {
        const auto& m = marks[i];
        if (! m.ramps || i + 1 == marks.size() || marks[i + 1].bpm == m.bpm)
            return beats * 60.0 / m.bpm;
        const double slope = (marks[i + 1].bpm - m.bpm) / (marks[i + 1].beat - m.beat);
        return 60.0 / slope * std::log ((m.bpm + slope * beats) / m.bpm);
    }

    double secondsTo (double beat) const
    {
        if (beat <= 0.0)
            return beat * 60.0 / marks[0].bpm;
        double seconds = 0.0;
        for (size_t i = 0; i < marks.size(); ++i)
        {
            const double end = i + 1 < marks.size() ? marks[i + 1].beat : 1.0e18;
            seconds += secondsOver (i, std::min (beat, end) - marks[i].beat);
            if (beat <= end)
                break;
        }
        return seconds;
    }

    double beatAt (double frame) const
    {
        double seconds = frame / sampleRate;
        if (seconds <= 0.0)
            return seconds * marks[0].bpm / 60.0;
        for (size_t i = 0; i < marks.size(); ++i)
        {
            const double length = i + 1 < marks.size() ? secondsOver (i, marks[i + 1].beat - marks[i].beat) : 1.0e18;
            if (seconds <= length)
            {
                const auto& m = marks[i];
                if (! m.ramps || i + 1 == marks.size() || marks[i + 1].bpm == m.bpm)
                    return m.beat + seconds * m.bpm / 60.0;
                const double slope = (marks[i + 1].bpm - m.bpm) / (marks[i + 1].beat - m.beat);
                return m.beat + m.bpm / slope * (std::exp (seconds * slope / 60.0) - 1.0);
            }
            seconds -= length;
        }
        return 0.0;
    }

    juce::int64 frameOf (double beat) const { return (juce::int64) std::llround (secondsTo (beat) * sampleRate); }

    // The first frame at or past a place (where a host starts or locates to it).
    juce::int64 frameAtOrPast (double beat) const { return (juce::int64) std::ceil (secondsTo (beat) * sampleRate - 1.0e-6); }

    double exactFrameOf (double beat) const { return secondsTo (beat) * sampleRate; }
    double samplesPerBeat (double beat) const { return 60.0 * sampleRate / tempoAt (beat); }
    double beatsPerSample (double beat) const { return tempoAt (beat) / 60.0 / sampleRate; }

    bool isRamp (size_t i) const { return marks[i].ramps && i + 1 < marks.size() && marks[i + 1].bpm != marks[i].bpm; }
    double slopeOf (size_t i) const { return (marks[i + 1].bpm - marks[i].bpm) / (marks[i + 1].beat - marks[i].beat); }

    bool rampsWithin (double from, double to) const
    {
        for (size_t i = 0; i + 1 < marks.size(); ++i)
            if (isRamp (i) && from < marks[i + 1].beat && to > marks[i].beat)
                return true;
        return false;
    }
};

// Meters from bar lines on. A host that counts bars (an LV2 host, a JACK timebase master) gives
// its bar and the beat within it; the LV2 client counts every bar before in the meter now in
// force, so after bars of other meters its beat lies off the song's quarter notes by a constant.
struct Meters
{
    struct Region { double beat; juce::int64 bar; int numerator, denominator; };
    std::vector<Region> regions { { 0.0, 0, 4, 4 } };

    struct Bar { juce::int64 index; int numerator, denominator; double start, length; };

    Bar barAt (double beat) const
    {
        size_t r = 0;
        while (r + 1 < regions.size() && beat >= regions[r + 1].beat - 1.0e-9)
            ++r;
        const auto& g = regions[r];
        const double length = g.numerator * 4.0 / g.denominator;
        const auto k = (juce::int64) std::floor ((beat - g.beat) / length + 1.0e-9);
        return { g.bar + k, g.numerator, g.denominator, g.beat + (double) k * length, length };
    }

    Bar barAfter (const Bar& b) const { return barAt (b.start + b.length); }

    double offsetAt (double beat) const
    {
        const auto b = barAt (beat);
        return (double) b.index * b.length - b.start;
    }

    bool changeNear (double beat, double within) const
    {
        for (size_t r = 1; r < regions.size(); ++r)
            if (std::abs (regions[r].beat - beat) <= within)
                return true;
        return false;
    }
};

struct Song
{
    double sampleRate = 48000.0;
    TempoMap tempo;
    Meters meters;
    bool ramps = false, steep = false, marks = false, meterChanges = false, otherMeters = false;
    std::string story;
};

Song randomSong (juce::Random& random)
{
    Song s;
    const double rates[] = { 44100.0, 48000.0, 48000.0, 44100.0, 96000.0 };
    s.sampleRate = rates[random.nextInt (5)];
    s.tempo.sampleRate = s.sampleRate;
    auto randomTempo = [&]
    {
        const double whole = 40.0 + random.nextInt (181);
        switch (random.nextInt (5))
        {
            case 0: return whole + 0.5;
            case 1: return 40.0 + random.nextDouble() * 180.0;
            default: return whole;
        }
    };

    auto& marks = s.tempo.marks;
    marks.push_back ({ 0.0, randomTempo(), false });
    if (random.nextInt (5) == 0)
    {
        // A steep ramp over four beats, down or up, after some beats of its first tempo.
        const double ramps[][2] = { { 200.0, 30.0 }, { 60.0, 180.0 }, { 160.0, 90.0 }, { 100.0, 180.0 }, { 30.0, 200.0 } };
        const auto& r = ramps[random.nextInt (5)];
        const double at = 2.0 + random.nextInt (10);
        marks[0].bpm = r[0];
        marks.push_back ({ at, r[0], true });
        marks.push_back ({ at + 4.0, r[1], false });
        s.steep = true;
    }
    else
    {
        double beat = 0.0;
        for (int i = random.nextInt (4); i > 0; --i)
        {
            beat += 2.0 + random.nextInt (10) + (random.nextBool() ? 0.0 : random.nextInt (8) / 8.0);
            if (random.nextInt (3) == 0)
                marks.back().ramps = true;
            marks.push_back ({ beat, randomTempo(), false });
        }
    }
    for (size_t i = 0; i + 1 < marks.size(); ++i)
        s.ramps = s.ramps || s.tempo.isRamp (i);
    s.marks = marks.size() > 1;

    if (random.nextInt (3) == 0)
    {
        const int kinds[][2] = { { 4, 4 }, { 3, 4 }, { 6, 8 }, { 7, 8 }, { 5, 4 }, { 5, 8 } };
        auto& regions = s.meters.regions;
        const auto* k = kinds[random.nextInt (6)];
        regions[0].numerator = k[0];
        regions[0].denominator = k[1];
        for (int i = random.nextInt (3); i > 0; --i)
        {
            const auto& last = regions.back();
            const int bars = 1 + random.nextInt (4);
            k = kinds[random.nextInt (6)];
            regions.push_back ({ last.beat + bars * last.numerator * 4.0 / last.denominator, last.bar + bars, k[0], k[1] });
        }
        s.meterChanges = regions.size() > 1;
        for (const auto& g : regions)
            s.otherMeters = s.otherMeters || g.numerator != 4 || g.denominator != 4;
    }

    s.story = fixed (s.sampleRate / 1000.0, 1) + " kHz; " + fixed (marks[0].bpm, 2) + " bpm";
    for (size_t i = 1; i < marks.size(); ++i)
        s.story += std::string (marks[i - 1].ramps ? ", ramp to " : ", ") + fixed (marks[i].bpm, 2) + " at beat " + fixed (marks[i].beat, 3);
    for (size_t r = 0; r < s.meters.regions.size(); ++r)
    {
        const auto& g = s.meters.regions[r];
        s.story += (r == 0 ? "; " : ", ") + std::to_string (g.numerator) + "/" + std::to_string (g.denominator);
        if (r > 0)
            s.story += " from bar " + std::to_string (g.bar) + " (beat " + fixed (g.beat, 2) + ")";
    }
    return s;
}

//==============================================================================
// The pattern: three tracks of other lengths and densities, each step its own velocity, a step
// with sub-hits on two of them.

PatternTracks promisePattern()
{
    PatternTracks tracks {};
    for (auto& t : tracks)
        for (auto& s : t.steps)
            s.active = false;

    // Kick: 32 sixteenths, every one sounding.
    auto& kick = tracks[0];
    kick.numSteps = 32;
    for (int s = 0; s < 32; ++s)
    {
        kick.steps[(size_t) s].active = true;
        kick.steps[(size_t) s].velocity = (float) (30 + 3 * s);
    }
    kick.steps[11].ratchet = 2;  // its sub-hit at velocity 53, no step's

    // Snare: 12 sixteenths (three beats).
    auto& snare = tracks[1];
    snare.numSteps = 12;
    const int snareSteps[] = { 0, 3, 5, 8, 11 }, snareVelocities[] = { 101, 87, 93, 79, 115 };
    for (int i = 0; i < 5; ++i)
    {
        snare.steps[(size_t) snareSteps[i]].active = true;
        snare.steps[(size_t) snareSteps[i]].velocity = (float) snareVelocities[i];
    }

    // Hat: 20 steps of two cells (40 thirty-seconds, five beats).
    auto& hat = tracks[2];
    hat.numSteps = 20;
    hat.density = 2;
    const int hatCells[] = { 1, 4, 6, 9, 13, 17, 18, 22, 27, 31, 35, 38 };
    for (int i = 0; i < 12; ++i)
    {
        hat.steps[(size_t) hatCells[i]].active = true;
        hat.steps[(size_t) hatCells[i]].velocity = (float) (20 + 7 * i);
    }
    hat.steps[13].velocity = 120.0f;
    hat.steps[13].ratchet = 3;  // sub-hits at 102 and 84

    for (int t = 3; t < numTracks; ++t)
        tracks[(size_t) t].numSteps = 16;
    return tracks;
}

constexpr int patternTracks = 3;

double cellsPerBeat (const TrackData& t) { return 4.0 * t.density; }

int wrapCell (juce::int64 cell, int length) { return (int) (((cell % length) + length) % length); }

int velocityByte (float v) { return v >= 127.0f ? 127 : (v >= 1.0f ? (int) v : 1); }

// A track's notes: each active cell, and each of its sub-hits.
struct Event
{
    double place;  // in the song's quarter notes
    int track, cell, sub, velocity;
};

// The notes of the pattern begun at `anchor` whose places lie in (from, to], or [from, to].
void eventsBetween (const PatternTracks& pattern, double anchor, double from, double to, bool inclusive, std::vector<Event>& out)
{
    for (int t = 0; t < patternTracks; ++t)
    {
        const auto& track = pattern[(size_t) t];
        const double cpb = cellsPerBeat (track);
        const auto first = (juce::int64) std::floor ((from - anchor) * cpb) - 1, last = (juce::int64) std::floor ((to - anchor) * cpb) + 1;
        for (auto c = first; c <= last; ++c)
        {
            const int cell = wrapCell (c, track.numSteps * track.density);
            const auto& step = track.steps[(size_t) cell];
            if (! step.active)
                continue;
            const int ratchet = std::max (1, step.ratchet);
            for (int k = 0; k < ratchet; ++k)
            {
                const double place = anchor + ((double) c + (double) k / ratchet) / cpb;
                if ((place > from || (inclusive && place >= from)) && place <= to)
                    out.push_back ({ place, t, cell, k, velocityByte (k == 0 ? step.velocity : ((float) k * -0.15f + 1.0f) * step.velocity) });
            }
        }
    }
}

bool inCellWithSubHits (const PatternTracks& pattern, double fromAnchor)
{
    for (int t = 0; t < patternTracks; ++t)
    {
        const auto& track = pattern[(size_t) t];
        const auto& step = track.steps[(size_t) wrapCell ((juce::int64) std::floor (fromAnchor * cellsPerBeat (track)), track.numSteps * track.density)];
        if (step.active && step.ratchet >= 2)
            return true;
    }
    return false;
}

// The whole beat where the pattern begins for a place: the nearest one within a 64th of a beat,
// else the one before.
double patternStartOf (double place)
{
    const double nearest = std::round (place);
    return std::abs (place - nearest) <= 1.0 / 64.0 ? nearest : std::floor (place);
}

//==============================================================================
// Hosts

enum class Dialect { vst3, lv2Ardour, lv2NoFrame, beatAlone, jack };
constexpr Dialect dialects[] = { Dialect::vst3, Dialect::lv2Ardour, Dialect::lv2NoFrame, Dialect::beatAlone, Dialect::jack };

const char* shortName (Dialect d)
{
    switch (d)
    {
        case Dialect::vst3: return "VST3";
        case Dialect::lv2Ardour: return "LV2 frame+bar";
        case Dialect::lv2NoFrame: return "LV2 no frame";
        case Dialect::beatAlone: return "beat alone";
        case Dialect::jack: return "JACK BBT";
    }
    return "";
}

const char* longName (Dialect d)
{
    switch (d)
    {
        case Dialect::vst3: return "VST3: beat and frame, the loop named";
        case Dialect::lv2Ardour: return "LV2 (Ardour's): frame, bar and beat within it, the part of a beat in quarter notes";
        case Dialect::lv2NoFrame: return "LV2: bar and beat within it, no frame";
        case Dialect::beatAlone: return "LV2: its beat alone";
        case Dialect::jack: return "JACK transport through an LV2 host: frame, bar, beat and the master's ticks";
    }
    return "";
}

bool hasFrame (Dialect d) { return d == Dialect::vst3 || d == Dialect::lv2Ardour || d == Dialect::jack; }
bool countsBars (Dialect d) { return d == Dialect::lv2Ardour || d == Dialect::lv2NoFrame || d == Dialect::jack; }

enum class Rounding { down, up, nearest };
enum class Cadence { everyCall, onceABeat, onceABar };

struct Host
{
    Dialect dialect = Dialect::vst3;
    Cadence cadence = Cadence::everyCall;
    int grid = 0;                 // its beat on a grid of this many a beat (0: exact); JACK: the master's ticks a beat
    Rounding rounding = Rounding::nearest;
    double jitter = 0.0;          // its beat up to this much off either way, in quarter notes
    int shift = 0;                // frame and beat reported this many samples off...
    juce::int64 shiftFrom = 0;    // ...from the call at or past this output sample on
    bool frameOff = false;        // its frame a sample off now and then
    juce::int64 seed = 0;         // its jitter and slips

    bool exact() const { return grid == 0 && jitter == 0.0 && shift == 0 && ! frameOff; }

    // Whether its place can lie ahead of the exact one where no frame can tell (a loop's end on
    // a step is then not followable without the loop's name).
    bool leads() const
    {
        return jitter > 0.0 || shift > 0 || frameOff || (grid > 0 && rounding != Rounding::down && ! hasFrame (dialect));
    }

    std::string describe() const
    {
        std::string s = longName (dialect);
        if (countsBars (dialect) || dialect == Dialect::beatAlone)
            s += cadence == Cadence::everyCall ? "; every call" : cadence == Cadence::onceABeat ? "; once a beat" : "; once a bar";
        if (grid > 0)
            s += "; " + std::string (dialect == Dialect::jack ? "ticks " : "grid 1/") + std::to_string (grid)
                 + (rounding == Rounding::down ? " down" : rounding == Rounding::up ? " up" : " nearest");
        if (jitter > 0.0)
            s += "; jitter 1/" + fixed (1.0 / jitter, 0);
        if (shift != 0)
            s += "; shifted " + std::to_string (shift) + " samples from output sample " + std::to_string (shiftFrom);
        if (frameOff)
            s += "; its frame a sample off now and then";
        if (exact())
            s += "; exact";
        return s;
    }
};

double roundOn (double value, int grid, Rounding rounding)
{
    if (grid <= 0)
        return value;
    const double g = value * grid;
    switch (rounding)
    {
        case Rounding::down: return std::floor (g + 1.0e-9) / grid;
        case Rounding::up: return std::ceil (g - 1.0e-9) / grid;
        case Rounding::nearest: return std::round (g) / grid;
    }
    return value;
}

// The unit of a host's rounding at a place, in quarter notes.
double roundingUnit (const Host& h, const Meters& meters, double place)
{
    if (h.grid <= 0)
        return 0.0;
    if (h.dialect == Dialect::lv2NoFrame || h.dialect == Dialect::jack)
        return 4.0 / meters.barAt (place).denominator / h.grid;
    return 1.0 / h.grid;
}

// How far off a host's beat can lie at a place, in quarter notes (its rounding and jitter).
double beatError (const Host& h, const Meters& meters, double place)
{
    return roundingUnit (h, meters, place) * (h.rounding == Rounding::nearest ? 0.5 : 1.0) + h.jitter;
}

// A host's bar and beat within it for a place, as it sends them (the beat within the bar a
// float): Ardour's part of a beat in quarter notes, the others' in the meter's beats; rounded
// on its grid, a part that rounds up to a whole beat carried into the next one.
struct BarBeat
{
    juce::int64 bar;
    float barBeat;
    int numerator, denominator;
};

BarBeat barAndBeat (const Host& h, const Meters& meters, double place)
{
    auto bar = meters.barAt (place);
    const double perBeat = 4.0 / bar.denominator;
    const double inBar = std::max (0.0, place - bar.start);
    int beats = std::min (bar.numerator - 1, (int) std::floor (inBar / perBeat + 1.0e-12));
    const double unit = h.dialect == Dialect::lv2Ardour ? 1.0 : perBeat;
    double part = roundOn (std::max (0.0, inBar - beats * perBeat) / unit, h.grid, h.dialect == Dialect::jack ? Rounding::down : h.rounding);
    auto carry = [&]
    {
        part = 0.0;
        if (++beats >= bar.numerator)
        {
            bar = meters.barAfter (bar);
            beats = 0;
        }
    };
    if (part * unit >= perBeat - 1.0e-12)
        carry();
    if ((float) (beats + part) >= (float) (beats + 1))
        carry();
    return { bar.index, (float) (beats + part), bar.numerator, bar.denominator };
}

// The place the LV2 client makes of a bar and beat within it: bars of the meter now in force.
double clientPlace (const BarBeat& b, bool ardour)
{
    const double perBeat = 4.0 / b.denominator;
    const double barStart = (double) b.bar * b.numerator * perBeat;
    const double beats = std::floor ((double) b.barBeat), part = (double) b.barBeat - beats;
    return barStart + beats * perBeat + (ardour && perBeat <= 1.0 ? part : part * perBeat);
}

// The beat the plug-in is given for a true place, by the host's rounding alone.
double hostPlace (const Host& h, const Meters& meters, double place)
{
    if (! countsBars (h.dialect))
        return roundOn (place, h.grid, h.rounding);
    return clientPlace (barAndBeat (h, meters, place), h.dialect == Dialect::lv2Ardour);
}

// Where a host may put a true place, in its own count: its rounding of the place moved by its
// jitter, shift and frame slip either way, or the place so moved (a clock that refines the
// place by the frames).
struct Span
{
    double lo, hi;
};

Span hostSpan (const Host& h, const TempoMap& tempo, const Meters& meters, double place)
{
    const double a = h.jitter + (std::abs (h.shift) + (h.frameOff ? 1.0 : 0.0)) * tempo.beatsPerSample (place);
    const double offset = countsBars (h.dialect) ? meters.offsetAt (place) : 0.0;
    return { std::min (hostPlace (h, meters, place - a), place - a + offset), std::max (hostPlace (h, meters, place + a), place + a + offset) };
}

struct ErrorKinds
{
    bool grid = false, jitter = false, shift = false, frameOff = false;
};

std::vector<Host> randomHosts (juce::Random& random, double sampleRate, ErrorKinds& kinds)
{
    switch (random.nextInt (10))
    {
        case 0: case 1: break;
        case 8: case 9:
            while ((int) kinds.grid + (int) kinds.jitter + (int) kinds.shift + (int) kinds.frameOff < 2)
            {
                kinds.grid = kinds.grid || random.nextBool();
                kinds.jitter = kinds.jitter || random.nextBool();
                kinds.shift = kinds.shift || random.nextBool();
                kinds.frameOff = kinds.frameOff || random.nextBool();
            }
            break;
        default:
            switch (random.nextInt (5))
            {
                case 0: case 1: kinds.grid = true; break;
                case 2: kinds.jitter = true; break;
                case 3: kinds.shift = true; break;
                default: kinds.frameOff = true; break;
            }
    }

    const int grids[] = { 24, 96, 100, 384, 480, 960, 1920, 3840, 7000, 7680 };
    const double jitters[] = { 1.0 / 500.0, 1.0 / 1000.0, 1.0 / 2000.0, 1.0 / 10000.0 };
    const int shifts[] = { -64, -16, -1, 1, 16, 64 };
    std::vector<Host> hosts;
    for (const auto d : dialects)
    {
        Host h;
        h.dialect = d;
        h.seed = random.nextInt64();
        if (d != Dialect::vst3)
        {
            const int c = random.nextInt (10);
            h.cadence = c < 5 ? Cadence::everyCall : c < 8 ? Cadence::onceABeat : Cadence::onceABar;
        }
        if (kinds.grid || d == Dialect::jack)
        {
            h.grid = kinds.grid ? (random.nextInt (4) == 0 ? 24 + random.nextInt (7657) : grids[random.nextInt (10)]) : 1920;
            h.rounding = d == Dialect::jack ? Rounding::down : (Rounding) random.nextInt (3);
        }
        if (kinds.jitter)
            h.jitter = random.nextInt (4) == 0 ? (0.05 + 0.95 * random.nextDouble()) / 500.0 : jitters[random.nextInt (4)];
        if (kinds.shift)
        {
            h.shift = random.nextBool() ? shifts[random.nextInt (6)] : (1 + random.nextInt (64)) * (random.nextBool() ? 1 : -1);
            h.shiftFrom = random.nextInt (3) == 0 ? 1 : (juce::int64) (sampleRate * (0.1 + 6.0 * random.nextDouble()));
        }
        h.frameOff = kinds.frameOff && hasFrame (d);
        hosts.push_back (h);
    }
    return hosts;
}

//==============================================================================
// The transport: what the host does call by call, and what really plays

struct Call
{
    int samples = 0;
    bool playing = false;
    juce::int64 frame = 0;      // its transport's frame at the call's first sample
    juce::int64 output = 0;     // the call's first output sample
    int map = 0;                // the tempo map in force (1 after a tempo edit)
    bool moved = false;         // the host started or located here
    double loopFrom = 0.0, loopTo = 0.0;  // the loop a VST3 host names (none where equal)
};

// A stretch of output samples that plays frames in a row.
struct Segment
{
    enum Kind { silent, runsOn, begins, remapped };
    juce::int64 output, frame;
    int samples, map;
    size_t call;
    Kind kind;
};

struct Timeline
{
    double sampleRate = 48000.0;
    std::vector<TempoMap> maps;
    Meters meters;
    std::vector<Call> calls;
    std::vector<Segment> truth;
    std::string story;

    // What it holds, and so which hosts can follow it: only a host that names its loops follows
    // calls that run across a loop's seam, and loops a step long or shorter than a call; a host
    // with no frame cannot tell a jump to a place of another tempo, nor an edit of a tempo before
    // its place, from a change of its tempo map or a jump.
    bool namedLoopsOnly = false, jumpToAnotherTempo = false, earlierEdit = false;
    bool loops = false, shortLoops = false, acrossSeams = false, mixedCalls = false, runUps = false, edits = false, locates = false;
};

// Call sizes: one size, two sizes in turn, or any size from 1 to 4096.
struct Sizer
{
    enum Mode { one, alternate, uniform, logUniform } mode = one;
    int a = 512, b = 512;
    juce::int64 count = 0;

    int next (juce::Random& random)
    {
        ++count;
        switch (mode)
        {
            case one: return a;
            case alternate: return count % 2 != 0 ? a : b;
            case uniform: return 1 + random.nextInt (4096);
            case logUniform: return std::clamp ((int) std::exp (random.nextDouble() * std::log (4097.0)), 1, 4096);
        }
        return a;
    }

    std::string describe() const
    {
        switch (mode)
        {
            case one: return "calls of " + std::to_string (a);
            case alternate: return "calls of " + std::to_string (a) + " and " + std::to_string (b) + " in turn";
            case uniform: return "calls of 1 to 4096";
            case logUniform: return "calls of 1 to 4096, short ones as often as long";
        }
        return "";
    }
};

Sizer randomSizer (juce::Random& random)
{
    Sizer s;
    const int sizes[] = { 16, 32, 64, 64, 100, 128, 256, 256, 500, 512, 512, 700, 1000, 1024, 1024, 2048, 4096 };
    switch (random.nextInt (8))
    {
        case 0: s.mode = Sizer::alternate; s.a = 1; s.b = 4096; break;
        case 1: s.mode = Sizer::alternate; s.a = 1 + random.nextInt (4096); s.b = 1 + random.nextInt (4096); break;
        case 2: s.mode = Sizer::uniform; break;
        case 3: s.mode = Sizer::logUniform; break;
        default:
            s.a = random.nextInt (6) == 0 ? 8 + random.nextInt (4089) : sizes[random.nextInt ((int) std::size (sizes))];
            s.b = s.a;
    }
    return s;
}

// Builds a random transport over a song. Its real moves are kept where no host's error can
// carry them across a threshold of the pattern's, so that which whole beat the pattern begins
// on, and which steps sound, never depend on the error, only when they sound: a place where the
// pattern begins (a start, a locate, a loop's start) lies more than every host's error (plus 2
// samples) from where a place counts toward another whole beat (a 64th of a beat before one) and
// from every step's start, or on a step's start that every host reports exactly there; a place
// the beats jump to under running frames (a tempo edit) lies more than that inside a step; a
// place the host leaves (a stop, a locate, a loop's end, an edit) lies more than that from every
// note, or, for a loop's end, on a step the host cannot sound (it names the loop, or its place
// never runs ahead of the exact one); none of them lies in a step with sub-hits, nor is left in
// a ramp or just past it, where the plug-in's place may be off by more than the host's error.
// A loop the host does not name is longer than half a beat more than every host's error.
struct Builder
{
    const Song& song;
    const std::vector<Host>& hosts;
    const PatternTracks& pattern;
    juce::Random& random;
    Timeline tl;
    Sizer sizer;
    juce::int64 frame = 0, output = 0;
    int map = 0;
    bool rolling = false;
    Segment::Kind pending = Segment::begins;
    double anchors[2] {};  // where the pattern began: for hosts counting quarter notes, and for hosts counting bars

    Builder (const Song& s, const std::vector<Host>& h, const PatternTracks& p, juce::Random& r) : song (s), hosts (h), pattern (p), random (r)
    {
        tl.sampleRate = s.sampleRate;
        tl.maps.push_back (s.tempo);
        tl.meters = s.meters;
    }

    const TempoMap& tempo() const { return tl.maps[(size_t) map]; }
    double placeAt (juce::int64 f) const { return tempo().beatAt ((double) f); }
    double margin (double place) const { return 2.0 * tempo().beatsPerSample (place) + 1.0e-9; }
    double anchorFor (const Host& h) const { return anchors[countsBars (h.dialect) ? 1 : 0]; }

    // The widest a host's place can lie off at a place, in quarter notes.
    double widest (const Host& h, double place) const
    {
        return roundingUnit (h, song.meters, place) + h.jitter
               + (std::abs (h.shift) + (h.frameOff ? 1.0 : 0.0)) * tempo().beatsPerSample (place) + margin (place);
    }

    double widestOfAll (double place) const
    {
        double w = 0.0;
        for (const auto& h : hosts)
            w = std::max (w, widest (h, place));
        return w;
    }

    // A place where the pattern begins: the same whole beat and first step for every host's error.
    bool validBegin (const TempoMap& tempoMap, double place) const
    {
        if (place < 0.0 || song.meters.changeNear (place, 0.5))
            return false;
        const double m = 2.0 * tempoMap.beatsPerSample (place) + 1.0e-9;
        for (const auto& h : hosts)
        {
            const auto span = hostSpan (h, tempoMap, song.meters, place);
            const double lo = span.lo - m, hi = span.hi + m;
            const double anchor = patternStartOf (lo);
            if (patternStartOf (hi) != anchor)
                return false;
            for (auto k = (juce::int64) std::floor (lo * 8.0); (double) k / 8.0 <= hi; ++k)
                if ((double) k / 8.0 > lo && (double) k / 8.0 != anchor)
                    return false;
            if (inCellWithSubHits (pattern, lo - anchor) || inCellWithSubHits (pattern, hi - anchor))
                return false;
        }
        return true;
    }

    // A place the host's beats jump to under running frames: the step there is passed, for
    // every host's error.
    bool validRemap (const TempoMap& tempoMap, double place) const
    {
        if (place < 0.0 || song.meters.changeNear (place, 0.5))
            return false;
        const double m = 2.0 * tempoMap.beatsPerSample (place) + 1.0e-9;
        for (const auto& h : hosts)
        {
            const double offset = countsBars (h.dialect) ? song.meters.offsetAt (place) : 0.0;
            const auto span = hostSpan (h, tempoMap, song.meters, place);
            const double lo = span.lo - offset - m - anchorFor (h), hi = span.hi - offset + m - anchorFor (h);
            if (std::floor (lo * 8.0) != std::floor (hi * 8.0) || inCellWithSubHits (pattern, lo) || inCellWithSubHits (pattern, hi))
                return false;
        }
        return true;
    }

    // A place the host leaves (a locate, a stop, a loop's end, an edit): no note lies within any
    // host's error of it, but for one on it where `onStepFine` says the host cannot sound it.
    template <typename OnStepFine>
    bool clean (double place, OnStepFine&& onStepFine) const
    {
        for (const auto& h : hosts)
        {
            const double w = widest (h, place);
            std::vector<Event> near;
            eventsBetween (pattern, anchorFor (h), place - w, place + w, true, near);
            for (const auto& e : near)
                if (! (std::abs (e.place - place) < 1.0e-9 && onStepFine (h)))
                    return false;
        }
        return true;
    }

    bool cleanAt (double place) const { return clean (place, [] (const Host&) { return false; }); }

    void push (int n, bool playing, juce::int64 at, bool moved, Segment::Kind kind)
    {
        Call c;
        c.samples = n;
        c.playing = playing;
        c.frame = at;
        c.output = output;
        c.map = map;
        c.moved = moved;
        tl.calls.push_back (c);
        tl.truth.push_back ({ output, at, n, map, tl.calls.size() - 1, kind });
        output += n;
    }

    void beginAt (double place)
    {
        anchors[0] = patternStartOf (place);
        const double offset = song.meters.offsetAt (place);
        anchors[1] = patternStartOf (place + offset) - offset;
    }

    void roll (juce::int64 samples)
    {
        for (juce::int64 done = 0; done < samples;)
        {
            const int n = sizer.next (random);
            push (n, true, frame, pending == Segment::begins, pending);
            pending = Segment::runsOn;
            frame += n;
            done += n;
        }
        rolling = true;
    }

    void rollSeconds (double seconds) { roll ((juce::int64) (seconds * tl.sampleRate)); }

    // Whether a place lies in a ramp or just past its end, where a host that reports now and
    // then, or calls of thousands of samples, leave the plug-in's place off by more than the
    // host's error until the host's reports show the ramp.
    bool nearARamp (double place) const
    {
        for (size_t k = 0; k + 1 < tempo().marks.size(); ++k)
            if (tempo().isRamp (k) && place > tempo().marks[k].beat && place < tempo().marks[k + 1].beat + 0.25)
                return true;
        return false;
    }

    // Rolls on to a place that no host's error puts near a note, out of ramps.
    void rollToACleanPlace()
    {
        if (! rolling || pending != Segment::runsOn)
            return;
        double q = placeAt (frame);
        for (size_t k = 0; k + 1 < tempo().marks.size(); ++k)
            if (tempo().isRamp (k) && q > tempo().marks[k].beat && q < tempo().marks[k + 1].beat + 0.25)
                q = tempo().marks[k + 1].beat + 0.25;
        for (int i = 0; i < 2048 && ! cleanAt (q); ++i)
            q += 1.0 / 512.0;
        const auto to = tempo().frameAtOrPast (q);
        while (frame < to)
        {
            const int n = (int) std::min<juce::int64> (to - frame, 1 + random.nextInt (4096));
            push (n, true, frame, false, Segment::runsOn);
            frame += n;
        }
    }

    int cycle() const { return sizer.mode == Sizer::one ? sizer.a : 512; }

    double randomPlace()
    {
        const double whole = random.nextInt (28);
        switch (random.nextInt (10))
        {
            case 0: case 1: case 2: case 3: return whole;
            case 4: case 5: return whole + random.nextInt (8) / 8.0;
            case 6: return whole + 1.0 - (0.1 + 0.85 * random.nextDouble()) / 64.0;
            default: return whole + random.nextDouble();
        }
    }

    // A place to begin at, at least a beat from `awayFrom`.
    double pickBegin (double awayFrom = -100.0)
    {
        for (int tries = 0; tries < 80; ++tries)
        {
            const double p = randomPlace();
            if (std::abs (p - awayFrom) >= 1.0 && validBegin (tempo(), placeAt (tempo().frameAtOrPast (p))))
                return p;
        }
        for (int w = 0; w < 40; ++w)
            if (std::abs (w - awayFrom) >= 1.0 && validBegin (tempo(), placeAt (tempo().frameAtOrPast (w))))
                return w;
        return awayFrom + 8.0;
    }

    void stop()
    {
        rollToACleanPlace();
        for (int i = 2 + random.nextInt (3); i > 0; --i)
            push (cycle(), false, frame, false, Segment::silent);
        rolling = false;
        tl.story += ", stop at beat " + fixed (placeAt (frame));
    }

    // Starts from a stop at a place: plainly, or from Ardour's window, whose transport rests a
    // latency past the place, and whose first cycle is split where it begins (the samples up to
    // it, then the rest from it), with a whole cycle before it where tracks record.
    void start (double p, bool runUp)
    {
        const auto at = tempo().frameAtOrPast (p);
        beginAt (placeAt (at));
        frame = at;
        if (! runUp)
        {
            for (int i = 0; i < 2; ++i)
                push (cycle(), false, at, false, Segment::silent);
            pending = Segment::begins;
            tl.story += ", start at beat " + fixed (p);
            return;
        }
        const int cycles[] = { 64, 128, 256, 512, 1024 };
        const int c = sizer.mode == Sizer::one && sizer.a >= 32 && sizer.a <= 2048 ? sizer.a : cycles[random.nextInt (5)];
        const int lead = c / 4 + (random.nextBool() ? 16 : 0);
        for (int i = 0; i < 3; ++i)
            push (c, false, at + lead, false, Segment::silent);
        const bool longRunUp = random.nextInt (4) == 0;
        if (longRunUp)
            push (c, true, at - (2 * c - lead), true, Segment::silent);
        push (c - lead, true, at - (c - lead), ! longRunUp, Segment::silent);
        push (lead, true, at, false, Segment::begins);
        frame = at + lead;
        pending = Segment::runsOn;
        rolling = true;
        tl.runUps = true;
        tl.story += ", start at beat " + fixed (p) + " from the window (cycle " + std::to_string (c) + ", rests " + std::to_string (lead)
                    + " past" + (longRunUp ? ", a whole cycle before" : "") + ")";
    }

    void noteJump (double fromPlace, double toPlace)
    {
        if (tempo().reportedTempoAt (fromPlace) != tempo().reportedTempoAt (toPlace))
            tl.jumpToAnotherTempo = true;
    }

    void locate (double p, const char* what = "locate")
    {
        rollToACleanPlace();
        const auto at = tempo().frameAtOrPast (p);
        noteJump (placeAt (frame - 1), placeAt (at));
        frame = at;
        beginAt (placeAt (at));
        pending = Segment::begins;
        if (what != nullptr)
        {
            tl.locates = true;
            tl.story += std::string (", ") + what + " to beat " + fixed (p);
        }
    }

    bool loop()
    {
        const int kind = random.nextInt (6);
        const bool tiny = kind == 5, stepLong = kind == 4;
        const bool across = tiny || random.nextInt (3) == 0;
        const double from = pickBegin (placeAt (frame));
        double length = tiny ? (1.0 + random.nextInt (8)) / 64.0 : stepLong ? 0.25 : 1.0 + random.nextInt (6) + random.nextInt (8) / 8.0;
        const bool onAStep = random.nextBool();
        for (int tries = 0; tries < 8; ++tries, length += 0.125)
        {
            double to = from + length;
            if (onAStep && ! tiny)
                to = std::ceil (to * 4.0 - 1.0e-9) / 4.0;
            else if (! tiny && ! stepLong)
                to += 0.01 + 0.1 * random.nextDouble();
            if ((across || tiny || stepLong) && tempo().rampsWithin (from, to))
                return false;
            // (a loop over a ramp begins before it and ends past it)
            if (nearARamp (from) || nearARamp (to))
                continue;
            const bool named = across || tiny || stepLong;
            // (a loop's end on a step: a host that names its loop knows it; one that does not
            // must not run ahead of it)
            const bool endFine = clean (to, [named] (const Host& h) { return named || h.dialect == Dialect::vst3 || ! h.leads(); });
            const auto startFrame = tempo().frameAtOrPast (from), endFrame = tempo().frameOf (to);
            if (! endFine || endFrame - startFrame < 1 || song.meters.changeNear (to, 0.25))
                continue;
            // the loop's length in a host's place is more than its error where the host does not name it
            if (! named && length < 0.5 + widestOfAll (from))
                continue;

            locate (from, nullptr);
            noteJump (tempo().beatAt ((double) endFrame - 1.0), placeAt (startFrame));
            const int passes = tiny ? 4 + random.nextInt (20) : 2 + random.nextInt (3);
            const juce::int64 frames = endFrame - startFrame;
            const auto total = (juce::int64) passes * frames + (juce::int64) ((0.2 + 0.6 * random.nextDouble()) * (double) frames);
            juce::int64 f = startFrame;
            for (juce::int64 left = total; left > 0;)
            {
                const auto n = std::min<juce::int64> (sizer.next (random), left);
                if (across)
                {
                    push ((int) n, true, f, f == startFrame, Segment::begins);
                    tl.truth.pop_back();
                    for (juce::int64 k = 0; k < n;)
                    {
                        const auto part = std::min (n - k, endFrame - f);
                        tl.truth.push_back ({ output - n + k, f, (int) part, map, tl.calls.size() - 1, f == startFrame ? Segment::begins : Segment::runsOn });
                        k += part;
                        f += part;
                        if (f == endFrame)
                            f = startFrame;
                    }
                }
                else
                {
                    for (juce::int64 c = n; c > 0;)
                    {
                        const auto part = std::min (c, endFrame - f);
                        push ((int) part, true, f, f == startFrame, f == startFrame ? Segment::begins : Segment::runsOn);
                        f += part;
                        c -= part;
                        if (f == endFrame)
                            f = startFrame;
                    }
                }
                for (size_t k = tl.calls.size(); k-- > 0 && tl.calls[k].output >= output - n;)
                {
                    tl.calls[k].loopFrom = from;
                    tl.calls[k].loopTo = to;
                }
                left -= n;
            }
            frame = f;
            pending = Segment::runsOn;
            rolling = true;
            tl.loops = true;
            tl.shortLoops = tl.shortLoops || tiny || stepLong;
            tl.acrossSeams = tl.acrossSeams || across;
            tl.namedLoopsOnly = tl.namedLoopsOnly || named;
            tl.story += ", loop " + fixed (from) + "-" + fixed (to) + " (" + std::to_string (passes) + " passes, "
                        + (across ? "named, its calls across the seams" : named ? "named, its calls split at the seams" : "its calls split at the seams")
                        + "), then on";
            return true;
        }
        return false;
    }

    // The first tempo edited while rolling: the frames run on, the host's beats lie anew.
    bool edit()
    {
        if (tl.maps.size() > 1 || ! rolling || pending != Segment::runsOn)
            return false;
        rollToACleanPlace();
        const double before = placeAt (frame);
        for (int tries = 0; tries < 20; ++tries)
        {
            TempoMap edited = tl.maps[0];
            auto& first = edited.marks[0].bpm;
            first = std::clamp (first + (10.0 + random.nextInt (50)) * (random.nextBool() ? 1.0 : -1.0), 30.0, 240.0);
            const double after = edited.beatAt ((double) frame);
            if (std::abs (after - before) < 0.25 + widestOfAll (before) || ! validRemap (edited, after))
                continue;
            tl.earlierEdit = edited.reportedTempoAt (after) == tl.maps[0].reportedTempoAt (before);
            tl.maps.push_back (edited);
            map = 1;
            pending = Segment::remapped;
            tl.edits = true;
            tl.story += ", the first tempo edited to " + fixed (first, 2) + " at beat " + fixed (before) + " (now " + fixed (after) + ")";
            return true;
        }
        return false;
    }
};

Timeline randomTimeline (const Song& song, const std::vector<Host>& hosts, const PatternTracks& pattern, juce::Random& random)
{
    Builder b (song, hosts, pattern, random);
    b.sizer = randomSizer (random);
    const bool mixed = random.nextInt (3) == 0;
    b.tl.mixedCalls = mixed || b.sizer.mode != Sizer::one;
    b.tl.story = b.sizer.describe() + (mixed ? " (changing)" : "");

    auto rollABit = [&] { b.rollSeconds (0.4 + 2.0 * random.nextDouble()); };
    b.start (b.pickBegin(), random.nextInt (3) == 0);
    rollABit();
    for (int op = 0, ops = 1 + random.nextInt (5); op < ops && b.output < (juce::int64) (16.0 * song.sampleRate); ++op)
    {
        if (mixed)
        {
            b.sizer = randomSizer (random);
            b.tl.story += ", " + b.sizer.describe();
        }
        switch (random.nextInt (6))
        {
            case 0: b.locate (b.pickBegin (b.placeAt (b.frame))); break;
            case 1:
                b.stop();
                b.start (b.validBegin (b.tempo(), b.placeAt (b.frame)) && random.nextBool() ? b.placeAt (b.frame) : b.pickBegin(),
                         random.nextInt (3) != 0);
                break;
            case 2: case 3: b.loop(); break;
            case 4: b.edit(); break;
            default: break;
        }
        rollABit();
    }
    return std::move (b.tl);
}

bool canFollow (const Host& h, const Timeline& tl)
{
    if (tl.namedLoopsOnly && h.dialect != Dialect::vst3)
        return false;
    if (! hasFrame (h.dialect) && (tl.jumpToAnotherTempo || tl.earlierEdit))
        return false;
    // (nor, reporting now and then, a ramp's count from a jump)
    if (! hasFrame (h.dialect) && h.cadence != Cadence::everyCall && tl.maps[0].rampsWithin (-1.0e9, 1.0e9))
        return false;
    // A host that reports now and then cannot tell its tempo map edited from a ramp that began
    // since its last report: both move its beat off the count while its frames run on.
    if (h.cadence != Cadence::everyCall && tl.edits)
        return false;
    return true;
}

//==============================================================================
// What the host sends

double reportedTempo (const Timeline& tl, const Call& c)
{
    return tl.maps[(size_t) c.map].reportedTempoAt (tl.maps[(size_t) c.map].beatAt ((double) c.frame));
}

// Whether the host sends a position with a call: a VST3 host always; an LV2 host where its
// transport does not run on (a start, a stop, a move, a new tempo, a map edited) and as its
// cadence says (every call, the first call of each beat or of each bar); stopped, only where its
// place changed.
std::vector<bool> reportsOf (const Host& h, const Timeline& tl)
{
    std::vector<bool> sent (tl.calls.size(), true);
    if (h.dialect == Dialect::vst3)
        return sent;
    for (size_t i = 1; i < tl.calls.size(); ++i)
    {
        const auto& c = tl.calls[i];
        const auto& b = tl.calls[i - 1];
        if (c.playing != b.playing || c.moved || c.map != b.map)
            continue;
        if (! c.playing)
        {
            sent[i] = c.frame != b.frame;
            continue;
        }
        if (c.frame != b.frame + b.samples || reportedTempo (tl, c) != reportedTempo (tl, b) || h.cadence == Cadence::everyCall)
            continue;
        const auto& tempo = tl.maps[(size_t) c.map];
        const double here = tempo.beatAt ((double) c.frame), there = tempo.beatAt ((double) b.frame);
        if (h.cadence == Cadence::onceABeat)
            sent[i] = std::floor (here + 1.0e-9) > std::floor (there + 1.0e-9);
        else
            sent[i] = tl.meters.barAt (here).index > tl.meters.barAt (there).index;
    }
    return sent;
}

juce::Optional<PositionInfo> report (const Host& h, const Timeline& tl, size_t i, juce::Random& slips)
{
    const auto& c = tl.calls[i];
    const auto& tempo = tl.maps[(size_t) c.map];
    const juce::int64 f = c.frame + (h.shift != 0 && c.output >= h.shiftFrom ? h.shift : 0);
    double place = tempo.beatAt ((double) f);
    const double bpm = tempo.reportedTempoAt (place);
    if (h.jitter > 0.0)
        place += (2.0 * slips.nextDouble() - 1.0) * h.jitter;
    juce::int64 frame = f;
    if (h.frameOff && slips.nextInt (16) == 0)
        frame += slips.nextBool() ? 1 : -1;

    PositionInfo info;
    info.setIsPlaying (c.playing);
    const auto meter = tl.meters.barAt (std::max (0.0, place));
    const juce::AudioPlayHead::TimeSignature signature { meter.numerator, meter.denominator };
    switch (h.dialect)
    {
        case Dialect::vst3:
            info.setBpm (bpm);
            info.setTimeSignature (signature);
            info.setPpqPosition (roundOn (place, h.grid, h.rounding));
            info.setTimeInSamples (std::max<juce::int64> (0, frame));
            if (c.loopTo > c.loopFrom)
            {
                info.setIsLooping (true);
                info.setLoopPoints (juce::AudioPlayHead::LoopPoints { c.loopFrom, c.loopTo });
            }
            break;
        case Dialect::beatAlone:
            info.setBpm ((double) (float) bpm);
            info.setPpqPosition (roundOn (place, h.grid, h.rounding));
            break;
        case Dialect::lv2Ardour:
        case Dialect::lv2NoFrame:
        case Dialect::jack:
        {
            // as the LV2 client reads it: a float tempo, the bar, its meter, and the place it
            // makes of the bar and the beat within it (a host sends no bar before the song)
            info.setBpm ((double) (float) bpm);
            if (h.dialect != Dialect::lv2NoFrame)
                info.setTimeInSamples (frame);
            if (place >= 0.0)
            {
                const auto bb = barAndBeat (h, tl.meters, place);
                info.setTimeSignature (juce::AudioPlayHead::TimeSignature { bb.numerator, bb.denominator });
                info.setBarCount (bb.bar);
                info.setPpqPositionOfLastBarStart ((double) bb.bar * bb.numerator * 4.0 / bb.denominator);
                info.setPpqPosition (clientPlace (bb, h.dialect == Dialect::lv2Ardour));
            }
            else
            {
                info.setTimeSignature (signature);
            }
            break;
        }
    }
    return info;
}

//==============================================================================
// Playing, and what should be heard

struct PlayedNote
{
    juce::int64 sample;  // output sample
    int note, velocity;
    size_t call;
};

struct Run
{
    std::vector<PlayedNote> notes;
    int misplacedEvents = 0;  // MIDI events outside their call, or out of order
};

struct FakePlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> report;
    juce::Optional<PositionInfo> getPosition() const override { return report; }
};

Run play (const Host& h, const Timeline& tl, const PatternTracks& pattern)
{
    KorvaloAudioProcessor p;
    FakePlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (tl.sampleRate, 4096);
    for (int t = 0; t < numTracks; ++t)
        p.editTrack (t, [&] (TrackData& d) { d = pattern[(size_t) t]; });

    const auto sent = reportsOf (h, tl);
    juce::Random slips (h.seed);
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    Run run;
    for (size_t i = 0; i < tl.calls.size(); ++i)
    {
        const auto& c = tl.calls[i];
        head.report = sent[i] ? report (h, tl, i, slips) : juce::nullopt;
        buffer.setSize (2, c.samples, false, false, true);
        midi.clear();
        {
            const testing_helpers::ScopedRealtimeSection realtime;
            p.processBlock (buffer, midi);
        }
        int previous = 0;
        for (const auto meta : midi)
        {
            if (meta.samplePosition < previous || meta.samplePosition >= c.samples)
                ++run.misplacedEvents;
            previous = meta.samplePosition;
            if (meta.data[0] == 0x99)
                run.notes.push_back ({ c.output + meta.samplePosition, meta.data[1], meta.data[2], i });
        }
    }
    return run;
}

// One note as the exact timeline gives it, and where the promise lets it sound.
struct Expected
{
    int track = 0, cell = 0, sub = 0, velocity = 0;
    double place = 0.0;         // its place in the song's quarter notes
    double passFrom = 0.0;      // where its pass began
    juce::int64 sample = 0;     // the output sample the exact place puts it on
    double lo = 0.0, hi = 0.0;  // the output samples where it may sound
    double e = 0.0;             // the host's error there, in samples
    std::string allowance;      // what widened its window beyond e + 2, if anything
    size_t call = 0;
};

// The notes the song gives through a host. Each lies on the first output sample at or past its
// exact place. The pattern begins on the whole beat where the host really begins (a start, a
// locate, a loop's pass): the nearest one within a 64th of a beat, else the one before, in the
// host's own count of beats (for a host that counts bars, bars of the meter now in force), the
// step it begins in sounding at once, the steps before a whole beat it begins short of waiting
// for it. Where the tempo map changes under running frames the pattern keeps its start and the
// step there is passed. Each note may sound within e + 2 samples of its sample, e being the
// host's error there: its rounding and jitter in samples at the note's tempo, and its shift
// (from the call it begins with on) and frame slip in samples, times the tempo of the host's
// last report over the note's tempo where that is more. Beyond that only where no plug-in can
// know better, each named in the note's `allowance`:
//  - a call that holds a tempo mark: the host reports the tempo at the call's start, so the steps
//    past the mark may lie where that start and tempo put them (in that call; in the next one as
//    that call left them);
//  - a call that holds a ramp's end: nothing tells of the end before the next call, so the steps
//    past it may lie where the ramp, run on, puts them;
//  - learning a ramp (Ardour reports a ramp's first tempo all through it): from the ramp's start,
//    or where the host began inside it, until the host's second report an eighth of a beat on,
//    a step may lie where any report since puts it (or, where it began with none, its run-up's
//    last), run on straight from there at the tempo it reports or at the rate its beat ran since
//    the report before (up to the next report);
//  - inside a ramp: a call plays at one rate, so a step may lie as far off as the ramp's curve
//    lies from the straight line through the call's ends; and 1 ms more where the host reports
//    once a beat or a bar, or the call is longer than 1024 samples.
std::vector<Expected> expectedNotes (const Host& h, const Timeline& tl, const PatternTracks& pattern)
{
    const auto sent = reportsOf (h, tl);
    std::vector<double> lastReportTempo (tl.calls.size(), 0.0);
    for (size_t i = 0; i < tl.calls.size(); ++i)
    {
        const auto& tempo = tl.maps[(size_t) tl.calls[i].map];
        lastReportTempo[i] = sent[i] || i == 0 ? tempo.tempoAt (tempo.beatAt ((double) tl.calls[i].frame)) : lastReportTempo[i - 1];
    }

    // A stretch that holds a tempo mark: where its start and tempo put each later place.
    struct Line
    {
        bool valid = false;
        juce::int64 output = 0, end = 0;
        double from = 0.0, bpm = 0.0, mark = 0.0;
        bool rampEnds = false;
        double slope = 0.0;  // of the ramp that ends there, bpm a quarter note
    };
    auto lineOf = [&] (const Segment& s, double p0, double pEnd) -> Line
    {
        Line line;
        const auto& tempo = tl.maps[(size_t) s.map];
        for (size_t k = 1; k < tempo.marks.size(); ++k)
        {
            const auto& mark = tempo.marks[k];
            if (mark.beat > p0 && mark.beat <= pEnd)
            {
                line.valid = true;
                line.output = s.output;
                line.end = s.output + s.samples;
                line.from = p0;
                line.bpm = tempo.tempoAt (p0);
                line.mark = mark.beat;
                line.rampEnds = tempo.isRamp (k - 1);
                line.slope = line.rampEnds ? tempo.slopeOf (k - 1) : 0.0;
                break;
            }
        }
        return line;
    };
    // A place a line puts a note on, up to where the host's next report corrects the place: there
    // the note sounds, late, where the line had not reached it and the exact place had.
    auto widenBy = [] (double& lo, double& hi, double exact, double at, double until)
    {
        if (at > until)
        {
            if (until < exact)
                return;
            at = until;
        }
        lo = std::min (lo, at);
        hi = std::max (hi, at);
    };
    auto onLines = [&] (const Line& line, double q, double exact, double sampleRate, double& lo, double& hi, std::string& why)
    {
        if (! line.valid || q <= line.mark)
            return;
        const double straight = (q - line.from) * 60.0 * sampleRate / line.bpm;
        auto widen = [&] (double at) { widenBy (lo, hi, exact, (double) line.output + at, (double) line.end); };
        widen (straight);
        if (line.rampEnds)
        {
            const double tempoThere = line.bpm + line.slope * (q - line.from);
            widen (tempoThere > 0.0 ? 60.0 / line.slope * std::log (tempoThere / line.bpm) * sampleRate : 1.0e18);
            why += "; its call holds a ramp's end at beat " + fixed (line.mark);
        }
        else
        {
            why += "; its call holds a tempo mark at beat " + fixed (line.mark);
        }
    };

    auto nextReport = [&] (size_t call)
    {
        for (size_t i = call + 1; i < tl.calls.size(); ++i)
            if (sent[i])
                return tl.calls[i].output;
        return std::numeric_limits<juce::int64>::max();
    };

    // The host's last report, and the rate its beat ran at up to it from the one before (where
    // its frames ran on between them), else the tempo it reports.
    struct Report
    {
        juce::int64 output = 0, frame = 0;
        double place = 0.0, rate = 0.0;  // beats a sample
        int map = 0;
        bool valid = false;
        juce::int64 until = 0;           // the next report
        double reportedRate = 0.0;       // the tempo it reports, in beats a sample
    };
    Report lastReport;
    juce::int64 runFrom = 0;  // where the frames began to run on
    // Learning a ramp: from its start, or where the host began in it, until the host's second
    // report at least an eighth of a beat on (three places: a rate and how it changes). The
    // reports until then, each a straight line on from it.
    std::vector<Report> learning;
    Report runUpReport;
    bool learningActive = false;
    double learningFrom = -1.0e9;
    int reportsSince = 0;

    std::vector<Expected> out;
    std::vector<Event> events;
    double anchor = 0.0, passFrom = 0.0, last = std::nan ("");
    Line previousLine;
    for (const auto& s : tl.truth)
    {
        if (s.kind == Segment::silent)
        {
            // a run-up's report: where the host begins with none, the plug-in runs on from it
            const auto& quiet = tl.calls[s.call];
            if (! quiet.playing)
                runUpReport = {};
            else if (sent[s.call] && s.output == quiet.output)
            {
                const auto& map = tl.maps[(size_t) s.map];
                const double rate = map.reportedTempoAt (map.beatAt ((double) s.frame)) / 60.0 / tl.sampleRate;
                runUpReport = { s.output, s.frame, map.beatAt ((double) s.frame), rate, s.map, true, nextReport (s.call), rate };
            }
            last = std::nan ("");
            previousLine = {};
            continue;
        }
        const auto& tempo = tl.maps[(size_t) s.map];
        const auto& call = tl.calls[s.call];
        const double p0 = tempo.beatAt ((double) s.frame), pLast = tempo.beatAt ((double) (s.frame + s.samples - 1));
        const double pEnd = tempo.beatAt ((double) (s.frame + s.samples));
        const bool reported = s.output == call.output && sent[s.call];
        const double reportedRate = tempo.reportedTempoAt (p0) / 60.0 / tl.sampleRate;
        if (s.kind == Segment::begins || s.kind == Segment::remapped)
        {
            runFrom = s.output;
            learning.clear();
            learningActive = tempo.tempoAt (p0) != tempo.reportedTempoAt (p0);
            learningFrom = p0;
            reportsSince = 0;
            if (! reported)
            {
                lastReport = { s.output, s.frame, p0, reportedRate, s.map, true, nextReport (s.call), reportedRate };
                if (learningActive)
                {
                    if (runUpReport.valid && runUpReport.map == s.map && s.frame - runUpReport.frame == s.output - runUpReport.output)
                        learning.push_back (runUpReport);
                    learning.push_back (lastReport);
                }
            }
        }
        runUpReport = {};
        if (reported)
        {
            Report r { s.output, s.frame, p0, reportedRate, s.map, true, nextReport (s.call), reportedRate };
            if (lastReport.valid && lastReport.output >= runFrom && lastReport.map == s.map && s.frame > lastReport.frame
                && s.frame - lastReport.frame == s.output - lastReport.output && lastReport.reportedRate == reportedRate)
                r.rate = (p0 - lastReport.place) / (double) (s.frame - lastReport.frame);
            lastReport = r;
            if (learningActive && reportsSince < 2)
                learning.push_back (r);
            if (p0 >= learningFrom + 0.125)
                ++reportsSince;
        }
        for (size_t k = 0; k + 1 < tempo.marks.size(); ++k)
            if (tempo.isRamp (k) && tempo.marks[k].beat > p0 && tempo.marks[k].beat <= pEnd)
            {
                learning.clear();
                learningActive = true;
                learningFrom = tempo.marks[k].beat;
                reportsSince = 0;
                if (lastReport.valid)
                    learning.push_back (lastReport);
            }
        events.clear();
        double from = last;
        bool inclusive = false;
        if (s.kind == Segment::begins)
        {
            const double offset = countsBars (h.dialect) ? tl.meters.offsetAt (p0) : 0.0;
            anchor = patternStartOf (p0 + offset) - offset;
            passFrom = p0;
            previousLine = {};
            if (p0 < anchor)
            {
                from = anchor;
                inclusive = true;
            }
            else
            {
                // the step it begins in sounds at once
                for (int t = 0; t < patternTracks; ++t)
                {
                    const auto& track = pattern[(size_t) t];
                    const auto c = (juce::int64) std::floor ((p0 - anchor) * cellsPerBeat (track) + 1.0e-9);
                    const int cell = wrapCell (c, track.numSteps * track.density);
                    if (track.steps[(size_t) cell].active)
                        events.push_back ({ p0, t, cell, 0, velocityByte (track.steps[(size_t) cell].velocity) });
                }
                from = p0;
            }
        }
        else if (s.kind == Segment::remapped || std::isnan (from))
        {
            from = p0;
            previousLine = {};
        }
        eventsBetween (pattern, anchor, from, pLast, inclusive, events);
        std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.place < b.place; });

        const auto line = lineOf (s, p0, pEnd);
        bool inRamp = false;
        for (size_t k = 0; k + 1 < tempo.marks.size(); ++k)
            inRamp = inRamp || (tempo.isRamp (k) && p0 < tempo.marks[k + 1].beat && pEnd > tempo.marks[k].beat);
        double curve = 0.0;
        if (inRamp)
            for (int j = 1; j < 8; ++j)
            {
                const double at = (double) s.samples * j / 8.0, p = tempo.beatAt ((double) s.frame + at);
                curve = std::max (curve, std::abs (p - (p0 + (pEnd - p0) * j / 8.0)) * tempo.samplesPerBeat (p));
            }
        const double sparse = inRamp && (h.cadence != Cadence::everyCall || call.samples > 1024) ? tl.sampleRate / 1000.0 : 0.0;

        for (const auto& ev : events)
        {
            Expected x;
            x.track = ev.track;
            x.cell = ev.cell;
            x.sub = ev.sub;
            x.velocity = ev.velocity;
            x.place = ev.place;
            x.passFrom = passFrom;
            x.call = s.call;
            const double exact = ev.place <= p0 ? 0.0 : tempo.exactFrameOf (ev.place) - (double) s.frame;
            x.sample = s.output + std::clamp ((juce::int64) std::ceil (exact - 1.0e-7), (juce::int64) 0, (juce::int64) s.samples - 1);

            const double ratio = std::max (1.0, lastReportTempo[s.call] / tempo.tempoAt (ev.place));
            x.e = beatError (h, tl.meters, ev.place) * tempo.samplesPerBeat (ev.place)
                  + ((h.shift != 0 && call.output >= h.shiftFrom ? std::abs (h.shift) : 0) + (h.frameOff ? 1.0 : 0.0)) * ratio;
            double lo = (double) x.sample, hi = lo;
            for (const auto& r : learning)
            {
                if (r.place >= ev.place)
                    continue;
                for (const double rate : { r.rate, r.reportedRate })
                    widenBy (lo, hi, (double) x.sample, (double) r.output + (ev.place - r.place) / rate, (double) r.until);
            }
            if (! learning.empty() && (lo < (double) x.sample || hi > (double) x.sample))
                x.allowance += "; learning a ramp from beat " + fixed (learningFrom) + ": straight on from each report, at the rate its beat ran or at the tempo it reports";
            onLines (previousLine, ev.place, (double) x.sample, tl.sampleRate, lo, hi, x.allowance);
            onLines (line, ev.place, (double) x.sample, tl.sampleRate, lo, hi, x.allowance);
            double tolerance = x.e + 2.0;
            if (inRamp)
            {
                tolerance += curve + sparse;
                x.allowance += "; in a ramp: its curve over the call " + fixed (curve, 1) + " samples"
                               + (sparse > 0.0 ? std::string (h.cadence != Cadence::everyCall ? ", a host reporting now and then" : ", a call above 1024")
                                                     + " 1 ms" : "");
            }
            x.lo = lo - tolerance;
            x.hi = hi + tolerance;
            out.push_back (x);
        }
        previousLine = line;
        last = pLast;
    }
    return out;
}

const char* trackName (int t) { return t == 0 ? "Kick" : t == 1 ? "Snare" : "Hat"; }

// How a run went against the promise: the first wrong note of any track.
struct Verdict
{
    bool ok = true;
    std::string kind;  // late, early, wrong step, dropped, doubled, extra, other note, misplaced
    std::string what;
    juce::int64 at = -1;  // the output sample where it went wrong
};

// `tailFrom`: where a track's last note, past every expected one, may be the step just after the
// timeline's end come within the host's error; `endAt`: the timeline's end, past which an
// expected note allowed to come there may not have come yet.
Verdict judge (const std::vector<Expected>& expected, const std::vector<PlayedNote>& played, int misplacedEvents = 0,
               juce::int64 tailFrom = std::numeric_limits<juce::int64>::max(),
               juce::int64 endAt = std::numeric_limits<juce::int64>::max())
{
    Verdict first;
    auto firstAt = std::numeric_limits<juce::int64>::max();
    auto consider = [&] (juce::int64 at, std::string kind, std::string what)
    {
        if (at < firstAt)
        {
            firstAt = at;
            first = { false, std::move (kind), std::move (what), at };
        }
    };
    auto describe = [] (const Expected& x)
    {
        return std::string (trackName (x.track)) + " step " + std::to_string (x.cell) + (x.sub > 0 ? "." + std::to_string (x.sub) : "")
               + " (velocity " + std::to_string (x.velocity) + ", beat " + fixed (x.place) + " of the pass from beat " + fixed (x.passFrom)
               + ") at output sample " + std::to_string (x.sample) + ", allowed " + fixed (x.lo, 1) + " to " + fixed (x.hi, 1)
               + " (e " + fixed (x.e, 1) + x.allowance + ")";
    };
    auto matches = [] (const Expected& x, const PlayedNote& p)
    {
        return p.velocity == x.velocity && (double) p.sample >= x.lo && (double) p.sample <= x.hi;
    };

    // Track by track, the expected notes in order against the played ones in order: the first
    // difference of each, and of those the earliest.
    for (int t = 0; t < patternTracks; ++t)
    {
        std::vector<const Expected*> e;
        std::vector<const PlayedNote*> p;
        for (const auto& x : expected)
            if (x.track == t)
                e.push_back (&x);
        for (const auto& n : played)
            if (n.note == trackMidiNotes[(size_t) t])
                p.push_back (&n);
        const auto counts = " (" + std::to_string (p.size()) + " " + trackName (t) + " notes played, " + std::to_string (e.size()) + " expected)";
        size_t i = 0, j = 0;
        while (i < e.size() && j < p.size() && matches (*e[i], *p[j]))
            ++i, ++j;
        if (i < e.size() && j < p.size())
        {
            const auto at = std::min (e[i]->sample, p[j]->sample);
            const auto playedText = "played velocity " + std::to_string (p[j]->velocity) + " at " + std::to_string (p[j]->sample);
            if (p[j]->velocity == e[i]->velocity)
                consider (at, (double) p[j]->sample > e[i]->hi ? "late" : "early",
                          "expected " + describe (*e[i]) + "; " + playedText + " (" + std::to_string (p[j]->sample - e[i]->sample) + ")" + counts);
            else if (i + 1 < e.size() && matches (*e[i + 1], *p[j]))
                consider (at, "dropped", "expected " + describe (*e[i]) + "; not played (the next one was)" + counts);
            else if (j > 0 && p[j]->velocity == p[j - 1]->velocity && j + 1 < p.size() && matches (*e[i], *p[j + 1]))
                consider (at, "doubled", "expected " + describe (*e[i]) + "; the note before played again at " + std::to_string (p[j]->sample) + counts);
            else if (j + 1 < p.size() && matches (*e[i], *p[j + 1]))
                consider (at, "extra", "expected " + describe (*e[i]) + "; " + playedText + " before it" + counts);
            else
                consider (at, "wrong step", "expected " + describe (*e[i]) + "; " + playedText + counts);
        }
        else if (j < p.size())
        {
            const bool again = j > 0 && p[j]->velocity == p[j - 1]->velocity;
            if (! again && j + 1 == p.size() && p[j]->sample >= tailFrom)
                continue;
            consider (p[j]->sample, again ? "doubled" : "extra", std::string (trackName (t)) + " velocity " + std::to_string (p[j]->velocity)
                                                                   + " played at " + std::to_string (p[j]->sample) + " after every expected note" + counts);
        }
        else if (i < e.size())
        {
            if (e[i]->hi >= (double) endAt)
                continue;
            consider (e[i]->sample, "dropped", "expected " + describe (*e[i]) + "; not played" + counts);
        }
    }

    for (const auto& n : played)
        if (std::find (trackMidiNotes.begin(), trackMidiNotes.begin() + patternTracks, n.note) == trackMidiNotes.begin() + patternTracks)
        {
            consider (n.sample, "other note", "note " + std::to_string (n.note) + " played at " + std::to_string (n.sample));
            break;
        }
    if (first.ok && misplacedEvents > 0)
        first = { false, "misplaced", std::to_string (misplacedEvents) + " MIDI events outside their call or out of order", 0 };
    return first;
}

//==============================================================================
// Seeds

// What a play held, for the failure tables.
const char* const featureNames[] = {
    "exact host", "grid", "jitter", "shift", "frame off", "once a beat", "once a bar",
    "tempo marks", "ramps", "steep ramp", "meters", "loops (seams)", "short loops", "calls across seams",
    "mixed calls", "run-ups", "locates", "tempo edit",
};
constexpr int numFeatures = (int) std::size (featureNames);

std::vector<bool> featuresOf (const Host& h, const Song& song, const Timeline& tl)
{
    return { h.exact(), h.grid > 0, h.jitter > 0.0, h.shift != 0, h.frameOff, h.cadence == Cadence::onceABeat,
             h.cadence == Cadence::onceABar, song.marks, song.ramps, song.steep, song.otherMeters || song.meterChanges,
             tl.loops, tl.shortLoops, tl.acrossSeams, tl.mixedCalls, tl.runUps, tl.locates, tl.edits };
}

struct PlayResult
{
    juce::uint32 seed;
    Host host;
    std::vector<bool> features;
    Verdict verdict;
    size_t notes = 0;
};

struct SeedResult
{
    std::string story;
    std::vector<PlayResult> plays;
};

// The calls around where a run went wrong: what the host did and sent, what should sound and
// what did.
void printCalls (const Host& h, const Timeline& tl, const std::vector<Expected>& expected, const Run& run, juce::int64 at, std::ostream& os)
{
    size_t k = 0;
    while (k + 1 < tl.calls.size() && tl.calls[k + 1].output <= at)
        ++k;
    const auto sent = reportsOf (h, tl);
    juce::Random slips (h.seed);
    for (size_t i = 0; i < tl.calls.size() && i <= k + 4; ++i)
    {
        const auto r = sent[i] ? report (h, tl, i, slips) : juce::nullopt;
        if (i + 16 < k)
            continue;
        const auto& c = tl.calls[i];
        const auto& tempo = tl.maps[(size_t) c.map];
        os << "    call " << i << ": output " << c.output << ", " << c.samples << " samples at frame " << c.frame << " (beat "
           << fixed (tempo.beatAt ((double) c.frame), 4) << ")" << (c.playing ? "" : ", stopped") << (c.map > 0 ? ", edited map" : "");
        for (const auto& s : tl.truth)
            if (s.call == i && s.kind != Segment::runsOn)
                os << (s.kind == Segment::silent ? ", silent" : s.kind == Segment::begins ? ", begins" : ", remapped") << " at output " << s.output;
        if (! r.hasValue())
            os << "; no report";
        else
        {
            os << "; sent:";
            if (r->getPpqPosition())
                os << " beat " << fixed (*r->getPpqPosition(), 5);
            if (r->getTimeInSamples())
                os << " frame " << *r->getTimeInSamples();
            if (r->getBarCount())
                os << " bar " << *r->getBarCount();
            if (r->getBpm())
                os << " bpm " << fixed (*r->getBpm(), 3);
            if (r->getIsLooping())
                os << " loop " << fixed (r->getLoopPoints()->ppqStart) << "-" << fixed (r->getLoopPoints()->ppqEnd);
        }
        os << "\n      expected:";
        for (const auto& x : expected)
            if (x.call == i)
                os << " " << trackName (x.track)[0] << x.cell << (x.sub > 0 ? "." + std::to_string (x.sub) : "") << "/" << x.velocity << "@" << x.sample;
        os << "\n      played:  ";
        for (const auto& n : run.notes)
            if (n.call == i)
                os << " " << (n.note == trackMidiNotes[0] ? 'K' : n.note == trackMidiNotes[1] ? 'S' : 'H') << "/" << n.velocity << "@" << n.sample;
        os << "\n";
    }
}

SeedResult runSeed (juce::uint32 seed, std::ostream* calls = nullptr)
{
    juce::Random random ((juce::int64) seed);
    const auto song = randomSong (random);
    ErrorKinds kinds;
    const auto hosts = randomHosts (random, song.sampleRate, kinds);
    const auto pattern = promisePattern();
    const auto tl = randomTimeline (song, hosts, pattern, random);

    SeedResult result;
    result.story = "seed " + std::to_string (seed) + ": " + song.story + "; " + tl.story;
    for (const auto& h : hosts)
    {
        if (! canFollow (h, tl))
            continue;
        const auto run = play (h, tl, pattern);
        const auto expected = expectedNotes (h, tl, pattern);
        juce::int64 tailFrom = std::numeric_limits<juce::int64>::max(), endAt = tailFrom;
        if (! tl.truth.empty() && tl.truth.back().kind != Segment::silent)
        {
            const auto& end = tl.truth.back();
            endAt = end.output + end.samples;
            const auto& map = tl.maps[(size_t) end.map];
            const double place = map.beatAt ((double) (end.frame + end.samples));
            const double e = beatError (h, tl.meters, place) * map.samplesPerBeat (place) + std::abs (h.shift) + (h.frameOff ? 1.0 : 0.0);
            tailFrom = end.output + end.samples - (juce::int64) std::ceil (e + 2.0);
        }
        result.plays.push_back ({ seed, h, featuresOf (h, song, tl), judge (expected, run.notes, run.misplacedEvents, tailFrom, endAt), expected.size() });
        if (calls != nullptr && ! result.plays.back().verdict.ok)
        {
            *calls << "  " << h.describe() << ", around where it went wrong:\n";
            printCalls (h, tl, expected, run, result.plays.back().verdict.at, *calls);
        }
    }
    return result;
}

// A play by its seed and host, as the known misses name it.
std::string playName (const PlayResult& p)
{
    return "seed " + std::to_string (p.seed) + ", " + p.host.describe();
}

std::string failureLine (const PlayResult& p)
{
    return playName (p) + ": " + p.verdict.kind + ": " + p.verdict.what;
}

// The failures of many seeds by dialect: for each feature of host and song, how many plays that
// held it failed, with a few seeds to replay; and by the kind of the first wrong note.
void printTables (const std::vector<PlayResult>& plays, std::ostream& os)
{
    os << "\nFailed / played, by what the play held (a play counts under each feature it holds):\n";
    os << std::left;
    const int width = 24;
    os << std::string ((size_t) width, ' ');
    for (const auto d : dialects)
    {
        std::string name = shortName (d);
        os << name << std::string ((size_t) std::max (1, 16 - (int) name.size()), ' ');
    }
    os << "seeds\n";
    auto row = [&] (const std::string& name, auto&& holds)
    {
        os << name << std::string ((size_t) std::max (1, width - (int) name.size()), ' ');
        std::vector<juce::uint32> seeds;
        for (const auto d : dialects)
        {
            int n = 0, failed = 0;
            for (const auto& p : plays)
                if (p.host.dialect == d && holds (p))
                {
                    ++n;
                    if (! p.verdict.ok)
                    {
                        ++failed;
                        if (seeds.size() < 6 && std::find (seeds.begin(), seeds.end(), p.seed) == seeds.end())
                            seeds.push_back (p.seed);
                    }
                }
            const auto cell = std::to_string (failed) + "/" + std::to_string (n);
            os << cell << std::string ((size_t) std::max (1, 16 - (int) cell.size()), ' ');
        }
        for (const auto s : seeds)
            os << s << " ";
        os << "\n";
    };
    row ("all", [] (const PlayResult&) { return true; });
    for (int f = 0; f < numFeatures; ++f)
        row (featureNames[f], [f] (const PlayResult& p) { return (bool) p.features[(size_t) f]; });
    // a host error alone: the host carries that error only
    for (int f = 1; f <= 4; ++f)
        row (std::string (featureNames[f]) + " alone", [f] (const PlayResult& p)
             {
                 for (int g = 1; g <= 4; ++g)
                     if ((bool) p.features[(size_t) g] != (g == f))
                         return false;
                 return true;
             });

    // the song's features where the host is exact: what fails with no error at all
    for (int f = 5; f < numFeatures; ++f)
        row (std::string (featureNames[f]) + ", exact", [f] (const PlayResult& p) { return p.host.exact() && (bool) p.features[(size_t) f]; });

    os << "\nFirst wrong note, by kind:\n";
    std::map<std::string, std::pair<int, std::vector<juce::uint32>>> kinds;
    for (const auto& p : plays)
        if (! p.verdict.ok)
        {
            auto& k = kinds[p.verdict.kind];
            ++k.first;
            if (k.second.size() < 6 && std::find (k.second.begin(), k.second.end(), p.seed) == k.second.end())
                k.second.push_back (p.seed);
        }
    for (const auto& [kind, k] : kinds)
    {
        os << "  " << kind << ": " << k.first << " (seeds";
        for (const auto s : k.second)
            os << " " << s;
        os << ")\n";
    }
}

// Notes as if the plug-in had played each where the exact place puts it.
std::vector<PlayedNote> asPlayed (const std::vector<Expected>& expected)
{
    std::vector<PlayedNote> notes;
    for (const auto& x : expected)
        notes.push_back ({ x.sample, trackMidiNotes[(size_t) x.track], x.velocity, x.call });
    std::stable_sort (notes.begin(), notes.end(), [] (const PlayedNote& a, const PlayedNote& b) { return a.sample < b.sample; });
    return notes;
}
}

//==============================================================================

// The check itself can fail: a doubled, a dropped, a wrong and a late note, and one early by a
// sample more than the host's error allows, are each found; the notes of the exact timeline pass.
TEST (HostPromise, TheCheckFindsEveryWrongNote)
{
    const auto pattern = promisePattern();
    // a song and a host with an error, and a transport that begins, loops and jumps
    juce::uint32 seed = 1;
    for (;; ++seed)
    {
        juce::Random random ((juce::int64) seed);
        const auto song = randomSong (random);
        ErrorKinds kinds;
        const auto hosts = randomHosts (random, song.sampleRate, kinds);
        const auto tl = randomTimeline (song, hosts, pattern, random);
        const auto& host = hosts[0];
        if (! tl.loops || host.exact())
            continue;

        const auto expected = expectedNotes (host, tl, pattern);
        ASSERT_GE (expected.size(), 40u);
        const auto exact = asPlayed (expected);
        EXPECT_TRUE (judge (expected, exact).ok) << judge (expected, exact).what;

        // a kick from the 20th on whose kicks before and after are other steps, changed
        std::vector<size_t> kicks;
        for (size_t i = 0; i < exact.size(); ++i)
            if (exact[i].note == trackMidiNotes[0])
                kicks.push_back (i);
        size_t k = 20;
        while (k + 1 < kicks.size() && (exact[kicks[k - 1]].velocity == exact[kicks[k]].velocity || exact[kicks[k + 1]].velocity == exact[kicks[k]].velocity))
            ++k;
        ASSERT_LT (k + 1, kicks.size());
        const size_t nth = kicks[k];
        const auto& x = *std::find_if (expected.begin(), expected.end(), [&] (const Expected& n)
                                       { return n.track == 0 && n.sample == exact[nth].sample && n.velocity == exact[nth].velocity; });

        auto changed = [&] (auto&& change)
        {
            auto notes = exact;
            change (notes);
            return judge (expected, notes);
        };
        const auto doubled = changed ([&] (auto& n) { n.insert (n.begin() + (std::ptrdiff_t) nth + 1, n[nth]); });
        EXPECT_FALSE (doubled.ok);
        EXPECT_EQ (doubled.kind, "doubled") << doubled.what;
        const auto dropped = changed ([&] (auto& n) { n.erase (n.begin() + (std::ptrdiff_t) nth); });
        EXPECT_FALSE (dropped.ok);
        EXPECT_EQ (dropped.kind, "dropped") << dropped.what;
        const auto wrong = changed ([&] (auto& n) { n[nth].velocity = n[nth].velocity == 127 ? 1 : n[nth].velocity + 1; });
        EXPECT_FALSE (wrong.ok);
        EXPECT_EQ (wrong.kind, "wrong step") << wrong.what;
        const auto late = changed ([&] (auto& n) { n[nth].sample = (juce::int64) std::floor (x.hi) + 1; });
        EXPECT_FALSE (late.ok);
        EXPECT_EQ (late.kind, "late") << late.what;
        const auto justInTime = changed ([&] (auto& n) { n[nth].sample = (juce::int64) std::floor (x.hi); });
        EXPECT_TRUE (justInTime.ok) << justInTime.what;
        const auto early = changed ([&] (auto& n) { n[nth].sample = (juce::int64) std::ceil (x.lo) - 1; });
        EXPECT_FALSE (early.ok);
        EXPECT_EQ (early.kind, "early") << early.what;
        const auto other = changed ([&] (auto& n) { n.push_back ({ n.back().sample + 10, trackMidiNotes[3], 100, 0 }); });
        EXPECT_FALSE (other.ok);
        EXPECT_EQ (other.kind, "other note") << other.what;
        EXPECT_EQ (judge (expected, exact, 1).kind, "misplaced");
        break;
    }
}

// The plays of the fixed seeds that the clock does not keep the promise for yet (README: what
// cannot be followed), each as its failure line begins: the seed and the host.
const char* const knownMisses[] = {
#include "HostPromiseKnownMisses.inc"
};

bool isKnownMiss (const PlayResult& p)
{
    return std::find (std::begin (knownMisses), std::end (knownMisses), playName (p)) != std::end (knownMisses);
}

// Random hosts that carry errors keep every step once, in its place within their error, through
// random songs and transports, but for the fixed seeds' plays listed as known misses (each of
// which must still miss: a play the clock now keeps comes off the list). A failure names its
// seed: replay it with KORVALO_PROMISE_SEED.
TEST (HostPromise, RandomHostsWithErrorsPlayEveryStepOnceWithinTheirError)
{
    std::vector<juce::uint32> seeds;
    bool fresh = false, verbose = false;
    if (const char* one = std::getenv ("KORVALO_PROMISE_SEED"))
    {
        seeds.push_back ((juce::uint32) std::strtoul (one, nullptr, 10));
        verbose = true;
    }
    else if (const char* count = std::getenv ("KORVALO_PROMISE_SEEDS"))
    {
        // a count of fresh seeds, or a range of them ("1-160")
        char* end = nullptr;
        const auto first = std::strtoul (count, &end, 10);
        if (*end == '-')
        {
            for (auto seed = first, last = std::strtoul (end + 1, nullptr, 10); seed <= last; ++seed)
                seeds.push_back ((juce::uint32) seed);
        }
        else
        {
            std::random_device device;
            for (auto i = first; i > 0; --i)
                seeds.push_back ((juce::uint32) device());
        }
        fresh = true;
    }
    else
    {
        for (juce::uint32 seed = 1; seed <= 160; ++seed)
            seeds.push_back (seed);
    }

    const bool fixedSeeds = ! fresh && ! verbose;
    std::vector<PlayResult> plays;
    std::vector<std::string> failures, nowKept;
    for (const auto seed : seeds)
    {
        const auto result = runSeed (seed, verbose && std::getenv ("KORVALO_PROMISE_CALLS") != nullptr ? &std::cout : nullptr);
        if (verbose)
            std::cout << result.story << "\n";
        for (const auto& p : result.plays)
        {
            if (verbose)
                std::cout << "  " << p.host.describe() << ": " << p.notes << " notes, " << (p.verdict.ok ? "right" : p.verdict.kind + ": " + p.verdict.what) << "\n";
            if (fixedSeeds && isKnownMiss (p))
            {
                if (p.verdict.ok)
                    nowKept.push_back (playName (p));
            }
            else if (! p.verdict.ok)
            {
                failures.push_back (failureLine (p));
                if (fresh)
                    std::cout << failures.back() << "\n";
            }
            plays.push_back (p);
        }
    }
    if (fresh)
    {
        printTables (plays, std::cout);
        std::cout << "\n" << failures.size() << " of " << plays.size() << " plays of " << seeds.size() << " seeds failed\n";
    }

    if (! verbose)
    {
        EXPECT_GE (plays.size(), 2 * seeds.size());
    }
    std::string shown;
    for (size_t i = 0; i < std::min<size_t> (failures.size(), 12); ++i)
        shown += failures[i] + "\n";
    EXPECT_TRUE (failures.empty()) << failures.size() << " of " << plays.size() << " plays failed; the first:\n"
                                   << shown << "(replay one with KORVALO_PROMISE_SEED=<seed>)";
    std::string kept;
    for (const auto& k : nowKept)
        kept += "  \"" + k + "\",\n";
    EXPECT_TRUE (nowKept.empty()) << "these known misses keep the promise now; take them off the list:\n" << kept;
}
