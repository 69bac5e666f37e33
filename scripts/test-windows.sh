#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds the core of the library (the parts that need no third-party library) for Windows
# with mingw-w64, 32-bit (i686) and 64-bit (x86_64), each as librate_control.dll with its import
# library and headers, and runs its tests under Wine. Each processor has its build and its Wine
# prefix in build-windows-<processor>/.
# Usage: scripts/test-windows.sh [--arch i686|x86_64]   (both when no --arch is given)
set -eu
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [--arch i686|x86_64]" >&2
  exit 2
}
archs="x86_64 i686"
while [ $# -gt 0 ]; do
  case $1 in
    --arch) [ $# -ge 2 ] || usage; archs=$2; shift 2 ;;
    --arch=*) archs=${1#--arch=}; shift ;;
    *) usage ;;
  esac
done
case $archs in
  "x86_64 i686" | i686 | x86_64) ;;
  *) usage ;;
esac

scripts/install-deps.sh windows
jobs=$(nproc 2>/dev/null || echo 2)
wine_dir=/usr/lib/wine
WINEDEBUG=-all
export WINEDEBUG

# Builds the core for one processor and runs its tests; a failed test sets status, a failed build
# ends the script.
test_arch() {
  arch=$1
  build=build-windows-$arch
  # A 32-bit prefix for the 32-bit programs: its Windows is the one a 32-bit host runs on.
  case $arch in
    i686) loader=wine WINEARCH=win32 ;;
    x86_64) loader=wine64 WINEARCH=win64 ;;
  esac
  mkdir -p "$build"
  WINEPREFIX="$(pwd)/$build/wine-prefix"
  export WINEPREFIX WINEARCH
  echo "== Windows $arch"
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake"
  cmake --build "$build" -j "$jobs"

  # One Wine server for the prefix's whole run, started with the prefix before the first test:
  # a server that quits between two tests resets the connection of the next ("recvmsg:
  # Connection reset"). One already running for the prefix makes -p fail; it serves as well.
  "$wine_dir/wineserver" -p || true
  # Wine processes run with randomisation off: with it on, one fails to start now and then.
  scripts/without-aslr.sh timeout 300 "$wine_dir/$loader" wineboot --init >/dev/null 2>&1 || true

  scripts/without-aslr.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
  # Tests that cannot run in this build say why.
  grep -A1 ': Skipped$' "$build/Testing/Temporary/LastTest.log" | grep -v -e '^--$' || true
  "$wine_dir/wineserver" -k 2>/dev/null || true
}

# The server of the prefix in use goes with the script, however it ends.
trap '[ -z "${WINEPREFIX:-}" ] || "$wine_dir/wineserver" -k 2>/dev/null || true' EXIT
status=0
for arch in $archs; do
  test_arch "$arch"
done
exit "$status"
