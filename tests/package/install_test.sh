#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into a fresh prefix and checks what a host gets from it.
#   install_test.sh consumer|headers BUILD_DIR SOURCE_DIR WORK_DIR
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
  cflags=$(pkg-config --cflags rate_control)
  cd "$prefix/include"
  # Every public header compiles on its own.
  find rate_control -name '*.h' | sort | xargs -P "$(nproc)" -I{} sh -c \
    "printf '#include <{}>\n' | g++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only $cflags -x c++ - ||
     { echo 'FAILED: {} does not compile on its own' >&2; exit 255; }"
  echo "every header compiles on its own"
  ;;
*)
  fail "unknown check $check"
  ;;
esac
