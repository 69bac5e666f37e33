#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Writes the ABI baseline abi/rate_control.abi anew from the library as the tree builds it now:
# at a release, or after a merge that changes the ABI on purpose. One command:
#   scripts/abi-baseline.sh [BUILD_DIR]      (default build/)
# It configures and builds the library in BUILD_DIR first (RelWithDebInfo, no sanitizer, as CI
# builds it), so the baseline never comes from a stale build. Commit abi/rate_control.abi after.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target rate_control -j "$jobs"
exec scripts/abi-check.sh --update "$build"
