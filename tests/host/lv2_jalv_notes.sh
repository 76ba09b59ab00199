#!/usr/bin/env bash
# Plays the built LV2 plug-in in jalv against a dummy JACK server with a rolling transport and
# checks that channel-10 note-on/note-off pairs come out of its MIDI port.
#
# No window is opened and the saved state has the plug-in's own transport stopped
# ("isPlaying" false): the host's rolling transport alone must start it. The kick track has four
# active steps. Each wait lasts as long as the process it waits on works; the kicks are judged
# once the transport has rolled ten beats past the monitor's start. (Under a synchronous server,
# no kick reached the monitor on a busy machine: the server stays asynchronous.)
set -euo pipefail
check=lv2_jalv_notes
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
bundle="$(findBundle "$build" lv2)"

work="$(mktemp -d)"
jackTurn
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
pids=()
needed=()  # every process it started must stay up while it waits
cleanup() {
    exec 3>&-  # jalv ends at the end of its input (nothing else holds the pipe open)
    stopStarted
    jackClean
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$check: $1"
    for f in jackd jalv midi; do
        [ -f "$work/$f.log" ] && { echo "--- $f.log"; grep -v XRun "$work/$f.log" | tail -n 40; }
    done
    exit 1
}

jackServer -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1
jack=$!
pids+=($jack)
needed+=($jack)
waitWhileWorking "$jack" jackAnswers || fail "the JACK server did not start ($waited)"

# The host's transport rolls before the plug-in comes up, so every note comes from following the
# host. jalv sends the position only when the transport changes: the plug-in counts on.
printf 'play\nquit\n' >"$work/transport.in"
runWhileWorking bash -c 'exec jack_transport <"$1" >/dev/null 2>&1' - "$work/transport.in" \
    || fail "could not start the JACK transport ($waited)"

writeStatePreset "$work/state" "Four kicks"

# jalv reads commands from its standard input and quits at its end: keep a pipe open.
mkfifo "$work/jalv.in"
LV2_PATH="$(dirname "$bundle")" jalv -l "$work/state" -n korvalo-under-test -x "$korvaloUri" \
    <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
needed+=($jalv)
exec 3>"$work/jalv.in"
waitWhileWorking "$jalv" jackHasPort korvalo-under-test:out || fail "jalv did not bring up the plug-in's ports ($waited)"

jack_midi_dump -a korvalo-midi-monitor >"$work/midi.log" 2>&1 3>&- &
monitor=$!
pids+=($monitor)
needed+=($monitor)
waitWhileWorking "$monitor" jackHasPort korvalo-midi-monitor:input || fail "the MIDI monitor did not start ($waited)"
jackConnect korvalo-under-test:out korvalo-midi-monitor:input || fail "could not connect the MIDI port ($waited)"
connectedAt="$(jackFrame)"
[ -n "$connectedAt" ] || fail "the JACK transport's frame could not be read"

# At 120 bpm (the tempo the plug-in keeps while the host sends none) the kick comes every
# 22050 frames. Wait for three kicks, two of them a beat apart with no host update between
# them (the monitor stamps events in frames).
noteOn=': 99 24 [0-9a-f]{2} '
noteOff=': 89 24 00 '
kicksOk() {
    awk '/: 99 24 / { t = $1 + 0; if (n > 0 && t - prev == 22050) beat = 1; prev = t; n++ }
         END { exit !(n >= 3 && beat) }' "$work/midi.log"
}
# kicksOk, or ten beats rolled since the monitor was connected (polled while the server works).
kicksDue() {
    local frame
    kicksOk && return 0
    jackPollDue || return 1
    frame="$(jackFrame)"
    [ -n "$frame" ] && [ "$frame" -ge $((connectedAt + 10 * 22050)) ]
}
waitWhileWorking "$jack" kicksDue || fail "the transport did not roll ten beats ($waited)"
kicksOk || fail "no steady channel-10 kick notes came out in ten beats"
grep -Eq "$noteOff" "$work/midi.log" || fail "note-ons came without note-offs"
if grep -Ev "^\s*[0-9]+: [89]9 24 " "$work/midi.log" | grep -Eq "^\s*[0-9]+: "; then
    fail "unexpected MIDI besides the kick's notes"
fi
echo "$check: ok ($(grep -Ec "$noteOn" "$work/midi.log") kick notes)"
