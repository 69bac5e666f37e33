#!/bin/sh
# Doxygen input filter: puts everything a public header declares into the page of its
# subsystem, the group named after its folder (utility/ holds the H.264 parameter sets, part of
# the flv group). The group opens on the header's first line, so line numbers stay right.
case $1 in
*/rate_control/utility/*) group=flv ;;
*/rate_control/*/*) group=${1##*/rate_control/}; group=${group%%/*} ;;
*) exec cat "$1" ;;
esac
printf '/** @addtogroup %s */ /** @{ */ ' "$group"
cat "$1"
printf '\n/** @} */\n'
