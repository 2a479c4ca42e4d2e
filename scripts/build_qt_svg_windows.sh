#!/usr/bin/env bash
# Cross-builds Qt Svg for 64-bit Windows (the Qt6Svg library and the imageformats/qsvg and
# iconengines/qsvgicon plug-ins that draw the program's SVG icons) from Debian's qt6-svg source
# package, against the qtbase prefix of scripts/build_qt_windows.sh, with cmake/qt_svg. The
# installed prefix is a cache folder of its own (the qtbase prefix is only read), keyed by the
# source version asked for, the compiler, the qtbase prefix and this build's files, so a second
# run only prints it. Prints the prefix on its last line of stdout.
#   build_qt_svg_windows.sh QTBASE_PREFIX
#   BREVANTO_CACHE               cache folder (default: ${XDG_CACHE_HOME:-$HOME/.cache}/brevanto)
#   BREVANTO_QT_SVG_LATER_SUITE  the Debian release whose qt6-svg source is taken when the
#                                archive no longer holds the Linux build's (default: trixie)
#   JOBS                         build jobs (default: one per processor)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
qtbase="${1:?usage: build_qt_svg_windows.sh QTBASE_PREFIX}"
if [ ! -f "$qtbase/.complete" ]; then
    echo "$(basename "$0"): $qtbase is not a finished qtbase prefix (scripts/build_qt_windows.sh)" >&2
    exit 1
fi
jobs="$(build_jobs)"
cache="$(brevanto_cache)"
toolchain="$PWD/cmake/mingw-w64.cmake"
project="$PWD/cmake/qt_svg"
later_suite="${BREVANTO_QT_SVG_LATER_SUITE:-trixie}"

# The source of the Qt Svg the Linux build draws its icons with.
version="$(installed_version qt6-svg-dev)"
upstream="${version%%-*}"
upstream="${upstream#*:}"
compiler="$(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
# A later source's QString + QStringView concatenations need Qt 6.6; QString's own mid() gives
# the same text on 6.4. On the source of qtbase's own version this changes nothing.
patch='s/+ QStringView{color}\.mid(1)/+ color.mid(1)/'
key="$(printf '%s\n' "$version" "$later_suite" "$compiler" "$(basename "$qtbase")" "$patch" |
    cat - "$project/CMakeLists.txt" "$toolchain" | sha256sum | cut -c1-12)"
prefix="$cache/qt-$upstream-svg-mingw-$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work="$prefix.work"
rm -rf "$work"
mkdir -p "$work"
start=$(date +%s)
echo "=== fetching qt6-svg $version source" >&2
if ! fetch_debian_source "$work" "qt6-svg=$version"; then
    # The archive may hold only a later release's files (as a partial mirror does): that source
    # builds against qtbase $upstream through cmake/qt_svg.
    echo "=== qt6-svg $version is not in the archive; taking $later_suite's qt6-svg source" >&2
    fetch_debian_source "$work" qt6-svg "$later_suite"
fi
built="$(sed -n 's/^Version: //p' "$(ls "$work"/apt/download/*.dsc)")"
sed -i "$patch" "$work/src/src/svg/qsvggenerator.cpp"

echo "=== configuring Qt Svg $built for Windows" >&2
logged_step "$work/configure.log" cmake -S "$project" -B "$work/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBREVANTO_QT_WINDOWS="$qtbase" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_SVG_SOURCE="$work/src" -DCMAKE_INSTALL_PREFIX="$prefix"
echo "=== building Qt Svg for Windows (-j$jobs)" >&2
logged_step "$work/build.log" cmake --build "$work/build" -j"$jobs"
# Only a prefix with its .complete mark is used: an interrupted run starts again.
rm -rf "$prefix"
logged_step "$work/install.log" cmake --install "$work/build"
echo "qt6-svg $built (Debian source), against $(basename "$qtbase")" > "$prefix/SOURCE"
touch "$prefix/.complete"
rm -rf "$work"
echo "=== Qt Svg $built for Windows built in $(($(date +%s) - start)) s: $prefix" >&2
echo "$prefix"
