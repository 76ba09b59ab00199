# Sourced by the Ardour host checks after common.sh: headless Ardour (ardour7-lua) with a
# private home, the sessions of session.lua, the plug-in's state in them, and the exported kicks.

ardourLib=/usr/lib/ardour7
hostLib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# ardourCommand HOME VAR=VALUE...: sets the array `ardour` to the command that runs session.lua
# in ardour7-lua with that home (Ardour keeps its configuration, plug-in cache and presets there)
# and the orders given. Started in the background, its process id is Ardour's own.
ardourCommand() {
    local home="$1"; shift
    ardour=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" "$@"
            ardour7-lua "$hostLib/session.lua")
}

# linkVst3 HOME BUNDLE: the VST3 where Ardour looks for it in that home, and scanned: Ardour
# finds VST3 plug-ins through the cache its scanner writes. The scan lasts as long as the
# scanner works (runWhileWorking); one that hangs fails.
linkVst3() {
    mkdir -p "$1/.vst3"
    ln -sfn "$2" "$1/.vst3/Korvalo.vst3"
    runWhileWorking env HOME="$1" XDG_CONFIG_HOME="$1/.config" XDG_CACHE_HOME="$1/.cache" LD_LIBRARY_PATH="$ardourLib" \
        "$ardourLib/ardour-vst3-scanner" -q "$1/.vst3/Korvalo.vst3" || { echo "the scanner: $waited"; return 1; }
}

# setUpExportWork LV2_BUNDLE HOME: sets `work` to a new folder (removed at exit unless KEEP_WORK
# is set) holding the LV2 beside a state preset whose kick plays four steps, points LV2_PATH at
# it, and writes the export preset into that home below the folder.
setUpExportWork() {
    work="$(mktemp -d)"
    trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
    mkdir -p "$work/lv2" "$work/$2"
    ln -s "$1" "$work/lv2/Korvalo.lv2"
    writeStatePreset "$work/lv2/korvalo-four-kicks.lv2" "Four kicks"
    export LV2_PATH="$work/lv2"
    writeExportPreset "$work/$2"
}

# writeExportPreset HOME: an export to 32-bit float WAV without analysis or dither, in that
# home's export folder (session.lua asks for it by the preset's id).
writeExportPreset() {
    local dir="$1/.config/ardour7/export"
    mkdir -p "$dir"
    cat >"$dir/korvalo-float.format" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportFormatSpecification name="Korvalo float WAV" id="5a0c2f4e-2b7d-4c51-9a3e-6f1d8c0b7e21" with-cue="false" with-toc="false" with-mp4chaps="false" command="" analyse="false" soundcloud-upload="false">
  <Encoding id="F_WAV" type="T_Sndfile" extension="wav" name="WAV" has-sample-format="true" channel-limit="256"/>
  <SampleRate rate="1"/>
  <SRCQuality quality="SRC_SincBest"/>
  <EncodingOptions>
    <Option name="sample-format" value="SF_Float"/>
    <Option name="dithering" value="D_None"/>
    <Option name="tag-metadata" value="false"/>
    <Option name="tag-support" value="false"/>
    <Option name="broadcast-info" value="false"/>
  </EncodingOptions>
  <Processing>
    <Normalize enabled="false" loudness="no" dbfs="0" lufs="-23" dbtp="-1"/>
  </Processing>
</ExportFormatSpecification>
XML
    cat >"$dir/korvalo-float.preset" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="0f6b3c1d-8e2a-4d7f-b5c9-2a4e6d8f0b13" name="Korvalo float WAV">
  <ExportFormat id="5a0c2f4e-2b7d-4c51-9a3e-6f1d8c0b7e21"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="1"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="0"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
XML
}

# putVst3State SESSION [STATE]: STATE (default fourKicksState) as the VST3 component chunk of
# the saved session (SESSION: its .ardour file, or a folder holding korvalo.ardour). Loading a
# preset into a running VST3 instance stalls in this Ardour release (its restart handler waits
# on the lock its preset loader holds), so the state reaches the plug-in as a session's saved
# state does.
putVst3State() {
    local file="$1"
    [[ "$file" == *.ardour ]] || file="$file/korvalo.ardour"
    python3 - "$file" "${2:-$fourKicksState}" <<'PY'
import base64, re, struct, sys
path, state = sys.argv[1], sys.argv[2].encode()
# A preset file: header ("VST3", version 1, the class ID, the offset of the chunk list), the
# data, the list.
classId = b"ABCDEF019182FAEB4B766C6F4B766C31"
header = b"VST3" + struct.pack("<i", 1) + classId
dataStart = len(header) + 8
chunk = (header + struct.pack("<q", dataStart + len(state)) + state
         + b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", dataStart, len(state)))
text = open(path).read()
text, count = re.subn(r"<chunk>[^<]*</chunk>", "<chunk>" + base64.b64encode(chunk).decode() + "</chunk>", text)
if count != 1:
    sys.exit("expected one VST3 chunk in the session, found %d" % count)
open(path, "w").write(text)
PY
}

# The samples of a 32-bit float WAV at 44.1 kHz, interleaved, and its channel count, for the
# checks below (Python).
readWav='
import struct
def readWav(path):
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        name, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks[name] = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    assert (tag, rate, bits) == (3, 44100, 32), (tag, rate, bits)
    return struct.unpack("<%df" % (len(chunks[b"data"]) // 4), chunks[b"data"]), channels
'

# checkKicks WAV COUNT: the onsets (where the left channel first reaches a quarter of full scale
# after a quarter second below it) must be COUNT kicks every 0.5 s (120 bpm), each as far behind
# its grid point as the first one is to within 8 samples (every kick is the same voice; the
# host rounds its beat positions to ticks of about 11.5 samples), and the first kick must start
# on the export's first sample: nothing sounds before it, and its first sample is not silent.
# Prints the peak, where the sound starts and the onsets.
checkKicks() {
    python3 - "$1" "$2" <<PY
$readWav
import sys
samples, channels = readWav(sys.argv[1])
left = samples[::channels]
count = int(sys.argv[2])
onsets, lastLoud = [], None
for i, v in enumerate(left):
    if abs(v) >= 0.25:
        if lastLoud is None or i - lastLoud > 11025:
            onsets.append(i)
        lastLoud = i
sounding = next((i for i, v in enumerate(left) if abs(v) > 1e-6), None)
expected = [k * 22050 for k in range(count)]
ok = len(onsets) == len(expected) and sounding == 0 and onsets[0] < 64 \
    and all(abs((o - onsets[0]) - e) <= 8 for o, e in zip(onsets, expected))
print("peak %.3f, sound from sample %s, onsets %s" % (max((abs(v) for v in left), default=0.0), sounding, onsets))
sys.exit(0 if ok else 1)
PY
}

# sameAudio WAV REFERENCE: both files hold the same audio, to within 1e-5 in every sample of
# every channel. Prints the largest difference and where it is.
sameAudio() {
    python3 - "$1" "$2" <<PY
$readWav
import operator, sys
(a, channels), (b, referenceChannels) = readWav(sys.argv[1]), readWav(sys.argv[2])
if (len(a), channels) != (len(b), referenceChannels):
    print("%d channels of %d samples, the reference %d of %d" % (channels, len(a) // channels, referenceChannels, len(b) // referenceChannels))
    sys.exit(1)
differences = list(map(abs, map(operator.sub, a, b)))
worst = max(differences, default=0.0)
print("largest difference from the reference %.3g at sample %d" % (worst, differences.index(worst) // channels))
sys.exit(0 if worst <= 1e-5 else 1)
PY
}

# putLoopRange SESSION_FOLDER FROM_BAR TO_BAR: a loop range from the start of bar FROM_BAR to the
# start of bar TO_BAR (4/4, in beat time, as the editor's bar grid sets it) in the saved session.
# (This Ardour release's Lua cannot make a location.)
putLoopRange() {
    python3 - "$1/korvalo.ardour" "$2" "$3" <<'PY'
import re, sys
path, fromBar, toBar = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ticks = 4 * 1920  # a bar of 4/4 in the host's ticks
loop = ('<Location id="4711" name="Loop" start="b%d" end="b%d" flags="IsAutoLoop,IsHidden" locked="0" '
        'timestamp="0" cue="0"/>' % ((fromBar - 1) * ticks, (toBar - 1) * ticks))
text = open(path).read()
text, count = re.subn(r"<Locations/>", "<Locations>" + loop + "</Locations>", text)
if count != 1:
    sys.exit("expected an empty location list in the session")
open(path, "w").write(text)
PY
}

# endOnceSaid SECONDS PID LOG PATTERN: waits (SECONDS at most) until Ardour's LOG holds a line
# matching PATTERN or the process ended, then kills it: Ardour takes seconds to tear a session
# down once it has said what was asked (the session saved, or the roll over).
endOnceSaid() {
    local deadline=$((SECONDS + $1))
    while kill -0 "$2" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
        grep -Eqx "$4" "$3" && break
        sleep 0.2
    done
    stopPid "$2" KILL
}

# endOnceSaidWorking PID LOG PATTERN: waits, for as long as Ardour (PID) works, until its LOG
# holds a line matching PATTERN or it ended, then kills it (see endOnceSaid). Status 0 when the
# line came; `waited` says how the wait went.
endOnceSaidWorking() {
    local status=0
    waitWhileWorking "$1" grep -Eqx "$3" "$2" || status=1
    stopPid "$1" KILL
    return "$status"
}

# The events of a jack_midi_dump log as (frame, status, data...) tuples (Python).
readDump='
import re
def readDump(path):
    events = []
    for line in open(path):
        m = re.match(r"\s*(\d+): ([0-9a-f]{2})((?: [0-9a-f]{2})*)", line)
        if m:
            events.append((int(m.group(1)), int(m.group(2), 16)) + tuple(int(b, 16) for b in m.group(3).split()))
    return events
'

# jackRoll NAME PERIOD HOME SESSION ORDER...: a JACK server of the checks' own (dummy driver,
# 44.1 kHz, PERIOD-frame periods, synchronous, waiting up to 10 s for a client: a late cycle on
# a busy machine drops nothing) and Ardour on it (session.lua's "roll" with MIDI clock and these
# orders); once the session is loaded, each format's track MIDI output and the MIDI clock are
# read by jack_midi_dump into $work/FORMAT-NAME.dump, then the roll goes ahead. Every wait lasts
# as long as the process it waits on works. Tried three times (Ardour on JACK now and then fails
# to register its ports on a busy machine, and a server or a monitor may fail to start): each
# failed attempt says why. The server ends before its monitors (a client that goes first goes
# without closing, and the server dies writing to it). Sets `rollLog`; fails when no roll
# finished. Call it after jackTurn; uses `work`, `pids`, `fail`.
# While a server runs, `jackRollServer` holds its process id: a check that ends meanwhile stops
# it (jackStop) before the processes of `pids`.
# With `recordSeconds` set, jack_rec also records that long from the roll's start: each format's
# left audio output and Ardour's metronome, in $work/NAME.wav.
jackRoll() {
    local name="$1" period="$2" home="$3" session="$4" attempt ardourPid server monitors port clockPort connected format m
    local monitor why needed=(${needed[@]+"${needed[@]}"})
    shift 4
    for attempt in 1 2 3; do
        rm -f "$work/go"
        rollLog="$work/roll-$name-$attempt.log"
        monitors=()
        why=""
        jackServer -S -t 10000 -d dummy -r 44100 -p "$period" >"$work/jackd-$name-$attempt.log" 2>&1
        server=$!
        jackRollServer=$server
        needed+=("$server")
        if ! waitWhileWorking "$server" jackAnswers; then
            why="the JACK server did not start ($waited)"
        else
            ardourCommand "$home" ACTION=roll FOLDER="$session" GO="$work/go" MIDI_CLOCK=1 "$@"
            "${ardour[@]}" >"$rollLog" 2>&1 &
            ardourPid=$!
            pids+=("$ardourPid")
            if waitWhileWorking "$ardourPid" rollSettled "$rollLog" && ! lostJack "$rollLog"; then
                # (A server or client that went meanwhile leaves these empty, and the attempt fails.)
                clockPort="$(jackPorts | grep -m1 ':MIDI Clock out$' || true)"
                connected=0
                for format in VST3 LV2; do
                    stdbuf -oL jack_midi_dump -a "korvalo-$format" >"$work/$format-$name.dump" 2>&1 &
                    monitor=$!
                    monitors+=($monitor)
                    pids+=($monitor)
                    port="$(jackPorts | grep -m1 "$format/midi_out" || true)"
                    waitWhileWorking "$monitor" jackHasPort "korvalo-$format:input" \
                        && jackConnect "$port" "korvalo-$format:input" 2>/dev/null \
                        && jackConnect "$clockPort" "korvalo-$format:input" 2>/dev/null && connected=$((connected + 1))
                done
                if [ -n "${recordSeconds:-}" ]; then
                    # Each format's left output and the metronome, into $work/NAME.wav.
                    jack_rec -f "$work/$name.wav" -d "$recordSeconds" -b 24 \
                        "$(jackPorts | grep -m1 'VST3/audio_out 1$' || true)" \
                        "$(jackPorts | grep -m1 'LV2/audio_out 1$' || true)" \
                        "$(jackPorts | grep -m1 'Click/audio_out 1$' || true)" >"$work/rec-$name.log" 2>&1 &
                    monitor=$!
                    monitors+=($monitor)
                    pids+=($monitor)
                    waitWhileWorking "$monitor" jackRecording || connected=0
                fi
                if [ "$connected" -eq 2 ]; then
                    touch "$work/go"
                    # Ardour leaves the server once the roll is over.
                    endOnceSaidWorking "$ardourPid" "$rollLog" "rolled -?[0-9]+|JACK HALTED.*" \
                        || why="the roll did not finish ($waited)"
                    ! lostJack "$rollLog" || why="the JACK server closed Ardour's client"
                else
                    why="a monitor did not start or connect"
                fi
            elif lostJack "$rollLog"; then
                why="the JACK server closed Ardour's client"
            else
                why="Ardour did not load the session on JACK ($waited)"
            fi
            stopPid "$ardourPid" KILL
        fi
        unset 'needed[-1]'
        jackRollServer=""
        jackStop "$server" || fail "$name: the JACK server's place in JACK's server registry is still taken"
        for m in "${monitors[@]}"; do stopPid "$m"; done
        jackClean
        grep -Eqx "rolled -?[0-9]+" "$rollLog" 2>/dev/null && return 0
        echo "$check: $name: attempt $attempt ended before the roll finished: $why; Ardour said last:"
        grep -Ev "XRun|Process error" "$rollLog" 2>/dev/null | tail -n 3 | sed "s/^/    /"
    done
    fail "$name: the roll did not finish"
}

# rollLoaded LOG: Ardour on JACK has loaded the session (LOG says so) and both formats' tracks
# have their MIDI outputs (asked of the server once the log says so, at most every 2 s).
rollLoaded() {
    grep -qx loaded "$1" && jackPollDue && [ "$(jackPorts | grep -cE '(VST3|LV2)/midi_out')" -eq 2 ]
}

# lostJack LOG: Ardour said that the JACK server closed its client (the server does so to a
# client that answers it too late on a busy machine); it goes on without one.
lostJack() {
    grep -q '^JACK HALTED' "$1"
}

# rollSettled LOG: rollLoaded, or lostJack.
rollSettled() {
    lostJack "$1" || rollLoaded "$1"
}

# jackRecording: jack_rec's client is on the server (asked at most every 2 s).
jackRecording() {
    jackPollDue && jackPorts | grep -q '^jackrec'
}

# setUpRollWork LV2_BUNDLE VST3_BUNDLE: for the checks that roll Ardour on a JACK server of their
# own. Takes the JACK turn; sets `work` (a new folder, removed at exit unless KEEP_WORK is set, the
# roll's server, `jackRollServer`, stopped), `pids` and `home` (Ardour's home in it, the VST3
# scanned there); puts the LV2 beside a state preset whose kick plays four steps on LV2_PATH.
# `fail MESSAGE` says it and the last lines of the logs in `work`, and ends the check.
setUpRollWork() {
    work="$(mktemp -d)"
    pids=()
    trap rollWorkCleanup EXIT
    jackTurn
    home="$work/home"
    mkdir -p "$home" "$work/lv2"
    ln -s "$1" "$work/lv2/Korvalo.lv2"
    writeStatePreset "$work/lv2/korvalo-four-kicks.lv2" "Four kicks"
    export LV2_PATH="$work/lv2"
    linkVst3 "$home" "$2" >"$work/scan.log" 2>&1 || fail "the VST3 scan failed"
}

rollWorkCleanup() {
    [ -z "${jackRollServer:-}" ] || jackStop "$jackRollServer" || true
    stopStarted
    jackClean
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}

fail() {
    echo "$check: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; grep -Ev "XRun|Process error" "$f" | tail -n 30 || true; }
    done
    exit 1
}
