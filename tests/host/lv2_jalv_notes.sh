#!/usr/bin/env bash
# Plays the built LV2 plug-in in jalv against a dummy JACK server with a rolling transport and
# checks that channel-10 note-on/note-off pairs come out of its MIDI port.
#
# No window is opened and the saved state has the plug-in's own transport stopped
# ("isPlaying" false): the host's rolling transport alone must start it. The kick track has four
# active steps.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
uri="https://korvalo.invalid/plugins/korvalo"
bundle="$(find "$build" -type d -path '*/LV2/Korvalo.lv2' -print -quit)"
[ -n "$bundle" ] || { echo "lv2_jalv_notes: no Korvalo.lv2 under $build"; exit 1; }

work="$(mktemp -d)"
# A JACK server of our own, never started implicitly. Its name is fixed: the server registry
# has few places and keeps the names of servers that did not end cleanly. Runs of this check
# from two builds at once take turns.
exec 9>/tmp/korvalo-jack.lock
flock 9
export JACK_DEFAULT_SERVER="korvalo-host-test"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
pids=()
cleanup() {
    exec 3>&-  # jalv ends at the end of its input (nothing else holds the pipe open)
    # Newest first, each given time to end: the server last, once its clients are gone.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || continue
        for _ in $(seq 30); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
        kill -9 "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    # The server leaves its shared-memory files behind.
    rm -f /dev/shm/jack_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "lv2_jalv_notes: $1"
    for f in jackd jalv midi; do
        [ -f "$work/$f.log" ] && { echo "--- $f.log"; grep -v XRun "$work/$f.log" | tail -n 40; }
    done
    exit 1
}
waitFor() {  # waitFor SECONDS COMMAND...: polls until the command succeeds or time is up
    local deadline=$((SECONDS + $1)); shift
    while [ "$SECONDS" -lt "$deadline" ]; do
        "$@" >/dev/null 2>&1 && return 0
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null || return 1; done
        sleep 0.2
    done
    return 1
}

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
waitFor 10 jack_lsp || fail "the JACK server did not start"

# The host's transport rolls before the plug-in comes up, so every note comes from following the
# host. jalv sends the position only when the transport changes: the plug-in counts on.
printf 'play\nquit\n' | timeout 10 jack_transport >/dev/null 2>&1 || fail "could not start the JACK transport"

# The saved state: own transport stopped, kick on the four beats of a 16-step bar.
state='{"version": 1, "isPlaying": false, "midiOnlyMode": false,
  "tracks": [{"numSteps": 16, "steps": [{"index": 0, "active": true, "velocity": 100.0},
    {"index": 4, "active": true, "velocity": 100.0}, {"index": 8, "active": true, "velocity": 100.0},
    {"index": 12, "active": true, "velocity": 100.0}]}, {}, {}, {}, {}, {}, {}]}'
# The plug-in keeps its state in the host as the framework's own Base64 text: the byte count,
# ".", then six bits at a time, least significant first, from its own alphabet.
juceBase64() {
    python3 -c '
import sys
data = sys.stdin.buffer.read()
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(data, "little")
chars = (len(data) * 8 + 5) // 6
sys.stdout.write(str(len(data)) + "." + "".join(table[(bits >> (6 * i)) & 63] for i in range(chars)))
'
}
mkdir -p "$work/state"
cat >"$work/state/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .

<state.ttl>
	a pset:Preset ;
	lv2:appliesTo <$uri> ;
	rdfs:seeAlso <state.ttl> .
TTL
cat >"$work/state/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <$uri> ;
	state:state [
		<$uri:StateString> "$(printf '%s' "$state" | juceBase64)"
	] .
TTL

# jalv reads commands from its standard input and quits at its end: keep a pipe open.
mkfifo "$work/jalv.in"
LV2_PATH="$(dirname "$bundle")" jalv -l "$work/state" -n korvalo-under-test -x "$uri" \
    <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/jalv.in"
waitFor 20 bash -c 'jack_lsp | grep -qx "korvalo-under-test:out"' || fail "jalv did not bring up the plug-in's ports"

jack_midi_dump -a korvalo-midi-monitor >"$work/midi.log" 2>&1 3>&- &
pids+=($!)
waitFor 10 bash -c 'jack_lsp | grep -qx "korvalo-midi-monitor:input"' || fail "the MIDI monitor did not start"
jack_connect korvalo-under-test:out korvalo-midi-monitor:input || fail "could not connect the MIDI port"

# At 120 bpm (the tempo the plug-in keeps while the host sends none) the kick comes every
# 22050 frames. Wait for three kicks, two of them a beat apart with no host update between
# them (the monitor stamps events in frames).
noteOn=': 99 24 [0-9a-f]{2} '
noteOff=': 89 24 00 '
kicksOk() {
    awk '/: 99 24 / { t = $1 + 0; if (n > 0 && t - prev == 22050) beat = 1; prev = t; n++ }
         END { exit !(n >= 3 && beat) }' "$work/midi.log"
}
waitFor 20 kicksOk || fail "no steady channel-10 kick notes came out"
grep -Eq "$noteOff" "$work/midi.log" || fail "note-ons came without note-offs"
if grep -Ev "^\s*[0-9]+: [89]9 24 " "$work/midi.log" | grep -Eq "^\s*[0-9]+: "; then
    fail "unexpected MIDI besides the kick's notes"
fi
echo "lv2_jalv_notes: ok ($(grep -Ec "$noteOn" "$work/midi.log") kick notes)"
