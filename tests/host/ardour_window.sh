#!/usr/bin/env bash
# Plays the built VST3 and LV2 as a musician does in Ardour 7.3: its loops, rolls from a stopped
# transport, songs with a second tempo, a 6/8 song, a tempo and meter change, tempo ramps up and
# down, tempo edits while it rolls, and its Export dialog, at several buffer sizes. One session holds both formats, each on a MIDI track with the
# plug-in holding a state whose kick plays on every beat of two bars of 16 steps, each beat's
# kick at a velocity of its own, its audio recorded on an audio track and its MIDI on a MIDI
# track. Every kick must sound once, within 16 samples of Ardour's own beat (its tempo map's
# sample of the beat, not its recorded metronome), in the audio and in the MIDI alike, and be
# the step that the host's timeline holds there: the note's velocity that step's, the audio's
# level that velocity's (lib/window-kicks.py judges and says how the step is placed).
#
# Rolls, loops and the exports of a ramp run headless (ardour7-lua, lib/window-takes.lua) with
# the master bus given a user latency of R samples: Ardour's window processes every track R
# samples ahead of its transport (R is its output latency: a quarter of the buffer plus 16, or in
# some of its processes a quarter of the buffer; an LV2 that logs the time it is told, in the
# window on the Dummy backend, rested 32 or 16 samples past the transport's place at 64 frames,
# 32 at 128, 80 or 64 at 256, 144 or 128 at 512, 272 or 256 at 1024), and with that latency the
# headless engine makes the window's very calls (headless, that LV2 rests R past the place): the
# transport resting R past its place, a roll's first cycle split R before its start, a loop's
# passes running R past its end. The LV2 is told of no loop, so a pass's first R samples are
# what lies past the loop's end; the judge lets the kick there (or the loop start's, R late)
# sound at a seam of the LV2, once. RUNS lists the runs, "RATE:FRAMES:SONG:R:TAKE,...", a take
# as window-takes.lua reads it (roll:FROM:TO, loop:FROM:TO:PASSES[:AT], edit:FROM:AT:BPM:TO,
# export:FROM:TO, in quarter notes); SONG 120 is 120 bpm with 100 from beat 16, 140 is 120 bpm
# with 140 from beat 16, 100to140 is 100 bpm with 140 from beat 16, ramp is 120 bpm ramping to
# 160 from beat 8 to 16 and 160 from there, rampdown 160 ramping to 120 so (written into the
# session file by lib/window-ramp.py: Ardour's own map ramps, while its calls' tempo reads the
# ramp's first in the ramp; the check fails, blaming the session, when the map Ardour reports
# holds no such ramp), 6/8 is 6/8 at 120 bpm with 240 from quarter note 30, to6/8 is 4/4 at 120
# bpm with 6/8 at 140 from bar 5 (beat 16), to7/8 the same with 7/8 at 100, a number that tempo
# alone. By default (R a quarter of the buffer plus 16 where no R is named): loops
# starting on each beat of the bar, off it (0.5-4.5) and inside a step (1.1-5.1), one shorter than
# the pattern (1-3) (128 frames, R 32), loops over the second tempo (14-18, several passes), loops
# at 93 bpm and 44.1 kHz, whose four beats are no whole number of samples on the map (Ardour makes
# the loop one), for 20 passes at 256 frames and at 64 (R 16) (every pass judged; besides, each
# kick must lie at one place in every pass from the second on, to within the judge's DRIFT of 2
# samples), a loop played from the transport at 0 (2-5 at 1024 frames, its first pass), rolls from
# beat 0 and across the second tempo, rolls from a stop just past a faster tempo (beats 17 and 18
# after 140 from 16, beat 18 again with R 64; quarter 32 after 240 from 30 in 6/8), the first
# tempo edited to 140 while rolling past the second, the 6/8 song rolled across its second tempo
# and with its first edited to 100 while it rolls, the ramp rolled through (256 frames) and
# exported at 64, 256 and 1024 frames, loops over the ramp (6-18, three passes: up at 256
# frames, down at 64), loops of 16 passes over the tempo and meter change to 6/8 and to 7/8
# (14-18, 256 frames), and rolls from a stop inside a step just past a faster mark (16.1 and
# 17.02 after 140 from 16 at 100 bpm, each twice in one process, 64 frames, R 32 and R 16); with
# 64-, 128-, 256- and 1024-frame cycles. The ramp's exports are Ardour's own export without the
# window (its Export dialog adds nothing a ramp needs): from 0, the transport stopped, both
# formats in one file (a channel each), every kick judged against the sample of its quarter note
# in Ardour's map; a run that exports has R 0 (Ardour's export makes up for the master's latency,
# which the plug-in's output never had) and exports once. A run whose ardour7-lua ends by a signal
# (Ardour aborts now and then with a corrupt heap, with no plug-in too, most often in an export)
# is tried again, up to five times; one that exports, also when it ends so after its takes; so is
# the writing of a session (ardour7-lua aborts now and then as it makes a track's ports), and so
# are the window's rolls (in a fresh session) and each of its exports where Ardour's window ends
# by a signal (it faults now and then, its output saying nothing of why). Over a ramp a loop's
# passes are judged each within the tolerance (the host's ramp is read afresh in each pass); at 64
# frames, where the LV2 hears of its place once a beat, a ramp's kicks may lie 2 ms off, and the
# kick that ends its first beat where the tempo before the ramp puts it (the beat's report said
# that tempo, as of a steady one), as the random-host check allows; where a take's MIDI region
# ends before the take (Ardour gives it its length in beats at the tempo of its start) the kicks
# past it and past its last note are judged by the audio alone.
#
# Rolls from a stop in the window itself: WINDOW_ROLLS ("FRAMES:FROM-TO,...", default 64 frames,
# 16.1 and 17.02 to 22, each twice) are rolled in one Ardour process, each located by OSC and
# started and stopped with Space, recording both formats; the takes are read from the saved
# session (lib/window-report.lua) and judged as the headless ones.
#
# Exports of the constant tempos go through the window itself (Xvfb with openbox, Session >
# Export, driven by OSC and clicks): a headless export starts R later than the window's. EXPORTS
# lists the buffer sizes (default "64 128"); at each, the session range (beats 0 to 20, across
# the second tempo) is exported with the transport stopped, then again while it rolls, each
# format's output in a channel of the file. FRESH_EXPORTS ("FRAMES:COUNT", default 128:3) adds,
# at that buffer size, an export started while rolling as the first act of each of COUNT fresh
# Ardour processes. Ardour aborts now and then in its own export code
# (with no plug-in too): such an export is tried again, up to five times, and its file is never
# judged, even a whole one.
#
# A part that fails prints every kick it judged: its place in Ardour's map, where the audio and
# the MIDI have it, and the velocities of its step, its note and its level.
#
# About twelve minutes on two cores (estimated from its parts, its takes playing in real time);
# more under load: on an 8-core machine under a load of 25 to 37, 23.7 minutes, run beside the
# check as it was before its loops over ramps and over a meter change, its 64-frame rolls past a
# faster mark and in the window, and its exports in fresh processes, which took 15.7 then.
# `--self-check` runs only the judgements on made-up takes and exports, and fails unless they
# pass the right ones and fail each doctored one.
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
runs="${RUNS-48000:64:120:32:roll:12:20,loop:2:6:2,loop:14:18:3,edit:12:18:140:24
48000:128:120:32:roll:0:3,loop:1:3:2,loop:0.5:4.5:2,loop:1.1:5.1:2
44100:256:93:80:loop:2:6:20,loop:6:10:2 44100:64:93:16:loop:6:10:20
48000:1024:120:272:loop:0:4:2,loop:3:7:2,roll:12:20,loop:14:18:4,loop:2:5:2:0
44100:256:6/8:80:roll:24:40,edit:0:4.2:100:12,roll:32:40
48000:256:140:80:roll:18:26,roll:17:24 48000:256:140:64:roll:18:26
48000:64:ramp:0:export:0:24 48000:256:ramp:0:export:0:24 48000:1024:ramp:0:export:0:24
48000:256:ramp:80:roll:6:20,loop:6:18:3 48000:64:rampdown:32:loop:6:18:3
48000:256:to6/8:80:loop:14:18:16 48000:256:to7/8:80:loop:14:18:16
48000:64:100to140:32:roll:16.1:22,roll:17.02:22,roll:16.1:22,roll:17.02:22
48000:64:100to140:16:roll:16.1:22,roll:17.02:22,roll:16.1:22}"
exports="${EXPORTS-64 128}"
# Rolls from a stop in the window itself ("FRAMES:FROM-TO,...", in quarter notes; empty: none).
windowRolls="${WINDOW_ROLLS-64:16.1-22,17.02-22,16.1-22,17.02-22}"
windowRolls="${windowRolls//,/ }"
# At these buffer sizes ("FRAMES:COUNT"), besides: an export started while rolling in each of
# COUNT fresh Ardour processes (their first export, begun at once).
freshExports="${FRESH_EXPORTS-128:3}"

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
# runTakes NAME RATE FRAMES TAKES REPORT: window-takes.lua on session NAME, its output in
# $work/NAME-takes.log; waited for until it ends, or, where it exported, until it is done (then
# ended: status 0). It gives up itself on a wait for Ardour that lasts too long; this gives up
# on it (killed, status 137) once it has said nothing of its takes for 600 s (a take lasts a
# minute at most), or has not ended 120 s after saying it is done.
runTakes() {
    local log="$work/$1-takes.log" pid said=-1 now quiet=$SECONDS limit=600
    env $(guiEnv) SOURCES="RecV:KVST3 RecL:KLV2 MidV:KVST3 MidL:KLV2" EXPORT_TRACKS="VST3:KVST3 LV2:KLV2" \
        FOLDER="$guiWork/$1" RATE="$2" BUFFER="$3" TAKES="${4//,/ }" REPORT="$5" \
        ardour7-lua "$here/lib/window-takes.lua" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    while kill -0 "$pid" 2>/dev/null; do
        now="$(grep -cE '^(taking|recorded) |^done$' "$log" || true)"
        [ "$now" = "$said" ] || { said=$now quiet=$SECONDS; }
        grep -qx done "$log" && limit=120
        if grep -qx "waiting to be ended" "$log"; then
            stopPid "$pid" KILL
            return 0
        fi
        if [ $((SECONDS - quiet)) -ge "$limit" ]; then
            echo "$check: $1: gave up after $limit s waiting for ardour7-lua $(if grep -qx done "$log"; then echo "to end once it was done"; else echo "to go on from: $(grep -E '^(taking|recorded) ' "$log" | tail -n 1)"; fi)"
            stopPid "$pid" KILL
            return 137
        fi
        sleep 0.5
    done
    { wait "$pid"; } 2>/dev/null  # no word from the shell about a signal that ended it
}

# The ramp's end as Ardour's map of a report has it must be where window-ramp.py put it, and the
# beats in the ramp must come ever sooner (a ramp up to a faster tempo) or ever later (down):
# else the session holds no ramp.
checkRamp() {
    python3 - "$@" <<'PY'
import sys
report, end, first, last, faster = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "up"
beats = {}
for line in open(report):
    f = line.split()
    if f[:1] == ["map"]:
        beats[int(f[1])] = int(f[2])
gaps = [beats[b + 1] - beats[b] for b in range(first - 1, last + 1)]
ramps = all((b < a) == faster and a != b for a, b in zip(gaps, gaps[1:]))
if abs(beats[last] - end) > 1 or not ramps:
    sys.exit("Ardour's map holds no ramp: beat %d at %d (the ramp's end written at %d), beats %d to %d apart by %s" % (
        last, beats[last], end, first - 1, last + 1, gaps))
PY
}

# Headless: one engine start per run, its takes in turn.
guiSetUp "$work/headless" 48000 256
guiKorvalo "$build" "$state" || fail "the VST3 was not scanned"
for run in $runs; do
    IFS=: read -r rate frames song latency takes <<<"$run"
    # Ardour's export makes up for the master's latency, which the plug-in's output never had.
    [[ ",$takes" != *,export:* ]] || [ "$latency" -eq 0 ] || fail "$run: a run that exports has no latency (R 0)"
    name="h$frames-$rate-${song//\//-}-r$latency"
    guiRate=$rate guiFrames=$frames
    tempo=() bpm=$song map="" ramp=() label="$song bpm"
    case "$song" in
        120) tempo=(--tempo-at 16 100) label="120 bpm, 100 from beat 16" ;;
        140) bpm=120 tempo=(--tempo-at 16 140) label="120 bpm, 140 from beat 16" ;;
        100to140) bpm=100 tempo=(--tempo-at 16 140) label="100 bpm, 140 from beat 16" ;;
        ramp) bpm=120 ramp=(8 16 160) label="120 bpm ramping to 160 from beat 8 to 16" ;;
        rampdown) bpm=160 ramp=(8 16 120) label="160 bpm ramping to 120 from beat 8 to 16" ;;
        6/8) bpm=120 map="meter 0 6 8; tempo 30 240" label="6/8, 120 bpm, 240 from beat 30" ;;
        to6/8) bpm=120 map="meter 16 6 8; tempo 16 140" label="4/4 at 120 bpm, 6/8 at 140 from bar 5 (beat 16)" ;;
        to7/8) bpm=120 map="meter 16 7 8; tempo 16 100" label="4/4 at 120 bpm, 7/8 at 100 from bar 5 (beat 16)" ;;
    esac
    MAP="$map" TEMPO=$bpm guiSession "$name" "$players
RecV RECORD KVST3
RecL RECORD KLV2
MidV MIDIRECORD KVST3
MidL MIDIRECORD KLV2" ${tempo[@]+"${tempo[@]}"} --loop 0 4 --master-latency "$latency" || fail "$name: no session"
    putVst3State "$guiWork/$name/probe.ardour" "$state" || fail "$name: no VST3 state in the session"
    if [ ${#ramp[@]} -gt 0 ]; then
        rampEnd="$(python3 "$here/lib/window-ramp.py" "$guiWork/$name/probe.ardour" "${ramp[@]}")" || fail "$name: no ramp in the session"
    fi
    report="$work/$name-report.txt"
    # Ardour ending by a signal (it aborts now and then with a corrupt heap, with no plug-in
    # too, most often in an export) is tried again from the saved session, up to five times:
    # before the takes were recorded, or at all where it exported (its files may hold sound that
    # was never played).
    whole=""
    for attempt in 1 2 3 4 5; do
        rm -rf "$guiWork/$name"/export-*
        status=0
        runTakes "$name" "$rate" "$frames" "$takes" "$report" 2>/dev/null || status=$?
        signal=""
        [ "$status" -gt 128 ] && [ "$status" -ne 137 ] && signal=$((status - 128))
        if grep -qx done "$work/$name-takes.log"; then
            [ -n "$signal" ] && [[ ",$takes" == *,export:* ]] || { whole=1; break; }
        fi
        [ -n "$signal" ] || break
        echo "$check: $name: attempt $attempt: Ardour ended by signal $signal $(grep -qx done "$work/$name-takes.log" && echo "after" || echo "before") its takes: $(grep -m 1 -E 'malloc|free\(\)|munmap|corrupt' "$work/$name-takes.log" || true)"
        mv "$work/$name-takes.log" "$work/$name-takes-$attempt.log"
    done
    [ -n "$whole" ] || { tail -n 20 "$work/$name-takes.log"; fail "$name: the takes were not recorded"; }
    if [ ${#ramp[@]} -gt 0 ]; then
        checkRamp "$report" "$rampEnd" "${ramp[0]}" "${ramp[1]}" "$([ "${ramp[2]}" -gt "$bpm" ] && echo up || echo down)" || fail "$name: the session's tempo did not ramp in Ardour"
    fi
    if result="$("${judge[@]}" takes "$report" "$frames" "$velocities")"; then
        echo "$result" | sed "s|^|$check: $rate Hz, $frames frames, $label, R=$latency: |"
    else
        echo "$result" | sed "s|^|$check: $rate Hz, $frames frames, $label, R=$latency: |"
        failed=1
    fi
done

# Rolls from a stop in the window itself, a few in one Ardour process: the transport located
# (OSC), then Space, recording; then Space again. The session: 100 bpm, 140 from beat 16. The
# takes are read from the saved session afterwards (lib/window-report.lua), a recording made
# first and left out (the first after a load places its MIDI early).
if [ -n "$windowRolls" ]; then
    frames="${windowRolls%%:*}"
    # The capture tracks' inputs connected anew (so that Ardour runs them after their sources),
    # every capture track armed, and the session's recording on.
    armAll="for _, p in ipairs ({ {'RecV', 'KVST3'}, {'RecL', 'KLV2'}, {'MidV', 'KVST3'}, {'MidL', 'KLV2'} }) do local t, s = Session:route_by_name (p[1]), Session:route_by_name (p[2]) t:input ():disconnect_all (nil) local a = t:input ():n_ports ():n_audio () for c = 0, a - 1 do t:input ():audio (c):connect (s:output ():audio (c):name ()) end if a == 0 then t:input ():midi (0):connect (s:output ():midi (0):name ()) end t:to_track ():rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup) end Session:maybe_enable_record (false)"
    arm="for r in Session:get_routes ():iter () do local t = r:to_track () if not t:isnil () and (r:name ():find ('^Rec') or r:name ():find ('^Mid')) then t:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup) end end Session:maybe_enable_record (false)"
    sampleOf() { python3 -c 'import sys; b = float(sys.argv[1]); print(round(b * 28800 if b <= 16 else 460800 + (b - 16) * 60 / 140.0 * 48000))' "$1"; }
    # roll FROM TO: located to beat FROM, Space, Space again once beat TO has passed (a second
    # more than the beats take at 140 bpm: what was recorded is judged, however far it went).
    # Status 2 where Ardour ended by a signal of its own meanwhile.
    roll() {
        guiLua "$arm" || { guiFaulted && return 2; fail "$frames frames: the window's Lua did not arm the session"; }
        guiLocate "$(sampleOf "$1")"
        sleep 1
        guiKey space || { guiFaulted && return 2; fail "$frames frames: no editor window to roll in"; }
        sleep "$(python3 -c 'import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 60 / 140.0 + 1, 2))' "$1" "$2")"
        guiKey space || { guiFaulted && return 2; fail "$frames frames: no editor window to stop in"; }
        sleep 2
    }
    # rollInWindow FOLDER: a session of its own in FOLDER, opened, rolled, saved and quit.
    # Status 2 where Ardour ended by a signal of its own meanwhile.
    rollInWindow() {
        guiSetUp "$1" 48000 "$frames"
        guiKorvalo "$build" "$state" || fail "the VST3 was not scanned"
        TEMPO=100 guiSession probe "$players
RecV RECORD KVST3
RecL RECORD KLV2
MidV MIDIRECORD KVST3
MidL MIDIRECORD KLV2" --tempo-at 16 140 || fail "no session for the window's rolls"
        putVst3State "$guiWork/probe/probe.ardour" "$state" || fail "no VST3 state in the session for the window's rolls"
        guiStart probe || { guiFaulted && return 2; fail "$frames frames: Ardour's window did not load the session for its rolls"; }
        guiLua "$armAll" || { guiFaulted && return 2; fail "$frames frames: the window's Lua did not arm the session"; }
        roll 32 33 || return 2
        takes=()
        for r in ${windowRolls#*:}; do
            IFS=- read -r from to <<<"$r"
            roll "$from" "$to" || return 2
            takes+=("roll:$from:$to")
        done
        guiOsc /save_state
        sleep 2
        ! guiFaulted || return 2
        guiQuit
    }
    # Ardour's window ending by a signal (it faults now and then) is tried again in a fresh
    # session, up to five times; each time its output says where it ended.
    for attempt in 1 2 3 4 5; do
        status=0
        rollInWindow "$work/rolls-$frames-$attempt" || status=$?
        [ "$status" -eq 2 ] || break
        echo "$check: the window's rolls, $frames frames, attempt $attempt: Ardour ended by signal $guiSignal"
    done
    [ "$status" -eq 0 ] || fail "$frames frames: Ardour's window ended by a signal in five attempts at its rolls"
    # Read back headless; ardour7-lua ending by a signal as it loads the session is tried again.
    report="$work/rolls-$frames-report.txt"
    log="$work/rolls-$frames-report.log"
    for attempt in 1 2 3 4 5; do
        rm -f "$report"
        status=0
        runUntilSaid "$log" closing env $(guiEnv) FOLDER="$guiWork/probe" RATE=48000 BUFFER="$frames" REPORT="$report" \
            TAKES="${takes[*]}" BEFORE=30 ardour7-lua "$here/lib/window-report.lua" || status=$?
        grep -qx done "$log" || [ "$status" -le 128 ] || [ "$status" -eq 137 ] || {
            echo "$check: the window's rolls, $frames frames, read back, attempt $attempt: ardour7-lua ended by signal $((status - 128))"
            continue
        }
        break
    done
    grep -qx done "$log" || { tail -n 5 "$log"; fail "$frames frames: the window's rolls were not read from the session"; }
    if result="$("${judge[@]}" takes "$report" "$frames" "$velocities")"; then
        echo "$result" | sed "s|^|$check: the window, $frames frames, 100 bpm, 140 from beat 16, Space: |"
    else
        echo "$result" | sed "s|^|$check: the window, $frames frames, 100 bpm, 140 from beat 16, Space: |"
        failed=1
    fi
fi

# The window's Export dialog.
exportMap="$(python3 -c 'print(",".join("%d=%d" % (b, b * 24000 if b <= 16 else 384000 + (b - 16) * 28800) for b in range(21)))')"
for frames in $(for f in $exports $freshExports; do echo "${f%%:*}"; done | awk '!seen[$0]++'); do
    hows=()
    [[ " $exports " != *" $frames "* ]] || hows=(stopped rolling)
    for fresh in $freshExports; do
        [ "${fresh%%:*}" != "$frames" ] || for _ in $(seq "${fresh#*:}"); do hows+=(fresh); done
    done
    guiSetUp "$work/window-$frames" 48000 "$frames"
    guiKorvalo "$build" "$state" || fail "the VST3 was not scanned"
    guiSession probe "$players" --tempo-at 16 100 --range 0 20 \
        --export-ports "KVST3/audio_out 1,KLV2/audio_out 1" || fail "no session for the window"
    putVst3State "$guiWork/probe/probe.ardour" "$state" || fail "no VST3 state in the session"
    n=0
    for how in ${hows[@]+"${hows[@]}"}; do
        # (a fresh process: the one before quit first)
        [ "$how" != fresh ] || { n=$((n + 1)); how="rolling in fresh process $n"; guiQuit; }
        done=""
        for attempt in 1 2 3 4 5; do
            if [ -z "${guiPid:-}" ] || ! kill -0 "$guiPid" 2>/dev/null; then
                guiPid=""
                if ! guiStart probe; then
                    guiFaulted || fail "$frames frames: Ardour's window did not load the session"
                    echo "$check: $frames frames, export $how, attempt $attempt: Ardour ended by signal $guiSignal as it loaded"
                    continue
                fi
            fi
            rm -f "$guiWork/probe/export/"*.wav  # not the folder: the dialog exports only into one that is there
            guiLocate 0
            sleep 1
            if [[ "$how" == rolling* ]]; then
                guiOsc /transport_play
                sleep 2
            fi
            status=0
            guiExport 600 || status=$?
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
