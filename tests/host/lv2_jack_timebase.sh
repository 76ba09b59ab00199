#!/usr/bin/env bash
# Plays the built LV2 in jalv, a JACK-transport host, under a JACK timebase master with a coarse
# grid (lib/jack-timebase.py: its ticks a beat 96 or 24, rounded down, as a master of few ticks
# sends them; jalv hands the plug-in the bar, beat and tick it reads whenever the transport
# starts or moves). Each step of the kick's pattern has a velocity of its own. At 93 bpm and
# 48 kHz (no beat a whole number of samples) the transport starts just past beat 5 (its tick
# rounded down to beat 5 itself), rolls six beats, then moves while rolling to beat 13.33
# (reported up to a tick earlier) and rolls again: every kick must sound once, with its step's
# velocity, between where the exact place puts it and where the host's place puts it
# (lib/jack-timebase.py judges). RUNS lists "TICKS:FRAMES" (default "96:64 24:256"): the grid
# and the JACK period. About 30 s a run. `--self-check` runs only the judge on made-up logs.
set -euo pipefail
check=lv2_jack_timebase
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib/common.sh"
master=(python3 "$here/lib/jack-timebase.py")

selfCheck() {
    "${master[@]}" self-check
}

selfCheckFirst "${1:-}"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
bundle="$(findBundle "$build" lv2)"
needTools jalv jackd jack_lsp
runs="${RUNS-96:64 24:256}"
velocities="127 59 104 41 86 34 71 49"
state="$(python3 -c 'import json, sys
steps = [{"index": 4 * n, "active": True, "velocity": float(v)} for n, v in enumerate(sys.argv[1].split())]
print(json.dumps({"version": 1, "isPlaying": False, "midiOnlyMode": False, "tracks": [{"numSteps": 32, "steps": steps}] + [{}] * 6}))' "$velocities")"

work="$(mktemp -d)"
jackTurn
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
pids=() needed=()
server=""
cleanup() {
    exec 3>&- 2>/dev/null || true  # jalv ends at the end of its input
    [ -z "$server" ] || jackStop "$server" || true
    stopStarted
    jackClean
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$check: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; grep -v XRun "$f" | tail -n 20; }
    done
    exit 1
}

writeStatePreset "$work/state" "Eight kicks" "$state"
failed=0
for run in $runs; do
    IFS=: read -r ticks frames <<<"$run"
    name="t$ticks-p$frames"
    # Synchronous, waiting up to 10 s for a client: a late cycle on a busy machine drops nothing.
    jackServer -S -t 10000 -d dummy -r 48000 -p "$frames" >"$work/jackd-$name.log" 2>&1
    server=$!
    needed=("$server")
    waitWhileWorking "$server" jackAnswers || fail "$name: the JACK server did not start ($waited)"

    mkfifo "$work/jalv-$name.in"
    LV2_PATH="$(dirname "$bundle")" jalv -l "$work/state" -n korvalo-under-test -x "$korvaloUri" \
        <"$work/jalv-$name.in" >"$work/jalv-$name.log" 2>&1 &
    jalv=$!
    pids+=("$jalv")
    needed+=("$jalv")
    exec 3>"$work/jalv-$name.in"
    waitWhileWorking "$jalv" jackHasPort korvalo-under-test:out || fail "$name: jalv did not bring up the plug-in's ports ($waited)"

    status=0
    runWhileWorking "${master[@]}" run "$work/$name.txt" korvalo-under-test:out "$ticks" 93 5.004:6 13.33:6 \
        >"$work/master-$name.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "$name: the timebase master did not finish its roll (status $status, $waited)"
    if result="$("${master[@]}" judge "$work/$name.txt" "$velocities" "$frames")"; then
        echo "$result" | sed "s/^/$check: $frames frames: /"
    else
        echo "$result" | sed "s/^/$check: $frames frames: /"
        failed=1
    fi

    exec 3>&-
    # jalv closes its JACK client as its input ends (a client gone unclosed holds up the server).
    waitWhileWorking "$jalv" processEnded "$jalv" || true
    stopPid "$jalv"
    jackStop "$server" || fail "$name: the JACK server's place in JACK's server registry is still taken"
    server=""
    jackClean
done
[ "$failed" -eq 0 ] || fail "kicks missing, doubled or off where the host's place puts them"
echo "$check: ok"
