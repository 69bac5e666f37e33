#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Sets up the machine, builds the library, its tests, benchmarks and tool, and runs the tests.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
