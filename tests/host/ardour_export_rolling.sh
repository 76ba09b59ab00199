#!/usr/bin/env bash
# Exports the built VST3 and LV2 from headless Ardour while its transport rolls, as a user who
# presses export during playback: the saved session loaded, the transport rolled from 0 for a
# while and, still rolling, 3 s of the master exported (the export goes back to 0 and stands
# there through its pre-roll before it runs). The plug-in's pattern follows the host through
# the jump and the pre-roll: the export must hold every kick every 0.5 s from its first sample,
# the first included, on the grid. ROLLS (default "0.7 1.9") lists the seconds rolled before
# the export, one export per format for each. Ardour's own crashes in its export code (see
# ardour_export.sh) are retried.
set -euo pipefail
check=ardour_export_rolling
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua
rolls="${ROLLS:-0.7 1.9}"

setUpExportWork "$lv2" home
home="$work/home"

fail() {
    echo "$check: $1"
    [ -n "${2:-}" ] && [ -f "$2" ] && { echo "--- $2"; grep -v "too late for this event" "$2" | tail -n 30; }
    exit 1
}

linkVst3 "$home" "$vst3" >"$work/scan.log" 2>&1 || fail "the VST3 scan failed" "$work/scan.log"

for format in VST3 LV2; do
    session="$work/session-$format"
    log="$work/$format.log"
    # A session counts once Ardour says it saved it (it may crash as it closes).
    for attempt in 1 2 3; do
        rm -rf "$session"
        ardourCommand "$home" ACTION=create FORMATS=$format FOLDER="$session" URI="$korvaloUri"
        timeout 60 "${ardour[@]}" >"$log" 2>&1 || true
        grep -qx created "$log" && break
    done
    grep -qx created "$log" || fail "$format: the session was not created" "$log"
    if [ "$format" = VST3 ]; then
        putVst3State "$session" >>"$log" 2>&1 || fail "$format: no plug-in state in the saved session" "$log"
    fi
    for rolled in $rolls; do
        exportLog="$work/$format-$rolled.log"
        exported=0
        for attempt in 1 2 3; do
            rm -rf "$session/mix"
            status=0
            ardourCommand "$home" ACTION=export FOLDER="$session" STOPPED=0.2 ROLLED="$rolled" STILL_ROLLING=1 LENGTH=3
            timeout 90 "${ardour[@]}" >"$exportLog" 2>&1 || status=$?
            if grep -qx exported "$exportLog"; then
                exported=1
                break
            fi
            echo "$check: $format: export attempt $attempt ended with status $status before it finished"
        done
        [ "$exported" -eq 1 ] || fail "$format: the export did not finish" "$exportLog"
        wav="$(find "$session/mix" -name '*.wav' -print -quit)"
        [ -n "$wav" ] || fail "$format: no WAV was exported" "$exportLog"
        # 3 s at 120 bpm: six kicks, the first on the export's first sample.
        result="$(checkKicks "$wav" 6)" || fail "$format, exported after $rolled s rolling: the kicks are not every 0.5 s from the start ($result)"
        echo "$check: $format after $rolled s rolling ok ($result)"
    done
done
