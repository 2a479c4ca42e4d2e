#!/usr/bin/env bash
# Builds the Windows program on this Linux machine and packages it:
#   build-windows/Brevanto_DI/                         the folder that runs on Windows as it is
#   build-windows/Brevanto_DI-<version>-windows.zip    that folder, portable
#   build-windows/Brevanto_DI-<version>-setup.exe      the installer (NSIS)
# Qt for Windows comes from scripts/build_qt_windows.sh and scripts/build_qt_svg_windows.sh
# (built once, then cached).
# `--test` also builds the test suite and runs it under Wine, plays a list from the .exe under
# Wine to the stand-in and compares the bytes with the Linux build's, and installs, runs and
# uninstalls the installer under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
jobs="$(build_jobs)"
test=0
[ "${1:-}" = "--test" ] && test=1

qt="$(scripts/build_qt_windows.sh | tail -1)"
svg="$(scripts/build_qt_svg_windows.sh "$qt" | tail -1)"
export BREVANTO_QT_WINDOWS="$qt" BREVANTO_QT_SVG_WINDOWS="$svg"
cmake --preset windows > /dev/null
if ((test)); then
    cmake --build build-windows -j"$jobs"
else
    cmake --build build-windows -j"$jobs" --target Brevanto_DI
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)"

# --- the folder: the program, the DLLs it loads (found by walking the imports), the plugins
deploy="build-windows/Brevanto_DI"
rm -rf "$deploy"
mkdir -p "$deploy/platforms" "$deploy/styles" "$deploy/imageformats" "$deploy/iconengines"
dll_folders=("$qt/bin" "$svg/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
    dll_folders+=("$(dirname "$(readlink -f "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")")")")
done
# Copies the DLLs that file imports from Qt and MinGW into the folder, and theirs in turn; the
# system's own DLLs are left to the system.
copy_imports() {
    local name folder found
    for name in $(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
        [ -e "$deploy/$name" ] && continue
        found=""
        for folder in "${dll_folders[@]}"; do
            if [ -f "$folder/$name" ]; then
                found="$folder/$name"
                break
            fi
        done
        [ -n "$found" ] || continue
        cp "$found" "$deploy/$name"
        copy_imports "$deploy/$name"
    done
}
cp build-windows/Brevanto_DI.exe "$deploy/"
cp "$qt/plugins/platforms/qwindows.dll" "$deploy/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$deploy/styles/"
# The icons are SVG: Qt Svg's image reader and icon engine draw them.
cp "$svg/plugins/imageformats/qsvg.dll" "$deploy/imageformats/"
cp "$svg/plugins/iconengines/qsvgicon.dll" "$deploy/iconengines/"
for file in "$deploy/Brevanto_DI.exe" "$deploy"/*/*.dll; do
    copy_imports "$file"
done
x86_64-w64-mingw32-strip "$deploy"/*.exe "$deploy"/*.dll "$deploy"/*/*.dll
# The sample list with Windows line ends, to copy to _Election_Playlist.txt.
sed 's/\r*$/\r/' tools/sample_playlist.txt > "$deploy/sample_playlist.txt"

zip_file="build-windows/Brevanto_DI-$version-windows.zip"
rm -f "$zip_file"
(cd build-windows && zip -qr9 "$(basename "$zip_file")" Brevanto_DI)

# --- the installer; the uninstaller removes exactly the files listed here
file_list="build-windows/installer_files.nsh"
{
    (cd "$deploy" && find . -type f | sort)
    (cd "$deploy" && find . -mindepth 1 -type d | sort -r | sed 's|$|/|')
} | sed 's|^\./||; s|/|\\|g' |
    sed 's|^\(.*\)\\$|    RMDir "$INSTDIR\\\1"|; t; s|.*|    Delete "$INSTDIR\\&"|' > "$file_list"
setup="build-windows/Brevanto_DI-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSOURCE="$PWD/$deploy" -DOUTFILE="$PWD/$setup" \
    -DFILELIST="$PWD/$file_list" packaging/windows/installer.nsi
echo "Windows folder: $deploy"
echo "Portable zip:   $zip_file ($(du -h "$zip_file" | cut -f1))"
echo "Installer:      $setup ($(du -h "$setup" | cut -f1))"
((test)) || exit 0
exec scripts/windows_test.sh "$version"
