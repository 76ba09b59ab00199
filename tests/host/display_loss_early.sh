#!/usr/bin/env bash
# A headless host outlives an X server that ends at any moment of the plug-in's start, also
# while the plug-in is still connecting and setting its connection up (Xlib then reads
# extension replies that never came and says "ignoring invalid extension event"). With DISPLAY
# unset and a throwaway Xvfb as ":0", the project's headless host (korvalo_second_instance_host)
# makes and plays the VST3, then the LV2, and jalv's console host plays the LV2; the server is
# ended a random time after the host starts, from a seeded generator. Every run must see the
# host make its instance and play on until its input ends, then end with status 0 (the
# project's host after saying "done"). A plug-in without an editor has no window to take off
# the lost desktop: it must not make JUCE's desktop on the broken connection (which asks it for
# its screens, and the X extension libraries crash on the replies that never came).
#
#   KORVALO_DISPLAY_LOSS_RUNS   runs of each host and format (default 3; about 15 s each)
#   KORVALO_DISPLAY_LOSS_SPAN   the latest end of the server, in ms after the host starts
#                               (default 3000)
#   KORVALO_DISPLAY_LOSS_SEED   the generator's seed (default: from the clock)
#
# The server is ":0" in a private mount and network namespace of this check, as in
# tests/host/display_loss.sh; without namespaces the check says so and skips.
set -euo pipefail
check=display_loss_early
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
lv2="$(findBundle "$build" lv2)"
vst3="$(findBundle "$build" vst3)"
host="$(findHost "$build" korvalo_second_instance_host)"
needTools Xvfb unshare jalv jackd jack_lsp

runs="${KORVALO_DISPLAY_LOSS_RUNS:-3}"
span="${KORVALO_DISPLAY_LOSS_SPAN:-3000}"
seed="${KORVALO_DISPLAY_LOSS_SEED:-$(( $(date +%s) % 100000 ))}"

if [ -z "${KORVALO_DISPLAY_LOSS_WORK:-}" ]; then
    if ! unshare --mount --net --propagation private true 2>/dev/null; then
        echo "$check: skipped (no private namespace here for a throwaway X server at :0)"
        exit 0
    fi
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }  # the mount point
    jackTurn  # the turn (its lock) goes with the check into the namespace
    status=0
    KORVALO_DISPLAY_LOSS_WORK="$work" KORVALO_DISPLAY_LOSS_SEED="$seed" \
        unshare --mount --net --propagation private bash "$0" "$build" || status=$?
    exit "$status"
fi

# In the namespace: the check's own X socket folder and folder of compiled keymaps.
work="$KORVALO_DISPLAY_LOSS_WORK"
mkdir -p "$work/x11-unix" && chmod 1777 "$work/x11-unix"
mount --bind "$work/x11-unix" /tmp/.X11-unix
if [ -d /var/lib/xkb ]; then
    mkdir -p "$work/xkb"
    mount --bind "$work/xkb" /var/lib/xkb
fi
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
pids=()
needed=()
cleanup() {
    exec 4>&- 2>/dev/null || true
    stopStarted
    jackClean
}
trap cleanup EXIT
fail() {
    echo "$check: $1"
    [ -f "${log:-}" ] && { echo "--- $(basename "$log")"; tail -n 20 "$log" || true; }
    echo "$check: replay with KORVALO_DISPLAY_LOSS_SEED=$seed KORVALO_DISPLAY_LOSS_RUNS=$runs KORVALO_DISPLAY_LOSS_SPAN=$span"
    exit 1
}

# startServer: the throwaway ":0" (its process id in `xvfb`), once it has set itself up.
startServer() {
    rm -f /tmp/.X11-unix/X0 "$work/display"
    Xvfb :0 -nolock -nolisten tcp -extension GLX -screen 0 640x480x24 -displayfd 3 \
        3>"$work/display" >>"$work/xvfb.log" 2>&1 &
    xvfb=$!
    pids+=($xvfb)
    local needed=("$xvfb")
    waitWhileWorking "$xvfb" grep -qx 0 "$work/display" || fail "the throwaway X server did not start ($waited)"
}

# endedWell PID WHAT: after its input ended, the host ends by itself with status 0.
endedWell() {
    needed=()
    waitWhileWorking "$1" processEnded "$1" || fail "$2: the host did not end at the end of its input ($waited)"
    local status=0
    wait "$1" || status=$?
    [ "$status" -eq 0 ] || fail "$2: the host ended with status $status"
}

# Runs whose plug-in set an X extension up on the broken connection (Xlib then complains).
brokenSetUps=0
countBrokenSetUp() {
    if grep -q "invalid extension\|extension \".*\" missing" "$1"; then brokenSetUps=$((brokenSetUps + 1)); fi
}

RANDOM=$seed
for kind in vst3 lv2; do
    bundle=$vst3
    [ "$kind" = lv2 ] && bundle=$lv2
    for ((run = 1; run <= runs; run++)); do
        delay=$((RANDOM % span))
        startServer
        log="$work/$kind-$run.log"
        rm -f "$work/in"
        mkfifo "$work/in"
        env -u DISPLAY "$host" "$kind" "$bundle" <"$work/in" >"$log" 2>&1 &
        hostPid=$!
        pids+=($hostPid)
        exec 4>"$work/in"
        sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
        stopPid "$xvfb"
        needed=($hostPid)
        waitWhileWorking "$hostPid" grep -qx ready "$log" \
            || fail "$kind, run $run (server ended ${delay} ms in): the host did not make its instance ($waited)"
        # It plays on for a moment without the server, then its input ends.
        sleep 1
        kill -0 "$hostPid" 2>/dev/null || fail "$kind, run $run (server ended ${delay} ms in): the host ended before its input did"
        exec 4>&-
        endedWell "$hostPid" "$kind, run $run (server ended ${delay} ms in)"
        grep -q 'done [0-9]' "$log" || fail "$kind, run $run (server ended ${delay} ms in): the host did not release its instance"
        countBrokenSetUp "$log"
    done
done

# The LV2 in jalv, on the checks' JACK server.
jackServer -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1
jackServer=$!
pids+=($jackServer)
needed=($jackServer)
waitWhileWorking "$jackServer" jackAnswers || fail "the JACK server did not start ($waited)"
for ((run = 1; run <= runs; run++)); do
    delay=$((RANDOM % span))
    startServer
    log="$work/jalv-$run.log"
    rm -f "$work/in"
    mkfifo "$work/in"
    env -u DISPLAY LV2_PATH="$(dirname "$lv2")" jalv -n "korvalo-early-$run" "$korvaloUri" <"$work/in" >"$log" 2>&1 &
    hostPid=$!
    pids+=($hostPid)
    exec 4>"$work/in"
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    stopPid "$xvfb"
    needed=($jackServer $hostPid)
    waitWhileWorking "$hostPid" jackHasPort "korvalo-early-$run:out" \
        || fail "jalv, run $run (server ended ${delay} ms in): the plug-in's ports did not come up ($waited)"
    sleep 1
    kill -0 "$hostPid" 2>/dev/null || fail "jalv, run $run (server ended ${delay} ms in): jalv ended before its input did"
    exec 4>&-
    endedWell "$hostPid" "jalv, run $run (server ended ${delay} ms in)"
    countBrokenSetUp "$log"
done
stopPid "$jackServer"
echo "$check: ok ($runs runs of the VST3 and the LV2 in the project's host, $runs of the LV2 in jalv, seed $seed; $brokenSetUps set an X extension up on the broken connection)"
