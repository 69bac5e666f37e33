#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into a fresh prefix and checks what a host gets from it.
#   install_test.sh consumer|headers|log_macros|examples BUILD_DIR SOURCE_DIR WORK_DIR
set -eu
check=$1 build=$2 source=$3 work=$4
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
export LD_LIBRARY_PATH="$prefix/lib"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

case $check in
consumer)
  for file in include/rate_control/rate_control.h include/rate_control/foundation/kelda_log.h \
      lib/librate_control.so lib/pkgconfig/rate_control.pc \
      lib/cmake/rate_control/rate_controlConfig.cmake bin/kelda; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
  done
  internal=$(find "$prefix/include" -path '*/internal/*')
  [ -z "$internal" ] || fail "internal headers are installed: $internal"
  objdump -p "$prefix/lib/librate_control.so" | grep -q 'SONAME *librate_control\.so\.[0-9]' ||
    fail "the library has no versioned SONAME"

  # shellcheck disable=SC2046
  g++ -std=c++17 -Wall -Wextra -Werror "$source/tests/package/consumer/app.cpp" \
    $(pkg-config --cflags --libs rate_control) -o "$work/consumer_pkgconfig" ||
    fail "pkg-config consumer does not build"
  "$work/consumer_pkgconfig" || fail "pkg-config consumer does not run"

  cmake -S "$source/tests/package/consumer" -B "$work/consumer_cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "find_package(rate_control) failed"
  cmake --build "$work/consumer_cmake" >/dev/null || fail "CMake consumer does not build"
  "$work/consumer_cmake/consumer" || fail "CMake consumer does not run"
  env -u LD_LIBRARY_PATH "$prefix/bin/kelda" --version || fail "kelda does not run"
  ;;
headers)
  # The umbrella header and every public header compile on their own, through -I as a host
  # includes them (not as system headers), with the warnings a strict host turns on.
  cflags=$(pkg-config --cflags rate_control)
  cd "$prefix/include"
  for compiler in g++ clang++; do
    command -v "$compiler" >/dev/null || fail "no $compiler"
    find rate_control -name '*.h' | sort | xargs -P "$(nproc)" -I{} sh -c \
      "printf '#include <{}>\n' | $compiler -std=c++17 -Wall -Wextra -Wshadow -Wpedantic -Werror \
         -fsyntax-only $cflags -x c++ - ||
       { echo 'FAILED: {} does not compile on its own with $compiler' >&2; exit 255; }"
  done
  echo "every header compiles on its own with g++ and clang++"
  ;;
log_macros)
  # A host's own LOGI stops the build with a message naming the clash and the way out;
  # RATE_CONTROL_NO_SHORT_LOG_MACROS keeps the host's LOGI and logs through KELDA_LOGI.
  program=$source/tests/package/host_log_macros.cpp
  # shellcheck disable=SC2046
  if g++ -std=c++17 -fsyntax-only "$program" $(pkg-config --cflags rate_control) \
      2>"$work/clash.txt"; then
    fail "a host's LOGI was silently replaced"
  fi
  grep -q 'LOGI is already defined' "$work/clash.txt" ||
    { cat "$work/clash.txt" >&2; fail "the error does not name LOGI"; }
  grep -q 'RATE_CONTROL_NO_SHORT_LOG_MACROS' "$work/clash.txt" ||
    { cat "$work/clash.txt" >&2; fail "the error does not name the way out"; }
  # shellcheck disable=SC2046
  g++ -std=c++17 -Wall -Wextra -Werror -DRATE_CONTROL_NO_SHORT_LOG_MACROS "$program" \
    $(pkg-config --cflags --libs rate_control) -o "$work/host_log_macros" ||
    fail "the host does not build with RATE_CONTROL_NO_SHORT_LOG_MACROS"
  "$work/host_log_macros" >"$work/host_log_macros.txt" || fail "the host does not run"
  grep -qx 'host line' "$work/host_log_macros.txt" || fail "the host's LOGI did not print"
  grep -q '\[INFO\]KeldaLiveApiLog:main:[0-9]*:library line$' "$work/host_log_macros.txt" ||
    { cat "$work/host_log_macros.txt" >&2; fail "KELDA_LOGI did not log"; }
  echo "a host's LOGI is refused with the way out, and kept with it"
  ;;
examples)
  # The shipped examples, built with find_package(rate_control) and run.
  "$source/tests/package/run_examples.sh" "$source/examples" "$prefix" "$work/examples"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
