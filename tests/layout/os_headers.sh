#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Fails when a library source outside foundation/platform/ includes an operating-system header:
# only the platform layer knows the OS. (The tool and the tests are not library code.)
#   os_headers.sh SOURCE_DIR
set -eu
cd "$1/src/rate_control"
pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(pthread|unistd|netdb|poll|fcntl|dirent|dlfcn|sched|semaphore|signal|termios|cpuid|windows|winsock2?|ws2tcpip|mswsock|io|direct|process|intrin)\.h>|^[[:space:]]*#[[:space:]]*include[[:space:]]*<(sys|arpa|netinet|net|linux|mach)/'
found=$(grep -rnE "$pattern" --include='*.h' --include='*.cpp' . | grep -v '^\./foundation/platform/' || true)
if [ -n "$found" ]; then
  echo "FAILED: operating-system headers outside foundation/platform/:" >&2
  printf '%s\n' "$found" >&2
  exit 1
fi
echo "only foundation/platform/ includes operating-system headers"
