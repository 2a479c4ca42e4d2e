#!/usr/bin/env bash
# Sets up, then plays a sample play list against the election-server stand-in for a while
# and shows what the server received and what the event log recorded.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

seconds="${BREVANTO_RUN_SECONDS:-20}"
app_dir="build"
playlist="$app_dir/_Election_Playlist.txt"
if [ ! -f "$playlist" ]; then
    cp tools/sample_playlist.txt "$playlist"
    echo "Wrote a sample play list to $playlist"
fi
if [ ! -f "$app_dir/Brevanto_DI.ini" ]; then
    # Acknowledgement mode on, 3 s between lines, the stand-in's port.
    printf '[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=8701\r\nEnable=1\r\n[PlayList]\r\nInterval=3\r\nWaitACK=1\r\n' \
        > "$app_dir/Brevanto_DI.ini"
    echo "Wrote settings to $app_dir/Brevanto_DI.ini"
fi

received="$(mktemp)"
python3 tools/di_server_standin.py --port 8701 --ack-spacing 100 --duration $((seconds + 5)) > "$received" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$received"' EXIT
sleep 0.5

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "No display: running offscreen for $seconds s"
fi
"$app_dir/Brevanto_DI" --play --quit-after "$seconds"

kill $server 2>/dev/null || true
wait $server 2>/dev/null || true
echo
echo "=== What the server stand-in received ==="
cat "$received"
log="$app_dir/EventLog/EventLog$(date +%Y_%m_%d).txt"
echo
echo "=== Event log: $log (last 40 lines; the file is windows-1252, shown here as UTF-8) ==="
tail -n 40 "$log" | tr -d '\r' | iconv -c -f WINDOWS-1252 -t UTF-8
