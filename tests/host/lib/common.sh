# Sourced by the host checks (set `check` to the check's name first): finding the built
# bundles, the plug-in state they play, waiting and stopping, the JACK server they share.

source "$(dirname "${BASH_SOURCE[0]}")/waits.sh"  # processorTicks, waitWhileWorking, runUntilSaid

korvaloUri="https://korvalo.invalid/plugins/korvalo"

# The state the checks play: the plug-in's own transport stopped, the kick on the four beats of
# a 16-step bar at 120 bpm.
fourKicksState='{"version": 1, "isPlaying": false, "midiOnlyMode": false,
  "tracks": [{"numSteps": 16, "steps": [{"index": 0, "active": true, "velocity": 100.0},
    {"index": 4, "active": true, "velocity": 100.0}, {"index": 8, "active": true, "velocity": 100.0},
    {"index": 12, "active": true, "velocity": 100.0}]}, {}, {}, {}, {}, {}, {}]}'

# findBundle BUILD vst3|lv2: prints the built bundle's folder, or says there is none and fails.
findBundle() {
    local name="Korvalo.${2}" folder="${2^^}" found
    found="$(find "$1" -type d -path "*/$folder/$name" -print -quit)"
    [ -n "$found" ] || { echo "$check: no $name under $1" >&2; return 1; }
    printf '%s\n' "$found"
}

# findHost BUILD NAME: prints the path of the project's test host NAME (an executable) built
# under BUILD, or says there is none and fails.
findHost() {
    local found
    found="$(find "$1" -type f -name "$2" -perm -u+x -print -quit)"
    [ -n "$found" ] || { echo "$check: no $2 under $1" >&2; return 1; }
    printf '%s\n' "$found"
}

# needTools TOOL...: fails the check when one is not installed.
needTools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$check: $tool not found"; exit 1; }
    done
}

# lv2StateString JSON: a state block as the LV2 wrapper keeps it in its state property: the
# framework's own Base64 text (the byte count, ".", then six bits at a time, least significant
# first, from its own alphabet).
lv2StateString() {
    python3 - "$1" <<'PY'
import sys
state = sys.argv[1].encode()
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(state, "little")
print(str(len(state)) + "." + "".join(table[(bits >> (6 * i)) & 63] for i in range((len(state) * 8 + 5) // 6)))
PY
}

# writeStatePreset FOLDER LABEL [STATE]: an LV2 preset bundle holding STATE (default
# fourKicksState; its state.ttl is what jalv -l FOLDER reads).
writeStatePreset() {
    python3 - "$1" "$2" "$korvaloUri" "$(lv2StateString "${3:-$fourKicksState}")" <<'PY'
import os, sys
bundle, label, uri, text = sys.argv[1:5]
os.makedirs(bundle, exist_ok=True)
prefixes = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
"""
open(os.path.join(bundle, "manifest.ttl"), "w").write(prefixes + f"""
<state.ttl> a pset:Preset ; lv2:appliesTo <{uri}> ; rdfs:seeAlso <state.ttl> .
""")
open(os.path.join(bundle, "state.ttl"), "w").write(prefixes + f"""
<> a pset:Preset ; lv2:appliesTo <{uri}> ; rdfs:label "{label}" ;
    state:state [ <{uri}:StateString> "{text}" ] .
""")
PY
}

# selfCheckFirst ARG: runs the check's own `selfCheck` (which says what it judged wrongly and then
# fails): with --self-check alone, exiting with its result; otherwise quietly before the real
# check, which does not run when it fails.
selfCheckFirst() {
    if [ "${1:-}" = --self-check ]; then
        selfCheck && echo "$check: self-check ok"
        exit
    fi
    selfCheck >/dev/null || { selfCheck; exit 1; }
}

# waitFor SECONDS COMMAND...: polls until the command succeeds or time is up. When the check
# has an array `needed` of process ids, it gives up as soon as one of them has ended. A program
# (not a shell function) that hangs, as a JACK client of a stalled server can, is ended when
# the time is up.
waitFor() {
    local deadline=$((SECONDS + $1)) p limit=(); shift
    [ "$(type -t "$1")" = file ] && limit=(timeout -k 2)
    while [ "$SECONDS" -lt "$deadline" ]; do
        ${limit[@]+"${limit[@]}" $((deadline - SECONDS + 1))} "$@" >/dev/null 2>&1 && return 0
        for p in ${needed[@]+"${needed[@]}"}; do kill -0 "$p" 2>/dev/null || return 1; done
        sleep 0.2
    done
    return 1
}

# runWhileWorking COMMAND...: runs a program (start it with `env VAR=VALUE ...` for its own
# environment) in the background, its output where the caller sends it, and waits for its end
# for as long as it works, however slowly a busy machine lets it (waitWhileWorking): no fixed
# time-out. One that the wait gives up on (it used no processor time for `quietLimit` s, or
# `cpuLimit` s of it, or one of `needed` ended) is killed. Returns the program's status, or 124
# when it was killed so; sets `waited` to how the wait went.
runWhileWorking() {
    local pid status=0
    "$@" &
    pid=$!
    if ! waitWhileWorking "$pid" processEnded "$pid"; then
        stopPid "$pid" KILL
        return 124
    fi
    wait "$pid" || status=$?
    return "$status"
}

# stopPid PID [SIGNAL]: asks it to end (or sends SIGNAL), then insists.
stopPid() {
    kill -"${2:-TERM}" "$1" 2>/dev/null || return 0
    for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
} 2>/dev/null  # no word from the shell about the job it killed

# stopStarted: stops every process in the array `pids`, newest first (a server after its
# clients).
stopStarted() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stopPid "${pids[i]}"; done
}

# useWork: a folder of the check's own in `work` (kept where KEEP_WORK is set), and empty `pids`
# and `needed`; on exit every started process stops and the folder goes; an interruption fails.
useWork() {
    work="$(mktemp -d)"
    pids=()
    needed=()
    trap 'stopStarted; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
    trap 'echo "$check: interrupted"; exit 1' INT TERM HUP
}

# startManagedDisplay LOGDIR: an X server of the check's own on the first display from :50 to :99
# that it can take (KORVALO_HOST_DISPLAYS, numbers or "FIRST-LAST", names others to try), with
# openbox as its window manager (hosts and toolkits behave as on a desktop only with one); exports DISPLAY, adds both processes to `pids` and `needed` and sets `displayPids` to
# them. Each is waited for while it works (waitWhileWorking). A display in use is passed over:
# at once when its lock or socket is there, and when its server ends by itself (another took
# the number meanwhile). Fails (status 1, saying what it waited for) when they could not be
# started; a server that runs without opening its display is not tried on another number.
startManagedDisplay() {
    local number xvfb="" wm tried=0 numbers="${KORVALO_HOST_DISPLAYS:-50-99}"
    case "$numbers" in *-*) numbers=$(seq "${numbers%-*}" "${numbers#*-}") ;; esac
    for number in $numbers; do
        [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
        rm -f "$1/display"
        tried=$((tried + 1))
        Xvfb ":$number" -screen 0 1920x1200x24 -nolisten tcp -displayfd 3 3>"$1/display" >>"$1/xvfb.log" 2>&1 &
        xvfb=$!
        pids+=($xvfb)
        needed+=($xvfb)
        waitWhileWorking "$xvfb" test -s "$1/display" && break
        unset 'pids[-1]' 'needed[-1]'
        if processorTicks "$xvfb" >/dev/null; then
            stopPid "$xvfb"
            echo "the X server did not open display :$number ($waited)"
            return 1
        fi
        wait "$xvfb" 2>/dev/null || true
        xvfb=""
    done
    if [ -z "$xvfb" ]; then
        echo "no X server could be started on display numbers ${KORVALO_HOST_DISPLAYS:-50-99}: $tried free numbers tried, each server ended by itself (the last said: $(tail -n 1 "$1/xvfb.log" 2>/dev/null))"
        return 1
    fi
    export DISPLAY=":$number"
    openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml --startup "touch $1/openbox-ready" \
        >"$1/openbox.log" 2>&1 &
    wm=$!
    pids+=($wm)
    needed+=($wm)
    displayPids=("$xvfb" "$wm")
    waitWhileWorking "$wm" test -e "$1/openbox-ready" || { echo "openbox did not start on :$number ($waited)"; return 1; }
}

# startManagedDisplayTried LOGDIR: startManagedDisplay, tried up to three times: a try whose X
# server or window manager did not come up says why (on standard output, "try N: ...") and its
# processes are stopped and taken out of `pids` and `needed` again. Fails after the third.
startManagedDisplayTried() {
    local try i pidCount=${#pids[@]} neededCount=${#needed[@]}
    for try in 1 2 3; do
        startManagedDisplay "$1" >"$1/display-try" && return 0
        sed "s/^/try $try: /" "$1/display-try"
        for ((i = ${#pids[@]} - 1; i >= pidCount; i--)); do stopPid "${pids[i]}"; done
        pids=(${pids[@]+"${pids[@]:0:pidCount}"})
        needed=(${needed[@]+"${needed[@]:0:neededCount}"})
    done
    return 1
}

# jackTurn: the environment of the checks' own JACK server, never started implicitly. Its name
# is fixed (the server registry has few places and keeps the names of servers that did not end
# cleanly), so checks that use it, from one build or two, take turns.
jackTurn() {
    exec 9>/tmp/korvalo-jack.lock
    flock 9
    export JACK_DEFAULT_SERVER="korvalo-host-test"
    export JACK_NO_START_SERVER=1
    export JACK_NO_AUDIO_RESERVATION=1
}

# jackAnswers: whether the checks' JACK server takes a client (jack_lsp; a client of a stalled
# server can hang: ended after 10 s). A start is waited for with
#     waitWhileWorking SERVER_PID jackAnswers || fail "the JACK server did not start ($waited)"
jackAnswers() {
    timeout -k 2 10 jack_lsp
}

# jackPorts: the ports of the checks' JACK server (jack_lsp). A client of a stalled server can
# hang: ended after 60 s. (A client ended while it opens leaves the server notifying a client
# that is gone, which on a busy machine makes it drop others: a short limit does harm.)
jackPorts() {
    timeout -k 5 60 jack_lsp 2>/dev/null
}

# jackPollDue: true at most once every 2 s (`jackPolled`). Each question to the server is a
# client that it announces to every other: polled often on a busy machine, that alone makes
# the server too late for its clients.
jackPollDue() {
    [ $((SECONDS - ${jackPolled:--10})) -ge 2 ] || return 1
    jackPolled=$SECONDS
}

# jackHasPort PORT: whether the checks' JACK server has that port (false between polls: for
# waitWhileWorking).
jackHasPort() {
    jackPollDue && jackPorts | grep -qxF "$1"
}

# jackConnect FROM TO: jack_connect, waited for while it works (a client of a stalled server
# can hang).
jackConnect() {
    runWhileWorking jack_connect "$1" "$2"
}

# jackFrame: the frame the checks' JACK server's transport stands at (a client of its own for a
# moment; ended after 60 s, as jackPorts).
jackFrame() {
    timeout -k 5 60 python3 -c '
import ctypes, sys
jack = ctypes.CDLL("libjack.so.0")
jack.jack_client_open.restype = ctypes.c_void_p
jack.jack_get_current_transport_frame.argtypes = [ctypes.c_void_p]
jack.jack_get_current_transport_frame.restype = ctypes.c_uint32
jack.jack_client_close.argtypes = [ctypes.c_void_p]
status = ctypes.c_int(0)
client = jack.jack_client_open(b"korvalo-frame", 1, ctypes.byref(status))  # JackNoStartServer
if not client:
    sys.exit(1)
print(jack.jack_get_current_transport_frame(client))
jack.jack_client_close(client)
' 2>/dev/null
}

# jackServer ARG...: starts the checks' JACK server (jackd with these arguments) in the
# background, without the checks' turn (a server left running must not keep it); `$!` is its
# process id.
jackServer() {
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" "$@" 9>&- &
}

# jackStop PID: ends the checks' JACK server with SIGTERM and a wait (it waits seconds for a
# client that went without closing), SIGKILL only after 30 s; fails when the server's place in
# JACK's server registry, which has eight, is still taken afterwards. A server that did not
# leave it (one killed, or one that died writing to a client that went without closing) is
# replaced by one of the same name for a moment: JACK gives the place of a dead server to the
# next one of its name, which leaves it as it ends.
jackStop() {
    local status=0 again
    if kill -TERM "$1" 2>/dev/null; then
        for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$1" 2>/dev/null; then
            echo "$check: the JACK server did not end within 30 s of SIGTERM: killed"
            kill -KILL "$1" 2>/dev/null
        fi
    fi
    wait "$1" 2>/dev/null || status=$?
    jackRegistered || return 0

    echo "$check: the JACK server ended with status $status without leaving JACK's server registry: its place is taken back"
    jackServer -d dummy -r 44100 -p 1024 >/dev/null 2>&1
    again=$!
    waitWhileWorking "$again" jackAnswers || true
    kill -TERM "$again" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$again" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$again" 2>/dev/null || true
    wait "$again" 2>/dev/null || true
    ! jackRegistered
} 2>/dev/null  # no word from the shell about a job it killed

# jackRegistered: whether JACK's server registry holds a place for the checks' server.
jackRegistered() {
    python3 - "$JACK_DEFAULT_SERVER" <<'PY'
import struct, sys
try:
    data = open("/dev/shm/jack-shm-registry", "rb").read()
except OSError:
    sys.exit(1)
# The header: magic, protocol, type, size, header length, entry length; then eight places of a
# process id and a name ("jack-UID:NAME:").
headerLength = struct.unpack_from("<i", data, 16)[0]
place = (headerLength - 24) // 8
for i in range(8):
    pid = struct.unpack_from("<i", data, 24 + i * place)[0]
    name = data[28 + i * place:24 + (i + 1) * place].split(b"\0")[0].decode(errors="replace")
    if pid != 0 and name.split(":")[1:2] == [sys.argv[1]]:
        sys.exit(0)
sys.exit(1)
PY
}

# jackClean: removes the shared-memory files the server leaves behind.
jackClean() {
    rm -f /dev/shm/jack_"$JACK_DEFAULT_SERVER"_* /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
}
