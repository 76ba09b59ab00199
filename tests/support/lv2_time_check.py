#!/usr/bin/env python3
"""lv2_time_check.py HOST BUNDLE SCENARIO DIALECT [--keep DIR]
   lv2_time_check.py --self-check

Plays the built LV2 (BUNDLE) in the host lv2_time_host (HOST) through a scenario at blocks of
256 and of 1024, and checks every kick it sends against the scenario's tempo map: each whole beat
the transport rolls over sounds once, within 2 samples of where the map puts it, with the
velocity of the step the timeline holds there (the pattern starts on the whole beat where the
transport started; the kick has a step on every quarter note, each with its own velocity).

DIALECT is how the host writes barBeat: "ardour" as Ardour 7.3 does (in meters of eighths its
fraction is half the way through the beat), "beats" as hosts that take it from JACK's BBT do
(the fraction of the meter's beat).

Rounding: the host's place is rounded to ticks (Ardour: the nearest 1/1920 of a quarter note;
"beats": down to 1/1920 of the meter's beat). Where the transport starts (on a whole beat) and at
a tempo mark (counted from where it began) no rounding enters. Where the tempo map is edited
while the host rolls, the first report after the edit is all that says where the new map's beats
lie, to its rounding: from there on the beats are expected where the map puts them moved by that
report's rounding (at most half a tick with Ardour, a tick with the others: 7.5 and 15 samples at
100 bpm and 48 kHz), then within 2 samples.

With --keep DIR the scripts and the host's output stay in DIR. --self-check tries the judging on
made-up kicks (missing, doubled, late, the wrong step) and fails if it lets one pass.
"""
import math
import os
import subprocess
import sys
import tempfile

KICK = 36
ALLOWANCE = 2  # samples
VELOCITIES = [20, 35, 50, 65, 80, 95, 110, 125]  # the kick's steps 1, 5, 9, ... 29 of 32
TICKS = 1920


class TempoMap:
    """Tempos (quarter-note beat, quarter notes a minute) and meters (bar from 0, numerator,
    denominator), each from its mark on."""

    def __init__(self, rate, tempos, meters):
        self.rate = rate
        self.tempos = sorted(tempos)
        self.meters = sorted(meters)

    def edit_tempo(self, beat, bpm):
        self.tempos = sorted([t for t in self.tempos if t[0] != beat] + [(beat, bpm)])

    def frame_of(self, beat):
        if beat < 0:
            return beat * 60.0 / self.tempos[0][1] * self.rate
        seconds = 0.0
        for i, (start, bpm) in enumerate(self.tempos):
            end = self.tempos[i + 1][0] if i + 1 < len(self.tempos) else math.inf
            if beat <= start:
                break
            seconds += (min(beat, end) - start) * 60.0 / bpm
        return seconds * self.rate

    def place_at(self, frame):
        seconds = frame / self.rate
        for i, (start, bpm) in enumerate(self.tempos):
            if i + 1 < len(self.tempos) and self.frame_of(self.tempos[i + 1][0]) <= frame:
                continue
            return start + (seconds - self.frame_of(start) / self.rate) * bpm / 60.0

    def meter_at(self, place):
        """The meter in force at a place, and the place its first bar starts."""
        start = 0.0
        for i, (bar, num, den) in enumerate(self.meters):
            if i + 1 < len(self.meters):
                next_start = start + (self.meters[i + 1][0] - bar) * num * 4.0 / den
                if next_start <= place:
                    start = next_start
                    continue
            return num, den, start

    def reported_place(self, frame, dialect):
        """The place the host's report says, read right: rounded as the host rounds it."""
        place = self.place_at(frame)
        if dialect == "ardour":
            return round(place * TICKS) / TICKS
        num, den, start = self.meter_at(place)
        beats = (place - start) * den / 4.0
        return start + math.floor(beats * TICKS + 1e-6) / TICKS * 4.0 / den


class Transport:
    """A scenario's script for the host and the kicks it should bring."""

    def __init__(self, rate, tempos, meters, block, dialect):
        self.map = TempoMap(rate, tempos, meters)
        self.block, self.dialect = block, dialect
        self.lines = ["rate %d" % rate, "barbeat " + dialect]
        self.lines += ["tempo %d %r" % t for t in self.map.tempos]
        self.lines += ["meter %d %d %d" % m for m in self.map.meters]
        self.lines.append("state {state}")
        self.frame = 0
        self.anchor = None  # the whole beat where the transport started
        self.offset = 0.0   # the beats' move by the rounding of a report after an edit
        self.remapped = False
        self.expected = []  # (frame, velocity, beat)

    def stand_at(self, beat):
        self.frame = round(self.map.frame_of(beat))
        assert self.map.place_at(self.frame) == beat, "a start on a whole beat's own sample"
        self.lines.append("stand %d %d %d" % (self.frame, 4 * self.block, self.block))
        self.anchor = beat

    def roll_until(self, beat):
        """Rolls on in whole blocks to the first block's end at or past the beat."""
        end = self.map.frame_of(beat)
        samples = math.ceil((end - self.frame) / self.block) * self.block
        if self.remapped:
            self.offset = self.map.place_at(self.frame) - self.map.reported_place(self.frame, self.dialect)
            self.remapped = False
        first = max(self.anchor, math.floor(self.map.place_at(self.frame) - self.offset) - 1)
        for b in range(first, math.ceil(beat) + 2):
            at = self.map.frame_of(b + self.offset)
            if self.frame <= at < self.frame + samples:
                self.expected.append((at, VELOCITIES[(b - self.anchor) % 8], b))
        self.lines.append("roll + %d %d" % (samples, self.block))
        self.frame += samples

    def edit_tempo(self, beat, bpm):
        """The tempo from a mark changed while rolling: the frames run on, the beats are the new map's."""
        self.map.edit_tempo(beat, bpm)
        self.lines.append("tempo %d %r" % (beat, bpm))
        self.remapped = True


def second_tempo_in_six_eight(block, dialect):
    """6/8 at 120 bpm with 240 from quarter-note beat 30, 44.1 kHz, rolled from 0 past beat 40:
    the run holding the mark says 120, the next ones 240."""
    t = Transport(44100, [(0, 120.0), (30, 240.0)], [(0, 6, 8)], block, dialect)
    t.stand_at(0)
    t.roll_until(40.5)
    return t


def first_tempo_edited_while_rolling(block, dialect):
    """120 bpm with 100 from beat 16, rolled from beat 12; two seconds after beat 16 the first tempo
    becomes 140 (the mark keeps its beat): the frames run on, bar and barBeat jump to the new map's
    (beat 19.3 becomes 21.2), and the pattern goes on from there on the new beats."""
    t = Transport(48000, [(0, 120.0), (16, 100.0)], [(0, 4, 4)], block, dialect)
    t.stand_at(12)
    t.roll_until(16 + 2 * 100 / 60.0)
    t.edit_tempo(0, 140.0)
    t.roll_until(t.map.place_at(t.frame) + 4 * 100 / 60.0)
    return t


def meter_changes_while_rolling(block, dialect):
    """Two bars of 4/4, two of 7/8 (their second starts between quarter notes), then 4/4, at
    120 bpm, 48 kHz, rolled from 0 to past beat 22: the quarter notes run on through the bar lines."""
    t = Transport(48000, [(0, 120.0)], [(0, 4, 4), (2, 7, 8), (4, 4, 4)], block, dialect)
    t.stand_at(0)
    t.roll_until(22.5)
    return t


SCENARIOS = {
    "second-tempo-in-6/8": second_tempo_in_six_eight,
    "first-tempo-edited-while-rolling": first_tempo_edited_while_rolling,
    "meter-changes-while-rolling": meter_changes_while_rolling,
}


def state_json():
    steps = ", ".join('{"index": %d, "active": true, "velocity": %d.0}' % (4 * i, v) for i, v in enumerate(VELOCITIES))
    return ('{"version": 1, "isPlaying": false, "midiOnlyMode": false, "tracks": [{"numSteps": 32, "steps": [%s]}, '
            '{}, {}, {}, {}, {}, {}]}' % steps)


def judge(expected, notes):
    """The problems of the notes (frame, note, velocity) against the expected kicks (frame,
    velocity, beat): one line each, none when they agree."""
    problems = []
    kicks = [n for n in notes if n[1] == KICK]
    problems += ["a note %d (velocity %d) at %d: only the kick has steps" % (n[1], n[2], n[0]) for n in notes if n[1] != KICK]
    used = set()
    for at, velocity, beat in expected:
        near = [i for i, k in enumerate(kicks) if i not in used and abs(k[0] - at) <= ALLOWANCE]
        if not near:
            closest = min(kicks, key=lambda k: abs(k[0] - at), default=None)
            problems.append("beat %g (sample %.2f, velocity %d): no kick within %d samples%s"
                            % (beat, at, velocity, ALLOWANCE,
                               "" if closest is None else "; the nearest at %d (velocity %d)" % (closest[0], closest[2])))
            continue
        used.add(near[0])
        kick = kicks[near[0]]
        if kick[2] != velocity:
            step = VELOCITIES.index(kick[2]) * 4 + 1 if kick[2] in VELOCITIES else None
            problems.append("beat %g (sample %.2f): velocity %d (step %s), the timeline holds step %d (velocity %d)"
                            % (beat, at, kick[2], step, VELOCITIES.index(velocity) * 4 + 1, velocity))
    problems += ["a kick at %d (velocity %d) on no beat of the map, or a second one" % (k[0], k[2])
                 for i, k in enumerate(kicks) if i not in used]
    return problems


def run(host, bundle, scenario, dialect, keep):
    folder = keep or tempfile.mkdtemp(prefix="lv2-time-check-")
    os.makedirs(folder, exist_ok=True)
    state = os.path.join(folder, "state.json")
    with open(state, "w") as f:
        f.write(state_json())
    failed = False
    for block in (256, 1024):
        t = SCENARIOS[scenario](block, dialect)
        script = os.path.join(folder, "%s-%s-%d.txt" % (scenario.replace("/", "_"), dialect, block))
        with open(script, "w") as f:
            f.write("\n".join(line.format(state=state) for line in t.lines) + "\n")
        done = subprocess.run([host, bundle, script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=120)
        if keep:
            with open(script[:-4] + ".out", "w") as f:
                f.write(done.stdout)
        if done.returncode != 0:
            print("blocks of %d: the host failed (%d): %s" % (block, done.returncode, done.stderr.strip()[-2000:]))
            failed = True
            continue
        notes = [tuple(int(x) for x in line.split()[1:]) for line in done.stdout.splitlines() if line.startswith("on ")]
        problems = judge(t.expected, notes)
        print("%s, barBeat as %s, blocks of %d: %d kicks expected, %d notes sent%s"
              % (scenario, dialect, block, len(t.expected), len(notes), ": right" if not problems else ""))
        for p in problems[:24]:
            print("  " + p)
        if len(problems) > 24:
            print("  ... %d problems in all" % len(problems))
        failed = failed or bool(problems)
    if not keep:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)
    return not failed


def self_check():
    """The judge on made-up kicks: the exact ones pass; each fault is caught."""
    expected = [(1000.0, 20, 0), (23050.5, 35, 1), (45100.0, 50, 2)]
    right = [(1000, KICK, 20), (23052, KICK, 35), (45098, KICK, 50)]
    cases = {
        "exact (2 samples off at most)": (right, True),
        "a kick missing": (right[:2], False),
        "a kick doubled": (right + [(45099, KICK, 50)], False),
        "a kick 3 samples late": ([right[0], (23054, KICK, 35), right[2]], False),
        "the wrong step": ([right[0], (23051, KICK, 50), right[2]], False),
        "a kick off the beats": (right + [(34000, KICK, 65)], False),
        "another note": (right + [(1000, 38, 100)], False),
    }
    ok = True
    for name, (notes, passes) in cases.items():
        if (not judge(expected, notes)) != passes:
            print("self-check: %s was judged %s" % (name, "wrong" if passes else "right"))
            ok = False
    # A remapped scenario's expectations: the beats of the new map, none before the edit's place.
    t = first_tempo_edited_while_rolling(1024, "ardour")
    beats = [b for _, _, b in t.expected]
    if beats != list(range(12, 20)) + list(range(22, 28)) or abs(t.offset) * TICKS > 0.5:
        print("self-check: the edited scenario expects beats %s (the report's rounding %g ticks)" % (beats, t.offset * TICKS))
        ok = False
    print("self-check: " + ("ok" if ok else "failed"))
    return ok


def main(argv):
    if argv[1:] == ["--self-check"]:
        return 0 if self_check() else 1
    keep = None
    if len(argv) == 7 and argv[5] == "--keep":
        keep = argv[6]
        argv = argv[:5]
    if len(argv) != 5 or argv[3] not in SCENARIOS or argv[4] not in ("ardour", "beats"):
        print(__doc__.strip().split("\n\n")[0])
        print("SCENARIO: " + ", ".join(SCENARIOS))
        return 2
    return 0 if run(argv[1], argv[2], argv[3], argv[4], keep) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
