#!/bin/sh
# The host plumbing lives in ui/host: the sound's core (SOURCE_DIR/core) includes none of its
# headers, and no plug-in format's, host window's or X header, quoted or angled.
cd "${1:?usage: core-includes-check.sh SOURCE_DIR}" || exit 2
hosts=$(cd ui/host && ls -- *.h | sed 's/[.]/[.]/g' | paste -sd '|' -)
[ -n "$hosts" ] || { echo "no headers in ui/host"; exit 2; }
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]'
if grep -rnE "${include}([^>\"]*/)?(${hosts})[>\"]|${include}(pluginterfaces/|juce_audio_plugin_client|juce_gui_|X11/|lv2/)" core; then
    echo "core includes the host headers above"
    exit 1
fi
exit 0
