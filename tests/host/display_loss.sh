#!/usr/bin/env bash
# A headless host outlives the X server the plug-in connected to. With no DISPLAY, JUCE's plug-in
# wrappers connect to ":0" as the plug-in loads, window or not (their message thread opens the
# display). With DISPLAY unset and a throwaway Xvfb as ":0", this plays the LV2 in jalv's
# console host and the VST3 in headless Ardour (ardour7-lua), ends the server under each, and
# checks that the host keeps running the plug-in (jalv until the end of its input, then a clean
# exit; Ardour through a roll of its transport). Then the same for an instance that is not the
# process's first, in the project's own headless host (korvalo_second_instance_host): the VST3
# after a scan that made and released one, the LV2 after one made, played and released. When
# the last instance goes, JUCE closes its connection and unloads libX11; the next one connects
# anew.
#
# The server is ":0" in a private mount and network namespace of this check: its own X socket
# folder and abstract sockets, and no lock file (-nolock), so a real ":0" on the machine is
# never touched and the rest of /tmp (where the project may be) stays as it is. Without
# namespaces (no privileges for them) the check says so and skips.
set -euo pipefail
check=display_loss
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/ardour.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
lv2="$(findBundle "$build" lv2)"
vst3="$(findBundle "$build" vst3)"
host="$(findHost "$build" korvalo_second_instance_host)"
needTools jalv jackd jack_lsp Xvfb unshare ss ardour7-lua

if [ -z "${KORVALO_DISPLAY_LOSS_WORK:-}" ]; then
    if ! unshare --mount --net --propagation private true 2>/dev/null; then
        echo "$check: skipped (no private namespace here for a throwaway X server at :0)"
        exit 0
    fi
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    [ -d /tmp/.X11-unix ] || { mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix; }  # the mount point
    jackTurn  # the turn (its lock) goes with the check into the namespace
    status=0
    KORVALO_DISPLAY_LOSS_WORK="$work" unshare --mount --net --propagation private bash "$0" "$build" || status=$?
    exit "$status"
fi

# In the namespace: the check's own X socket folder, and its own folder of compiled keymaps
# (Xvfb writes its keymap there under the display's number, which another ":0" on the machine
# would write at the same moment).
work="$KORVALO_DISPLAY_LOSS_WORK"
mkdir -p "$work/x11-unix" && chmod 1777 "$work/x11-unix"
mount --bind "$work/x11-unix" /tmp/.X11-unix
if [ -d /var/lib/xkb ]; then
    mkdir -p "$work/xkb"
    mount --bind "$work/xkb" /var/lib/xkb
fi
home="$work/home"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
mkdir -p "$HOME"
pids=()
needed=()
cleanup() {
    exec 3>&- 4>&- 2>/dev/null || true
    stopStarted
    jackClean
}
trap cleanup EXIT
fail() {
    echo "$check: $1"
    for f in "$work"/*.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")"; grep -v XRun "$f" | tail -n 20 || true; }
    done
    exit 1
}

# startServer: the throwaway ":0" (its process id in `xvfb`), once it answers. Its socket is
# there before it has set itself up, and a client that connects then waits in XOpenDisplay
# (a plug-in's message thread, and with it the host's making of the instance) for as long as
# that takes; it names its display on -displayfd when it is set up. No GLX: nothing here draws
# with it, and setting it up is most of the server's start (Mesa's set-up moves the server's
# thread to each processor of the machine in turn, busy ones and those the check was not given).
startServer() {
    rm -f /tmp/.X11-unix/X0 "$work/display"
    Xvfb :0 -nolock -nolisten tcp -extension GLX -screen 0 640x480x24 -displayfd 3 \
        3>"$work/display" >>"$work/xvfb.log" 2>&1 &
    xvfb=$!
    pids+=($xvfb)
    local needed=(${needed[@]+"${needed[@]}"} "$xvfb")
    waitWhileWorking "$xvfb" grep -qx 0 "$work/display" || fail "the throwaway X server did not start ($waited)"
}
# connectedTo PID: whether that process holds a connection to the server.
connectedTo() {
    local peers
    peers="$(ss -xp 2>/dev/null | grep -F "pid=$xvfb," | awk '{ print $8 }')"
    for inode in $peers; do
        ss -xp 2>/dev/null | awk -v i="$inode" '$6 == i' | grep -qF "pid=$1," && return 0
    done
    return 1
}
# endedCleanly PID WHAT: once its input has ended, the host ends by itself with status 0 (it is
# waited for as long as it works: one that hangs fails).
endedCleanly() {
    local status=0
    waitWhileWorking "$1" processEnded "$1" || fail "$2 did not end at the end of its input ($waited)"
    wait "$1" || status=$?
    [ "$status" -eq 0 ] || fail "$2 exited with $status after the X server ended"
}
# endServer HOST_PID: ends the server; the host must still run once Xlib has found its
# connection broken (at its next read, at once).
endServer() {
    stopPid "$xvfb"
    for _ in $(seq 20); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$1" 2>/dev/null
}

jackServer -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1
jackServer=$!
pids+=($jackServer)
needed+=($jackServer)
waitWhileWorking "$jackServer" jackAnswers || fail "the JACK server did not start ($waited)"

# LV2 in jalv.
startServer
mkfifo "$work/jalv.in"
env -u DISPLAY LV2_PATH="$(dirname "$lv2")" jalv -n korvalo-under-test "$korvaloUri" \
    <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv=$!
pids+=($jalv)
needed+=($jalv)
exec 3>"$work/jalv.in"
waitWhileWorking "$jalv" jackHasPort korvalo-under-test:out || fail "LV2: jalv did not bring up the plug-in's ports ($waited)"
lv2Connected=no
connectedTo "$jalv" && lv2Connected=yes
endServer "$jalv" || fail "LV2: jalv ended with the X server"
jack_lsp | grep -qx "korvalo-under-test:out" || fail "LV2: the plug-in's ports went with the X server"
# The end of its input ends jalv: the plug-in is released and unloaded with the server gone.
exec 3>&-
endedCleanly "$jalv" "LV2: jalv"
needed=($jackServer)

# VST3 in Ardour: a session made on the dummy backend, then loaded on JACK; the server ends
# once it is loaded, then the transport rolls. Ardour on JACK now and then fails to bring up
# its ports while the machine is busy, or loses the JACK server: a roll counts once it
# reports back a transport that moved (one that lost JACK reports sample 0). Each wait lasts
# as long as Ardour works.
linkVst3 "$home" "$vst3" >"$work/scan.log" 2>&1 || fail "VST3: the scan failed"
session="$work/session"
ardourCommand "$home" ACTION=create FORMATS=VST3 FOLDER="$session" URI="$korvaloUri"
runUntilSaid "$work/create.log" closing env -u DISPLAY "${ardour[@]}" || true
grep -qx created "$work/create.log" || fail "VST3: the session was not created"
vst3Connected=no
rolled=""
for attempt in 1 2 3; do
    rm -f "$work/go"
    log="$work/roll-$attempt.log"
    startServer
    ardourCommand "$home" ACTION=roll FOLDER="$session" GO="$work/go" ROLLED=1
    env -u DISPLAY "${ardour[@]}" >"$log" 2>&1 &
    ardourPid=$!
    pids+=($ardourPid)
    why="Ardour did not load the session"
    if ! waitWhileWorking "$ardourPid" grep -qx loaded "$log"; then
        :
    elif lostJack "$log"; then
        why="the JACK server closed Ardour's client"
    else
        connectedTo "$ardourPid" && vst3Connected=yes
        endServer "$ardourPid" || fail "VST3: Ardour ended with the X server"
        touch "$work/go"
        why="the roll did not finish"
        waitWhileWorking "$ardourPid" grep -Eqx "rolled [0-9]+|JACK HALTED.*" "$log" || true
        grep -Eqx "rolled [1-9][0-9]*" "$log" && rolled=1
        ! lostJack "$log" || why="the JACK server closed Ardour's client"
    fi
    stopPid "$ardourPid" KILL  # Ardour takes seconds to tear a session down
    [ -n "$rolled" ] && break
    stopPid "$xvfb"
    echo "$check: VST3: attempt $attempt ended before the roll finished: $why ($waited)"
done
[ -n "$rolled" ] || fail "VST3: the roll did not finish"
stopPid "$xvfb"

# An instance that is not the process's first, in a host that plays it on its own thread; the
# server ends while it plays, then the end of its input ends the host.
second=()
for kind in vst3 lv2; do
    bundle=$vst3
    [ "$kind" = lv2 ] && bundle=$lv2
    startServer
    log="$work/second-$kind.log"
    mkfifo "$work/second-$kind.in"
    env -u DISPLAY "$host" "$kind" "$bundle" <"$work/second-$kind.in" >"$log" 2>&1 &
    hostPid=$!
    pids+=($hostPid)
    needed=($hostPid)
    exec 4>"$work/second-$kind.in"
    waitWhileWorking "$hostPid" grep -qx ready "$log" || fail "$kind: the host did not make its second instance ($waited)"
    # The check shows something only where that instance connected.
    connectedTo "$hostPid" || fail "$kind: the second instance did not connect to the X server"
    endServer "$hostPid" || fail "$kind: the host ended with the X server (second instance)"
    exec 4>&-
    endedCleanly "$hostPid" "$kind: the host of the second instance"
    played="$(sed -n 's/^done \([0-9]*\)$/\1/p' "$log")"
    [ -n "$played" ] || fail "$kind: the host did not release its second instance"
    second+=("$kind $played blocks")
    needed=()
done
echo "$check: ok (connected to the server: LV2 $lv2Connected, VST3 $vst3Connected; second instances played on: ${second[*]})"
