#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Compares the ABI of the built library with the baseline of the last release, abi/rate_control.abi
# (libabigail's abidw over the installed public headers; the build needs debug information, as
# the default RelWithDebInfo build has).
#   scripts/abi-check.sh [BUILD_DIR]                 check the build (CI)
#   scripts/abi-check.sh --update [BUILD_DIR]        write the baseline from that build (use
#                                                    scripts/abi-baseline.sh, which builds first)
#   scripts/abi-check.sh --compare OLD.abi NEW.abi   the same verdict on two abidw dumps
# Additions are reported and accepted. A removed or changed function, variable or type fails the
# check unless the SONAME's major number has been raised since the baseline. The standard
# library's own types and instances are left out (abi/rate_control.suppr).
set -eu
cd "$(dirname "$0")/.."
baseline=abi/rate_control.abi
# The standard library's types and instances are not compared (see the file).
suppressions=$(pwd)/abi/rate_control.suppr

soname_of() {
  sed -n "s/.*soname='\([^']*\)'.*/\1/p;q" "$1"
}

# The verdict on OLD -> NEW: exit 0 when NEW may replace OLD, 1 when it may not.
compare() {
  old=$1 new=$2
  report=$(mktemp)
  status=0
  abidiff --non-reachable-types --suppressions "$suppressions" "$old" "$new" >"$report" ||
    status=$?
  cat "$report"
  changed=$(grep 'changes summary' "$report" |
            grep -Ec '(^|[^0-9])[1-9][0-9]* (Removed|removed|Changed|changed)' || true)
  rm -f "$report"
  if [ $((status & 3)) -ne 0 ]; then
    echo "abi-check: abidiff could not compare (status $status)" >&2
    return 1
  fi
  if [ $status -eq 0 ]; then
    echo "abi-check: the ABI of $(soname_of "$new") is the baseline's"
    return 0
  fi
  # Bit 8 of the status: incompatible; otherwise a removed or changed entry still is.
  if [ $((status & 8)) -eq 0 ] && [ "$changed" -eq 0 ]; then
    echo "abi-check: additions only; accepted"
    return 0
  fi
  if [ "$(soname_of "$new")" != "$(soname_of "$old")" ]; then
    echo "abi-check: incompatible changes, and the SONAME is raised from $(soname_of "$old") to" \
         "$(soname_of "$new"); accepted (write the new baseline at the release:" \
         "scripts/abi-baseline.sh)"
    return 0
  fi
  echo "abi-check: incompatible changes under the same SONAME $(soname_of "$new"): raise the" \
       "major version (project version in CMakeLists.txt) or keep the ABI; while the baseline's" \
       "version is not yet released, a deliberate change writes it anew: scripts/abi-baseline.sh" >&2
  return 1
}

if [ "${1:-}" = "--compare" ]; then
  compare "$2" "$3"
  exit
fi
update=no
if [ "${1:-}" = "--update" ]; then
  update=yes
  shift
fi
build=${1:-build}

library=$build/src/librate_control.so
[ -e "$library" ] || { echo "abi-check: no $library; build the library first" >&2; exit 1; }
readelf -S "$library" | grep -q '\.debug_info' ||
  { echo "abi-check: $library has no debug information (use a RelWithDebInfo build)" >&2; exit 1; }
# The baseline comes from a plain RelWithDebInfo build; another optimisation level or a
# sanitizer changes which inline functions and types the library carries.
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
if [ "$(cache_value CMAKE_BUILD_TYPE)" != RelWithDebInfo ] || [ -n "$(cache_value RATE_CONTROL_SANITIZE)" ]; then
  echo "abi-check: $build is not a plain RelWithDebInfo build (build type" \
       "'$(cache_value CMAKE_BUILD_TYPE)', sanitizers '$(cache_value RATE_CONTROL_SANITIZE)')" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component development --prefix "$work" >/dev/null

# The ABI as libabigail sees it: exported functions and variables and every type of the public
# headers, reachable from them or not (a host may use a public type by value without a call).
# No paths of the build machine, so a build in any folder compares with the baseline.
dump_abi() {
  abidw --no-show-locs --short-locs --no-comp-dir-path --no-corpus-path --type-id-style hash \
    --load-all-types --headers-dir "$work/include" --drop-private-types --out-file "$1" "$library"
}

if [ $update = yes ]; then
  mkdir -p abi
  dump_abi "$baseline"
  echo "abi-check: wrote $baseline for $(soname_of "$baseline")"
  exit 0
fi
[ -e "$baseline" ] || { echo "abi-check: no baseline $baseline" >&2; exit 1; }
dump_abi "$work/current.abi"
compare "$baseline" "$work/current.abi"
