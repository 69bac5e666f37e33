#!/bin/sh
# Cross-builds the core of the library (the parts that need no third-party library) for 64-bit
# Windows with mingw-w64, as librate_control.dll with its import library and headers, and runs
# its tests under Wine. The build and its Wine prefix live in build-windows/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
jobs=$(nproc 2>/dev/null || echo 2)
build=build-windows

mkdir -p "$build"
WINEPREFIX="$(pwd)/$build/wine-prefix"
WINEDEBUG=-all
export WINEPREFIX WINEDEBUG
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build "$build" -j "$jobs"

# One Wine server for the whole run, started with the prefix before the first test: a server
# that quits between two tests resets the connection of the next ("recvmsg: Connection reset").
wine_dir=/usr/lib/wine
trap '"$wine_dir/wineserver" -k 2>/dev/null || true' EXIT
# A server that is already running for the prefix makes -p fail; that one serves as well.
"$wine_dir/wineserver" -p || true
# Wine processes run with randomisation off: with it on, one fails to start now and then.
scripts/without-aslr.sh timeout 300 "$wine_dir/wine64" wineboot --init >/dev/null 2>&1 || true

status=0
scripts/without-aslr.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?

# Tests that cannot run in this build say why.
grep -A1 ': Skipped$' "$build/Testing/Temporary/LastTest.log" | grep -v -e '^--$' || true
exit "$status"
