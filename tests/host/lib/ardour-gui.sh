# Sourced (after common.sh) to drive Ardour 7.3's window on a display of our own: Xvfb with
# openbox, a private home set up for the Dummy backend ("None (Dummy)") at a given rate and
# buffer size, sessions written headless (ardour7-lua) and then opened in the window, which is
# driven through its OSC control surface (UDP, 127.0.0.1) and keys typed into its windows.
#
#   guiSetUp WORK RATE FRAMES [INPUT_LATENCY OUTPUT_LATENCY]   home, config, plug-in folders
#   guiRcOption NAME VALUE                                     one of Ardour's options
#   guiPlugins PROBE_BUILD [KORVALO_BUILD [STATE]]             the bundles Ardour may load
#   guiKorvalo BUILD [STATE]                                   Korvalo's alone
#   guiSession NAME TRACKS [gui-session-edit.py options]       a session in WORK/NAME
#   guiStart NAME [VAR=VALUE...]                               Ardour's window on it, loaded
#   guiOsc ADDRESS [ARG...] / guiKey KEY... / guiLua CODE      orders (OSC, keys, Lua window)
#   guiLocate SAMPLE / guiLatencies FILE / guiScreenshot FILE  a locate, Ardour's latencies, a look
#   guiExport [SECONDS]                                        the Export dialog, run
#   guiQuit                                                    saved, closed, waited for
#   guiFaulted                                                 ended by a signal of its own?
#   guiCleanUp                                                 every process started, ended
#
# Every process started goes into `pids` (stopped newest first by guiCleanUp); Ardour's output
# is in WORK/NAME-ardour-N.log. Ardour sometimes aborts in its own export code, also once the
# file is whole: guiExport says so (status 2) and the caller looks at the file or tries again.

guiLib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
guiArdourLib=/usr/lib/ardour7
atomProbeUri="https://korvalo.invalid/plugins/korvalo-atom-probe"
probeUri="https://korvalo.invalid/plugins/korvalo-probe"

# guiEnv: the environment Ardour runs in (the private home).
guiEnv() {
    printf '%s\n' HOME="$guiHome" XDG_CONFIG_HOME="$guiHome/.config" XDG_CACHE_HOME="$guiHome/.cache" \
        XDG_DATA_HOME="$guiHome/.local/share" LV2_PATH="$guiWork/lv2"
}

# guiSetUp WORK RATE FRAMES [INPUT_LATENCY OUTPUT_LATENCY]: WORK holds the home (its Ardour
# config chooses the Dummy backend at RATE Hz with FRAMES-frame cycles and these systemic
# latencies, starts it without asking, and has no first-run wizard, donation question or
# session dialog), the export preset of ardour.sh (32-bit float WAV) and the LV2 folder.
guiSetUp() {
    guiWork="$1" guiRate="$2" guiFrames="$3"
    local inLatency="${4:-0}" outLatency="${5:-0}" config
    guiHome="$guiWork/home"
    config="$guiHome/.config/ardour7"
    # Its own OSC port (UDP), the first free one from 3819, so that several can run at once.
    local port=3819
    while ss -lunH 2>/dev/null | awk '{print $4}' | grep -q ":$port\$"; do port=$((port + 1)); done
    mkdir -p "$config" "$guiWork/lv2" "$guiHome/.vst3" "$guiHome/.local/share"
    touch "$config/.a7" "$config/.nevernag"
    cat >"$config/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="osc-port" value="$port"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="" device="Silence" input-device="" output-device="" sample-rate="$guiRate" buffer-size="$guiFrames" n-periods="0" input-latency="$inLatency" output-latency="$outLatency" lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1700000000">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
XML
    writeExportPreset "$guiHome"
}

# guiRcOption NAME VALUE: one of Ardour's own options (its config's <Config>), e.g.
# port-resampler-quality, in the home of guiSetUp.
guiRcOption() {
    python3 - "$guiHome/.config/ardour7/config" "$1" "$2" <<'PY'
import re, sys
path, name, value = sys.argv[1:4]
text = open(path).read()
text, n = re.subn(r'<Option name="%s" value="[^"]*"/>' % re.escape(name), '<Option name="%s" value="%s"/>' % (name, value), text)
if n == 0:
    text = text.replace("<Config>", '<Config>\n    <Option name="%s" value="%s"/>' % (name, value), 1)
open(path, "w").write(text)
PY
}

# guiPlugins PROBE_BUILD [KORVALO_BUILD [STATE]]: the probe (VST3, LV2), the atom probe (an LV2
# compiled here from tests/probe/atoms) and, with a second build, Korvalo (guiKorvalo, its LV2
# preset holding STATE), where Ardour finds them; the VST3s scanned.
guiPlugins() {
    local found atoms="$guiLib/../../probe/atoms"
    found="$(find "$1" -type d -path "*/LV2/KorvaloProbe.lv2" -print -quit)"
    [ -n "$found" ] && ln -sfn "$(realpath "$found")" "$guiWork/lv2/KorvaloProbe.lv2"
    found="$(find "$1" -type d -path "*/VST3/KorvaloProbe.vst3" -print -quit)"
    [ -n "$found" ] && ln -sfn "$(realpath "$found")" "$guiHome/.vst3/KorvaloProbe.vst3"
    mkdir -p "$guiWork/lv2/KorvaloAtomProbe.lv2"
    cp "$atoms/manifest.ttl" "$atoms/atom_probe.ttl" "$guiWork/lv2/KorvaloAtomProbe.lv2/"
    cc -O2 -shared -fPIC -o "$guiWork/lv2/KorvaloAtomProbe.lv2/atom_probe.so" "$atoms/atom_probe.c" || return 1
    if [ -n "${2:-}" ]; then
        guiKorvalo "$2" "${3:-}"
    else
        guiScanVst3
    fi
}

# guiKorvalo BUILD [STATE]: Korvalo's VST3 and LV2 from BUILD where Ardour finds them, the LV2
# beside the preset "Four kicks" holding STATE (default fourKicksState); the VST3s scanned.
guiKorvalo() {
    local found
    found="$(find "$1" -type d -path "*/LV2/Korvalo.lv2" -print -quit)"
    [ -n "$found" ] && ln -sfn "$(realpath "$found")" "$guiWork/lv2/Korvalo.lv2"
    writeStatePreset "$guiWork/lv2/korvalo-four-kicks.lv2" "Four kicks" "${2:-}"
    found="$(find "$1" -type d -path "*/VST3/Korvalo.vst3" -print -quit)"
    [ -n "$found" ] && ln -sfn "$(realpath "$found")" "$guiHome/.vst3/Korvalo.vst3"
    guiScanVst3
}

# guiScanVst3: Ardour's scanner run on every VST3 of the home (Ardour loads only those it saw).
guiScanVst3() {
    local bundle
    for bundle in "$guiHome"/.vst3/*.vst3; do
        [ -e "$bundle" ] || continue
        runWhileWorking env $(guiEnv) LD_LIBRARY_PATH="$guiArdourLib" "$guiArdourLib/ardour-vst3-scanner" -q "$bundle" \
            >>"$guiWork/scan.log" 2>&1 || { echo "the VST3 scan of $bundle failed ($waited)" >>"$guiWork/scan.log"; return 1; }
    done
}

# guiSession NAME TRACKS [OPTION...]: a session in WORK/NAME written by ardour7-lua on the same
# backend, rate and buffer size (gui-session.lua; TRACKS as it reads them: "NAME FORMAT ID
# [PRESET]" lines; TEMPO in the environment sets the first tempo, MAP adds meters and tempos),
# then edited by gui-session-edit.py with --osc and the OPTIONs (loop, session range, second
# tempo). An ardour7-lua that ends by a signal before the session is written (Ardour aborts now
# and then as it makes a track's ports: "register_port: Port already exists", then
# "basic_string: construction from null") is tried again, up to five times in all, each such
# attempt said with its log kept as NAME-create-N.log; one that ends
# otherwise without writing it (a Lua error, a plug-in that did not load) is not.
guiSession() {
    local name="$1" tracks="$2" attempt status; shift 2
    for attempt in 1 2 3 4 5; do
        rm -rf "${guiWork:?}/$name"
        status=0
        runUntilSaid "$guiWork/$name-create.log" closing env $(guiEnv) FOLDER="$guiWork/$name" RATE="$guiRate" BUFFER="$guiFrames" \
            TRACKS="$tracks" MAP="${MAP:-}" KORVALO_PROBE_LOG=/dev/null KORVALO_ATOM_PROBE_LOG=/dev/null \
            ardour7-lua "$guiLib/gui-session.lua" || status=$?
        grep -qx created "$guiWork/$name-create.log" && break
        if [ "$status" -le 128 ] || [ "$attempt" -eq 5 ]; then
            echo "the session $name was not created (ardour7-lua's status $status, $waited)"
            tail -n 5 "$guiWork/$name-create.log"
            return 1
        fi
        echo "the session $name: attempt $attempt: ardour7-lua ended by signal $((status - 128)) before writing it: $(grep -m 1 -E 'register_port|basic_string|malloc|free\(\)|corrupt' "$guiWork/$name-create.log" || grep -v ' Aborted ' "$guiWork/$name-create.log" | tail -n 1)"
        mv "$guiWork/$name-create.log" "$guiWork/$name-create-$attempt.log"
    done
    python3 "$guiLib/gui-session-edit.py" "$guiWork/$name/probe.ardour" --osc "$@"
}

# guiSessionOption NAME OPTION VALUE: sets one of the session's own options (as in its
# <Config>), e.g. realtime-export.
guiSessionOption() {
    python3 - "$guiWork/$1/probe.ardour" "$2" "$3" <<'PY'
import re, sys
path, name, value = sys.argv[1:4]
text = open(path).read()
text, n = re.subn(r'<Option name="%s" value="[^"]*"/>' % re.escape(name), '<Option name="%s" value="%s"/>' % (name, value), text)
if n == 0:
    text = text.replace("<Config>", '<Config>\n    <Option name="%s" value="%s"/>' % (name, value), 1)
open(path, "w").write(text)
PY
}

# guiEditorWindow: the editor window's id (its title is the session's name, "probe").
guiEditorWindow() {
    xdotool search --name '^\*?probe - Ardour$' 2>/dev/null | head -n 1
}

# guiOscPort: the UDP port Ardour (guiPid) listens on for OSC, empty when none yet.
guiOscPort() {
    ss -lunpH 2>/dev/null | grep "pid=$guiPid," | awk '{print $4}' | sed 's/.*://' | sort -n | head -n 1
}

# guiStart NAME [VAR=VALUE...]: the display (once), then Ardour's window on session NAME with
# these variables set, waited for until the session is loaded (its editor window is there and
# its OSC surface listens), for as long as Ardour works on it. Sets guiPid, guiPort, guiLog.
guiStart() {
    local name="$1"; shift
    if [ -z "${guiDisplay:-}" ]; then
        startManagedDisplay "$guiWork" || return 1
        guiDisplay="$DISPLAY"
    fi
    guiAttempt=$(( ${guiAttempt:-0} + 1 ))
    guiLog="$guiWork/$name-ardour-$guiAttempt.log"
    env $(guiEnv) "$@" ardour "$guiWork/$name/probe.ardour" >"$guiLog" 2>&1 &
    guiPid=$!
    pids+=("$guiPid")
    guiPort=""
    if ! waitWhileWorking "$guiPid" guiLoaded; then
        processEnded "$guiPid" && { echo "Ardour ended while loading $name ($waited)"; tail -n 5 "$guiLog"; return 1; }
        echo "Ardour did not load $name ($waited)"
        return 1
    fi
    guiPort="$(guiOscPort)"
    sleep "${guiSettle:-3}"  # the window's first drawing and the engine's first cycles
}

# guiFaulted: Ardour (guiPid) has ended by a signal of its own (not the KILL of a stop), as it
# does now and then; sets guiSignal to the signal's number and says so, with the last lines of
# its output.
guiFaulted() {
    local status=0
    [ -n "${guiPid:-}" ] && ! kill -0 "$guiPid" 2>/dev/null || return 1
    wait "$guiPid" 2>/dev/null || status=$?
    guiPid=""
    [ "$status" -gt 128 ] && [ "$status" -ne 137 ] || return 1
    guiSignal=$((status - 128))
    echo "Ardour's window ended by signal $guiSignal; its output ended:"
    tail -n 5 "$guiLog" | sed 's/^/  /'
}

# guiLoaded: Ardour (guiPid) listens for OSC and shows its editor window.
guiLoaded() {
    [ -n "$(guiOscPort)" ] && [ -n "$(guiEditorWindow)" ]
}

# guiOsc ADDRESS [ARG...]: one OSC message to Ardour (osc.py reads whole numbers as int32,
# numbers with a point as float32, "-f" forces a float).
guiOsc() {
    python3 "$guiLib/osc.py" "$guiPort" "$@"
}

# guiKey KEY...: keys (xdotool names) typed into the editor window, raised and focused first.
guiKey() {
    local window
    window="$(guiEditorWindow)"
    [ -n "$window" ] || return 1
    xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers "$@"
}

# guiLocate SAMPLE: the playhead there, transport stopped (OSC /locate SAMPLE 0).
guiLocate() {
    guiOsc /locate "$1" 0
}

# guiLua CODE: runs CODE in Ardour's Lua scripting window (Window > Scripting, titled
# "SESSION - Lua - Ardour"): opened, the code typed in place of what it holds, run with its Run
# button, closed again. Its output stays in the window: write to a file to read it. An error
# that CODE raises is written to WORK/lua-error.txt.
guiLua() {
    local window
    guiOsc /access_action Window/toggle-luawindow
    waitFor 10 bash -c "xdotool search --name 'Lua - Ardour\$' | grep -q ." || { echo "no Lua window"; return 1; }
    window="$(xdotool search --name 'Lua - Ardour$' | head -n 1)"
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    guiGeometry "$window"
    # The editing area fills the window's top; click into it, replace its text, then Run.
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 4)) click 1
    xdotool key ctrl+a Delete
    rm -f "$guiWork/lua-error.txt"
    xdotool type --delay 2 "local ok, e = pcall (function () $1 end) if not ok then local f = io.open ('$guiWork/lua-error.txt', 'w') f:write (tostring (e)) f:close () end"
    guiLuaRun "$window"
}

# guiLuaRun WINDOW: presses the Lua window's Run button (the first of the row between its code
# and its output, at its 640 x 480 size), then closes the window.
guiLuaRun() {
    guiGeometry "$1"
    xdotool mousemove $((X + ${guiLuaRunX:-18})) $((Y + ${guiLuaRunY:-347})) click 1
    sleep 0.5
    guiOsc /access_action Window/toggle-luawindow
}

# guiGeometry WINDOW: sets X, Y (the window's absolute upper-left corner, inside its frame),
# WIDTH and HEIGHT (xdotool's own position is off by the frame under openbox).
guiGeometry() {
    eval "$(xwininfo -id "$1" | awk -F: '/Absolute upper-left X/ {print "X=" $2+0} /Absolute upper-left Y/ {print "Y=" $2+0}
        /^ +Width/ {print "WIDTH=" $2+0} /^ +Height/ {print "HEIGHT=" $2+0}')"
}

# guiLatencies FILE: Ardour's latencies as the session has them (worst output and input latency,
# I/O latency, each route's signal, playback, input and output latency), the port resampler's
# quality, and the transport's sample, written to FILE through the Lua window.
guiLatencies() {
    guiLua "local f = io.open ('$1', 'w') f:write ('port-resampler-quality=', ARDOUR.config ():get_port_resampler_quality (), ' worst_output_latency=', Session:worst_output_latency (), ' worst_input_latency=', Session:worst_input_latency (), ' worst_route_latency=', Session:worst_route_latency (), ' io_latency=', Session:io_latency (), ' transport_sample=', Session:transport_sample (), '\\n') for r in Session:get_routes ():iter () do f:write (r:name (), ' signal=', r:signal_latency (), ' playback=', r:playback_latency (false), ' input=', r:input ():latency (), ' output=', r:output ():latency (), '\\n') end f:close ()"
}

# guiScreenshot FILE: the whole display as PNG.
guiScreenshot() {
    import -window root "$1" 2>/dev/null
}

# guiExport [SECONDS]: Session > Export > Export to Audio File(s) (the session's ExportProfile,
# written by guiSession's --export, selects the float preset), its Export button pressed, and a
# wait (SECONDS, default 120) until the dialog has gone. Status 0 when it went with Ardour still
# there, 2 when Ardour ended meanwhile (it aborts now and then in its export code, also after the
# file is complete; such a file is not to be trusted), 1 when the dialog did not come or stayed.
guiExport() {
    local window deadline=$((SECONDS + ${1:-120}))
    guiOsc /access_action Main/ExportAudio
    waitWhileWorking "$guiPid" bash -c "xdotool search --name '^Export$' | grep -q ." || { echo "no Export dialog ($waited)"; return 1; }
    sleep 2
    window="$(xdotool search --name '^Export$' | head -n 1)"
    guiGeometry "$window"
    # The Export button: the last one of the dialog's bottom row. A dialog still filling its
    # lists on a busy machine may miss the click: once no export has begun (no file) after
    # 10 s, it is clicked again.
    local clicked=$SECONDS
    touch "$guiWork/export-clicked"
    xdotool mousemove $((X + WIDTH - ${guiExportDx:-63})) $((Y + HEIGHT - ${guiExportDy:-32})) click 1
    while [ "$SECONDS" -lt "$deadline" ]; do
        kill -0 "$guiPid" 2>/dev/null || { echo "Ardour ended in or after the export"; return 2; }
        xdotool search --name '^Export$' 2>/dev/null | grep -q . || return 0
        if [ $((SECONDS - clicked)) -ge 10 ] && ! find "$guiWork" -path '*/export/*.wav' -newer "$guiWork/export-clicked" 2>/dev/null | grep -q .; then
            guiGeometry "$window"
            xdotool mousemove $((X + WIDTH - ${guiExportDx:-63})) $((Y + HEIGHT - ${guiExportDy:-32})) click 1
            clicked=$SECONDS
        fi
        sleep 0.3
    done
    echo "the export did not end within ${1:-120} s"
    return 1
}

# guiQuit: the transport stopped, the session saved, Ardour asked to quit (Common/Quit) and
# waited for (20 s), then ended.
guiQuit() {
    [ -n "${guiPid:-}" ] || return 0
    if [ -n "${guiPort:-}" ] && kill -0 "$guiPid" 2>/dev/null; then
        guiOsc /transport_stop
        sleep 0.5
        guiOsc /save_state
        sleep 1
        guiOsc /access_action Common/Quit
        for _ in $(seq 100); do kill -0 "$guiPid" 2>/dev/null || break; sleep 0.2; done
    fi
    stopPid "$guiPid"
    guiPid=""
}

# guiCleanUp: Ardour, then every other process started (the display last).
guiCleanUp() {
    guiQuit
    stopStarted
    guiDisplay=""
}
