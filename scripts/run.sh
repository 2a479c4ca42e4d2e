#!/usr/bin/env bash
# Sets up, then plays a sample play list against the election-server stand-in for a while
# and shows what the server received and what the event log recorded. The stand-in gets a free
# port of its own, so a server already listening on 8701 is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/setup.sh

seconds="${BREVANTO_RUN_SECONDS:-20}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "run: BREVANTO_RUN_SECONDS must be a positive whole number of seconds, not '$seconds'" >&2
    exit 2
fi
app_dir="build"
playlist="$app_dir/_Election_Playlist.txt"
ini="$app_dir/Brevanto_DI.ini"
if [ ! -f "$playlist" ]; then
    cp tools/sample_playlist.txt "$playlist"
    echo "Wrote a sample play list to $playlist"
fi

work="$(mktemp -d)"
cleanup() {
    stop_standin
    rm -rf "$work"
}
trap cleanup EXIT
start_standin "$work" --ack-spacing 100 --duration $((seconds + 5)) || exit 1

# Points the settings at the stand-in; every other key and line stays as it is.
[ -f "$ini" ] || echo "Writing settings to $ini (acknowledgement mode on, 3 s between lines)"
python3 - "$ini" "$STANDIN_PORT" <<'EOF'
import sys

path, port = sys.argv[1], sys.argv[2]
wanted = {"ip": ("IP", "127.0.0.1"), "port": ("Port", port), "enable": ("Enable", "1")}
try:
    with open(path, "rb") as f:
        # Only ASCII keys are touched; latin-1 gives every other byte back as it was.
        lines = f.read().decode("latin-1").splitlines(keepends=True)
except FileNotFoundError:
    # Acknowledgement mode on, 3 s between lines.
    lines = ["[Brevanto_DI_Server]\r\n", "[PlayList]\r\n", "Interval=3\r\n", "WaitACK=1\r\n"]
out, section, found = [], None, set()


def add_missing():
    if out and not out[-1].endswith(("\n", "\r")):
        out[-1] += "\r\n"
    out.extend("%s=%s\r\n" % wanted[k] for k in wanted if k not in found)
    found.update(wanted)


for line in lines:
    text = line.strip()
    if text.startswith("[") and text.endswith("]"):
        if section == "brevanto_di_server":
            add_missing()
        section = text[1:-1].strip().lower()
    elif section == "brevanto_di_server" and "=" in text:
        key = text.split("=", 1)[0].strip().lower()
        if key in wanted and key not in found:
            found.add(key)
            line = line[:line.index("=") + 1] + wanted[key][1] + "\r\n"
    out.append(line)
if section == "brevanto_di_server":
    add_missing()
if len(found) < len(wanted):
    if out and not out[-1].endswith(("\n", "\r")):
        out[-1] += "\r\n"
    out.append("[Brevanto_DI_Server]\r\n")
    add_missing()
with open(path, "wb") as f:
    f.write("".join(out).encode("latin-1"))
EOF
echo "The stand-in listens on 127.0.0.1:$STANDIN_PORT; $ini points there"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "No display: running offscreen for $seconds s"
fi
status=0
"$app_dir/Brevanto_DI" --play --quit-after "$seconds" || status=$?

stop_standin
echo
echo "=== What the server stand-in received ==="
cat "$work/standin.log"
log="$app_dir/EventLog/EventLog$(date +%Y_%m_%d).txt"
echo
echo "=== Event log: $log (last 40 lines; the file is windows-1252, shown here as UTF-8) ==="
if [ -f "$log" ]; then
    tail -n 40 "$log" | tr -d '\r' | iconv -c -f WINDOWS-1252 -t UTF-8
else
    echo "(none yet)"
fi

if ((status != 0)); then
    echo "FAILED: Brevanto_DI ended with exit status $status" >&2
    exit "$status"
fi
# The last line is the verdict: what the server side got, or why the run failed.
commands="$(grep -cE ' piece [0-9]+ \(' "$work/standin.log" || true)"
if ((commands == 0)); then
    echo "FAILED: the stand-in received nothing from Brevanto_DI (see the event log above)" >&2
    exit 1
fi
echo "OK: the stand-in received $commands commands"
