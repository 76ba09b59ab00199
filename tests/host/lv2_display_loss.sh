#!/usr/bin/env bash
# A headless host outlives the X server the plug-in connected to. With no DISPLAY, JUCE's LV2
# wrapper connects to ":0" as the plug-in loads, window or not. This plays the LV2 in jalv's
# console host with DISPLAY unset and a throwaway Xvfb as ":0", then ends that server: jalv
# must keep running the plug-in and exit cleanly at the end of its input.
#
# The server is ":0" in a private mount and network namespace of this check (its own /tmp, so
# its own X sockets and lock files): a real ":0" on the machine is never touched. Without
# namespaces (no privileges for them) the check says so and skips.
set -euo pipefail
check=lv2_display_loss
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
bundle="$(findBundle "$build" lv2)"
needTools jalv jackd jack_lsp Xvfb unshare ss

if [ -z "${KORVALO_PRIVATE_TMP:-}" ]; then
    if ! unshare --mount --net --propagation private true 2>/dev/null; then
        echo "$check: skipped (no private namespace here for a throwaway X server at :0)"
        exit 0
    fi
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    jackTurn  # the turn (its lock) goes with the check into the namespace
    status=0
    KORVALO_PRIVATE_TMP="$work" unshare --mount --net --propagation private bash "$0" "$build" || status=$?
    exit "$status"
fi

# In the namespace: this check's folder is its /tmp.
mount --bind "$KORVALO_PRIVATE_TMP" /tmp
work=/tmp
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
pids=()
needed=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    stopStarted
    jackClean
}
trap cleanup EXIT
fail() {
    echo "$check: $1"
    for f in xvfb jackd jalv; do
        [ -f "$work/$f.log" ] && { echo "--- $f.log"; grep -v XRun "$work/$f.log" | tail -n 20 || true; }
    done
    exit 1
}

Xvfb :0 -nolisten tcp -screen 0 640x480x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
pids+=($xvfb)
waitFor 20 test -S /tmp/.X11-unix/X0 || fail "the throwaway X server did not start"

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
needed+=($!)
waitFor 10 jack_lsp || fail "the JACK server did not start"

mkfifo "$work/jalv.in"
env -u DISPLAY LV2_PATH="$(dirname "$bundle")" jalv -n korvalo-under-test "$korvaloUri" \
    <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
needed+=($jalv)
exec 3>"$work/jalv.in"
waitFor 20 bash -c 'jack_lsp | grep -qx "korvalo-under-test:out"' || fail "jalv did not bring up the plug-in's ports"

# Whether the plug-in connected to the server at all (JUCE's LV2 wrapper does).
if ss -xp 2>/dev/null | grep -F "pid=$xvfb," | grep -q .; then connected=yes; else connected=no; fi

stopPid "$xvfb"
# Xlib finds the connection broken at its next read; give it a moment, then the host must run.
for _ in $(seq 20); do kill -0 "$jalv" 2>/dev/null || break; sleep 0.1; done
kill -0 "$jalv" 2>/dev/null || fail "jalv ended with the X server"
jack_lsp | grep -qx "korvalo-under-test:out" || fail "the plug-in's ports went with the X server"

# The end of its input ends jalv: the plug-in is released and unloaded with the server gone.
exec 3>&-
status=0
for _ in $(seq 100); do kill -0 "$jalv" 2>/dev/null || break; sleep 0.1; done
kill -0 "$jalv" 2>/dev/null && fail "jalv did not end at the end of its input"
wait "$jalv" || status=$?
[ "$status" -eq 0 ] || fail "jalv exited with $status after the X server ended"
echo "$check: ok (connected to the server: $connected)"
