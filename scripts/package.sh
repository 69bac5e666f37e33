#!/bin/sh
# Builds the library and the tool and makes the Debian packages librate-control1,
# librate-control-dev and kelda in build/packages/, then checks them with lintian.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build
# cpack builds every target of the tree before it installs the components.
cmake --build build -j "$jobs"
rm -f build/packages/*.deb
(cd build && cpack -G DEB -B packages)
lintian --fail-on error build/packages/*.deb
ls -l build/packages/*.deb
