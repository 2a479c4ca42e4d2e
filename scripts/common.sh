# shellcheck shell=bash
# Helpers the scripts share; sourced from the top of the repository, not run.

# How many jobs a build runs at once: JOBS when set, else one per processor.
build_jobs() {
    local jobs="${JOBS:-$(nproc)}"
    if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
        echo "$(basename "$0"): JOBS must be a positive whole number, not '$jobs'" >&2
        return 2
    fi
    echo "$jobs"
}

# Starts the election-server stand-in on a free port and waits until it listens:
#   start_standin WORK_DIR [stand-in options...]
# Sets STANDIN_PID and STANDIN_PORT; the stand-in's output goes to WORK_DIR/standin.log. The
# Port field takes 0 to 9999, so the system's own pick (above 32767) will not do: the search
# starts above the default port 8701, which a real server may be using. When the stand-in does
# not come up, says so with its output on stderr and returns 1.
STANDIN_PID=""
# shellcheck disable=SC2034 # read by the scripts that source this file
STANDIN_PORT=""
start_standin() {
    local work="$1"
    shift
    local from=8702 port _
    for _ in 1 2 3; do
        port="$(python3 - "$from" <<'EOF'
import socket
import sys

for port in range(int(sys.argv[1]), 10000):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
EOF
)"
        [ -n "$port" ] || break
        rm -f "$work/standin.port"
        python3 tools/di_server_standin.py --port "$port" --ready-file "$work/standin.port" "$@" \
            > "$work/standin.log" 2>&1 &
        STANDIN_PID=$!
        for _ in $(seq 50); do
            if [ -s "$work/standin.port" ]; then
                # shellcheck disable=SC2034
                STANDIN_PORT="$port"
                return 0
            fi
            kill -0 "$STANDIN_PID" 2> /dev/null || break
            sleep 0.1
        done
        # Another program took the port in the meantime, or the stand-in is stuck: next port.
        stop_standin
        from=$((port + 1))
    done
    echo "$(basename "$0"): the election-server stand-in did not come up on 127.0.0.1" >&2
    [ -f "$work/standin.log" ] && sed 's/^/  stand-in: /' "$work/standin.log" >&2
    return 1
}

# Ends the stand-in started by start_standin, if it still runs; its summary line is printed at
# the end of its log.
stop_standin() {
    if [ -n "$STANDIN_PID" ]; then
        kill "$STANDIN_PID" 2> /dev/null || true
        wait "$STANDIN_PID" 2> /dev/null || true
        STANDIN_PID=""
    fi
}
