#!/usr/bin/env bash
# The Windows checks under Wine, after scripts/windows.sh --test has built everything:
#   1. the cross-built test suite (ctest with Wine as the emulator, offscreen);
#   2. a list played from the deployed Brevanto_DI.exe to the stand-in on 127.0.0.1, the bytes
#      the stand-in received compared with those from the Linux build for the same list
#      (characters windows-1252 lacks included); then, with no display at all, a --play run and
#      a run with its window, each of which must end on --quit-after;
#   3. the installer: silent install, the installed copy run once, silent uninstall.
# Each Wine run uses a private prefix under build-windows/; nothing of the user's is touched.
#   windows_test.sh VERSION
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
version="$1"
jobs="$(build_jobs)"
export WINEDEBUG=-all
# No offer to install Wine's .NET and HTML engines: the dialog would wait for a click.
export WINEDLLOVERRIDES="mscoree,mshtml="
# A fresh private prefix, made before anything runs in it.
new_prefix() {
    export WINEPREFIX="$1"
    rm -rf "$WINEPREFIX"
    wineboot -i > /dev/null 2>&1
    wineserver -w
}
root="$PWD"
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    stop_standin
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# One virtual display of our own for the window's runs; the server picks a free display number
# itself, so a display of someone else's is never used by mistake (without one Wine cannot make
# the window, and the program would wait for it).
start_display() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        if [ -s "$work/display" ]; then
            export DISPLAY=":$(cat "$work/display")"
            return 0
        fi
        sleep 0.1
    done
    echo "windows: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    return 1
}

echo "=== Windows test suite under Wine"
rm -rf build-windows/wine
# A timing test that fails once under the machine's load gets one more run, as on Linux.
(cd build-windows && QT_QPA_PLATFORM=offscreen ctest -j"$(((jobs + 1) / 2))" --output-on-failure \
    --timeout 300 --repeat until-pass:2) ||
    { echo "windows: the test suite failed under Wine" >&2; exit 1; }

echo "=== end to end: the same list from the Linux and the Windows build"
if [ ! -x build/Brevanto_DI ]; then
    cmake --preset dev > /dev/null
    cmake --build build -j"$jobs" --target Brevanto_DI
fi
# A UTF-8 list (with its mark) whose lines hold characters the code page has and lacks.
{
    printf '\xef\xbb\xbf'
    printf '%s\r\n' \
        '1,2026,GEN,Łódź Ärztekammer,€ 12,naïve,ß' \
        '7,2026,GEN,日本 Ωmega,Alvarez (DEM),48211,😀' \
        '3,2026,GEN,Senate,“quoted” – dash,Okafor,12044' \
        '8,2026,GEN,Governor,Ŝtatewide ǅ,1204433'
} > "$work/list.txt"
# Plays the list once from a copy of the program in a folder of its own and leaves what the
# stand-in received in $work/$1.bytes.
play() {
    local name="$1"
    shift
    local folder="$work/$name"
    start_standin "$work" --out "$work/$name.bytes" --duration 60 || return 1
    cp "$work/list.txt" "$folder/_Election_Playlist.txt"
    printf '[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=%s\r\nEnable=1\r\n[PlayList]\r\nInterval=3\r\nWaitACK=0\r\n' \
        "$STANDIN_PORT" > "$folder/Brevanto_DI.ini"
    (cd "$folder" && timeout 120 "$@" --play --quit-after 11) > "$work/$name.log" 2>&1 || {
        echo "windows: the $name run failed:" >&2
        sed 's/^/  /' "$work/$name.log" >&2
        return 1
    }
    stop_standin
}
mkdir -p "$work/linux"
cp build/Brevanto_DI "$work/linux/"
QT_QPA_PLATFORM=offscreen play linux ./Brevanto_DI
cp -r build-windows/Brevanto_DI "$work/windows"
new_prefix "$root/build-windows/wine-e2e"
start_display
play windows wine ./Brevanto_DI.exe
wineserver -w
python3 - "$work/linux.bytes" "$work/windows.bytes" <<'PY'
import os
import sys

linux, windows = (open(p, "rb").read() if os.path.exists(p) else b"" for p in sys.argv[1:])
# The two runs may end a tick apart: what both sent must match byte for byte and hold every
# line of the list.
shorter = min(len(linux), len(windows))
if linux[:shorter] != windows[:shorter]:
    at = next(i for i in range(shorter) if linux[i] != windows[i])
    sys.exit("windows: the bytes differ from the Linux build's at offset %d:\n  linux:   %r\n"
             "  windows: %r" % (at, linux[at:at + 40], windows[at:at + 40]))
common = linux[:shorter]
for start in (b"1,2026,", b"7,2026,", b"3,2026,", b"8,2026,"):
    if start not in common:
        sys.exit("windows: the line %r is not among the %d bytes both sent (linux %d, windows %d)"
                 % (start, shorter, len(linux), len(windows)))
print("end to end: %d bytes identical (linux sent %d, windows %d)" % (shorter, len(linux), len(windows)))
print("  %r" % common[:200])
PY

echo "=== no display: the runs end on --quit-after as on Linux"
# Without a display Wine makes no window for the program. A --play run then goes without one
# and plays; a run that makes its window all the same (no --play) cannot show it, and must end
# when its time is up all the same. Each run is bounded: one that hangs fails here.
wineserver -w
start_standin "$work" --out "$work/no-display.bytes" --duration 60
printf '[Brevanto_DI_Server]\r\nIP=127.0.0.1\r\nPort=%s\r\nEnable=1\r\n[PlayList]\r\nInterval=1\r\nWaitACK=0\r\n' \
    "$STANDIN_PORT" > "$work/windows/Brevanto_DI.ini"
for arguments in "--play --quit-after 4" "--quit-after 3"; do
    status=0
    # shellcheck disable=SC2086 # the arguments are split on purpose
    (cd "$work/windows" && env -u DISPLAY timeout 60 wine ./Brevanto_DI.exe $arguments) \
        > "$work/no-display.log" 2>&1 || status=$?
    wineserver -k 2> /dev/null || true
    if [ "$status" = 124 ]; then
        echo "windows: Brevanto_DI.exe $arguments without a display did not end within 60 s" >&2
        exit 1
    elif [ "$status" != 0 ]; then
        echo "windows: Brevanto_DI.exe $arguments without a display ended with $status:" >&2
        sed 's/^/  /' "$work/no-display.log" >&2
        exit 1
    fi
done
stop_standin
grep -q '1,2026,' "$work/no-display.bytes" ||
    { echo "windows: the --play run without a display sent nothing" >&2; exit 1; }
echo "no display: --play and the window's run both ended on --quit-after"

echo "=== installer round trip under Wine"
new_prefix "$root/build-windows/wine-install"
setup="build-windows/Brevanto_DI-$version-setup.exe"
wine "$setup" /S
wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/Brevanto DI"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevanto_DI'
check() {
    if ! eval "$1"; then
        echo "windows: installer round trip: $2" >&2
        exit 1
    fi
}
check '[ -f "$installed/Brevanto_DI.exe" ] && [ -f "$installed/platforms/qwindows.dll" ]' \
    "the program is not under Program Files"
check '[ -f "$installed/Qt6Svg.dll" ] && [ -f "$installed/imageformats/qsvg.dll" ] &&
       [ -f "$installed/iconengines/qsvgicon.dll" ]' "the installer left out Qt Svg (the icons)"
check 'find "$WINEPREFIX/drive_c" -name "Brevanto DI.lnk" | grep -q "Start Menu"' \
    "no Start-menu entry"
check 'wine reg query "$uninstall_key" /v UninstallString > /dev/null 2>&1' \
    "no entry in Add/Remove Programs"
before="$(cd "$installed" && find . | sort)"
timeout 120 wine "C:\\Program Files\\Brevanto DI\\Brevanto_DI.exe" --quit-after 3 > "$work/installed.log" 2>&1 ||
    { sed 's/^/  /' "$work/installed.log" >&2; check false "the installed copy did not run"; }
wineserver -w
user_folder="$(find "$WINEPREFIX/drive_c/users" -path '*AppData/Local/Brevanto_DI/Brevanto_DI' -type d | head -1)"
check '[ -n "$user_folder" ] && [ -n "$(ls -A "$user_folder")" ]' \
    "the installed copy kept nothing in %LOCALAPPDATA%"
check '[ "$before" = "$(cd "$installed" && find . | sort)" ]' \
    "the installed copy wrote beside itself"
wine "C:\\Program Files\\Brevanto DI\\Uninstall.exe" /S
wineserver -w
# The uninstaller runs from a copy of itself that ends after the original.
for _ in $(seq 50); do
    [ -e "$installed" ] || break
    sleep 0.2
done
check '[ ! -e "$installed" ]' "the uninstaller left $(cd "$installed" 2> /dev/null && find . | tr '\n' ' ')"
check '! wine reg query "$uninstall_key" > /dev/null 2>&1' "the Add/Remove Programs entry stayed"
check '! find "$WINEPREFIX/drive_c" -name "Brevanto DI.lnk" | grep -q .' "the Start-menu entry stayed"
check '[ -n "$(ls -A "$user_folder")" ]' "the uninstaller removed the user's own files"
echo "installer: installed, ran once (its files in ${user_folder#"$WINEPREFIX/"}), uninstalled; the user's files stayed"
