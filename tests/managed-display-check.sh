#!/usr/bin/env bash
# Checks startManagedDisplay, the host checks' X server with openbox (tests/host/lib/common.sh):
# it waits for an Xvfb that works longer than its quiet limit, passes over a display number whose
# server ends by itself without waiting, and gives up on an Xvfb or an openbox that does nothing,
# saying what it waited for, trying no other number and leaving nothing running.
set -u
check=managed-display-check
source "$(cd "$(dirname "$0")" && pwd)/host/lib/common.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "$check: $1"; failures=$((failures + 1)); }
realXvfb="$(command -v Xvfb)"

# fake FOLDER PROGRAM SCRIPT: a program of that name in $work/FOLDER that runs SCRIPT (bash).
fake() {
    mkdir -p "$work/$1"
    printf '#!/bin/bash\n%s\n' "$3" >"$work/$1/$2"
    chmod +x "$work/$1/$2"
}

# start CASE [PATH_FIRST]: startManagedDisplay in a shell of its own with that folder first on
# PATH, its message in CASE.out; on success it writes what it started to CASE.pids and whether
# openbox manages the display to CASE.wm; everything it started is stopped before it returns.
start() {
    mkdir -p "$work/$1"
    (
        pids=()
        needed=()
        [ -n "${2:-}" ] && PATH="$2:$PATH"
        trap stopStarted EXIT
        startManagedDisplay "$work/$1" >"$work/$1.out" || exit 1
        echo "${displayPids[@]}" >"$work/$1.pids"
        wmctrl -m 2>/dev/null | grep -qi openbox && echo openbox >"$work/$1.wm"
        exit 0
    )
}

# A plain start: the display runs openbox, and both go when the check's processes are stopped.
if start plain; then
    [ -s "$work/plain.wm" ] || fail "no window manager on the display started"
    for p in $(cat "$work/plain.pids"); do kill -0 "$p" 2>/dev/null && fail "process $p outlived stopStarted"; done
else
    fail "a plain start failed: $(cat "$work/plain.out")"
fi

# An Xvfb busy for longer than the quiet limit before it opens its display: waited for. (The
# limit leaves the real server's start time to wait for xkbcomp, whose time counts once it ends.)
fake slow-bin Xvfb "SECONDS=0; while [ \$SECONDS -lt 8 ]; do :; done; exec $realXvfb \"\$@\""
quietLimit=5
start slow "$work/slow-bin" || fail "an Xvfb at work was given up on: $(cat "$work/slow.out")"
[ -s "$work/slow.wm" ] || fail "no window manager on the slow Xvfb's display"

# A number whose server ends by itself at once (another took it meanwhile): the next number is
# tried without waiting for the quiet limit (here far longer than the check's time-out).
fake taken-bin Xvfb "echo \"\$1\" >>'$work/taken.tries'
[ -e '$work/taken.first' ] || { touch '$work/taken.first'; echo 'Server is already active for display' >&2; exit 1; }
exec $realXvfb \"\$@\""
quietLimit=600
if start taken "$work/taken-bin"; then
    [ "$(wc -l <"$work/taken.tries")" -eq 2 ] || fail "a taken number: $(wc -l <"$work/taken.tries") servers started, not 2"
    [ -s "$work/taken.wm" ] || fail "no window manager on the number after the taken one"
else
    fail "a start with a number taken meanwhile failed or waited: $(cat "$work/taken.out")"
fi

# An Xvfb that does nothing and never opens its display: given up on, on that number only.
quietLimit=2
fake silent-bin Xvfb "echo \$\$ >>'$work/silent.tries'; exec sleep 600"
start silent "$work/silent-bin" && fail "a silent Xvfb was taken as started"
grep -q "^the X server did not open display :[0-9]* (after .*: it used no processor time for 2 s)$" "$work/silent.out" \
    || fail "a silent Xvfb: the message does not say what was waited for: $(cat "$work/silent.out")"
[ "$(wc -l <"$work/silent.tries")" -eq 1 ] || fail "a silent Xvfb was tried on $(wc -l <"$work/silent.tries") numbers"
kill -0 "$(head -n 1 "$work/silent.tries")" 2>/dev/null && fail "the silent Xvfb was left running"

# An openbox that does nothing: given up on, and the X server stopped with it.
fake wm-bin openbox "echo \$\$ >'$work/wm.pid'; exec sleep 600"
start wm "$work/wm-bin" && fail "a silent openbox was taken as started"
grep -q "^openbox did not start on :[0-9]* (after .*: it used no processor time for 2 s)$" "$work/wm.out" \
    || fail "a silent openbox: the message does not say what was waited for: $(cat "$work/wm.out")"
kill -0 "$(cat "$work/wm.pid")" 2>/dev/null && fail "the silent openbox was left running"

[ "$failures" -eq 0 ] || exit 1
echo "$check: ok"
