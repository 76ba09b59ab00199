#!/usr/bin/env bash
# A headless host outlives an X server that ends at any moment of the plug-in's start, also
# while the plug-in is still connecting and setting its connection up (Xlib then reads
# extension replies that never came and says "ignoring invalid extension event"). With DISPLAY
# unset and a throwaway Xvfb as ":0", the project's headless host (korvalo_second_instance_host)
# makes and plays the VST3, then the LV2; the server is ended a random time after the host
# starts, from a seeded generator. Every run must see the host make its instance, play on and
# end at the end of its input with status 0 and "done".
#
#   KORVALO_DISPLAY_LOSS_RUNS   runs of each format (default 6)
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
needTools Xvfb unshare

runs="${KORVALO_DISPLAY_LOSS_RUNS:-6}"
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

RANDOM=$seed
midway=0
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
        needed=()
        waitWhileWorking "$hostPid" processEnded "$hostPid" \
            || fail "$kind, run $run (server ended ${delay} ms in): the host did not end at the end of its input ($waited)"
        status=0
        wait "$hostPid" || status=$?
        [ "$status" -eq 0 ] || fail "$kind, run $run (server ended ${delay} ms in): the host ended with status $status"
        grep -q 'done [0-9]' "$log" || fail "$kind, run $run (server ended ${delay} ms in): the host did not release its instance"
        grep -q "ignoring invalid extension" "$log" && midway=$((midway + 1))
    done
done
echo "$check: ok ($runs runs of each format, seed $seed; $midway ended the server while a connection was being set up)"
