#!/usr/bin/env bash
# Regenerates docs/screenshots/{main_window,properties,about}.png: the built program plays the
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

work="$(mktemp -d)"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2> /dev/null || true
        wait "$server" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The Port field takes 0 to 9999, so the system's free-port pick (above 32767) will not do.
port="$(python3 -c '
import socket
for port in range(8702, 9000):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
')"
python3 tools/di_server_standin.py --port "$port" --ready-file "$work/port" --ack-spacing 100 \
    --duration 120 > "$work/standin.log" 2>&1 &
server=$!
for _ in $(seq 50); do
    [ -s "$work/port" ] && break
    sleep 0.1
done
[ -s "$work/port" ] || { echo "screenshots: the stand-in did not start" >&2; cat "$work/standin.log" >&2; exit 1; }

python3 tests/gui/take_screenshots.py --binary "$binary" --port "$port" --out "$out" --scale "$scale"
ls -l "$out"/main_window.png "$out"/properties.png "$out"/about.png
