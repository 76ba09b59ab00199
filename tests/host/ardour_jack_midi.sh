#!/usr/bin/env bash
# Plays the built VST3 and LV2 in Ardour on a JACK server of its own (the dummy driver),
# headless: one session with a MIDI track per format, each with the plug-in holding a state
# whose kick plays the four beats of a bar at 120 bpm, the host's transport rolled for three
# seconds, and each track's MIDI output port read by jack_midi_dump. A JACK port refuses an
# event stamped earlier than the one before it, so every kick must arrive there: its note-on,
# its note-off one frame later, one kick on every beat of the rolled span, the first on the
# roll's first frame, none missing and none off the grid, and neither Ardour nor JACK
# reporting an event it could not write. The roll's first frame is found from Ardour's stop
# (its controller resets come about one period after the rolled span; under load a period
# earlier or later). The transport rolls in real
# time: during an export, this Ardour release writes each MIDI output port twice a cycle (from
# the track, then again at the cycle's end), and the port refuses the second copy of every
# note-on. `--self-check` runs only the checks of the dumps and logs on crafted good and bad
# ones, and fails unless they pass the good ones and fail every bad one.
set -euo pipefail
check=ardour_jack_midi
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
work=""
pids=()
cleanup() {
    [ -n "$work" ] || return 0
    stopStarted
    jackClean
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$check: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; grep -Ev "XRun|Process error" "$f" | tail -n 30 || true; }
    done
    exit 1
}

period=1024

# What each monitor saw: kick pairs (note-on, note-off one frame later) on every beat of the
# rolled span from its first frame, and besides them only the controller resets (64, 121, 123
# to 0) that Ardour sends on every channel when it stops, one period after the span. Arguments:
# the rolled samples, the period, then FORMAT=DUMP.
checkDumps() {
    python3 - "$@" <<'PY'
import re, sys
rolled, period, failed = int(sys.argv[1]), int(sys.argv[2]), False
for arg in sys.argv[3:]:
    name, dump = arg.split("=", 1)
    events = []
    for line in open(dump):
        m = re.match(r"\s*(\d+): ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})", line)
        if m:
            events.append((int(m.group(1)), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16)))
    kicks = [e for e in events if e[1] in (0x99, 0x89)]
    others = [e for e in events if e[1] not in (0x99, 0x89)]
    problems = []
    if [e[0] for e in events] != sorted(e[0] for e in events):
        problems.append("events out of time order")
    if any(not (0xB0 <= e[1] <= 0xBF and e[2] in (0x40, 0x79, 0x7B) and e[3] == 0) for e in others):
        problems.append("unexpected events: %s" % others[:4])
    ons = kicks[0::2]
    for on, off in zip(kicks[0::2], kicks[1::2] + [None] * (len(kicks) % 2)):
        if on[1:] != (0x99, 36, 100) or off is None or off[1:] != (0x89, 36, 0) or off[0] != on[0] + 1:
            problems.append("not a note-on/note-off pair at %d: %s %s" % (on[0], on, off))
            break
    if not others:
        problems.append("no stop controllers: the roll's span is unknown")
    else:
        # Ardour's stop, and the rolled count it reports, are known to within two periods:
        # the first kick must lie that close to the roll's start, the others on its grid, and
        # every kick due in the span must be there.
        start = others[0][0] - period - rolled
        got = [e[0] for e in ons]
        first = got[0] if got else start
        required = len([k for k in range(1000) if k * 22050 <= rolled - 2 * period])
        allowed = len([k for k in range(1000) if k * 22050 < rolled + 2 * period])
        if abs(first - start) > 2 * period or not required <= len(got) <= allowed \
                or any(abs(g - (first + k * 22050)) > 16 for k, g in enumerate(got)):
            problems.append("kicks at %s for %d rolled samples from %d (due: %d or %d, a beat apart from 0)" % (
                [g - start for g in got], rolled, start, required, allowed))
    counts = "%d note-ons, %d note-offs" % (len(ons), len(kicks) - len(ons))
    if problems:
        failed = True
        print("ardour_jack_midi: %s: %s: %s" % (name, counts, "; ".join(problems)))
    else:
        print("ardour_jack_midi: %s ok (%s)" % (name, counts))
sys.exit(1 if failed else 0)
PY
}

# checkLogs LOG...: fails when Ardour or JACK (its client library writes into Ardour's log)
# said that an event could not be written.
checkLogs() {
    ! grep -hE "dropped event|too late|Dropped outgoing MIDI event|earlier than last reserved event" "$@"
}

# The checks above on crafted dumps and logs.
selfCheck() {
    local dir ok=1
    dir="$(mktemp -d)"
    python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
rolled, period, start = 132096, 1024, 84992
def dump(name, kicks):
    with open(os.path.join(d, name), "w") as f:
        for k in kicks:
            f.write(" %d: 99 24 64 note on  (channel  9): pitch  36, velocity 100\n" % k)
            f.write(" %d: 89 24 00 note off (channel  9): pitch  36, velocity   0\n" % (k + 1))
        for ch in range(16):
            for cc in (0x40, 0x7B):
                f.write(" %d: %02x %02x 00 control change\n" % (start + rolled + period, 0xB0 + ch, cc))
grid = [start + k * 22050 + (6 if k % 2 else 0) for k in range(6)]
dump("good", grid)
dump("first-missing", grid[1:])
dump("half-beat-late", [k + 11025 for k in grid])
dump("one-late", grid[:3] + [grid[3] + 40] + grid[4:])
dump("extra", sorted(grid + [start + 5 * 22050 + 11025]))
dump("a-period-early", [k - 1024 for k in grid])
dump("one-missing", grid[:2] + grid[3:])
open(os.path.join(d, "good.log"), "w").write("loaded\nrolled 132096\n")
open(os.path.join(d, "dropped.log"), "w").write("loaded\nDropped outgoing MIDI event. 0x99 0x24\n")
open(os.path.join(d, "reserved.log"), "w").write("jack_midi_event_reserve: time parameter is earlier than last reserved event\n")
open(os.path.join(d, "late.log"), "w").write("MIDI event too late for this event\n")
PY
    checkDumps 132096 "$period" good="$dir/good" early="$dir/a-period-early" >/dev/null || { echo "$check: a good dump failed"; ok=0; }
    for bad in first-missing half-beat-late one-late extra one-missing; do
        checkDumps 132096 "$period" "$bad=$dir/$bad" >/dev/null && { echo "$check: the dump '$bad' passed"; ok=0; }
    done
    checkLogs "$dir/good.log" >/dev/null || { echo "$check: a good log failed"; ok=0; }
    for bad in dropped reserved late; do
        checkLogs "$dir/$bad.log" >/dev/null && { echo "$check: the log '$bad' passed"; ok=0; }
    done
    rm -rf "$dir"
    [ "$ok" -eq 1 ]
}

selfCheckFirst "$@"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua jackd jack_lsp jack_connect jack_midi_dump

work="$(mktemp -d)"
jackTurn
home="$work/home"
mkdir -p "$home" "$work/lv2"
ln -s "$lv2" "$work/lv2/Korvalo.lv2"
writeStatePreset "$work/lv2/korvalo-four-kicks.lv2" "Four kicks"
export LV2_PATH="$work/lv2"
linkVst3 "$home" "$vst3" >"$work/scan.log" 2>&1 || fail "the VST3 scan failed"

# Synchronous: the server waits for Ardour, so a late cycle on a busy machine drops nothing.
jackd --no-realtime -S -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p "$period" >"$work/jackd.log" 2>&1 &
pids+=($!)
waitFor 10 jack_lsp || fail "the JACK server did not start"

session="$work/session"
# Ardour takes seconds to tear a session down: once it has said what was asked (the session
# saved, or the roll over), it is killed.
endOnceSaid() {  # endOnceSaid PID LOG PATTERN: waits (60 s at most) for the line or the end
    local deadline=$((SECONDS + 60))
    while kill -0 "$1" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
        grep -Eqx "$3" "$2" && break
        sleep 0.2
    done
    stopPid "$1" KILL
}

ardourCommand "$home" ACTION=create FORMATS="VST3 LV2" FOLDER="$session" URI="$korvaloUri"
"${ardour[@]}" >"$work/create.log" 2>&1 &
pids+=($!)
endOnceSaid $! "$work/create.log" created
grep -qx created "$work/create.log" || fail "the session was not created"
putVst3State "$session" >>"$work/create.log" 2>&1 || fail "no VST3 plug-in state in the saved session"

# Ardour on JACK now and then fails to register its ports while the machine is busy: a roll
# counts once it reports back.
midiOuts() { jack_lsp | grep -E '(VST3|LV2)/midi_out' | wc -l | grep -qx 2; }
rolled=""
for attempt in 1 2 3; do
    rm -f "$work/go"
    rollLog="$work/roll-$attempt.log"
    ardourCommand "$home" ACTION=roll FOLDER="$session" GO="$work/go" ROLLED=3
    "${ardour[@]}" >"$rollLog" 2>&1 &
    ardourPid=$!
    pids+=("$ardourPid")
    monitors=()
    if waitFor 30 bash -c "$(declare -f midiOuts); midiOuts && grep -qx loaded '$rollLog'"; then
        connected=0
        for format in VST3 LV2; do
            jack_midi_dump -a "korvalo-midi-$format" >"$work/$format-midi-$attempt.log" 2>&1 &
            monitors+=($!)
            pids+=($!)
            port="$(jack_lsp | grep -m1 "$format/midi_out")"
            waitFor 10 bash -c "jack_lsp | grep -qx korvalo-midi-$format:input" \
                && jack_connect "$port" "korvalo-midi-$format:input" && connected=$((connected + 1))
        done
        [ "$connected" -eq 2 ] && touch "$work/go"
    fi
    endOnceSaid "$ardourPid" "$rollLog" "rolled [0-9]+"
    for m in "${monitors[@]}"; do stopPid "$m"; done
    rolled="$(sed -n 's/^rolled \([0-9]*\)$/\1/p' "$rollLog")"
    [ -n "$rolled" ] && break
    echo "$check: attempt $attempt ended before the roll finished"
done
[ -n "$rolled" ] || fail "the roll did not finish"
checkLogs "$rollLog" "$work/jackd.log" || fail "Ardour could not write events to a JACK port"
checkDumps "$rolled" "$period" VST3="$work/VST3-midi-$attempt.log" LV2="$work/LV2-midi-$attempt.log" \
    || fail "the kicks did not all arrive"
