#!/usr/bin/env bash
# Regenerates docs/screenshots/{main_window,properties,about,playlist_window}.png: the built program plays the
# sample list against the loopback stand-in on a virtual X server (Xvfb).
#
#   scripts/screenshots.sh                    # 100 %, into docs/screenshots
#   scripts/screenshots.sh --scale 2 DIR      # 200 % (QT_SCALE_FACTOR=2), for checking by eye
#
# BREVANTO_BINARY picks another build (default build/Brevanto_DI).
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1
if [ "${1:-}" = "--scale" ]; then
    scale="$2"
    shift 2
fi
out="${1:-docs/screenshots}"
binary="${BREVANTO_BINARY:-build/Brevanto_DI}"

for tool in xvfb-run xdotool import convert python3; do
    command -v "$tool" > /dev/null || { echo "screenshots: $tool is missing (packages xvfb xauth xdotool imagemagick)" >&2; exit 1; }
done
if [ ! -x "$binary" ]; then
    cmake --build "$(dirname "$binary")" --target Brevanto_DI
fi

source scripts/common.sh
work="$(mktemp -d)"
cleanup() {
    stop_standin
    rm -rf "$work"
}
trap cleanup EXIT
start_standin "$work" --ack-spacing 100 --duration 120 || exit 1
port="$STANDIN_PORT"

python3 tests/gui/take_screenshots.py --binary "$binary" --port "$port" --out "$out" --scale "$scale"
ls -l "$out"/main_window.png "$out"/properties.png "$out"/about.png "$out"/playlist_window.png
