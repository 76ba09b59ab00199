#!/usr/bin/env bash
# Exports the built LV2 from headless Ardour many times, as a user does it: the saved session
# loaded, 2 s stopped, 4 s rolling, stopped, then 6 s of the master exported (the export rolls
# again from 0, faster than real time). Every export must hold its 12 kicks every 0.5 s on the
# grid: the plug-in's transport stops with the host's stop and starts again with the export's
# roll. The runs go side by side (RUNS, default 16; SIDE_BY_SIDE, default 4) so that the machine
# is busy while they export: a silent export was once seen only under load. About 2 minutes on
# two processors. Ardour's own crashes (see ardour_export.sh) are retried; two runs may end so.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
runs="${RUNS:-16}"
sideBySide="${SIDE_BY_SIDE:-4}"
uri="https://korvalo.invalid/plugins/korvalo"
lv2="$(find "$build" -type d -path '*/LV2/Korvalo.lv2' -print -quit)"
[ -n "$lv2" ] || { echo "ardour_export_busy: no Korvalo.lv2 under $build"; exit 1; }
command -v ardour7-lua >/dev/null || { echo "ardour_export_busy: ardour7-lua not found (Debian package ardour)"; exit 1; }

work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/lv2" "$work/template/.config/ardour7/export"
ln -s "$lv2" "$work/lv2/Korvalo.lv2"
export LV2_PATH="$work/lv2"

fail() {
    echo "ardour_export_busy: $1"
    [ -n "${2:-}" ] && [ -f "$2" ] && { echo "--- $2"; grep -v "too late for this event" "$2" | tail -n 30; }
    exit 1
}

# The plug-in's state (its own transport stopped, the kick on the four beats of a 16-step bar)
# as an LV2 preset, in the framework's own Base64 text: the byte count, ".", then six bits at a
# time, least significant first, from its own alphabet.
python3 - "$work" "$uri" <<'PY'
import os, sys
work, uri = sys.argv[1:3]
state = b'''{"version": 1, "isPlaying": false, "midiOnlyMode": false,
  "tracks": [{"numSteps": 16, "steps": [{"index": 0, "active": true, "velocity": 100.0},
    {"index": 4, "active": true, "velocity": 100.0}, {"index": 8, "active": true, "velocity": 100.0},
    {"index": 12, "active": true, "velocity": 100.0}]}, {}, {}, {}, {}, {}, {}]}'''
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(state, "little")
text = str(len(state)) + "." + "".join(table[(bits >> (6 * i)) & 63] for i in range((len(state) * 8 + 5) // 6))
bundle = os.path.join(work, "lv2", "korvalo-four-kicks.lv2")
os.makedirs(bundle)
prefixes = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
"""
open(os.path.join(bundle, "manifest.ttl"), "w").write(prefixes + f"""
<preset.ttl> a pset:Preset ; lv2:appliesTo <{uri}> ; rdfs:seeAlso <preset.ttl> .
""")
open(os.path.join(bundle, "preset.ttl"), "w").write(prefixes + f"""
<> a pset:Preset ; lv2:appliesTo <{uri}> ; rdfs:label "Four kicks" ;
    state:state [ <{uri}:StateString> "{text}" ] .
""")
PY

# An export to 32-bit float WAV without analysis or dither, from the user's export folder. Each
# run gets a copy of this home: Ardour keeps its configuration and caches there.
cat >"$work/template/.config/ardour7/export/korvalo-float.format" <<'XML'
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
cat >"$work/template/.config/ardour7/export/korvalo-float.preset" <<'XML'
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

# ACTION "create": a session with the plug-in (state from the preset) on a MIDI track, saved.
# ACTION "export": the saved session loaded, 2 s stopped, 4 s rolling, stopped, and 6 s of the
# master exported.
cat >"$work/session.lua" <<'LUA'
local action, folder = os.getenv ("ACTION"), os.getenv ("FOLDER")
local function say (...) print (...) io.stdout:flush () end
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (backend, "no dummy backend")
backend:set_device_name ("Silence")
backend:set_sample_rate (44100)
backend:set_buffer_size (1024)
assert (AudioEngine:start (false) == 0, "the engine did not start")

if action == "create" then
    assert (create_session (folder, "korvalo", 44100), "no session")
    local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
        ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1,
        "Drums", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    assert (tracks:size () == 1, "no MIDI track")
    local plugin = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("URI"), ARDOUR.PluginType.LV2, "Four kicks")
    assert (not plugin:isnil (), "the plug-in did not load")
    assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in was not added")
    local waited = 0
    local out = tracks:front ():output ()
    while not (out:audio (0):connected () and out:audio (1):connected ()) do
        assert (waited < 100, "the track was not connected to the master")
        ARDOUR.LuaAPI.usleep (50000)
        waited = waited + 1
    end
    Session:save_state ("", false, false, false, false, false)
    say ("created")
else
    assert (load_session (folder, "korvalo"), "the session did not load")
    ARDOUR.LuaAPI.usleep (2000000)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (4000000)
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    local export = Session:simple_export ()
    export:set_name ("mix")
    export:set_folder (folder .. "/mix")
    export:set_range (0, 6 * 44100)
    assert (export:set_preset ("0f6b3c1d-8e2a-4d7f-b5c9-2a4e6d8f0b13"), "no export preset")
    assert (export:run_export (), "the export failed")
    say ("exported")
    -- The export object must go before the session does (collected during the teardown, it
    -- frees its port channels twice).
    export = nil
    collectgarbage ()
end
close_session ()
LUA

# Onsets: where the left channel first reaches a quarter of full scale after a quarter second
# below it; the 12 kicks of 6 s at 120 bpm, each as far behind its grid point as the first one
# is behind sample 0.
checkKicks() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
chunks, pos = {}, 12
while pos + 8 <= len(data):
    name, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    chunks[name] = data[pos + 8:pos + 8 + size]
    pos += 8 + size + (size & 1)
tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", chunks[b"fmt "][:16])
assert (tag, rate, bits) == (3, 44100, 32), (tag, rate, bits)
samples = struct.unpack("<%df" % (len(chunks[b"data"]) // 4), chunks[b"data"])
left = samples[::channels]
onsets, lastLoud = [], None
for i, v in enumerate(left):
    if abs(v) >= 0.25:
        if lastLoud is None or i - lastLoud > 11025:
            onsets.append(i)
        lastLoud = i
expected = [k * 22050 for k in range(12)]
ok = len(onsets) == len(expected) and onsets[0] < 64 \
    and all(abs((o - onsets[0]) - e) <= 8 for o, e in zip(onsets, expected))
print("peak %.3f, onsets %s" % (max(abs(v) for v in left), onsets))
sys.exit(0 if ok else 1)
PY
}

# Runs with a private home: $1 is the folder of the run, the rest the environment of the script.
ardourIn() {
    local dir="$1"; shift
    env HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" "$@" \
        timeout 120 ardour7-lua "$work/session.lua"
}

mkdir -p "$work/create"
cp -r "$work/template" "$work/create/home"
ardourIn "$work/create" ACTION=create FOLDER="$work/create/session" URI="$uri" >"$work/create.log" 2>&1 \
    || fail "the session was not created" "$work/create.log"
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
        ardourIn "$dir" ACTION=export FOLDER="$dir/session" >"$dir/ardour.log" 2>&1 || status=$?
        grep -qx exported "$dir/ardour.log" && break
        echo "attempt $attempt ended with status $status before the export finished" >>"$dir/attempts"
    done
    local wav
    wav="$(find "$dir/session/mix" -name '*.wav' -print -quit 2>/dev/null || true)"
    if ! grep -qx exported "$dir/ardour.log" || [ -z "$wav" ]; then
        echo "unfinished" >"$dir/result"
    elif result="$(checkKicks "$wav")"; then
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
        unfinished) echo "ardour_export_busy: run $i: the export did not finish (three attempts)" ;;
        *) fail "run $i: the kicks are not every 0.5 s ($result)" "$work/run-$i/ardour.log" ;;
    esac
done
# Ardour's own crashes aside, nearly every run must have come to its check.
(( okCount >= runs - 2 )) || fail "only $okCount of $runs exports finished"
echo "ardour_export_busy: LV2 ok ($okCount of $runs exports with their 12 kicks, $sideBySide side by side)"
