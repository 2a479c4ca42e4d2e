#!/usr/bin/env bash
# Builds the Debian package the way a package build does (release, /usr, no tests or
# benchmarks) in build-package/ and checks it: lintian at every level must show no tag, the
# AppStream file and the desktop entry inside the package must validate, and the package must
# install, give `man Brevanto_DI` and start, then remove cleanly. The install step is skipped
# when brevanto-di is installed already (it would replace the user's copy).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
jobs="$(build_jobs)"

scripts/install_packages.sh cmake ninja-build g++ qt6-base-dev qt6-svg-dev libicu-dev \
    fonts-dejavu-core lintian appstream desktop-file-utils man-db

cmake --preset release
cmake --build build-package -j"$jobs"
rm -f build-package/*.deb
(cd build-package && cpack -G DEB)
debs=(build-package/*.deb)
if ((${#debs[@]} != 1)) || [ ! -f "${debs[0]}" ]; then
    echo "check_package: expected one .deb in build-package, found: ${debs[*]}" >&2
    exit 1
fi
deb="${debs[0]}"

echo "--- reproducible: a second package from the same build"
# Every time stamp in it is the changelog's (SOURCE_DATE_EPOCH), so packing again, seconds
# later, gives the same bytes.
first_sum="$(sha256sum < "$deb")"
mv "$deb" "$deb.first"
(cd build-package && cpack -G DEB > /dev/null)
second_sum="$(sha256sum < "$deb")"
rm -f "$deb.first"
if [ "$first_sum" != "$second_sum" ]; then
    echo "check_package: two packages from the same build differ (sha256 $first_sum, $second_sum)" >&2
    exit 1
fi
echo "reproducible: sha256 ${first_sum%% *}"

work="$(mktemp -d)"
installed=0
cleanup() {
    if ((installed)); then
        $sudo dpkg -r brevanto-di > /dev/null || true
    fi
    rm -rf "$work"
}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
trap cleanup EXIT

echo "--- lintian --pedantic -I -E $deb"
# Overrides shipped in the package (each with its reason) are honoured; any other tag fails.
lintian --pedantic -I -E --fail-on error,warning,info,pedantic,experimental "$deb"
echo "lintian: no tags"

dpkg-deb -x "$deb" "$work/root"
echo "--- no RPATH or RUNPATH in the installed program"
# It ships no libraries of its own; a $ORIGIN path would only widen where libraries are sought.
if readelf -d "$work/root/usr/bin/Brevanto_DI" | grep -qE 'RPATH|RUNPATH'; then
    readelf -d "$work/root/usr/bin/Brevanto_DI" | grep -E 'RPATH|RUNPATH' >&2
    echo "check_package: the installed program has a library search path" >&2
    exit 1
fi
echo "no RPATH/RUNPATH"
echo "--- appstreamcli validate-tree"
# Validates each metainfo file and that its desktop entry is there. The project's addresses are
# in the .invalid domain on purpose, so they are not fetched.
appstreamcli validate-tree --no-net "$work/root"
echo "--- desktop-file-validate"
desktop_out="$(desktop-file-validate "$work"/root/usr/share/applications/*.desktop 2>&1)" || {
    echo "$desktop_out"
    exit 1
}
if [ -n "$desktop_out" ]; then
    echo "$desktop_out"
    echo "check_package: desktop-file-validate has remarks" >&2
    exit 1
fi
echo "desktop-file-validate: clean"

echo "--- install, man page, start, remove"
if dpkg-query -W -f='${Status}' brevanto-di 2> /dev/null | grep -q "install ok installed"; then
    echo "brevanto-di is installed already: install step skipped"
    exit 0
fi
installed=1
$sudo dpkg -i "$deb"
man_page="$(man -w Brevanto_DI)"
echo "man -w Brevanto_DI: $man_page"
man_warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings Brevanto_DI 2>&1 > /dev/null)"
if [ -n "$man_warnings" ]; then
    echo "$man_warnings"
    echo "check_package: the manual page has formatting problems" >&2
    exit 1
fi
QT_QPA_PLATFORM=offscreen /usr/bin/Brevanto_DI --version
$sudo dpkg -r brevanto-di
installed=0
if [ -e /usr/bin/Brevanto_DI ] || man -w Brevanto_DI > /dev/null 2>&1; then
    echo "check_package: files are left behind after dpkg -r" >&2
    exit 1
fi
echo "package check passed"
