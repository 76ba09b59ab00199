#!/usr/bin/env bash
# Plays the built VST3 and LV2 in Ardour on a JACK server of its own (the dummy driver),
# headless: one session with a MIDI track per format, each with the plug-in holding a state
# whose kick plays the four beats of a bar at 120 bpm, the host's transport rolled for three
# seconds, and each track's MIDI output port read by jack_midi_dump. A JACK port refuses an
# event stamped earlier than the one before it, so every kick must arrive there: its note-on,
# its note-off one frame later, the kicks a beat apart with none missing, and Ardour reporting
# no event it could not write. The transport rolls in real time: during an export, this Ardour
# release writes each MIDI output port twice a cycle (from the track, then again at the
# cycle's end), and the port refuses the second copy of every note-on.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
uri="https://korvalo.invalid/plugins/korvalo"
vst3="$(find "$build" -type d -path '*/VST3/Korvalo.vst3' -print -quit)"
lv2="$(find "$build" -type d -path '*/LV2/Korvalo.lv2' -print -quit)"
[ -n "$vst3" ] || { echo "ardour_jack_midi: no Korvalo.vst3 under $build"; exit 1; }
[ -n "$lv2" ] || { echo "ardour_jack_midi: no Korvalo.lv2 under $build"; exit 1; }
for tool in ardour7-lua jackd jack_lsp jack_connect jack_midi_dump; do
    command -v "$tool" >/dev/null || { echo "ardour_jack_midi: $tool not found"; exit 1; }
done
ardourLib=/usr/lib/ardour7

work="$(mktemp -d)"
# The JACK server's name is fixed (see lv2_jalv_notes.sh): runs of the host checks take turns.
exec 9>/tmp/korvalo-jack.lock
flock 9
export JACK_DEFAULT_SERVER="korvalo-host-test"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
# A private home: Ardour keeps its configuration, plug-in cache and presets there.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.vst3" "$work/lv2"
ln -s "$vst3" "$HOME/.vst3/Korvalo.vst3"
ln -s "$lv2" "$work/lv2/Korvalo.lv2"
export LV2_PATH="$work/lv2"

pids=()
stopPid() {  # stopPid PID [SIGNAL]: asks it to end (or sends SIGNAL), then insists
    kill -"${2:-TERM}" "$1" 2>/dev/null || return 0
    for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
} 2>/dev/null  # no word from the shell about the job it killed
cleanup() {
    # Newest first: the server last, once its clients are gone.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stopPid "${pids[i]}"; done
    rm -f /dev/shm/jack_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "ardour_jack_midi: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; grep -Ev "XRun|Process error" "$f" | tail -n 30 || true; }
    done
    exit 1
}
waitFor() {  # waitFor SECONDS COMMAND...: polls until the command succeeds or time is up
    local deadline=$((SECONDS + $1)); shift
    while [ "$SECONDS" -lt "$deadline" ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.2
    done
    return 1
}

state='{"version": 1, "isPlaying": false, "midiOnlyMode": false,
  "tracks": [{"numSteps": 16, "steps": [{"index": 0, "active": true, "velocity": 100.0},
    {"index": 4, "active": true, "velocity": 100.0}, {"index": 8, "active": true, "velocity": 100.0},
    {"index": 12, "active": true, "velocity": 100.0}]}, {}, {}, {}, {}, {}, {}]}'
printf '%s' "$state" >"$work/state.json"

LD_LIBRARY_PATH="$ardourLib" timeout 60 "$ardourLib/ardour-vst3-scanner" -q "$HOME/.vst3/Korvalo.vst3" \
    >"$work/scan.log" 2>&1 || fail "the VST3 scan failed"

# ACTION "create" (dummy backend): a session with the plug-in on two MIDI tracks, "VST3" and
# "LV2", saved. ACTION "roll" (JACK): the saved session loaded; once GO exists, the transport
# rolls for three seconds and stops.
cat >"$work/session.lua" <<'LUA'
local action, folder = os.getenv ("ACTION"), os.getenv ("FOLDER")
local function say (...) print (...) io.stdout:flush () end
if action == "create" then
    local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
    assert (backend, "no dummy backend")
    backend:set_device_name ("Silence")
    backend:set_sample_rate (44100)
    backend:set_buffer_size (1024)
else
    assert (AudioEngine:set_backend ("JACK", "", ""), "no JACK backend")
end
assert (AudioEngine:start (false) == 0, "the engine did not start")

if action == "create" then
    assert (create_session (folder, "korvalo", 44100), "no session")
    for _, format in ipairs ({ "VST3", "LV2" }) do
        local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
            ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1,
            format, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
        assert (tracks:size () == 1, "no MIDI track")
        local plugin
        if format == "VST3" then
            plugin = ARDOUR.LuaAPI.new_plugin (Session, "Korvalo", ARDOUR.PluginType.VST3, "")
        else
            plugin = ARDOUR.LuaAPI.new_plugin (Session, os.getenv ("URI"), ARDOUR.PluginType.LV2, "Four kicks")
        end
        assert (not plugin:isnil (), format .. ": the plug-in did not load")
        assert (tracks:front ():add_processor_by_index (plugin, 0, nil, true) == 0, format .. ": the plug-in was not added")
        local waited = 0
        local out = tracks:front ():output ()
        while not (out:audio (0):connected () and out:audio (1):connected ()) do
            assert (waited < 100, format .. ": the track was not connected to the master")
            ARDOUR.LuaAPI.usleep (50000)
            waited = waited + 1
        end
    end
    Session:save_state ("", false, false, false, false, false)
    say ("created")
else
    assert (load_session (folder, "korvalo"), "the session did not load")
    say ("loaded")
    local go, waited = os.getenv ("GO"), 0
    while not io.open (go, "r") do
        assert (waited < 400, "no go")
        ARDOUR.LuaAPI.usleep (50000)
        waited = waited + 1
    end
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (3000000)
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    waited = 0
    while Session:transport_rolling () and waited < 100 do
        ARDOUR.LuaAPI.usleep (50000)
        waited = waited + 1
    end
    assert (not Session:transport_rolling (), "the transport did not stop")
    ARDOUR.LuaAPI.usleep (300000)  -- the last blocks reach the monitor
    say ("rolled " .. Session:transport_sample ())
end
close_session ()
LUA

# The LV2 preset with the state (the framework's own Base64 text) and the VST3 component chunk
# that goes into the saved session, as in ardour_export.sh.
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
classId = b"ABCDEF019182FAEB4B766C6F4B766C31"
header = b"VST3" + struct.pack("<i", 1) + classId
dataStart = len(header) + 8
chunk = (header + struct.pack("<q", dataStart + len(state)) + state
         + b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", dataStart, len(state)))
open(os.path.join(work, "vst3-chunk.b64"), "w").write(base64.b64encode(chunk).decode())
PY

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

# What each monitor saw: kick pairs (note-on, note-off one frame later) a beat apart, as many
# as the rolled span holds; besides them only the controller resets (64, 121, 123 to 0) that
# Ardour sends on every channel when it stops. Arguments: the rolled samples, then FORMAT=DUMP.
checkDumps() {
    python3 - "$@" <<'PY'
import re, sys
rolled, failed = int(sys.argv[1]), False
for arg in sys.argv[2:]:
    name, dump = arg.split("=", 1)
    events = []
    for line in open(dump):
        m = re.match(r"\s*(\d+): ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})", line)
        if m:
            events.append((int(m.group(1)), int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16)))
    kicks = [e for e in events if e[1] in (0x99, 0x89)]
    others = [e for e in events if e[1] not in (0x99, 0x89)]
    problems = []
    if [e[0] for e in events] != sorted(e[0] for e in events):
        problems.append("events out of time order")
    if any(not (0xB0 <= e[1] <= 0xBF and e[2] in (0x40, 0x79, 0x7B) and e[3] == 0) for e in others):
        problems.append("unexpected events: %s" % others[:4])
    ons = kicks[0::2]
    for on, off in zip(kicks[0::2], kicks[1::2] + [None] * (len(kicks) % 2)):
        if on[1:] != (0x99, 36, 100) or off is None or off[1:] != (0x89, 36, 0) or off[0] != on[0] + 1:
            problems.append("not a note-on/note-off pair at %d: %s %s" % (on[0], on, off))
            break
    gaps = [b[0] - a[0] for a, b in zip(ons, ons[1:])]
    if any(abs(g - 22050) > 16 for g in gaps):
        problems.append("kicks not a beat apart: %s" % gaps)
    expected = (rolled + 22049) // 22050  # kicks at 0, 22050, ... before the stop
    if not expected - 1 <= len(ons) <= expected or len(ons) < 4:
        problems.append("%d kicks for %d rolled samples" % (len(ons), rolled))
    counts = "%d note-ons, %d note-offs" % (len(ons), len(kicks) - len(ons))
    if problems:
        failed = True
        print("ardour_jack_midi: %s: %s: %s" % (name, counts, "; ".join(problems)))
    else:
        print("ardour_jack_midi: %s ok (%s)" % (name, counts))
sys.exit(1 if failed else 0)
PY
}

# Synchronous: the server waits for Ardour, so a late cycle on a busy machine drops nothing.
jackd --no-realtime -S -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
waitFor 10 jack_lsp || fail "the JACK server did not start"

session="$work/session"
# Ardour takes seconds to tear a session down: once it has said what was asked (the session
# saved, or the roll over), it is killed.
endOnceSaid() {  # endOnceSaid PID LOG PATTERN: waits (60 s at most) for the line or the end
    local deadline=$((SECONDS + 60))
    while kill -0 "$1" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
        grep -Eqx "$3" "$2" && break
        sleep 0.2
    done
    stopPid "$1" KILL
}

ACTION=create FOLDER="$session" URI="$uri" ardour7-lua "$work/session.lua" >"$work/create.log" 2>&1 &
pids+=($!)
endOnceSaid $! "$work/create.log" created
grep -qx created "$work/create.log" || fail "the session was not created"
putVst3State "$session" >>"$work/create.log" 2>&1 || fail "no VST3 plug-in state in the saved session"

# Ardour on JACK now and then fails to register its ports while the machine is busy: a roll
# counts once it reports back.
midiOuts() { jack_lsp | grep -E '(VST3|LV2)/midi_out' | wc -l | grep -qx 2; }
rolled=""
for attempt in 1 2 3; do
    rm -f "$work/go"
    rollLog="$work/roll-$attempt.log"
    ACTION=roll FOLDER="$session" GO="$work/go" ardour7-lua "$work/session.lua" >"$rollLog" 2>&1 &
    ardour=$!
    pids+=("$ardour")
    monitors=()
    if waitFor 30 bash -c "$(declare -f midiOuts); midiOuts && grep -qx loaded '$rollLog'"; then
        connected=0
        for format in VST3 LV2; do
            jack_midi_dump -a "korvalo-midi-$format" >"$work/$format-midi-$attempt.log" 2>&1 &
            monitors+=($!)
            pids+=($!)
            port="$(jack_lsp | grep -m1 "$format/midi_out")"
            waitFor 10 bash -c "jack_lsp | grep -qx korvalo-midi-$format:input" \
                && jack_connect "$port" "korvalo-midi-$format:input" && connected=$((connected + 1))
        done
        [ "$connected" -eq 2 ] && touch "$work/go"
    fi
    endOnceSaid "$ardour" "$rollLog" "rolled [0-9]+"
    for m in "${monitors[@]}"; do stopPid "$m"; done
    rolled="$(sed -n 's/^rolled \([0-9]*\)$/\1/p' "$rollLog")"
    [ -n "$rolled" ] && break
    echo "ardour_jack_midi: attempt $attempt ended before the roll finished"
done
[ -n "$rolled" ] || fail "the roll did not finish"
if grep -E "dropped event|too late" "$rollLog"; then
    fail "Ardour could not write events to a JACK port"
fi
checkDumps "$rolled" VST3="$work/VST3-midi-$attempt.log" LV2="$work/LV2-midi-$attempt.log" \
    || fail "the kicks did not all arrive"
