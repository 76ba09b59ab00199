#!/usr/bin/env bash
# The Standalone program's window, clicked and typed at with xdotool on an X server of the
# check's own with openbox, as a user does (tests/host/lib/editor-keys.sh):
#   - the first "Save Pattern As..." of a fresh start, and the kit chooser of "Save Kit", take
#     the typed name;
#   - a click on a step, away from an open menu (Patterns, Generate's options, a track's
#     density), only closes the menu; a click 0.1 s after Escape closed a menu lands;
#   - after the trash button, a kit chooser (Escape, Save, Open), the export panel (a save, its
#     X, Escape) and "Save Pattern As..." (Return, Escape), Right and Return switch the step
#     next to the keyboard's cell (the keys are the grid's again);
#   - another program's window chosen right after a chooser closed (by Alt+Tab, an activation,
#     a click) keeps the keys typed there.
# The patterns saved, the keys the other window reports and the state the program keeps when
# its window is closed tell what happened. The program runs with a PATH without the system's
# file choosers, so it shows JUCE's own, which Escape closes. Every wait lasts while the
# program, the X server and the window manager work (tests/host/lib/key-waits.sh).
set -euo pipefail
check=standalone_keys
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/key-waits.sh"
source "$(dirname "$0")/lib/editor-keys.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
app="$(find "$build" -type f -path '*/Standalone/Korvalo' -perm -u+x -print -quit)"
[ -n "$app" ] || { echo "$check: no Standalone program under $build"; exit 1; }
needTools Xvfb openbox xdotool xwininfo wmctrl import python3 xev

useWork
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

# Another program's window (xev, which reports the keys it gets).
startOtherProgram "$work"

PATH="$work/bin" "$app" >"$work/app.log" 2>&1 &
appPid=$!
pids+=("$appPid")
needed+=("$appPid")
workers=("${displayPids[@]}" "$appPid" "$otherPid")
untilDone xdotool search --onlyvisible --name '^Korvalo$' || fail "the window did not show ($waited)"
window="$(xdotool search --onlyvisible --name '^Korvalo$' | head -n 1)"
xdotool windowactivate "$window" >/dev/null 2>&1 || true
untilDone ownActive || fail "the window did not become the active one ($waited)"
sleep 1

# The editor's top left corner on the screen: the window's own title bar (26 pixels) and
# border (4) lie around it.
eval "$(xdotool getwindowgeometry --shell "$window")"
originX=$((X + 4))
originY=$((Y + 30))
presets="$XDG_DATA_HOME/Korvalo/Presets"
kits="$XDG_DATA_HOME/Korvalo/Kits"
desktop="$HOME/Desktop"
walkEditorKeys
walkSwitchAway 24 25 26

wmctrl -i -c "$window"
needed=("${displayPids[@]}")  # its end is awaited now: a wait would give up as it comes
workers=("${displayPids[@]}")
untilDone bash -c "! kill -0 $appPid" || fail "the program did not end when its window closed ($waited)"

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
ok = kept == list(range(8, 17)) and saved == list(range(8, 16)) and names == ["first.json", "keys.json"]
print("Kick's steps on:", kept, "(wanted 8 to 16); in keys.json:", saved, "(wanted 8 to 15); patterns:", names)
sys.exit(0 if ok else 1)
PY
echo "$check: ok"
