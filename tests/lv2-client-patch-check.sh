#!/usr/bin/env bash
# The LV2 client's patch step (cmake/PatchLv2Client.cmake), run as the build runs it:
#   - in build folders whose names hold every word patch says of a hunk that did not apply
#     exactly (and a hunk line itself): it succeeds, writes the patched file that a plain folder
#     gets, and leaves nothing else in the folder;
#   - on a file where a hunk lands only with an offset, or only with fuzz, on an already patched
#     file, and on a file of another SHA-256: it stops the build, saying why, and leaves nothing.
# usage: lv2-client-patch-check.sh CMAKE SCRIPT ORIGINAL PATCH PATCH_PROGRAM
set -euo pipefail
cmake="$1" script="$2" original="$3" patch="$4" patchProgram="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fault() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}

# step FOLDER ORIGINAL PATCH: the patch step writing FOLDER/juce_LV2_Client.cpp; its output in
# $work/said, its status returned.
step() {
    mkdir -p "$1"
    "$cmake" -DORIGINAL="$2" -DPATCH="$3" -DOUTPUT="$1/juce_LV2_Client.cpp" -DPATCH_PROGRAM="$patchProgram" \
        -P "$script" >"$work/said" 2>&1
}

# leftovers FOLDER [KEPT]: what the folder holds besides KEPT.
leftovers() {
    find "$1" -mindepth 1 -printf '%P\n' | grep -vxF "${2:-/}" | tr '\n' ' '
}

step "$work/plain/LV2" "$original" "$patch" || { cat "$work/said"; fault "the patch step failed in a plain folder"; }
reference="$work/plain/LV2/juce_LV2_Client.cpp"
[ -f "$reference" ] && grep -q atomBarBeat "$reference" && ! grep -q $'\r' "$reference" \
    || fault "the plain folder's patched file is not the patched client with LF line ends"
[ -z "$(leftovers "$work/plain/LV2" juce_LV2_Client.cpp)" ] || fault "the plain folder also holds: $(leftovers "$work/plain/LV2" juce_LV2_Client.cpp)"

# Folder names holding what patch says of an inexact hunk.
for folder in offset-build fuzz-ci-job "home/offset/build" ignored FAILED Reversed "with fuzz 2" \
    "Hunk #1 FAILED at 296." "Hunk #2 succeeded at 424 (offset 1 line)."; do
    out="$work/$folder/lv2-client/LV2"
    if ! step "$out" "$original" "$patch"; then
        fault "the patch step failed in the folder '$folder': $(tr '\n' ' ' <"$work/said")"
        continue
    fi
    cmp -s "$out/juce_LV2_Client.cpp" "$reference" || fault "the folder '$folder' got another patched file than a plain one"
    [ -z "$(leftovers "$out" juce_LV2_Client.cpp)" ] || fault "the folder '$folder' also holds: $(leftovers "$out" juce_LV2_Client.cpp)"
done

# withSha FILE: the patch with FILE's SHA-256 on its first line (so that only how its hunks land
# is judged).
withSha() {
    local sha
    sha="$(sha256sum "$1" | cut -d' ' -f1)"
    sed "1s/SHA-256 [0-9a-f]*\$/SHA-256 $sha/" "$patch" >"$1.patch"
}
tr -d '\r' <"$original" >"$work/lf"
# The first line of the first hunk's context and where it is.
firstHunk="$(grep -m1 -n '^@@ -' "$patch" | cut -d: -f1)"
hunkStart="$(sed -n "${firstHunk}p" "$patch" | sed -E 's/^@@ -([0-9]+).*/\1/')"

# An offset: a line more above every hunk.
mkdir -p "$work/fixtures"
{ echo "// one line more"; cat "$work/lf"; } >"$work/fixtures/offset.cpp"
# Fuzz: the first hunk's first line of context changed (it lands with fuzz 1, not 0).
sed "${hunkStart}s/\$/ \/\/ changed/" "$work/lf" >"$work/fixtures/fuzz.cpp"
# Already patched: patch's "Reversed (or previously applied)".
cp "$reference" "$work/fixtures/patched.cpp"
for f in offset fuzz patched; do withSha "$work/fixtures/$f.cpp"; done

# The fixtures are what they say: patch itself lands them so (or refuses the patched one).
"$patchProgram" --dry-run --batch --forward --fuzz=0 -o /dev/null "$work/fixtures/offset.cpp" "$work/fixtures/offset.cpp.patch" \
    | grep -q "offset 1 line" || fault "the offset fixture does not land with an offset"
"$patchProgram" --dry-run --batch --forward --fuzz=1 -o /dev/null "$work/fixtures/fuzz.cpp" "$work/fixtures/fuzz.cpp.patch" \
    | grep -q "with fuzz 1" || fault "the fuzz fixture does not land with fuzz"

for case in "offset:$work/fixtures/offset.cpp:$work/fixtures/offset.cpp.patch:offset 1 line" \
    "fuzz:$work/fixtures/fuzz.cpp:$work/fixtures/fuzz.cpp.patch:Hunk #1 FAILED" \
    "patched:$work/fixtures/patched.cpp:$work/fixtures/patched.cpp.patch:Reversed" \
    "another-file:$work/fixtures/offset.cpp:$patch:is not the file"; do
    IFS=: read -r name file casePatch says <<<"$case"
    out="$work/stops-$name/lv2-client/LV2"
    if step "$out" "$file" "$casePatch"; then
        fault "the patch step went on with the $name case"
    elif ! grep -qF "$says" "$work/said"; then
        fault "the patch step stopped on the $name case without saying '$says': $(tr '\n' ' ' <"$work/said")"
    fi
    [ -z "$(leftovers "$out")" ] || fault "the $name case left: $(leftovers "$out")"
done

[ "$failures" -eq 0 ] || exit 1
echo "the patch step: ok"
