#!/bin/sh
# Writes the ABI baseline abi/rate_control.abi from a RelWithDebInfo build of the release:
#   scripts/abi-baseline.sh [BUILD_DIR]      (default build/, as scripts/test.sh leaves it)
exec "$(dirname "$0")/abi-check.sh" --update "$@"
