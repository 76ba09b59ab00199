#!/usr/bin/env bash
# Changes Ardour's tempo while it plays the built VST3 and LV2 (headless, on a JACK server of
# its own with the dummy driver, 44.1 kHz, 256-frame periods): one session with a MIDI track per
# format, each with the plug-in holding a state whose kick plays every beat, the transport rolled
# from 0 at 120 bpm, the first tempo replaced by 100 bpm once the transport has passed sample
# CHANGE_AT (default 92610, 2.1 s; Ardour keeps its sample position and reads its tempo map
# again, so the beat under the playhead jumps back), stopped after 264600 (6 s), and each track's
# MIDI output read by jack_midi_dump with Ardour's MIDI clock. As a MIDI region in the host would, the kicks must lie on the host's beats: 120 bpm
# beats from the clock's Start before the change, 100 bpm beats from the Start after it (the new
# map's beats), each within 16 samples, none missing, doubled or besides; around the change (two
# periods before the transport's sample that Ardour gave just before it, three after) a kick may
# lie on a beat of either map, once. About 20 s. (The same edit in a 6/8 song is one of
# ardour_window.sh's takes.)
# `--self-check` runs only the judgement on crafted dumps, and fails unless it passes the good
# ones and fails every bad one.
set -euo pipefail
check=ardour_tempo_change
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
period=256

# judgeTempoChange DUMP CHANGE_SAMPLE: the kicks in DUMP (note-on 99 24 64, each with its
# note-off) against the beats of 120 bpm before the change and of 100 bpm after it, counted from
# the clock's Start, up to its last Stop; CHANGE_SAMPLE is the transport's sample (from 0 at the
# Start) about when the tempo changed.
judgeTempoChange() {
    python3 - "$@" "$period" <<PY
$readDump
import sys
dump, change, period = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
events = readDump(dump)
starts = [e[0] for e in events if e[1] == 0xFA]
stops = [e[0] for e in events if e[1] == 0xFC]
ons = sorted(e[0] for e in events if e[1:] == (0x99, 36, 100))
offs = [e[0] for e in events if e[1:3] == (0x89, 36)]
if not starts or not stops:
    print("no clock Start or Stop")
    sys.exit(1)
start, end = starts[0], stops[-1]
lo, hi = start + change - 2 * period, start + change + 3 * period
old = [start + k * 22050 for k in range(1000) if start + k * 22050 < end]
new = [start + k * 26460 for k in range(1000) if start + k * 26460 < end]
due = [b for b in old if b < lo] + [b for b in new if b >= hi]
outside = [g for g in ons if not lo <= g < hi]
inside = [g for g in ons if lo <= g < hi]
near = lambda g: min(abs(g - b) for b in old + new) <= 16
# Beats of both maps must have been due (a roll that stopped early proves nothing).
ok = (len([b for b in due if b < lo]) >= 3 and len([b for b in due if b >= hi]) >= 3 and len(outside) == len(due) and all(abs(g - d) <= 16 for g, d in zip(outside, due))
      and all(near(g) for g in inside) and len(set(min(old + new, key=lambda b: abs(g - b)) for g in inside)) == len(inside)
      and len(offs) == len(ons))
print("%d kicks (%d note-offs) at %s from the Start (the change at about %d); due at %s, around the change %s" % (
    len(ons), len(offs), [g - start for g in ons], change, [d - start for d in due], [g - start for g in inside]))
sys.exit(0 if ok else 1)
PY
}

# judgeTempoChange on crafted dumps: the change at 92610 (2.1 s), kicks up to 6 samples off
# their beats as the host's ticks put them.
selfCheck() {
    local dir ok=1 bad
    dir="$(mktemp -d)"
    python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
start, change, end = 3000, 92610, 3000 + 264600
old = [start + k * 22050 for k in range(20) if k * 22050 < change]
new = [start + k * 26460 for k in range(20) if change < k * 26460 < end - start]
jig = lambda ks: [k + (0, 6, -5, 2)[i % 4] for i, k in enumerate(ks)]
def dump(name, kicks, clock=True):
    lines = [(k, "%d: 99 24 64" % k) for k in kicks] + [(k + 1, "%d: 89 24 00" % (k + 1)) for k in kicks]
    if clock:
        lines += [(start, "%d: fa" % start), (end, "%d: fc" % end)]
    open(os.path.join(d, name), "w").write("".join(" %s\n" % l for _, l in sorted(lines)))
dump("good", jig(old + new))
# The count pulled toward the new beats a little each block: 90 bpm where 100 is due.
dump("pulled-slowly", jig(old + [start + change + round((b - start - change) * 100 / 90) for b in new]))
# Nothing placed again: the old beats run on at the new tempo's spacing from the change.
dump("not-placed-again", jig(old + [start + 88200 + k * 26460 for k in range(1, 7) if 88200 + k * 26460 < end - start]))
dump("kept-old-tempo", jig(old + [start + k * 22050 for k in range(20) if change < k * 22050 < end - start]))
dump("new-beat-doubled", jig(old + new[:1] + [new[0] + 300] + new[1:]))
dump("one-missing", jig(old + new[1:]))
dump("no-clock", jig(old + new), clock=False)
# A roll that stopped before the new tempo's beats came: nothing due after the change.
open(os.path.join(d, "stopped-early"), "w").write("".join(" %s\n" % l for _, l in sorted(
    [(k, "%d: 99 24 64" % k) for k in old[:1]] + [(k + 1, "%d: 89 24 00" % (k + 1)) for k in old[:1]]
    + [(start, "%d: fa" % start), (start + 10000, "%d: fc" % (start + 10000))])))
PY
    judgeTempoChange "$dir/good" 92610 >/dev/null || { echo "$check: the good dump failed"; ok=0; }
    for bad in pulled-slowly not-placed-again kept-old-tempo new-beat-doubled one-missing no-clock stopped-early; do
        judgeTempoChange "$dir/$bad" 92610 >/dev/null && { echo "$check: the dump '$bad' passed"; ok=0; }
    done
    rm -rf "$dir"
    [ "$ok" -eq 1 ]
}

selfCheckFirst "${1:-}"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua jackd jack_lsp jack_connect jack_midi_dump stdbuf

setUpRollWork "$lv2" "$vst3"

session="$work/session"
ardourCommand "$home" ACTION=create FORMATS="VST3 LV2" FOLDER="$session" URI="$korvaloUri"
runUntilSaid "$work/create.log" closing "${ardour[@]}" || true
grep -qx created "$work/create.log" || fail "the session was not created"
putVst3State "$session" >>"$work/create.log" 2>&1 || fail "no VST3 plug-in state in the saved session"

jackRoll tempo "$period" "$home" "$session" NEW_TEMPO=100 CHANGE_AT="${CHANGE_AT:-92610}" STOP_AT=264600
change="$(sed -n 's/^tempo changed \([0-9]*\)$/\1/p' "$rollLog")"
[ -n "$change" ] || fail "Ardour did not say when its tempo changed"
failed=0
for format in VST3 LV2; do
    if result="$(judgeTempoChange "$work/$format-tempo.dump" "$change")"; then
        echo "$check: $format ok ($result)"
    else
        echo "$check: $format: the kicks are not on the host's beats: $result"
        failed=1
    fi
done
[ "$failed" -eq 0 ] || fail "kicks off the host's beats after a tempo change"
