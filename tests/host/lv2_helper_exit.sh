#!/usr/bin/env bash
# The build's LV2 step loads the plug-in (processor and editor), releases it and exits. Run it
# many times on a copy of the built bundle: no run may crash at exit, and each writes the
# bundle's description again. RUNS overrides the count (default 100).
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
runs="${RUNS:-100}"
helper="$build/juce_lv2_helper"
bundle="$(find "$build" -type d -path '*/LV2/Korvalo.lv2' -print -quit)"
[ -x "$helper" ] || { echo "lv2_helper_exit: no juce_lv2_helper in $build"; exit 1; }
[ -n "$bundle" ] || { echo "lv2_helper_exit: no Korvalo.lv2 under $build"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/Korvalo.lv2"
cp "$bundle/libKorvalo.so" "$work/Korvalo.lv2/"
cp -r "$bundle/Resources" "$work/Korvalo.lv2/"

failures=0
for i in $(seq 1 "$runs"); do
    rm -f "$work/Korvalo.lv2/manifest.ttl" "$work/Korvalo.lv2/dsp.ttl"
    status=0
    HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
        timeout 60 "$helper" "$work/Korvalo.lv2/libKorvalo.so" >"$work/out.txt" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        failures=$((failures + 1))
        if [ "$status" -gt 128 ]; then
            echo "lv2_helper_exit: run $i ended by signal $((status - 128))"
        else
            echo "lv2_helper_exit: run $i exited with $status"
        fi
        tail -n 5 "$work/out.txt"
    elif [ ! -s "$work/Korvalo.lv2/manifest.ttl" ] || [ ! -s "$work/Korvalo.lv2/dsp.ttl" ]; then
        failures=$((failures + 1))
        echo "lv2_helper_exit: run $i wrote no description"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "lv2_helper_exit: $failures of $runs runs failed"
    exit 1
fi
echo "lv2_helper_exit: ok ($runs runs)"
