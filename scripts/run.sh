#!/usr/bin/env bash
# Builds Korvalo, installs the VST3 and LV2 for the user's hosts and starts the Standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALO_TESTS=OFF
cmake --build build --target Korvalo_VST3 Korvalo_LV2 Korvalo_Standalone
artefacts=build/Korvalo_artefacts/Release
mkdir -p ~/.vst3 ~/.lv2
rm -rf ~/.vst3/Korvalo.vst3 ~/.lv2/Korvalo.lv2
cp -r "$artefacts/VST3/Korvalo.vst3" ~/.vst3/
cp -r "$artefacts/LV2/Korvalo.lv2" ~/.lv2/
echo "Installed ~/.vst3/Korvalo.vst3 and ~/.lv2/Korvalo.lv2"
exec "$artefacts/Standalone/Korvalo"
