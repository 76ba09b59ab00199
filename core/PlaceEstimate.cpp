#include "PlaceEstimate.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Places closer than this are one (beats).
    constexpr double hair = 1.0e-9;

    // Steps lie on eighths of a beat (or on quarters, a subset).
    constexpr double stepsPerBeat = 8.0;

    // The host's beats kept for its rate lie at least this many samples apart (calls of a sample
    // change nothing), and are read over at most this many (and at least three reports).
    constexpr juce::int64 pastSpacing = 256, longestSpan = 32768;
    constexpr double shiftMost = 128.0;  // the most a host's latency moves its place, in samples

    // A beat's error is read over this many times its length in the host's run: the rate it
    // gives is as good as a thousandth or so.
    constexpr double spanPerError = 4000.0;


    double nearestStep (double place) noexcept { return std::round (place * stepsPerBeat) / stepsPerBeat; }

    // expm1 (x) / x, for x near 0 too.
    double grows (double x) noexcept { return std::abs (x) < 1.0e-8 ? 1.0 + 0.5 * x : std::expm1 (x) / x; }
}

void PlaceEstimate::setSampleRate (double newSampleRate) noexcept
{
    if (! (std::isfinite (newSampleRate) && newSampleRate > 0.0))
        return;

    // Beats stay where they are; what a sample is worth changes from the next call.
    const double ratio = state.sampleRate / newSampleRate;
    state.lastRate *= ratio;
    state.sampleRate = newSampleRate;
    state.rate = state.bpm / 60.0 / newSampleRate;
    state.numPast = 0;
    state.ramp = {};
    state.anchored = false;
}

void PlaceEstimate::forgetRate() noexcept
{
    state.numPast = 0;
    state.runSamples = 0;
    state.ramp = {};
    state.steadyKnown = false;
    state.strays = 0;
}

void PlaceEstimate::beginAnew() noexcept
{
    forgetRate();
    state.windowLo = state.windowHi = 0.0;
    state.ahead = 0.0;
    state.anchored = false;
}

PlaceEstimate::Seam PlaceEstimate::getSeam (int index) const noexcept
{
    // Each pass's end lies one loop's length of samples after the one before; the first sample at
    // or past it plays from the loop's start, as far into it as that sample lies past the end.
    const double crossing = loop.firstCrossing + (double) index * loop.every;
    const double sample = std::max (0.0, std::ceil (crossing - 1.0e-6));
    const double over = sample - crossing;
    return { (int) sample, over > 1.0e-6 ? loop.start + over * loop.rate : loop.start, loop.rate };
}

void PlaceEstimate::anchorAt (const HostReport::Reading& r, double place, bool asSent) noexcept
{
    if (! r.hasFrame)
        return;
    state.anchored = true;
    state.anchorFrame = r.frame;
    state.anchorPlace = place;
    state.anchorBpm = state.bpm;
    state.anchorOffset = r.beat - r.sentBeat;
    state.anchorError = asSent ? r.error : std::numeric_limits<double>::infinity();
}

double PlaceEstimate::startingPlaceOf (const HostReport::Reading& r, int numSamples) noexcept
{
    const double rate = state.bpm / 60.0 / state.sampleRate;
    if (! r.hasBeat)
        return (double) r.frame * rate;

    auto exactly = [&] (double place)
    {
        state.windowLo = r.beat - r.error - place;
        state.windowHi = r.beat + r.error - place;
        state.ahead = 0.0;
        anchorAt (r, place);
        return place;
    };
    // (an exact place a sample or less off the host's is taken too: its ticks may not show yet)
    auto near = [&] (double candidate) { return std::abs (candidate - r.beat) <= std::max (r.error, rate); };

    // The frames at the tempo from the song's start, in a song of one tempo.
    if (r.hasFrame && near ((double) r.frame * rate))
        return exactly ((double) r.frame * rate);

    // A call that runs up to the song's start reaches it with its last sample.
    const double runUp = -(double) numSamples * rate;
    if (r.beat < 0.0 && near (runUp))
        return exactly (runUp);

    state.windowLo = -r.error;
    state.windowHi = r.error;
    state.ahead = r.error;
    if (r.error <= hair)
        anchorAt (r, r.beat, true);
    estimate.fromHost = true;
    return r.beat;
}

double PlaceEstimate::runningPlaceOf (const HostReport::Reading& r, double hostBeat, double ledTo, int numSamples) noexcept
{
    auto& s = state;
    const double rate = s.bpm / 60.0 / s.sampleRate;
    const double error = r.error;
    const bool steady = ! r.tempoChanged && ! s.ramp.on;
    auto near = [&] (double candidate) { return std::abs (candidate - hostBeat) <= error; };
    auto nearExactly = [&] (double candidate) { return std::abs (candidate - hostBeat) <= std::max (error, rate); };
    auto exactly = [&] (double place)
    {
        s.windowLo = hostBeat - error - place;
        s.windowHi = hostBeat + error - place;
        s.ahead = 0.0;
        anchorAt (r, place);
        return place;
    };

    // Frames at the tempo from a place known exactly since this tempo began (while they run on:
    // a loop's frames come back a whole number of samples, not the loop's beats).
    // (nor one taken from the host's beat as sent whose error has grown since: its ticks found
    // only now)
    if ((estimate.knowsFrameMove && estimate.frameMove != 0) || error > 2.0 * s.anchorError + hair)
        s.anchored = false;
    if (r.hasFrame && steady && s.anchored && s.anchorBpm == s.bpm && s.anchorOffset == r.beat - r.sentBeat)
        if (const double there = s.anchorPlace + (double) (r.frame - s.anchorFrame) * rate; nearExactly (there))
            return exactly (there);

    // The frames at the tempo from the song's start, in a song of one tempo.
    if (r.hasFrame && r.beat == r.sentBeat && ! s.ramp.on && nearExactly ((double) r.frame * rate))
        return exactly ((double) r.frame * rate);

    // A call that runs up to the song's start reaches it with its last sample.
    if (const double runUp = -(double) numSamples * rate; hostBeat < 0.0 && nearExactly (runUp))
        return exactly (runUp);

    // A new tempo, begun on a step of the last call: where that leads.
    if (r.tempoChanged && s.lastRate > 0.0 && rate != s.lastRate && s.lastSamples > 0)
    {
        const double ratio = rate / s.lastRate;
        const double mark = nearestStep ((hostBeat - ledTo * ratio) / (1.0 - ratio));
        const double there = mark + (ledTo - mark) * ratio;
        if (mark >= s.lastPlace - hair && mark <= ledTo + hair && nearExactly (there))
            return exactly (there);
    }

    // In a ramp fitted to many reports, where the fit puts this one (their rounding averages out).
    if (s.ramp.on && near (s.ramp.fitted))
    {
        s.windowLo = hostBeat - error - s.ramp.fitted;
        s.windowHi = hostBeat + error - s.ramp.fitted;
        s.ahead = 0.0;
        return s.ramp.fitted;
    }

    // Where the last call leads, moved as far as the host's frame moved, or not: within the
    // range where the host's exact place can lie (narrowed by every beat while the tempo holds),
    // moved only as far as that range needs.
    if (! r.tempoChanged)
    {
        const double candidates[] = { estimate.knowsFrameMove ? ledTo + (double) estimate.frameMove * s.lastRate : ledTo, ledTo };
        for (const double there : candidates)
        {
            if (! near (there))
                continue;
            double lo = hostBeat - error - there, hi = hostBeat + error - there;
            if (steady && std::max (lo, s.windowLo) <= std::min (hi, s.windowHi))
            {
                lo = std::max (lo, s.windowLo);
                hi = std::min (hi, s.windowHi);
            }
            // (a place that runs on from one known exactly, unmoved, is still known exactly)
            const double shift = juce::jlimit (lo, hi, 0.0);
            s.windowLo = lo - shift;
            s.windowHi = hi - shift;
            if (! (steady && shift == 0.0 && s.ahead == 0.0))
                s.ahead = std::max (0.0, -s.windowLo);
            return there + shift;
        }
    }

    // Nothing agrees with the host: its place as sent.
    s.windowLo = -error;
    s.windowHi = error;
    s.ahead = error;
    s.anchored = false;
    if (error <= hair)
        anchorAt (r, hostBeat, true);
    estimate.fromHost = true;
    return hostBeat;
}

double PlaceEstimate::framesAlonePlaceOf (const HostReport::Reading& r, double ledTo) noexcept
{
    auto& s = state;
    const double rate = s.bpm / 60.0 / s.sampleRate;
    if (estimate.framesStand)
        return s.lastPlace;

    // A frame a little off where the last call leads moves the place as much; farther off, the
    // frame places the host.
    if (estimate.knowsFrameMove && estimate.frameMove != 0)
        return std::abs ((double) estimate.frameMove * s.lastRate) <= margin ? ledTo + (double) estimate.frameMove * s.lastRate
                                                                             : (double) r.frame * rate;

    // A bar that went back or skipped one: the map was replaced. A host with no bar knows no map:
    // its new tempo is the song's.
    if ((r.hasBar && s.lastHadBar && (r.bar < s.lastBar || r.bar > s.lastBar + 1)) || (r.tempoChanged && ! r.hasBar))
    {
        estimate.remapped = true;
        return (double) r.frame * rate;
    }

    // The song's next tempo: from the whole beat the last call passed, else from here.
    if (r.tempoChanged && s.lastRate > 0.0)
    {
        const double mark = std::floor (ledTo);
        if (mark > s.lastPlace)
            return mark + (ledTo - mark) * rate / s.lastRate;
    }
    return ledTo;
}

const PlaceEstimate::Past& PlaceEstimate::pastAt (int age) const noexcept
{
    return state.past[(state.nextPast + State::pastSize - 1 - age) % State::pastSize];
}

void PlaceEstimate::remember (double beat, double error) noexcept
{
    auto& s = state;
    const Past now { s.runSamples, beat, error };
    if ((s.numPast >= 2 && pastAt (0).at - pastAt (1).at < pastSpacing) || (s.numPast >= 1 && now.at <= pastAt (0).at))
    {
        s.past[(s.nextPast + State::pastSize - 1) % State::pastSize] = now;
        return;
    }
    s.past[s.nextPast] = now;
    s.nextPast = (s.nextPast + 1) % State::pastSize;
    s.numPast = std::min (s.numPast + 1, State::pastSize);
}

double PlaceEstimate::Ramp::beatAfter (double from, double samples) const noexcept
{
    return from + rateAt (from) * samples * grows (slope * samples);
}

double PlaceEstimate::missOf (const Ramp& ramp, int oldest, int skip, juce::int64 after) const noexcept
{
    // How far the reports of the span since `after` (but the newest and `skip`) lie off a ramp
    // through the newest, beyond their errors.
    const auto& now = pastAt (0);
    double off = 0.0;
    for (int i = 1; i <= oldest; ++i)
        if (const auto& then = pastAt (i); i != skip && then.at > after)
            off = std::max (off, std::abs (then.beat - ramp.beatAfter (now.beat, (double) (then.at - now.at))) - then.error - now.error);
    return off;
}

bool PlaceEstimate::fitQuadratic (int oldest, double& c0, double& c1, double& c2, double& off) const noexcept
{
    // beat - now's = c0 + c1 t + c2 t^2 / 2 (t: samples from now) by least squares over the
    // reports from now back to `oldest`; `off`: how far the farthest lies off it, beyond its error.
    const auto& now = pastAt (0);
    const double scale = 1.0 / (double) std::max<juce::int64> (1, now.at - pastAt (oldest).at);
    double m[3][4] {};
    for (int i = 0; i <= oldest; ++i)
    {
        const auto& then = pastAt (i);
        const double x = (double) (then.at - now.at) * scale, y = then.beat - now.beat;
        const double p[3] = { 1.0, x, 0.5 * x * x };
        for (int row = 0; row < 3; ++row)
        {
            for (int col = 0; col < 3; ++col)
                m[row][col] += p[row] * p[col];
            m[row][3] += p[row] * y;
        }
    }
    for (int col = 0; col < 3; ++col)
    {
        if (! (std::abs (m[col][col]) > 1.0e-300))
            return false;
        for (int row = 0; row < 3; ++row)
            if (row != col)
            {
                const double factor = m[row][col] / m[col][col];
                for (int k = col; k < 4; ++k)
                    m[row][k] -= factor * m[col][k];
            }
    }
    c0 = m[0][3] / m[0][0];
    c1 = m[1][3] / m[1][1] * scale;
    c2 = m[2][3] / m[2][2] * scale * scale;
    off = 0.0;
    for (int i = 0; i <= oldest; ++i)
    {
        const auto& then = pastAt (i);
        const double t = (double) (then.at - now.at);
        off = std::max (off, std::abs (then.beat - now.beat - c0 - c1 * t - 0.5 * c2 * t * t) - then.error);
    }
    return std::isfinite (c0) && std::isfinite (c1) && std::isfinite (c2);
}

PlaceEstimate::Ramp PlaceEstimate::fitEvenRamp (int oldest, double guess, double& off) const noexcept
{
    // beat - now's = c0 + c1 (e^(k t) - 1) / k (t: samples from now; a tempo that changes evenly
    // with the beats) by least squares over the reports back to `oldest`: for each k the rest in
    // closed form, k by golden sections around the guess.
    const auto& now = pastAt (0);
    auto fit = [&] (double k, double& c0, double& c1)
    {
        double n = 0.0, sx = 0.0, sxx = 0.0, sy = 0.0, sxy = 0.0;
        for (int i = 0; i <= oldest; ++i)
        {
            const auto& then = pastAt (i);
            const double t = (double) (then.at - now.at), x = t * grows (k * t), y = then.beat - now.beat;
            n += 1.0;
            sx += x;
            sxx += x * x;
            sy += y;
            sxy += x * y;
        }
        const double det = n * sxx - sx * sx;
        if (! (det > 0.0))
            return std::numeric_limits<double>::infinity();
        c1 = (n * sxy - sx * sy) / det;
        c0 = (sy - c1 * sx) / n;
        double squares = 0.0;
        for (int i = 0; i <= oldest; ++i)
        {
            const auto& then = pastAt (i);
            const double t = (double) (then.at - now.at), miss = then.beat - now.beat - c0 - c1 * t * grows (k * t);
            squares += miss * miss;
        }
        return squares;
    };
    const double reach = 1.0 / (double) std::max<juce::int64> (1, now.at - pastAt (oldest).at);
    double lo = guess - std::abs (guess) - reach, hi = guess + std::abs (guess) + reach;
    constexpr double golden = 0.6180339887498949;
    double c0 = 0.0, c1 = 0.0;
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    double fa = fit (a, c0, c1), fb = fit (b, c0, c1);
    for (int i = 0; i < 40; ++i)
    {
        if (fa < fb)
        {
            hi = b;
            b = a;
            fb = fa;
            a = hi - golden * (hi - lo);
            fa = fit (a, c0, c1);
        }
        else
        {
            lo = a;
            a = b;
            fa = fb;
            b = lo + golden * (hi - lo);
            fb = fit (b, c0, c1);
        }
    }
    const double k = 0.5 * (lo + hi);
    if (! std::isfinite (fit (k, c0, c1)) || ! (c1 > 0.0))
        return {};
    off = 0.0;
    for (int i = 0; i <= oldest; ++i)
    {
        const auto& then = pastAt (i);
        const double t = (double) (then.at - now.at);
        off = std::max (off, std::abs (then.beat - now.beat - c0 - c1 * t * grows (k * t)) - then.error);
    }
    return { true, now.beat + c0, c1, k, now.beat + c0 };
}

PlaceEstimate::Ramp PlaceEstimate::rampThrough (int first, int middle) const noexcept
{
    // The tempo that changes evenly with the beats through the reports `first` and `middle` back
    // and now, as it is now.
    const auto& now = pastAt (0);
    const auto& a = pastAt (first);
    const auto& b = pastAt (middle);
    const double t1 = (double) (b.at - a.at), t2 = (double) (now.at - a.at);
    const double d1 = b.beat - a.beat, d2 = now.beat - a.beat;
    if (! (t1 > 0.0 && t2 > t1 && d1 > 0.0 && d2 > d1))
        return {};

    // (e^(k t2) - 1) / (e^(k t1) - 1) = d2 / d1 rises with k: found by halving.
    const double ratio = d2 / d1;
    auto f = [&] (double k) { return (t2 * grows (k * t2)) / (t1 * grows (k * t1)) - ratio; };
    double lo = -20.0 / t2, hi = 20.0 / t2;
    if (! (f (lo) < 0.0 && f (hi) > 0.0))
        return {};
    for (int i = 0; i < 60; ++i)
    {
        const double k = 0.5 * (lo + hi);
        (f (k) < 0.0 ? lo : hi) = k;
    }
    const double slope = 0.5 * (lo + hi);
    const double rateThen = d1 / (t1 * grows (slope * t1));
    if (! (rateThen > 0.0 && std::isfinite (rateThen)))
        return {};
    return { true, now.beat, rateThen * std::exp (slope * t2), slope, now.beat };
}

void PlaceEstimate::fitRamp (double reportedRate) noexcept
{
    auto& s = state;
    s.ramp.on = false;
    const auto& now = pastAt (0);
    if (s.numPast < 2)
    {
        // A new tempo's first report: its tempo begins about here (a ramp's, at its first).
        if (s.numPast == 1 && s.tempoBegins)
        {
            s.steadyKnown = true;
            s.steadyAt = now.at - (juce::int64) std::llround (s.begunBefore);
            s.steadyBeat = now.beat - (double) (now.at - s.steadyAt) * reportedRate;
            if (s.steadyAt < now.at)
            {
                s.strays = 1;
                s.strayedTo = now.at;
            }
        }
        s.tempoBegins = false;
        return;
    }
    // How far the host's beats scatter: off the ramp through three of its last six reports
    // (where they come often; a steady tempo is such a ramp), the most of the last few such
    // measures.
    int back = 1;
    while (back + 1 < s.numPast && now.at - pastAt (back).at < pastSpacing)
        ++back;
    const bool often = now.at - pastAt (1).at < 4096;
    if (often && s.numPast >= 6)
    {
        int middle = 1;
        const double half = 0.5 * (double) (now.at + pastAt (5).at);
        for (int i = 2; i < 5; ++i)
            if (std::abs ((double) pastAt (i).at - half) < std::abs ((double) pastAt (middle).at - half))
                middle = i;
        if (const auto through = rampThrough (5, middle); through.on)
        {
            const double off = missOf (through, 5, middle, -1);
            s.scatters[s.nextScatter] = std::max (0.0, off);
            s.nextScatter = (s.nextScatter + 1) % State::scatterSize;
            s.numScatters = std::min (s.numScatters + 1, State::scatterSize);
            s.scatter = s.scatters[0];
            for (int i = 1; i < s.numScatters; ++i)
                s.scatter = std::max (s.scatter, s.scatters[i]);
        }
    }

    // The span read: long enough for the beats' errors and scatter to say little of the rate,
    // and at least the last three reports (six where they come often).
    const double slack = now.error + s.scatter;
    const auto span = (juce::int64) juce::jlimit (1.0, (double) longestSpan, spanPerError * slack / reportedRate);
    int oldest = std::min (s.numPast - 1, often ? 5 : 2);
    while (oldest + 1 < s.numPast && now.at - pastAt (oldest + 1).at <= span)
        ++oldest;

    // How far the beats strayed from the host's tempo over the span, beyond their errors (and a
    // tempo sent as a float).
    double steady = 0.0;
    for (int i = 1; i <= oldest; ++i)
    {
        const auto& then = pastAt (i);
        const double should = reportedRate * (double) (now.at - then.at);
        steady = std::max (steady, std::abs (now.beat - then.beat - should) - now.error - then.error - should * 1.0e-6);
    }
    auto holds = [&]
    {
        s.steadyKnown = true;
        s.steadyAt = now.at;
        s.steadyBeat = now.beat;
    };
    if (now.at - pastAt (oldest).at < pastSpacing)
        return;  // (too close to tell)
    if (steady <= hair)
    {
        s.strays = 0;
        holds();
        return;
    }

    // Exact beats that strayed from the tempo a little once and ran at it since moved (a latency
    // shift): the reports before say nothing now. A ramp begins where they stray in two spans
    // running (the first may run from a new tempo's start, found from the old tempo), or by more
    // than any such move.
    if (s.strays < 2 && now.error + s.scatter <= 1.0e-6)
    {
        const auto& then = pastAt (back);
        const double should = reportedRate * (double) (now.at - then.at);
        const double strayed = std::abs (now.beat - then.beat - should);
        const bool newestHolds = strayed - now.error - then.error - should * 1.0e-6 <= hair;
        if (s.strays == 1 && newestHolds && now.at - then.at >= pastSpacing && then.at >= s.strayedTo)
        {
            s.numPast = back + 1;
            s.strays = 0;
            holds();
            return;
        }
        if (! newestHolds)
        {
            if (strayed > shiftMost * reportedRate || (s.strays == 1 && then.at >= s.strayedTo))
                s.strays = 2;
            else if (s.strays == 0)
            {
                s.strays = 1;
                s.strayedTo = now.at;
            }
        }
        if (s.strays < 2)
            return;
    }

    // A ramp. Where the host reports often, its rate and how that changes now are fitted to the
    // reports of the span by least squares (its rounding and scatter average out). Where it
    // reports seldom (once a beat), the tempo changes evenly with the beats: where they ran at the
    // host's tempo before, from that tempo where they last did (the host reports the ramp's
    // first tempo); else through the first report of the span, the one nearest its middle, and now.
    // (A host whose beats are exact has the ramp fitted to its last three reports, tried on two
    // more: nothing averages out, and the fit is the ramp's.)
    // The ramp from where the host's tempo last held, at that tempo (rate = that tempo + slope x
    // beats since), through now.
    auto fromWhereItHeld = [&]() -> Ramp
    {
        if (! (s.steadyKnown && now.at - s.steadyAt >= pastSpacing))
            return {};
        const double t = (double) (now.at - s.steadyAt), d = now.beat - s.steadyBeat;
        auto f = [&] (double k) { return reportedRate * t * grows (k * t) - d; };
        double lo = -20.0 / t, hi = 20.0 / t;
        if (! (d > 0.0 && f (lo) < 0.0 && f (hi) > 0.0))
            return {};
        for (int i = 0; i < 60; ++i)
        {
            const double k = 0.5 * (lo + hi);
            (f (k) < 0.0 ? lo : hi) = k;
        }
        const double slope = 0.5 * (lo + hi);
        return { true, now.beat, reportedRate * std::exp (slope * t), slope, now.beat };
    };

    // (An exact host that reports often, with too few reports yet since its tempo began, is
    // taken from where it held.)
    const bool exact = slack <= 1.0e-6;
    Ramp here;
    double off = 0.0;
    if (often && oldest < (exact ? 4 : 5))
    {
        // (few reports yet: from where the tempo held, else, where they strayed farther than
        // scatter and moves take them, through the first, the one nearest the middle and the
        // last, or the rate the two ran at)
        if (! (here = fromWhereItHeld()).on && now.at - pastAt (oldest).at >= pastSpacing && steady > 0.5 * margin)
        {
            int middle = 0;
            const double half = 0.5 * (double) (now.at + pastAt (oldest).at);
            for (int i = 1; i < oldest; ++i)
                if (std::min (now.at - pastAt (i).at, pastAt (i).at - pastAt (oldest).at) >= pastSpacing / 2
                    && (middle == 0 || std::abs ((double) pastAt (i).at - half) < std::abs ((double) pastAt (middle).at - half)))
                    middle = i;
            if (middle > 0)
                here = rampThrough (oldest, middle);
            if (! here.on)
                here = { true, now.beat, (now.beat - pastAt (oldest).beat) / (double) (now.at - pastAt (oldest).at), 0.0, now.beat };
        }
        if (! here.on)
            return;
    }
    else if (often && ! exact)
    {
        // (over the reports since the beats last ran at the host's tempo: the ramp's own)
        if (s.steadyKnown && steady > 4.0 * slack)
            while (oldest > 5 && pastAt (oldest - 1).at < s.steadyAt && now.at - pastAt (oldest - 1).at >= 4096)
                --oldest;
        double c0, c1, c2;
        if (! fitQuadratic (oldest, c0, c1, c2, off) || ! (c1 > 0.0))
            return;
        here = fitEvenRamp (oldest, c2 / c1, off);
        if (! here.on)
            return;
    }
    else
    {
        // Exact beats: through the last reports that lie some hundred samples apart, all past
        // where the tempo last held (else from there).
        int middle = 1, fitted = oldest;
        if (exact)
        {
            while (middle + 1 < s.numPast && now.at - pastAt (middle).at < pastSpacing)
                ++middle;
            fitted = middle + 1;
            while (fitted + 1 < s.numPast && pastAt (middle).at - pastAt (fitted).at < pastSpacing)
                ++fitted;
            oldest = std::max (oldest, std::min (fitted, s.numPast - 1));
            if (middle < fitted && fitted <= oldest && ! (s.steadyKnown && pastAt (fitted).at < s.steadyAt))
                if (here = rampThrough (fitted, middle); here.on)
                    off = missOf (here, oldest, middle, -1);
        }
        if (const auto held = often || here.on ? Ramp {} : fromWhereItHeld(); held.on)
        {
            here = held;
            off = missOf (here, oldest, 0, s.steadyAt);
        }
        if (! here.on || off > 0.25 * steady)
        {
            off = 0.0;
            here = {};
            if (s.numPast == 2 && ! often)
            {
                // Two reports, far apart, and no tempo held before: the rate they ran at.
                const auto& then = pastAt (1);
                here = { true, now.beat, (now.beat - then.beat) / (double) (now.at - then.at), 0.0, now.beat };
            }
            else if (s.numPast >= 3)
            {
                // Through the first report of the span, the one nearest its middle, and now; for
                // exact beats through the last reports that lie some hundred samples apart.
                if (! exact)
                {
                    middle = 1;
                    fitted = oldest;
                    const double half = 0.5 * (double) (now.at + pastAt (fitted).at);
                    for (int i = 2; i < fitted; ++i)
                        if (std::abs ((double) pastAt (i).at - half) < std::abs ((double) pastAt (middle).at - half))
                            middle = i;
                }
                if (middle < fitted && fitted <= oldest)
                    here = rampThrough (fitted, middle);
                if (here.on)
                    off = missOf (here, oldest, middle, -1);
            }
        }
        if (! here.on)
            return;
    }
    if (! (here.rate >= reportedRate / 16.0 && here.rate <= reportedRate * 16.0 && std::abs (here.slope) * longestSpan < 20.0))
        return;

    // The ramp is taken where it explains the reports far better than the host's tempo does, and
    // where the beats strayed from that tempo by more than they scatter.
    if (off > 0.25 * steady || steady <= 4.0 * s.scatter)
        return;
    s.ramp = here;
}

double PlaceEstimate::advance (double from, double rate, int numSamples) const noexcept
{
    // Along the ramp, where there is one: its rate changes with the beats.
    if (! state.ramp.on)
        return rate * (double) numSamples;
    return state.ramp.beatAfter (from, (double) numSamples) - from;
}

void PlaceEstimate::findSeams (const HostReport::Reading& r, int numSamples, bool atTheStart) noexcept
{
    loop.numSeams = 0;
    if (! r.looping || ! state.playing || numSamples < 1)
        return;

    // After a seam the host plays at the tempo it reported at the loop's start.
    loop.rate = loop.startBpm > 0.0 ? loop.startBpm / 60.0 / state.sampleRate : state.rate;
    loop.every = (r.loopEnd - r.loopStart) / loop.rate;
    loop.start = r.loopStart;
    loop.end = r.loopEnd;
    if (loop.every < 1.0)
        return;

    if (atTheStart)
        loop.firstCrossing = -(state.place - r.loopStart) / loop.rate;
    else if (state.place < r.loopEnd)
        loop.firstCrossing = (r.loopEnd - state.place) / state.rate;
    else
        return;

    while (getSeam (loop.numSeams).sample < numSamples)
        ++loop.numSeams;
}

const PlaceEstimate::Estimate& PlaceEstimate::update (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position,
                                                     int numSamples) noexcept
{
    auto& s = state;
    const bool wasPlaying = s.playing;
    const double ranTo = s.leadsTo;

    HostReport::Count count;
    count.runsOn = wasPlaying && s.placed;
    count.ranTo = ranTo;
    count.lastRate = s.lastRate;
    count.margin = margin;
    count.knowsFrame = s.knowsFrame;
    count.expectedFrame = s.expectedFrame;
    const auto r = report.read (position, s.sampleRate, count);

    auto& e = estimate;
    e = {};
    e.present = r.present;
    if (r.present)
    {
        s.bpm = r.bpm;
        s.playing = r.playing;
        s.signature = r.hasSignature ? r.signature : juce::AudioPlayHead::TimeSignature {};
    }
    e.signature = s.signature;
    e.playing = s.playing;
    e.wasPlaying = wasPlaying;
    e.sampleRate = s.sampleRate;
    e.bpm = s.bpm;
    e.tempoChanged = r.tempoChanged;
    e.hasBeat = r.hasBeat;
    e.hasFrame = r.hasFrame;
    e.frame = r.frame;
    e.error = r.hasBeat ? r.error : 0.0;
    e.loopsNamed = r.looping;
    e.sendsFrames = r.hasFrame || s.knowsFrame;
    e.knowsFrameMove = r.hasFrame && s.knowsFrame && wasPlaying;
    e.frameMove = e.knowsFrameMove ? r.frame - s.expectedFrame : 0;
    // (after a call of one sample, a frame a sample off can repeat the last one: no stand)
    e.framesStand = r.hasFrame && s.lastSamples > 1 && wasPlaying
                    && ((s.lastHadFrame && r.frame == s.lastFrame) || (s.knowsFrame && r.frame == s.expectedFrame - s.lastSamples));
    e.beatRepeats = r.hasBeat && s.lastHadBeat && r.sentBeat == s.lastBeat;

    const double reportedRate = s.bpm / 60.0 / s.sampleRate;
    double place = s.place;
    double hostBeat = r.beat;

    if (! s.playing)
    {
        report.forgetMeterOffset();
        s.placed = false;
        beginAnew();
        if (r.hasBeat || r.hasFrame)
            place = startingPlaceOf (r, 0);
        e.ledTo = place;
    }
    else if (! wasPlaying || ! s.placed)
    {
        // A start; the first place after a start that had none is taken whatever it says.
        report.forgetMeterOffset();
        beginAnew();
        if (r.hasBeat || r.hasFrame)
        {
            place = startingPlaceOf (r, numSamples);
            e.firstPlace = wasPlaying;
            s.placed = true;
        }
        else
        {
            place = wasPlaying ? ranTo : 0.0;
        }
        e.ledTo = place;
    }
    else
    {
        // A named loop whose end the last call reached, where no seam took it back: this call is
        // the loop's next pass. A beat past the end, from a host whose transport has not wrapped
        // yet, is in that pass too; one a little short of the end, where the count wrapped a
        // little early (the host's beat was ahead), lies that much short of the pass's start.
        double ledTo = ranTo;
        if (r.looping)
        {
            const double length = r.loopEnd - r.loopStart;
            // (where the host's beat short of the end says it is still in this pass, it is)
            const double wrapped = r.loopStart + std::max (0.0, ledTo - r.loopEnd);
            if (s.lastPlace < r.loopEnd - hair && ledTo >= r.loopEnd - s.lastRate && ledTo < r.loopEnd + length
                && ! (r.hasBeat && hostBeat < r.loopEnd && std::abs (hostBeat - ledTo) < std::abs (hostBeat - wrapped)))
            {
                ledTo = wrapped;
                e.startsNextPass = true;
            }
            // (the count may lie a little short of the pass's start, where it wrapped early)
            if (r.hasBeat && ledTo >= r.loopStart - r.error - margin && ledTo < r.loopEnd)
            {
                const double passBack = hostBeat - length;
                if (std::abs (passBack - ledTo) < std::abs (hostBeat - ledTo) && std::abs (passBack - ledTo) <= r.error + margin
                    && hostBeat >= r.loopStart && hostBeat < r.loopEnd + length)
                    hostBeat = passBack;
            }
        }
        e.ledTo = ledTo;

        // Whether the host's beat ran on since its last report, at half to twice the rates the
        // count and the host's tempo give, give or take its error (a ramp, a tempo mark).
        // (Where its tempo changed, since the last call: its beats may have been mapped anew.)
        const bool sinceTheLastCall = r.tempoChanged || ! s.hasReportedBeat || s.sinceReport <= 0;
        if (r.hasBeat && s.lastSamples > 0 && ! e.startsNextPass)
        {
            const double from = sinceTheLastCall ? s.lastPlace : s.reportedBeat;
            const double ran = hostBeat - from, samples = (double) (sinceTheLastCall ? s.lastSamples : s.sinceReport);
            e.beatRanOn = ran >= 0.5 * std::min (s.lastRate, reportedRate) * samples - 2.0 * r.error
                          && ran <= 2.0 * std::max (s.lastRate, reportedRate) * samples + 2.0 * r.error;
        }

        // A move no error explains (its frame moved, or it sends none and its beat moved while its
        // tempo held): a meter the host counted anew is its own again (its beat may even agree
        // with the count, where it moved back by as much as that meter's offset).
        auto beyondError = [&] { return r.hasBeat && std::abs (hostBeat - ledTo) > r.error + margin; };
        bool beatMoved = beyondError() && ! e.beatRanOn;
        const bool frameMoved = e.knowsFrameMove && std::abs ((double) e.frameMove * s.lastRate) > margin;
        auto reading = r;
        if (r.beat != r.sentBeat && (frameMoved || (beatMoved && ! r.hasFrame && ! r.tempoChanged)))
        {
            report.forgetMeterOffset();
            hostBeat += r.sentBeat - r.beat;
            reading.beat = r.sentBeat;
            beatMoved = beyondError();
        }

        // The host's run was broken (a move no error explains, a stand, a new tempo): what its
        // beats ran at before says nothing now. Else they tell the rate it runs at (rule 3).
        // (a frame moved a little moved the host's beats as far: its run keeps its rate and ramp,
        // counted on from there)
        if (e.knowsFrameMove && e.frameMove != 0 && ! frameMoved && ! e.framesStand)
            s.runSamples += e.frameMove;
        if (r.tempoChanged || beatMoved || frameMoved || (e.knowsFrameMove && e.frameMove != 0 && (frameMoved || e.framesStand)) || e.remapped
            || (e.beatRepeats && ! r.hasFrame && std::abs (hostBeat - ledTo) > r.error))
        {
            // (where the beats ran steady at the old tempo up to the last report, the new one began
            // where the two tempos meet: found from them where the beats are exact enough)
            double begunBefore = 0.0;
            if (r.tempoChanged && ! beatMoved && ! frameMoved && s.numPast > 0 && s.steadyKnown && ! s.ramp.on
                && s.steadyAt == pastAt (0).at && s.lastRate > 0.0 && std::abs (reportedRate - s.lastRate) > 0.01 * s.lastRate)
            {
                const auto& then = pastAt (0);
                const double was = s.lastRate, is = reportedRate, elapsed = (double) (s.runSamples - then.at);
                const double unsure = (then.error + r.error) * (1.0 / was + 1.0 / is) / std::abs (1.0 / was - 1.0 / is);
                const double mark = (elapsed + then.beat / was - hostBeat / is) / (1.0 / was - 1.0 / is);
                if (unsure <= margin && elapsed > 0.0 && hostBeat > then.beat)
                    begunBefore = std::max (0.0, (hostBeat - juce::jlimit (then.beat, hostBeat, mark)) / is);
            }
            forgetRate();
            s.tempoBegins = r.tempoChanged && ! beatMoved && ! frameMoved;
            s.begunBefore = begunBefore;
        }
        if (r.hasBeat && ! e.framesStand)
        {
            remember (hostBeat, r.error);
            fitRamp (reportedRate);
        }

        if (r.hasBeat)
            place = runningPlaceOf (reading, hostBeat, ledTo, numSamples);
        else if (r.hasFrame)
            place = framesAlonePlaceOf (r, ledTo);
        else
            place = ledTo;
    }
    s.place = place;
    e.hostBeat = hostBeat;

    // The rate of the call: the host's tempo, or the ramp its beats run on (rule 3).
    if (s.playing && s.placed && r.hasBeat && (! wasPlaying || e.firstPlace))
    {
        remember (hostBeat, r.error);
        fitRamp (reportedRate);
    }
    if (r.present && ! r.hasBeat)
        s.ramp = {};
    s.rate = s.playing && s.ramp.on ? advance (place, reportedRate, std::max (numSamples, 1)) / (double) std::max (numSamples, 1)
                                    : reportedRate;
    if (const double lowest = HostReport::lowestBpm / 60.0 / s.sampleRate, highest = HostReport::highestBpm / 60.0 / s.sampleRate;
        ! (s.rate >= lowest && s.rate <= highest))
    {
        s.ramp = {};
        s.rate = reportedRate;
    }
    e.place = place;
    e.rate = s.rate;

    // A place that may lie ahead of the host's (by its error where nothing refined it, or by a
    // ramp's rate read from its beats) has the call end as far short of where it leads, up to
    // two samples, where the host names no loop and reports in the call: a step there, if the
    // host moves back at the call's end (a loop it does not name), is not sounded, and where it
    // runs on sounds at the next call's start.
    if (s.playing && numSamples > 0 && r.hasBeat && ! r.looping)
        e.shortBy = std::min ({ s.ahead + (s.ramp.on ? s.rate : 0.0), 2.0 * s.rate, 0.25 * s.rate * (double) numSamples });
    e.placed = s.placed;

    // A report from the loop's start gives the tempo there.
    if (r.looping && r.hasBpm && r.hasBeat && s.playing && r.beat >= r.loopStart
        && r.beat - r.loopStart < (double) std::max (numSamples, 1) * s.rate)
        loop.startBpm = r.bpm;
    if (r.present && ! r.looping)
        loop.startBpm = 0.0;

    findSeams (r, numSamples, e.startsNextPass);
    e.numSeams = loop.numSeams;

    if (loop.numSeams > 0)
    {
        const auto last = getSeam (loop.numSeams - 1);
        s.leadsTo = last.place + (double) (numSamples - last.sample) * loop.rate;
        s.knowsFrame = false;
        forgetRate();
    }
    else
    {
        s.leadsTo = place + (s.playing ? (s.ramp.on ? advance (place, reportedRate, numSamples) : (double) numSamples * s.rate) : 0.0);
        if (r.hasFrame)
        {
            s.knowsFrame = true;
            s.expectedFrame = r.frame + (s.playing ? numSamples : 0);
        }
        else if (s.knowsFrame && s.playing)
        {
            s.expectedFrame += numSamples;
        }
    }

    if (r.hasBeat && s.playing && loop.numSeams == 0)
    {
        s.hasReportedBeat = true;
        s.reportedBeat = hostBeat;
        s.sinceReport = 0;
    }
    else if (loop.numSeams > 0 || ! s.playing)
    {
        s.hasReportedBeat = false;
    }
    if (s.playing)
    {
        s.runSamples += numSamples;
        s.sinceReport += numSamples;
    }
    s.lastSamples = numSamples;
    s.lastPlace = place;
    s.lastRate = loop.numSeams > 0 ? loop.rate : s.rate;
    s.lastHadFrame = r.hasFrame;
    s.lastFrame = r.frame;
    s.lastHadBeat = r.hasBeat;
    s.lastBeat = r.sentBeat;
    s.lastHadBar = r.hasBar;
    s.lastBar = r.bar;
    return e;
}
