#!/usr/bin/env bash
# Installs the Debian 12 packages Korvalo needs to build, test and run (only the missing ones).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config ccache juce-modules-source
    libasound2-dev libcurl4-gnutls-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev libxrender-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    libgtest-dev libbenchmark-dev python3 fontconfig libfontconfig-dev fonts-dejavu-core fonts-symbola xvfb xauth
    clang-19 libclang-rt-19-dev lv2-dev lilv-utils jalv jackd2 x11-apps libxtst6 ardour openbox wmctrl
    qtractor xdotool valgrind x11-utils iproute2 imagemagick
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
