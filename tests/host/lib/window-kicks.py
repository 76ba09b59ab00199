#!/usr/bin/env python3
"""window-kicks.py: judges kicks that Ardour recorded or exported from a plug-in whose kick plays
on every beat, each beat of its pattern at a velocity of its own, against the beats of Ardour's
own tempo map and the step that the host's timeline holds there.

  window-kicks.py takes REPORT FRAMES VELOCITIES
      REPORT as window-takes.lua writes it (takes, each with the tempo map it began with, its
      regions on the capture tracks "RecV", "RecL" (audio) and "MidV", "MidL" (MIDI), the notes
      of the MIDI sources); VELOCITIES the kick's velocity on each beat of the pattern from its
      first step ("127 59 ..."). For each take and format (V: VST3, L: LV2) every kick due
      inside the recorded passes must sound once in the audio and once in the MIDI, each within
      TOLERANCE samples of its place, and nothing else; a kick within 2 x FRAMES + TOLERANCE of
      a take's end (where the transport stopped) may sound or not. In a loop's passes from the
      second on (each begun at a seam) each kick must lie at one place, to within DRIFT samples
      (the LV2's seams aside). An export take's file (its "export" lines) holds a format in each
      channel, from the sample FIRST of the timeline: each must hold the kicks due from FIRST on
      every whole beat of the take's map to LAST and nothing else (on LAST one may sound or not).
  window-kicks.py export WAV FORMAT:CHANNEL... MAP VELOCITIES
      WAV as the Export dialog writes it (float, its first sample the session range's start, 0);
      MAP "BEAT=SAMPLE,..." the beats of the range, its end the last. Each named channel must hold
      the kicks due from 0 on every beat of MAP and nothing else (on its end one may sound or
      not).
  window-kicks.py self-check
      the judgements on made-up takes and exports: they must pass the right ones and fail each
      doctored one (a doubled kick, a shifted kick, a kick missing, MIDI off the audio, a kick
      of the wrong step, a pass that does not begin the pattern, a kick missing where a loop
      starts inside its step, the pattern begun again at a tempo mark or an edit, passes that
      drift, a roll's first kick an output latency late, a ramp played late or a step of it
      dropped).

Which kicks are due: where the host begins (a roll's start, each loop pass's start, an
export's start) the pattern's first step lies on the whole beat there (a place within a 64th of
a beat before it counts as that beat), else on the whole beat before; from there its steps
count the host's beats (quarter notes), across tempo marks. A kick sounds on each whole beat,
with the velocity of its beat of the pattern, and, where the host begins inside the step of a
kick, at that place. In a take whose first tempo is edited while it rolls (its "edit" line),
the beats before the edit are the old map's and those after it the new map's, the pattern
keeping its first step; around the edit (two cycles before the transport's sample that Ardour
gave, four and 16 samples after) a kick may sound on a beat of either map, once. The LV2 is
told of no loop: Ardour gives it the first R samples of each later pass (R: how far it runs its
tracks ahead, from the report's latency of "KLV2") from past the loop's end, so at its seams the
kick the timeline holds past the end (the pattern running on) may sound in place of the loop
start's, or the loop start's R late, once.

A kick's onset is where the sound turns sharply (the second difference of the samples reaches
ONSET after none for GAP samples). Its velocity: in the MIDI the note's must be its beat's; in
the audio its level (its first LEVEL_SAMPLES samples with the plug-in's soft clip undone, less
the tail of the sound before it drawn on) over its beat's velocity must be the same for every
kick of the report or export, to within LEVEL_SPREAD (of the recorded takes together, of each
export take's file on its own). Prints one line per judged part, and for a failing one a line
per kick it judged (its place in the map, where the audio and the MIDI have it, the nearest
sound where none is on it, the velocities of its step, its note and its level); exits 1 when
any part fails."""
import copy, math, os, re, shutil, struct, subprocess, sys, tempfile, time

TOLERANCE = 16       # samples: Ardour's note ticks (1/1920 beat) and the voice's own start
DRIFT = 2            # samples a kick may move from pass to pass of a loop
NEAREST = 4800       # samples around a missing kick where a failure's list names the nearest sound
ONSET = 0.003
GAP = 8
LEVEL_SAMPLES = 8
LEVEL_SPREAD = 0.03  # the levels over the velocities lie this part of their median apart at most
ON_A_BEAT = 1.0 / 64
STEPS_PER_BEAT = 4
TICKS = 1920         # Ardour's ticks of a beat

# The plug-in's soft clip of its output: y = tanh(1.3 x) / tanh(1.3) x 0.977.
CLIP_DRIVE, CLIP_GAIN = 1.3, 0.977
CLIP_NORM = math.tanh(CLIP_DRIVE)


def clip(x):
    return math.tanh(CLIP_DRIVE * x) / CLIP_NORM * CLIP_GAIN


def unclip(y):
    z = max(-1.0 + 1e-12, min(1.0 - 1e-12, y * CLIP_NORM / CLIP_GAIN))
    return math.atanh(z) / CLIP_DRIVE


def readWav(path):
    data = open(path, "rb").read()
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        name, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks[name] = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    body = chunks[b"data"]
    if bits == 32 and tag in (3, 0xFFFE):
        samples = struct.unpack("<%df" % (len(body) // 4), body)
    elif bits == 24:
        samples = [int.from_bytes(body[i:i + 3], "little", signed=True) / 8388608.0 for i in range(0, len(body) - 2, 3)]
    elif bits == 16:
        samples = [v / 32768.0 for v in struct.unpack("<%dh" % (len(body) // 2), body)]
    else:
        raise SystemExit("%s: %d-bit format %d not read" % (path, bits, tag))
    return [samples[c::channels] for c in range(channels)], rate


def writeWav(path, channels, rate):
    frames = len(channels[0])
    interleaved = [0.0] * (frames * len(channels))
    for c, x in enumerate(channels):
        interleaved[c::len(channels)] = x
    body = struct.pack("<%df" % len(interleaved), *interleaved)
    fmt = struct.pack("<HHIIHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
                + b"data" + struct.pack("<I", len(body)) + body)


def onsets(x, first, last):
    """Onsets in x[first:last] (indices into x)."""
    turns = [i for i in range(first, min(2, last)) if abs(x[i] - 2 * (x[i - 1] if i else 0.0)) >= ONSET]
    turns += [i for i in range(max(first, 2), last) if abs(x[i] - 2 * x[i - 1] + x[i - 2]) >= ONSET]
    return [t for n, t in enumerate(turns) if n == 0 or t - turns[n - 1] > GAP]


def level(x, onset):
    """The level of the sound that begins at `onset`: its first LEVEL_SAMPLES samples without the
    soft clip, less the sound before it drawn on in a straight line; None where it is cut."""
    if onset + LEVEL_SAMPLES > len(x):
        return None
    s = [unclip(x[i]) if i >= 0 else 0.0 for i in range(onset - 2, onset + LEVEL_SAMPLES)]
    slope = s[1] - s[0]
    return sum(s[2 + j] - (s[1] + (j + 1) * slope) for j in range(LEVEL_SAMPLES))


def wholeBeatOf(place):
    nearest = round(place)
    return nearest if abs(place - nearest) <= ON_A_BEAT else math.floor(place)


class Kick:
    """A kick due: its place, name and velocity; an optional one may sound or not. Kicks of one
    name are one kick's alternatives: one of them sounds (an optional one, one or none). `where`
    is its place on the host's timeline, where `sample` counts the samples of a file."""
    def __init__(self, sample, name, velocity, optional=False, where=None, tolerance=None, earlier=0):
        self.sample, self.name, self.velocity, self.optional = sample, name, velocity, optional
        self.where = sample if where is None else where
        self.tolerance = TOLERANCE if tolerance is None else tolerance
        self.earlier = earlier  # (or later, where negative) it may lie besides

    def moved(self, by, name=None, optional=None):
        return Kick(self.sample + by, self.name if name is None else name, self.velocity,
                    self.optional if optional is None else optional, self.where, self.tolerance, self.earlier)

    def holds(self, place):
        off = place - self.sample
        return min(0, -self.earlier) - self.tolerance <= off <= max(0, -self.earlier) + self.tolerance


class Map:
    def __init__(self, beats):
        self.beats = beats  # whole beat -> sample
        self.last = max(beats)

    def sampleAt(self, beat):
        if beat > self.last:
            # past the map: at the tempo of its last beats (each rounded to a sample)
            first = max(self.last - 8, 0)
            return self.beats[self.last] + (self.beats[self.last] - self.beats[first]) * (beat - self.last) / float(self.last - first)
        whole = min(max(int(math.floor(beat)), 0), self.last - 1)
        a, b = self.beats[whole], self.beats[whole + 1]
        return a + (b - a) * (beat - whole)

    def sample(self, tick):
        return self.sampleAt(tick / float(TICKS))

    def ramps(self, sample):
        """Whether the beat before or after `sample` lies in a tempo ramp: its length differs from
        both its neighbours' (at a step from one constant tempo to another, from one only)."""
        def apart(b):
            return self.beats[b + 1] - self.beats[b] if 0 <= b < self.last else None

        def inRamp(b):
            here, before, after = apart(b), apart(b - 1), apart(b + 1)
            return None not in (here, before, after) and abs(here - before) > 2 and abs(after - here) > 2
        whole = int(round(self.beatAt(sample)))
        return inRamp(whole - 1) or inRamp(whole)

    def rampsIn(self, first, last):
        """Whether a ramp lies in samples [first, last)."""
        return any(self.ramps(s) for s in sorted(self.beats.values()) if first <= s < last)

    def beatAt(self, sample):
        whole = max([b for b, s in self.beats.items() if s <= sample and b < self.last] or [0])
        a, b = self.beats[whole], self.beats[whole + 1]
        return whole + (sample - a) / float(b - a)

    def kicks(self, first, last, velocities, name, origin=None, optional=False):
        """The kicks of the pattern in [first, last) (samples of the timeline), the host beginning
        at `first` (or the pattern's first step on the beat `origin`, the host running on)."""
        due = []
        if origin is None:
            place = self.beatAt(first)
            origin = wholeBeatOf(place)
            cell = int(math.floor((place - origin) * STEPS_PER_BEAT))
            if first not in self.beats.values() and cell % STEPS_PER_BEAT == 0:
                due.append(Kick(first, "%sthe start at beat %.4g" % (name, place), velocities[(cell // STEPS_PER_BEAT) % len(velocities)], optional))
        for b, s in sorted(self.beats.items()):
            if first <= s < last and b >= origin:
                due.append(Kick(s, "%sbeat %d" % (name, b), velocities[(b - origin) % len(velocities)], optional))
        return due


def match(due, got, lo, hi):
    """due: Kicks; got: the sounds' places, in the same count. Kicks in [lo, hi) must each have
    one sound within TOLERANCE (an optional one, one at most) and every sound from lo on a kick;
    a kick at or after hi may have one. Returns the problems (empty when right), each kick's
    offset, its sound and the alternatives it lies on (name -> (sound, [Kick...])), and how many
    kicks and sounds are wrong."""
    problems, offsets, pairs, used, faults = [], {}, {}, set(), 0
    kicks = {}
    for k in due:
        kicks.setdefault(k.name, []).append(k)
    for name, alternatives in kicks.items():
        near = sorted(set(g for k in alternatives for g, place in enumerate(got) if k.holds(place)))
        used.update(near)
        first = alternatives[0]
        if first.sample < lo:
            continue
        if len(near) > 1 or (not near and not all(k.optional for k in alternatives) and first.sample < hi):
            faults += 1
            problems.append("%s: %s" % (name, "no kick" if not near else "%d kicks %s" % (len(near), [round(got[g] - first.sample) for g in near])))
        if near:
            on = [k for k in alternatives if k.holds(got[near[0]])]
            offsets[name] = round(got[near[0]] - on[0].sample)
            pairs[name] = (near[0], on)
    extra = [place for g, place in enumerate(got) if g not in used and place >= lo - TOLERANCE]
    if extra:
        problems.append("kicks off their places, at samples %s of the take" % ", ".join(
            "%d (%+d from %s)" % ((g,) + min(((g - k.sample, k.name) for k in due), key=lambda o: abs(o[0])) if due else (g, 0, "-"))
            for g in extra[:8]))
    return problems, offsets, pairs, faults + len(extra)


def ticks(text):
    beats, t = text.split(":")
    return int(beats) * TICKS + int(t)


class Part:
    """One format's kicks in a take or an export: its problems, offsets and levels, and at how
    many seams it played what lies past the loop's end."""
    def __init__(self, name, xruns=0):
        self.name, self.problems, self.kicks, self.pastTheEnd, self.xruns = name, [], 0, 0, xruns
        self.offsetsA, self.offsetsM, self.levels = {}, {}, []  # levels: (kick, level, velocities it may have)
        self.noted = {}  # kick -> its note's velocity
        self.due = []  # the kicks judged, the first of each name's alternatives
        self.heard = {}  # kick -> its onset's offset and level in the audio
        self.heardM = {}  # kick -> its note's offset
        self.typical = None  # the audio's level per velocity
        self.found, self.unheard, self.may = [], [], None  # onsets, those on no kick, where kicks may stop
        self.foundLevels = []  # the onsets' levels
        self.foundM, self.unheardM, self.velocitiesM = [], [], []  # the same of the notes, their velocities
        self.midiEnds = None  # where the MIDI regions end before the take's end: how many samples before
        self.excused = []  # the kicks past that end with no note, judged by the audio alone

    def judgeLevels(self, typical):
        odd = []
        for n, v, velocities in self.levels:
            # where the kick may be one of several, the one its note names
            velocities = [w for w in velocities if self.noted.get(n, w) == w] or velocities[:1]
            r = min((v / w / typical for w in velocities), key=lambda r: abs(r - 1.0))
            if abs(r - 1.0) > LEVEL_SPREAD:
                odd.append((n, round(r, 3)))
        if odd:
            self.problems.append("audio: kicks whose level is not their velocity's (level over velocity, of the typical): %s" % odd[:6])

    def report(self):
        spread = lambda o: "%+d..%+d" % (min(o.values()), max(o.values())) if o else "-"
        offsets = "audio %s, MIDI %s samples" % (spread(self.offsetsA), spread(self.offsetsM)) if self.offsetsM else "%s samples" % spread(self.offsetsA)
        if self.problems:
            print("%s: FAILED (%d kicks due; %s from their places%s%s): %s" % (self.name, self.kicks, offsets,
                  "; %d xruns in the take" % self.xruns if self.xruns > 0 else "",
                  "; the MIDI region ends %d samples before the take%s" % (self.midiEnds, ", no note for %s past it" % ", ".join(self.excused) if self.excused else "")
                  if self.midiEnds is not None else "",
                  "; ".join(self.problems)))
            self.listKicks()
        else:
            print("%s: ok, %d kicks once on their places, each of its step (%s)%s%s" % (self.name, self.kicks, offsets,
                  "; at %d seams the kick the timeline holds past the loop's end or the loop's start late" % self.pastTheEnd if self.pastTheEnd else "",
                  "; the MIDI region ends %d samples before the take: %s past it and past the last note judged by the audio alone"
                  % (self.midiEnds, ", ".join(self.excused)) if self.excused else ""))
        return not self.problems

    def listKicks(self):
        """Every kick judged, one a line: its place on the host's timeline (Ardour's map), where
        the audio and the MIDI have it (samples off that place), the velocity of its step, of
        its note and of its audio's level."""
        midi = bool(self.offsetsM) or any(k.name in self.noted for k in self.due)
        print("%s: kicks: due at (sample of the timeline): audio%s off; velocity of the step / %saudio" % (
            self.name, ", MIDI" if midi else "", "MIDI / " if midi else ""))

        def missing(k, places, unheard, velocityOf):
            near = [g for g in unheard if abs(places[g] - k.sample) <= NEAREST]
            if not near:
                return "none"
            g = min(near, key=lambda g: abs(places[g] - k.sample))
            return "none (a sound %+d, velocity %s)" % (round(places[g] - k.sample), velocityOf(g))

        def levelOf(g):
            return "-" if self.foundLevels[g] is None or not self.typical else "%.0f" % (self.foundLevels[g] / self.typical)

        for k in sorted(self.due, key=lambda k: k.sample):
            heard = self.heard.get(k.name)
            audio = "%+d" % heard[0] if heard else missing(k, self.found, self.unheard, levelOf)
            level = "-" if not heard or heard[1] is None or not self.typical else "%.0f" % (heard[1] / self.typical)
            may = " (may sound or not)" if k.optional or (self.may is not None and k.sample >= self.may) else ""
            if midi:
                m = self.heardM.get(k.name)
                print("%s:   %s%s at %d: %s, %s; %d / %s / %s" % (self.name, k.name, may, k.where, audio,
                      missing(k, self.foundM, self.unheardM, lambda g: self.velocitiesM[g]) if m is None else "%+d" % m, k.velocity, self.noted.get(k.name, "-"), level))
            else:
                print("%s:   %s%s at %d: %s; %d / %s" % (self.name, k.name, may, k.where, audio, k.velocity, level))


def judgeLevelsOf(parts):
    ratios = sorted(v / velocities[0] for p in parts for _, v, velocities in p.levels if len(velocities) == 1)
    if ratios:
        for p in parts:
            p.typical = ratios[len(ratios) // 2]
            p.judgeLevels(p.typical)


def audioPart(part, x, due, first, end, margin):
    """The audio of a take or export: x[first:end] holds the kicks `due` (samples of x)."""
    found = onsets(x, first, min(end, len(x)))
    problems, part.offsetsA, pairs, _ = match(due, found, first, end - margin)
    part.problems += ["audio: " + q for q in problems]
    named = {}
    for k in due:
        named.setdefault(k.name, k)
    part.may = end - margin
    part.due = [k for k in named.values() if k.sample >= first and ((not k.optional and k.sample < part.may) or k.name in pairs)]
    part.unheard = sorted(set(range(len(found))) - set(g for g, _ in pairs.values()))
    part.found = found
    part.foundLevels = [level(x, f) for f in found]
    for name, (g, on) in pairs.items():
        v = level(x, found[g])
        part.heard[name] = (found[g] - named[name].sample, v)
        if on[0].sample < end - margin and v is not None:
            part.levels.append((name, v, [k.velocity for k in on]))


def judgeTakes(report, frames, velocities):
    takes, notes, take = [], {}, None
    ahead = frames // 4 + 16  # how far Ardour runs its tracks ahead of its transport (R)
    for line in open(report):
        f = line.split()
        if not f:
            continue
        if f[0] == "take":
            take = {"name": f[1], "regions": [], "xruns": 0, "map": {}, "newmap": {}, "edit": None, "exports": []}
            takes.append(take)
        elif f[0] == "xruns":
            take["xruns"] = int(f[1])
        elif f[0] in ("map", "newmap"):
            take[f[0]][int(f[1])] = int(f[2])
        elif f[0] == "edit":
            take["edit"] = int(f[1])
        elif f[0] == "region":
            take["regions"].append(f[1:])
        elif f[0] == "export":
            take["exports"].append((f[1], int(f[2]), int(f[3]), int(f[4]), " ".join(f[5:])))
        elif f[0] == "note":
            notes.setdefault(f[1], []).append((ticks(f[2]), int(f[3]), int(f[4])))
        elif f[0] == "latency" and f[1] == "KLV2":
            ahead = int(dict(kv.split("=") for kv in f[2:] if "=" in kv)["playback"])
    margin = 2 * frames + TOLERANCE
    parts, exported = [], []
    for take in takes:
        tempo = Map(take["map"])
        edited = Map(take["newmap"]) if take["edit"] is not None else None
        if take["exports"]:
            take["frames"] = frames
            exported.append(judgeExports(take, tempo, velocities))
            continue
        for fmt in "VL":
            part = Part("%s %s" % ("VST3" if fmt == "V" else "LV2", take["name"]), take["xruns"])
            parts.append(part)
            audio = sorted([r for r in take["regions"] if r[0] == "Rec" + fmt and r[1] == "audio"], key=lambda r: int(r[3]))
            midi = sorted([r for r in take["regions"] if r[0] == "Mid" + fmt and r[1] == "midi"], key=lambda r: ticks(r[3]))
            if not audio or not midi:
                part.problems.append("nothing recorded (%d audio, %d MIDI regions)" % (len(audio), len(midi)))
                continue

            # The kicks of each region (a pass: [position, position + length) of the timeline from
            # [start, start + length) of the take), where the host began at its position; in an
            # edited take, its one region's kicks in both maps.
            def kicksOf(position, length, name):
                if edited is None:
                    return tempo.kicks(position, position + length, velocities, name)
                origin = wholeBeatOf(tempo.beatAt(position))
                lo, hi = take["edit"] - 2 * frames, take["edit"] + 4 * frames + TOLERANCE
                before = tempo.kicks(position, lo, velocities, "") + tempo.kicks(lo, hi, velocities, "", origin, True)
                after = edited.kicks(lo, hi, velocities, "", origin, True) + edited.kicks(hi, position + length, velocities, "", origin)
                return ([Kick(k.sample, k.name + " before the edit", k.velocity, k.optional) for k in before]
                        + [Kick(k.sample, k.name + " after the edit", k.velocity, k.optional) for k in after])

            # Audio: kicks placed in the take's own count (samples of its file), so that a kick a
            # sample before a seam still belongs to the pass after it. (Ardour now and then lists
            # a region past the file's end: it holds nothing.)
            x = readWav(audio[0][5])[0][0]
            audio = [r for r in audio if int(r[3]) < len(x)]
            due, seams = [], []
            for n, r in enumerate(audio):
                position, start, length = int(r[2]), int(r[3]), int(r[4])
                name = "pass %d, " % (n + 1) if len(audio) > 1 else ""
                kicks = [k.moved(start - position) for k in kicksOf(position, length, name)]
                # A format told of no loop (the LV2) plays the first R samples of a pass from past
                # the loop's end: at the seam the kick the timeline holds there (the pattern
                # running on) may sound in place of the loop start's, or the loop start's R late,
                # where it first hears of the pass.
                if fmt == "L" and n > 0:
                    loopEnd = position + int(audio[0][4])
                    nominal = [k for k in kicks if start <= k.sample <= start + ahead]
                    name = nominal[0].name if nominal else "%sthe seam" % name
                    past = tempo.kicks(loopEnd, loopEnd + ahead, velocities, "", wholeBeatOf(tempo.beatAt(position)))
                    kicks += [k.moved(ahead, optional=True) for k in nominal]
                    kicks += [k.moved(start - loopEnd, name, not nominal) for k in past]
                    seams.append((name, nominal[0] if nominal else None))
                due += kicks
            first, end = int(audio[0][3]), int(audio[-1][3]) + int(audio[-1][4])
            if fmt == "L":
                allowOnceABeatRamp(due, tempo, frames)
            audioPart(part, x, due, first, end, margin)
            part.kicks = len(set(k.name for k in due if k.sample < end - margin and not k.optional))
            # A loop's passes from the second on begin alike (a seam), so each kick lies at one
            # place in all of them (the LV2's seams aside; and over a ramp, where the reading of
            # the ramp differs with where the calls fall in each pass, each lies within TOLERANCE).
            laterPasses = {}
            loopPosition = int(audio[0][2])
            overARamp = tempo.rampsIn(loopPosition, loopPosition + int(audio[0][4]))
            for k in part.due:
                inPass = re.match(r"pass (\d+), (.*)", k.name)
                if inPass and int(inPass.group(1)) > 1 and k.name in part.heard and k.name not in set(n for n, _ in seams) \
                        and not overARamp:
                    laterPasses.setdefault(inPass.group(2), []).append((int(inPass.group(1)), part.heard[k.name][0]))
            moving = [(kick, sorted(o)) for kick, o in laterPasses.items() if max(v for _, v in o) - min(v for _, v in o) > DRIFT]
            if moving:
                part.problems.append("audio: kicks not at one place in every pass from the second on (more than %d samples apart; "
                                     "offset in each pass): %s" % (DRIFT, "; ".join("%s: %s" % (kick, " ".join("%+d" % v for _, v in o))
                                                                                   for kick, o in moving[:4])))

            # MIDI: the notes of the take's source, each placed in the file's count as Ardour
            # wrote it, in beats from the take's start in the map it had then (its regions'
            # lengths in beats are of the tempo at their start only). An edited take's notes are
            # beats of the old map up to some note and of the new one from there on: the split
            # that fits the kicks best is taken.
            sources = sorted(set(r[5] for r in midi))
            inside = sorted((t, v) for s in sources for t, note, v in notes.get(s, []) if note == 36)
            origin = int(audio[0][2]) - int(audio[0][3])
            # Where the MIDI regions end (in the beats of the notes, placed as the last notes are):
            # Ardour gives a take's MIDI region its length in beats at the tempo of its start (where
            # the tempo ran faster after it, or an edit changed it, that is fewer beats than the
            # notes run), and a note past that length may be missing. Where the region so ends
            # before the take's end, the kicks past it and past the last note are judged by the
            # audio alone.
            regionEnd = max(ticks(r[3]) + ticks(r[4]) for r in midi)
            tried = []
            for split in ([len(inside)] if edited is None else range(len(inside) + 1)):
                placed = [(tempo.sampleAt(tempo.beatAt(origin) + t / float(TICKS)) - origin, v) for t, v in inside[:split]]
                placed += [(edited.sampleAt(edited.beatAt(origin) + t / float(TICKS)) - origin, v) for t, v in inside[split:]]
                placed = [(s, v) for s, v in placed if s < end]
                last = edited if edited is not None and split < len(inside) else tempo
                ends = last.sampleAt(last.beatAt(origin) + regionEnd / float(TICKS)) - origin
                # (only the kicks after the last note: a note missing before one is not excused)
                until = min(end - margin, max(ends - TOLERANCE, max([s for s, v in placed] or [first]) + TOLERANCE + 1))
                tried.append((match(due, [s for s, v in placed], first, until), [v for s, v in placed], [s for s, v in placed], until, ends))
            (problems, part.offsetsM, pairs, _), velocity, at, midiUntil, ends = min(tried, key=lambda m: m[0][3])
            if ends - TOLERANCE < end - margin:
                part.midiEnds = round(end - ends)
                part.excused = sorted(set(k.name for k in due if midiUntil <= k.sample < end - margin and not k.optional and k.name not in pairs))
            part.problems += ["MIDI: " + q for q in problems]
            firstOf = dict((k.name, k) for k in reversed(due))
            part.heardM = dict((name, round(at[g] - firstOf[name].sample)) for name, (g, on) in pairs.items())
            part.foundM, part.velocitiesM = at, velocity
            part.unheardM = sorted(set(range(len(at))) - set(g for g, _ in pairs.values()))
            wrong = [(name, velocity[g], on[0].velocity) for name, (g, on) in pairs.items() if velocity[g] not in [k.velocity for k in on]]
            part.noted = dict((name, velocity[g]) for name, (g, on) in pairs.items())
            part.pastTheEnd = len([1 for name, nominal in seams if name in pairs and not any(
                k is nominal and velocity[pairs[name][0]] == k.velocity for k in pairs[name][1])])
            if wrong:
                part.problems.append("MIDI: notes of another step (kick, velocity, its step's): %s" % wrong[:6])
            # Audio and MIDI: the same kicks, in the same place.
            apart = [(n, part.offsetsA[n], part.offsetsM.get(n)) for n in part.offsetsA
                     if (part.offsetsM.get(n) is None and (part.midiEnds is None or firstOf[n].sample < midiUntil))
                     or (part.offsetsM.get(n) is not None and abs(part.offsetsA[n] - part.offsetsM[n]) > TOLERANCE)]
            apart += [(n, None, part.offsetsM[n]) for n in part.offsetsM if n not in part.offsetsA]
            if apart:
                part.problems.append("audio and MIDI apart (kick, audio, MIDI offset): %s" % apart[:6])
    judgeLevelsOf(parts)
    for group in exported:
        judgeLevelsOf(group)
    ok = all([p.report() for p in parts + [p for group in exported for p in group]])
    if not takes:
        print("no takes in the report")
        ok = False
    return ok


def allowOnceABeatRamp(due, tempo, frames):
    """An LV2 host that reports its place once a beat (Ardour's at 64 frames) says nothing of a
    ramp until its next beat: in a ramp its kicks may lie up to 2 ms off, and the kick that ends
    a ramp's first beat anywhere from its place to where the beat before, run on at its length,
    puts it (the report there gives the ramp's first tempo, as a steady one)."""
    if frames > 64:
        return
    samples = {s: b for b, s in tempo.beats.items()}
    for k in due:
        if not tempo.ramps(k.where):
            continue
        k.tolerance = max(k.tolerance, round(0.002 * 48000))
        b = samples.get(k.where)
        if b is None or b < 3 or b > tempo.last:
            continue
        length = [tempo.beats[b - i] - tempo.beats[b - i - 1] for i in range(3)]
        if abs(length[0] - length[1]) > 2 and abs(length[1] - length[2]) <= 2:
            k.earlier = k.where - (tempo.beats[b - 1] + length[1])


def judgeExports(take, tempo, velocities):
    """The file of an export take, a channel a format: samples FIRST to LAST of the timeline,
    whose kicks lie on the whole beats of the take's map (Ardour's), the pattern begun at FIRST."""
    parts = []
    for label, first, last, channel, folder in take["exports"]:
        part = Part("%s %s" % (label, take["name"]), take["xruns"])
        parts.append(part)
        files = sorted(f for f in os.listdir(folder) if f.endswith(".wav")) if os.path.isdir(folder) else []
        if len(files) != 1:
            part.problems.append("%d files in %s" % (len(files), folder))
            continue
        x = readWav(os.path.join(folder, files[0]))[0][channel]
        if len(x) < last - first - 1:
            part.problems.append("the export ends at %d of %d samples" % (len(x), last - first))
            continue
        due = [k.moved(-first) for k in tempo.kicks(first, last + 1, velocities, "")]
        if label == "LV2":
            allowOnceABeatRamp(due, tempo, take.get("frames", 0))
        audioPart(part, x, due, 0, len(x), TOLERANCE)
        part.kicks = len([k for k in due if k.sample < len(x) - TOLERANCE])
    return parts


def judgeExport(path, channels, beatMap, velocities):
    data, rate = readWav(path)
    tempo = Map(beatMap)
    last = max(beatMap.values())
    parts = []
    for name, c in channels:
        part = Part(name)
        parts.append(part)
        x = data[c]
        if len(x) < sorted(beatMap.values())[-2]:
            part.problems.append("the export ends at %d, before its last beats" % len(x))
            continue
        due = tempo.kicks(0, last + 1, velocities, "")
        audioPart(part, x, due, 0, len(x), TOLERANCE)
        part.kicks = len(due)
    judgeLevelsOf(parts)
    return all([p.report() for p in parts])


# Made-up takes: a voice that starts at once and falls (as the plug-in's kick does), at each
# kick's velocity, through the plug-in's soft clip.
VOICE = [0.7 * math.cos(2 * math.pi * (60 * i + 300 * (1 - math.exp(-i / 400.0))) / 48000) * (1 - i / 6000.0) ** 2 for i in range(6000)]


RENDERED = {}


def render(length, kicks):
    """kicks: (sample, velocity[, how many at once])."""
    key = (length, tuple(tuple(k) for k in kicks))
    if key not in RENDERED:
        RENDERED[key] = renderAnew(length, kicks)
    return RENDERED[key]


def renderAnew(length, kicks):
    x = [0.0] * length
    for kick in kicks:
        k, gain = kick[0], kick[1] / 127.0 * (kick[2] if len(kick) > 2 else 1)
        a, b = max(k, 0), min(k + len(VOICE), length)
        if a < b:
            x[a:b] = [u + gain * v for u, v in zip(x[a:b], VOICE[a - k:b - k])]
    return [clip(u) for u in x]


def selfCheck():
    d = tempfile.mkdtemp()
    rate, frames = 48000, 256
    vel = [127, 59, 104, 41, 86, 34, 71, 49]
    velocities = " ".join(map(str, vel))
    # 120 bpm, 100 from beat 16; the same with its first tempo edited to 140.
    before = {b: b * 24000 if b <= 16 else 384000 + (b - 16) * 28800 for b in range(49)}
    markAfter = round(16 * 60 / 140.0 * rate)
    after = {b: round(b * 60 / 140.0 * rate) if b <= 16 else markAfter + (b - 16) * 28800 for b in range(49)}
    failures, running = [], []

    # judge(WHAT, GOOD, ARGS[, OK]): this script run on made-up files, a few at once; WHAT
    # fails the self-check unless the run passes exactly when GOOD (and, failing, says OK).
    def judge(what, good, args, ok=None):
        while len([r for r in running if r[3].poll() is None]) >= max(os.cpu_count() or 1, 2):
            time.sleep(0.05)
        out = open(os.path.join(d, "out-%d.txt" % len(running)), "w+")
        running.append((what, good, ok, subprocess.Popen([sys.executable, os.path.abspath(__file__)] + args, stdout=out), out))

    def toTicks(beats, sample):
        for b in range(48):
            if beats[b] <= sample < beats[b + 1]:
                return b * TICKS + round((sample - beats[b]) * TICKS / (beats[b + 1] - beats[b]))

    # Each take: its name, map, spans (position, start in the file, length), the kicks
    # (sample of the file, velocity[, how many at once]) and the notes (ticks from the source's
    # start, velocity); an edited one its edit and new map.
    def loopTake(name, beatFrom, beatTo, passes, kicksOfPass, beats=before):
        position = round(beats[int(beatFrom)] + (beatFrom % 1) * (beats[int(beatFrom) + 1] - beats[int(beatFrom)]))
        length = round(beats[int(beatTo)] + (beatTo % 1) * (beats[int(beatTo) + 1] - beats[int(beatTo)])) - position
        spans = [(position, p * length, length) for p in range(passes)] + [(position, passes * length, length // 4)]
        take = {"name": name, "map": beats, "spans": spans, "kicks": [], "notes": []}
        done = 0
        for p, (s, f0, n) in enumerate(spans):
            for at, v in kicksOfPass(p):
                if at < n:
                    take["kicks"].append((f0 + at, v))
                    take["notes"].append((done + toTicks(beats, s + at) - toTicks(beats, s), v))
            done += toTicks(beats, s + n) - toTicks(beats, s)
        return take

    roll = {"name": "roll:12:20", "map": before, "spans": [(288000, 0, 480600 - 288000)],
            "kicks": [(before[b] - 288000, vel[(b - 12) % 8]) for b in range(12, 21)],
            "notes": [((b - 12) * TICKS, vel[(b - 12) % 8]) for b in range(12, 21)]}
    loop = loopTake("loop:2:6:2", 2, 6, 2, lambda p: [((b - 2) * 24000, vel[b - 2]) for b in range(2, 6)])
    inside = loopTake("loop:1.1:5.1:2", 1.1, 5.1, 2, lambda p: [(0, vel[0])] + [(b * 24000 - 26400, vel[b - 1]) for b in range(2, 6)])
    # The edit lands at 442112 (old beat 18.02, new 19.93): the old map's kicks to beat 18, then
    # the new map's from 20; the notes up to beat 17 in the old map's beats, later ones in the
    # new map's (as Ardour writes them).
    edit = {"name": "edit:12:18:140:24", "map": before, "newmap": after, "edit": 442112, "spans": [(288000, 0, after[24] + 600 - 288000)],
            "kicks": [(before[b] - 288000, vel[(b - 12) % 8]) for b in range(12, 19)] + [(after[b] - 288000, vel[(b - 12) % 8]) for b in range(20, 25)],
            "notes": [((b - 12) * TICKS, vel[(b - 12) % 8]) for b in range(12, 18)]
            + [(toTicks(after, s) - toTicks(after, 288000), v) for s, v in [(before[18], vel[6])] + [(after[b], vel[(b - 12) % 8]) for b in range(20, 25)]]}
    takes = [roll, loop, inside, edit]

    # A loop of six passes and a quarter (beats 2 to 6 at 120 bpm), each pass's kicks moved by
    # shift(pass, beat), and `extra` (pass, sample in the pass, velocity) kicks and notes besides.
    steady = {b: b * 24000 for b in range(49)}

    def sixPasses(shift, extra=()):
        take = loopTake("loop:2:6:6", 2, 6, 6, lambda p: [((b - 2) * 24000 + shift(p, b), vel[b - 2]) for b in range(2, 6)]
                        + [(at, v) for q, at, v in extra if q == p], steady)
        return lambda takes: [take]

    # 120 bpm, 140 from beat 16: a roll from a stop at beat 18, its first kick moved by `first`
    # samples.
    faster = {b: b * 24000 if b <= 16 else 384000 + round((b - 16) * 60 / 140.0 * rate) for b in range(49)}

    def pastAFasterMark(first):
        kicks = [(faster[b] - faster[18] + (first if b == 18 else 0), vel[(b - 18) % 8]) for b in range(18, 25)]
        take = {"name": "roll:18:24", "map": faster, "spans": [(faster[18], 0, faster[24] + 600 - faster[18])], "kicks": kicks,
                "notes": [(toTicks(faster, faster[18] + f) - TICKS * 18, v) for f, v in kicks]}
        return lambda takes: [take]

    # The report of some takes, each format's audio and MIDI the same unless the take has the
    # LV2's own ("kicksL", "notesL"); Ardour running its tracks 80 samples ahead.
    def write(name, takes):
        lines = ["latency KLV2 in=0 out=80 playback=80 signal=0\n"]
        for n, take in enumerate(takes):
            lines.append("take %s\nxruns 0\n" % take["name"])
            lines += ["map %d %d\n" % kv for kv in sorted(take["map"].items())]
            if "edit" in take:
                lines.append("edit %d\n" % take["edit"])
                lines += ["newmap %d %d\n" % kv for kv in sorted(take["newmap"].items())]
            spans = take["spans"]
            for fmt in "VL":
                wav = os.path.join(d, "%s-%d%s.wav" % (name, n, fmt))
                writeWav(wav, [render(spans[-1][1] + spans[-1][2], take.get("kicks" + fmt, take["kicks"]))], rate)
                source, done = "%d%d" % (100 + n, fmt == "L"), 0
                for s, f0, length in spans:
                    lines.append("region Rec%s audio %d %d %d %s\n" % (fmt, s, f0, length, wav))
                    p0 = toTicks(take["map"], s)
                    ln = take.get("midiLength", toTicks(take["map"], s + length) - p0)
                    lines.append("region Mid%s midi %d:%d %d:%d %d:%d %s\n" % (fmt, p0 // TICKS, p0 % TICKS, done // TICKS, done % TICKS, ln // TICKS, ln % TICKS, source))
                    done += ln
                for t, v in take.get("notes" + fmt, take["notes"]):
                    lines.append("note %s %d:%d 36 %d\n" % (source, t // TICKS, t % TICKS, v))
        report = os.path.join(d, name + ".txt")
        open(report, "w").write("".join(lines))
        return report

    # A take changed (its kicks, its notes; in one format, or in both; its MIDI region's length in
    # ticks, given the take), judged alone.
    def doctored(index, kicks=None, notes=None, fmt="", midiLength=None):
        def change(takes):
            take = copy.deepcopy(takes[index])
            if kicks:
                take["kicks" + fmt] = kicks(take["kicks"])
            if notes:
                take["notes" + fmt] = notes(take["notes"])
            if midiLength:
                take["midiLength"] = midiLength(take)
            return [take]
        return change

    # The edited take's MIDI region ending 100 ticks before its last note (in the new map's
    # beats), which Ardour then drops.
    cutBeforeLast = lambda take: take["notes"][-1][0] - 100

    other = lambda v: vel[(vel.index(v) + 1) % 8]
    cases = [
        ("good", None, True),
        ("kick-a-sample-before-a-seam", doctored(1, kicks=lambda k: [(f - 1 if i == 4 else f, v) for i, (f, v) in enumerate(k)]), True),
        ("an-edited-take-with-its-notes-all-in-the-new-map", doctored(3, notes=lambda n: [
            (toTicks(after, before[b]) - toTicks(after, 288000), vel[(b - 12) % 8]) for b in range(12, 19)] + n[7:]), True),
        ("doubled-kick", doctored(1, kicks=lambda k: k + [(k[5][0] + 300, k[5][1])]), False),
        ("doubled-at-a-seam", doctored(1, kicks=lambda k: k + [(k[4][0] - 64, k[4][1])]), False),
        ("kick-started-twice-at-once", doctored(1, kicks=lambda k: [(f, v, 2 if i == 6 else 1) for i, (f, v) in enumerate(k)]), False),
        ("shifted-kick", doctored(1, kicks=lambda k: [(f + 40 if i == 4 else f, v) for i, (f, v) in enumerate(k)]), False),
        ("all-kicks-early", doctored(1, kicks=lambda k: [(max(0, f - 81), v) for f, v in k]), False),
        ("kick-missing-at-a-seam", doctored(1, kicks=lambda k: [(f, v) for i, (f, v) in enumerate(k) if i != 4]), False),
        ("midi-note-doubled", doctored(1, notes=lambda n: n + [(n[5][0] + 256, n[5][1])]), False),
        ("midi-shifted", doctored(1, notes=lambda n: [(t + 64 if i == 3 else t, v) for i, (t, v) in enumerate(n)]), False),
        ("midi-missing", doctored(1, notes=lambda n: n[:4] + n[5:]), False),
        # The LV2, told of no loop, at a seam: the kick past the loop's end (beat 6, the pattern
        # running on) in place of the loop start's, or the loop start's kick 64 samples late; not
        # a kick of another step, or both. The VST3 is told of its loop.
        ("the-lv2-plays-past-the-loop's-end-at-the-seams", doctored(1, kicks=lambda k: [(f, vel[4] if i in (4, 8) else v) for i, (f, v) in enumerate(k)],
                                                                   notes=lambda n: [(t, vel[4] if i in (4, 8) else v) for i, (t, v) in enumerate(n)], fmt="L"), True),
        ("the-lv2-plays-a-start-inside-a-step-late", doctored(2, kicks=lambda k: [(f + 80 if i in (5, 10) else f, v) for i, (f, v) in enumerate(k)],
                                                              notes=lambda n: [(t + 6 if i in (5, 10) else t, v) for i, (t, v) in enumerate(n)], fmt="L"), True),
        ("the-vst3-plays-past-the-loop's-end-at-a-seam", doctored(1, kicks=lambda k: [(f, vel[4] if i == 4 else v) for i, (f, v) in enumerate(k)],
                                                                 notes=lambda n: [(t, vel[4] if i == 4 else v) for i, (t, v) in enumerate(n)], fmt="V"), False),
        ("the-lv2-plays-another-step-at-a-seam", doctored(1, kicks=lambda k: [(f, vel[5] if i == 4 else v) for i, (f, v) in enumerate(k)],
                                                         notes=lambda n: [(t, vel[5] if i == 4 else v) for i, (t, v) in enumerate(n)], fmt="L"), False),
        ("the-lv2-plays-both-at-a-seam", doctored(1, kicks=lambda k: k + [(k[4][0] + 80, vel[4])], notes=lambda n: n + [(n[4][0] + 6, vel[4])], fmt="L"), False),
        ("the-lv2-plays-a-start-inside-a-step-too-late", doctored(2, kicks=lambda k: [(f + 100 if i == 5 else f, v) for i, (f, v) in enumerate(k)],
                                                                  notes=lambda n: [(t + 8 if i == 5 else t, v) for i, (t, v) in enumerate(n)], fmt="L"), False),
        # which step sounds
        ("a-kick-of-another-step", doctored(1, kicks=lambda k: [(f, other(v) if i == 5 else v) for i, (f, v) in enumerate(k)],
                                           notes=lambda n: [(t, other(v) if i == 5 else v) for i, (t, v) in enumerate(n)]), False),
        ("audio-of-another-step", doctored(1, kicks=lambda k: [(f, other(v) if i == 2 else v) for i, (f, v) in enumerate(k)]), False),
        ("midi-of-another-step", doctored(1, notes=lambda n: [(t, other(v) if i == 6 else v) for i, (t, v) in enumerate(n)]), False),
        ("a-pass-that-runs-on-in-the-pattern", doctored(1, kicks=lambda k: k[:4] + [(f, vel[4 + i]) for i, (f, v) in enumerate(k[4:8])] + k[8:],
                                                        notes=lambda n: n[:4] + [(t, vel[4 + i]) for i, (t, v) in enumerate(n[4:8])] + n[8:]), False),
        ("every-pass-a-step-late", doctored(1, kicks=lambda k: [(f, other(v)) for f, v in k], notes=lambda n: [(t, other(v)) for t, v in n]), False),
        ("the-start-inside-a-step-silent-at-the-seams", doctored(2, kicks=lambda k: [kv for i, kv in enumerate(k) if i not in (5, 10)],
                                                                   notes=lambda n: [tv for i, tv in enumerate(n) if i not in (5, 10)]), False),
        ("the-start-inside-a-step-on-the-beat-before", doctored(2, kicks=lambda k: [(f - 2400 if i == 5 else f, v) for i, (f, v) in enumerate(k)]), False),
        ("the-pattern-begun-again-at-a-tempo-mark", doctored(0, kicks=lambda k: k[:4] + [(f, vel[i]) for i, (f, v) in enumerate(k[4:])],
                                                             notes=lambda n: n[:4] + [(t, vel[i]) for i, (t, v) in enumerate(n[4:])]), False),
        ("the-pattern-begun-again-at-the-edit", doctored(3, kicks=lambda k: k[:7] + [(f, vel[1 + i]) for i, (f, v) in enumerate(k[7:])],
                                                         notes=lambda n: n[:7] + [(t, vel[1 + i]) for i, (t, v) in enumerate(n[7:])]), False),
        ("an-edited-take-whose-midi-region-ends-before-its-last-kick", doctored(3, notes=lambda n: n[:-1], midiLength=cutBeforeLast), True),
        ("the-same-its-last-kick-missing-in-the-audio-too", doctored(3, kicks=lambda k: k[:-1], notes=lambda n: n[:-1], midiLength=cutBeforeLast), False),
        ("the-same-a-note-missing-before-the-region's-end", doctored(3, notes=lambda n: n[:-3] + n[-2:-1], midiLength=cutBeforeLast), False),
        ("the-same-its-last-kick-of-another-step-in-the-audio", doctored(3, kicks=lambda k: k[:-1] + [(k[-1][0], other(k[-1][1]))], notes=lambda n: n[:-1],
                                                                          midiLength=cutBeforeLast), False),
        ("the-old-beats-kept-after-the-edit", doctored(3, kicks=lambda k: k[:7] + [(before[b] - 288000, vel[(b - 12) % 8]) for b in range(19, 23)],
                                                       notes=lambda n: n[:7] + [((b - 12) * TICKS, vel[(b - 12) % 8]) for b in range(19, 23)]), False),
        # A loop's later passes: each kick at one place in all of them.
        ("later-passes-alike-a-few-samples-off-the-first", sixPasses(lambda p, b: 3 if p else 0), True),
        ("passes-drifting-half-a-sample-each", sixPasses(lambda p, b: p // 2), False),
        ("one-kick-drifting-a-sample-a-pass", sixPasses(lambda p, b: p if b == 4 else 0), False),
        ("a-pass-snapping-back-with-a-doubled-kick", sixPasses(lambda p, b: p if p < 4 else 0, [(4, 34, vel[0])]), False),
        # A roll from a stop just past a faster tempo mark.
        ("a-roll-from-a-stop-past-a-faster-mark", pastAFasterMark(0), True),
        ("its-first-kick-an-output-latency-late", pastAFasterMark(80), False),
    ]
    for name, change, good in cases:
        judge("take '%s'" % name, good, ["takes", write(name, change(takes) if change else takes), str(frames), velocities])
    # An export take of a ramp, 120 to 160 bpm from beat 8 to 16 as Ardour maps it, each format
    # in a channel of its file: its kicks on the map's beats, or as changed.
    omega = (1 / 0.375 - 1 / 0.5) / 8  # per second
    ramp = {b: b * 24000 if b <= 8 else round(rate * (4 + math.log1p(0.5 * omega * (min(b, 16) - 8)) / omega)) + (b - 16) * 18000 * (b > 16)
            for b in range(41)}
    onRamp = [(ramp[b], vel[b % 8]) for b in range(25)]
    for name, kicks, good in [
            ("a-ramp-exported-on-its-beats", onRamp, True),
            ("a-ramp-with-its-last-kick-cut", onRamp[:-1] + [(ramp[24] - 5, vel[0])], True),
            ("a-ramp-played-late-through-it", [(s + (60 * (b - 8) if 8 < b <= 16 else 0), v) for b, (s, v) in enumerate(onRamp)], False),
            ("a-step-dropped-in-the-ramp", onRamp[:12] + onRamp[13:], False),
            ("the-ramp-counted-at-its-start-tempo", [(24000 * b if b <= 16 else s, v) for b, (s, v) in enumerate(onRamp)], False),
            ("a-kick-of-another-step-after-the-ramp", [(s, other(v) if b == 18 else v) for b, (s, v) in enumerate(onRamp)], False),
            # At 64 frames the LV2 hears of the ramp once a beat: its first beat's kick may lie
            # where the steady tempo before it puts it, not beyond.
            ("once-a-beat-the-first-ramp-beat-at-the-old-tempo", [(24000 * b if b == 9 else s, v) for b, (s, v) in enumerate(onRamp)], 64),
            ("once-a-beat-the-first-ramp-beat-past-the-old-tempo",
             [(24000 * b + 140 if b == 9 else s, v) for b, (s, v) in enumerate(onRamp)], False),
            ("once-a-beat-the-second-ramp-beat-at-the-old-tempo", [(s + 300 if b == 10 else s, v) for b, (s, v) in enumerate(onRamp)], False)]:
        exportFrames = 64 if name.startswith("once-a-beat") else frames
        good = bool(good)
        folder = os.path.join(d, "export-" + name)
        os.mkdir(folder)
        writeWav(os.path.join(folder, "both.wav"), [render(ramp[24], onRamp), render(ramp[24], kicks)], rate)
        report = os.path.join(d, "export-" + name + ".txt")
        open(report, "w").write("take export:0:24\nxruns 0\n" + "".join("map %d %d\n" % kv for kv in sorted(ramp.items()))
                                + "export VST3 0 %d 0 %s\nexport LV2 0 %d 1 %s\n" % (ramp[24], folder, ramp[24], folder))
        # (the VST3's channel, right in each, passes)
        judge("export take '%s'" % name, good, ["takes", report, str(exportFrames), velocities], "VST3 export:0:24: ok")
    # Exports: 20 beats from 0, the tempo 100 from beat 16; VST3 left, LV2 right.
    exportBeats = {b: before[b] for b in range(21)}
    length = before[20]
    beatList = ",".join("%d=%d" % kv for kv in exportBeats.items())
    grid = [(s, vel[b % 8]) for b, s in sorted(exportBeats.items())]
    for name, kicks, good in [
            ("good", grid, True),
            ("early-81", [(max(0, s - 81), v) for s, v in grid], False),
            ("doubled", grid + [(grid[7][0] + 1024, grid[7][1])], False),
            ("first-kick-missing", grid[1:], False),
            ("last-kick-early-and-cut", grid[:-1] + [(grid[-1][0] - 5, grid[-1][1])], True),
            ("shifted-after-the-tempo", [(s + 30 if s > 384000 else s, v) for s, v in grid], False),
            ("a-kick-of-another-step", [(s, other(v) if i == 9 else v) for i, (s, v) in enumerate(grid)], False),
            ("begun-a-step-late", [(s, other(v)) for s, v in grid], False)]:
        wav = os.path.join(d, "export-%s.wav" % name)
        writeWav(wav, [render(length, grid), render(length, kicks)], rate)
        judge("export '%s'" % name, good, ["export", wav, "VST3:0", "LV2:1", beatList, velocities])
    for what, good, ok, process, out in running:
        passed = process.wait() == 0
        out.seek(0)
        text = out.read()
        out.close()
        if passed != good or (ok and ok not in text):
            failures.append("%s %s: %s" % (what, "failed" if good else "passed", text.strip().replace("\n", " | ")[:1200]))
    shutil.rmtree(d)
    for f in failures:
        print("self-check: " + f)
    return not failures


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "takes" and len(sys.argv) == 5:
        ok = judgeTakes(sys.argv[2], int(sys.argv[3]), [int(v) for v in sys.argv[4].split()])
    elif command == "export" and len(sys.argv) >= 6:
        channels = [(a.split(":")[0], int(a.split(":")[1])) for a in sys.argv[3:-2]]
        beatMap = dict((int(k), int(v)) for k, v in (p.split("=") for p in sys.argv[-2].split(",")))
        ok = judgeExport(sys.argv[2], channels, beatMap, [int(v) for v in sys.argv[-1].split()])
    elif command == "self-check":
        ok = selfCheck()
    else:
        sys.exit(__doc__)
    sys.exit(0 if ok else 1)
