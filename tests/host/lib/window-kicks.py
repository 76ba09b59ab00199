#!/usr/bin/env python3
"""window-kicks.py: judges kicks that Ardour recorded or exported from a plug-in whose kick plays
on every beat, against the beats of Ardour's own tempo map.

  window-kicks.py takes REPORT FRAMES
      REPORT as window-takes.lua writes it (takes, their regions on the capture tracks "RecV",
      "RecL" (audio) and "MidV", "MidL" (MIDI), the notes of the MIDI sources, the map of whole
      beats to samples). For each take and format (V: VST3, L: LV2) every whole beat inside the
      recorded passes must hold one kick in the audio and one note in the MIDI, each within
      TOLERANCE samples of the beat, and nothing else; a beat within 2 x FRAMES + TOLERANCE of a
      take's end (where the transport stopped) may sound or not.
  window-kicks.py export WAV FORMAT:CHANNEL... MAP
      WAV as the Export dialog writes it (float, its first sample the session range's start, 0);
      MAP "BEAT=SAMPLE,..." the beats of the range, its end the last. Each named channel must hold
      one kick on every beat of MAP and nothing else (on its end one may sound or not).
  window-kicks.py self-check
      the judgements on made-up takes and exports: they must pass the right ones and fail each
      doctored one (a doubled kick, a shifted kick, a kick missing, MIDI off the audio).

A kick's onset is where the sound turns sharply (the second difference of the samples reaches
ONSET after none for GAP samples); a kick started twice at once shows as a peak out of line with
the others (PEAK_SPREAD). Prints one line per judged part; exits 1 when any part fails."""
import math, os, struct, sys, tempfile

TOLERANCE = 16       # samples: Ardour's note ticks (1/1920 beat) and the voice's own start
ONSET = 0.005
GAP = 8
PEAK_WINDOW = 600
PEAK_SPREAD = 0.15   # a kick's peak differs from the median by at most this part of it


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
    """Onsets in x[first:last] (indices into x) and each one's peak."""
    turns = [i for i in range(first, min(2, last)) if abs(x[i] - 2 * (x[i - 1] if i else 0.0)) >= ONSET]
    turns += [i for i in range(max(first, 2), last) if abs(x[i] - 2 * x[i - 1] + x[i - 2]) >= ONSET]
    found = [t for n, t in enumerate(turns) if n == 0 or t - turns[n - 1] > GAP]
    return [(i, max(map(abs, x[i:i + PEAK_WINDOW]), default=0.0)) for i in found]


def match(due, got, lo, hi):
    """due: (sample, name) of each beat; got: onset samples, in the same count. Beats in [lo, hi)
    must each have one onset within TOLERANCE and every onset from lo on a beat; a beat at or
    after hi may have one. Returns the problems (empty when right) and each named beat's offset."""
    problems, offsets, used = [], {}, set()
    for d, name in due:
        near = [g for g in got if abs(g - d) <= TOLERANCE]
        if d < lo:
            continue
        if d < hi and len(near) != 1:
            problems.append("%s: %s" % (name, "no kick" if not near else "%d kicks %s" % (len(near), [g - d for g in near])))
        if near:
            offsets[name] = near[0] - d
        used.update(near)
    extra = [g for g in got if g not in used and lo - TOLERANCE <= g]
    if extra:
        problems.append("kicks off the beats, at samples %s of the take" % ", ".join(
            "%d (%+d from %s)" % ((g,) + min(((g - d, n) for d, n in due), key=lambda o: abs(o[0])) if due else (g, 0, "-")) for g in extra[:8]))
    return problems, offsets


def peaksProblems(peaks):
    if len(peaks) < 2:
        return []
    median = sorted(p for _, p in peaks)[len(peaks) // 2]
    odd = [(t, round(p, 3)) for t, p in peaks if abs(p - median) > PEAK_SPREAD * median]
    return ["kicks louder or softer than the others (median peak %.3f): %s" % (median, odd[:6])] if odd else []


def ticks(text):
    beats, t = text.split(":")
    return int(beats) * 1920 + int(t)


class Map:
    def __init__(self, beats):
        self.beats = beats  # whole beat -> sample

    def sample(self, tick):
        whole, part = divmod(tick, 1920)
        a, b = self.beats[whole], self.beats[whole + 1]
        return a + (b - a) * part / 1920.0

    def due(self, first, last):
        """Whole beats' samples in [first, last)."""
        return [s for s in sorted(self.beats.values()) if first <= s < last]


def judgeTakes(report, frames):
    takes, notes, beats, take = [], {}, {}, None
    for line in open(report):
        f = line.split()
        if not f:
            continue
        if f[0] == "take":
            take = {"name": f[1], "regions": [], "xruns": None}
            takes.append(take)
        elif f[0] == "xruns":
            take["xruns"] = int(f[1])
        elif f[0] == "region":
            take["regions"].append(f[1:])
        elif f[0] == "note":
            notes.setdefault(f[1], []).append((ticks(f[2]), int(f[3]), int(f[4])))
        elif f[0] == "map":
            beats[int(f[1])] = int(f[2])
    tempo = Map(beats)
    margin = 2 * frames + TOLERANCE
    ok = True
    for take in takes:
        for fmt in "VL":
            audio = [r for r in take["regions"] if r[0] == "Rec" + fmt and r[1] == "audio"]
            midi = [r for r in take["regions"] if r[0] == "Mid" + fmt and r[1] == "midi"]
            problems, kicks, offsetsA, offsetsM = [], 0, {}, {}
            if not audio or not midi:
                problems.append("nothing recorded (%d audio, %d MIDI regions)" % (len(audio), len(midi)))
            # Each region a pass: [position, position + length) of the timeline from [start,
            # start + length) of the take (audio: samples of its file; MIDI: beats of its
            # source). Beats are placed in the take's own count, so that a kick a sample before
            # a seam still belongs to the beat after it.
            due = []
            audio.sort(key=lambda r: int(r[3]))
            for n, r in enumerate(audio):
                position, start, length = int(r[2]), int(r[3]), int(r[4])
                due += [(start + b - position, "pass %d, beat at %d" % (n + 1, b)) for b in tempo.due(position, position + length)]
            peaks, offsetsA = [], {}
            if audio:
                path = audio[0][5]
                x = readWav(path)[0][0]
                first, end = int(audio[0][3]), int(audio[-1][3]) + int(audio[-1][4])
                found = onsets(x, first, min(end, len(x)))
                p, offsetsA = match(due, [i for i, _ in found], first, end - margin)
                problems += ["audio: " + q for q in p]
                problems += ["audio: " + q for q in peaksProblems([f for f in found if f[0] < min(end - margin, len(x) - PEAK_WINDOW)])]
                kicks = len([d for d, _ in due if d < end - margin])
            # MIDI: each pass counted in samples from the take's start.
            dueM, got, at = [], [], 0.0
            midi.sort(key=lambda r: ticks(r[3]))
            for n, r in enumerate(midi):
                position, start, length, source = ticks(r[2]), ticks(r[3]), ticks(r[4]), r[5]
                first, stop = tempo.sample(position), tempo.sample(position + length)
                dueM += [(at + b - first, "pass %d, beat at %d" % (n + 1, b)) for b in tempo.due(first, stop)]
                got += [at + tempo.sample(position + t - start) - first for t, note, v in notes.get(source, [])
                        if note == 36 and start <= t < start + length]
                at += stop - first
            p, offsetsM = match(dueM, got, 0, at - margin)
            problems += ["MIDI: " + q for q in p]
            # Audio and MIDI: the same beats, in the same place.
            apart = [(n, offsetsA[n], offsetsM.get(n)) for n in offsetsA if offsetsM.get(n) is None or abs(offsetsA[n] - offsetsM[n]) > TOLERANCE]
            apart += [(n, None, offsetsM[n]) for n in offsetsM if n not in offsetsA]
            if apart:
                problems.append("audio and MIDI apart (beat, audio, MIDI offset): %s" % apart[:6])
            spread = lambda o: "%+d..%+d" % (min(o.values()), max(o.values())) if o else "-"
            name = "%s %s" % ("VST3" if fmt == "V" else "LV2", take["name"])
            if problems:
                ok = False
                print("%s: FAILED (%d beats due; audio %s, MIDI %s samples from the beats): %s" % (
                    name, kicks, spread(offsetsA), spread(offsetsM), "; ".join(problems)))
            else:
                print("%s: ok, %d kicks once on their beats (audio %s, MIDI %s samples)" % (
                    name, kicks, spread(offsetsA), spread(offsetsM)))
    if not takes:
        print("no takes in the report")
        ok = False
    return ok


def judgeExport(path, channels, beatMap):
    data, rate = readWav(path)
    tempo = sorted(beatMap.values())
    ok = True
    for name, c in channels:
        x = data[c]
        if len(x) < tempo[-2]:
            print("%s: the export ends at %d, before its last beats (%s)" % (name, len(x), tempo[-2:]))
            ok = False
            continue
        found = onsets(x, 0, len(x))
        got = [i for i, _ in found]
        problems, offsets = match([(t, "beat %d" % b) for b, t in sorted(beatMap.items())], got, 0, len(x) - TOLERANCE)
        problems += peaksProblems([f for f in found if f[0] < len(x) - PEAK_WINDOW])  # whole kicks only
        spread = "%+d..%+d" % (min(offsets.values()), max(offsets.values())) if offsets else "-"
        if problems:
            ok = False
            print("%s: FAILED (%d beats, %s samples from them): %s" % (name, len(tempo), spread, "; ".join(problems)))
        else:
            print("%s: ok, %d kicks once on their beats (%s samples)" % (name, len(tempo), spread))
    return ok


# Made-up takes: a voice that starts at once and falls (as the plug-in's kick does).
VOICE = [0.7 * math.cos(2 * math.pi * (60 * i + 300 * (1 - math.exp(-i / 400.0))) / 48000) * (1 - i / 6000.0) ** 2 for i in range(6000)]


def render(length, kicks):
    x = [0.0] * length
    for k, gain in kicks:
        a, b = max(k, 0), min(k + len(VOICE), length)
        if a < b:
            x[a:b] = [u + gain * v for u, v in zip(x[a:b], VOICE[a - k:b - k])]
    return x


def selfCheck():
    d = tempfile.mkdtemp()
    rate, frames = 48000, 256
    beats = {b: b * 24000 if b <= 16 else 384000 + (b - 16) * 28800 for b in range(41)}
    mapLines = "".join("map %d %d\n" % (b, s) for b, s in beats.items())
    failures = []

    def take(name, roll, loop, audioKicks=None, midiKicks=None):
        """A roll from beat roll[0] to sample roll[1], and a loop of beats loop[0]..loop[1] twice
        and a quarter; audioKicks/midiKicks: functions (list of timeline samples) -> list of
        (timeline sample, gain) (audio) or timeline samples (MIDI)."""
        lines = []
        for tn, (kind, first, count) in enumerate([("roll:12:20", roll, 1), ("loop:2:6:2", loop, 3)]):
            lines.append("take %s\nxruns 0\n" % kind)
            start = beats[first[0]]
            if kind.startswith("roll"):
                spans = [(start, 0, first[1] - start)]
            else:
                length = beats[first[1]] - start
                spans = [(start, p * length, length) for p in range(2)] + [(start, 2 * length, length // 4)]
            fileLength = spans[-1][1] + spans[-1][2]
            timeline = [(s + i, f0 + i) for s, f0, n in spans for i in (0,)]
            due = []
            for s, f0, n in spans:
                due += [(b, b - s + f0) for b in sorted(beats.values()) if s <= b < s + n]
            # the kicks at their file places (a beat's sample -> the file's)
            kicks = [(f, 1.0) for _, f in due]
            if audioKicks and tn == 1:
                kicks = audioKicks(kicks)
            wav = os.path.join(d, "%s-%d.wav" % (name, tn))
            writeWav(wav, [render(fileLength, kicks)], rate)
            for s, f0, n in spans:
                lines.append("region RecV audio %d %d %d %s\n" % (s, f0, n, wav))
                lines.append("region RecL audio %d %d %d %s\n" % (s, f0, n, wav))
            # MIDI: the source from the take's start, in ticks; samples -> ticks by the map
            def toTicks(sample):
                for b in range(40):
                    if beats[b] <= sample < beats[b + 1]:
                        return b * 1920 + round((sample - beats[b]) * 1920 / (beats[b + 1] - beats[b]))
            origin = toTicks(start)
            notes = [f for _, f in due]
            if midiKicks and tn == 1:
                notes = midiKicks(notes)
            src = str(100 + tn)
            for s, f0, n in spans:
                p0 = toTicks(s)
                st = toTicks(s + f0) - p0 if f0 else 0
                ln = toTicks(s + n) - p0
                lines.append("region MidV midi %d:%d %d:%d %d:%d %s\n" % (p0 // 1920, p0 % 1920, st // 1920, st % 1920, ln // 1920, ln % 1920, src))
                lines.append("region MidL midi %d:%d %d:%d %d:%d %s\n" % (p0 // 1920, p0 % 1920, st // 1920, st % 1920, ln // 1920, ln % 1920, src))
            for f in notes:
                t = toTicks(start + f) - origin
                lines.append("note %s %d:%d 36 100\n" % (src, t // 1920, t % 1920))
        report = os.path.join(d, name + ".txt")
        open(report, "w").write("".join(lines) + mapLines)
        return report

    roll, loop = (12, 480000), (2, 6)
    cases = [
        ("good", None, None, True),
        ("kick-a-sample-before-a-seam", lambda k: [(f - 1 if i == 4 else f, g) for i, (f, g) in enumerate(k)], None, True),
        ("doubled-kick", lambda k: k + [(k[5][0] + 300, 1.0)], None, False),
        ("doubled-at-a-seam", lambda k: k + [(k[4][0] - 64, 1.0)], None, False),
        ("kick-started-twice-at-once", lambda k: [(f, 2.0 if i == 6 else g) for i, (f, g) in enumerate(k)], None, False),
        ("shifted-kick", lambda k: [(f + 40 if i == 4 else f, g) for i, (f, g) in enumerate(k)], None, False),
        ("all-kicks-early", lambda k: [(max(0, f - 81), g) for f, g in k], None, False),
        ("kick-missing-at-a-seam", lambda k: [(f, g) for i, (f, g) in enumerate(k) if i != 4], None, False),
        ("midi-note-doubled", None, lambda n: n + [n[5] + 256], False),
        ("midi-shifted", None, lambda n: [f + 64 if i == 3 else f for i, f in enumerate(n)], False),
        ("midi-missing", None, lambda n: n[:4] + n[5:], False),
    ]
    for name, a, m, good in cases:
        report = take(name, roll, loop, a, m)
        out = os.popen("%s %s takes %s %d" % (sys.executable, os.path.abspath(__file__), report, frames))
        text, passed = out.read(), out.close() is None
        if passed != good:
            failures.append("take '%s' %s: %s" % (name, "failed" if good else "passed", text.strip().replace("\n", " | ")[:600]))
    # Exports: 20 beats from 0, the tempo 100 from beat 16; VST3 left, LV2 right.
    exportBeats = {b: beats[b] for b in range(21)}
    length = beats[20]
    beatList = ",".join("%d=%d" % kv for kv in exportBeats.items())
    grid = [(s, 1.0) for s in exportBeats.values()]
    for name, kicks, good in [
            ("good", grid, True),
            ("early-81", [(max(0, s - 81), g) for s, g in grid], False),
            ("doubled", grid + [(grid[7][0] + 1024, 1.0)], False),
            ("first-kick-missing", grid[1:], False),
            ("last-kick-early-and-cut", grid[:-1] + [(grid[-1][0] - 5, 1.0)], True),
            ("shifted-after-the-tempo", [(s + 30 if s > 384000 else s, g) for s, g in grid], False)]:
        wav = os.path.join(d, "export-%s.wav" % name)
        writeWav(wav, [render(length, grid), render(length, kicks)], rate)
        out = os.popen("%s %s export %s VST3:0 LV2:1 %s" % (sys.executable, os.path.abspath(__file__), wav, beatList))
        text, passed = out.read(), out.close() is None
        if passed != good:
            failures.append("export '%s' %s: %s" % (name, "failed" if good else "passed", text.strip().replace("\n", " | ")))
    for f in os.listdir(d):
        os.remove(os.path.join(d, f))
    os.rmdir(d)
    for f in failures:
        print("self-check: " + f)
    return not failures


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "takes":
        ok = judgeTakes(sys.argv[2], int(sys.argv[3]))
    elif command == "export":
        channels = [(a.split(":")[0], int(a.split(":")[1])) for a in sys.argv[3:-1]]
        beatMap = dict((int(k), int(v)) for k, v in (p.split("=") for p in sys.argv[-1].split(",")))
        ok = judgeExport(sys.argv[2], channels, beatMap)
    elif command == "self-check":
        ok = selfCheck()
    else:
        sys.exit(__doc__)
    sys.exit(0 if ok else 1)
