#!/usr/bin/env bash
# Plays the built VST3 and LV2 as a musician does in Ardour 7.3: its loops, rolls from a stopped
# transport, songs with a second tempo, a 6/8 song, tempo edits while it rolls, and its Export
# dialog, at several buffer sizes. One session holds both formats, each on a MIDI track with the
# plug-in holding a state whose kick plays on every beat of two bars of 16 steps, each beat's
# kick at a velocity of its own, its audio recorded on an audio track and its MIDI on a MIDI
# track. Every kick must sound once, within 16 samples of Ardour's own beat (its tempo map's
# sample of the beat, not its recorded metronome), in the audio and in the MIDI alike, and be
# the step that the host's timeline holds there: the note's velocity that step's, the audio's
# level that velocity's (lib/window-kicks.py judges and says how the step is placed).
#
# Rolls and loops run headless (ardour7-lua, lib/window-takes.lua) with the master bus given a
# user latency of R samples: Ardour's window processes every track R samples ahead of its
# transport (R is its worst output latency, a quarter of the buffer or 16 more, seen in probe
# runs), and with that latency the headless engine makes the window's very calls: the transport
# resting R past its place, a roll's first cycle split R before its start, a loop's passes
# running R past its end. The LV2 is told of no loop, so a pass's first R samples are what lies
# past the loop's end; the judge lets the kick there (or the loop start's, R late) sound at a
# seam of the LV2, once. RUNS lists the runs, "RATE:FRAMES:SONG:R:TAKE,...", a take as
# window-takes.lua reads it (roll:FROM:TO, loop:FROM:TO:PASSES[:AT], edit:FROM:AT:BPM:TO, in
# quarter notes); SONG 120 is 120 bpm with 100 from beat 16, 6/8 is 6/8 at 120 bpm with 240
# from quarter note 30, a number that tempo alone. By default: loops starting on each beat of
# the bar, off it (0.5-4.5) and inside a step (1.1-5.1), one shorter than the pattern (1-3),
# loops over the second tempo (14-18, several passes), loops at 93 bpm and 44.1 kHz, a loop
# played from the transport at 0 (2-5 at 1024 frames, its first pass), rolls from beat 0 and
# across the second tempo, the first tempo edited to 140 while rolling past the second, and the
# 6/8 song rolled across its second tempo and with its first edited to 100 while it rolls; with
# 64-, 128-, 256- and 1024-frame cycles.
#
# Exports go through the window itself (Xvfb with openbox, Session > Export, driven by OSC and
# clicks): a headless export starts R later than the window's. EXPORTS lists the buffer sizes
# (default "64 128"); at each, the session range (beats 0 to 20, across the second tempo) is
# exported with the transport stopped, then again while it rolls, each format's output in a
# channel of the file. Ardour aborts now and then in its own export code (with no plug-in too):
# such an export is tried again, up to five times, and its file is never judged, even a whole one.
#
# About four and a half minutes on two cores (taskset -c 0,1 on a quiet machine; more under
# load). `--self-check` runs only the judgements on made-up takes and exports, and fails unless
# they pass the right ones and fail each doctored one.
set -euo pipefail
check=ardour_window
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib/common.sh"
source "$here/lib/ardour.sh"
source "$here/lib/ardour-gui.sh"
judge=(python3 "$here/lib/window-kicks.py")

selfCheck() {
    "${judge[@]}" self-check
}

selfCheckFirst "${1:-}"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
findBundle "$build" vst3 >/dev/null
findBundle "$build" lv2 >/dev/null
needTools ardour7-lua ardour Xvfb openbox xdotool xwininfo ss
runs="${RUNS-48000:64:120:16:roll:12:20,loop:2:6:2,loop:14:18:3,edit:12:18:140:24
48000:128:120:48:roll:0:3,loop:1:3:2,loop:0.5:4.5:2,loop:1.1:5.1:2 44100:256:93:64:loop:2:6:2,loop:6:10:2
48000:1024:120:256:loop:0:4:2,loop:3:7:2,roll:12:20,loop:14:18:4,loop:2:5:2:0 44100:256:6/8:64:roll:24:40,edit:0:4.2:100:12}"
exports="${EXPORTS-64 128}"

# The kick on every beat of two bars, each beat's kick of its own velocity (the levels apart by a
# fifth at least, and no two neighbours in the order of their levels): which step sounds shows.
velocities="127 59 104 41 86 34 71 49"
state="$(python3 -c 'import json, sys
steps = [{"index": 4 * n, "active": True, "velocity": float(v)} for n, v in enumerate(sys.argv[1].split())]
print(json.dumps({"version": 1, "isPlaying": False, "midiOnlyMode": False, "tracks": [{"numSteps": 32, "steps": steps}] + [{}] * 6}))' "$velocities")"
players="KVST3 VST3 Korvalo
KLV2 LV2 $korvaloUri Four kicks"

work="$(mktemp -d)"
pids=() needed=()
cleanUp() {
    guiCleanUp
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanUp EXIT

fail() {
    echo "$check: $1"
    exit 1
}

failed=0

# Headless: one engine start per run, its takes in turn.
guiSetUp "$work/headless" 48000 256
guiKorvalo "$build" "$state" || fail "the VST3 was not scanned"
for run in $runs; do
    IFS=: read -r rate frames song latency takes <<<"$run"
    name="h$frames-$rate-${song//\//-}"
    guiRate=$rate guiFrames=$frames
    tempo=() bpm=$song map="" label="$song bpm"
    case "$song" in
        120) tempo=(--tempo-at 16 100) label="120 bpm, 100 from beat 16" ;;
        6/8) bpm=120 map="meter 0 6 8; tempo 30 240" label="6/8, 120 bpm, 240 from beat 30" ;;
    esac
    MAP="$map" TEMPO=$bpm guiSession "$name" "$players
RecV RECORD KVST3
RecL RECORD KLV2
MidV MIDIRECORD KVST3
MidL MIDIRECORD KLV2" "${tempo[@]}" --loop 0 4 --master-latency "$latency" || fail "$name: no session"
    putVst3State "$guiWork/$name/probe.ardour" "$state" || fail "$name: no VST3 state in the session"
    report="$work/$name-report.txt"
    # Ardour ending by a signal (it aborts now and then with a corrupt heap, with no plug-in
    # too) is tried again from the saved session, up to three times.
    for attempt in 1 2 3; do
        status=0
        env $(guiEnv) SOURCES="RecV:KVST3 RecL:KLV2 MidV:KVST3 MidL:KLV2" FOLDER="$guiWork/$name" RATE="$rate" \
            BUFFER="$frames" TAKES="${takes//,/ }" REPORT="$report" \
            timeout 300 ardour7-lua "$here/lib/window-takes.lua" >"$work/$name-takes.log" 2>&1 || status=$?
        grep -qx done "$work/$name-takes.log" && break
        [ "$status" -gt 128 ] && [ "$status" -ne 137 ] || break
        echo "$check: $name: attempt $attempt: Ardour ended by signal $((status - 128)) before the takes were recorded: $(grep -m 1 -E 'malloc|free\(\)|munmap|corrupt' "$work/$name-takes.log" || true)"
    done
    grep -qx done "$work/$name-takes.log" || { tail -n 20 "$work/$name-takes.log"; fail "$name: the takes were not recorded"; }
    if result="$("${judge[@]}" takes "$report" "$frames" "$velocities")"; then
        echo "$result" | sed "s|^|$check: $rate Hz, $frames frames, $label, R=$latency: |"
    else
        echo "$result" | sed "s|^|$check: $rate Hz, $frames frames, $label, R=$latency: |"
        failed=1
    fi
done

# The window's Export dialog.
exportMap="$(python3 -c 'print(",".join("%d=%d" % (b, b * 24000 if b <= 16 else 384000 + (b - 16) * 28800) for b in range(21)))')"
for frames in $exports; do
    guiSetUp "$work/window-$frames" 48000 "$frames"
    guiKorvalo "$build" "$state" || fail "the VST3 was not scanned"
    guiSession probe "$players" --tempo-at 16 100 --range 0 20 \
        --export-ports "KVST3/audio_out 1,KLV2/audio_out 1" || fail "no session for the window"
    putVst3State "$guiWork/probe/probe.ardour" "$state" || fail "no VST3 state in the session"
    for how in stopped rolling; do
        done=""
        for attempt in 1 2 3 4 5; do
            if [ -z "${guiPid:-}" ] || ! kill -0 "$guiPid" 2>/dev/null; then
                guiPid=""
                guiStart probe || fail "$frames frames: Ardour's window did not load the session"
            fi
            rm -f "$guiWork/probe/export/"*.wav  # not the folder: the dialog exports only into one that is there
            guiLocate 0
            sleep 1
            if [ "$how" = rolling ]; then
                guiOsc /transport_play
                sleep 2
            fi
            status=0
            guiExport 120 || status=$?
            file="$(find "$guiWork/probe/export" -name '*.wav' -print -quit 2>/dev/null || true)"
            # A whole file that holds sound, from an Ardour that is still there: one that
            # aborts in its export (a corrupt heap) can leave a file of full length holding
            # zeros or sound that was never played.
            if [ "$status" -eq 0 ] && [ -n "$file" ] && [ "$(stat -c %s "$file")" -ge $((499200 * 8)) ] \
                && python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); i = d.find(b"data"); sys.exit(0 if i > 0 and any(d[i + 8:]) else 1)' "$file"; then
                done="$file"
                break
            fi
            echo "$check: $frames frames, export $how, attempt $attempt: no whole file (Ardour: $status)"
            guiQuit
        done
        [ -n "$done" ] || fail "$frames frames: the export $how did not finish in five attempts"
        guiOsc /transport_stop 2>/dev/null || true
        if result="$("${judge[@]}" export "$done" VST3:0 LV2:1 "$exportMap" "$velocities")"; then
            echo "$result" | sed "s/^/$check: export $how, $frames frames: /"
        else
            echo "$result" | sed "s/^/$check: export $how, $frames frames: /"
            failed=1
            # What the window's latencies were (the window processes the tracks that far ahead).
            if [ -n "${guiPid:-}" ] && kill -0 "$guiPid" 2>/dev/null && guiLatencies "$guiWork/latency.txt" >/dev/null 2>&1; then
                echo "$check: export $how, $frames frames: Ardour's $(head -n 1 "$guiWork/latency.txt")"
            fi
        fi
    done
    guiQuit
done
[ "$failed" -eq 0 ] || fail "kicks missing, doubled or off Ardour's beats"
echo "$check: ok"
