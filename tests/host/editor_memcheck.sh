#!/usr/bin/env bash
# The editor opens and closes without touching memory it does not own, under valgrind's memcheck:
# the VST3 in the project's own JUCE host (korvalo_vst3_two_editors open-close: the view attached
# to a real X window as hosts attach it, the editor shown, drawn and closed twice, then the
# instance released) and the LV2 in jalv.gtk3 against a dummy JACK server (the editor shown and
# drawn, then jalv closed). Any invalid read, write or free, any use of an uninitialised value
# (except the dynamic loader's known false reads), and any block definitely lost by the
# project's own code fails the check (the hosts' toolkits keep some of theirs: those are not
# counted). A frame is the project's own when it names one of its source files (a build with
# line numbers), its plug-in library (a build without) or a function of its Korvalo classes.
# The waits last as long as valgrind's process is at work, however slowly a busy machine lets
# it work. `--self-check` runs only the judging of valgrind's reports, on crafted ones.
set -euo pipefail
check=editor_memcheck
source "$(dirname "$0")/lib/common.sh"

# The names of the project's own source files, as frames with line numbers give them.
ourSources="$(cd "$(dirname "$0")/../.." && find core ui generation -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%f\n' | sort -u)"

# findings LOG...: prints the first lines of each error that counts.
findings() {
    awk -v sources="$ourSources" '
        BEGIN { split (sources, names, "\n"); for (i in names) ourFile[names[i]] = 1 }
        # A frame: "at|by 0xADDRESS: FUNCTION (FILE:LINE)", or "(in LIBRARY)" without line numbers.
        function frameIsOurs(line,    function_, where) {
            if (! sub (/^ *(at|by) 0x[0-9A-Fa-f]+: /, "", line)) return 0
            function_ = line
            where = ""
            if (match (line, / \([^()]*\)$/)) {
                function_ = substr (line, 1, RSTART - 1)
                where = substr (line, RSTART + 2, RLENGTH - 3)
            }
            if (function_ ~ /(^|[^A-Za-z0-9_])Korvalo[A-Za-z0-9_]*::/) return 1
            if (sub (/^in /, "", where)) return where ~ /(^|\/)(lib)?Korvalo\.so$/
            sub (/:[0-9]+$/, "", where)
            sub (/.*\//, "", where)
            return where in ourFile
        }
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
        frameIsOurs($0) { ours = 1 }
        # The dynamic loader (or a string function it calls) reading a word at a time past a
        # string end: a known false finding.
        (n == 1 || n == 2) && /\((.*\/)?(dl-[a-z-]+|rtld)\.c:[0-9]+\)/ { loader = 1 }
        { if (n++ < 12) block = block "    " $0 "\n" }
        END { flush() }
    ' "$@"
}

# The judging on crafted reports: the project's own errors in builds with and without line
# numbers count, the loader's and the toolkits' do not.
selfCheck() {
    local dir ok=1 name
    dir="$(mktemp -d)"
    local leak="==7== 4,096 bytes in 1 blocks are definitely lost in loss record 9 of 12
==7==    at 0x484320F: operator new[](unsigned long) (in /usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so)"
    local read="==7== Invalid read of size 4"
    local host="==7==    by 0x18E0B0: (anonymous namespace)::openAndClose(juce::String const&, int) (in /b/tests/korvalo_vst3_two_editors)
==7==    by 0x18E410: main (in /b/tests/korvalo_vst3_two_editors)
==7== "
    cat >"$dir/vst3-release" <<EOF
$leak
==7==    by 0x596A5C7: ??? (in /b/Korvalo_artefacts/Release/VST3/Korvalo.vst3/Contents/x86_64-linux/Korvalo.so)
==7==    by 0x1F12C0: juce::VST3PluginInstance::tryCreatingView() const (in /b/tests/korvalo_vst3_two_editors)
$host
EOF
    cat >"$dir/lv2-release" <<EOF
$leak
==7==    by 0x1AAEEE07: ??? (in /b/Korvalo_artefacts/Release/LV2/Korvalo.lv2/libKorvalo.so)
==7==    by 0x498DC7F: suil_instance_new (in /usr/lib/x86_64-linux-gnu/libsuil-0.so.0.10.18)
==7== 
EOF
    cat >"$dir/line-numbers" <<EOF
$leak
==7==    by 0x596A5C7: juce::Label::Label(juce::String const&, juce::String const&) (juce_Label.cpp:29)
==7==    by 0x596A5C8: TransportBar::TransportBar() (TransportBar.cpp:12)
==7==    by 0x5940940: juce::AudioProcessor::createEditorIfNeeded() (juce_AudioProcessor.cpp:870)
$host
EOF
    cat >"$dir/full-paths" <<EOF
$read
==7==    at 0x596A5C7: juce::Rectangle<int>::getWidth() const (/usr/share/juce/modules/juce_graphics/geometry/juce_Rectangle.h:117)
==7==    by 0x596A5C8: (anonymous namespace)::stepBounds(int) (/work/korvalo/ui/widgets/SequencerGrid.cpp:40)
==7==    by 0x596A5C9: juce::Component::paintComponentAndChildren(juce::Graphics&) (/usr/share/juce/modules/juce_gui_basics/components/juce_Component.cpp:1977)
==7== 
EOF
    cat >"$dir/function-only" <<EOF
$leak
==7==    by 0x596A5C7: KorvaloNativeEditor::KorvaloNativeEditor(KorvaloAudioProcessor&) (in /b/tests/korvalo_tests)
==7==    by 0x5940940: main (in /b/tests/korvalo_tests)
==7== 
EOF
    cat >"$dir/toolkit-read" <<EOF
$read
==7==    at 0x53CA658: g_hash_table_lookup (in /usr/lib/x86_64-linux-gnu/libglib-2.0.so.0.7400.6)
==7==    by 0x4BEBF58: gtk_init_with_args (in /usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32)
==7== 
EOF
    cat >"$dir/loader-read" <<EOF
==7== Invalid read of size 8
==7==    at 0x4023C74: strncmp (strcmp-sse2.S:162)
==7==    by 0x4004BEE: is_dst (dl-load.c:216)
==7==    by 0x40059BE: _dl_dst_count (dl-load.c:253)
==7==    by 0x552E568: dlopen@@GLIBC_2.34 (dlopen.c:81)
==7==    by 0x74AFD4D: ??? (in /usr/lib/x86_64-linux-gnu/libGLX_mesa.so.0.0.0)
==7==  Address 0x70326c9 is 9 bytes inside a block of size 15 alloc'd
==7==    at 0x48417B4: malloc (in /usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so)
==7==    by 0x4005F84: decompose_rpath (dl-load.c:629)
==7== 
EOF
    cat >"$dir/toolkit-leak" <<EOF
==7== 24 bytes in 1 blocks are definitely lost in loss record 1,984 of 9,135
==7==    at 0x48417B4: malloc (in /usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so)
==7==    by 0x53E4C5E: g_strdup (in /usr/lib/x86_64-linux-gnu/libglib-2.0.so.0.7400.6)
==7==    by 0x629CB24: atk_bridge_adaptor_init (in /usr/lib/x86_64-linux-gnu/libatk-bridge-2.0.so.0.0.0)
==7==    by 0x11840A: ??? (in /usr/bin/jalv.gtk3)
==7== 
EOF
    cat >"$dir/host-leak" <<EOF
$leak
==7==    by 0x596A5C7: juce::String::String(char const*) (juce_String.cpp:290)
==7==    by 0x1F12C0: juce::VST3PluginInstance::tryCreatingView() const (in /b/tests/korvalo_vst3_two_editors)
$host
EOF
    cat >"$dir/possibly-lost" <<EOF
==7== 64 bytes in 1 blocks are possibly lost in loss record 3 of 12
==7==    at 0x484320F: operator new(unsigned long) (in /usr/libexec/valgrind/vgpreload_memcheck-amd64-linux.so)
==7==    by 0x596A5C8: TransportBar::TransportBar() (TransportBar.cpp:12)
==7== 
EOF
    for name in vst3-release lv2-release line-numbers full-paths function-only toolkit-read; do
        [ -n "$(findings "$dir/$name")" ] || { echo "$check: the report '$name' did not count"; ok=0; }
    done
    for name in loader-read toolkit-leak host-leak possibly-lost; do
        [ -z "$(findings "$dir/$name")" ] || { echo "$check: the report '$name' counted"; ok=0; }
    done
    rm -rf "$dir"
    [ "$ok" -eq 1 ]
}

selfCheckFirst "${1:-}"

build="$(cd "${1:?usage: $0 BUILD_DIR | --self-check}" && pwd)"
vst3="$(findBundle "$build" vst3)"
lv2="$(findBundle "$build" lv2)"
host="$(findHost "$build" korvalo_vst3_two_editors)"
needTools valgrind jalv.gtk3 jackd jack_lsp xwininfo import Xvfb openbox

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

report() {  # report WHAT LOG...: fails the check when the logs hold a finding
    local found
    found="$(findings "${@:2}")"
    if [ -n "$found" ]; then
        echo "$check: $1:"
        echo "$found"
        exit 1
    fi
}

# An X server of its own with a window manager for each host, as on a desktop: the two run side
# by side (valgrind runs a program's threads one at a time, on one processor), and neither
# editor's window can cover the other's. (A JUCE-based host on a bare server dies of its own
# first X error once a plug-in's JUCE has ended: the plug-in's copy puts back Xlib's default
# error handler, which ends the process.) Sets DISPLAY and adds the server's processes to
# `displays`. A server or window manager that does not come up is said and tried again.
displays=()
startDisplay() {
    mkdir "$work/$1"
    local status=0
    startManagedDisplayTried "$work/$1" >"$work/display.err" || status=$?
    sed "s/^/$check: /" "$work/display.err"
    [ "$status" -eq 0 ] || exit 1
    displays+=("${displayPids[@]}")
}

# Symbols of a library the host unloaded are kept for the reports at the end.
memcheck=(valgrind --num-callers=40 --error-limit=no --leak-check=full --show-leak-kinds=definite
          --errors-for-leak-kinds=definite --keep-debuginfo=yes)

# The VST3 in the project's own host.
startDisplay vst3
"${memcheck[@]}" --log-file="$work/vst3.%p.log" "$host" "$vst3" open-close 2 >"$work/vst3.out" 2>&1 &
vst3Host=$!
pids+=($vst3Host)

# The LV2 in jalv.gtk3: its window holds the plug-in's (nameless) window once the editor is up.
# The editor is up once a nameless window of its size is on the screen (viewable) and shows more
# than one colour (the editor has drawn: a window not drawn yet is all one colour). Reading a
# window's pixels takes a good part of a processor second: once every 2 s.
grabbed=-2
editorDrawn() {
    local window
    for window in $(xwininfo -root -tree | sed -nE 's/^ +(0x[0-9a-f]+) \(has no name\): \(\)  1200x700\+.*/\1/p'); do
        xwininfo -id "$window" | grep -q "Map State: IsViewable" || continue
        [ $((SECONDS - grabbed)) -ge 2 ] || return 1
        grabbed=$SECONDS
        [ "$(import -silent -window "$window" -format '%k' info: 2>/dev/null)" -gt 1 ] 2>/dev/null && return 0
    done
    return 1
}
# jalv says this when it could not open its JACK client, before it loads the plug-in: under
# valgrind on a busy machine the server's questions to the slow client can go unanswered in time.
noJackClient() { grep -q "Failed to connect to audio system" "$1"; }
lv2Settled() { noJackClient "$1" || editorDrawn; }

# lv2Attempt N: a JACK server and jalv.gtk3 under memcheck (logs $work/lv2-N.*); status 0 once
# the editor is drawn, 2 when a tool of the check (the server, or jalv's JACK client) did not
# come up and the attempt was undone, 1 when jalv did not show the editor for another reason.
lv2Attempt() {
    local out="$work/jalv-$1.out"
    jackServer -d dummy -r 44100 -p 1024 >"$work/jackd-$1.log" 2>&1
    jack=$!
    pids+=($jack)
    needed+=($jack)
    if ! waitWhileWorking "$jack" jackAnswers; then
        echo "$check: LV2 attempt $1: the JACK server did not start ($waited):"
        tail -n 5 "$work/jackd-$1.log"
        lv2Undo
        return 2
    fi
    LV2_PATH="$(dirname "$lv2")" "${memcheck[@]}" --log-file="$work/lv2-$1.%p.log" \
        jalv.gtk3 "$korvaloUri" </dev/null >"$out" 2>&1 &
    jalv=$!
    pids+=($jalv)
    needed+=($jalv)
    if waitWhileWorking "$jalv" lv2Settled "$out" && ! noJackClient "$out"; then
        return 0
    fi
    if noJackClient "$out"; then
        echo "$check: LV2 attempt $1: jalv.gtk3 could not open its JACK client ($waited), before it loaded the plug-in:"
        grep -v '^==' "$out" | tail -n 5
        lv2Undo
        return 2
    fi
    if processEnded "$jack"; then
        echo "$check: LV2 attempt $1: the JACK server ended under jalv.gtk3 ($waited):"
        tail -n 5 "$work/jackd-$1.log"
        lv2Undo
        return 2
    fi
    echo "$check: the LV2 editor did not come up drawn in jalv.gtk3 ($waited)"
    tail -n 20 "$out"
    return 1
}
# lv2Undo: ends the attempt's jalv and server (its place in JACK's server registry freed).
lv2Undo() {
    [ -n "${jalv:-}" ] && stopPid "$jalv" KILL
    jackStop "$jack" || true
    jackClean
    pids=("${pids[@]:0:lv2Pids}")
    needed=("${needed[@]:0:lv2Needed}")
    jalv=""
}

startDisplay lv2
jackTurn
lv2Pids=${#pids[@]}
lv2Needed=${#needed[@]}
jalv=""
for attempt in 1 2 3 4; do
    status=0
    lv2Attempt "$attempt" || status=$?
    [ "$status" -eq 2 ] || break
done
[ "$status" -eq 0 ] || {
    [ "$status" -eq 2 ] && echo "$check: jalv.gtk3 did not get a JACK client in $attempt attempts: the LV2 editor was not checked"
    exit 1
}
sleep 1
kill -TERM "$jalv"
waitWhileWorking "$jalv" processEnded "$jalv" || { echo "$check: jalv.gtk3 did not close ($waited)"; exit 1; }

needed=("${displays[@]}")
waitWhileWorking "$vst3Host" processEnded "$vst3Host" \
    || { echo "$check: the VST3 host did not end ($waited)"; cat "$work/vst3.out"; exit 1; }
wait "$vst3Host" \
    || { echo "$check: the VST3 host failed"; cat "$work/vst3.out"; tail -n 30 "$work"/vst3.*.log; exit 1; }

grep -q "ERROR SUMMARY" "$work"/vst3.*.log || { echo "$check: valgrind wrote no summary for the VST3"; exit 1; }
report "the VST3 editor's open and close" "$work"/vst3.*.log
grep -q "ERROR SUMMARY" "$work"/lv2-"$attempt".*.log || { echo "$check: valgrind wrote no summary for jalv.gtk3"; exit 1; }
# (An attempt undone before the plug-in was loaded says nothing of it: jalv crashes as it gives up.)
report "the LV2 editor's open and close in jalv.gtk3" "$work"/lv2-"$attempt".*.log

echo "$check: ok"
