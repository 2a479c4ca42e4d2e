#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs every test under the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
