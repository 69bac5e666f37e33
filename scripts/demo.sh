#!/bin/sh
# Sets up the machine, builds the kelda tool and runs it on the bundled sample data.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build
cmake --build build -j "$jobs" --target kelda
kelda=build/tools/kelda/kelda
"$kelda" version
"$kelda" help
