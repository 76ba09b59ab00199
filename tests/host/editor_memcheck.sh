#!/usr/bin/env bash
# The editor opens and closes without touching memory it does not own, under valgrind's memcheck:
# the VST3 in the project's own JUCE host (korvalo_vst3_two_editors open-close: the view attached
# to a real X window as hosts attach it, the editor shown and closed twice, then the instance
# released) and the LV2 in jalv.gtk3 against a dummy JACK server (the editor shown, then jalv
# closed). Any invalid read, write or free, any use of an uninitialised value, and any block
# definitely lost by the plug-in's own code fails the check (the hosts' toolkits keep some of
# theirs: those are not counted).
set -euo pipefail
check=editor_memcheck
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
host="$(findHost "$build" korvalo_vst3_two_editors)"
needTools valgrind jalv.gtk3 jackd jack_lsp xwininfo Xvfb openbox

work="$(mktemp -d)"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
pids=()
needed=()
cleanup() {
    stopStarted
    [ -n "${JACK_DEFAULT_SERVER:-}" ] && jackClean
    rm -rf "$work"
}
trap cleanup EXIT

# An X server of its own with a window manager, as on a desktop. (A JUCE-based host on a bare
# server dies of its own first X error once a plug-in's JUCE has ended: the plug-in's copy puts
# back Xlib's default error handler, which ends the process.)
startManagedDisplay "$work" >"$work/display.err" || { echo "$check: $(cat "$work/display.err")"; exit 1; }

memcheck=(valgrind --num-callers=40 --error-limit=no --leak-check=full --show-leak-kinds=definite
          --errors-for-leak-kinds=definite)

# findings LOG...: prints the first lines of each error that counts.
findings() {
    local log
    for log in "$@"; do
        awk '
            function flush() {
                if (n > 0 && ((access && (ours || ! loader)) || (leak && ours))) print block
                block = ""; n = access = leak = ours = loader = 0
            }
            { sub (/^==[0-9]+== ?/, "") }
            /^$/ { flush(); next }
            n == 0 {
                access = /^(Invalid (read|write|free)|Mismatched free|Conditional jump|Use of uninitialised|Syscall param|Source and destination overlap)/
                leak = /definitely lost in loss record/
            }
            /Korvalo\.so/ { ours = 1 }
            # The dynamic loader (or a string function it calls) reading a word at a time past a
            # string end: a known false finding.
            (n == 1 || n == 2) && /\((dl-[a-z-]+|rtld)\.c:[0-9]+\)/ { loader = 1 }
            { if (n++ < 12) block = block "    " $0 "\n" }
            END { flush() }
        ' "$log"
    done
}

report() {  # report WHAT LOG...: fails the check when the logs hold a finding
    local found
    found="$(findings "${@:2}")"
    if [ -n "$found" ]; then
        echo "$check: $1:"
        echo "$found"
        exit 1
    fi
}

# The VST3 in the project's own host.
"${memcheck[@]}" --log-file="$work/vst3.%p.log" "$host" "$vst3" open-close 2 >"$work/vst3.out" 2>&1 \
    || { echo "$check: the VST3 host failed"; cat "$work/vst3.out"; tail -n 30 "$work"/vst3.*.log; exit 1; }
grep -q "ERROR SUMMARY" "$work"/vst3.*.log || { echo "$check: valgrind wrote no summary for the VST3"; exit 1; }
report "the VST3 editor's open and close" "$work"/vst3.*.log

# The LV2 in jalv.gtk3: its window holds the plug-in's (nameless) window once the editor is up.
jackTurn
jackServer -d dummy -r 44100 -p 1024 >"$work/jackd.log" 2>&1
pids+=($!)
needed+=($!)
waitFor 20 jack_lsp || { echo "$check: the JACK server did not start"; tail -n 20 "$work/jackd.log"; exit 1; }
LV2_PATH="$(dirname "$lv2")" "${memcheck[@]}" --log-file="$work/lv2.%p.log" \
    jalv.gtk3 "$korvaloUri" </dev/null >"$work/jalv.out" 2>&1 &
jalv=$!
pids+=($jalv)
needed+=($jalv)
editorShown() { xwininfo -root -tree | grep -Eq '^ +0x[0-9a-f]+ \(has no name\): \(\)  1200x700\+'; }
waitFor 120 editorShown || { echo "$check: the LV2 editor did not come up in jalv.gtk3"; tail -n 20 "$work/jalv.out"; exit 1; }
sleep 1
kill -TERM "$jalv"
waitFor 60 bash -c "! kill -0 $jalv" || { echo "$check: jalv.gtk3 did not close"; exit 1; }
grep -q "ERROR SUMMARY" "$work"/lv2.*.log || { echo "$check: valgrind wrote no summary for jalv.gtk3"; exit 1; }
report "the LV2 editor's open and close in jalv.gtk3" "$work"/lv2.*.log

echo "$check: ok"
