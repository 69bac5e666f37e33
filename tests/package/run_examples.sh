#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Builds the examples against an installed rate_control with find_package, as a host would,
# and runs each one; every example checks its own outcome in its exit status.
#   run_examples.sh EXAMPLES_DIR PREFIX WORK_DIR
set -eu
examples=$1 prefix=$2 work=$3

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
cmake -S "$examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the examples do not configure against $prefix"; }
cmake --build "$work/build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the examples do not build"; }
export LD_LIBRARY_PATH="$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
run() {
  name=$1
  shift
  "$work/build/$name" "$@" >"$work/$name.txt" 2>&1 || { cat "$work/$name.txt" >&2; fail "$name"; }
  echo "$name:"
  sed 's/^/  /' "$work/$name.txt" | cut -c1-160
}
run publisher "$work/publisher.h264" 6
[ -s "$work/publisher.h264" ] || fail "the publisher wrote nothing"
run player_audio 2
run monitor_host
run spdlog_sink
grep -q 'ReadQueue faild1' "$work/spdlog_sink.txt" || fail "spdlog did not get the library's lines"
if grep -q 'not seen' "$work/spdlog_sink.txt"; then fail "a removed sink still got a line"; fi
