#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds the whole library, the kelda tool, the tests and the benchmarks for arm64 Linux
# (aarch64-linux-gnu, against Debian's arm64 builds of the dependencies) in build-arm64/, and
# runs the tests under qemu-aarch64. The benchmarks are built, not run: under an emulator their
# times say nothing about an arm64 processor.
# Usage: scripts/test-arm64.sh
set -eu
cd "$(dirname "$0")/.."

scripts/install-deps.sh arm64
jobs=$(nproc 2>/dev/null || echo 2)
build=build-arm64

# The manual page is made by running kelda --help at build time, which the host cannot do.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DHELP2MAN=OFF
cmake --build "$build" -j "$jobs"

status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
# Tests that cannot run here say why.
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /^Skipped under the emulator: / { sub(/^Skipped under the emulator: /, ""); print name ": " $0 }
     /: Skipped$/ { skipped = 1; next }
     skipped { print name ": " $0; skipped = 0 }' "$build/Testing/Temporary/LastTest.log"
exit "$status"
