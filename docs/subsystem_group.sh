#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Doxygen input filter: puts a public header and everything it declares into the page of its
# subsystem, the group named after its folder (utility/ holds the H.264 parameter sets, part of
# the flv group; the right-spelled names of aliases.h have a page of their own). The file
# comment gets an @ingroup and the group opens on the first empty line (and again inside each
# top-level namespace), so line numbers stay right.
case $1 in
*/rate_control/aliases.h) group=aliases ;;
*/rate_control/utility/*) group=flv ;;
*/rate_control/*/*) group=${1##*/rate_control/}; group=${group%%/*} ;;
*) exec cat "$1" ;;
esac
awk -v group="$group" '
  state == 0 && /^\/\/\// { if (held != "") print held; held = $0; next }
  state == 0 { if (held != "") print held " @ingroup " group; state = 1 }
  state == 1 && /^$/ { print "/** @addtogroup " group " */ /** @{ */"; state = 2; next }
  # A group opened outside a namespace does not reach into it: open it again inside.
  state == 2 && /^namespace [A-Za-z_]+ \{$/ {
    print $0 " /** @addtogroup " group " */ /** @{ */"
    next
  }
  state == 2 && /^\}  \/\/ namespace [A-Za-z_]+$/ { print "/** @} */ " $0; next }
  { print }
  END { print "/** @} */" }
' "$1"
