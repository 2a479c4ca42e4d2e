#!/usr/bin/env bash
# Installs the Debian packages the build needs (plus any named as arguments), then configures
# and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

# qt6-svg-dev brings the plugins that draw the SVG icons.
packages=(cmake ninja-build g++ qt6-base-dev qt6-svg-dev libicu-dev python3 fonts-dejavu-core "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVANTO_BENCH=OFF
cmake --build build -j"$(nproc)"
