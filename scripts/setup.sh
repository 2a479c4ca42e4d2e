#!/usr/bin/env bash
# Installs the Debian packages the build needs (plus any named as arguments), then configures
# and builds into build/. JOBS limits how many compile jobs run at once (default: one per
# processor); the first build takes about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
jobs="$(build_jobs)"

# qt6-svg-dev brings the plugins that draw the SVG icons; libxml2-utils the xmllint that the
# tests hold the JUnit file to docs/junit.xsd with.
scripts/install_packages.sh cmake ninja-build g++ qt6-base-dev qt6-svg-dev libicu-dev python3 \
    fonts-dejavu-core libxml2-utils "$@"

cmake --preset dev
cmake --build build -j"$jobs"
