#!/usr/bin/env bash
# Exports the built LV2 from headless Ardour many times, as a user does it: the saved session
# loaded, 2 s stopped, 4 s rolling, stopped, then 6 s of the master exported (the export rolls
# again from 0, faster than real time). Every export must hold its 12 kicks every 0.5 s on the
# grid: the plug-in's transport stops with the host's stop and starts again with the export's
# roll. The runs go side by side (RUNS, default 16; SIDE_BY_SIDE, default 4) so that the machine
# is busy while they export: a silent export was once seen only under load. About 2 minutes on
# two processors. Ardour's own crashes (see ardour_export.sh) are retried; two runs may end so.
set -euo pipefail
check=ardour_export_busy
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
runs="${RUNS:-16}"
sideBySide="${SIDE_BY_SIDE:-4}"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua

# Each run gets a copy of the template home: Ardour keeps its configuration and caches there.
setUpExportWork "$lv2" template

fail() {
    echo "$check: $1"
    [ -n "${2:-}" ] && [ -f "$2" ] && { echo "--- $2"; grep -v "too late for this event" "$2" | tail -n 30; }
    exit 1
}

mkdir -p "$work/create"
cp -r "$work/template" "$work/create/home"
ardourCommand "$work/create/home" ACTION=create FORMATS=LV2 FOLDER="$work/create/session" URI="$korvaloUri"
runUntilSaid "$work/create.log" closing "${ardour[@]}" || fail "the session was not created" "$work/create.log"
grep -qx created "$work/create.log" || fail "the session was not created" "$work/create.log"

# One run: a copy of the session and home, the export tried up to three times (this Ardour
# release now and then corrupts its heap while it sets up or tears down an export: an export
# counts once it reports back). Writes "ok", "silent" or "bad" with the onsets, or "unfinished".
oneRun() {
    local dir="$work/run-$1" attempt status
    for attempt in 1 2 3; do
        rm -rf "$dir"
        mkdir -p "$dir"
        cp -r "$work/template" "$dir/home"
        cp -r "$work/create/session" "$dir/session"
        status=0
        ardourCommand "$dir/home" ACTION=export FOLDER="$dir/session" STOPPED=2 ROLLED=4 LENGTH=6
        runUntilSaid "$dir/ardour.log" closing "${ardour[@]}" || status=$?
        grep -qx exported "$dir/ardour.log" && break
        echo "attempt $attempt ended with status $status before the export finished ($waited)" >>"$dir/attempts"
    done
    local wav
    wav="$(find "$dir/session/mix" -name '*.wav' -print -quit 2>/dev/null || true)"
    if ! grep -qx exported "$dir/ardour.log" || [ -z "$wav" ]; then
        echo "unfinished" >"$dir/result"
    elif result="$(checkKicks "$wav" 12)"; then
        echo "ok $result" >"$dir/result"
    else
        echo "bad $result" >"$dir/result"
    fi
}

running=0
for ((i = 1; i <= runs; i++)); do
    oneRun "$i" &
    running=$((running + 1))
    if (( running >= sideBySide )); then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

okCount=0
for ((i = 1; i <= runs; i++)); do
    result="$(cat "$work/run-$i/result" 2>/dev/null || echo unfinished)"
    case "$result" in
        ok*) okCount=$((okCount + 1)) ;;
        unfinished) echo "$check: run $i: the export did not finish (three attempts)" ;;
        *) fail "run $i: the kicks are not every 0.5 s ($result)" "$work/run-$i/ardour.log" ;;
    esac
done
# Ardour's own crashes aside, nearly every run must have come to its check.
(( okCount >= runs - 2 )) || fail "only $okCount of $runs exports finished"
echo "$check: LV2 ok ($okCount of $runs exports with their 12 kicks, $sideBySide side by side)"
