#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Sets up the machine and builds the library, its tests, benchmarks and tool in build/.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build
cmake --build build -j "$jobs"
