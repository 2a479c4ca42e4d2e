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
# Qt's prefix as the windows preset was configured with, when the caller does not say.
if [ -z "${BREVANTO_QT_WINDOWS:-}" ] && [ -f "$root/build-windows/CMakeCache.txt" ]; then
    BREVANTO_QT_WINDOWS="$(sed -n 's/^BREVANTO_QT_WINDOWS:PATH=//p' "$root/build-windows/CMakeCache.txt")"
fi
if [ -z "${BREVANTO_QT_SVG_WINDOWS:-}" ] && [ -f "$root/build-windows/CMakeCache.txt" ]; then
    BREVANTO_QT_SVG_WINDOWS="$(sed -n 's/^BREVANTO_QT_SVG_WINDOWS:PATH=//p' "$root/build-windows/CMakeCache.txt")"
fi
# The MinGW runtime DLLs and Qt's, for programs run from the build folder (the deployed folder
# carries its own).
dll_folders=()
for dll in libstdc++-6.dll libwinpthread-1.dll; do
    dll_folders+=("$(dirname "$(readlink -f "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")")")")
done
[ -n "${BREVANTO_QT_WINDOWS:-}" ] && dll_folders+=("$BREVANTO_QT_WINDOWS/bin")
[ -n "${BREVANTO_QT_SVG_WINDOWS:-}" ] && dll_folders+=("$BREVANTO_QT_SVG_WINDOWS/bin")
for folder in "${dll_folders[@]}"; do
    WINEPATH="${WINEPATH:+$WINEPATH;}Z:$folder"
done
export WINEPATH
# Wine keeps the Unix QT_* variables from Windows programs and passes WINEQT_* on as QT_*.
while IFS='=' read -r variable _; do
    export "WINE$variable=${!variable}"
done < <(env | grep '^QT_[A-Z_]*=' || true)
# Qt finds qtbase's plug-ins beside its DLLs; Qt Svg's (the icons) live in a prefix of their own.
if [ -n "${BREVANTO_QT_SVG_WINDOWS:-}" ]; then
    export WINEQT_PLUGIN_PATH="Z:$BREVANTO_QT_SVG_WINDOWS/plugins"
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
