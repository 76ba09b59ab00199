#!/usr/bin/env bash
# The VST3 and the LV2 in a host built on JUCE's own hosting (korvalo_keys_host), which leaves
# the keyboard focus to the window manager as JUCE's hosts do, clicked and typed at with xdotool
# on an X server of the check's own with openbox: the walk of tests/host/lib/editor-keys.sh
# (fresh name dialogs and the kit chooser take the typed name; a click after a menu closed
# lands; after the trash button, the kit choosers, the export panel and the name dialog, the
# keys are the grid's again), then another program's window chosen right after a chooser closed
# (by Alt+Tab, an activation, a click) keeps the keys typed there. Then two instances in one
# host, a window each: a click on the second's step gives the second the keys, whatever the
# first did just before (nothing, "Save Pattern As..." cancelled, Load Kit's chooser closed).
# Files written, the keys the other window reports and the steps seen lit on the screen tell
# what happened. Every wait lasts while the host, the X server and the window manager work
# (tests/host/lib/key-waits.sh).
set -euo pipefail
check=plugin_keys
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/key-waits.sh"
source "$(dirname "$0")/lib/editor-keys.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
lv2="$(findBundle "$build" lv2)"
vst3="$(findBundle "$build" vst3)"
host="$(findHost "$build" korvalo_keys_host)"
needTools Xvfb openbox xdotool xwininfo wmctrl import xev

useWork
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

# Another program's window (xev, which reports the keys it gets).
startOtherProgram "$work"

# startHost COUNT: the host with COUNT editors of the format, its windows on the screen.
startHost() {
    PATH="$work/bin" "$host" "$format" "$bundle" "$1" >"$work/host.log" 2>&1 &
    hostPid=$!
    pids+=("$hostPid")
    needed=("${serverPids[@]}" "$hostPid")
    workers=("${serverPids[@]}" "$hostPid" "$otherPid")
    untilDone grep -q '^shown' "$work/host.log" || fail "the editor did not show ($waited)"
}

# windowAt NAME: the id of the host's window NAME; sets originX and originY to the editor's top
# left corner in it, as the server has it (xdotool's position of a framed window is off by the
# frame).
windowAt() {
    untilDone xdotool search --onlyvisible --name "^$1\$" || fail "the host's window $1 did not show ($waited)"
    window="$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)"
    originX="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
    originY="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"
}

# closeHost: closes the window `window`; the host ends.
closeHost() {
    wmctrl -i -c "$window"
    needed=("${serverPids[@]}")  # its end is awaited now
    untilDone bash -c "! kill -0 $hostPid" || fail "the host did not end when its window closed ($waited)"
    wait "$hostPid" || fail "the host ended with status $?"
}

# useFirst, useSecond: the editor of the first or second window is the one clicked and looked at.
useFirst() { read -r window originX originY <<<"$first"; }
useSecond() { read -r window originX originY <<<"$second"; }

for format in vst3 lv2; do
    bundle=$vst3
    [ "$format" = lv2 ] && bundle=$lv2
    export HOME="$work/home-$format" XDG_CONFIG_HOME="$work/home-$format/.config" \
           XDG_DATA_HOME="$work/home-$format/.local/share" XDG_CACHE_HOME="$work/home-$format/.cache"
    mkdir -p "$HOME" "$work/bin"
    presets="$XDG_DATA_HOME/Korvalo/Presets"
    kits="$XDG_DATA_HOME/Korvalo/Kits"
    desktop="$HOME/Desktop"

    # Without the system's file choosers on the PATH: JUCE's own, which Escape closes.
    startHost 1
    windowAt "Korvalo host"
    xdotool windowactivate "$window" >/dev/null 2>&1 || true
    untilDone ownActive || fail "the host's window did not become the active one ($waited)"
    sleep 1
    walkEditorKeys
    walkSwitchAway 24 25 26
    closeHost
    echo "$check: $format: one window ok"

    # Two windows of one host. Each round clicks the first's step A (on), does what the round
    # does there, and 0.2 s later clicks the second's step B, then types Right and Return 0.3 s
    # after the click: the second's step after B comes on, the first's step after A stays off.
    # Four times each way.
    startHost 2
    windowAt "Korvalo host 2"
    second="$window $originX $originY"
    windowAt "Korvalo host 1"
    first="$window $originX $originY"
    base="$(windows)"
    a=0 b=8
    for round in 1 2 3 4; do
    for before in nothing "Save Pattern As..." "Load Kit"; do
        useFirst
        stepAt "$a"; click
        untilDone lit "$a" || fail "a click on the first window's step did not switch it ($waited)"
        case $before in
            "Save Pattern As...")
                at 1143 30; click
                untilDone moreWindows || fail "the first window's Patterns menu did not open ($waited)"
                sleep 0.3
                menuItem 1; click
                untilDone veiled || fail "\"Save Pattern As...\" showed no dialog in the first window ($waited)"
                keys Escape
                untilDone unveiled || fail "Escape did not close the first window's name dialog ($waited)"
                ;;
            "Load Kit")
                openChooser 1152 "Load Kit in the first window"
                xdotool key Escape
                untilDone noMoreWindows || fail "Escape did not close the first window's chooser ($waited)"
                ;;
        esac
        sleep 0.2
        useSecond
        stepAt "$b"; xdotool click 1
        sleep 0.3
        keys Right Return
        untilDone lit "$b" || fail "a click on the second window's step did not switch it (before: $before; $waited)"
        untilDone lit $((b + 1)) || fail "Right and Return after a click on the second window did not reach it (round $round, before, in the first: $before; $waited)"
        atRest || fail "the programs did not come to rest after Right and Return in the second window ($waited)"
        useFirst
        lit $((a + 1)) && fail "Right and Return after a click on the second window switched a step of the first (before: $before)"
        lit "$a" || fail "the first window's step went off (before: $before)"
        a=$((a + 2)) b=$((b + 2))
    done
    done
    closeHost
    echo "$check: $format: two windows ok"
done
echo "$check: ok"
