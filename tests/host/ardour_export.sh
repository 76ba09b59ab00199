#!/usr/bin/env bash
# Plays the built VST3 and then the LV2 in Ardour, headless: a session on the dummy backend, a
# MIDI track with the plug-in holding a state whose kick plays steps 0, 4, 8 and 12 at 120 bpm,
# saved with the plug-in's own transport stopped, the session saved and loaded again, and the
# master exported to WAV with no window ever opened: the host's start alone runs the pattern. The
# kicks must start every 0.5 s from the first beat, on the grid to within a few samples.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
uri="https://korvalo.invalid/plugins/korvalo"
vst3="$(find "$build" -type d -path '*/VST3/Korvalo.vst3' -print -quit)"
lv2="$(find "$build" -type d -path '*/LV2/Korvalo.lv2' -print -quit)"
[ -n "$vst3" ] || { echo "ardour_export: no Korvalo.vst3 under $build"; exit 1; }
[ -n "$lv2" ] || { echo "ardour_export: no Korvalo.lv2 under $build"; exit 1; }
command -v ardour7-lua >/dev/null || { echo "ardour_export: ardour7-lua not found (Debian package ardour)"; exit 1; }
ardourLib=/usr/lib/ardour7

work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
# A private home: Ardour keeps its configuration, plug-in cache and presets there.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.vst3" "$work/lv2"
ln -s "$vst3" "$HOME/.vst3/Korvalo.vst3"
ln -s "$lv2" "$work/lv2/Korvalo.lv2"
export LV2_PATH="$work/lv2"

fail() {
    echo "ardour_export: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -n 30 "$f"; }
    done
    exit 1
}

# The state: the plug-in's own transport stopped, the kick on the four beats of a 16-step bar.
state='{"version": 1, "isPlaying": false, "midiOnlyMode": false,
  "tracks": [{"numSteps": 16, "steps": [{"index": 0, "active": true, "velocity": 100.0},
    {"index": 4, "active": true, "velocity": 100.0}, {"index": 8, "active": true, "velocity": 100.0},
    {"index": 12, "active": true, "velocity": 100.0}]}, {}, {}, {}, {}, {}, {}]}'
printf '%s' "$state" >"$work/state.json"

# An export to 32-bit float WAV without analysis or dither, from the user's export folder.
exportDir="$XDG_CONFIG_HOME/ardour7/export"
mkdir -p "$exportDir"
cat >"$exportDir/korvalo-float.format" <<'XML'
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
cat >"$exportDir/korvalo-float.preset" <<'XML'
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

# Ardour finds VST3 plug-ins through the cache its scanner writes.
LD_LIBRARY_PATH="$ardourLib" timeout 60 "$ardourLib/ardour-vst3-scanner" -q "$HOME/.vst3/Korvalo.vst3" \
    >"$work/scan.log" 2>&1 || fail "the VST3 scan failed"

# One Lua script for both runs. ACTION "create": a session with the plug-in on a MIDI track
# (the LV2 takes the state from a preset), saved. ACTION "export": the saved session loaded,
# the transport rolled for a moment, then the session's export of 3 s of the master.
cat >"$work/session.lua" <<'LUA'
local action, format, folder = os.getenv ("ACTION"), os.getenv ("FORMAT"), os.getenv ("FOLDER")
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
    local plugin
    if format == "VST3" then
        plugin = ARDOUR.LuaAPI.new_plugin (Session, "Korvalo", ARDOUR.PluginType.VST3, "")
    else
        plugin = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("URI"), ARDOUR.PluginType.LV2, "Four kicks")
    end
    assert (not plugin:isnil (), "the plug-in did not load")
    assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, "the plug-in was not added")
    -- The track reaches the master through Ardour's connecting thread: wait for it before saving.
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
    -- The export rolls the transport itself (faster than real time). Rolling and stopping it
    -- just before makes this Ardour release corrupt its export channels now and then.
    local export = Session:simple_export ()
    export:set_name ("mix")
    export:set_folder (folder .. "/mix")
    export:set_range (0, 3 * 44100)
    assert (export:set_preset ("0f6b3c1d-8e2a-4d7f-b5c9-2a4e6d8f0b13"), "no export preset")
    assert (export:run_export (), "the export failed")
    say ("exported")
    -- The export object must go before the session does: collected while the session is torn
    -- down, it frees its port channels twice.
    export = nil
    collectgarbage ()
end
close_session ()
LUA

# The LV2 preset with the state, in the framework's own Base64 text (the byte count, ".", then
# six bits at a time, least significant first, from its own alphabet); and, for the VST3, the
# same state as the component chunk of a preset file, which goes into the saved session.
python3 - "$work" "$uri" <<'PY'
import base64, os, struct, sys
work, uri = sys.argv[1:3]
state = open(os.path.join(work, "state.json"), "rb").read()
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
# Header ("VST3", version 1, the class ID, the offset of the chunk list), the data, the list.
classId = b"ABCDEF019182FAEB4B766C6F4B766C31"
header = b"VST3" + struct.pack("<i", 1) + classId
dataStart = len(header) + 8
chunk = (header + struct.pack("<q", dataStart + len(state)) + state
         + b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", dataStart, len(state)))
open(os.path.join(work, "vst3-chunk.b64"), "w").write(base64.b64encode(chunk).decode())
PY

# Puts the VST3 chunk into the saved session. Loading a preset into a running VST3 instance
# stalls in this Ardour release (its restart handler waits on the lock its preset loader
# holds), so the state reaches the plug-in as a session's saved state does.
putVst3State() {
    python3 - "$1/korvalo.ardour" "$work/vst3-chunk.b64" <<'PY'
import re, sys
path, chunkFile = sys.argv[1:3]
text = open(path).read()
text, count = re.subn(r"<chunk>[^<]*</chunk>", "<chunk>" + open(chunkFile).read() + "</chunk>", text)
if count != 1:
    sys.exit("expected one VST3 chunk in the session, found %d" % count)
open(path, "w").write(text)
PY
}

# Onsets: where the left channel first reaches a quarter of full scale after a quarter second
# below it. Every kick is the same voice, so each onset lies as far behind its grid point as
# the first one does behind sample 0.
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
expected = [k * 22050 for k in range(6)]  # 3 s at 120 bpm
ok = len(onsets) == len(expected) and onsets[0] < 64 \
    and all(abs((o - onsets[0]) - e) <= 8 for o, e in zip(onsets, expected))
print("onsets:", onsets)
sys.exit(0 if ok else 1)
PY
}

for format in VST3 LV2; do
    session="$work/session-$format"
    log="$work/$format.log"
    ACTION=create FORMAT=$format FOLDER="$session" URI="$uri" \
        timeout 60 ardour7-lua "$work/session.lua" >"$log" 2>&1 || fail "$format: the session was not created"
    grep -qx created "$log" || fail "$format: the session was not created"
    if [ "$format" = VST3 ]; then
        putVst3State "$session" >>"$log" 2>&1 || fail "$format: no plug-in state in the saved session"
    fi
    # This Ardour release now and then corrupts its heap in its export code (aborts and
    # segfaults in the export channels, writers and profile; as often with no plug-in on the
    # track as with this one): an export counts once it reports back, and one that ends before
    # is tried again.
    exported=0
    for attempt in 1 2 3; do
        rm -rf "$session/mix"
        status=0
        ACTION=export FORMAT=$format FOLDER="$session" \
            timeout 90 ardour7-lua "$work/session.lua" >>"$log" 2>&1 || status=$?
        if grep -qx exported "$log"; then
            exported=1
            [ "$status" -eq 0 ] || echo "ardour_export: $format: Ardour ended with status $status after the export"
            break
        fi
        echo "ardour_export: $format: export attempt $attempt ended with status $status before it finished"
    done
    [ "$exported" -eq 1 ] || fail "$format: the export did not finish"
    wav="$(find "$session/mix" -name '*.wav' -print -quit)"
    [ -n "$wav" ] || fail "$format: no WAV was exported"
    result="$(checkKicks "$wav")" || fail "$format: the kicks are not every 0.5 s ($result)"
    echo "ardour_export: $format ok ($result)"
done
