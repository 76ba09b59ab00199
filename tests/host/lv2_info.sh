#!/usr/bin/env bash
# The built LV2 bundle is found by an LV2 host library and lists the plug-in with its ports:
# a stereo audio output and the atom (MIDI) input and output.
set -euo pipefail
check=lv2_info
source "$(dirname "$0")/lib/common.sh"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
uri="https://korvalo.invalid/plugins/korvalo"
bundle="$(find "$build" -type d -path '*/LV2/Korvalo.lv2' -print -quit)"
[ -n "$bundle" ] || { echo "lv2_info: no Korvalo.lv2 under $build"; exit 1; }

info="$(runWhileWorking env LV2_PATH="$(dirname "$bundle")" lv2info "$uri")" || { echo "lv2_info: lv2info failed ($waited)"; exit 1; }
fail=0
expect() {
    if ! grep -Eq "$1" <<<"$info"; then
        echo "lv2_info: missing: $2"
        fail=1
    fi
}
expect "^$uri\$" "the plug-in URI"
expect "Name: +Korvalo" "the plug-in name"
expect "Class: +Plugin" "the plug-in class"
expect "Extension Data: +http://lv2plug.in/ns/ext/state#interface" "the state interface"
for symbol in audio_out_1 audio_out_2 in out; do
    expect "Symbol: +$symbol\$" "port $symbol"
done
[ "$(grep -c 'AudioPort' <<<"$info")" -eq 2 ] || { echo "lv2_info: expected two audio ports"; fail=1; }
[ "$(grep -c 'atom#AtomPort' <<<"$info")" -eq 2 ] || { echo "lv2_info: expected two atom ports"; fail=1; }
if [ "$fail" -ne 0 ]; then
    echo "$info"
    exit 1
fi
echo "lv2_info: ok"
