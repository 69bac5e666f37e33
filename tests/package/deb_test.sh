#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Makes the Debian packages of the build, checks them with lintian, installs them into a fresh
# root with dpkg (never onto this machine) and uses them there as a host would: the README's
# example built with pkg-config and with find_package(rate_control), the -dev package's
# examples built with find_package and run, the doc package's reference, and `kelda --version`.
#   deb_test.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION
set -eu
build=$1 source=$2 work=$3 version=$4
packages=$work/packages
root=$work/root

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the packages' maintainer scripts run chrooted into the fresh root, which needs root"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
set -- "$packages"/*.deb
names="librate-control1 librate-control-dev kelda librate-control-doc"
[ $# -eq 4 ] || fail "cpack made $# packages, not 4"
for name in $names; do
  ls "$packages/${name}_${version}-"*.deb >/dev/null 2>&1 || fail "no package $name of version $version"
done
status=0
lintian --fail-on error "$@" >"$work/lintian.log" 2>&1 || status=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ $status -eq 0 ] || fail "lintian reports errors"

# Every file of a full install is in one of the packages.
cmake --install "$build" --prefix "$work/full/usr" >/dev/null
(cd "$work/full" && find . ! -type d | sort) >"$work/installed.txt"
for deb in "$@"; do dpkg-deb --fsys-tarfile "$deb" | tar t; done |
  grep -v '/$' | grep -v -e '^\./usr/share/doc/' -e '^\./usr/share/lintian/' | sort >"$work/packaged.txt"
diff "$work/installed.txt" "$work/packaged.txt" || fail "the packages do not hold what cmake --install installs"

# The fresh root: a dpkg database that knows only the packages ours depend on (as installed on
# this machine, so dpkg checks the computed dependencies for real), and a shell and ldconfig
# for the maintainer scripts. On a machine with a second architecture a multi-arch library is
# installed once per architecture, so each dependency is looked up for its package's own
# architecture (an architecture-independent one by its name alone).
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/bin" "$root/sbin" "$root/etc" "$root/tmp"
touch "$admin/status" "$admin/available"
for deb in "$@"; do
  arch=$(dpkg-deb -f "$deb" Architecture)
  [ "$arch" = all ] && arch=$(dpkg --print-architecture)
  dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/:.*//; s/ //g; /^$/d' |
    sed "s/\$/ $arch/"
done | sort -u | while read -r dep arch; do
  case $dep in librate-control*|kelda) continue ;; esac
  for name in "$dep:$arch" "$dep"; do
    entry=$(dpkg-query -s "$name" 2>/dev/null) && break
  done
  [ -n "$entry" ] || fail "dependency $dep ($arch) is not installed on this machine"
  # Two of our packages may name the same dependency.
  grep -qx "Package: $dep" "$admin/status" && continue
  printf '%s\n\n' "$entry" >>"$admin/status"
  : >"$admin/info/$dep.list"
done
cp /sbin/ldconfig "$root/sbin/"
cp /bin/sh "$root/bin/"
ldd /bin/sh | grep -o '/[^ ]*' | while read -r lib; do
  mkdir -p "$root$(dirname "$lib")"
  cp "$lib" "$root$lib"
done
dpkg --root="$root" --log=/dev/null --install "$@" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --install into the fresh root"; }
for name in $names; do
  dpkg-query --admindir="$admin" -W -f='${Status}\n' "$name" | grep -q 'install ok installed' ||
    fail "$name is not installed in the fresh root"
done

usr=$root/usr
[ "$("$usr/bin/kelda" --version)" = "kelda $version" ] || fail "kelda --version is not 'kelda $version'"
grep -q "^Version: $version\$" "$usr/lib/pkgconfig/rate_control.pc" || fail "rate_control.pc is not version $version"

# The README's host example, against the installed -dev package only.
# The section's first C++ block; later ones are fragments.
sed -n '/^## Using the library from a host/,/^## /p' "$source/README.md" |
  awk '/^```cpp/ { inside = 1; next } inside && /^```/ { exit } inside { print }' \
  >"$work/readme_example.cpp"
[ -s "$work/readme_example.cpp" ] || fail "no C++ example in the README's host section"
# shellcheck disable=SC2046
g++ -std=c++17 -Wall -Wextra -Werror "$work/readme_example.cpp" -o "$work/example_pkgconfig" \
  $(PKG_CONFIG_PATH="$usr/lib/pkgconfig" pkg-config --cflags --libs rate_control) ||
  fail "the README's example does not build with pkg-config"
cmake -S "$source/tests/package/consumer" -B "$work/example_cmake" -DCMAKE_PREFIX_PATH="$usr" \
  -DCONSUMER_SOURCE="$work/readme_example.cpp" >/dev/null || fail "find_package(rate_control) failed"
cmake --build "$work/example_cmake" >/dev/null || fail "the README's example does not build with CMake"

# The doc package's reference and the -dev package's examples, built against the fresh root.
[ -s "$usr/share/doc/librate-control-doc/html/index.html" ] || fail "no HTML reference"
[ "$(dpkg-deb -f "$packages"/librate-control-doc_*.deb Architecture)" = all ] ||
  fail "the doc package is not architecture-independent"
"$source/tests/package/run_examples.sh" "$usr/share/doc/librate-control-dev/examples" "$usr" \
  "$work/examples" || fail "the -dev package's examples"
echo "packages: $(cd "$packages" && ls -- *.deb | tr '\n' ' ')"
