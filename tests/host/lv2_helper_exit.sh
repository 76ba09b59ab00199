#!/usr/bin/env bash
# The build's LV2 step loads the plug-in (processor and editor), releases it and exits. Run it
# many times on a copy of the built bundle, with the editor's request to the generation server
# under way as the plug-in goes: nowhere to connect, a server that accepts and never answers, and
# one that never accepts (tests/support/stalled_generation_server.c, preloaded). Every run exits
# 0 with no request thread left at exit, and writes the bundle's description again. RUNS
# overrides the count (default 15, the three servers in turn). A run lasts as long as the helper
# works, however slowly a busy machine lets it; one that hangs (no processor time for a minute)
# fails.
set -euo pipefail
check=lv2_helper_exit
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
runs="${RUNS:-15}"
helper="$build/juce_lv2_helper"
bundle="$(find "$build" -type d -path '*/LV2/Korvalo.lv2' -print -quit)"
[ -x "$helper" ] || { echo "lv2_helper_exit: no juce_lv2_helper in $build"; exit 1; }
[ -n "$bundle" ] || { echo "lv2_helper_exit: no Korvalo.lv2 under $build"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/Korvalo.lv2"
cp "$bundle/libKorvalo.so" "$work/Korvalo.lv2/"
cp -r "$bundle/Resources" "$work/Korvalo.lv2/"
gcc -shared -fPIC -O2 -Wall -Wextra -o "$work/stalled_generation_server.so" \
    "$here/../support/stalled_generation_server.c" -ldl

servers=(none accepts never-accepts)
failures=0
for i in $(seq 1 "$runs"); do
    server="${servers[$(( (i - 1) % 3 ))]}"
    rm -f "$work/Korvalo.lv2/"*.ttl "$work/stall.log"
    status=0
    runWhileWorking env HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
        LD_PRELOAD="$work/stalled_generation_server.so" KORVALO_STALL="$server" KORVALO_STALL_LOG="$work/stall.log" \
        "$helper" "$work/Korvalo.lv2/libKorvalo.so" >"$work/out.txt" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        failures=$((failures + 1))
        if [ "$status" -eq 124 ]; then
            echo "lv2_helper_exit: run $i (server: $server) did not end, killed ($waited)"
        elif [ "$status" -gt 128 ]; then
            echo "lv2_helper_exit: run $i (server: $server) ended by signal $((status - 128))"
        else
            echo "lv2_helper_exit: run $i (server: $server) exited with $status"
        fi
        tail -n 5 "$work/out.txt"
    elif [ ! -s "$work/Korvalo.lv2/manifest.ttl" ] || [ ! -s "$work/Korvalo.lv2/dsp.ttl" ] \
         || [ ! -s "$work/Korvalo.lv2/ui.ttl" ]; then
        failures=$((failures + 1))
        echo "lv2_helper_exit: run $i (server: $server) wrote no description"
    elif ! grep -qx 'attempts [1-9][0-9]*' "$work/stall.log"; then
        failures=$((failures + 1))
        echo "lv2_helper_exit: run $i (server: $server) made no request to the server: $(cat "$work/stall.log" 2>/dev/null)"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "lv2_helper_exit: $failures of $runs runs failed"
    exit 1
fi
echo "lv2_helper_exit: ok ($runs runs)"
