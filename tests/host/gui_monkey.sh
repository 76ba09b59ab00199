#!/usr/bin/env bash
# Random clicks, drags and keys at the editor while it plays. The project's host
# korvalo_monkey_host plays the VST3, then the LV2, on its own audio thread with the editor in
# a window of its own, on an X server of the check's own with openbox; xdotool sends it
# random events from a seeded generator: clicks and drags anywhere in the editor, keys the
# editor and its dialogs use (no Alt: those are the window manager's). Then the host is told to
# stop: it must still be running, its audio thread still playing, and it must close the editor,
# release the plug-in and end with status 0. Any earlier or other end fails, with the seed and
# the run that replays it.
#
#   KORVALO_MONKEY_RUNS    runs of each format (default 2)
#   KORVALO_MONKEY_EVENTS  events in each run (default 120)
#   KORVALO_MONKEY_SEED    the first run's seed (default: from the clock); run N uses SEED+N-1
#   KORVALO_MONKEY_FORMATS the formats, in order (default "vst3 lv2")
#   KORVALO_MONKEY_GO_ON   when set, every run is made and the ends counted, then the check
#                          fails if any run failed
set -euo pipefail
check=gui_monkey
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
lv2="$(findBundle "$build" lv2)"
vst3="$(findBundle "$build" vst3)"
host="$(findHost "$build" korvalo_monkey_host)"
needTools Xvfb openbox xdotool xwininfo

runs="${KORVALO_MONKEY_RUNS:-2}"
events="${KORVALO_MONKEY_EVENTS:-120}"
seed="${KORVALO_MONKEY_SEED:-$(( $(date +%s) % 100000 ))}"
formats="${KORVALO_MONKEY_FORMATS:-vst3 lv2}"

useWork

startManagedDisplay "$work" >"$work/display.log" || { cat "$work/display.log"; echo "$check: no display"; exit 1; }
serverPids=("${displayPids[@]}")
mkdir -p "$work/bin"  # the host's PATH: no xdg-open, no system file choosers

# The keys sent: the editor's own, its dialogs', and typing.
keys=(space space Return Escape Escape Tab shift+Tab Left Right Up Down Delete BackSpace
      ctrl+z ctrl+shift+z ctrl+c ctrl+v ctrl+a a k 1 5 minus plus)

# monkeyRun FORMAT BUNDLE SEED: one run; prints what went wrong and fails when the host ended
# early or badly.
monkeyRun() {
    local format=$1 bundle=$2 runSeed=$3 log stop hostPid window x y w h ox oy i kind status played
    log="$work/$format-$runSeed.log"
    stop="$work/$format-$runSeed.stop"
    export HOME="$work/home-$format-$runSeed"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
    mkdir -p "$HOME"

    PATH="$work/bin" "$host" "$format" "$bundle" "$stop" >"$log" 2>&1 &
    hostPid=$!
    pids+=("$hostPid")
    needed=("${serverPids[@]}")
    if ! waitWhileWorking "$hostPid" grep -q 'shown [0-9]' "$log"; then
        echo "the editor did not show ($waited)"
        tail -n 20 "$log"
        return 1
    fi
    read -r w h < <(sed -n 's/.*shown \([0-9]*\) \([0-9]*\)$/\1 \2/p' "$log" | head -n 1)
    window="$(xdotool search --onlyvisible --name '^Korvalo monkey$' | head -n 1)"
    ox="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
    oy="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"
    xdotool windowactivate "$window" >/dev/null 2>&1 || true

    RANDOM=$runSeed
    for ((i = 1; i <= events; i++)); do
        if ! kill -0 "$hostPid" 2>/dev/null; then
            status=0
            wait "$hostPid" || status=$?
            echo "the host ended after $((i - 1)) of $events events, with status $status"
            tail -n 20 "$log"
            return 1
        fi
        x=$((ox + RANDOM % w)) y=$((oy + RANDOM % h))
        kind=$((RANDOM % 10))
        if [ "$kind" -lt 5 ]; then
            xdotool mousemove "$x" "$y" click 1 >/dev/null 2>&1 || true
        elif [ "$kind" -lt 7 ]; then
            xdotool mousemove "$x" "$y" mousedown 1 mousemove "$((ox + RANDOM % w))" "$((oy + RANDOM % h))" \
                mouseup 1 >/dev/null 2>&1 || true
        elif [ "$kind" -lt 8 ]; then
            xdotool mousemove "$x" "$y" click 3 >/dev/null 2>&1 || true
        else
            xdotool key "${keys[RANDOM % ${#keys[@]}]}" >/dev/null 2>&1 || true
        fi
        sleep 0.0$((RANDOM % 8))
    done

    if ! kill -0 "$hostPid" 2>/dev/null; then
        status=0
        wait "$hostPid" || status=$?
        echo "the host ended right after the last event, with status $status"
        tail -n 20 "$log"
        return 1
    fi
    touch "$stop"
    needed=()
    if ! waitWhileWorking "$hostPid" processEnded "$hostPid"; then
        echo "the host did not end when told to ($waited)"
        tail -n 20 "$log"
        stopPid "$hostPid" KILL
        return 1
    fi
    status=0
    wait "$hostPid" || status=$?
    # JUCE's alert sound is a BEL written to standard output: "done" need not start its line.
    played="$(sed -n 's/.*done \([0-9][0-9]*\)$/\1/p' "$log")"
    if [ "$status" -ne 0 ] || [ -z "$played" ]; then
        echo "the host ended with status $status when told to stop"
        tail -n 20 "$log"
        return 1
    fi
    echo "$played blocks played"
}

failures=0 total=0 n=0
for format in $formats; do
    bundle=$vst3
    [ "$format" = lv2 ] && bundle=$lv2
    for ((r = 0; r < runs; r++)); do
        runSeed=$((seed + n))
        n=$((n + 1)) total=$((total + 1))
        ok=yes
        monkeyRun "$format" "$bundle" "$runSeed" >"$work/result" || ok=""
        result="$(cat "$work/result")"
        if [ -n "$ok" ]; then
            echo "$check: $format seed $runSeed: ok ($result)"
        else
            failures=$((failures + 1))
            echo "$check: $format seed $runSeed: FAILED: $result"
            echo "$check: replay with KORVALO_MONKEY_FORMATS=$format KORVALO_MONKEY_SEED=$runSeed KORVALO_MONKEY_RUNS=1 KORVALO_MONKEY_EVENTS=$events"
            [ -n "${KORVALO_MONKEY_GO_ON:-}" ] || exit 1
        fi
    done
done
[ "$failures" -eq 0 ] || { echo "$check: $failures of $total runs failed"; exit 1; }
echo "$check: ok ($total runs of $events events, seeds from $seed)"
