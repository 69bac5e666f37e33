#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Builds the HTML API reference of the public headers into build/docs/html/ (open index.html).
# Fails on any doxygen warning, an undocumented public member included.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build --target docs
echo "API reference: build/docs/html/index.html"
