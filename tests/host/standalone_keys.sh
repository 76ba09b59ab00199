#!/usr/bin/env bash
# The Standalone program's window, clicked and typed at with xdotool on an X server of the
# check's own with openbox, as a user does:
#   - a click on a step, away from an open menu (Patterns, Generate's options, a track's
#     density), only closes the menu;
#   - after "Load Kit" or "Save Kit" and Escape in the file chooser, Right and Return switch the
#     step next to the one clicked last (the keys are the grid's again, at that cell);
#   - "Save Pattern As...": Return saves under the typed name, Escape cancels, and the keys are
#     the grid's again.
# The pattern saved and the state the program keeps when its window is closed tell what
# happened. The program runs with a PATH without the system's file choosers, so it shows JUCE's
# own, which Escape closes.
set -euo pipefail
check=standalone_keys
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
app="$(find "$build" -type f -path '*/Standalone/Korvalo' -perm -u+x -print -quit)"
[ -n "$app" ] || { echo "$check: no Standalone program under $build"; exit 1; }
needTools Xvfb openbox xdotool wmctrl import python3

work="$(mktemp -d)"
pids=()
needed=()
cleanup() {
    stopStarted
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "$check: interrupted"; exit 1' INT TERM HUP
fail() {
    echo "$check: $1"
    if [ -n "${KEEP_WORK:-}" ]; then
        import -window root "$work/screen.png" 2>/dev/null && echo "$check: the screen is in $work/screen.png"
    fi
    [ -f "$work/app.log" ] && { echo "--- app.log"; tail -n 30 "$work/app.log"; }
    exit 1
}

startManagedDisplay "$work" || fail "no display"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME" "$work/bin"

PATH="$work/bin" "$app" >"$work/app.log" 2>&1 &
appPid=$!
pids+=("$appPid")
needed+=("$appPid")
waitFor 30 xdotool search --onlyvisible --name '^Korvalo$' || fail "the window did not show"
window="$(xdotool search --onlyvisible --name '^Korvalo$' | head -n 1)"
timeout 10 xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 1

# The editor's top left corner on the screen: the window's own title bar (26 pixels) and
# border (4) lie around it.
eval "$(xdotool getwindowgeometry --shell "$window")"
originX=$((X + 4))
originY=$((Y + 30))

# at X Y: moves the pointer to the editor's point (X, Y). stepAt STEP: Kick's step (from 0).
at() { xdotool mousemove $((originX + $1)) $((originY + $2)); }
stepX() {  # the centre of a step of a 32-step row in the 1200-pixel editor: cells of 762 / 32
    echo $((230 + ($1 * 762 + 381) / 32 + 2 * $1 + 12 * ($1 / 4)))  # pixels, 2 between, 14 per beat
}
stepAt() { at "$(stepX "$1")" 396; }
pixel() {  # the colour at the editor's point (X, Y): "R G B"
    import -window root -crop "1x1+$((originX + $1))+$((originY + $2))" -depth 8 txt:- \
        | sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
lit() { set -- $(pixel "$(stepX "$1")" 396); [ $(($1 + $2 + $3)) -gt 300 ]; }  # Kick's step STEP is on
veiled() { set -- $(pixel 600 30); [ $(($1 + $2 + $3)) -lt 40 ]; }  # a card or dialog covers the window
unveiled() { ! veiled; }
windows() { xdotool search --onlyvisible --class '.' 2>/dev/null | wc -l; }  # menus and dialogs too
moreWindows() { [ "$(windows)" -gt "$base" ]; }
noMoreWindows() { [ "$(windows)" -le "$base" ]; }
ownActive() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; }
otherActive() { ! ownActive; }
click() { xdotool click "${1:-1}"; sleep 0.3; }
keys() { xdotool key --delay 150 "$@"; sleep 0.3; }
base="$(windows)"

stepAt 2; click  # Kick's third step: on, and the keyboard's cell
waitFor 5 lit 2 || fail "the first click did not switch its step (the step is not where it is looked for)"

# A click on the seventh step closes each menu and does nothing else.
for opener in "1143 30 1 Patterns" "924 30 3 Generate's options" "1163 108 1 Misc's density"; do
    read -r x y button name <<<"$opener"
    at "$x" "$y"; click "$button"
    waitFor 5 moreWindows || fail "the $name menu did not open"
    sleep 0.3
    stepAt 6; click
    waitFor 5 noMoreWindows || fail "the $name menu is still open after a click away from it"
    sleep 0.3
    lit 6 && fail "the click that closed the $name menu switched the step under it"
done

# Load Kit and Save Kit, Escape in the chooser, Right and Return: the fourth, then the fifth step.
step=3
for button in "1152 Load Kit" "1079 Save Kit"; do
    read -r x name <<<"$button"
    at "$x" 461; click
    waitFor 10 moreWindows || fail "$name opened no chooser"
    waitFor 10 otherActive || fail "the chooser of $name did not get the focus"
    sleep 1  # as a person, who looks at the chooser first
    keys Escape
    waitFor 10 noMoreWindows || fail "the chooser of $name did not close on Escape"
    waitFor 10 ownActive || fail "the window did not get the focus back after the chooser of $name"
    sleep 1
    keys Right Return
    waitFor 5 lit "$step" || fail "Right and Return after $name and Escape did not switch the step after the one clicked"
    noMoreWindows || fail "Right and Return after $name and Escape opened a window"
    step=$((step + 1))
done

# "Save Pattern As...": Return saves, the card closes with Return; then Escape cancels, and
# Right and Return switch the sixth step.
presets="$XDG_DATA_HOME/Korvalo/Presets"
for ending in Return Escape; do
    at 1143 30; click
    waitFor 5 moreWindows || fail "the Patterns menu did not open"
    sleep 0.3
    at 1150 86; click  # "Save Pattern As..."
    waitFor 5 veiled || fail "\"Save Pattern As...\" showed no dialog"
    if [ "$ending" = Return ]; then
        keys k e y s Return
        waitFor 5 test -f "$presets/keys.json" || fail "Return in the name dialog saved nothing"
        keys Return  # the card
    else
        keys x Escape
    fi
    waitFor 5 unveiled || fail "$ending left the name dialog or its card open"
done
keys Right Return
waitFor 5 lit 5 || fail "Right and Return after Escape in the name dialog did not switch the step after the one clicked"

wmctrl -i -c "$window"
needed=("${displayPids[@]}")  # its end is awaited now: waitFor would give up as it comes
waitFor 30 bash -c "! kill -0 $appPid" || fail "the program did not end when its window closed"

python3 - "$HOME/.config/Korvalo.settings" "$presets" <<'PY' || fail "the pattern is not as the clicks and keys left it"
import json, os, re, sys
settings, presets = sys.argv[1:3]

def active(track):
    return sorted(s.get("index", i) for i, s in enumerate(track.get("steps", [])) if s.get("active"))

def juceBase64(text):  # the framework's own: the byte count, ".", then six bits at a time
    size, data = text.split(".", 1)
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = sum(table.index(c) << (6 * i) for i, c in enumerate(data))
    return (bits & ((1 << (8 * int(size))) - 1)).to_bytes(int(size), "little")

block = juceBase64(re.search(r'name="filterState" val="([^"]*)"', open(settings).read()).group(1))
state = block.decode("utf-8", "replace")
state = json.loads(state[state.index("{"):state.rindex("}") + 1])
kept = active(state["tracks"][0])
saved = [i for i, s in enumerate(json.load(open(os.path.join(presets, "keys.json")))["tracks"][0]["steps"]) if s["active"]]
names = sorted(os.listdir(presets))
ok = kept == [2, 3, 4, 5] and saved == [2, 3, 4] and names == ["keys.json"]
print("Kick's steps on:", kept, "(wanted [2, 3, 4, 5]); in keys.json:", saved, "(wanted [2, 3, 4]); patterns:", names)
sys.exit(0 if ok else 1)
PY
echo "$check: ok"
