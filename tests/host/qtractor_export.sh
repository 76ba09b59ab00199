#!/usr/bin/env bash
# Exports the built LV2 from Qtractor (the Debian package) with Qtractor's own audio export, asked
# for as a user does: its Track menu and its Export dialog, typed with xdotool on an Xvfb server of
# its own with openbox, Qtractor on the checks' JACK server (dummy driver). This machine has no
# ALSA sequencer, and Qtractor starts no engine without one: a stand-in of ours is preloaded
# (tests/support/alsa_seq_standin.c, built here). The session, written here, holds a MIDI track
# with the plug-in, whose state plays a 32-step pattern at the session's 100 bpm: Kick on steps 1
# and 17, Snare on step 23, each a sample of its own (the kick's positive, the snare's negative),
# with the plug-in's own transport stopped; an empty clip gives the session its 12 s. Qtractor
# reports its place to the plug-in in its own way (once a beat of the meter, its beat within the
# bar counted from 1 and the beats before the bar where the beat within it belongs). Exports of
# the session in 4/4 with 512-frame periods and with 1024, in 6/8 with 1024 and in 7/8 with 512
# (the pattern's steps are sixteenths of the quarter note, 100 of them a minute, in every meter):
# every hit must be in the file where exact positions put it, to within 2 samples, and nothing
# else.
# `--self-check` runs only the file check on crafted files, and fails unless it passes the good
# ones and fails every bad one. Skips (exit 0) only where Qtractor is not installed.
set -euo pipefail
check=qtractor_export
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib/common.sh"

rate=44100
seconds=12

# checkHits WAV...: in each file, the onsets in the first channel must be the kicks every 4.8 s
# from 0 and 2.4 s after each (steps 1 and 17 at 100 bpm, a step 6615 samples), the snares 3.3 s
# into each pass (step 23), those before the file's end, each within 2 samples of its place, and
# nothing else, judged both ways: every due hit has its onset, and every onset is a due hit. An
# onset is where the first channel's distance from zero rises 0.05 of full scale above the most
# it reached in the 256 samples before (the hits' samples are flat, so a hit that starts while
# another sounds, or just after, counts too), the first sample of such a rise within 64; the
# kick's sample starts positive, the snare's negative. Prints a line for each file: its name, "ok" or "wrong", and what it found.
checkHits() {
    python3 - "$rate" "$@" <<'PY'
import array, collections, struct, sys
rate, failed = int(sys.argv[1]), False

def firstChannel(path):
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    chunks, pos = {}, 12
    while pos + 8 <= len(data):
        name, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        chunks[name] = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if b"fmt " not in chunks or b"data" not in chunks:
        raise ValueError("no format or no data")
    tag, channels, fileRate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", chunks[b"fmt "][24:26])[0]
    if fileRate != rate:
        raise ValueError("sample rate %d" % fileRate)
    raw = chunks[b"data"]
    if (tag, bits) == (1, 16):
        values, full = array.array("h", raw[:len(raw) // 2 * 2]), 32768
    elif (tag, bits) == (1, 24):
        values, full = [int.from_bytes(raw[i:i + 3], "little", signed=True) for i in range(0, len(raw) - 2, 3)], 8388608
    elif (tag, bits) == (1, 32):
        values, full = array.array("i", raw[:len(raw) // 4 * 4]), 2147483648
    elif (tag, bits) == (3, 32):
        values, full = array.array("f", raw[:len(raw) // 4 * 4]), 1.0
    else:
        raise ValueError("sample format %d/%d" % (tag, bits))
    return values[::channels], full

step = rate * 60 // 100 // 4
for path in sys.argv[2:]:
    try:
        first, full = firstChannel(path)
    except (OSError, ValueError) as e:
        print("%s wrong: %s" % (path, e))
        failed = True
        continue
    rise, size = 0.05 * full, [abs(v) for v in first]
    onsets, window, lastOnset = [], collections.deque(), -10**9  # window: (index, size), sizes falling
    for i, v in enumerate(size):
        while window and window[0][0] < i - 256:
            window.popleft()
        before = window[0][1] if window else 0
        if v >= before + rise and i - lastOnset > 64:
            onsets.append((i, "kick" if first[i] > 0 else "snare"))
            lastOnset = i
        while window and window[-1][1] <= v:
            window.pop()
        window.append((i, v))
    due = sorted([(p * 32 * step + s * step, "kick") for p in range(1000) for s in (0, 16)]
                 + [(p * 32 * step + 22 * step, "snare") for p in range(1000)])
    due = [d for d in due if d[0] < len(first)]
    unmatched = list(due)
    extra = []
    for o in onsets:
        match = next((d for d in unmatched if d[1] == o[1] and abs(d[0] - o[0]) <= 2), None)
        if match:
            unmatched.remove(match)
        else:
            extra.append(o)
    ok = not extra and not unmatched
    failed = failed or not ok
    found = ", ".join("%s %d" % (w, i) for i, w in onsets) or "no onsets"
    if ok:
        print("%s ok: %d frames, %s" % (path, len(first), found))
    else:
        print("%s wrong: %d frames, %s; due: %s; not due: %s; missing: %s" % (path, len(first), found,
              ", ".join("%s %d" % (w, i) for i, w in due), ", ".join("%s %d" % (w, i) for i, w in extra) or "none",
              ", ".join("%s %d" % (w, i) for i, w in unmatched) or "none"))
sys.exit(1 if failed else 0)
PY
}

# The file check on crafted files: the voices' shapes (a ramp into a flat top, then silence),
# right or with the faults seen in this host.
selfCheck() {
    local dir ok=1 name results
    dir="$(mktemp -d)"
    python3 - "$dir" "$rate" <<'PY'
import array, os, struct, sys
d, rate = sys.argv[1], int(sys.argv[2])
step, frames = rate * 60 // 100 // 4, 12 * rate
pattern, beat = 32 * step, 4 * step
good = [(p * pattern + s * step, 1) for p in range(3) for s in (0, 16)] + [(p * pattern + 22 * step, -1) for p in range(3)]
def write(name, hits, channels=2, width=2):
    samples = array.array("h" if width == 2 else "f", bytes(frames * channels * width))
    scale = 32767 if width == 2 else 1.0
    for at, sign in hits:
        for k in range(4410):
            if 0 <= at + k < frames:
                v = sign * 0.5 * min(1.0, (k + 1) / 4.41) * scale
                for c in range(channels):
                    j = (at + k) * channels + c
                    samples[j] = max(-32768, min(32767, samples[j] + int(v))) if width == 2 else samples[j] + v
    body = samples.tobytes()
    fmt = struct.pack("<HHIIHH", 1 if width == 2 else 3, channels, rate, rate * channels * width, channels * width, 8 * width)
    with open(os.path.join(d, name + ".wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body)
write("good", good)
write("good-float-mono", [(a + 1, s) for a, s in good], channels=1, width=4)
write("good-two-late", [(a + 2, s) for a, s in good])
# Beat 4 of every bar from the second one.
write("extra-kick-on-beat-four", good + [(b * 4 * beat + 3 * beat, 1) for b in range(1, 5)])
write("snare-late", [(a + 384 if s < 0 else a, s) for a, s in good])
write("snare-once", [h for h in good if h[1] > 0 or h[0] < pattern])
write("kick-17-missing", [h for h in good if h[0] % pattern != 16 * step])
write("kick-every-beat", [(b * beat, 1) for b in range(frames // beat + 1)])
write("three-late", [(a + 3, s) for a, s in good])
write("snare-as-kick", [(a, 1) for a, s in good])
write("silent", [])
# Every kick sounded twice, the second 400 samples after the first (while the first sounds).
write("kick-doubled-400-later", good + [(a + 400, s) for a, s in good if s > 0])
# One hit that is not due, 5000 samples after a due kick (a little after that kick's sound).
write("extra-kick-5000-after", good + [(good[1][0] + 5000, 1)])
write("extra-snare-on-a-kick", good + [(good[0][0] + 1500, -1)])
open(os.path.join(d, "not-a-wav.wav"), "w").write("not a WAV file\n")
PY
    local good=(good good-float-mono good-two-late)
    local bad=(extra-kick-on-beat-four snare-late snare-once kick-17-missing kick-every-beat three-late
               snare-as-kick silent not-a-wav kick-doubled-400-later extra-kick-5000-after extra-snare-on-a-kick)
    results="$(cd "$dir" && checkHits "${good[@]/%/.wav}" "${bad[@]/%/.wav}")" || true
    rm -rf "$dir"
    for name in "${good[@]}"; do
        grep -q "^$name.wav ok:" <<<"$results" || { echo "$check: the good file '$name' failed"; ok=0; }
    done
    for name in "${bad[@]}"; do
        grep -q "^$name.wav wrong:" <<<"$results" || { echo "$check: the file '$name' passed"; ok=0; }
    done
    [ "$ok" -eq 1 ]
}

selfCheckFirst "$@"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
lv2="$(findBundle "$build" lv2)"
if ! command -v qtractor >/dev/null; then
    echo "$check: skipped: Qtractor is not installed (scripts/install-deps.sh installs it)"
    exit 0
fi
needTools Xvfb openbox xdotool jackd jack_lsp gcc python3
[ -f /usr/include/alsa/seq.h ] || { echo "$check: no ALSA headers (libasound2-dev)"; exit 1; }

work="$(mktemp -d)"
pids=()
needed=()
cleanup() {
    stopStarted
    [ "${jackTaken:-0}" -eq 0 ] || jackClean
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "$check: interrupted"; exit 1' INT TERM HUP
fail() {
    echo "$check: $1"
    if [ -n "${KEEP_WORK:-}" ] && [ -n "${displayPids[*]:-}" ]; then
        xwd -root -silent -out "$work/screen.xwd" 2>/dev/null && echo "$check: the screen is in $work/screen.xwd"
    fi
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; grep -Ev "XRun|XRUN" "$f" | tail -n 30 || true; }
    done
    exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/lv2"
chmod 700 "$XDG_RUNTIME_DIR"

# The sequencer stand-in, exporting its calls under the library's own version name.
printf 'ALSA_0.9 {\n  global: snd_seq_*;\n  local: *;\n};\n' >"$work/standin.map"
gcc -shared -fPIC -O2 -Wall -Wextra -o "$work/libalsa_seq_standin.so" "$here/../support/alsa_seq_standin.c" \
    -Wl,--version-script="$work/standin.map" -lpthread >"$work/standin-build.log" 2>&1 \
    || fail "the sequencer stand-in did not build"

# The samples, the session (the plug-in's state as Qtractor keeps an LV2 state: the state's
# Turtle text, compressed and in Base64), its clip's MIDI file, and Qtractor's settings: the
# messages logged to a file, no auto-save, no plug-in editor opened.
ln -s "$lv2" "$work/lv2/Korvalo.lv2"
export LV2_PATH="$work/lv2"
session="$work/session"
mkdir -p "$session" "$HOME/.config/rncbc.org"
state='{"version": 1, "isPlaying": false, "midiOnlyMode": false,
  "samplePaths": ["'"$work"'/kick.wav", "'"$work"'/snare.wav", "", "", "", "", ""],
  "tracks": [{"numSteps": 32, "steps": [{"index": 0, "active": true, "velocity": 100.0},
    {"index": 16, "active": true, "velocity": 100.0}]},
    {"numSteps": 32, "steps": [{"index": 22, "active": true, "velocity": 100.0}]}, {}, {}, {}, {}, {}]}'
# writeSession NUM DEN: the session and its clip in the meter NUM/DEN (DEN 4 or 8).
writeSession() {
python3 - "$work" "$session" "$korvaloUri" "$(lv2StateString "$state")" "$rate" "$seconds" "$1" "$2" <<'PY'
import base64, os, struct, sys, zlib
work, session, uri, text, rate, seconds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
num, den = int(sys.argv[7]), int(sys.argv[8])
divisor = den.bit_length() - 1  # Qtractor keeps the meter's note value as its power of 2

def wav(path, level):  # 0.1 s at one level, 16-bit mono
    body = struct.pack("<h", level) * (rate // 10)
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(body)) + body)
wav(os.path.join(work, "kick.wav"), 16384)
wav(os.path.join(work, "snare.wav"), -16384)

def track(events):
    return b"MTrk" + struct.pack(">I", len(events)) + events
tempo = b"\x00\xff\x51\x03" + (600000).to_bytes(3, "big") + b"\x00\xff\x58\x04" + bytes([num, divisor, 24, 8])
with open(os.path.join(session, "korvalo-clip.mid"), "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 1, 2, 960))
    f.write(track(tempo + b"\x00\xff\x2f\x00") + track(b"\x00\xff\x2f\x00"))

turtle = f"""<urn:qtractor:state>
\ta pset:Preset ;
\tlv2:appliesTo <{uri}> ;
\tstate:state [
\t\t<{uri}:StateString> "{text}"
\t] .
""".encode()
blob = base64.b64encode(struct.pack(">I", len(turtle)) + zlib.compress(turtle)).decode()
open(os.path.join(session, "korvalo.qtr"), "w").write(f"""<!DOCTYPE qtractorSession>
<session version="Qtractor 0.9.31" name="korvalo">
 <properties>
  <directory>{session}</directory>
  <description></description>
  <sample-rate>{rate}</sample-rate>
  <tempo>100</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>{num}</beats-per-bar>
  <beat-divisor>{divisor}</beat-divisor>
 </properties>
 <files>
  <audio-list/>
  <midi-list>
   <file name="korvalo-clip.mid">korvalo-clip.mid</file>
  </midi-list>
 </files>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <channels>2</channels>
    <auto-connect>0</auto-connect>
   </audio-bus>
  </audio-engine>
  <midi-engine>
   <midi-bus name="Master" mode="duplex"/>
  </midi-engine>
 </devices>
 <tracks>
  <track type="midi" name="Korvalo">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
    <midi-omni>0</midi-omni>
    <midi-channel>0</midi-channel>
   </properties>
   <clips>
    <clip name="korvalo-clip">
     <properties>
      <name>korvalo-clip</name>
      <start>0</start>
      <offset>0</offset>
      <length>{seconds * rate}</length>
     </properties>
     <midi-clip>
      <filename>korvalo-clip.mid</filename>
      <track-channel>1</track-channel>
     </midi-clip>
    </clip>
   </clips>
   <plugins>
    <plugin type="LV2">
     <filename>{uri}</filename>
     <index>0</index>
     <label>Korvalo</label>
     <activated>1</activated>
     <configs>
      <config key="urn:qtractor:state#key" type="urn:qtractor:state#type">{blob}</config>
     </configs>
    </plugin>
    <audio-output-bus>0</audio-output-bus>
    <audio-output-auto-connect>0</audio-output-auto-connect>
   </plugins>
  </track>
 </tracks>
</session>
""")
PY
}
cat >"$HOME/.config/rncbc.org/Qtractor.conf" <<EOF
[AutoSave]
Enabled=false

[Options]
Logging\\MessagesLog=true
Logging\\MessagesLogPath=$work/messages.log

[Plugins]
OpenEditor=false
EOF

# An X server of its own, with openbox.
needed=()
startManagedDisplay "$work" >"$work/display.err" || fail "$(cat "$work/display.err")"

# Qtractor, with the stand-in, on a JACK server with PERIOD-frame periods; its main window up with
# the session open (or a fail when its engines did not start). Neither keeps the JACK turn's lock.
startQtractor() {
    jackd --no-realtime -S -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p "$1" >"$work/jackd-$1.log" 2>&1 9>&- &
    local jack=$!
    pids+=($jack)
    needed=("${displayPids[@]}" $jack)
    waitWhileWorking "$jack" jackAnswers || fail "$1: the JACK server did not start ($waited)"
    LD_PRELOAD="$work/libalsa_seq_standin.so" KORVALO_SEQ_LOG="$work/sequencer-$1.log" \
        qtractor "$session/korvalo.qtr" >"$work/qtractor-$1.log" 2>&1 9>&- &
    qtractorPid=$!
    pids+=("$qtractorPid")
    needed+=("$qtractorPid")
    settled() {
        grep -q "could not be started" "$work/messages.log" 2>/dev/null && return 0
        grep -q "Open session: \"$session/korvalo.qtr\"" "$work/messages.log" 2>/dev/null \
            && xdotool search --onlyvisible --name 'korvalo\.qtr' >/dev/null
    }
    waitFor 60 settled || fail "$1: Qtractor did not open the session"
    ! grep -q "could not be started" "$work/messages.log" || fail "$1: Qtractor's engines did not start"
}

# Track > Export Tracks > Audio..., by its keys; the dialog's defaults (the session's range, a
# 16-bit WAV in the session's folder), its one output bus selected (the focus goes to the list
# from the file name, backwards, in five steps), then OK (three steps on). Tried again when the
# dialog did not come up (keys typed before the menu opened).
exportSession() {
    local attempt main dialog
    for attempt in 1 2 3; do
        main="$(xdotool search --onlyvisible --name 'korvalo\.qtr' | head -n 1)"
        timeout 10 xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
        xdotool key --delay 200 alt+t x a
        if waitFor 10 xdotool search --onlyvisible --name '^Export Audio Tracks'; then
            dialog="$(xdotool search --onlyvisible --name '^Export Audio Tracks' | head -n 1)"
            timeout 10 xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
            xdotool key --delay 100 shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab ctrl+a Tab Tab Tab space
            return 0
        fi
        xdotool key Escape Escape Escape
    done
    return 1
}

# Ends Qtractor: it asks whether to save the session the export changed, and the second button
# discards it.
endQtractor() {
    local warning needed=()
    kill -TERM "$qtractorPid" 2>/dev/null || return 0
    if waitFor 10 bash -c "kill -0 $qtractorPid && xdotool search --onlyvisible --name '^Warning'"; then
        warning="$(xdotool search --onlyvisible --name '^Warning' | head -n 1)"
        timeout 10 xdotool windowactivate --sync "$warning" key Tab space >/dev/null 2>&1 || true
    fi
    waitFor 10 bash -c "! kill -0 $qtractorPid" || true
    stopPid "$qtractorPid"
}

jackTurn
jackTaken=1
exports=()
for run in 4/4:512 4/4:1024 6/8:1024 7/8:512; do
    meter=${run%:*} period=${run#*:}
    writeSession "${meter%/*}" "${meter#*/}"
    started=${#pids[@]}
    startQtractor "$period"
    exportSession || fail "$meter, $period frames: the Export Audio Tracks dialog did not come up"
    waitFor 20 grep -q 'Audio file export: ".*" started' "$work/messages.log" \
        || fail "$meter, $period frames: the export did not start (were the dialog's keys taken?)"
    waitFor 60 grep -Eq 'Audio file export: ".*" (complete|failed)' "$work/messages.log" \
        || fail "$meter, $period frames: the export did not end"
    exported="$(sed -n 's/.*Audio file export: "\(.*\)" complete\./\1/p' "$work/messages.log")"
    [ -n "$exported" ] && [ -f "$exported" ] || fail "$meter, $period frames: the export failed"
    exports+=("$work/export-${meter/\//-}-$period.wav")
    mv "$exported" "${exports[-1]}"
    endQtractor
    # The JACK server after its client, and its shared files.
    while [ "${#pids[@]}" -gt "$started" ]; do
        stopPid "${pids[-1]}"
        unset 'pids[-1]'
    done
    jackClean
    mv "$work/messages.log" "$work/messages-${meter/\//-}-$period.log"
done

status=0
checkHits "${exports[@]}" >"$work/hits" || status=$?
sed "s|^$work/|$check: |" "$work/hits"
[ "$status" -eq 0 ] || { echo "$check: the hits are not where they are due"; exit 1; }
