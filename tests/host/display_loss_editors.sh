#!/usr/bin/env bash
# Open editors outlive their X server. The project's own host (korvalo_lost_display_host) opens
# the editors of two instances of the VST3, and in a second process of the LV2, on a throwaway
# Xvfb; the server is ended under both; each host then resizes its windows for two seconds,
# closes and reopens one editor, keeps both open for two seconds more, closes them and releases
# the instances. Each must end by itself with status 0 after saying "done" (Xlib keeps the
# requests it can no longer send, and a plug-in that went on asking crashed on a full buffer).
set -euo pipefail
check=display_loss_editors
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
lv2="$(findBundle "$build" lv2)"
vst3="$(findBundle "$build" vst3)"
host="$(findHost "$build" korvalo_lost_display_host)"
needTools Xvfb

work="$(mktemp -d)"
pids=()
needed=()
cleanup() {
    stopStarted
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "$check: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f" || true; }
    done
    exit 1
}

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

# A server on the first free display number, which it writes once it listens.
Xvfb -displayfd 1 -nolisten tcp -screen 0 1600x1200x24 >"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
pids+=($xvfb)
needed=($xvfb)
waitWhileWorking "$xvfb" grep -q . "$work/display" || fail "the throwaway X server did not start ($waited)"
export DISPLAY=":$(head -n 1 "$work/display")"

declare -A hosts
for kind in vst3 lv2; do
    bundle=$vst3
    [ "$kind" = lv2 ] && bundle=$lv2
    "$host" "$kind" "$bundle" >"$work/$kind.log" 2>&1 &
    hosts[$kind]=$!
    pids+=($!)
done
needed=("${hosts[@]}")
for kind in vst3 lv2; do
    waitWhileWorking "${hosts[$kind]}" grep -qx shown "$work/$kind.log" \
        || fail "$kind: the editors did not come on the screen ($waited)"
done

needed=()
stopPid "$xvfb"

# Each host ends by itself once done (waited for as long as it works: one that hangs fails); a
# crash ends it early with the signal's status.
results=()
failures=()
for kind in vst3 lv2; do
    pid=${hosts[$kind]}
    if ! waitWhileWorking "$pid" processEnded "$pid"; then
        failures+=("$kind: the host did not end after the server's end ($waited)")
        continue
    fi
    status=0
    wait "$pid" 2>/dev/null || status=$?
    done="$(sed -n 's/^done \([0-9]*\) resizes$/\1/p' "$work/$kind.log")"
    if [ "$status" -ne 0 ]; then
        failures+=("$kind: the host ended with status $status after the X server ended")
    elif [ -z "$done" ]; then
        failures+=("$kind: the host did not close its editors")
    else
        results+=("$kind $done resizes")
    fi
done
[ ${#failures[@]} -eq 0 ] || fail "$(printf '%s; ' "${failures[@]}")"
echo "$check: ok (${results[*]})"
