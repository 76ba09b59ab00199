#!/usr/bin/env bash
# The VST3 and the LV2 in a host built on JUCE's own hosting (korvalo_keys_host), which leaves
# the keyboard focus to the window manager as JUCE's hosts do, clicked and typed at with xdotool
# on an X server of the check's own with openbox: the walk of tests/host/lib/editor-keys.sh
# (fresh name dialogs and the kit chooser take the typed name; a click after a menu closed
# lands; after the trash button, the kit choosers, the export panel and the name dialog, the
# keys are the grid's again). Files written and the steps seen lit on the screen tell what
# happened.
set -euo pipefail
check=plugin_keys
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
lv2="$(findBundle "$build" lv2)"
vst3="$(findBundle "$build" vst3)"
host="$(findHost "$build" korvalo_keys_host)"
needTools Xvfb openbox xdotool xwininfo wmctrl import

work="$(mktemp -d)"
pids=()
needed=()
cleanup() {
    stopStarted
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "$check: interrupted"; exit 1' INT TERM HUP
format=
fail() {
    echo "$check: $format: $1"
    local focus
    focus="$(xdotool getwindowfocus -f 2>/dev/null || true)"
    [ -n "$focus" ] && echo "$check: the keyboard focus is on window $(printf '0x%x' "$focus") ($(xdotool getwindowname "$focus" 2>/dev/null || echo "no name")); the host's window is $(printf '0x%x' "${window:-0}")"
    if [ -n "${KEEP_WORK:-}" ]; then
        import -window root "$work/screen.png" 2>/dev/null && echo "$check: the screen is in $work/screen.png"
    fi
    [ -f "$work/host.log" ] && { echo "--- host.log"; tail -n 30 "$work/host.log"; }
    exit 1
}

startManagedDisplay "$work" || fail "no display"
serverPids=("${displayPids[@]}")

for format in vst3 lv2; do
    bundle=$vst3
    [ "$format" = lv2 ] && bundle=$lv2
    export HOME="$work/home-$format" XDG_CONFIG_HOME="$work/home-$format/.config" \
           XDG_DATA_HOME="$work/home-$format/.local/share" XDG_CACHE_HOME="$work/home-$format/.cache"
    mkdir -p "$HOME" "$work/bin"

    # Without the system's file choosers on the PATH: JUCE's own, which Escape closes.
    PATH="$work/bin" "$host" "$format" "$bundle" >"$work/host.log" 2>&1 &
    hostPid=$!
    pids+=("$hostPid")
    needed=("${serverPids[@]}" "$hostPid")
    waitFor 60 grep -q '^shown' "$work/host.log" || fail "the editor did not show"
    waitFor 30 xdotool search --onlyvisible --name '^Korvalo host$' || fail "the host's window did not show"
    window="$(xdotool search --onlyvisible --name '^Korvalo host$' | head -n 1)"
    timeout 10 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    sleep 1

    # The editor fills the window's inside, from its top left corner (as the server has it:
    # xdotool's position of a framed window is off by the frame).
    originX="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
    originY="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"
    presets="$XDG_DATA_HOME/Korvalo/Presets"
    kits="$XDG_DATA_HOME/Korvalo/Kits"
    desktop="$HOME/Desktop"
    source "$(dirname "$0")/lib/editor-keys.sh"
    walkEditorKeys

    wmctrl -i -c "$window"
    needed=("${serverPids[@]}")  # its end is awaited now
    waitFor 30 bash -c "! kill -0 $hostPid" || fail "the host did not end when its window closed"
    wait "$hostPid" || fail "the host ended with status $?"
    echo "$check: $format ok"
done
echo "$check: ok"
