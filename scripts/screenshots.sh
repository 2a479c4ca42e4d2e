#!/usr/bin/env bash
# Regenerates docs/screenshots/{main_window,properties,about,playlist_window}.png: the built program plays the
# sample list against the loopback stand-in on a virtual X server (Xvfb).
#
#   scripts/screenshots.sh                    # 100 %, into docs/screenshots
#   scripts/screenshots.sh --scale 2 DIR      # 200 % (QT_SCALE_FACTOR=2), for checking by eye
#
#   scripts/screenshots.sh --windows          # the Windows build under Wine (windows-*.png)
#
# BREVANTO_BINARY picks another build (default build/Brevanto_DI; with --windows the deployed
# build-windows/Brevanto_DI/Brevanto_DI.exe, which scripts/windows.sh lays out).
set -euo pipefail
cd "$(dirname "$0")/.."

scale=1
names_prefix=""
default_binary=build/Brevanto_DI
if [ "${1:-}" = "--windows" ]; then
    names_prefix="windows-"
    default_binary=build-windows/Brevanto_DI/Brevanto_DI.exe
    shift
fi
if [ "${1:-}" = "--scale" ]; then
    scale="$2"
    shift 2
fi
out="${1:-docs/screenshots}"
binary="${BREVANTO_BINARY:-$default_binary}"

for tool in xvfb-run xdotool import convert python3; do
    command -v "$tool" > /dev/null || { echo "screenshots: $tool is missing (packages xvfb xauth xdotool imagemagick)" >&2; exit 1; }
done
if [ -n "$names_prefix" ]; then
    [ -f "$binary" ] || scripts/windows.sh
elif [ ! -x "$binary" ]; then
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

python3 tests/gui/take_screenshots.py --binary "$binary" --port "$port" --out "$out" --scale "$scale" \
    --names-prefix "$names_prefix"
for name in main_window properties about playlist_window; do
    ls -l "$out/$names_prefix$name.png"
done
