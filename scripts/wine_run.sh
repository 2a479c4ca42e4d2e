#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine: ctest's cross-compiling emulator for the
# windows preset, and the end-to-end and installer checks of scripts/windows.sh.
#   wine_run.sh PROGRAM.exe [arguments...]
# The Wine prefix is private (WINEPREFIX, default: build-windows/wine beside this build), Wine's
# own chatter is off, and Qt's DLLs are found through WINEPATH (BREVANTO_QT_WINDOWS/bin). A
# QtTest program's console output does not reliably reach a Linux terminal under Wine, so a
# tst_*.exe writes its results to a file with -o, which is then printed; its exit status is
# kept.
set -uo pipefail
program="$1"
shift
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build-windows/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -n "${BREVANTO_QT_WINDOWS:-}" ]; then
    export WINEPATH="$(winepath -w "$BREVANTO_QT_WINDOWS/bin" 2> /dev/null)${WINEPATH:+;$WINEPATH}"
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    # Two tests starting at once must not both make the prefix.
    flock "$WINEPREFIX/.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wineboot -i' > /dev/null 2>&1
fi
name="$(basename "$program")"
case "$name" in
tst_*.exe)
    results="$(mktemp "${TMPDIR:-/tmp}/${name%.exe}.XXXXXX.txt")"
    wine "$program" "$@" -o "$(winepath -w "$results" 2> /dev/null)",txt > /dev/null 2> "$results.stderr"
    status=$?
    cat "$results"
    grep -v -e '^[0-9a-f]*:err:' -e 'ntlm_auth' -e 'multiarch' "$results.stderr" >&2 || true
    rm -f "$results" "$results.stderr"
    exit "$status"
    ;;
*)
    exec wine "$program" "$@"
    ;;
esac
