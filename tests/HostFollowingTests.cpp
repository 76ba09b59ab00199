// The pattern plays the same, hit for hit, whatever way the host reports its position: a
// transport (start, loops, locates, stand-stills, stops) is played to the processor as each
// host reports it, and compared with the notes that exact positions give and with the audio
// the processor renders from exact positions.

#include "PluginProcessor.h"
#include "ArdourLv2Beat.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using PositionInfo = juce::AudioPlayHead::PositionInfo;

//==============================================================================
// The transport as it really is

struct Meter
{
    juce::int64 bar;  // 0-based
    int numerator, denominator;
    double barStart;  // the bar's first beat (quarter notes)
};

// The meter at a beat (quarter notes from the song's start).
using MeterMap = Meter (*) (double beat);

// Bars of one meter from `firstBar` on, the first of them starting at `from`.
Meter barsOf (double beat, int numerator, int denominator, juce::int64 firstBar = 0, double from = 0.0)
{
    const double length = numerator * 4.0 / denominator;
    const auto bar = (juce::int64) std::floor ((beat - from) / length);
    return { firstBar + bar, numerator, denominator, from + (double) bar * length };
}

Meter fourFour (double beat) { return barsOf (beat, 4, 4); }

// 2/4 for two bars, then 7/4.
Meter twoThenSeven (double beat) { return beat < 4.0 ? barsOf (beat, 2, 4) : barsOf (beat, 7, 4, 2, 4.0); }

Meter sixEight (double beat) { return barsOf (beat, 6, 8); }

// 4/4 for two bars, 7/8 for two, then 4/4: from bar 4 on, bar lines lie between quarter notes.
Meter sevenEighthsBetween (double beat)
{
    if (beat < 8.0)
        return barsOf (beat, 4, 4);
    if (beat < 15.0)
        return barsOf (beat, 7, 8, 2, 8.0);
    return barsOf (beat, 4, 4, 4, 15.0);
}

// 4/4 for four bars, then `numerator`/`denominator` from bar 4 (beat 16).
template <int numerator, int denominator>
Meter fourBarsThen (double beat) { return beat < 16.0 ? barsOf (beat, 4, 4) : barsOf (beat, numerator, denominator, 4, 16.0); }

// 6/8 for two bars, 7/8 for two, then 4/4 (from beat 13).
Meter sixSevenThenFour (double beat)
{
    if (beat < 6.0)
        return barsOf (beat, 6, 8);
    if (beat < 13.0)
        return barsOf (beat, 7, 8, 2, 6.0);
    return barsOf (beat, 4, 4, 4, 13.0);
}

// 4/4 for two bars, then 5/4 (from beat 8).
Meter fourThenFive (double beat) { return beat < 8.0 ? barsOf (beat, 4, 4) : barsOf (beat, 5, 4, 2, 8.0); }

Meter sevenEight (double beat) { return barsOf (beat, 7, 8); }

struct Transport
{
    double sampleRate = 48000.0;
    double bpm = 100.0;
    MeterMap meter = fourFour;

    // The beat at a frame, as the processor's own count works it out from a frame.
    double beatAt (juce::int64 frame) const { return (double) frame * (bpm / 60.0) / sampleRate; }
    juce::int64 frameOf (double beat) const { return (juce::int64) std::llround (beat * 60.0 / bpm * sampleRate); }
    double tempoAt (double) const { return bpm; }
};

// One process call of the host.
struct HostCall
{
    int samples;
    bool playing;
    juce::int64 frame;  // the host's frame at the call's first sample
    double beat;        // where it really is then
    bool moved;         // started, or relocated (a locate, a loop) to here
    double bpm = 0.0;   // the tempo it reports (0: the transport's)
    bool remapped = false;  // runs on, but its beats were mapped anew here (a tempo change)
    double rate = 0.0;  // the sample rate it runs at (0: the transport's)
    double loopFrom = 0.0, loopTo = 0.0;  // the loop it plays, in beats (none where they are equal)
};

using Calls = std::vector<HostCall>;

// A call's sample's beat, where the tempo is not the transport's.
using PositionAt = std::function<double (const HostCall&, int)>;

// Rolls from a frame for a number of samples in blocks; the first block is a start or a move.
void roll (Calls& calls, const Transport& t, juce::int64 from, juce::int64 samples, int block)
{
    for (juce::int64 done = 0; done < samples; done += block)
    {
        const auto frame = from + done;
        calls.push_back ({ block, true, frame, t.beatAt (frame), done == 0 });
    }
}

// Rolls in a loop: a block that reaches the loop's end stops there, and the next one starts at
// its beginning (hosts split the block at the seam).
void loop (Calls& calls, const Transport& t, juce::int64 from, juce::int64 loopStart, juce::int64 loopEnd, int passes, int block)
{
    auto frame = from;
    bool moved = true;
    for (int pass = 0; pass < passes;)
    {
        const int n = (int) std::min<juce::int64> (block, loopEnd - frame);
        calls.push_back ({ n, true, frame, t.beatAt (frame), moved });
        moved = false;
        frame += n;
        if (frame == loopEnd)
        {
            frame = loopStart;
            moved = true;
            ++pass;
        }
    }
}

// A song whose tempo changes once, from `bpm` to `newBpm` at beat `mark`.
struct TwoTempos
{
    double sampleRate, bpm, newBpm, mark;

    double markFrame() const { return mark * 60.0 / bpm * sampleRate; }
    double beatAt (double frame) const
    {
        return frame < markFrame() ? frame * (bpm / 60.0) / sampleRate : mark + (frame - markFrame()) * (newBpm / 60.0) / sampleRate;
    }
    double tempoAt (double frame) const { return frame < markFrame() ? bpm : newBpm; }
    double exactFrameOf (double beat) const
    {
        return beat < mark ? beat * 60.0 / bpm * sampleRate : markFrame() + (beat - mark) * 60.0 / newBpm * sampleRate;
    }
    juce::int64 frameOf (double beat) const { return (juce::int64) std::llround (exactFrameOf (beat)); }
    PositionAt positionAt() const
    {
        return [song = *this] (const HostCall& c, int i) { return song.beatAt ((double) (c.frame + i)); };
    }
};

// Rolls through a song of two tempos: each call says the tempo at its start.
void roll (Calls& calls, const TwoTempos& song, juce::int64 from, juce::int64 samples, int block)
{
    for (juce::int64 done = 0; done < samples; done += block)
    {
        const auto frame = from + done;
        calls.push_back ({ block, true, frame, song.beatAt ((double) frame), done == 0, song.tempoAt ((double) frame) });
    }
}

// A song of one tempo, then a ramp (its tempo linear in quarter notes, as Ardour ramps) from
// `rampFrom` to `rampTo`, and the ramp's end tempo after it.
struct RampSong
{
    double sampleRate, bpm, endBpm, rampFrom, rampTo;

    double slope() const { return (endBpm - bpm) / (rampTo - rampFrom); }
    double secondsTo (double beat) const
    {
        if (beat <= rampFrom)
            return beat * 60.0 / bpm;
        const double inRamp = std::min (beat, rampTo) - rampFrom;
        const double ramp = 60.0 / slope() * std::log ((bpm + slope() * inRamp) / bpm);
        return rampFrom * 60.0 / bpm + ramp + std::max (0.0, beat - rampTo) * 60.0 / endBpm;
    }
    double beatAt (double frame) const
    {
        const double seconds = frame / sampleRate, toRamp = rampFrom * 60.0 / bpm, rampEnd = secondsTo (rampTo);
        if (seconds <= toRamp)
            return seconds * bpm / 60.0;
        if (seconds <= rampEnd)
            return rampFrom + bpm / slope() * (std::exp ((seconds - toRamp) * slope() / 60.0) - 1.0);
        return rampTo + (seconds - rampEnd) * endBpm / 60.0;
    }
    juce::int64 frameOf (double beat) const { return (juce::int64) std::llround (secondsTo (beat) * sampleRate); }
    PositionAt positionAt() const
    {
        return [song = *this] (const HostCall& c, int i) { return song.beatAt ((double) (c.frame + i)); };
    }
    // As Ardour reports it: the ramp's first tempo until the ramp ends.
    double tempoAt (double frame) const { return frame < (double) frameOf (rampTo) ? bpm : endBpm; }
};

// Rolls through a ramp as Ardour reports it: each call's place on the ramp, its tempo the
// ramp's first one until the ramp ends.
void roll (Calls& calls, const RampSong& song, juce::int64 from, juce::int64 samples, int block)
{
    const auto rampEnd = (double) song.frameOf (song.rampTo);
    for (juce::int64 done = 0; done < samples; done += block)
    {
        const auto frame = from + done;
        calls.push_back ({ block, true, frame, song.beatAt ((double) frame), done == 0, (double) frame < rampEnd ? song.bpm : song.endBpm });
    }
}

// A roll started from Ardour's window, stopped at `from` (a beat of a song of two tempos): the
// transport rests `lead` samples past it; the first cycle is split where the host begins (the
// samples up to it, then `lead` from it), then whole cycles follow. With `split`, as the host's
// timeline really runs: the cycle's first part does not play. With `gap`, the first part ends
// `lead` samples short of the place and the next call comes `gap` samples after it (a host whose
// calls move on while it runs up).
void windowRoll (Calls& calls, const TwoTempos& song, double from, int lead, int block, juce::int64 samples, bool split, int gap = 0)
{
    // (Ardour's map puts a beat on the sample it falls in.)
    const auto start = (juce::int64) std::floor (song.exactFrameOf (from));
    auto add = [&] (int n, bool playing, juce::int64 frame, bool moved)
    {
        calls.push_back ({ n, playing, frame, song.beatAt ((double) frame), moved, song.tempoAt ((double) frame) });
    };
    for (int i = 0; i < 4; ++i)
        add (block, false, start + lead, false);
    juce::int64 frame = start;
    if (gap > 0)
    {
        add (block, true, start - block, true);
        frame = start + gap;
        add (block, true, frame, false);
    }
    else
    {
        add (block - lead, ! split, start - (block - lead), ! split);
        add (lead, true, start, split);
    }
    frame += gap > 0 ? block : lead;
    for (juce::int64 done = 0; done < samples; done += block, frame += block)
        add (block, true, frame, false);
}

// A host that says it loops, from beat `from` to `to` of a song of two tempos, from a start at
// the loop's start, for `passes` passes: each call says where it starts and the tempo there, and
// where a call runs across the loop's end its rest plays from the loop's start. With `split`,
// the same output as the host's timeline runs it: calls split at the loop's end, the rest from
// the loop's start.
void namedLoop (Calls& calls, const TwoTempos& song, double from, double to, int passes, int block, bool split)
{
    const juce::int64 loopStart = song.frameOf (from), loopEnd = song.frameOf (to);
    auto add = [&] (juce::int64 n, juce::int64 frame, bool moved)
    {
        calls.push_back ({ (int) n, true, frame, song.beatAt ((double) frame), moved, song.tempoAt ((double) frame) });
        calls.back().loopFrom = from;
        calls.back().loopTo = to;
    };

    juce::int64 frame = loopStart;
    for (juce::int64 left = (juce::int64) passes * (loopEnd - loopStart); left > 0;)
    {
        const auto n = std::min<juce::int64> (block, left);
        if (! split)
        {
            add (n, frame, calls.empty());
            frame += n;
            if (frame >= loopEnd)
                frame = loopStart + (frame - loopStart) % (loopEnd - loopStart);
        }
        else
        {
            for (juce::int64 cycle = n; cycle > 0;)
            {
                const auto part = std::min (cycle, loopEnd - frame);
                add (part, frame, frame == loopStart);
                frame += part;
                cycle -= part;
                if (frame == loopEnd)
                    frame = loopStart;
            }
        }
        left -= n;
    }
}

// Plays but stands at one frame for a number of blocks.
void standStill (Calls& calls, const Transport& t, juce::int64 frame, int blocks, int block, bool movedThere)
{
    for (int i = 0; i < blocks; ++i)
        calls.push_back ({ block, true, frame, t.beatAt (frame), movedThere && i == 0 });
}

void stopped (Calls& calls, const Transport& t, juce::int64 frame, int samples)
{
    calls.push_back ({ samples, false, frame, t.beatAt (frame), false });
}

// A loop played from Ardour's window. Its calls lie ahead of its transport: stopped, it rests
// `lead` samples into the loop; the first cycle is split at the loop's start (the samples up to
// it, then `lead` samples from it). A pass ends in a call that runs `overruns[p]` samples past the
// loop's end, and the next call comes from the loop's start plus as much (the cycle keeps its
// length): the last `overruns[p]` samples of that call sound at the loop's start. With `split`,
// the same output as the host's timeline really runs it: nothing plays before the loop's start,
// and the seam's call is split at the loop's end and its rest comes from the loop's start. Every
// call says which loop it plays. With `longRunUp` (an input latency and an output latency that
// together exceed the cycle, as where tracks record), one whole cycle plays before the split one.
// The song may be a Transport, a TwoTempos or a RampSong.
template <typename Song>
void windowLoop (Calls& calls, const Song& t, double from, double to, int lead, const std::vector<int>& overruns,
                 int block, bool split, bool longRunUp = false)
{
    const juce::int64 loopStart = t.frameOf (from), loopEnd = t.frameOf (to);
    auto add = [&] (juce::int64 n, bool playing, juce::int64 frame, bool moved)
    {
        calls.push_back ({ (int) n, playing, frame, t.beatAt (frame), moved, t.tempoAt ((double) frame) });
        calls.back().loopFrom = from;
        calls.back().loopTo = to;
    };

    for (int i = 0; i < 4; ++i)
        add (block, false, loopStart + lead, false);
    // As the timeline really runs, the pattern starts at the loop's start.
    if (longRunUp)
        add (block, ! split, loopStart - (2 * block - lead), ! split);
    add (block - lead, ! split, loopStart - (block - lead), ! split && ! longRunUp);
    add (lead, true, loopStart, split);

    juce::int64 frame = loopStart + lead;
    int left = 0;  // of the cycle under way
    for (const int over : overruns)
    {
        const juce::int64 wrap = loopEnd + over;
        while (frame < wrap)
        {
            if (left == 0)
                left = block;
            const auto n = std::min<juce::int64> (left, wrap - frame);
            if (split && frame < loopEnd && frame + n > loopEnd)
            {
                add (loopEnd - frame, true, frame, false);
                add (frame + n - loopEnd, true, loopStart, true);
            }
            else if (split && frame >= loopEnd)
            {
                add (n, true, loopStart + (frame - loopEnd), frame == loopEnd);
            }
            else
            {
                add (n, true, frame, false);
            }
            frame += n;
            left -= (int) n;
        }
        frame = loopStart + over;
        if (! split)
        {
            // the next call comes from the loop's start plus the overrun
            if (left == 0)
                left = block;
            add (left, true, frame, true);
            frame += left;
            left = 0;
        }
        else
        {
            // the rest of that cycle, in the loop's second pass
            if (left > 0)
            {
                add (left, true, frame, false);
                frame += left;
                left = 0;
            }
        }
    }
}

// Rolls through a song (a TwoTempos or a RampSong) from a frame in calls of the sizes `sizeOf`
// gives call by call; the first call is a start or a move.
template <typename Song>
void rollThrough (Calls& calls, const Song& song, juce::int64 from, juce::int64 samples, const std::function<int (size_t)>& sizeOf)
{
    for (juce::int64 done = 0; done < samples;)
    {
        const int n = sizeOf (calls.size());
        const auto frame = from + done;
        calls.push_back ({ n, true, frame, song.beatAt ((double) frame), done == 0, song.tempoAt ((double) frame) });
        done += n;
    }
}

// A loop of a song from beat `from` to `to` that the host does not name, its calls split at the
// seam: each pass's first call is a move to the loop's start.
template <typename Song>
void splitLoop (Calls& calls, const Song& song, double from, double to, int passes, int block)
{
    const juce::int64 loopStart = song.frameOf (from), loopEnd = song.frameOf (to);
    for (int pass = 0; pass < passes; ++pass)
        for (juce::int64 frame = loopStart; frame < loopEnd;)
        {
            const auto n = (int) std::min<juce::int64> (block, loopEnd - frame);
            calls.push_back ({ n, true, frame, song.beatAt ((double) frame), frame == loopStart, song.tempoAt ((double) frame) });
            frame += n;
        }
}

// Each call's beat off the exact one by a fraction of `amount` beats that changes call by call
// (a host's jitter), the same for the same call.
double jitterOf (size_t call, double amount)
{
    const double x = std::sin ((double) call * 12.9898 + 78.233) * 43758.5453;
    return amount * (2.0 * (x - std::floor (x)) - 1.0);
}

//==============================================================================
// What hosts send

// The report a host makes for a call; calls before it are there for hosts that send only now
// and then.
using Dialect = std::function<juce::Optional<PositionInfo> (const Transport&, const Calls&, size_t)>;

PositionInfo basics (const Transport& t, const HostCall& c)
{
    PositionInfo info;
    info.setBpm (c.bpm > 0.0 ? c.bpm : t.bpm);
    info.setIsPlaying (c.playing);
    const auto meter = t.meter (std::max (0.0, c.beat));
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { meter.numerator, meter.denominator });
    return info;
}

// A VST3 host through JUCE's wrapper: the beat each call, rounded as the host rounds it, and the
// frame (below 0 given as 0).
Dialect vst3 (std::function<double (double)> rounding)
{
    return [rounding] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
    {
        const auto& c = calls[i];
        auto info = basics (t, c);
        info.setPpqPosition (rounding (c.beat));
        info.setTimeInSamples (std::max<juce::int64> (0, c.frame));
        if (c.loopTo > c.loopFrom)
        {
            info.setIsLooping (true);
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { c.loopFrom, c.loopTo });
        }
        return info;
    };
}

const Dialect exact = vst3 ([] (double beat) { return beat; });

double ticks (double beat, double perBeat) { return std::floor (beat * perBeat) / perBeat; }

// Ardour's VST3 host: the beat rounded to the nearest of 1920 ticks.
const Dialect ardourVst3 = vst3 ([] (double beat) { return std::round (beat * 1920.0) / 1920.0; });

// A host whose frames stay at 0 while its beat runs.
const Dialect frozenFrames = [] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
{
    auto info = basics (t, calls[i]);
    info.setPpqPosition (calls[i].beat);
    info.setTimeInSamples (0);
    return info;
};

bool startsOrMoves (const Calls& calls, size_t i)
{
    return calls[i].moved || i == 0 || calls[i].playing != calls[i - 1].playing;
}

// What the LV2 client gives from a host's bar and beat within the bar (the place in the bar
// rounded to the nearest of `ticks` a quarter note, as a float): bars of the meter in force
// counted from the song's start, and that place, in quarter notes.
double barDerivedBeat (const Meter& m, double beat, double ticks)
{
    const double inBar = (double) (float) (std::round ((beat - m.barStart) * ticks) / ticks);
    return (double) m.bar * m.numerator * 4.0 / m.denominator + inBar;
}

// Ardour's LV2 host through the LV2 client: its frame and bar, and where it is at or past the
// song's start, its beat from bar and beat within the bar.
PositionInfo lv2Report (const Transport& t, const HostCall& c)
{
    auto info = basics (t, c);
    const auto meter = t.meter (std::max (0.0, c.beat));
    info.setBarCount (meter.bar);
    info.setTimeInSamples (c.frame);
    if (c.beat >= 0.0)
    {
        info.setPpqPosition (ardourLv2Beat ((double) meter.bar * meter.numerator * 4.0 / meter.denominator, meter.denominator, c.beat - meter.barStart));
        info.setPpqPositionOfLastBarStart ((double) meter.bar * meter.numerator * 4.0 / meter.denominator);
    }
    return info;
}

// Qtractor's LV2 host: one position per beat, in the first call that starts after the beat (and
// at starts, moves and stops). Its beat and beat within the bar contradict each other (its beat
// within the bar counted from 1 as the beat, the beats before the bar as the beat within it): the
// LV2 client takes no beat from them, only the frame and the bar.
const Dialect qtractorLv2 = [] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
{
    const auto& c = calls[i];
    const bool newBeat = i > 0 && std::floor (c.beat) > std::floor (calls[i - 1].beat);
    if (! startsOrMoves (calls, i) && ! newBeat)
        return {};
    auto info = basics (t, c);
    info.setBarCount (t.meter (c.beat).bar);
    info.setTimeInSamples (c.frame);
    return info;
};

// Ardour's LV2 host: the frame, the bar and the beat within it (1920 ticks), in every call while
// it plays; while it is stopped only where the place changed.
const Dialect ardourLv2 = [] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
{
    const auto& c = calls[i];
    if (! c.playing && i > 0 && ! calls[i - 1].playing && c.frame == calls[i - 1].frame)
        return {};
    return lv2Report (t, c);
};

// Ardour's LV2 host in its window: as ardourLv2, but, where the transport runs on at the same
// tempo, not in the call after a cycle split in two (below blocks of 1024), and at blocks of 64
// only in the first call of each beat.
Dialect ardourLv2Window (int block)
{
    return [block] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
    {
        const auto& c = calls[i];
        const bool runsOn = i > 0 && c.playing && calls[i - 1].playing && ! c.moved && c.bpm == calls[i - 1].bpm
                            && c.frame == calls[i - 1].frame + calls[i - 1].samples;
        const bool afterASplit = i > 1 && calls[i - 1].samples < block && calls[i - 1].samples + calls[i - 2].samples == block;
        if (runsOn && afterASplit && block < 1024)
            return {};
        const auto onTicks = [] (double beat) { return std::floor (std::round (beat * 1920.0) / 1920.0); };
        if (runsOn && block <= 64 && onTicks (c.beat) == onTicks (calls[i - 1].beat))
            return {};
        return ardourLv2 (t, calls, i);
    };
}

bool runsOnFromTheCallBefore (const Calls& calls, size_t i)
{
    const auto& c = calls[i];
    return i > 0 && c.playing && calls[i - 1].playing && c.frame == calls[i - 1].frame + calls[i - 1].samples && ! c.moved
           && c.bpm == calls[i - 1].bpm;
}

// An LV2 host that sends the same only where the transport does not run on from the last call
// (a start, a move, a stand-still, a stop, a new tempo).
const Dialect sparseLv2 = [] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
{
    if (runsOnFromTheCallBefore (calls, i))
        return {};
    return lv2Report (t, calls[i]);
};

// An LV2 host that sends no beat: its frame and bar, in every call or (sparse) only where the
// transport does not run on.
Dialect frameAndBar (bool sparse)
{
    return [sparse] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
    {
        const auto& c = calls[i];
        if (sparse && runsOnFromTheCallBefore (calls, i))
            return {};
        auto info = basics (t, c);
        info.setBarCount (t.meter (std::max (0.0, c.beat)).bar);
        info.setTimeInSamples (c.frame);
        return info;
    };
}

// An LV2 host that sends the running beat beside the bar (time:beat, as JUCE's LV2 hosting
// does), each call, with or without its frame.
Dialect runningBeatBesideTheBar (bool withFrame)
{
    return [withFrame] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
    {
        const auto& c = calls[i];
        auto info = basics (t, c);
        info.setPpqPosition (c.beat);
        info.setBarCount (t.meter (c.beat).bar);
        if (withFrame)
            info.setTimeInSamples (c.frame);
        return info;
    };
}

// The bar and the beat within it exactly, no frame (an LV2 host through the LV2 client).
const Dialect barAndBeatWithinIt = [] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
{
    const auto& c = calls[i];
    const auto meter = t.meter (c.beat);
    auto info = basics (t, c);
    info.setPpqPosition (barDerivedBeat (meter, c.beat, 1.0e12));
    info.setPpqPositionOfLastBarStart ((double) meter.bar * meter.numerator * 4.0 / meter.denominator);
    info.setBarCount (meter.bar);
    return info;
};

// A host that sends its running beat alone: no frame, no bar.
const Dialect beatOnly = [] (const Transport& t, const Calls& calls, size_t i) -> juce::Optional<PositionInfo>
{
    auto info = basics (t, calls[i]);
    info.setPpqPosition (calls[i].beat);
    return info;
};

//==============================================================================
// The pattern, and what it should give

// 32 steps: Kick on steps 1 and 17, Snare on 23, a hat on every odd step; each a sample of its
// own, so the audio of two renders compares bit for bit.
void setUpPattern (KorvaloAudioProcessor& p)
{
    const std::vector<std::vector<int>> steps = { { 0, 16 }, { 22 }, { 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31 } };
    for (int t = 0; t < 3; ++t)
    {
        p.updateTrackSettings (t, 32, 1, 1, false, false);
        p.editTrack (t, [&] (TrackData& d)
        {
            for (int s : steps[(size_t) t])
            {
                d.steps[(size_t) s].active = true;
                d.steps[(size_t) s].velocity = (float) (60 + s);
            }
        });

        std::vector<float> sample ((size_t) (2400 + 1000 * t));
        for (size_t i = 0; i < sample.size(); ++i)
            sample[i] = (float) std::sin ((double) i * (0.05 + 0.07 * t)) * (1.0f - (float) i / (float) sample.size());
        p.drumSynthEngine.samplePlayer.loadSample (t, sample, 1, 48000.0);
    }
}

struct Note
{
    juce::int64 frame;  // the host's frame it lies on
    int note, velocity;
    juce::int64 output = 0;  // the sample of the output it lies on, counted from the first call
};

std::ostream& operator<< (std::ostream& os, const Note& n)
{
    return os << "{" << n.frame << " " << n.note << " " << n.velocity << "}";
}

// The notes that exact positions give: at each start or move the pattern begins on the whole
// beat there (the nearest one within a 64th of a beat, else the one before, whose steps before
// it wait; a place less than a sample before a step waits for it too), and each step that is
// entered and active sends its note on the first sample at or past its place. Where the host's
// beats are mapped anew the pattern keeps its start, and the step at the new place sounds only
// when it begins there (within a sample).
// positionAt gives a call's sample's beat where the tempo is not the transport's.

std::vector<Note> notesFromExactPositions (const Transport& t, const Calls& calls, const PatternTracks& pattern,
                                          PositionAt positionAt = {})
{
    if (! positionAt)
        positionAt = [&t] (const HostCall& c, int i)
        {
            return c.beat + (double) i * (t.bpm / 60.0) / (c.rate > 0.0 ? c.rate : t.sampleRate);
        };

    std::vector<Note> notes;
    int last[3] = { -1, -1, -1 };
    double anchor = 0.0;

    auto stepAt = [] (double patternBeat, const TrackData& track)
    {
        const int len = track.numSteps * track.density;
        const auto cell = (juce::int64) std::floor (patternBeat * 4.0 * track.density);
        return (int) (((cell % len) + len) % len);
    };

    juce::int64 output = -1;
    for (const auto& c : calls)
    {
        output += c.samples;
        if (! c.playing)
            continue;

        const double oneSample = positionAt (c, 1) - positionAt (c, 0);
        if (c.moved)
        {
            const double nearest = std::round (c.beat);
            anchor = std::abs (c.beat - nearest) <= 1.0 / 64.0 ? nearest : std::floor (c.beat);
            const double toTheNextStep = std::ceil (c.beat * 8.0) / 8.0 - c.beat;
            const bool waits = c.beat < anchor || (toTheNextStep > 0.0 && toTheNextStep <= oneSample);
            for (int tr = 0; tr < 3; ++tr)
                last[tr] = waits ? stepAt (c.beat - anchor, pattern[(size_t) tr]) : -1;
        }
        else if (c.remapped)
        {
            for (int tr = 0; tr < 3; ++tr)
            {
                const auto& track = pattern[(size_t) tr];
                const double cells = (c.beat - anchor) * 4.0 * track.density;
                if ((cells - std::floor (cells)) / (4.0 * track.density) >= oneSample)
                    last[tr] = stepAt (c.beat - anchor, track);
            }
        }

        for (int i = 0; i < c.samples; ++i)
        {
            const double at = positionAt (c, i) - anchor;
            for (int tr = 0; tr < 3; ++tr)
            {
                const auto& track = pattern[(size_t) tr];
                const int step = stepAt (at, track);
                if (step == last[tr])
                    continue;
                last[tr] = step;
                if (track.steps[(size_t) step].active)
                    notes.push_back ({ c.frame + i, trackMidiNotes[(size_t) tr], (int) track.steps[(size_t) step].velocity,
                                       output - c.samples + 1 + i });
            }
        }
    }
    return notes;
}

struct Played
{
    std::vector<std::pair<size_t, Note>> notes;  // the call each note came in, and the note
    std::vector<float> audio;
    std::vector<size_t> callStarts;              // each call's first sample in audio
    int misplacedEvents = 0;                     // MIDI events outside their call, or out of order
};

struct ReportingHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> report;
    juce::Optional<PositionInfo> getPosition() const override { return report; }
};

Played play (const Transport& t, const Calls& calls, const Dialect& dialect, PatternTracks* patternOut = nullptr)
{
    KorvaloAudioProcessor p;
    ReportingHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (t.sampleRate, 4096);
    setUpPattern (p);
    if (patternOut != nullptr)
        *patternOut = p.patternData;

    Played out;
    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    double rate = t.sampleRate;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const auto& c = calls[i];
        if (c.rate > 0.0 && c.rate != rate)
        {
            rate = c.rate;
            p.prepareToPlay (rate, 4096);
        }
        head.report = dialect (t, calls, i);
        buffer.setSize (2, c.samples, false, false, true);
        midi.clear();
        {
            const testing_helpers::ScopedRealtimeSection realtime;
            p.processBlock (buffer, midi);
        }

        out.callStarts.push_back (out.audio.size());
        for (int s = 0; s < c.samples; ++s)
            out.audio.push_back (buffer.getSample (0, s));
        int previous = 0;
        for (const auto meta : midi)
        {
            if (meta.samplePosition < previous || meta.samplePosition >= c.samples)
                ++out.misplacedEvents;
            previous = meta.samplePosition;
            if (meta.data[0] == 0x99)
                out.notes.push_back ({ i, { c.frame + meta.samplePosition, meta.data[1], meta.data[2],
                                            (juce::int64) out.callStarts.back() + meta.samplePosition } });
        }
    }
    return out;
}

std::vector<Note> notesFrom (const Played& played, size_t firstCall)
{
    std::vector<Note> notes;
    for (const auto& [call, note] : played.notes)
        if (call >= firstCall)
            notes.push_back (note);
    return notes;
}

// The same notes in the same order, each within `allowanceOf` its expected note samples of where
// it should be.
::testing::AssertionResult sameNotes (const std::vector<Note>& played, const std::vector<Note>& expected,
                                      const std::function<int (const Note&)>& allowanceOf)
{
    for (size_t i = 0; i < std::min (played.size(), expected.size()); ++i)
    {
        const auto& a = played[i];
        const auto& b = expected[i];
        if (a.note != b.note || a.velocity != b.velocity || std::abs (a.frame - b.frame) > allowanceOf (b))
            return ::testing::AssertionFailure() << "note " << i << ": played " << a << ", expected " << b;
    }
    if (played.size() != expected.size())
        return ::testing::AssertionFailure() << played.size() << " notes played, " << expected.size() << " expected"
               << (played.size() > expected.size() ? " (first extra: " : " (first missing: ")
               << (played.size() > expected.size() ? played[expected.size()] : expected[played.size()]) << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameNotes (const std::vector<Note>& played, const std::vector<Note>& expected, int allowance = 2)
{
    return sameNotes (played, expected, [allowance] (const Note&) { return allowance; });
}

// The audio from a call on, for at most `samples` samples.
std::vector<float> audioFrom (const Played& played, size_t call, double samples)
{
    const auto start = played.callStarts.at (call);
    const auto end = (size_t) std::min ((double) played.audio.size(), (double) start + samples);
    return { played.audio.begin() + (std::ptrdiff_t) start, played.audio.begin() + (std::ptrdiff_t) end };
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// The same hits, each within a sample of the other's: the energy of every stretch of 64 samples
// lies within 5 % of the reference's over the same stretch, shortened or widened by a sample at
// each end (a hit one sample off moves a sample's worth of it; a doubled hit, or one early by
// more than a few samples, moves far more). Compared as far as both run.
::testing::AssertionResult sameHits (const std::vector<float>& played, const std::vector<float>& reference)
{
    constexpr size_t stretch = 64;
    const auto n = std::min (played.size(), reference.size());
    auto energy = [] (const std::vector<float>& audio, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t k = from; k < to; ++k)
            sum += (double) audio[k] * audio[k];
        return sum;
    };
    for (size_t from = 0; from + stretch <= n; from += stretch)
    {
        const auto to = from + stretch;
        const double p = energy (played, from, to);
        const double least = energy (reference, from + 1, to - 1);
        const double most = energy (reference, from > 0 ? from - 1 : 0, std::min (n, to + 1));
        if (p < 0.95 * least - 1.0e-9 || p > 1.05 * most + 1.0e-9)
            return ::testing::AssertionFailure() << "samples " << from << " to " << to << ": energy " << p
                                                 << ", the reference's " << energy (reference, from, to);
    }
    return ::testing::AssertionSuccess();
}

size_t firstCallAt (const Calls& calls, juce::int64 frame, bool moved)
{
    for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].frame == frame && calls[i].playing && calls[i].moved == moved)
            return i;
    return calls.size();
}
}

//==============================================================================

TEST (HostFollowing, EveryHostsReportsPlayTheNotesAndAudioOfExactPositions)
{
    struct Row
    {
        std::string name;
        Transport transport;
        Calls calls;        // as the host runs
        Dialect dialect;    // as it reports
        Calls reference;    // the transport that exact positions render (none: the same calls)
        size_t notesFrom = 0, audioFrom = 0;  // the calls of the run that are compared
        PositionAt positionAt = {};           // where the tempo is not the transport's
        bool byOutput = false;                // notes compared by the output's samples, not the host's frames
        int allowance = 2;                    // how many samples a note may lie off
        int earlyAllowance = 2;               // ... before `lateFrom` (a ramp's first beats, where
        juce::int64 lateFrom = std::numeric_limits<juce::int64>::min();  // nothing tells of it yet)
        bool sameAudio = true;                // the audio as exact positions render it (bit for bit; for loops, hit for hit)
        double hitsFor = 1.0e12;              // for loops, how many samples are compared hit for hit
        juce::int64 fromFrame = std::numeric_limits<juce::int64>::min();  // the notes compared, from this frame of the host's on
    };

    std::vector<Row> rows;
    auto add = [&rows] (std::string name, Transport t, Dialect d, std::function<void (Row&)> build)
    {
        Row row { std::move (name), t, {}, std::move (d), {} };
        build (row);
        if (row.reference.empty())
            row.reference = row.calls;
        rows.push_back (std::move (row));
    };

    const Transport qtractor { 48000.0, 100.0 };
    for (int block : { 512, 1024 })
        add ("Qtractor LV2, blocks of " + std::to_string (block), qtractor, qtractorLv2,
             [&] (Row& r) { roll (r.calls, qtractor, 0, 48000 * 12, block); });

    add ("Qtractor LV2, started after a locate into a beat", qtractor, qtractorLv2,
         [&] (Row& r) { stopped (r.calls, qtractor, 40000, 512); roll (r.calls, qtractor, 40000, 48000 * 8, 512); });

    const Transport qtractorVst3 { 96000.0, 92.0 };
    add ("Qtractor VST3, 960 ticks as a float", qtractorVst3,
         vst3 ([] (double beat) { return (double) ((float) std::floor (beat * 960.0) / 960.0f); }),
         [&] (Row& r) { roll (r.calls, qtractorVst3, 0, 96000 * 8, 64); });

    const Transport ardour91 { 48000.0, 91.0 };
    add ("Ardour VST3, 1920 ticks", ardour91, ardourVst3,
         [&] (Row& r) { roll (r.calls, ardour91, 0, 48000 * 8, 32); });

    add ("480 ticks", ardour91, vst3 ([] (double beat) { return ticks (beat, 480.0); }),
         [&] (Row& r) { roll (r.calls, ardour91, 0, 48000 * 8, 64); });

    const Transport ardour120 { 48000.0, 120.0 };
    add ("Ardour VST3, a loop from beat 1.5 to 5.5", ardour120, ardourVst3,
         [&] (Row& r) { loop (r.calls, ardour120, 0, 36000, 132000, 10, 1024); });

    // Beat 4 at 93 bpm and 44.1 kHz lies on sample 113806.45: the host places it on 113806.
    const Transport ardour93 { 44100.0, 93.0 };
    for (const bool sparse : { false, true })
    {
        const std::string lv2 = sparse ? "sparse LV2" : "Ardour LV2";
        add (lv2 + ", started on beat 4 placed a hair before it", ardour93, sparse ? sparseLv2 : ardourLv2,
             [&] (Row& r) { roll (r.calls, ardour93, 113806, 44100 * 6, 1024); });
        // Ardour's loop from bar 2 to bar 4, its calls split at the seam.
        for (const int block : { 256, 1024 })
            add (lv2 + ", a loop from beat 4 placed a hair before it to beat 12, blocks of " + std::to_string (block), ardour93,
                 sparse ? sparseLv2 : ardourLv2, [&] (Row& r) { loop (r.calls, ardour93, 113806, 113806, 341419, 3, block); });
    }
    add ("Ardour VST3, a loop from beat 4 to beat 12, blocks of 256", ardour93, ardourVst3,
         [&] (Row& r) { loop (r.calls, ardour93, 113806, 113806, 341419, 3, 256); });

    // The Export dialog started while Ardour rolls: it stands at frame 1040 for 94 blocks, sends
    // a stopped block of 1008 samples at -1008, then plays from 0. The file starts at 0 and must
    // start as a clean start from 0 does.
    for (const bool lv2 : { false, true })
    {
        add (std::string ("Ardour export started while rolling, ") + (lv2 ? "LV2" : "VST3"), ardour120,
             lv2 ? ardourLv2 : ardourVst3,
             [&] (Row& r)
             {
                 roll (r.calls, ardour120, 200000, 48000, 1024);
                 standStill (r.calls, ardour120, 1040, 94, 1024, true);
                 stopped (r.calls, ardour120, -1008, 1008);
                 roll (r.calls, ardour120, 0, 48000 * 5, 1024);
                 r.notesFrom = r.audioFrom = firstCallAt (r.calls, 0, true);
                 roll (r.reference, ardour120, 0, 48000 * 5, 1024);
             });
    }

    // Ardour's exports, call by call as its hosts make them (48 kHz, 120 bpm). The file starts at
    // frame 0 and must be a clean start from 0, note for note and sample for sample.
    auto cleanStart = [&] (Calls& calls, juce::int64 first, int block)
    {
        calls.push_back ({ (int) first, true, 0, 0.0, true });
        roll (calls, ardour120, first, 48000 * 4, block);
        calls[calls.size() - (size_t) ((48000 * 4 + block - 1) / block)].moved = false;
    };
    // The Export dialog in Ardour's window, as the probe logged it: the transport stands at a
    // frame `lead` into the song (stopped, or playing after a jump there from where it rolled)
    // for about two seconds; then one call plays the samples up to frame 0 (the VST3's with its
    // beat below 0 in ticks and its frame given as 0; the LV2's stopped, at its frame below 0),
    // one the `lead` samples from 0, then whole blocks. The file starts at frame 0.
    // The LV2's pre-roll call may also say it plays (as after a locate): a frame before the
    // start and no beat, after two seconds of standing where the kick sounded.
    struct ExportDialog { int block, lead; bool rolling, lv2, prerollPlays = false; };
    const ExportDialog exportDialogs[] = {
        { 64, 16, false, false }, { 64, 32, true, false }, { 128, 48, false, false }, { 128, 32, true, false },
        { 256, 80, false, false }, { 256, 80, true, false }, { 1024, 272, false, false }, { 1024, 272, true, false },
        { 64, 32, false, true }, { 64, 16, true, true }, { 128, 32, false, true }, { 128, 48, true, true },
        { 256, 80, false, true }, { 1024, 272, false, true },
        { 64, 16, true, true, true }, { 128, 48, true, true, true }, { 128, 112, true, true, true }, { 1024, 272, true, true, true },
    };
    for (const auto& e : exportDialogs)
        add (std::string ("Ardour ") + (e.lv2 ? "LV2" : "VST3") + ", the Export dialog with the transport "
                 + (e.rolling ? "rolling" : "stopped") + ", blocks of " + std::to_string (e.block)
                 + (e.prerollPlays ? ", lead " + std::to_string (e.lead) + ", its pre-roll call playing" : ""),
             ardour120, e.lv2 ? ardourLv2Window (e.block) : ardourVst3, [&] (Row& r)
             {
                 const int standing = 96000 / e.block;
                 if (e.rolling)
                 {
                     roll (r.calls, ardour120, 200000, 48000, e.block);
                     standStill (r.calls, ardour120, e.lead, standing, e.block, true);
                 }
                 else
                 {
                     for (int i = 0; i < standing; ++i)
                         stopped (r.calls, ardour120, e.lead, e.block);
                 }
                 if (e.lv2 && ! e.prerollPlays)
                     stopped (r.calls, ardour120, e.lead - e.block, e.block - e.lead);
                 else
                     r.calls.push_back ({ e.block - e.lead, true, e.lead - e.block, ardour120.beatAt (e.lead - e.block), true });
                 r.notesFrom = r.audioFrom = r.calls.size();
                 r.calls.push_back ({ e.lead, true, 0, 0.0, e.lv2 });
                 roll (r.calls, ardour120, e.lead, 48000 * 4, e.block);
                 r.calls[r.notesFrom + 1].moved = false;
                 cleanStart (r.reference, e.lead, e.block);
             });

    // Loops played from Ardour's window (see windowLoop), as the probe logged them. The VST3 says
    // it loops and where: every seam sounds as the host's timeline runs, also for loops that do not
    // start on a bar line or are shorter than the pattern. The LV2 says nothing of the loop: its
    // loops here are as long as the pattern, so the seam's call plays what the loop's start would.
    struct WindowLoop { Transport t; double from, to; int lead; std::vector<int> overruns; int block; bool lv2; bool longRunUp = false; };
    const Transport ardour93at441 { 44100.0, 93.0 };
    const WindowLoop windowLoops[] = {
        { ardour120, 2.0, 6.0, 64, { 64, 64, 64 }, 256, false },
        { ardour120, 1.0, 3.0, 64, { 64, 64, 64, 64 }, 256, false },
        { ardour120, 2.0, 6.0, 272, { 272, 272, 16 }, 1024, false },
        { ardour120, 3.0, 7.0, 272, { 272, 272, 16 }, 1024, false },
        { ardour120, 0.5, 4.5, 272, { 272, 272, 16 }, 1024, false },
        { ardour120, 1.0, 5.0, 48, { 128, 48, 128 }, 128, false },
        { ardour93at441, 6.0, 10.0, 80, { 80, 80, 80 }, 256, false },
        { ardour120, 2.0, 10.0, 64, { 64, 64 }, 256, true },
        { ardour120, 2.0, 10.0, 272, { 272, 16 }, 1024, true },
        { ardour120, 0.5, 8.5, 272, { 272, 272 }, 1024, true },
        { ardour93at441, 6.0, 14.0, 80, { 80, 80 }, 256, true },
        // A loop that starts inside a step: the step sounds where the loop starts, each pass.
        { ardour120, 1.1, 5.1, 32, { 32, 32, 32 }, 128, false },
        { ardour120, 1.1, 5.1, 272, { 272, 272, 16 }, 1024, false },
        // Tracks recording: a whole cycle before the split one.
        { ardour120, 2.0, 6.0, 272, { 272, 272, 16 }, 1024, false, true },
        { ardour120, 2.0, 5.0, 272, { 272, 272, 16 }, 1024, false, true },
        { ardour120, 2.0, 6.0, 144, { 144, 144, 144 }, 512, false, true },
        { ardour120, 2.0, 10.0, 272, { 272, 16 }, 1024, true, true },
        { ardour120, 2.0, 10.0, 80, { 80, 80 }, 256, true, true },
    };
    for (const auto& l : windowLoops)
        add (std::string ("Ardour ") + (l.lv2 ? "LV2" : "VST3") + " in its window, a loop from beat " + juce::String (l.from).toStdString()
                 + " to " + juce::String (l.to).toStdString() + " at " + std::to_string ((int) l.t.bpm) + " bpm, blocks of "
                 + std::to_string (l.block) + (l.longRunUp ? ", a whole cycle before the split one" : ""),
             l.t, l.lv2 ? ardourLv2Window (l.block) : ardourVst3, [&] (Row& r)
             {
                 windowLoop (r.calls, l.t, l.from, l.to, l.lead, l.overruns, l.block, false, l.longRunUp);
                 windowLoop (r.reference, l.t, l.from, l.to, l.lead, l.overruns, l.block, true, l.longRunUp);
                 r.byOutput = true;
             });

    // Exports started while the transport rolls (headless, and the LV2's Export dialog): a jump to
    // 0, a few blocks played, a jump back to 0 where the transport stands for about two seconds,
    // then it runs on. The file starts with the last standing call.
    for (const int block : { 64, 256, 1024 })
        for (const bool lv2 : { false, true })
            add (std::string ("Ardour ") + (lv2 ? "LV2" : "VST3") + ", an export started while rolling, blocks of "
                     + std::to_string (block), ardour120, lv2 ? ardourLv2 : ardourVst3, [&] (Row& r)
                 {
                     roll (r.calls, ardour120, 70000, 24000, block);
                     roll (r.calls, ardour120, 0, 7 * block, block);
                     r.notesFrom = r.calls.size();
                     standStill (r.calls, ardour120, 0, 96000 / block, block, true);
                     r.audioFrom = r.calls.size() - 1;
                     roll (r.calls, ardour120, block, 48000 * 4, block);
                     r.calls[r.audioFrom + 1].moved = false;
                     roll (r.reference, ardour120, 0, 48000 * 4 + block, block);
                 });

    // Ardour's loop from bar 1 to bar 3 played from its window (blocks of 256): its transport lies
    // a few samples (80 for the VST3, 64 for the LV2) ahead of what the calls say, so the loop
    // starts with the export's split, and the call at each seam runs that far past the loop's end
    // before the next call comes from the loop's start plus as much. What is heard is the loop
    // with its seam inside that call: each hit once.
    for (const bool lv2 : { false, true })
        add (std::string ("Ardour ") + (lv2 ? "LV2" : "VST3") + ", a loop from its window, its seam call running past the end",
             ardour120, lv2 ? ardourLv2 : ardourVst3, [&] (Row& r)
             {
                 const int lead = lv2 ? 64 : 80;
                 const juce::int64 loopEnd = 192000;
                 auto build = [&] (Calls& calls, bool split)
                 {
                     if (lv2)
                         stopped (calls, ardour120, -(256 - lead), 256 - lead);
                     else
                         calls.push_back ({ 256 - lead, true, lead - 256, ardour120.beatAt (lead - 256), true });
                     calls.push_back ({ lead, true, 0, 0.0, lv2 });
                     for (int pass = 0; pass < 3; ++pass)
                     {
                         for (juce::int64 frame = lead; frame < loopEnd; frame += 256)
                         {
                             const bool atSeam = frame + 256 > loopEnd;
                             if (atSeam && split)
                             {
                                 calls.push_back ({ 256 - lead, true, frame, ardour120.beatAt (frame), false });
                                 calls.push_back ({ lead, true, 0, 0.0, true });
                             }
                             else
                             {
                                 calls.push_back ({ 256, true, frame, ardour120.beatAt (frame), frame == lead && pass > 0 && ! split });
                             }
                         }
                     }
                 };
                 build (r.calls, false);
                 build (r.reference, true);
                 r.byOutput = true;
             });

    // A pre-roll: twelve blocks at the place, then the host runs from it. The step there sounds
    // once and its note goes out once; the audio from the run is that of a plain start.
    add ("standing still for twelve blocks, then running", ardour120, exact, [&] (Row& r)
    {
        standStill (r.calls, ardour120, 96000, 12, 512, true);
        roll (r.calls, ardour120, 96000, 48000 * 5, 512);
        r.calls[12].moved = false;
        r.audioFrom = 12;
        roll (r.reference, ardour120, 96000, 48000 * 5, 512);
    });

    // 2/4 for two bars, then 7/4.
    const Transport meterChange { 48000.0, 100.0, twoThenSeven };
    for (const bool withFrame : { true, false })
        add (std::string ("the running beat beside the bar across a meter change, ") + (withFrame ? "with" : "without") + " frames",
             meterChange, runningBeatBesideTheBar (withFrame), [&] (Row& r) { roll (r.calls, meterChange, 0, 48000 * 12, 512); });

    add ("the bar and the beat within it, no frames", qtractor, barAndBeatWithinIt,
         [&] (Row& r) { roll (r.calls, qtractor, 0, 48000 * 12, 512); });

    // The bar and the beat within it across meter changes, each bar counted in the meter in
    // force: at each change the same place is counted anew, and the pattern runs on. With bars of
    // 7/8 the bar lines after them lie between quarter notes.
    const Transport sevenEighths { 48000.0, 100.0, sevenEighthsBetween };
    for (const auto& [name, t] : { std::pair { "2/4 then 7/4", meterChange }, std::pair { "4/4, 7/8 and 4/4 again", sevenEighths } })
    {
        add (std::string ("the bar and the beat within it across meter changes (") + name + "), no frames", t, barAndBeatWithinIt,
             [&, t = t] (Row& r) { roll (r.calls, t, 0, 48000 * 14, 512); });
        add (std::string ("Ardour LV2 across meter changes (") + name + ")", t, ardourLv2,
             [&, t = t] (Row& r) { roll (r.calls, t, 0, 48000 * 14, 256); });
    }

    add ("frames that stay at 0", ardour120, frozenFrames,
         [&] (Row& r) { roll (r.calls, ardour120, 0, 48000 * 4, 512); roll (r.calls, ardour120, 150000, 48000 * 4, 512); });

    // The host's tempo map replaced while it rolls (120 to 100 bpm at 2.1 s, as a user changes the
    // first tempo): the host keeps its sample position and its beat there jumps back. From that
    // call on, the steps lie on the host's new beats; the pattern does not start again.
    const auto tempoReplaced = [] (const Transport& t, Calls& calls, juce::int64 from, juce::int64 samples, int block,
                                   juce::int64 changeAt, double newBpm)
    {
        for (juce::int64 frame = from; frame < from + samples; frame += block)
        {
            const double bpm = frame < changeAt ? t.bpm : newBpm;
            const bool first = frame >= changeAt && frame - block < changeAt;
            calls.push_back ({ block, true, frame, (double) frame * (bpm / 60.0) / t.sampleRate, frame == from, bpm, first });
        }
    };
    const PositionAt atTheCallsTempo = [] (const HostCall& c, int i)
    {
        return c.beat + (double) i * (c.bpm / 60.0) / 48000.0;
    };
    for (const bool lv2 : { false, true })
        for (const double newBpm : { 100.0, 140.0 })
            add (std::string ("Ardour ") + (lv2 ? "LV2" : "VST3") + ", the tempo replaced by " + std::to_string ((int) newBpm)
                     + " while rolling", ardour120,
                 lv2 ? ardourLv2 : ardourVst3,
                 [&] (Row& r)
                 {
                     tempoReplaced (ardour120, r.calls, 0, 48000 * 8, 256, 100800, newBpm);
                     r.positionAt = atTheCallsTempo;
                 });

    // The same from Ardour's window, whose LV2 at blocks of 64 sends a position once a beat and
    // where the tempo changes; the change at 2.1 s (beat 4.2), and at 1.2 s where its bar is the
    // bar of the beat the new tempo gives (beat 2.4 becomes 2.0 at 100, 2.8 at 140).
    // An LV2 host that sends a position only where the transport does not run on (a start, a new
    // tempo) gives the same.
    for (const juce::int64 changeAt : { 100800, 57600 })
        for (const double newBpm : { 100.0, 140.0 })
            for (const int block : { 64, 256 })
                for (const bool window : { true, false })
                    add (std::string (window ? "Ardour LV2 in its window" : "sparse LV2") + ", the tempo replaced by "
                             + std::to_string ((int) newBpm) + " at frame " + std::to_string (changeAt) + ", blocks of "
                             + std::to_string (block), ardour120, window ? ardourLv2Window (block) : sparseLv2,
                         [&] (Row& r)
                         {
                             tempoReplaced (ardour120, r.calls, 0, 48000 * 8, block, changeAt, newBpm);
                             r.positionAt = atTheCallsTempo;
                         });

    // A song with a second tempo: 120 bpm, then `newBpm` from beat 16, rolled from beat 12 across
    // it. The host's frames run on; the call that holds the change says the tempo at its start,
    // the next one the new tempo. Every hit stays on the song's beats: the pattern goes on through
    // the change, as the host's beat does (its LV2 says no beat, only its bar).
    struct SecondTempo { double newBpm; int block; Dialect dialect; const char* host; };
    const SecondTempo secondTempos[] = {
        { 100.0, 256, ardourVst3, "Ardour VST3" }, { 100.0, 1024, ardourVst3, "Ardour VST3" },
        { 140.0, 1024, ardourVst3, "Ardour VST3" }, { 160.0, 1024, ardourVst3, "Ardour VST3" }, { 160.0, 256, ardourVst3, "Ardour VST3" },
        { 100.0, 256, ardourLv2, "Ardour LV2" }, { 160.0, 1024, ardourLv2, "Ardour LV2" }, { 100.0, 1024, ardourLv2, "Ardour LV2" }, { 140.0, 1024, ardourLv2, "Ardour LV2" },
        { 100.0, 64, ardourLv2Window (64), "Ardour LV2 in its window" },
        { 140.0, 64, ardourLv2Window (64), "Ardour LV2 in its window" },
    };
    for (const auto& st : secondTempos)
        add (std::string (st.host) + ", a second tempo of " + std::to_string ((int) st.newBpm) + " from beat 16, blocks of "
                 + std::to_string (st.block), ardour120, st.dialect, [&] (Row& r)
             {
                 const juce::int64 marker = 384000;
                 auto beatAt = [&] (juce::int64 frame)
                 {
                     return frame < marker ? ardour120.beatAt (frame) : 16.0 + (double) (frame - marker) * (st.newBpm / 60.0) / 48000.0;
                 };
                 for (juce::int64 frame = 288000; frame < marker + 48000 * 6; frame += st.block)
                     r.calls.push_back ({ st.block, true, frame, beatAt (frame), frame == 288000, frame < marker ? 120.0 : st.newBpm });
                 r.positionAt = [beatAt] (const HostCall& c, int i) { return beatAt (c.frame + i); };
             });

    // A 6/8 song (the host's bar and beat within it counted in eighths), 120 bpm with 240 from
    // quarter-note beat 30, at 44.1 kHz, rolled from 0 across the change.
    const TwoTempos sixEightSong { 44100.0, 120.0, 240.0, 30.0 };
    const Transport sixEightAt441 { 44100.0, 120.0, sixEight };
    for (const int block : { 256, 1024 })
        for (const bool lv2 : { false, true })
            add (std::string ("Ardour ") + (lv2 ? "LV2" : "VST3") + ", 6/8 with 240 bpm from beat 30, blocks of " + std::to_string (block),
                 sixEightAt441, lv2 ? ardourLv2 : ardourVst3, [&] (Row& r)
                 {
                     roll (r.calls, sixEightSong, sixEightSong.frameOf (20.0), sixEightSong.frameOf (40.0) - sixEightSong.frameOf (20.0), block);
                     r.positionAt = sixEightSong.positionAt();
                 });

    // A 6/8 song whose tempo is changed while it rolls (120 to 100 at 2.1 s).
    const Transport sixEightAt48 { 48000.0, 120.0, sixEight };
    for (const bool lv2 : { false, true })
        add (std::string ("Ardour ") + (lv2 ? "LV2" : "VST3") + ", 6/8, the tempo replaced by 100 while rolling", sixEightAt48,
             lv2 ? ardourLv2 : ardourVst3, [&] (Row& r)
             {
                 tempoReplaced (sixEightAt48, r.calls, 0, 48000 * 8, 256, 100800, 100.0);
                 r.positionAt = atTheCallsTempo;
             });

    // A song of 120 bpm with 100 from beat 16, rolled from beat 12 across the change; two seconds
    // after it the first tempo is changed to 140 while the host rolls on. The host's frames run
    // on; its beats there are the new map's from then on, the pattern keeping its start.
    const TwoTempos before { 48000.0, 120.0, 100.0, 16.0 }, after { 48000.0, 140.0, 100.0, 16.0 };
    struct EarlierEdit { int block; Dialect dialect; const char* host; };
    const EarlierEdit earlierEdits[] = {
        { 256, ardourVst3, "Ardour VST3" }, { 1024, ardourVst3, "Ardour VST3" }, { 256, ardourLv2, "Ardour LV2" },
        { 1024, ardourLv2, "Ardour LV2" }, { 64, ardourLv2Window (64), "Ardour LV2 in its window" },
    };
    for (const auto& e : earlierEdits)
        add (std::string (e.host) + ", the tempo before the place changed while rolling, blocks of " + std::to_string (e.block),
             ardour120, e.dialect, [&] (Row& r)
             {
                 roll (r.calls, before, before.frameOf (12.0), 48000 * 4, e.block);
                 const juce::int64 edit = r.calls.back().frame + e.block;
                 roll (r.calls, after, edit, 48000 * 4, e.block);
                 // from the edit on, the steps lie where the host's beat puts them: within half a tick (6.25 samples)
                 r.allowance = 7;
                 const auto first = firstCallAt (r.calls, edit, true);
                 r.calls[first].moved = false;
                 r.calls[first].remapped = true;
                 r.positionAt = [before, after, edit] (const HostCall& c, int i)
                 {
                     return (c.frame >= edit ? after : before).beatAt ((double) (c.frame + i));
                 };
             });

    // A song's second tempo (140 from beat 16) under hosts that send a beat and a bar: the running
    // beat beside frame and bar (JUCE's own LV2 hosting), and a beat alone whose tempo is changed
    // while it rolls.
    const TwoTempos secondAt140 { 48000.0, 120.0, 140.0, 16.0 };
    add ("the running beat beside frame and bar, a second tempo of 140 from beat 16", ardour120, runningBeatBesideTheBar (true),
         [&] (Row& r)
         {
             roll (r.calls, secondAt140, secondAt140.frameOf (12.0), 48000 * 8, 512);
             r.positionAt = secondAt140.positionAt();
         });
    add ("a beat alone, the tempo replaced by 100 while rolling", ardour120, beatOnly, [&] (Row& r)
    {
        tempoReplaced (ardour120, r.calls, 0, 48000 * 8, 512, 100800, 100.0);
        r.positionAt = atTheCallsTempo;
    });

    // Loops a host names, starting off the beat or inside a step, whose calls run across the
    // loop's end: every pass plays as the first, the step where the loop starts sounding at its
    // start. The same loops from a host that names no loop and splits its calls at the seam.
    const TwoTempos oneTempo { 48000.0, 120.0, 120.0, 1.0e6 };
    for (const auto& [from, to] : { std::pair { 1.1, 5.1 }, std::pair { 1.1, 9.1 }, std::pair { 1.97, 5.97 } })
    {
        const auto range = juce::String (from).toStdString() + " to " + juce::String (to).toStdString();
        for (const bool ticked : { false, true })
            add (std::string (ticked ? "Ardour VST3" : "frame and beat") + ", a loop it names from beat " + range + ", blocks of 512",
                 ardour120, ticked ? ardourVst3 : exact, [&, from = from, to = to] (Row& r)
                 {
                     namedLoop (r.calls, oneTempo, from, to, 4, 512, false);
                     namedLoop (r.reference, oneTempo, from, to, 4, 512, true);
                     r.byOutput = true;
                 });
        for (const auto& [name, dialect] : { std::pair { "Ardour LV2", ardourLv2 }, std::pair { "sparse LV2", sparseLv2 } })
            add (std::string (name) + ", a loop it does not name from beat " + range + ", its calls split at the seam", ardour120, dialect,
                 [&, from = from, to = to] (Row& r)
                 {
                     namedLoop (r.calls, oneTempo, from, to, 4, 512, true);
                     for (auto& c : r.calls)
                         c.loopFrom = c.loopTo = 0.0;
                     r.byOutput = true;
                 });
    }

    // A loop over a tempo mark (120 bpm, then 100 or 140 from beat 16; loop beat 14 to 18): every
    // pass alike, the part after each seam at the loop's start's tempo. The VST3 names the loop;
    // the LV2's calls are split at the seam.
    const Transport ardour120at441 { 44100.0, 120.0 };
    for (const double newBpm : { 100.0, 140.0 })
        for (const int block : { 256, 1024 })
        {
            // at 44.1 kHz each beat is a whole number of samples
            const TwoTempos song { 44100.0, 120.0, newBpm, 16.0 };
            const auto name = std::string (", a loop from beat 14 to 18 over a tempo mark (120, then ") + std::to_string ((int) newBpm)
                              + " from beat 16), blocks of " + std::to_string (block);
            add ("Ardour VST3" + name, ardour120at441, ardourVst3, [&, song] (Row& r)
            {
                namedLoop (r.calls, song, 14.0, 18.0, 8, block, false);
                namedLoop (r.reference, song, 14.0, 18.0, 8, block, true);
                r.positionAt = song.positionAt();
                r.byOutput = true;
            });
            add ("Ardour LV2" + name, ardour120at441, ardourLv2, [&, song] (Row& r)
            {
                namedLoop (r.calls, song, 14.0, 18.0, 8, block, true);
                for (auto& c : r.calls)
                    c.loopFrom = c.loopTo = 0.0;
                r.positionAt = song.positionAt();
                r.byOutput = true;
            });
        }

    // A locate while playing whose first call is shorter than the one before and ends on a step
    // (blocks of 4096, a locate to beat 1.97 with a first call of 720 samples): a plain locate,
    // the pattern's first step on the whole beat before it.
    struct Locating { const char* name; Dialect dialect; };
    const Locating locatingHosts[] = {
        { "frame and beat", exact }, { "Ardour VST3", ardourVst3 }, { "Ardour LV2", ardourLv2 }, { "sparse LV2", sparseLv2 },
        { "a beat alone", beatOnly }, { "the running beat beside frame and bar", runningBeatBesideTheBar (true) },
        { "frame and bar, no beat", frameAndBar (false) },
    };
    for (const auto& host : locatingHosts)
        add (std::string ("a locate to beat 1.97 with a short first call while playing: ") + host.name, ardour120, host.dialect,
             [&] (Row& r)
             {
                 roll (r.calls, ardour120, 200000, 4096 * 12, 4096);
                 r.calls.push_back ({ 720, true, 47280, 1.97, true });
                 roll (r.calls, ardour120, 48000, 48000 * 6, 4096);
                 r.calls[r.calls.size() - (size_t) ((48000 * 6 + 4095) / 4096)].moved = false;
             });

    // Standing still for a long pre-roll in blocks far shorter than a 64th of a beat, then running
    // from there: the step there sounds once, its note goes out once, and the audio from the run
    // is that of a plain start. Hosts with a frame and a beat, and with a beat beside the bar only.
    struct StandingHost { const char* name; Dialect dialect; };
    const StandingHost standingHosts[] = {
        { "frame and beat", exact },
        { "frame and a beat in 1920 ticks", ardourVst3 },
        { "the running beat beside the bar, no frame", runningBeatBesideTheBar (false) },
        { "the bar and the beat within it, no frame", barAndBeatWithinIt },
        { "the frame and the bar (Ardour LV2)", ardourLv2 },
    };
    for (const auto& host : standingHosts)
        for (const int block : { 64, 256 })
            add (std::string ("standing still 300 blocks of ") + std::to_string (block) + ", then running: " + host.name,
                 ardour120, host.dialect, [&] (Row& r)
                 {
                     standStill (r.calls, ardour120, 96011, 300, block, true);
                     roll (r.calls, ardour120, 96011, 48000 * 5, block);
                     r.calls[300].moved = false;
                     r.notesFrom = 0;
                     r.audioFrom = 300;
                     roll (r.reference, ardour120, 96011, 48000 * 5, block);
                 });

    // A start less than a sample before a step that is not on a whole beat: that step sounds,
    // once, on its place (at 93 bpm and 44.1 kHz beat 3.5 is sample 99580.6; at 91 bpm and 48 kHz
    // 110769.2; at 97 bpm and 48 kHz 103917.5). Ardour's LV2 export started at beat 1.5.
    struct HairBefore { double sampleRate, bpm; juce::int64 frame; Dialect dialect; const char* host; };
    const HairBefore hairsBefore[] = {
        { 44100.0, 93.0, 99580, exact, "frame and beat" },
        { 48000.0, 91.0, 110769, exact, "frame and beat" },
        { 48000.0, 97.0, 103917, exact, "frame and beat" },
        { 44100.0, 93.0, 42677, ardourLv2, "Ardour LV2" },
    };
    for (const auto& h : hairsBefore)
    {
        const Transport t { h.sampleRate, h.bpm };
        add (std::string ("started a hair before a step off the beat at ") + std::to_string ((int) h.bpm) + " bpm, "
                 + h.host, t, h.dialect,
             [&] (Row& r) { stopped (r.calls, t, h.frame, 512); roll (r.calls, t, h.frame, (juce::int64) h.sampleRate * 6, 512); });
    }

    // The sample rate changes while the host plays (48 to 44.1 kHz): the host's frames run on,
    // and so does its beat.
    for (const bool lv2 : { false, true })
        add (std::string ("the sample rate changed while playing, ") + (lv2 ? "Ardour LV2" : "frame and beat"), ardour120,
             lv2 ? ardourLv2 : exact, [&] (Row& r)
             {
                 roll (r.calls, ardour120, 0, 48000 * 3, 512);
                 const auto changeAt = r.calls.back().frame + 512;
                 const double beatThere = ardour120.beatAt (changeAt);
                 for (juce::int64 done = 0; done < 44100 * 4; done += 512)
                     r.calls.push_back ({ 512, true, changeAt + done, beatThere + (double) done * 2.0 / 44100.0, false, 0.0, false, 44100.0 });
             });

    // Tempo reports that make no sense (1e300 bpm) for 100 blocks: the host's beat goes on.
    add ("absurd tempo reports for 100 blocks", ardour120, exact, [&] (Row& r)
    {
        roll (r.calls, ardour120, 0, 48000 * 6, 512);
        for (size_t i = 100; i < 200; ++i)
            r.calls[i].bpm = 1.0e300;
        r.reference = r.calls;
        for (auto& c : r.reference)
            c.bpm = 0.0;
    });

    // Started mid-song from a beat rounded down to ticks beside an exact frame (Ardour on JACK,
    // resumed after a stop): within a tick until its beats show the ticks, the frame placing it
    // exactly from then on.
    for (const double perBeat : { 480.0, 1920.0 })
        add ("started mid-song, the beat in " + std::to_string ((int) perBeat) + " ticks beside the frame", ardour91,
             vst3 ([perBeat] (double beat) { return ticks (beat, perBeat); }),
             [&, perBeat] (Row& r)
             {
                 stopped (r.calls, ardour91, 123457, 512);
                 roll (r.calls, ardour91, 123457, 48000 * 6, 512);
                 r.allowance = 2 + (int) std::ceil (48000.0 * 60.0 / 91.0 / perBeat);
                 r.sameAudio = false;
             });

    // A host that sends its beat alone: started after a locate, then located again while playing.
    add ("beat only, started after a locate and located again", ardour91, beatOnly, [&] (Row& r)
    {
        stopped (r.calls, ardour91, 123457, 512);
        roll (r.calls, ardour91, 123457, 48000 * 4, 512);
        roll (r.calls, ardour91, 30000, 48000 * 4, 512);
    });
    add ("the bar and the beat within it, no frames, started after a locate", qtractor, barAndBeatWithinIt,
         [&] (Row& r) { stopped (r.calls, qtractor, 250000, 512); roll (r.calls, qtractor, 250000, 48000 * 6, 512); });


    // A ramp as Ardour sends it (120 to 160 from quarter note 8 to 16, rolled from beat 4): each
    // call's place on the ramp, its tempo 120 until the ramp ends. With the beat in ticks the
    // steps lie within a tick of the ramp's (12.5 samples at 120 bpm and 48 kHz): its rounding is
    // all the host says of the place.
    const RampSong ramp { 48000.0, 120.0, 160.0, 8.0, 16.0 };
    for (const int block : { 64, 256, 1024 })
        for (const auto& [name, dialect, allowance] : { std::tuple { "frame and beat", exact, 2 }, std::tuple { "Ardour VST3", ardourVst3, 13 },
                                                         std::tuple { "Ardour LV2", ardourLv2, 13 } })
            add (std::string (name) + ", a ramp from 120 to 160 with the tempo at its start reported through it, blocks of "
                     + std::to_string (block), ardour120, dialect, [&, dialect = dialect, allowance = allowance] (Row& r)
                 {
                     roll (r.calls, ramp, ramp.frameOf (4.0), ramp.frameOf (22.0) - ramp.frameOf (4.0), block);
                     r.positionAt = ramp.positionAt();
                     r.allowance = allowance;
                     r.sameAudio = allowance == 2;
                     // (in the ramp's first beat its ticks hide it for a few calls: within a millisecond)
                     r.earlyAllowance = 48;
                     r.lateFrom = ramp.frameOf (9.0);
                 });
    // Ardour's LV2 at 64 frames reports once a beat: between reports the count runs on at the rate
    // the beat ran, as it changed: every step sounds once, within a millisecond of the ramp's place
    // from its third beat on (through its first beat nothing tells of the ramp yet, and the second
    // is counted from how the first went).
    add ("Ardour LV2 in its window, a ramp from 120 to 160 with the tempo at its start reported through it, blocks of 64", ardour120,
         ardourLv2Window (64), [&] (Row& r)
         {
             roll (r.calls, ramp, ramp.frameOf (4.0), ramp.frameOf (22.0) - ramp.frameOf (4.0), 64);
             r.positionAt = ramp.positionAt();
             r.allowance = 48;
             r.sameAudio = false;
             r.fromFrame = ramp.frameOf (10.0);
         });

    // Loops whose length is not a whole number of samples on the map (93 bpm at 44.1 kHz; over a
    // tempo mark), played for 30 passes from Ardour's window: every pass as the first.
    for (const auto& [from, to, block, lead] : { std::tuple { 2.0, 6.0, 64, 32 }, std::tuple { 6.0, 10.0, 256, 80 } })
        add ("Ardour VST3 in its window, a loop from beat " + juce::String (from).toStdString() + " to "
                 + juce::String (to).toStdString() + " at 93 bpm for 30 passes, blocks of " + std::to_string (block),
             ardour93at441, ardourVst3, [&, from = from, to = to, block = block, lead = lead] (Row& r)
             {
                 const std::vector<int> overruns (30, lead);
                 windowLoop (r.calls, ardour93at441, from, to, lead, overruns, block, false);
                 windowLoop (r.reference, ardour93at441, from, to, lead, overruns, block, true);
                 r.byOutput = true;
                 // each pass's hits lie a sample apart from the reference's now and then (its
                 // loop's whole samples against the map's end), so their overlapping tails are
                 // compared over the first passes only; the notes over all 30
                 r.hitsFor = 3.0 * (to - from) * 60.0 / 93.0 * 44100.0;
             });
    {
        const TwoTempos song { 48000.0, 120.0, 140.0, 16.0 };
        add ("Ardour VST3, a loop from beat 14 to 18 over a mark to 140 for 30 passes, blocks of 256", ardour120, ardourVst3,
             [&, song] (Row& r)
             {
                 namedLoop (r.calls, song, 14.0, 18.0, 30, 256, false);
                 namedLoop (r.reference, song, 14.0, 18.0, 30, 256, true);
                 r.positionAt = song.positionAt();
                 r.byOutput = true;
             });
        // A mark in the last call before the loop's end (140 from beat 17.875, calls of 4096):
        // that call's report says the tempo at its start, so its seam lies where that tempo puts
        // the loop's end; every call after it lies where the host's beat puts it.
        const TwoTempos late { 48000.0, 120.0, 140.0, 17.875 };
        add ("Ardour VST3, a loop from beat 14 to 18 with a mark to 140 at beat 17.875 in the last call before its end, blocks of 4096",
             ardour120, ardourVst3, [&, late] (Row& r)
             {
                 namedLoop (r.calls, late, 14.0, 18.0, 12, 4096, false);
                 namedLoop (r.reference, late, 14.0, 18.0, 12, 4096, true);
                 r.positionAt = late.positionAt();
                 r.byOutput = true;
                 r.sameAudio = false;
                 // a seam's call that began before the mark plays its seam 429 samples late
                 r.allowance = 430;
             });
    }

    // A tempo and a meter change on one bar (from bar 4, beat 16): 7/8 at 140, 6/8 at 100, 3/4
    // at 160, rolled from beat 12, in each dialect that sends a beat or a bar.
    struct TempoAndMeter { MeterMap meter; double newBpm; const char* name; };
    const TempoAndMeter tempoAndMeters[] = { { fourBarsThen<7, 8>, 140.0, "7/8 at 140" }, { fourBarsThen<6, 8>, 100.0, "6/8 at 100" },
                                             { fourBarsThen<3, 4>, 160.0, "3/4 at 160" } };
    for (const auto& tm : tempoAndMeters)
        for (const int block : { 256, 1024 })
            for (const auto& [host, dialect] : { std::pair { "Ardour LV2", ardourLv2 }, std::pair { "Ardour VST3", ardourVst3 },
                                                 std::pair { "the bar and the beat within it, no frames", barAndBeatWithinIt },
                                                 std::pair { "Qtractor LV2", qtractorLv2 } })
            {
                const TwoTempos song { 44100.0, 120.0, tm.newBpm, 16.0 };
                add (std::string (host) + ", 4/4 at 120 then " + tm.name + " from bar 4, blocks of " + std::to_string (block),
                     Transport { 44100.0, 120.0, tm.meter }, dialect, [&, song] (Row& r)
                     {
                         roll (r.calls, song, song.frameOf (12.0), song.frameOf (28.0) - song.frameOf (12.0), block);
                         r.positionAt = song.positionAt();
                     });
            }

    // Qtractor's LV2 in meters of eighths: placed by its frame, as in 4/4.
    for (const auto& [name, meter] : { std::pair { "6/8", sixEight }, std::pair { "7/8", sevenEight } })
        for (const int block : { 512, 1024 })
            add (std::string ("Qtractor LV2 in ") + name + ", blocks of " + std::to_string (block), Transport { 48000.0, 100.0, meter },
                 qtractorLv2, [&, meter = meter] (Row& r) { roll (r.calls, Transport { 48000.0, 100.0, meter }, 0, 48000 * 12, block); });

    // Hosts placed by their frame and bar: meters change, then a tempo mark (its bar lines not
    // those of the meter now in force counted from the song's start).
    struct MetersThenMark { MeterMap meter; double mark; const char* name; };
    const MetersThenMark metersThenMarks[] = { { sixSevenThenFour, 24.0, "6/8, 7/8, then 4/4 with 140 from beat 24" },
                                               { fourThenFive, 18.0, "4/4, then 5/4 with 140 from beat 18" } };
    for (const auto& m : metersThenMarks)
        for (const int block : { 256, 1024 })
            for (const auto& [host, dialect] : { std::pair { "Qtractor LV2", qtractorLv2 }, std::pair { "frame and bar, no beat", frameAndBar (false) } })
            {
                const TwoTempos song { 48000.0, 120.0, 140.0, m.mark };
                add (std::string (host) + ", " + m.name + ", blocks of " + std::to_string (block), Transport { 48000.0, 120.0, m.meter },
                     dialect, [&, song] (Row& r)
                     {
                         roll (r.calls, song, 0, song.frameOf (m.mark + 12.0), block);
                         r.positionAt = song.positionAt();
                     });
            }

    // Rolls from Ardour's window: from a stop just past a faster mark (120, then 140 from beat 16,
    // stopped at 18), and after a run-up whose next call comes 64 or 200 samples after it ended.
    {
        const TwoTempos song { 48000.0, 120.0, 140.0, 16.0 };
        for (const auto& [block, lead] : { std::pair { 256, 80 }, std::pair { 1024, 272 } })
            for (const bool lv2 : { false, true })
            {
                const std::string host = lv2 ? "Ardour LV2 in its window" : "Ardour VST3 in its window";
                const Dialect dialect = lv2 ? ardourLv2Window (block) : ardourVst3;
                add (host + ", a roll from a stop at beat 18 past a mark to 140, blocks of " + std::to_string (block), ardour120, dialect,
                     [&, song, block = block, lead = lead] (Row& r)
                     {
                         windowRoll (r.calls, song, 18.0, lead, block, 48000 * 4, false);
                         windowRoll (r.reference, song, 18.0, lead, block, 48000 * 4, true);
                         r.positionAt = song.positionAt();
                         r.byOutput = true;
                         // only the host's beat, rounded to ticks, places a start past a mark:
                         // within half a tick (5.4 samples at 140 bpm)
                         r.allowance = 7;
                         r.sameAudio = false;
                     });
                for (const int gap : { 64, 200 })
                    add (host + ", a run-up whose next call comes " + std::to_string (gap) + " samples after it, blocks of "
                             + std::to_string (block), ardour120, dialect, [&, song, block = block, lead = lead, gap] (Row& r)
                         {
                             windowRoll (r.calls, song, 6.5, lead, block, 48000 * 6, false, gap);
                             r.positionAt = song.positionAt();
                             // As the host's timeline runs: the run-up call plays nothing, and the
                             // host begins where the next call starts.
                             r.reference = r.calls;
                             r.reference[4].playing = r.reference[4].moved = false;
                             r.reference[5].moved = true;
                         });
            }
    }

    // A host that reports once a beat (and where it does not run on) and stands off the beat:
    // rolled to beat 2.5, 300 calls there that say they play, then rolled on.
    for (const int block : { 16, 64 })
        add ("a host that reports once a beat, standing 300 calls of " + std::to_string (block) + " at beat 2.5", ardour120,
             ardourLv2Window (block), [&] (Row& r)
             {
                 const juce::int64 there = 60000 - 60000 % block;
                 roll (r.calls, ardour120, 0, there, block);
                 r.reference = r.calls;
                 standStill (r.calls, ardour120, there, 300, block, false);
                 r.sameAudio = false;
                 for (auto* calls : { &r.calls, &r.reference })
                 {
                     roll (*calls, ardour120, there, 48000 * 4, block);
                     (*calls)[calls->size() - (size_t) (48000 * 4 / block)].moved = false;
                 }
             });

    // A VST3 host's tempo mark near a step but not on it (93 to 100 at beat 3.255), its beat exact.
    for (const int block : { 64, 256, 1000, 1024 })
    {
        const TwoTempos song { 44100.0, 93.0, 100.0, 3.255 };
        add ("frame and beat, a mark from 93 to 100 at beat 3.255, blocks of " + std::to_string (block), ardour93at441, exact,
             [&, song] (Row& r)
             {
                 roll (r.calls, song, 0, 44100 * 8, block);
                 r.positionAt = song.positionAt();
             });
    }

    // A beat beside the bar with no frame, and a beat with neither, across a tempo edit: the
    // pattern goes on. A beat of 1e300 in every 7th call is no place: the frame counts on.
    for (const auto& [name, dialect] : { std::pair { "the running beat beside the bar, no frame", runningBeatBesideTheBar (false) },
                                         std::pair { "a beat alone", beatOnly } })
        add (std::string (name) + ", the tempo replaced by 140 while rolling", ardour120, dialect, [&] (Row& r)
        {
            tempoReplaced (ardour120, r.calls, 0, 48000 * 8, 512, 100800, 140.0);
            r.positionAt = atTheCallsTempo;
        });
    add ("frame and beat, the beat 1e300 in every 7th call", ardour120,
         [] (const Transport& t, const Calls& calls, size_t i)
         {
             auto info = exact (t, calls, i);
             if (i % 7 == 6)
                 info->setPpqPosition (1.0e300);
             return info;
         },
         [&] (Row& r) { roll (r.calls, ardour120, 0, 48000 * 6, 512); });

    // Named loops shorter than a call: split at the seam (each pass's call starts at the loop's
    // start), and not split (a dozen seams in one call).
    for (const bool split : { true, false })
        add (std::string ("frame and beat, a loop of a 64th of a beat from beat 1, calls of 4096 ") + (split ? "split at the seams" : "across the seams"),
             ardour120, exact, [&, split] (Row& r)
             {
                 namedLoop (r.calls, oneTempo, 1.0, 1.0 + 1.0 / 64.0, 300, 4096, split);
                 namedLoop (r.reference, oneTempo, 1.0, 1.0 + 1.0 / 64.0, 300, 4096, true);
                 r.byOutput = true;
                 r.sameAudio = split;
             });

    // The LV2 in Ardour's window at 93 bpm and 44.1 kHz, blocks of 512: each seam, the first
    // too, sounds the loop start's step once (a loop as long as the pattern, so that what
    // follows its end is what its start holds).
    add ("Ardour LV2 in its window, a loop from beat 6 to 14 at 93 bpm, blocks of 512", ardour93at441, ardourLv2Window (512),
         [&] (Row& r)
         {
             windowLoop (r.calls, ardour93at441, 6.0, 14.0, 144, { 144, 144, 144 }, 512, false);
             windowLoop (r.reference, ardour93at441, 6.0, 14.0, 144, { 144, 144, 144 }, 512, true);
             r.byOutput = true;
         });

    //==========================================================================
    // Hosts whose place is off the exact one by a little: every step sounds once, the right one,
    // within that error (and two samples) of where the exact place puts it.

    // A beat rounded down to a grid the clock lists nowhere (a 96th and a 24th of a beat; JACK
    // transport hosts read their timebase master's ticks), exact frames, small calls: from the
    // song's start, and from a stop mid-song past a tempo mark (where only the beat places the
    // start: within a tick).
    struct Grid { double sampleRate, bpm; int ticks, block; };
    for (const auto& g : { Grid { 48000.0, 93.0, 96, 64 }, Grid { 44100.0, 60.5, 96, 16 }, Grid { 48000.0, 93.0, 24, 64 },
                           Grid { 44100.0, 60.5, 24, 16 }, Grid { 48000.0, 120.0, 96, 512 }, Grid { 44100.0, 93.0, 24, 1024 } })
    {
        const Transport t { g.sampleRate, g.bpm };
        const auto ticksOf = [perBeat = (double) g.ticks] (double beat) { return std::floor (beat * perBeat) / perBeat; };
        const auto name = std::to_string (g.ticks) + " ticks a beat rounded down, " + std::to_string ((int) g.sampleRate) + " Hz, "
                          + juce::String (g.bpm).toStdString() + " bpm, blocks of " + std::to_string (g.block);
        const auto twelveBeats = (juce::int64) (g.sampleRate * 60.0 / g.bpm * 12.0);
        add ("frame and beat in " + name, t, vst3 (ticksOf), [&, twelveBeats] (Row& r)
        {
            roll (r.calls, t, 0, twelveBeats, g.block);
            r.sameAudio = false;
        });
        const TwoTempos song { g.sampleRate, g.bpm, g.bpm * 1.25, 4.0 };
        add ("frame and beat in " + name + ", started past a mark", t, vst3 (ticksOf), [&, song, ticksOf, twelveBeats] (Row& r)
        {
            const auto from = song.frameOf (9.3);
            r.calls.push_back ({ g.block, false, from, song.beatAt ((double) from), false, song.tempoAt ((double) from) });
            rollThrough (r.calls, song, from, twelveBeats, [&] (size_t) { return g.block; });
            r.positionAt = song.positionAt();
            r.allowance = 2 + (int) std::ceil (g.sampleRate * 60.0 / song.newBpm / g.ticks);
            r.sameAudio = false;
        });
    }

    // A jittered beat beside exact frames: a thousandth and a ten-thousandth of a beat, in calls
    // of 512 and of sizes that vary.
    for (const double amount : { 1.0e-3, 1.0e-4 })
        for (const bool varying : { false, true })
            add ("frame and beat, the beat jittered by " + juce::String (amount).toStdString() + " of a beat, "
                     + (varying ? "calls of varying sizes" : "blocks of 512"), ardour120, exact, [&, amount, varying] (Row& r)
                 {
                     const TwoTempos song { 48000.0, 120.0, 120.0, 1.0e6 };
                     rollThrough (r.reference, song, 0, 48000 * 8, [varying] (size_t i) { return varying ? 1 + (int) (i * 7919 % 1500) : 512; });
                     r.calls = r.reference;
                     for (size_t i = 1; i < r.calls.size(); ++i)
                         r.calls[i].beat += jitterOf (i, amount);
                     r.byOutput = true;
                     r.allowance = 2 + (int) std::ceil (amount * 24000.0);
                     r.sameAudio = false;
                 });

    // A move back by a few samples, frame and beat alike (a process latency): in an export's
    // second call, and mid-song; the first step sounds once and no step is played again.
    for (const int back : { 1, 16, 64 })
        for (const auto& [host, dialect] : { std::pair { "frame and beat", exact }, std::pair { "Ardour VST3", ardourVst3 },
                                             std::pair { "Ardour LV2", ardourLv2 }, std::pair { "the running beat beside frame and bar", runningBeatBesideTheBar (true) },
                                             std::pair { "frame and bar, no beat", frameAndBar (false) } })
            for (const bool export_ : { true, false })
                add (std::string (host) + ", frame and beat moved back by " + std::to_string (back) + " samples "
                         + (export_ ? "in an export's second call" : "at beat 5.3"), ardour120, dialect, [&, back, export_] (Row& r)
                     {
                         const int block = export_ ? 128 : 256;
                         if (export_)
                         {
                             roll (r.reference, ardour120, 200000, 48000, block);
                             standStill (r.reference, ardour120, 0, 40, block, true);
                             roll (r.reference, ardour120, block, 48000 * 4, block);
                             r.reference[r.reference.size() - (size_t) (48000 * 4 / block)].moved = false;
                         }
                         else
                         {
                             roll (r.reference, ardour120, 0, 48000 * 6, block);
                         }
                         r.calls = r.reference;
                         const auto from = export_ ? r.calls.size() - (size_t) (48000 * 4 / block) : (size_t) (5.3 * 24000 / block);
                         for (size_t i = from; i < r.calls.size(); ++i)
                         {
                             r.calls[i].frame -= back;
                             r.calls[i].beat = ardour120.beatAt (r.calls[i].frame);
                         }
                         r.byOutput = true;
                         r.allowance = 2 + back;
                         r.sameAudio = false;
                     });

    // Qtractor's once-a-beat report whose frame is one sample off now and then.
    add ("Qtractor LV2, its frame a sample off in some beats' reports", qtractor, qtractorLv2, [&] (Row& r)
    {
        roll (r.reference, qtractor, 0, 48000 * 12, 512);
        r.calls = r.reference;
        for (size_t i = 1; i < r.calls.size(); ++i)
            if (std::floor (r.calls[i].beat) > std::floor (r.calls[i - 1].beat) && (int) r.calls[i].beat % 3 == 1)
                r.calls[i].frame += (int) r.calls[i].beat % 2 == 0 ? 1 : -1;
        r.byOutput = true;
        r.allowance = 3;
        r.sameAudio = false;
    });

    // Ramps beyond the gentle one: once a beat as Ardour's LV2 reports at 16 and 64 frames, and in
    // every call; calls of 1 and 4096 samples alternating, of varying sizes, a start inside a ramp.
    // Within a ramp's first beat nothing the host sends tells of it yet (it reports the ramp's
    // first tempo): there a host that reports once a beat is counted on at that tempo, within
    // 35 ms in these ramps (others within 8 ms); later all are within a millisecond and the host's
    // ticks.
    struct SteepRamp { double from, to; int block; Dialect dialect; const char* host; int allowance, early; };
    const SteepRamp steepRamps[] = {
        { 160.0, 90.0, 64, ardourLv2Window (64), "Ardour LV2 once a beat", 50, 1600 }, { 160.0, 90.0, 16, ardourLv2Window (16), "Ardour LV2 once a beat", 50, 1600 },
        { 100.0, 180.0, 16, ardourLv2Window (16), "Ardour LV2 once a beat", 50, 1600 }, { 200.0, 30.0, 64, ardourLv2Window (64), "Ardour LV2 once a beat", 50, 1600 },
        { 200.0, 30.0, 256, ardourLv2, "Ardour LV2", 52, 400 }, { 200.0, 30.0, 1024, ardourVst3, "Ardour VST3", 52, 400 },
        { 160.0, 90.0, 256, ardourVst3, "Ardour VST3", 22, 400 }, { 60.0, 180.0, 512, exact, "frame and beat", 4, 400 },
    };
    for (const auto& sr : steepRamps)
    {
        const RampSong song { 48000.0, sr.from, sr.to, 8.0, 12.0 };
        add (std::string (sr.host) + ", a ramp from " + std::to_string ((int) sr.from) + " to " + std::to_string ((int) sr.to)
                 + " over 4 beats, blocks of " + std::to_string (sr.block), Transport { 48000.0, sr.from }, sr.dialect, [&, song] (Row& r)
             {
                 rollThrough (r.calls, song, song.frameOf (4.0), song.frameOf (18.0) - song.frameOf (4.0), [&] (size_t) { return sr.block; });
                 r.positionAt = song.positionAt();
                 r.allowance = sr.allowance;
                 r.earlyAllowance = sr.early;
                 r.lateFrom = song.frameOf (9.0);
                 r.sameAudio = false;
             });
    }
    for (const auto& [name, sizes] : { std::pair<const char*, std::function<int (size_t)>> { "calls of 1 and 4096 samples alternating", [] (size_t i) { return i % 2 == 0 ? 1 : 4096; } },
                                       std::pair<const char*, std::function<int (size_t)>> { "calls of varying sizes", [] (size_t i) { return 1 + (int) (i * 7919 % 4096); } } })
        for (const auto& [host, dialect, allowance] : { std::tuple { "Ardour VST3", ardourVst3, 20 }, std::tuple { "frame and beat", exact, 6 } })
            add (std::string (host) + ", a ramp from 120 to 160, " + name, ardour120, dialect, [&, sizes = sizes, allowance = allowance] (Row& r)
            {
                rollThrough (r.calls, ramp, ramp.frameOf (4.0), ramp.frameOf (22.0) - ramp.frameOf (4.0), sizes);
                r.positionAt = ramp.positionAt();
                r.allowance = allowance;
                r.earlyAllowance = allowance + 48;
                r.lateFrom = ramp.frameOf (10.0);
                r.sameAudio = false;
            });
    // (a host that reports once a beat says nothing of the ramp's rate until its next report: it is
    // counted on at the ramp's first tempo through the first beat, within 40 ms here, and at the
    // rate of its first beat through the next)
    for (const auto& [host, dialect, allowance, early] : { std::tuple { "frame and beat", exact, 2, 2 }, std::tuple { "Ardour VST3", ardourVst3, 13, 13 },
                                                            std::tuple { "Ardour LV2 once a beat", ardourLv2Window (64), 50, 1800 } })
        add (std::string (host) + ", started inside a ramp from 120 to 160", ardour120, dialect, [&, allowance = allowance, early = early] (Row& r)
        {
            const auto from = ramp.frameOf (12.3);
            r.calls.push_back ({ 64, false, from, ramp.beatAt ((double) from), false, ramp.tempoAt ((double) from) });
            rollThrough (r.calls, ramp, from, ramp.frameOf (22.0) - from, [] (size_t) { return 64; });
            r.positionAt = ramp.positionAt();
            r.allowance = allowance;
            r.earlyAllowance = early;
            r.lateFrom = ramp.frameOf (14.0);
            r.sameAudio = false;
        });

    // Seams: an unnamed loop over a ramp split at its seam, up and down, as Ardour's LV2 reports
    // it; one ending on a step after a ramp; a loop over a tempo and meter change from Ardour's
    // window; a named loop a step long in calls of 700.
    for (const auto& [from, to] : { std::pair { 120.0, 160.0 }, std::pair { 160.0, 120.0 } })
        for (const int block : { 64, 256 })
        {
            const RampSong song { 48000.0, from, to, 8.0, 16.0 };
            add ("Ardour LV2, a loop from beat 6 to 18 over a ramp from " + std::to_string ((int) from) + " to " + std::to_string ((int) to)
                     + ", its calls split at the seam, blocks of " + std::to_string (block), Transport { 48000.0, from }, ardourLv2,
                 [&, song, block] (Row& r)
                 {
                     splitLoop (r.calls, song, 6.0, 18.0, 4, block);
                     r.positionAt = song.positionAt();
                     r.byOutput = true;
                     r.allowance = 2 + (int) std::ceil (48000.0 * 60.0 / std::min (from, to) / 1920.0);
                     r.sameAudio = false;
                 });
        }
    {
        const RampSong song { 48000.0, 120.0, 160.0, 4.0, 8.0 };
        add ("Ardour LV2, a loop from beat 8 to 12 after a ramp, its calls split at the seam, blocks of 1024", ardour120, ardourLv2,
             [&, song] (Row& r)
             {
                 splitLoop (r.calls, song, 8.0, 12.0, 6, 1024);
                 r.positionAt = song.positionAt();
                 r.byOutput = true;
                 r.sameAudio = false;
             });
    }
    for (const auto& [meter, name] : { std::pair { fourBarsThen<6, 8>, "6/8" }, std::pair { fourBarsThen<7, 8>, "7/8" } })
    {
        const TwoTempos song { 48000.0, 120.0, 100.0, 16.0 };
        // (as long as the pattern: at the seam the host plays on past the loop's end, where the
        // pattern holds what the loop's start does)
        add (std::string ("Ardour LV2 in its window, a loop from beat 12 to 20 over 100 bpm in ") + name + " from bar 5, 16 passes, blocks of 256",
             Transport { 48000.0, 120.0, meter }, ardourLv2Window (256), [&, song] (Row& r)
             {
                 const std::vector<int> overruns (16, 80);
                 windowLoop (r.calls, song, 12.0, 20.0, 80, overruns, 256, false);
                 windowLoop (r.reference, song, 12.0, 20.0, 80, overruns, 256, true);
                 r.positionAt = song.positionAt();
                 r.byOutput = true;
                 r.sameAudio = false;
             });
    }
    add ("frame and beat, a named loop from beat 1 to 1.25, calls of 700", ardour120, exact, [&] (Row& r)
    {
        namedLoop (r.calls, oneTempo, 1.0, 1.25, 60, 700, false);
        namedLoop (r.reference, oneTempo, 1.0, 1.25, 60, 700, true);
        r.byOutput = true;
        r.sameAudio = false;
    });

    // The bar and the beat within it, no frame: a loop whose seam crosses a meter change back (4/4
    // then 7/8 from bar 4), its calls split at the seam.
    {
        const TwoTempos song { 48000.0, 120.0, 120.0, 1.0e6 };
        add ("the bar and the beat within it, no frames, a loop from beat 14 to 19.5 across a meter change", Transport { 48000.0, 120.0, fourBarsThen<7, 8> },
             barAndBeatWithinIt, [&, song] (Row& r)
             {
                 splitLoop (r.calls, song, 14.0, 19.5, 5, 512);
                 r.byOutput = true;
             });
    }

    // Rolls from Ardour's window at 64 frames from a stop inside a step just past a faster mark
    // (100 bpm, 140 from beat 16; stopped at 16.1 and 17.02), the output latency 32.
    {
        const TwoTempos song { 48000.0, 100.0, 140.0, 16.0 };
        for (const double stop : { 16.1, 17.02 })
            for (const bool lv2 : { false, true })
                add (std::string (lv2 ? "Ardour LV2" : "Ardour VST3") + " in its window, a roll from a stop at beat " + juce::String (stop).toStdString()
                         + " past a mark from 100 to 140, blocks of 64", Transport { 48000.0, 100.0 }, lv2 ? ardourLv2Window (64) : ardourVst3,
                     [&, song, stop] (Row& r)
                     {
                         windowRoll (r.calls, song, stop, 32, 64, 48000 * 4, false);
                         windowRoll (r.reference, song, stop, 32, 64, 48000 * 4, true);
                         r.positionAt = song.positionAt();
                         r.byOutput = true;
                         r.allowance = 7;
                         r.sameAudio = false;
                     });
    }

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        PatternTracks pattern;
        const auto playedRun = play (row.transport, row.calls, row.dialect, &pattern);
        auto expected = notesFromExactPositions (row.transport, row.reference, pattern, row.positionAt);
        auto played = playedRun;
        if (row.byOutput)
        {
            for (auto& n : expected)
                n.frame = n.output;
            for (auto& [call, n] : played.notes)
                n.frame = n.output;
        }
        const auto before = [&row] (const Note& n) { return n.frame < row.fromFrame; };
        expected.erase (std::remove_if (expected.begin(), expected.end(), before), expected.end());
        played.notes.erase (std::remove_if (played.notes.begin(), played.notes.end(), [&] (const auto& p) { return before (p.second); }),
                            played.notes.end());
        EXPECT_GE (expected.size(), 20u);
        if (expected.size() < 20)
            continue;
        EXPECT_TRUE (sameNotes (notesFrom (played, row.notesFrom), expected,
                                [&row] (const Note& n) { return n.frame < row.lateFrom ? row.earlyAllowance : row.allowance; }));
        EXPECT_EQ (played.misplacedEvents, 0);

        auto fromExact = play (row.transport, row.reference, exact);
        if (row.byOutput)
            for (auto& [call, n] : fromExact.notes)
                n.frame = n.output;
        fromExact.notes.erase (std::remove_if (fromExact.notes.begin(), fromExact.notes.end(), [&] (const auto& p) { return before (p.second); }),
                               fromExact.notes.end());
        EXPECT_TRUE (sameNotes (notesFrom (fromExact, 0), expected,
                                [&row] (const Note& n) { return std::max (2, n.frame < row.lateFrom ? row.earlyAllowance : row.allowance); }));
        // A second from where the run is compared, bit for bit; for loops, also the whole run,
        // each hit within a sample of the reference's.
        const auto audio = audioFrom (played, row.audioFrom, row.transport.sampleRate);
        if (row.sameAudio)
        {
            EXPECT_TRUE (sameBits (audio, audioFrom (fromExact, 0, row.transport.sampleRate)));
        }
        if (row.byOutput && row.sameAudio)
        {
            EXPECT_TRUE (sameHits (audioFrom (played, row.audioFrom, std::min ((double) played.audio.size(), row.hitsFor)), fromExact.audio));
        }
        EXPECT_NE (std::count (audio.begin(), audio.end(), 0.0f), (std::ptrdiff_t) audio.size());
    }
}

// A tempo ramp: the tempo changes within every block, and the host reports each block's tempo at
// its start beside its exact place. The count keeps to the host's beat (each note within two
// samples of where the ramp puts it), and the pattern never starts again.
TEST (HostFollowing, ATempoRampKeepsToTheHostsBeat)
{
    const Transport t { 48000.0, 90.0 };
    const double from = 90.0, to = 150.0, rampSamples = 48000.0 * 8.0;
    auto tempoAt = [&] (double s) { return s < rampSamples ? from + (to - from) * s / rampSamples : to; };
    auto beatAt = [&] (double s)
    {
        const double r = std::min (s, rampSamples);
        const double inRamp = (from * r + (to - from) * r * r / (2.0 * rampSamples)) / 60.0 / t.sampleRate;
        return inRamp + std::max (0.0, s - rampSamples) * (to / 60.0) / t.sampleRate;
    };

    Calls calls;
    for (juce::int64 frame = 0; frame < 48000 * 12; frame += 512)
        calls.push_back ({ 512, true, frame, beatAt ((double) frame), frame == 0, tempoAt ((double) frame) });

    PatternTracks pattern;
    const auto played = play (t, calls, exact, &pattern);
    const auto expected = notesFromExactPositions (t, calls, pattern,
                                                   [&] (const HostCall& c, int i) { return beatAt ((double) (c.frame + i)); });
    ASSERT_GE (expected.size(), 40u);
    EXPECT_TRUE (sameNotes (notesFrom (played, 0), expected));
}
