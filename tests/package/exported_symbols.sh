#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Fails when the shared library exports a symbol that is not part of its public interface.
#   exported_symbols.sh LIBRARY PUBLIC_NAMES
# PUBLIC_NAMES lists the public classes, functions and data, one a line; a symbol belongs to
# the interface when its name is one of them or a member of one of them.
set -eu
library=$1 names=$2

# Demangled names without parameters, return types or the vtable/typeinfo/thunk wording
# (AddressSanitizer adds an __odr_asan. twin of each exported variable).
exported=$(nm -DC --defined-only "$library" | cut -d' ' -f3- |
  sed -E 's/^(vtable for |typeinfo for |typeinfo name for |non-virtual thunk to |virtual thunk to |guard variable for |__odr_asan\.)//' |
  sed -E 's/\(.*//; s/\[abi:[^]]*\]//g' | sort -u)

count=$(nm -D --defined-only "$library" | wc -l)
stray=$(printf '%s\n' "$exported" | awk -v names="$names" '
  BEGIN { while ((getline line < names) > 0) if (line !~ /^(#|$)/) public[line] = 1 }
  {
    name = $0
    while (1) {
      if (name in public) next
      if (name !~ /::/) break
      sub(/::[^:]*$/, "", name)
    }
    print $0
  }')
if [ -n "$stray" ]; then
  echo "FAILED: exported but not public:" >&2
  printf '%s\n' "$stray" >&2
  exit 1
fi
echo "$count exported symbols, all public"
