#!/usr/bin/env bash
# The built VST3 bundle has the Linux layout and its module exports the factory and the
# module entry points that hosts look up.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
bundle="$(find "$build" -type d -path '*/VST3/Korvalo.vst3' -print -quit)"
[ -n "$bundle" ] || { echo "vst3_factory: no Korvalo.vst3 under $build"; exit 1; }
module="$bundle/Contents/x86_64-linux/Korvalo.so"
[ -f "$module" ] || { echo "vst3_factory: no module at $module"; exit 1; }

symbols="$(nm -D --defined-only "$module")"
for name in GetPluginFactory ModuleEntry ModuleExit; do
    if ! grep -Eq " T $name\$" <<<"$symbols"; then
        echo "vst3_factory: $name is not exported"
        exit 1
    fi
done
echo "vst3_factory: ok"
