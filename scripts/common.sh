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

# The folder the Windows build keeps what it makes once (Qt for Windows): BREVANTO_CACHE, else
# brevanto/ in the user's cache folder.
brevanto_cache() {
    echo "${BREVANTO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brevanto}"
}

# The installed version of a Debian package the script needs, or a message naming the script
# that installs it and status 1:
#   installed_version PACKAGE
installed_version() {
    local version
    version="$(dpkg-query -W -f '${Version}' "$1" 2> /dev/null || true)"
    if [ -z "$version" ]; then
        echo "$(basename "$0"): $1 is not installed (scripts/setup.sh)" >&2
        return 1
    fi
    echo "$version"
}

# Runs a long build step with its output in LOG; when the step fails, shows the log's last
# lines on stderr and ends the script:
#   logged_step LOG COMMAND [arguments...]
logged_step() {
    local log="$1"
    shift
    "$@" > "$log" 2>&1 && return 0
    tail -40 "$log" >&2
    exit 1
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

# Downloads and unpacks a Debian source package through a private apt state in WORK (one
# deb-src entry made from the machine's own Debian entry, lists under WORK), so neither the
# machine's sources nor its package lists change:
#   fetch_debian_source WORK PACKAGE[=VERSION] [SUITES]
# SUITES replaces the entry's own suites (e.g. a later release's). The source ends up unpacked
# in WORK/src; returns 1 when the archive does not have it.
fetch_debian_source() {
    local work="$1" package="$2" suites="${3:-}" machine_sources="" f
    for f in /etc/apt/sources.list.d/*.sources; do
        if grep -q '^URIs:.*/debian/*$' "$f" 2> /dev/null; then
            machine_sources="$f"
            break
        fi
    done
    if [ -z "$machine_sources" ]; then
        echo "$(basename "$0"): no Debian entry under /etc/apt/sources.list.d to derive deb-src from" >&2
        return 1
    fi
    rm -rf "$work/apt" "$work/src"
    mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/download"
    # The first stanza whose URIs end in /debian, with Types: deb-src.
    awk -v suites="$suites" 'BEGIN { RS = ""; ORS = "\n\n" }
         /URIs:[^\n]*\/debian\/*(\n|$)/ && !done {
             sub(/Types:[^\n]*/, "Types: deb-src")
             if (suites != "") sub(/Suites:[^\n]*/, "Suites: " suites)
             print; done = 1 }' "$machine_sources" > "$work/apt/src.sources"
    local apt_private=(
        -o "Dir::Etc::SourceList=$work/apt/src.sources"
        -o "Dir::Etc::SourceParts=-"
        -o "Dir::State::Lists=$work/apt/lists"
        -o "Dir::Cache=$work/apt/cache"
        -o "APT::Sandbox::User=root"
    )
    apt-get "${apt_private[@]}" -q update >&2 || return 1
    (cd "$work/apt/download" && apt-get "${apt_private[@]}" -q source --download-only "$package" >&2) ||
        return 1
    dpkg-source --no-check -x "$(ls "$work"/apt/download/*.dsc)" "$work/src" >&2
}
