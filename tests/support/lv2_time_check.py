#!/usr/bin/env python3
"""lv2_time_check.py HOST BUNDLE SCENARIO DIALECT [--keep DIR]
   lv2_time_check.py --self-check

Plays the built LV2 (BUNDLE) in the host lv2_time_host (HOST) through a scenario at blocks of
256 and of 1024 (some scenarios: other sizes), and checks every kick it sends against the
scenario's tempo map: each whole beat the transport rolls over sounds once, within 2 samples of
where the map puts it, with the velocity of the step the timeline holds there (the pattern starts
on the whole beat where the transport starts, or on the one before where it starts between
beats; the kick has a step on every quarter note, each with its own velocity).

DIALECT is how the host writes its place: "ardour" as Ardour 7.3 does (in meters of eighths
barBeat's fraction is half the way through the beat), "beats" as hosts that take it from JACK's
BBT do (the fraction of the meter's beat), "qtractor" as Qtractor 0.9.31 does (one position a
beat of the meter; time:beat the beat within the bar counted from 1, barBeat the beats before
the bar: neither is what the time extension says, and the frame places it), "quarters" as JUCE's
own LV2 hosting does (time:beat in quarter notes beside barBeat in quarter notes since the bar's
start), "count" as the time extension defines time:beat (the meter's beats since the song's
start) beside barBeat; these two exact. A scenario names the dialects it is played in.

Rounding: the host's place is rounded to ticks (Ardour: the nearest 1/1920 of a quarter note;
"beats": down to 1/1920 of the meter's beat). Where the transport starts (on a whole beat) and at
a tempo mark (counted from where it began) no rounding enters. Where the tempo map is edited
while the host rolls, the first report after the edit is all that says where the new map's beats
lie, to its rounding: from there on the beats are expected where the map puts them moved by that
report's rounding (at most half a tick with Ardour, a tick with the others: 7.5 and 15 samples at
100 bpm and 48 kHz), then within 2 samples. In a tempo ramp, where the position's
beatsPerMinute stays the ramp's first tempo and only the place follows the ramp, and after it, a
kick may be off by as much as one tick of the place's rounding.

With --keep DIR the scripts and the host's output stay in DIR. --self-check tries the judging on
made-up kicks (missing, doubled, late, the wrong step, one past its own allowance) and the
expectations of scenarios (after a tempo edit, in a ramp, after a start between beats, after a
stand), and fails if it lets one pass or expects wrongly.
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
TOLERANCE = 1.0 / 64  # beats: a place this close to a whole beat lies on it


def whole_beat_of(place):
    """The whole beat where a pattern started at a place begins: the nearest one within the
    tolerance, else the one before."""
    nearest = round(place)
    return nearest if abs(place - nearest) <= TOLERANCE else math.floor(place)


class TempoMap:
    """Tempos (quarter-note beat, quarter notes a minute[, "ramp"]) and meters (bar from 0,
    numerator, denominator), each from its mark on. A ramped tempo runs to the next mark's,
    linear in quarter notes."""

    def __init__(self, rate, tempos, meters):
        self.rate = rate
        self.tempos = sorted(tuple(t) + (False,) * (3 - len(t)) for t in tempos)
        self.meters = sorted(meters)

    def edit_tempo(self, beat, bpm):
        self.tempos = sorted([t for t in self.tempos if t[0] != beat] + [(beat, bpm, False)])

    def ramp_of(self, i):
        """Beats per minute a quarter note of mark i's ramp (0: it holds)."""
        if not self.tempos[i][2] or i + 1 >= len(self.tempos):
            return 0.0
        return (self.tempos[i + 1][1] - self.tempos[i][1]) / (self.tempos[i + 1][0] - self.tempos[i][0])

    def seconds_into(self, i, quarters):
        bpm, ramp = self.tempos[i][1], self.ramp_of(i)
        return quarters * 60.0 / bpm if ramp == 0 else 60.0 * math.log1p(ramp * quarters / bpm) / ramp

    def quarters_into(self, i, seconds):
        bpm, ramp = self.tempos[i][1], self.ramp_of(i)
        return seconds * bpm / 60.0 if ramp == 0 else bpm * math.expm1(ramp * seconds / 60.0) / ramp

    def bpm_at(self, place):
        """The tempo the map runs at a place (in a ramp: where the ramp is)."""
        i = max(j for j, t in enumerate(self.tempos) if t[0] <= max(place, 0))
        return self.tempos[i][1] + self.ramp_of(i) * (place - self.tempos[i][0])

    def frame_of(self, beat):
        if beat < 0:
            return beat * 60.0 / self.tempos[0][1] * self.rate
        seconds = 0.0
        for i, (start, bpm, _) in enumerate(self.tempos):
            end = self.tempos[i + 1][0] if i + 1 < len(self.tempos) else math.inf
            if beat <= start:
                break
            seconds += self.seconds_into(i, min(beat, end) - start)
        return seconds * self.rate

    def place_at(self, frame):
        seconds = frame / self.rate
        for i, (start, bpm, _) in enumerate(self.tempos):
            if i + 1 < len(self.tempos) and self.frame_of(self.tempos[i + 1][0]) <= frame:
                continue
            return start + self.quarters_into(i, seconds - self.frame_of(start) / self.rate)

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
        if dialect in ("quarters", "count"):
            return place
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
        self.lines += ["tempo %d %r%s" % (b, bpm, " ramp" if ramp else "") for b, bpm, ramp in self.map.tempos]
        if dialect == "qtractor":
            self.lines.append("positions beat")
        self.lines += ["meter %d %d %d" % m for m in self.map.meters]
        self.lines.append("state {state}")
        self.frame = 0
        self.anchor = None  # the whole beat where the transport started
        self.offset = 0.0   # the beats' move by the rounding of a report after an edit
        self.remapped = False
        self.expected = []  # (frame, velocity, beat, allowance)
        self.ramp_allowance = False  # from a ramp's start on, a tick of the place's rounding

    def stand_at(self, beat):
        self.frame = round(self.map.frame_of(beat))
        assert self.map.place_at(self.frame) == beat, "a start on a whole beat's own sample"
        self.lines.append("stand %d %d %d" % (self.frame, 4 * self.block, self.block))
        self.anchor = beat

    def start_after_run_up(self, rest, gap):
        """Stopped at the place `rest`, then a call that runs up to it (ending 64 samples before
        the place where the host rested, as Ardour's window does at 256 frames), then calls from
        `gap` samples past where it ended on: the host begins where that call starts."""
        at = round(self.map.frame_of(rest))
        short = 64
        self.lines.append("stand %d %d %d" % (at, 4 * self.block, self.block))
        self.lines.append("roll %d %d %d" % (at - self.block - short, self.block, self.block))
        self.frame = at - short + gap
        self.lines.append("roll %d 0 %d" % (self.frame, self.block))
        self.anchor = whole_beat_of(self.map.place_at(self.frame))

    def stop(self):
        """Stopped where the last call ended."""
        self.lines.append("stand %d %d %d" % (self.frame, 4 * self.block, self.block))

    def hold(self, calls):
        """Calls that say they play, all at the place where the last one ended."""
        self.lines.append("hold %d %d %d" % (self.frame, calls * self.block, self.block))

    def roll_until(self, beat, exactly=False):
        """Rolls on in whole blocks to the first block's end at or past the beat (exactly: to
        the beat's own sample, the last call shorter)."""
        end = self.map.frame_of(beat)
        samples = round(end) - self.frame if exactly else math.ceil((end - self.frame) / self.block) * self.block
        if self.remapped:
            self.offset = self.map.place_at(self.frame) - self.map.reported_place(self.frame, self.dialect)
            self.remapped = False
        first = max(self.anchor, math.floor(self.map.place_at(self.frame) - self.offset) - 1)
        for b in range(first, math.ceil(beat) + 2):
            at = self.map.frame_of(b + self.offset)
            if self.frame <= at < self.frame + samples:
                allowance = ALLOWANCE
                # In a ramp the host's place is only as exact as its rounding, and after it the
                # place where its beats lie is known to that rounding (as after a tempo edit).
                if self.ramp_allowance and any(t[2] and t[0] <= b for t in self.map.tempos[:-1]):
                    allowance = max(ALLOWANCE, self.map.rate * 60.0 / self.map.bpm_at(b) / TICKS)
                self.expected.append((at, VELOCITIES[(b - self.anchor) % 8], b, allowance))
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


def qtractor_in(num, den):
    def scenario(block, dialect):
        """A song in NUM/DEN at 100 bpm, 44.1 kHz, rolled from 0 past beat 20, as Qtractor sends
        its place (its fields in meters of eighths once said every hit from the second bar on
        was half a beat early)."""
        t = Transport(44100, [(0, 100.0)], [(0, num, den)], block, dialect)
        t.stand_at(0)
        t.roll_until(20.5)
        return t
    return scenario


def tempo_and_meter_on_one_bar(bpm, num, den):
    def scenario(block, dialect):
        """4/4 at 120, then NUM/DEN at BPM from bar 4 (quarter note 16), 44.1 kHz, rolled from 0
        past beat 34: both change in the same call."""
        t = Transport(44100, [(0, 120.0), (16, bpm)], [(0, 4, 4), (4, num, den)], block, dialect)
        t.stand_at(0)
        t.roll_until(34.5)
        return t
    return scenario


def ramp_as_ardour_sends_it(block, dialect):
    """4/4, 120 bpm, ramping from quarter note 8 to 160 at 16, 48 kHz, rolled from beat 4 past 22:
    the place follows the ramp, beatsPerMinute says 120 through it and 160 after it."""
    t = Transport(48000, [(0, 120.0), (8, 120.0, True), (16, 160.0)], [(0, 4, 4)], block, dialect)
    t.ramp_allowance = True
    t.stand_at(4)
    t.roll_until(22.5)
    return t


def meters_then_a_tempo_mark(meters, mark):
    def scenario(block, dialect):
        """Meters (bar, numerator, denominator) at 120 bpm, then 140 from quarter note MARK, 48 kHz,
        rolled from 0 to 12 beats past the mark: a host placed by its frame and bar."""
        t = Transport(48000, [(0, 120.0), (mark, 140.0)], meters, block, dialect)
        t.stand_at(0)
        t.roll_until(mark + 12.5)
        return t
    return scenario


def run_up_with_a_gap(block, dialect):
    """120 bpm, 48 kHz: stopped at beat 6.5, a call runs up to there, the next starts 64 samples
    past where it ended; rolled past beat 14, stopped, then stopped at beat 20.25 and the same
    with 200 samples, rolled past beat 27. Each start between beats begins on the beat before it."""
    t = Transport(48000, [(0, 120.0)], [(0, 4, 4)], block, dialect)
    t.start_after_run_up(6.5, 64)
    t.roll_until(14.5)
    t.stop()
    t.start_after_run_up(20.25, 200)
    t.roll_until(27.5)
    return t


def standing_off_the_beat(block, dialect):
    """120 bpm, 48 kHz, a host that sends a position once a beat and where it does not run on:
    rolled from 0 to beat 2.5, 300 calls there that say they play, then rolled on past beat 8."""
    t = Transport(48000, [(0, 120.0)], [(0, 4, 4)], block, dialect)
    t.lines.append("positions beat")
    t.stand_at(0)
    t.roll_until(2.5, exactly=True)
    t.hold(300)
    t.roll_until(8.5)
    return t


# name: (the scenario, its dialects, its block sizes)
EVERY = ("ardour", "beats")
SCENARIOS = {
    "second-tempo-in-6/8": (second_tempo_in_six_eight, EVERY + ("qtractor", "quarters", "count"), (256, 1024)),
    "first-tempo-edited-while-rolling": (first_tempo_edited_while_rolling, EVERY + ("quarters", "count"), (256, 1024)),
    "meter-changes-while-rolling": (meter_changes_while_rolling, EVERY + ("qtractor",), (256, 1024)),
    "qtractor-in-6/8": (qtractor_in(6, 8), ("qtractor",), (512, 1024)),
    "qtractor-in-7/8": (qtractor_in(7, 8), ("qtractor",), (512, 1024)),
    "tempo-and-meter-on-one-bar-7/8-140": (tempo_and_meter_on_one_bar(140.0, 7, 8), EVERY, (256, 1024)),
    "tempo-and-meter-on-one-bar-6/8-100": (tempo_and_meter_on_one_bar(100.0, 6, 8), EVERY, (256, 1024)),
    "tempo-and-meter-on-one-bar-3/4-160": (tempo_and_meter_on_one_bar(160.0, 3, 4), EVERY, (256, 1024)),
    "ramp-as-ardour-sends-it": (ramp_as_ardour_sends_it, ("ardour",), (64, 256, 1024)),
    "meters-6/8-7/8-4/4-then-a-tempo-mark": (meters_then_a_tempo_mark([(0, 6, 8), (2, 7, 8), (4, 4, 4)], 24),
                                             ("qtractor",), (256, 1024)),
    "meters-4/4-5/4-then-a-tempo-mark": (meters_then_a_tempo_mark([(0, 4, 4), (2, 5, 4)], 18), ("qtractor",), (256, 1024)),
    "run-up-with-a-gap": (run_up_with_a_gap, EVERY, (256, 1024)),
    "standing-off-the-beat": (standing_off_the_beat, ("ardour",), (16, 64)),
}


def state_json():
    steps = ", ".join('{"index": %d, "active": true, "velocity": %d.0}' % (4 * i, v) for i, v in enumerate(VELOCITIES))
    return ('{"version": 1, "isPlaying": false, "midiOnlyMode": false, "tracks": [{"numSteps": 32, "steps": [%s]}, '
            '{}, {}, {}, {}, {}, {}]}' % steps)


def judge(expected, notes):
    """The problems of the notes (frame, note, velocity) against the expected kicks (frame,
    velocity, beat[, allowance in samples]): one line each, none when they agree."""
    problems = []
    kicks = [n for n in notes if n[1] == KICK]
    problems += ["a note %d (velocity %d) at %d: only the kick has steps" % (n[1], n[2], n[0]) for n in notes if n[1] != KICK]
    used = set()
    for at, velocity, beat, *rest in expected:
        allowance = rest[0] if rest else ALLOWANCE
        near = [i for i, k in enumerate(kicks) if i not in used and abs(k[0] - at) <= allowance]
        if not near:
            closest = min(kicks, key=lambda k: abs(k[0] - at), default=None)
            problems.append("beat %g (sample %.2f, velocity %d): no kick within %g samples%s"
                            % (beat, at, velocity, allowance,
                               "" if closest is None else "; the nearest at %d (velocity %d, %+.0f)"
                               % (closest[0], closest[2], closest[0] - at)))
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
    make, _, blocks = SCENARIOS[scenario]
    for block in blocks:
        t = make(block, dialect)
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
        print("%s, place as %s, blocks of %d: %d kicks expected, %d notes sent%s"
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
    beats = [e[2] for e in t.expected]
    if beats != list(range(12, 20)) + list(range(22, 28)) or abs(t.offset) * TICKS > 0.5:
        print("self-check: the edited scenario expects beats %s (the report's rounding %g ticks)" % (beats, t.offset * TICKS))
        ok = False
    # A kick as far off as its own allowance allows.
    if judge([(1000.0, 20, 0, 6.25)], [(1006, KICK, 20)]) or not judge([(1000.0, 20, 0, 6.25)], [(1007, KICK, 20)]):
        print("self-check: a kick's own allowance is not what decides")
        ok = False
    # The ramp as Ardour ramps it: its probe read ppq 13.946 at sample 319488 in 120 -> 160 over
    # quarter notes 8 to 16, at 48 kHz; the frames and places agree both ways.
    ramp = TempoMap(48000, [(0, 120.0), (8, 120.0, True), (16, 160.0)], [(0, 4, 4)])
    if (abs(ramp.place_at(319488) - 13.946) > 0.0005 or abs(ramp.bpm_at(12) - 140.0) > 1e-9
            or any(abs(ramp.place_at(ramp.frame_of(q)) - q) > 1e-9 for q in (4, 9.5, 16, 17.25))):
        print("self-check: the ramp puts ppq %.4f at sample 319488" % ramp.place_at(319488))
        ok = False
    t = ramp_as_ardour_sends_it(1024, "ardour")
    loose = [e[2] for e in t.expected if e[3] > ALLOWANCE]
    if loose != list(range(8, 23)) or abs(t.expected[-1][0] - t.map.frame_of(22)) > 1e-6:
        print("self-check: the ramp's kicks judged loosely are %s" % loose)
        ok = False
    # Starts between beats begin on the beat before: the steps counted from there.
    t = run_up_with_a_gap(256, "ardour")
    beats = [e[2] for e in t.expected]
    starts = [(e[2], e[1]) for e in (t.expected[:1] + t.expected[8:9])]
    if beats != list(range(7, 15)) + list(range(21, 28)) or starts != [(7, VELOCITIES[1]), (21, VELOCITIES[1])]:
        print("self-check: the run-up scenario expects beats %s, starting with %s" % (beats, starts))
        ok = False
    # A host that stands while it says it plays: the beats go on where it rolls on, no step again.
    t = standing_off_the_beat(64, "ardour")
    if [(e[2], e[1]) for e in t.expected] != [(b, VELOCITIES[b % 8]) for b in range(0, 9)] or \
            not any(line.startswith("hold 60000 19200 64") for line in t.lines):
        print("self-check: the standing scenario expects %s" % [(e[2], e[1]) for e in t.expected])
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
    if len(argv) != 5 or argv[3] not in SCENARIOS or argv[4] not in SCENARIOS[argv[3]][1]:
        print(__doc__.strip().split("\n\n")[0])
        print("SCENARIO DIALECT: " + ", ".join("%s %s" % (name, "|".join(s[1])) for name, s in SCENARIOS.items()))
        return 2
    return 0 if run(argv[1], argv[2], argv[3], argv[4], keep) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
