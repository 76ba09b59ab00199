#!/usr/bin/env bash
# The first click on a freshly opened editor acts: the VST3 and the LV2 in korvalo_keys_host on
# an X server of the check's own with openbox, the host's window never activated by the check
# (the window manager does with a new window what it does), and 2 s after the window showed one
# click on the Patterns button, or on Load Kit: the menu, or the kit chooser, opens and is still
# open once the programs are at rest. A fresh host for each, so every click is the first on its
# editor. Every wait lasts while the host, the X server and the window manager work
# (tests/host/lib/key-waits.sh).
set -euo pipefail
check=first_click
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/key-waits.sh"
source "$(dirname "$0")/lib/editor-keys.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
lv2="$(findBundle "$build" lv2)"
vst3="$(findBundle "$build" vst3)"
host="$(findHost "$build" korvalo_keys_host)"
needTools Xvfb openbox xdotool xwininfo wmctrl

useWork
format=
fail() {
    echo "$check: $format: $1"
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

    # Patterns at (1143, 30), Load Kit at (1152, 461); JUCE's own chooser (no system chooser on
    # the PATH).
    for opener in "1143 30 Patterns menu" "1152 461 Load Kit chooser"; do
        read -r x y name <<<"$opener"
        PATH="$work/bin" "$host" "$format" "$bundle" 1 >"$work/host.log" 2>&1 &
        hostPid=$!
        pids+=("$hostPid")
        needed=("${serverPids[@]}" "$hostPid")
        workers=("${serverPids[@]}" "$hostPid")
        untilDone grep -q '^shown' "$work/host.log" || fail "the editor did not show ($waited)"
        untilDone xdotool search --onlyvisible --name '^Korvalo host$' || fail "the host's window did not show ($waited)"
        window="$(xdotool search --onlyvisible --name '^Korvalo host$' | head -n 1)"
        originX="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left X: *//p')"
        originY="$(xwininfo -id "$window" | sed -n 's/.*Absolute upper-left Y: *//p')"
        base="$(windows)"

        sleep 2  # as a person, who looks at the editor first
        at "$x" "$y"; xdotool click 1
        untilDone moreWindows || fail "the first click on a fresh editor opened no $name ($waited)"
        atRest || fail "the programs did not come to rest after the first click ($waited)"
        moreWindows || fail "the $name that the first click on a fresh editor opened closed by itself"

        xdotool key Escape
        untilDone noMoreWindows || fail "Escape did not close the $name ($waited)"
        wmctrl -i -c "$window"
        needed=("${serverPids[@]}")
        untilDone bash -c "! kill -0 $hostPid" || fail "the host did not end when its window closed ($waited)"
        wait "$hostPid" || fail "the host ended with status $?"
        echo "$check: $format: $name ok"
    done
done
echo "$check: ok"
