#!/bin/sh
# Compares the ABI of the built library with the baseline of the last release, abi/rate_control.abi
# (libabigail's abidiff over the installed public headers; the build needs debug information, as
# the default RelWithDebInfo build has).
#   scripts/abi-check.sh [BUILD_DIR]            check (CI)
#   scripts/abi-check.sh --update [BUILD_DIR]   write the baseline anew (at a release)
# Additions are reported and accepted. A removed or changed function, variable or type fails the
# check unless the SONAME's major number has been raised since the baseline.
set -eu
cd "$(dirname "$0")/.."
update=no
if [ "${1:-}" = "--update" ]; then
  update=yes
  shift
fi
build=${1:-build}
baseline=abi/rate_control.abi

library=$build/src/librate_control.so
[ -e "$library" ] || { echo "abi-check: no $library; build the library first" >&2; exit 1; }
readelf -S "$library" | grep -q '\.debug_info' ||
  { echo "abi-check: $library has no debug information (use a RelWithDebInfo build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component development --prefix "$work" >/dev/null
headers=$work/include

# The ABI as libabigail sees it: exported functions and variables and every type of the public
# headers, reachable from them or not (a host may use a public type by value without a call).
dump_abi() {
  abidw --no-show-locs --no-corpus-path --type-id-style hash --load-all-types \
    --headers-dir "$headers" --drop-private-types --out-file "$1" "$library"
}

if [ $update = yes ]; then
  mkdir -p abi
  dump_abi "$baseline"
  echo "abi-check: wrote $baseline for $(sed -n "s/.*soname='\([^']*\)'.*/\1/p;q" "$baseline")"
  exit 0
fi

[ -e "$baseline" ] || { echo "abi-check: no baseline $baseline" >&2; exit 1; }
dump_abi "$work/current.abi"
soname_then=$(sed -n "s/.*soname='\([^']*\)'.*/\1/p;q" "$baseline")
soname_now=$(sed -n "s/.*soname='\([^']*\)'.*/\1/p;q" "$work/current.abi")

status=0
abidiff --non-reachable-types "$baseline" "$work/current.abi" >"$work/report" ||
  status=$?
if [ $((status & 3)) -ne 0 ]; then
  cat "$work/report"
  echo "abi-check: abidiff could not compare (status $status)" >&2
  exit 1
fi
if [ $status -eq 0 ]; then
  echo "abi-check: the ABI of $soname_now is the baseline's"
  exit 0
fi
cat "$work/report"
# Bit 8: incompatible; otherwise a summary line with something removed or changed still is.
if [ $((status & 8)) -eq 0 ] &&
   ! grep 'changes summary' "$work/report" | grep -Eq '(^|[^0-9])[1-9][0-9]* (Removed|Changed)'; then
  echo "abi-check: additions only; accepted"
  exit 0
fi
if [ "$soname_now" != "$soname_then" ]; then
  echo "abi-check: incompatible changes, and the SONAME is raised from $soname_then to" \
       "$soname_now; accepted (write the new baseline at the release: scripts/abi-baseline.sh)"
  exit 0
fi
echo "abi-check: incompatible changes under the same SONAME $soname_now: raise the major version" \
     "(project version in CMakeLists.txt) or keep the ABI" >&2
exit 1
