#!/usr/bin/env bash
# Plays the built VST3 and then the LV2 in Ardour, headless: a session on the dummy backend, a
# MIDI track with the plug-in holding a state whose kick plays steps 0, 4, 8 and 12 at 120 bpm,
# saved with the plug-in's own transport stopped, the session saved and loaded again, and the
# master exported to WAV with no window ever opened: the host's start alone runs the pattern. The
# kicks must start every 0.5 s from the first beat, on the grid to within a few samples. Each
# format is exported with each of BUFFERS (default "256 1024"), the host's buffer size.
set -euo pipefail
check=ardour_export
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua
buffers="${BUFFERS:-256 1024}"

setUpExportWork "$lv2" home
home="$work/home"

fail() {
    echo "$check: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }
    done
    exit 1
}

linkVst3 "$home" "$vst3" >"$work/scan.log" 2>&1 || fail "the VST3 scan failed"

failed=0  # every format and buffer size is tried before the check fails
for format in VST3 LV2; do
    session="$work/session-$format"
    log="$work/$format.log"
    ardourCommand "$home" ACTION=create FORMATS=$format FOLDER="$session" URI="$korvaloUri"
    runUntilSaid "$log" closing "${ardour[@]}" || fail "$format: the session was not created"
    grep -qx created "$log" || fail "$format: the session was not created"
    if [ "$format" = VST3 ]; then
        putVst3State "$session" >>"$log" 2>&1 || fail "$format: no plug-in state in the saved session"
    fi
    for buffer in $buffers; do
        # This Ardour release now and then corrupts its heap in its export code (aborts and
        # segfaults in the export channels, writers and profile; as often with no plug-in on the
        # track as with this one): an export counts once it reports back, and one that ends before
        # is tried again.
        exported=0
        for attempt in 1 2 3; do
            rm -rf "$session/mix"
            status=0
            : >"$log.export"
            ardourCommand "$home" ACTION=export FOLDER="$session" LENGTH=3 BUFFER="$buffer"
            runUntilSaid "$log.export" closing "${ardour[@]}" || status=$?
            cat "$log.export" >>"$log"
            if grep -qx exported "$log.export"; then
                exported=1
                [ "$status" -eq 0 ] || echo "$check: $format, $buffer frames: Ardour ended with status $status after the export ($waited)"
                break
            fi
            echo "$check: $format, $buffer frames: export attempt $attempt ended with status $status before it finished ($waited)"
        done
        [ "$exported" -eq 1 ] || fail "$format, $buffer frames: the export did not finish"
        wav="$(find "$session/mix" -name '*.wav' -print -quit)"
        [ -n "$wav" ] || fail "$format, $buffer frames: no WAV was exported"
        # 3 s at 120 bpm: six kicks.
        if result="$(checkKicks "$wav" 6)"; then
            echo "$check: $format, $buffer frames ok ($result)"
        else
            echo "$check: $format, $buffer frames: the kicks are not every 0.5 s ($result)"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] || fail "kicks off the grid in an export"
