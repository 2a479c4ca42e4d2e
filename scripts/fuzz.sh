#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz (clang), replays the saved crash inputs in
# fuzz/regressions/<target>/ and fuzzes each target for a fixed time on a copy of its seed
# corpus. Exits non-zero when any target fails. Crash inputs found stay in build-fuzz/fuzz-run/.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "usage: $0 [seconds per target]" >&2
    exit 2
fi
targets=(fuzz_ini_file fuzz_playlist_decode fuzz_comma_text fuzz_integer_text fuzz_follow_up fuzz_utf7
         fuzz_received_piece fuzz_command_line fuzz_playlist_check fuzz_event_log_writer
         fuzz_log_mask fuzz_run_report fuzz_status_lines)

scripts/install_packages.sh cmake ninja-build g++ clang libclang-rt-14-dev qt6-base-dev libicu-dev

cmake --preset fuzz
cmake --build build-fuzz --target "${targets[@]}"

# A fresh work folder each time: the checked-in corpus is only ever read.
work=build-fuzz/fuzz-run
rm -rf "$work"
failed=()
for t in "${targets[@]}"; do
    bin=build-fuzz/fuzz/$t
    mkdir -p "$work/$t/corpus" "$work/$t/crashes"
    cp -R "fuzz/corpus/$t/." "$work/$t/corpus/"

    mapfile -t saved < <(find "fuzz/regressions/$t" -type f 2>/dev/null | sort)
    if ((${#saved[@]})); then
        if ! "$bin" -timeout=10 "${saved[@]}" >"$work/$t/regressions.log" 2>&1; then
            echo "$t: a saved crash input still fails, see $work/$t/regressions.log"
            failed+=("$t")
            continue
        fi
    fi

    if "$bin" "$work/$t/corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/$t/crashes/" >"$work/$t/fuzz.log" 2>&1; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/fuzz.log" | grep -o '[0-9]*$' || true)
        cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/$t/fuzz.log" | tail -1 || true)
        echo "$t: ok, ${runs:-?} runs, ${cov:-no coverage line}"
    else
        echo "$t: FAILED, see $work/$t/fuzz.log; crash inputs in $work/$t/crashes/"
        failed+=("$t")
    fi
done

if ((${#failed[@]})); then
    echo "failing targets: ${failed[*]}"
    exit 1
fi
echo "all fuzz targets passed"
