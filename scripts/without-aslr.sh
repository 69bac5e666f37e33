#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Runs the command with address-space randomisation off where the kernel allows it, else as it is.
# Sanitizer runtimes expect the classic layout, and Wine must map its shared user data at a fixed
# address that a randomised mapping can already hold ("failed to map the shared user data").
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
