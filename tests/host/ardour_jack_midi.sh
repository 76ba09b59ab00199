#!/usr/bin/env bash
# Plays the built VST3 and LV2 in Ardour on a JACK server of its own (the dummy driver),
# headless: one session with a MIDI track per format, each with the plug-in holding a state
# whose kick plays the four beats of a bar at 120 bpm, the host's transport rolled for three
# seconds, and each track's MIDI output port read by jack_midi_dump. A JACK port refuses an
# event stamped earlier than the one before it, so every kick must arrive there: its note-on,
# its note-off one frame later, the kicks a beat apart with none missing, and Ardour reporting
# no event it could not write. The transport rolls in real time: during an export, this Ardour
# release writes each MIDI output port twice a cycle (from the track, then again at the
# cycle's end), and the port refuses the second copy of every note-on.
set -euo pipefail
check=ardour_jack_midi
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua jackd jack_lsp jack_connect jack_midi_dump

work="$(mktemp -d)"
jackTurn
pids=()
cleanup() {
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

home="$work/home"
mkdir -p "$home" "$work/lv2"
ln -s "$lv2" "$work/lv2/Korvalo.lv2"
writeStatePreset "$work/lv2/korvalo-four-kicks.lv2" "Four kicks"
export LV2_PATH="$work/lv2"
linkVst3 "$home" "$vst3" >"$work/scan.log" 2>&1 || fail "the VST3 scan failed"

# What each monitor saw: kick pairs (note-on, note-off one frame later) a beat apart, as many
# as the rolled span holds; besides them only the controller resets (64, 121, 123 to 0) that
# Ardour sends on every channel when it stops. Arguments: the rolled samples, then FORMAT=DUMP.
checkDumps() {
    python3 - "$@" <<'PY'
import re, sys
rolled, failed = int(sys.argv[1]), False
for arg in sys.argv[2:]:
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
    gaps = [b[0] - a[0] for a, b in zip(ons, ons[1:])]
    if any(abs(g - 22050) > 16 for g in gaps):
        problems.append("kicks not a beat apart: %s" % gaps)
    expected = (rolled + 22049) // 22050  # kicks at 0, 22050, ... before the stop
    if not expected - 1 <= len(ons) <= expected or len(ons) < 4:
        problems.append("%d kicks for %d rolled samples" % (len(ons), rolled))
    counts = "%d note-ons, %d note-offs" % (len(ons), len(kicks) - len(ons))
    if problems:
        failed = True
        print("ardour_jack_midi: %s: %s: %s" % (name, counts, "; ".join(problems)))
    else:
        print("ardour_jack_midi: %s ok (%s)" % (name, counts))
sys.exit(1 if failed else 0)
PY
}

# Synchronous: the server waits for Ardour, so a late cycle on a busy machine drops nothing.
jackd --no-realtime -S -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1 &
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
if grep -E "dropped event|too late" "$rollLog"; then
    fail "Ardour could not write events to a JACK port"
fi
checkDumps "$rolled" VST3="$work/VST3-midi-$attempt.log" LV2="$work/LV2-midi-$attempt.log" \
    || fail "the kicks did not all arrive"
