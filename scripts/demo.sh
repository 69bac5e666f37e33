#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Sets up the machine, builds the kelda tool and runs it on the bundled sample data: the
# summary of a camera recording, and a publishing session over a link that loses two thirds
# of its bandwidth, with the library's rate controller (its chart goes to build/push-sim.svg).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build
cmake --build build -j "$jobs" --target kelda
kelda=build/tools/kelda/kelda

"$kelda" flv samples/camera.flv
echo
"$kelda" push-sim --scenario step-down --duration 120 --svg build/push-sim.svg | tail -n 6
echo "chart of the session: build/push-sim.svg"
