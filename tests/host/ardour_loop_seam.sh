#!/usr/bin/env bash
# Loops the built VST3 and LV2 in Ardour on a JACK server of its own (dummy driver, 44.1 kHz),
# headless: one session with a MIDI track per format, each with the plug-in holding a state whose
# kick plays every beat, a loop range in the session, the loop played from its start for a few
# passes, and each track's MIDI output read by jack_midi_dump with Ardour's MIDI clock. A loop's
# end rarely falls on a cycle's end: Ardour then calls the plug-in twice in that cycle, for the
# samples up to the loop's end and for the rest from its start (headless; in Ardour's GUI, whose
# transport can run off the cycle grid, a call runs past the loop's end instead, which this check
# does not make). Every kick must be there once,
# on its beat: from the clock's Start, each pass of the loop (its length in samples, as Ardour
# says) holds a kick on each of its beats, within 16 samples (the host rounds its beat positions
# to ticks of 1/1920 beat), nothing missing, doubled or besides. The tracks' audio is recorded
# too (jack_rec, with Ardour's metronome): from one beat to the next the sound must repeat
# exactly (a voice started twice, early or late at a seam, or one that is not due, changes it).
# LOOPS lists the runs (NAME:PERIOD:BPM:FROM_BAR:TO_BAR:PASSES, the roll stopping a quarter loop
# after the last seam), by default a loop of bars 1 to 3 at 120 bpm (the seam's cycle split
# 16 + 240) and of bars 2 to 4 at 93 bpm (29 + 227), each twice round with 256-frame periods (at
# 110 bpm the split is 180 + 76; at 1024, 120 bpm: 272 + 752). Two to three minutes.
# `--self-check` runs only the judgements on crafted dumps and recordings, and fails unless they
# pass the good ones and fail every bad one.
set -euo pipefail
check=ardour_loop_seam
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"

# judgeLoop DUMP LOOP_START LOOP_END BPM STOPPED_AT PERIOD: the kicks in DUMP (note-on 99 24 64,
# each with its note-off) against the beats of the loop's passes from the clock's first Start or
# Continue (a roll from a bar after the first begins with a song position and Continue) to where
# the transport stopped (STOPPED_AT, a sample in the loop, in the pass after the last seam: the
# clock stops at each seam, at the sample of the seam, and goes on a beat later); a beat within
# a period of the end may sound or not.
judgeLoop() {
    python3 - "$@" <<PY
$readDump
import sys
dump, loopStart, loopEnd, bpm, stoppedAt, period = (sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
                                                     float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]))
events = readDump(dump)
starts = [e[0] for e in events if e[1] in (0xFA, 0xFB)]
stops = [e[0] for e in events if e[1] == 0xFC]
ons = [e[0] for e in events if e[1:] == (0x99, 36, 100)]
offs = [e[0] for e in events if e[1:3] == (0x89, 36)]
if not starts or not stops:
    print("no clock Start or Stop")
    sys.exit(1)
start, length, beat = starts[0], loopEnd - loopStart, 44100 * 60 / bpm
seams = len([s for s in stops if s > start and (s - start) % length == 0])
if seams < 1:
    print("no seam passed (the clock stops at each)")
    sys.exit(1)
end = start + seams * length + stoppedAt - loopStart
due = [start + p * length + round(k * beat) for p in range(100) for k in range(64)
       if k * beat < length - 0.5 and start + p * length + round(k * beat) < end - period]
got = sorted(g for g in ons if g < end - period or g >= end + period)
ok = len(got) == len(due) and all(abs(g - d) <= 16 for g, d in zip(got, due)) and len(offs) == len(ons)
print("%d kicks (%d note-offs) at %s from the Start; due at %s (a pass %d samples)" % (
    len(got), len(offs), [g - start for g in got], [d - start for d in due], length))
sys.exit(0 if ok else 1)
PY
}

# judgeLoopAudio WAV CHANNEL: in a recording of jack_rec (24-bit; the metronome in its third
# channel), the sound of CHANNEL from each beat to the next (the metronome's onsets: a click at
# least 0.02 from zero after 4000 quieter samples) is the sound of the beat before, to within
# 0.005, shifted by at most 3 samples (the host's ticks and the metronome's own rounding), for
# every beat between the second click and the last (the recording starts and ends mid-beat).
judgeLoopAudio() {
    python3 - "$@" <<'PY'
import array, struct, sys
path, channel = sys.argv[1], int(sys.argv[2])
data = open(path, "rb").read()
channels, bits = struct.unpack("<H", data[22:24])[0], struct.unpack("<H", data[34:36])[0]
assert bits == 24, bits
raw = data[data.index(b"data") + 8:]  # to the end: a recording cut short keeps no data size
frames = len(raw) // (3 * channels)
def take(c):
    wide = bytearray(4 * frames)  # each 24-bit sample as the top three bytes of a 32-bit one
    for b in range(3):
        wide[b + 1::4] = raw[3 * c + b:3 * frames * channels:3 * channels]
    return [v / 2147483648.0 for v in array.array("i", bytes(wide))]
click, x = take(2), take(channel)
clicks, last = [], -10**9
for i, v in enumerate(click):
    if abs(v) >= 0.02:
        if i - last > 4000:
            clicks.append(i)
        last = i
if len(clicks) < 4:
    print("%d clicks" % len(clicks))
    sys.exit(1)
span = min(b - a for a, b in zip(clicks, clicks[1:])) - 400
bad = []
for k in range(2, len(clicks) - 1):
    a, b = clicks[k - 1] - 300, clicks[k] - 300
    def differs(s):  # stops at the first sample that differs
        return any(abs(x[a + i] - x[b + s + i]) > 0.005 for i in range(span))
    if all(differs(s) for s in range(-3, 4)):
        dev = min(max(abs(x[a + i] - x[b + s + i]) for i in range(span)) for s in range(-3, 4))
        bad.append("beat %d (at %d): %.3f" % (k, clicks[k], dev))
print("%d beats compared; %s" % (len(clicks) - 3, "differing from the beat before: " + ", ".join(bad) if bad else "each the sound of the beat before"))
sys.exit(1 if bad else 0)
PY
}

# judgeLoop on crafted dumps: a loop of 227613 samples (bars 2 to 4 at 93 bpm) played twice
# and a bit, kicks up to 6 samples off their beats as the host's ticks put them.
selfCheck() {
    local dir ok=1 bad
    dir="$(mktemp -d)"
    python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
start, length, beat, end = 5000, 227613, 44100 * 60 / 93, 5000 + 2 * 227613 + 30000
grid = [start + p * length + round(k * beat) + (0, 6, -5, 2)[k % 4] for p in range(3) for k in range(8)
        if start + p * length + round(k * beat) < end]
seams = [start + p * length for p in (1, 2)]
def dump(name, kicks, clock=True):
    lines = [(k, "%d: 99 24 64" % k) for k in kicks] + [(k + 1, "%d: 89 24 00" % (k + 1)) for k in kicks]
    if clock:
        lines += [(start, "%d: f2 18 00" % start), (start, "%d: fb" % start), (end, "%d: fc" % end)]
        lines += [(s, "%d: fc" % s) for s in seams] + [(s + 22050, "%d: fb" % (s + 22050)) for s in seams]
        lines += [(start + round(t * 918.75), "%d: f8" % (start + round(t * 918.75))) for t in range(500)]
    lines += [(end + 10, "%d: b9 7b 00" % (end + 10))]
    open(os.path.join(d, name), "w").write("".join(" %s\n" % l for _, l in sorted(lines)))
dump("good", grid)
dump("seam-doubled", sorted(grid + [s + 79 for s in seams]))
dump("seam-kick-79-early", [k - 79 if k in seams else k for k in grid])
dump("seam-kick-missing", [k for k in grid if k not in seams])
dump("after-seam-off-grid", [k + 30 if seams[0] < k < seams[0] + length else k for k in grid])
dump("extra-half-beat", sorted(grid + [start + round(2.5 * beat)]))
dump("no-clock", grid, clock=False)
dump("no-seam", [k for k in grid if k < seams[0]], clock=False)
open(os.path.join(d, "no-seam"), "a").write(" %d: fb\n %d: fc\n" % (start, seams[0] - 5000))
dump("last-missing", grid[:-1])
dump("runs-on-after-the-stop", grid + [end + 1000])
PY
    judgeLoop "$dir/good" 113806 341419 93 143806 256 >/dev/null || { echo "$check: the good dump failed"; ok=0; }
    for bad in seam-doubled seam-kick-79-early seam-kick-missing after-seam-off-grid extra-half-beat no-clock \
               last-missing runs-on-after-the-stop no-seam; do
        judgeLoop "$dir/$bad" 113806 341419 93 143806 256 >/dev/null && { echo "$check: the dump '$bad' passed"; ok=0; }
    done
    # Recordings: a falling tone for each kick (as long as a beat: every beat's sound the same
    # when all is right), clicks at the beats, a loop of 4 beats at 240 bpm seen from mid-beat.
    python3 - "$dir" <<'PY'
import array, math, os, struct, sys
d, beat, length = sys.argv[1], 11025, 4 * 11025
frames = 7 * beat
voice = [0.8 * math.sin(2 * math.pi * (50 * i + 2000 * (1 - math.exp(-i / 700.0))) / 44100) * math.exp(-i / 6000.0)
         for i in range(beat)]
def record(name, kicks):
    chans = [[0.0] * frames for _ in range(3)]
    for k in range(-1, 8):
        at = 10000 + k * beat
        for i in range(40):
            if 0 <= at + i < frames:
                chans[2][at + i] = 0.5 * (1 - i / 40)
    for at in kicks:
        end = min([k for k in kicks if k > at] + [frames])
        for i in range(max(0, -at), min(beat, frames - at)):
            if at + i < end:
                for c in (0, 1):
                    chans[c][at + i] += voice[i]
    ints = array.array("i", (int(max(-1, min(1, chans[c][i])) * 8388607) << 8 for i in range(frames) for c in range(3)))
    wide = ints.tobytes()
    body = bytearray(3 * len(ints))
    for b in range(3):
        body[b::3] = wide[b + 1::4]
    fmt = struct.pack("<HHIIHH", 1, 3, 44100, 44100 * 9, 9, 24)
    with open(os.path.join(d, name + ".wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 0) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
                + b"data" + struct.pack("<I", 0) + bytes(body))
grid = [10005 + k * beat for k in range(-1, 7)]
seam = grid[4]
record("good", grid)
record("seam-doubled", sorted(grid + [seam + 79]))
record("seam-kick-79-early", [k - 79 if k == seam else k for k in grid])
record("seam-kick-missing", [k for k in grid if k != seam])
record("extra-half-beat", sorted(grid + [grid[3] + beat // 2]))
PY
    judgeLoopAudio "$dir/good.wav" 0 >/dev/null || { echo "$check: the good recording failed"; ok=0; }
    for bad in seam-doubled seam-kick-79-early seam-kick-missing extra-half-beat; do
        judgeLoopAudio "$dir/$bad.wav" 1 >/dev/null && { echo "$check: the recording '$bad' passed"; ok=0; }
    done
    rm -rf "$dir"
    [ "$ok" -eq 1 ]
}

selfCheckFirst "${1:-}"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua jackd jack_lsp jack_connect jack_midi_dump jack_rec stdbuf
loops="${LOOPS:-120-bars-1-3-256:256:120:1:3:2 93-bars-2-4-256:256:93:2:4:2}"

setUpRollWork "$lv2" "$vst3"

failed=0
for run in $loops; do
    IFS=: read -r name period bpm fromBar toBar passes <<<"$run"
    session="$work/session-$name"
    ardourCommand "$home" ACTION=create FORMATS="VST3 LV2" FOLDER="$session" URI="$korvaloUri" TEMPO="$bpm"
    runUntilSaid "$work/create-$name.log" closing "${ardour[@]}" || true
    grep -qx created "$work/create-$name.log" || fail "$name: the session was not created"
    putVst3State "$session" >>"$work/create-$name.log" 2>&1 || fail "$name: no VST3 plug-in state in the saved session"
    putLoopRange "$session" "$fromBar" "$toBar" || fail "$name: no loop range in the saved session"
    # The recording ends with the server, after the roll.
    recordSeconds=600
    jackRoll "$name" "$period" "$home" "$session" LOOP=1 PASSES="$passes" CLICK=1
    loopStart="" loopEnd=""
    read -r loopStart loopEnd < <(sed -n 's/^loop \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$rollLog") || true
    stoppedAt="$(sed -n 's/^rolled \([0-9]*\)$/\1/p' "$rollLog")"
    [ -n "${loopEnd:-}" ] && [ -n "$stoppedAt" ] || fail "$name: Ardour did not say its loop range and where it stopped"
    channel=0
    for format in VST3 LV2; do
        if result="$(judgeLoop "$work/$format-$name.dump" "$loopStart" "$loopEnd" "$bpm" "$stoppedAt" "$period")"; then
            echo "$check: $format, $name: MIDI ok ($result)"
        else
            echo "$check: $format, $name: the kicks are not once on every beat of the loop's passes: $result"
            failed=1
        fi
        if result="$(judgeLoopAudio "$work/$name.wav" "$channel")"; then
            echo "$check: $format, $name: audio ok ($result)"
        else
            echo "$check: $format, $name: the sound does not repeat from beat to beat: $result"
            failed=1
        fi
        channel=$((channel + 1))
    done
done
[ "$failed" -eq 0 ] || fail "kicks missing, doubled or off their beats at a loop's seam"
