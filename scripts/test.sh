#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs every test under the offscreen platform, then
# the quality gates: the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer, the
# event-log, code-page, trace and whole-file read tests under ThreadSanitizer, clang-format,
# clang-tidy, clazy's level-1 checks and cppcheck, the benchmarks built and each run once on a
# small size, a two-minute chaos soak against a misbehaving server beside short fault
# scenarios, and each fuzz target for a short budget; then the Windows gate (scripts/windows.sh
# --test: the cross-build, the suite, an end-to-end run and the installer under Wine).
# `--quick` runs the tests only.
# BREVANTO_SOAK_SCENARIOS picks the soak's scenarios (default: quick) and BREVANTO_SOAK_REQUIRED
# the ones whose failure fails the gate (default: all of them); the rest print their line only.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
export QT_QPA_PLATFORM=offscreen
# JOBS limits the builds' and the tests' parallelism (default: one per processor).
jobs="${JOBS:-$(nproc)}"

if ((quick)); then
    scripts/setup.sh
else
    scripts/setup.sh clang clang-format clang-tidy clazy cppcheck libclang-rt-14-dev e2fsprogs \
        xvfb xauth xdotool imagemagick fonts-dejavu-extra libspdlog-dev \
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 nsis dpkg-dev zip
fi

echo "=== tests"
(cd build && ctest --output-on-failure -j"$jobs")
((quick)) && exit 0

echo "=== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan-ubsan
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs")

echo "=== event-log, code-page, trace and whole-file read tests under ThreadSanitizer"
# The tsan presets (CMakePresets.json) name the tests and the options.
cmake --preset tsan
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"
# One row of the line-list test is enough for its threads (the whole test takes minutes here).
(cd build-tsan &&
    export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$PWD/../tests/tsan.supp" &&
    tests/tst_text_lines "readFileFindsTheSameLines:CR LF split by a part's beginning")

echo "=== clang-format"
scripts/format.sh --check

echo "=== clang-tidy"
tidy_log="$(mktemp)"
run-clang-tidy -p build -quiet -j "$jobs" "$PWD/(src|tests|tools|bench)/.*\.cpp$" > "$tidy_log" 2>&1 || true
if grep -q 'warning:\|error:' "$tidy_log"; then
    grep -A4 'warning:\|error:' "$tidy_log"
    echo "clang-tidy found problems"
    exit 1
fi
echo "clang-tidy: clean"

echo "=== clazy (level 1)"
# A finding that stays is justified where it is, by a clazy:exclude comment.
clazy_log="$(mktemp)"
# The Windows files (*_win.cpp) are in the windows preset's build only, not in build/.
find src -name '*.cpp' ! -name '*_win.cpp' -print0 |
    xargs -0 -n 8 -P "$jobs" clazy-standalone -p build --checks=level1 > "$clazy_log" 2>&1 || true
if grep -q 'warning:\|error:' "$clazy_log"; then
    grep -A3 'warning:\|error:' "$clazy_log"
    echo "clazy found problems"
    exit 1
fi
echo "clazy: clean"

echo "=== cppcheck"
cppcheck --enable=warning,performance,portability --inline-suppr --quiet --std=c++17 \
    --library=qt -I src --suppress=missingIncludeSystem --error-exitcode=1 src tools tests bench
echo "cppcheck: clean"

echo "=== benchmarks: built, and each run once on a small size"
cmake --preset bench
cmake --build build-bench -j"$jobs"
# Smoke runs only: each ends by itself in seconds, and a hang fails the gate. Figures come from
# full runs by hand (bench/README.md). bench_limit_peers is the harness and the limit peers the
# others start; it has no smoke run of its own.
(cd build-bench && for run in \
    "bench_retention --files 200 --rounds 1" \
    "bench_playlist_load --lines 2000 --rounds 1" \
    "bench_eventlog --lines 2000 --files 50 --rounds 1" \
    "bench_wait_cpu --rounds 1" \
    "bench_play_stall --lines 2000 --rounds 1" \
    "bench_report --ticks 200 --rounds 1" \
    "bench_trace --ticks 200 --rounds 1" \
    "bench_playlist_window --lines 2000 --ticks 5 --interval-ms 50 --rounds 1" \
    "bench_ticks --ticks 3 --interval-ms 300" \
    "bench_replay --lines 10 --speed 50" \
    "bench_startup --program Brevanto_DI --rounds 1 --platform offscreen" \
    "bench_ack_turnaround --acks 1 --interval 3 --program Brevanto_DI" \
    "bench_long_send --mb 2" \
    "bench_gui_ticks --ticks 3 --mode both"; do
    read -r name args <<< "$run"
    # shellcheck disable=SC2086 # the arguments are split on purpose
    if ! timeout 120 "bench/$name" $args > "bench/$name.smoke.txt" 2>&1; then
        echo "$name failed or did not end; its output:"
        cat "bench/$name.smoke.txt"
        exit 1
    fi
    echo "$name: ok"
done)

echo "=== chaos soak (short)"
# The program reconnects only at its watchdog's look, a minute after a drop: the cycle's two
# side-by-side legs need 110 s to meet each phase with a connection.
python3 tools/chaos_soak.py --binary build/Brevanto_DI --duration 110 --phase-seconds 6 \
    --scenarios "${BREVANTO_SOAK_SCENARIOS:-quick}" --required "${BREVANTO_SOAK_REQUIRED:-quick}" \
    --jobs 4 --fault-seconds 20 --json build/chaos_soak.json

echo "=== Debian package: lintian, appstreamcli, desktop-file-validate, install and man page"
JOBS="$jobs" scripts/check_package.sh

if [ -x scripts/fuzz.sh ]; then
    echo "=== fuzz targets"
    # On fewer than four processors the whole run, with Qt for Windows built for the first
    # time, comes near 90 minutes: the fuzzers then get half their time (13 targets, 6.5 min).
    fuzz_seconds=60
    (($(nproc) < 4)) && fuzz_seconds=30
    scripts/fuzz.sh "${BREVANTO_FUZZ_SECONDS:-$fuzz_seconds}"
fi
echo "=== Windows: Qt for Windows (built once, then cached), the cross-build, the suite, an end-to-end run and the installer under Wine"
JOBS="$jobs" scripts/windows.sh --test
echo "=== all gates passed"
