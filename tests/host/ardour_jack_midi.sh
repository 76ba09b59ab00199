#!/usr/bin/env bash
# Plays the built VST3 and LV2 in Ardour on a JACK server of its own (the dummy driver),
# headless: one session with a MIDI track per format, each with the plug-in holding a state
# whose kick plays the four beats of a bar at 120 bpm, the host's transport rolled for three
# seconds, and each track's MIDI output port read by jack_midi_dump. A JACK port refuses an
# event stamped earlier than the one before it, so every kick must arrive there: its note-on,
# its note-off one frame later, one kick on every beat of the rolled span, the first on the
# roll's first frame, none missing and none off the grid, and neither Ardour nor JACK
# reporting an event it could not write. The roll's span comes from Ardour's MIDI clock, sent
# into each monitor with the track's port (one time base): its Start is the roll's first frame
# and its Stop the frame after the span; every kick must lie within a third of a millisecond
# of its beat from the Start (the host rounds its beat positions to ticks of 1/1920 beat, about
# 11.5 samples: kicks seen up to 6 samples off). The transport rolls in real
# time: during an export, this Ardour release writes each MIDI output port twice a cycle (from
# the track, then again at the cycle's end), and the port refuses the second copy of every
# note-on. `--self-check` runs only the checks of the dumps and logs on crafted good and bad
# ones, and fails unless they pass the good ones and fail every bad one.
set -euo pipefail
check=ardour_jack_midi
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
period=1024

# What each monitor saw: Ardour's MIDI clock (Start, ticks, Stop), kick pairs (note-on,
# note-off one frame later) on every beat of the span from the Start to the Stop, each within
# `tolerance` samples of its beat, and besides them only the controller resets (64, 121, 123
# to 0) that Ardour sends on every channel when it stops. Arguments: the rolled samples, then
# FORMAT=DUMP.
checkDumps() {
    python3 - "$@" <<PY
$readDump
import sys
rolled, failed = int(sys.argv[1]), False
beat, tolerance = 22050, 16  # 120 bpm at 44.1 kHz; 0.36 ms
for arg in sys.argv[2:]:
    name, dump = arg.split("=", 1)
    events = readDump(dump)
    clock = [e for e in events if e[1] in (0xFA, 0xF8, 0xFC)]
    kicks = [e for e in events if e[1] in (0x99, 0x89)]
    others = [e for e in events if e not in clock and e not in kicks]
    problems = []
    if [e[0] for e in events] != sorted(e[0] for e in events):
        problems.append("events out of time order")
    if any(not (len(e) == 4 and 0xB0 <= e[1] <= 0xBF and e[2] in (0x40, 0x79, 0x7B) and e[3] == 0) for e in others):
        problems.append("unexpected events: %s" % others[:4])
    ons = kicks[0::2]
    for on, off in zip(kicks[0::2], kicks[1::2] + [None] * (len(kicks) % 2)):
        if on[1:] != (0x99, 36, 100) or off is None or off[1:] != (0x89, 36, 0) or off[0] != on[0] + 1:
            problems.append("not a note-on/note-off pair at %d: %s %s" % (on[0], on, off))
            break
    starts = [e[0] for e in clock if e[1] == 0xFA]
    stops = [e[0] for e in clock if e[1] == 0xFC]
    got = [e[0] for e in ons]
    if len(starts) != 1 or len(stops) != 1 or stops[0] - starts[0] != rolled:
        problems.append("the clock does not give the roll's span (Start at %s, Stop at %s, %d rolled)" % (starts, stops, rolled))
    else:
        start = starts[0]
        due = [start + k * beat for k in range(1000) if k * beat < rolled]
        if len(got) != len(due) or any(abs(g - d) > tolerance for g, d in zip(got, due)):
            problems.append("kicks at %s from the clock's Start, due at %s (%d rolled)" % (
                [g - start for g in got], [d - start for d in due], rolled))
    counts = "%d note-ons, %d note-offs" % (len(ons), len(kicks) - len(ons))
    if problems:
        failed = True
        print("ardour_jack_midi: %s: %s: %s" % (name, counts, "; ".join(problems)))
    else:
        print("ardour_jack_midi: %s ok (%s, at %s from the clock's Start)" % (name, counts, [g - starts[0] for g in got]))
sys.exit(1 if failed else 0)
PY
}

# checkLogs LOG...: fails when Ardour or JACK (its client library writes into Ardour's log)
# said that an event could not be written.
checkLogs() {
    ! grep -hE "dropped event|too late|Dropped outgoing MIDI event|earlier than last reserved event|time parameter is out of range|does not have enough room" "$@"
}

# The checks above on crafted dumps and logs.
selfCheck() {
    local dir ok=1
    dir="$(mktemp -d)"
    python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
rolled, start = 132096, 84992
def dump(name, kicks, clock=(start, start + rolled)):
    lines = []
    for k in kicks:
        lines.append((k, " %d: 99 24 64 note on  (channel  9): pitch  36, velocity 100" % k))
        lines.append((k + 1, " %d: 89 24 00 note off (channel  9): pitch  36, velocity   0" % (k + 1)))
    if clock[0] is not None:
        lines.append((clock[0], " %d: fa" % clock[0]))
    for t in range(24 * 6):
        if start + round(t * 918.75) < start + rolled:
            lines.append((start + round(t * 918.75), " %d: f8" % (start + round(t * 918.75))))
    if clock[1] is not None:
        lines.append((clock[1], " %d: fc" % clock[1]))
    for ch in range(16):
        for cc in (0x40, 0x7B):
            lines.append((start + rolled + 1024, " %d: %02x %02x 00 control change" % (start + rolled + 1024, 0xB0 + ch, cc)))
    with open(os.path.join(d, name), "w") as f:
        f.write("".join(l + "\n" for _, l in sorted(lines, key=lambda l: l[0])))
# Ardour's rounded beat positions put kicks up to 6 samples off their beat.
grid = [start + k * 22050 + (6, -5, 1)[k % 3] for k in range(6)]
dump("good", grid)
dump("first-missing", grid[1:])
dump("half-beat-late", [k + 11025 for k in grid])
dump("40-ms-late", [k + 1764 for k in grid])
dump("a-period-early", [k - 1024 for k in grid])
dump("a-period-late", [k + 1024 for k in grid])
dump("one-late", grid[:3] + [grid[3] + 40] + grid[4:])
dump("first-a-ms-late", [grid[0] + 44] + grid[1:])
dump("extra", sorted(grid + [start + 5 * 22050 + 11025]))
dump("one-missing", grid[:2] + grid[3:])
dump("no-clock", grid, (None, None))
dump("short-span", grid, (start, start + rolled - 1024))
open(os.path.join(d, "good.log"), "w").write("loaded\nrolled 132096\n")
open(os.path.join(d, "dropped.log"), "w").write("loaded\nDropped outgoing MIDI event. 0x99 0x24\n")
open(os.path.join(d, "reserved.log"), "w").write("jack_midi_event_reserve: time parameter is earlier than last reserved event\n")
open(os.path.join(d, "late.log"), "w").write("MIDI event too late for this event\n")
open(os.path.join(d, "range.log"), "w").write("jack_midi_event_reserve: time parameter is out of range (1024 >= 1024)\n")
open(os.path.join(d, "room.log"), "w").write("jack_midi_event_reserve: the buffer does not have enough room to enter the event\n")
PY
    checkDumps 132096 good="$dir/good" >/dev/null || { echo "$check: a good dump failed"; ok=0; }
    for bad in first-missing half-beat-late 40-ms-late a-period-early a-period-late one-late first-a-ms-late \
               extra one-missing no-clock short-span; do
        checkDumps 132096 "$bad=$dir/$bad" >/dev/null && { echo "$check: the dump '$bad' passed"; ok=0; }
    done
    checkLogs "$dir/good.log" >/dev/null || { echo "$check: a good log failed"; ok=0; }
    for bad in dropped reserved late range room; do
        checkLogs "$dir/$bad.log" >/dev/null && { echo "$check: the log '$bad' passed"; ok=0; }
    done
    rm -rf "$dir"
    [ "$ok" -eq 1 ]
}

selfCheckFirst "${1:-}"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua jackd jack_lsp jack_connect jack_midi_dump

setUpRollWork "$lv2" "$vst3"

# Synchronous, with a client time-out of 10 s: the server waits for Ardour, so a late cycle on a
# busy machine drops nothing.
jackServer -S -t 10000 -d dummy -r 44100 -p "$period" >"$work/jackd.log" 2>&1
jackRollServer=$!
waitWhileWorking "$jackRollServer" jackAnswers || fail "the JACK server did not start ($waited)"

session="$work/session"
ardourCommand "$home" ACTION=create FORMATS="VST3 LV2" FOLDER="$session" URI="$korvaloUri"
"${ardour[@]}" >"$work/create.log" 2>&1 &
pids+=($!)
endOnceSaidWorking $! "$work/create.log" created || fail "the session was not created ($waited)"
putVst3State "$session" >>"$work/create.log" 2>&1 || fail "no VST3 plug-in state in the saved session"
needed=("$jackRollServer")  # the waits below give up once the server has ended

# Ardour on JACK now and then fails to register its ports while the machine is busy, and a
# monitor may fail to start: a roll counts once it reports back. Each wait lasts as long as the
# process it waits on works.
rolled=""
for attempt in 1 2 3; do
    rm -f "$work/go"
    rollLog="$work/roll-$attempt.log"
    ardourCommand "$home" ACTION=roll FOLDER="$session" GO="$work/go" ROLLED=3 MIDI_CLOCK=1
    "${ardour[@]}" >"$rollLog" 2>&1 &
    ardourPid=$!
    pids+=("$ardourPid")
    monitors=()
    why="Ardour did not load the session on JACK"
    if ! waitWhileWorking "$ardourPid" rollSettled "$rollLog"; then
        :
    elif lostJack "$rollLog"; then
        why="the JACK server closed Ardour's client"
    else
        clockPort="$(jackPorts | grep -m1 ':MIDI Clock out$' || true)"
        connected=0
        for format in VST3 LV2; do
            jack_midi_dump -a "korvalo-midi-$format" >"$work/$format-midi-$attempt.log" 2>&1 &
            monitor=$!
            monitors+=($monitor)
            pids+=($monitor)
            port="$(jackPorts | grep -m1 "$format/midi_out" || true)"
            waitWhileWorking "$monitor" jackHasPort "korvalo-midi-$format:input" \
                && jackConnect "$port" "korvalo-midi-$format:input" \
                && jackConnect "$clockPort" "korvalo-midi-$format:input" && connected=$((connected + 1))
        done
        why="a monitor did not start or connect"
        if [ "$connected" -eq 2 ]; then
            touch "$work/go"
            why="the roll did not finish"
            endOnceSaidWorking "$ardourPid" "$rollLog" "rolled [0-9]+|JACK HALTED.*" || true
            ! lostJack "$rollLog" || why="the JACK server closed Ardour's client"
        fi
    fi
    stopPid "$ardourPid" KILL
    rolled="$(sed -n 's/^rolled \([0-9]*\)$/\1/p' "$rollLog")"
    [ -n "$rolled" ] && break
    for m in "${monitors[@]}"; do stopPid "$m"; done
    echo "$check: attempt $attempt ended before the roll finished: $why ($waited)"
done
[ -n "$rolled" ] || fail "the roll did not finish"

# The server ends before its clients, which it tells (a monitor ended first goes without
# closing, and the server then dies writing to it as it ends), and its place in JACK's server
# registry must be free afterwards.
stopped=0
jackStop "$jackRollServer" || stopped=$?
jackRollServer=""
stopStarted
pids=()
checkLogs "$rollLog" "$work/jackd.log" || fail "Ardour could not write events to a JACK port"
checkDumps "$rolled" VST3="$work/VST3-midi-$attempt.log" LV2="$work/LV2-midi-$attempt.log" \
    || fail "the kicks did not all arrive"
[ "$stopped" -eq 0 ] || fail "the JACK server's place in JACK's server registry is still taken"
