#!/usr/bin/env bash
# Exports the built VST3 and LV2 from headless Ardour while its transport rolls, as a user who
# presses export during playback: the saved session loaded, the transport rolled from 0 for a
# while and, still rolling, 3 s of the master exported (the export goes back to 0 and stands
# there through its pre-roll before it runs). The plug-in's pattern follows the host through
# the jump and the pre-roll: the export must be the one made with the transport stopped, sample
# for sample (checked as ardour_export.sh checks it: every kick every 0.5 s from the first
# sample), so that no kick is missing, doubled, late or ringing on from the pre-roll. ROLLS
# (default "0.7 1.9") lists the seconds rolled before the export, one export per format for
# each; BUFFERS (default "256 1024") the host's buffer sizes, each format exported with each (at
# 256 frames the pre-roll stands still, playing, for 376 blocks). Ardour's own crashes in its export code (see ardour_export.sh) are retried.
# `--self-check` runs only the judgement of the exports on crafted files, and fails unless it
# passes the right one and fails every wrong one.
set -euo pipefail
check=ardour_export_rolling
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"

# judgeExport WAV REFERENCE: the kicks of WAV are every 0.5 s from its first sample, and it holds
# the audio of REFERENCE (the export made with the transport stopped).
judgeExport() {
    local kicks same
    kicks="$(checkKicks "$1" 6)" || { echo "the kicks are not every 0.5 s from the start: $kicks"; return 1; }
    same="$(sameAudio "$1" "$2")" || { echo "not the export made while stopped: $same ($kicks)"; return 1; }
    echo "$kicks, the export made while stopped"
}

# judgeExport on crafted files: kicks of a made-up voice (a falling tone that a new hit cuts off
# within 10000 samples, as the plug-in's voices end) in the exports' format.
selfCheck() {
    local dir ok=1
    dir="$(mktemp -d)"
    python3 - "$dir" <<'PY'
import math, os, struct, sys
d, length = sys.argv[1], 132300
voice = [0.85 * math.sin(2 * math.pi * (55 * i + 3000 * (1 - math.exp(-i / 900.0))) / 44100 + 0.03)
         * math.exp(-i / 5000.0) for i in range(length + 22050)]
fade = [1 - t / 10000.0 for t in range(10000)]
def render(name, hits):
    out = [0.0] * length
    hits = sorted(hits)
    for n, h in enumerate(hits):
        end = min(length, hits[n + 1]) if n + 1 < len(hits) else length
        for t in range(max(h, 0), end):
            out[t] += voice[t - h]
        if n + 1 < len(hits):
            for t in range(max(end, 0), min(length, hits[n + 1] + 10000)):
                out[t] += voice[t - h] * fade[t - hits[n + 1]]
    data = struct.pack("<%df" % (2 * length), *[v for s in out for v in (s, s)])
    fmt = struct.pack("<HHIIHH", 3, 2, 44100, 44100 * 8, 8, 32)
    with open(os.path.join(d, name + ".wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
# The host rounds its beat positions: kicks up to 6 samples off their beat.
grid = [k * 22050 + (0, 6, 1, -5, 2, -4)[k] for k in range(6)]
render("stopped", grid)
render("right", grid)
render("doubled-first", [0] + grid)
render("first-twice", [1024] + grid)
render("63-late", [k + 63 for k in grid])
render("ringing-from-before", [-1024] + grid)
render("rung-from-the-pre-roll", [-22050] + grid)
render("first-missing", grid[1:])
PY
    judgeExport "$dir/right.wav" "$dir/stopped.wav" >/dev/null || { echo "$check: the right export failed"; ok=0; }
    checkKicks "$dir/stopped.wav" 6 >/dev/null || { echo "$check: the right export made while stopped failed"; ok=0; }
    for bad in doubled-first first-twice 63-late ringing-from-before rung-from-the-pre-roll first-missing; do
        judgeExport "$dir/$bad.wav" "$dir/stopped.wav" >/dev/null && { echo "$check: the export '$bad' passed"; ok=0; }
    done
    checkKicks "$dir/63-late.wav" 6 >/dev/null && { echo "$check: kicks 63 samples late passed as made while stopped"; ok=0; }
    rm -rf "$dir"
    [ "$ok" -eq 1 ]
}

selfCheckFirst "${1:-}"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
needTools ardour7-lua
rolls="${ROLLS:-0.7 1.9}"
buffers="${BUFFERS:-256 1024}"

setUpExportWork "$lv2" home
home="$work/home"

fail() {
    echo "$check: $1"
    [ -n "${2:-}" ] && [ -f "$2" ] && { echo "--- $2"; grep -v "too late for this event" "$2" | tail -n 30; }
    exit 1
}

linkVst3 "$home" "$vst3" >"$work/scan.log" 2>&1 || fail "the VST3 scan failed" "$work/scan.log"

# exportSession NAME ORDER...: 3 s of the master of $session exported with $buffer-frame buffers
# and these orders for session.lua (its log is $work/$format-$buffer-NAME.log), tried up to three
# times; sets `wav` to $work/$format-$buffer-NAME.wav, or fails the check.
exportSession() {
    local name="$1" log="$work/$format-$buffer-$1.log" attempt status
    shift
    for attempt in 1 2 3; do
        rm -rf "$session/mix"
        status=0
        ardourCommand "$home" ACTION=export FOLDER="$session" LENGTH=3 BUFFER="$buffer" "$@"
        runUntilSaid "$log" closing "${ardour[@]}" || status=$?
        grep -qx exported "$log" && break
        echo "$check: $format, $buffer frames, $name: export attempt $attempt ended with status $status before it finished ($waited)"
    done
    grep -qx exported "$log" || fail "$format, $buffer frames, $name: the export did not finish" "$log"
    wav="$(find "$session/mix" -name '*.wav' -print -quit)"
    [ -n "$wav" ] || fail "$format, $buffer frames, $name: no WAV was exported" "$log"
    mv "$wav" "$work/$format-$buffer-$name.wav"
    wav="$work/$format-$buffer-$name.wav"
}

failed=0
for format in VST3 LV2; do
    session="$work/session-$format"
    log="$work/$format.log"
    # A session counts once Ardour says it saved it (it may crash as it closes).
    for attempt in 1 2 3; do
        rm -rf "$session"
        ardourCommand "$home" ACTION=create FORMATS=$format FOLDER="$session" URI="$korvaloUri"
        runUntilSaid "$log" closing "${ardour[@]}" || true
        grep -qx created "$log" && break
    done
    grep -qx created "$log" || fail "$format: the session was not created" "$log"
    if [ "$format" = VST3 ]; then
        putVst3State "$session" >>"$log" 2>&1 || fail "$format: no plug-in state in the saved session" "$log"
    fi
    # 3 s at 120 bpm: six kicks, the first on the export's first sample.
    # Every format and buffer size is tried before the check fails.
    for buffer in $buffers; do
        exportSession stopped
        reference="$wav"
        if ! result="$(checkKicks "$reference" 6)"; then
            echo "$check: $format, $buffer frames, exported while stopped: the kicks are not every 0.5 s from the start ($result)"
            failed=1
            continue
        fi
        for rolled in $rolls; do
            exportSession "rolled-$rolled" STOPPED=0.2 ROLLED="$rolled" STILL_ROLLING=1
            if result="$(judgeExport "$wav" "$reference")"; then
                echo "$check: $format, $buffer frames, after $rolled s rolling ok ($result)"
            else
                echo "$check: $format, $buffer frames, exported after $rolled s rolling: $result"
                failed=1
            fi
        done
    done
done
[ "$failed" -eq 0 ] || fail "exports started while rolling are not the one made while stopped"
