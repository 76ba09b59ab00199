#!/usr/bin/env bash
# Checks x-servers.sh, the tests' X servers: it stops only the Xvfb it started (never a process a
# stale slot file names), clears what an earlier start left behind, waits for an Xvfb that works
# longer than its quiet limit before it says its display, gives up on one that never says it and
# does nothing, keeps off ":0" when it is free, its servers end with the program that started
# them, and a child that a test leaves running does not keep the slot locked.
set -u
script="$(cd "$(dirname "$0")" && pwd)/x-servers.sh"
work="$(mktemp -d)"
others=()
cleanup() {
    "$script" stop "$work/servers" 2>/dev/null
    for p in "${others[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "x-servers-check: $1"; failures=$((failures + 1)); }
alive() { kill -0 "$1" 2>/dev/null; }
# gone PID: waits up to ten seconds for it to end.
gone() {
    for _ in $(seq 100); do alive "$1" || return 0; sleep 0.1; done
    return 1
}
# An unrelated process a stale slot file can name.
bystander() { setsid sleep 600 </dev/null >/dev/null 2>&1 & others+=($!); }

# A stale slot naming an unrelated process on a display that serves nothing: stop leaves the
# process alone and clears the slot.
mkdir -p "$work/servers"
bystander
echo "999 ${others[-1]}" >"$work/servers/slot-0"
"$script" stop "$work/servers"
alive "${others[-1]}" || fail "stop killed the process a stale slot named"
[ ! -e "$work/servers/slot-0" ] || fail "stop left the stale slot"

# start clears a stale slot the same way and brings up one server (one processor) with its
# window manager.
bystander
echo "998 ${others[-1]}" >"$work/servers/slot-0"
taskset -c 0 "$script" start "$work/servers" || fail "start failed"
alive "${others[-1]}" || fail "start killed the process a stale slot named"
read -r number pid <"$work/servers/slot-0" || fail "start wrote no slot"
[ "$(ls "$work/servers" | grep -c '^slot-[0-9]*$')" -eq 1 ] || fail "start left more than one slot for one processor"
if [ -n "${number:-}" ]; then
    DISPLAY=":$number" wmctrl -m 2>/dev/null | grep -qi openbox || fail "no window manager on :$number"
    # A program run in that folder gets that server.
    shown="$(KORVALO_X_SERVERS="$work/servers" "$script" bash -c 'echo "$DISPLAY"')"
    [ "$shown" = ":$number" ] || fail "a program ran on '$shown', not on the slot's :$number"
    # A child that a program leaves running does not hold the slot: the next program gets it.
    KORVALO_X_SERVERS="$work/servers" "$script" bash -c 'sleep 600 </dev/null >/dev/null 2>&1 & echo $!' >"$work/left.pid"
    others+=("$(cat "$work/left.pid")")
    alive "${others[-1]}" || fail "the child left running was not started"
    shown="$(KORVALO_X_SERVERS="$work/servers" timeout 10 "$script" bash -c 'echo "$DISPLAY"')"
    [ "$shown" = ":$number" ] || fail "a child left running by a program kept the slot from the next one"
    "$script" stop "$work/servers"
    gone "$pid" || fail "stop left the server it started running"
fi

# With ":0" free (in a mount and network namespace of its own: its own X socket folder and
# abstract sockets), start keeps its server off it. Skipped where no namespace can be made, or
# where a server at :0 on the machine holds the lock file, which the namespace still shows.
if [ ! -e /tmp/.X0-lock ] && unshare --mount --net --propagation private true 2>/dev/null; then
    mkdir -p "$work/x11-unix" /tmp/.X11-unix
    chmod 1777 "$work/x11-unix"
    unshare --mount --net --propagation private bash -c '
        mount --bind "$1" /tmp/.X11-unix || exit 1
        taskset -c 0 "$2" start "$3" || exit 1
        read -r number pid <"$3/slot-0" || exit 1
        "$2" stop "$3"
        echo "$number"' _ "$work/x11-unix" "$script" "$work/free-zero" >"$work/free-zero.out" \
        || fail "start with :0 free failed"
    [ "$(cat "$work/free-zero.out")" != 0 ] || fail "start took :0"
else
    echo "x-servers-check: the case with :0 free skipped (no namespace here, or :0 is in use)"
fi

# The servers of a start whose program ends without the stop (an interrupted ctest) go with it.
bash -c 'taskset -c 0 "$1" start "$2"; exit $?' _ "$script" "$work/watched" || fail "start under an owner failed"
read -r number pid <"$work/watched/slot-0" || fail "start under an owner wrote no slot"
[ -n "${pid:-}" ] && { gone "$pid" || fail "the server outlived the program that started it"; }

# An Xvfb busy for longer than the quiet limit before it opens its display (as on a machine
# too busy to give it the processor for long): start waits while it works. (The limit leaves
# the real server's start time to wait for xkbcomp, whose time counts once it ends.)
mkdir -p "$work/bin" "$work/slow-bin"
printf '#!/bin/bash\nSECONDS=0\nwhile [ $SECONDS -lt 8 ]; do :; done\nexec %s "$@"\n' "$(command -v Xvfb)" >"$work/slow-bin/Xvfb"
chmod +x "$work/slow-bin/Xvfb"
if PATH="$work/slow-bin:$PATH" KORVALO_X_SERVER_WAIT=5 taskset -c 0 "$script" start "$work/slow" 2>"$work/slow.err"; then
    read -r number pid <"$work/slow/slot-0" || fail "start with a slow Xvfb wrote no slot"
    DISPLAY=":${number:-none}" wmctrl -m 2>/dev/null | grep -qi openbox || fail "no window manager on the slow Xvfb's :${number:-}"
    "$script" stop "$work/slow"
else
    fail "start gave up on an Xvfb at work: $(cat "$work/slow.err")"
fi

# An Xvfb that never says its display and does nothing: start gives up once it has used no
# processor time for the quiet limit, says so, and leaves nothing running.
printf '#!/bin/sh\necho $$ >"%s"\nexec sleep 600\n' "$work/silent.pid" >"$work/bin/Xvfb"
chmod +x "$work/bin/Xvfb"
started=$SECONDS
PATH="$work/bin:$PATH" KORVALO_X_SERVER_WAIT=2 timeout 30 taskset -c 0 "$script" start "$work/silent" 2>"$work/silent.err" \
    && fail "start reported a silent Xvfb as started"
[ $((SECONDS - started)) -lt 20 ] || fail "start waited $((SECONDS - started)) s for a silent Xvfb"
grep -q "Xvfb did not open display :[0-9]* (after .*: it used no processor time for 2 s)" "$work/silent.err" \
    || fail "start did not say what it waited for: $(cat "$work/silent.err")"
silent="$(cat "$work/silent.pid" 2>/dev/null)"
[ -n "$silent" ] || fail "the silent Xvfb was never started"
[ -n "$silent" ] && { gone "$silent" || { fail "the silent Xvfb was left running"; kill "$silent"; }; }
[ -z "$(ls "$work/silent" 2>/dev/null | grep '^slot-[0-9]*$')" ] || fail "a silent Xvfb left a slot"

[ "$failures" -eq 0 ] || exit 1
echo "x-servers-check: ok"
