#!/usr/bin/env bash
# ardour-gui-probe.sh SCENARIO FORMAT FRAMES: the probe in Ardour 7.3's window (Xvfb + openbox,
# Dummy backend) through one scenario; leaves its logs in OUT (default
# /work/probe-runs/SCENARIO-FORMAT-FRAMES): VST3.log / LV2.log (the probe's), atom.log (the
# atom probe's: every LV2 event as Ardour sends it, with its frame offset), orders.log (what was
# sent when), latency.txt (Ardour's latencies, asked through its Lua window), ardour.log, the export's WAV where there is one, and summary-*.txt
# (summarise.py --no-threads).
#
# FORMAT: VST3, LV2 or both (one track each in one session; the atom probe is on a track of its
# own whenever the LV2 is there). FRAMES: the Dummy backend's buffer size.
# SCENARIO:
#   roll             from 0 stopped: roll 2 s, stop; locate beat 2, roll 2 s, stop; locate beat
#                    5.5, roll 2 s, stop
#   loop-A-B         the loop range beat A to B (e.g. loop-2-6, loop-0.5-4.5), looped with the
#                    editor's `l` from a stopped transport at 0 for PASSES passes (default 3)
#   loop-osc-A-B     the same, started with OSC /loop_toggle
#   export-stopped   the Export dialog (session range 0 to 16 beats) on a stopped transport
#   export-rolling   the same, started 2 s into a roll from 0
#   tempo-marker     a second tempo (100 bpm at beat 16): locate beat 12, roll 4 s across it
#   tempo-marker-BPM the same with BPM at beat 16
#   tempo-edit       roll from 0; 2 s in, the only tempo set to 100 bpm (Lua window); 2 s more
#   tempo-edit-early 100 bpm from beat 16: locate beat 12, roll; 2 s after beat 16, the first
#                    tempo set to 140 (Lua window); 2 s more
#   meters           4/4, 3/4 from beat 8, 7/8 from 14, 4/4 from 21: roll 12 s from 0
#   six-eight        6/8, 240 bpm from beat 30 (RATE=44100 as 30 beats in 661500 samples):
#                    locate beat 24, roll 5 s across the mark
#   korvalo-record   (FORMAT both, KORVALO_BUILD set) Korvalo itself, each format playing its four
#                    kicks on a track of its own, recorded as in record (RecKVST3, RecKLV2),
#                    and Ardour's click recorded too (RecClick); the takes are rec-*.wav
#   record           (FORMAT both) each probe's output recorded by an audio track of its own
#                    (RecVST3, RecLV2) in one 3 s roll from 0; the takes are rec-*.wav
# Environment: BUILD (the build folder with the probe, default build), RATE (48000), TEMPO (first
# tempo, 120), MAP (meters and tempos added to the map, as gui-session.lua reads them: "meter 8
# 3 4; tempo 16 100"), INPUT_LATENCY / OUTPUT_LATENCY (the Dummy backend's systemic latencies, 0),
# KORVALO=1 (Korvalo's four kicks in place of the probe, from KORVALO_BUILD; out folder
# korvalo-SCENARIO-FORMAT-FRAMES; STATE: its state as JSON in place of the four kicks), CHAIN=1
# (the atom probe also after the plug-in of each player's track, logging that plug-in's MIDI
# out with Ardour's positions: atom-N.log, N counting the atom probes in the order Ardour makes
# them, the players' tracks first), REC=1 (each player's audio and MIDI recorded by tracks of
# their own, RecNAME and MidNAME, beside Ardour's click, RecClick, and the session armed for
# recording before the scenario's orders; Ardour's latencies then in latency-armed.txt), MASTER_LATENCY (a user latency of that many samples on the master's fader),
# REALTIME_EXPORT (the session's realtime-export option, left as the dialog has it when unset),
# KEEP_WORK (keeps the work folder), TRIES (Ardour aborting in its export is tried again; 3).
# HEADLESS=1: the same session and scenario in ardour7-lua instead of the window
# (tests/host/lib/headless-probe.lua, same backend settings and waits; the loop started with
# Session:request_play_loop, the export with Session:simple_export), into
# /work/probe-runs/headless-SCENARIO-FORMAT-FRAMES.
set -euo pipefail
scenario="$1" format="$2" frames="$3"
here="$(cd "$(dirname "$0")" && pwd)"
check="ardour-gui-probe"
source "$here/../host/lib/common.sh"
source "$here/../host/lib/ardour.sh"
source "$here/../host/lib/ardour-gui.sh"

build="$(realpath "${BUILD:-build}")"
rate="${RATE:-48000}" tempo="${TEMPO:-120}"
out="${OUT:-/work/probe-runs/${HEADLESS:+headless-}${KORVALO:+korvalo-}$scenario-$format-$frames}"
mkdir -p "$out"
rm -f "$out"/*.log "$out"/*.wav "$out"/summary-*.txt

work="$(mktemp -d)"
pids=()
needed=()
cleanUp() {
    guiCleanUp
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanUp EXIT

say() { printf '%s %s\n' "$(date +%T.%N | cut -c1-12)" "$*" | tee -a "$out/orders.log"; }
samplesAt() { python3 -c "print(round($1 * 60 * $rate / $tempo))"; }  # beat -> sample, first tempo

guiSetUp "$work" "$rate" "$frames" "${INPUT_LATENCY:-0}" "${OUTPUT_LATENCY:-0}"
guiPlugins "$build" ${KORVALO_BUILD:+"$KORVALO_BUILD" "${STATE:-}"} || { echo "the plug-ins could not be set up"; exit 1; }
[ "$scenario" != korvalo-record ] && [ -z "${REC:-}" ] || guiRcOption clicking 1

tracks=""
case "$format" in
    VST3) tracks="VST3 VST3 KorvaloProbe" ;;
    LV2) tracks="LV2 LV2 $probeUri" ;;
    both) tracks="VST3 VST3 KorvaloProbe
LV2 LV2 $probeUri" ;;
    *) echo "FORMAT is VST3, LV2 or both"; exit 2 ;;
esac
# KORVALO=1 (with KORVALO_BUILD): Korvalo itself playing its four kicks in place of the probe.
if [ -n "${KORVALO:-}" ]; then
    case "$format" in
        VST3) tracks="VST3 VST3 Korvalo" ;;
        LV2) tracks="LV2 LV2 $korvaloUri Four kicks" ;;
        both) tracks="VST3 VST3 Korvalo
LV2 LV2 $korvaloUri Four kicks" ;;
    esac
fi
chain="$(awk -v uri="$atomProbeUri" '$2 == "VST3" || $2 == "LV2" {print $1, "AFTER", uri}' <<<"$tracks")"
[ -z "${REC:-}" ] || tracks="$tracks
$(awk '$2 == "VST3" || $2 == "LV2" {print "Rec" $1, "RECORD", $1; print "Mid" $1, "MIDIRECORD", $1}' <<<"$tracks")
RecClick RECORD Click/audio_out 1"
atomLog="$work/atom${CHAIN:+-%n}.log"
# The atom probe's track is silent, so an export still holds only the probe's marks.
[ "$format" = VST3 ] || tracks="$tracks
ATOM LV2 $atomProbeUri"
[ "$scenario" != record ] || tracks="$tracks
RecVST3 RECORD VST3
RecLV2 RECORD LV2"
[ "$scenario" != korvalo-record ] || tracks="KVST3 VST3 Korvalo
KLV2 LV2 $korvaloUri Four kicks
RecKVST3 RECORD KVST3
RecKLV2 RECORD KLV2
RecClick RECORD Click/audio_out 1"
# The atom probes after the players come last: added among the tracks, they sometimes make
# Ardour fail to register the next track's ports.
[ -z "${CHAIN:-}" ] || tracks="$tracks
$chain"

options=()
map="${MAP:-}"
case "$scenario" in
    loop-osc-*) range="${scenario#loop-osc-}"; first="${range%-*}" last="${range#*-}"; options=(--loop "$first" "$last") ;;
    loop-*) range="${scenario#loop-}"; first="${range%-*}" last="${range#*-}"; options=(--loop "$first" "$last") ;;
    export-*) options=(--range 0 16 --export) ;;
    tempo-marker|tempo-edit-early) options=(--tempo-at 16 100) ;;
    tempo-marker-*) options=(--tempo-at 16 "${scenario#tempo-marker-}") ;;
    meters) map="meter 8 3 4; meter 14 7 8; meter 21 4 4${map:+; $map}" ;;
    six-eight) map="meter 0 6 8; tempo 30 240${map:+; $map}" ;;
    roll|tempo-edit|record|korvalo-record) ;;
    *) echo "unknown scenario $scenario"; exit 2 ;;
esac
[ -z "${MASTER_LATENCY:-}" ] || options+=(--master-latency "$MASTER_LATENCY")

# exportWhole: whether the export's file holds the whole range (16 beats), said either way.
exportWhole() {
    local wav frames
    wav="$(ls -t "$work"/probe/export/*.wav 2>/dev/null | head -n 1 || true)"
    frames="$(python3 -c "import os,sys; print((os.path.getsize(sys.argv[1]) - 88) // 8)" "$wav" 2>/dev/null || echo 0)"
    say "Ardour ended after the export; the file holds $frames frames"
    [ "$frames" -ge "$(samplesAt 16)" ]
}

# One attempt: the session written anew, Ardour started, the scenario, Ardour closed. Fails when
# Ardour ended on its own (as it does now and then in its export code).
attempt() {
    rm -f "$work"/probe-*.log "$work"/atom*.log
    MAP="$map" TEMPO="$tempo" guiSession probe "$tracks" "${options[@]}" || return 1
    [ -z "${REALTIME_EXPORT:-}" ] || guiSessionOption probe realtime-export "$REALTIME_EXPORT"
    if [ "$scenario" = korvalo-record ] || { [ -n "${KORVALO:-}" ] && [ "$format" != LV2 ]; }; then
        # The VST3's four kicks as the session's saved state (putVst3State reads korvalo.ardour).
        mkdir -p "$work/state" && ln -sfn "$work/probe/probe.ardour" "$work/state/korvalo.ardour"
        putVst3State "$work/state" "${STATE:-}" || return 1
    fi
    if [ -n "${HEADLESS:-}" ]; then
        headless
        return
    fi
    guiStart probe KORVALO_PROBE_LOG="$work/probe-%F.log" KORVALO_ATOM_PROBE_LOG="$atomLog" || return 1
    say "loaded (OSC port $guiPort)"
    guiLatencies "$out/latency.txt" || true
    sleep 1
    if [ -n "${REC:-}" ]; then
        say "Rec and Mid tracks armed (Lua window), record on"
        guiLua "for t in Session:get_tracks ():iter () do if t:name ():find ('^Rec') or t:name ():find ('^Mid') then t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup) end end" || true
        guiOsc /rec_enable_toggle; sleep 1
        guiLatencies "$out/latency-armed.txt" || true
    fi
    case "$scenario" in
        roll)
            say "play at 0"; guiOsc /transport_play; sleep 2
            say "stop"; guiOsc /transport_stop; sleep 1
            say "locate beat 2 ($(samplesAt 2))"; guiLocate "$(samplesAt 2)"; sleep 1
            say "play"; guiOsc /transport_play; sleep 2
            say "stop"; guiOsc /transport_stop; sleep 1
            say "locate beat 5.5 ($(samplesAt 5.5))"; guiLocate "$(samplesAt 5.5)"; sleep 1
            say "play"; guiOsc /transport_play; sleep 2
            say "stop"; guiOsc /transport_stop; sleep 1
            ;;
        loop-*)
            local seconds
            seconds="$(python3 -c "print(($last - $first) * 60 / $tempo * ${PASSES:-3} + 0.5)")"
            sleep 1
            if [[ "$scenario" == loop-osc-* ]]; then
                say "loop (OSC /loop_toggle) for $seconds s"; guiOsc /loop_toggle
            else
                say "loop (key l) for $seconds s"; guiKey l
            fi
            sleep "$seconds"
            say "stop"; guiOsc /transport_stop; sleep 1
            ;;
        export-stopped|export-rolling)
            if [ "$scenario" = export-rolling ]; then
                say "play at 0"; guiOsc /transport_play; sleep 2
            fi
            say "export"
            local status=0
            guiExport 120 || status=$?
            [ "$status" -ne 1 ] || return 1
            if [ "$status" -eq 2 ]; then
                # Ardour aborted: it counts only when the file is not whole (16 beats).
                exportWhole
                return
            fi
            say "export over"
            sleep 1
            ;;
        record|korvalo-record)
            say "Rec tracks armed (Lua window), record on"
            guiLua "for t in Session:get_tracks ():iter () do if t:name ():find ('^Rec') then t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup) end end" || true
            guiOsc /rec_enable_toggle; sleep 1
            say "play at 0"; guiOsc /transport_play; sleep 3
            say "stop"; guiOsc /transport_stop; sleep 2
            ;;
        tempo-marker*)
            say "locate beat 12 ($(samplesAt 12))"; guiLocate "$(samplesAt 12)"; sleep 1
            say "play"; guiOsc /transport_play; sleep 4
            say "stop"; guiOsc /transport_stop; sleep 1
            ;;
        tempo-edit-early)
            say "locate beat 12 ($(samplesAt 12))"; guiLocate "$(samplesAt 12)"; sleep 1
            say "play"; guiOsc /transport_play; sleep 4
            say "first tempo -> 140 (Lua window)"
            guiLua "local map = Temporal.TempoMap.write_copy () map:set_tempo (Temporal.Tempo (140, 140, 4), Temporal.timepos_t (0)) Temporal.TempoMap.update (map)" || true
            sleep 2
            say "stop"; guiOsc /transport_stop; sleep 1
            ;;
        meters)
            say "play at 0"; guiOsc /transport_play; sleep 12
            say "stop"; guiOsc /transport_stop; sleep 1
            ;;
        six-eight)
            say "locate beat 24 ($(samplesAt 24))"; guiLocate "$(samplesAt 24)"; sleep 1
            say "play"; guiOsc /transport_play; sleep 5
            say "stop"; guiOsc /transport_stop; sleep 1
            ;;
        tempo-edit)
            say "play at 0"; guiOsc /transport_play; sleep 2
            say "tempo -> 100 (Lua window)"
            guiLua "local map = Temporal.TempoMap.write_copy () map:set_tempo (Temporal.Tempo (100, 100, 4), Temporal.timepos_t (0)) Temporal.TempoMap.update (map)" || true
            sleep 2
            say "stop"; guiOsc /transport_stop; sleep 1
            ;;
    esac
    if ! kill -0 "$guiPid" 2>/dev/null; then
        say "Ardour ended by itself"
        [[ "$scenario" == export-* ]] && exportWhole
        return
    fi
    guiScreenshot "$out/screen.png" || true
    guiQuit
    say "closed"
}

# headless: the scenario in ardour7-lua (its output in orders.log).
headless() {
    local seconds=0
    if [[ "$scenario" == loop-* ]]; then
        seconds="$(python3 -c "print(($last - $first) * 60 / $tempo * ${PASSES:-3} + 0.5)")"
    fi
    guiLog="$work/headless.log"
    env $(guiEnv) KORVALO_PROBE_LOG="$work/probe-%F.log" KORVALO_ATOM_PROBE_LOG="$atomLog" \
        FOLDER="$work/probe" RATE="$rate" BUFFER="$frames" TEMPO="$tempo" SCENARIO="$scenario" \
        INPUT_LATENCY="${INPUT_LATENCY:-0}" OUTPUT_LATENCY="${OUTPUT_LATENCY:-0}" LOOP_SECONDS="$seconds" \
        LATENCY_FILE="$out/latency.txt" timeout 300 ardour7-lua "$guiLib/headless-probe.lua" >"$guiLog" 2>&1 || true
    grep -v "too late for this event" "$guiLog" | grep -E "^[0-9.]+ |^done|^systemic" >>"$out/orders.log" || true
    grep -qx done "$guiLog"
}

ok=0
guiLog="$work/none.log"
for try in $(seq "${TRIES:-3}"); do
    if attempt; then ok=1; break; fi
    say "attempt $try failed; Ardour said last:"
    grep -Ev "too late for this event" "$guiLog" "$work/probe-create.log" 2>/dev/null | tail -n 5 | tee -a "$out/orders.log" || true
    guiQuit
done
for f in "$work"/probe-*.log; do [ -e "$f" ] && cp "$f" "$out/${f##*/probe-}"; done
for f in "$work"/atom*.log; do [ -e "$f" ] && cp "$f" "$out/"; done
cp "$guiLog" "$out/ardour.log" 2>/dev/null || true
cp "$work/probe/probe.ardour" "$out/session.ardour" 2>/dev/null || true
wav="$(ls -t "$work"/probe/export/*.wav 2>/dev/null | head -n 1 || true)"
[ -n "$wav" ] && cp "$wav" "$out/export.wav"
for f in "$work"/probe/interchange/probe/audiofiles/*.wav; do [ -e "$f" ] && cp "$f" "$out/rec-${f##*/}"; done
[ -e "$work/lua-error.txt" ] && cp "$work/lua-error.txt" "$out/"
for f in VST3 LV2; do
    [ -e "$out/$f.log" ] || continue
    python3 "$here/summarise.py" --no-threads "$out/$f.log" ${wav:+"$out/export.wav"} >"$out/summary-$f.txt" 2>&1 || true
done
[ "$ok" -eq 1 ] || { echo "$check: $scenario $format $frames: no attempt finished"; exit 1; }
echo "$check: $scenario $format $frames: logs in $out"
