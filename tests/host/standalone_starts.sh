#!/usr/bin/env bash
# The Standalone program starts on the display (Xvfb in the test run): its window comes on the
# screen (waited for as long as the program works, however slowly a busy machine lets it), and
# the program is still up 4 s later.
set -euo pipefail
check=standalone_starts
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
app="$(find "$build" -type f -path '*/Standalone/Korvalo' -perm -u+x -print -quit)"
[ -n "$app" ] || { echo "standalone_starts: no Standalone program under $build"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "standalone_starts: needs a display (run under xvfb-run)"; exit 1; }

home="$(mktemp -d)"
pid=""
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    wait 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

# A private home: the program keeps its audio settings and user folders there.
HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    "$app" >"$home/out.log" 2>&1 &
pid=$!

# windowShown: a viewable top-level window named Korvalo.
windowShown() {
    local window
    for window in $(xwininfo -root -tree | sed -nE 's/^ +(0x[0-9a-f]+) "Korvalo": .*/\1/p'); do
        xwininfo -id "$window" | grep -q "Map State: IsViewable" && return 0
    done
    return 1
}
shown=yes
waitWhileWorking "$pid" windowShown || shown=no
[ "$shown" = no ] || sleep 4
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" && rc=0 || rc=$?
    pid=""
    echo "standalone_starts: the program ended after start-up (exit $rc)"
    cat "$home/out.log"
    exit 1
fi
if [ "$shown" = no ]; then
    echo "standalone_starts: the program's window did not come on the screen ($waited)"
    cat "$home/out.log"
    exit 1
fi
echo "standalone_starts: ok"
