#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Builds the tree (cpack installs from the whole build) and makes the Debian packages
# librate-control1, librate-control-dev and kelda in build/packages/, then checks them with
# lintian.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
rm -f build/packages/*.deb
(cd build && cpack -G DEB -B packages)
lintian --fail-on error build/packages/*.deb
ls -l build/packages/*.deb
