#!/usr/bin/env bash
# Cross-builds the Qt modules the program uses (Core, Gui, Widgets, Network, Test and the
# windows, offscreen and windowsvista plugins) for 64-bit Windows from Debian's own qt6-base
# source package, with mingw-w64 (posix threads) and the host tools of qt6-base-dev-tools,
# then Qt Svg against it (scripts/build_qt_svg_windows.sh, a cache folder of its own).
# The installed prefix is cached outside the clone, keyed by the Qt version and the options, so
# a second run only prints it. Prints the qtbase prefix on its last line of stdout.
#   BREVANTO_CACHE  cache folder (default: ${XDG_CACHE_HOME:-$HOME/.cache}/brevanto)
#   JOBS            build jobs (default: one per processor)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
jobs="$(build_jobs)"
cache="$(brevanto_cache)"
toolchain="$PWD/cmake/mingw-w64.cmake"

# The host tools (moc, rcc, uic) must be the very version being built.
version="$(installed_version qt6-base-dev-tools)"
upstream="${version%%+*}"
upstream="${upstream#*:}"

# Switches this source needs: the DFSG source lacks the wintab headers, so no tablet events;
# OpenGL stays on (dynamic) because the 6.4.2 windows plugin does not build without it. The
# modules the program does not use are left out.
options=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_concurrent=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_openssl=OFF
    -DFEATURE_jpeg=OFF
)
compiler="$(x86_64-w64-mingw32-g++-posix -dumpfullversion 2> /dev/null || true)"
if [ -z "$compiler" ]; then
    echo "$(basename "$0"): x86_64-w64-mingw32-g++-posix is missing (g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi
key="$(printf '%s\n' "$version" "$compiler" "${options[@]}" | cat - "$toolchain" | sha256sum | cut -c1-12)"
prefix="$cache/qt-$upstream-mingw-$key"
if [ -f "$prefix/.complete" ]; then
    scripts/build_qt_svg_windows.sh "$prefix" > /dev/null
    echo "$prefix"
    exit 0
fi

work="$cache/qt-$upstream-mingw-$key.work"
rm -rf "$work"
mkdir -p "$work"
start=$(date +%s)

echo "=== fetching qt6-base $version source" >&2
fetch_debian_source "$work" "qt6-base=$version"

echo "=== configuring qtbase for Windows" >&2
logged_step "$work/configure.log" cmake -S "$work/src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}"
echo "=== building qtbase for Windows (-j$jobs)" >&2
logged_step "$work/build.log" cmake --build "$work/build" -j"$jobs"
# Only a prefix with its .complete mark is used: an interrupted run starts again.
rm -rf "$prefix"
logged_step "$work/install.log" cmake --install "$work/build"
touch "$prefix/.complete"
rm -rf "$work"
echo "=== Qt $upstream for Windows built in $(($(date +%s) - start)) s: $prefix" >&2
scripts/build_qt_svg_windows.sh "$prefix" > /dev/null
echo "$prefix"
