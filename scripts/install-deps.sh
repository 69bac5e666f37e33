#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages that the build, the tests, the fuzzers, the benchmarks, the
# Debian packages of the project, its API reference and its ABI check need; with the argument
# "windows", those of the 32-bit and 64-bit Windows cross-builds and their tests under Wine
# (scripts/test-windows.sh), the i386 architecture included; with "arm64", those of the arm64
# Linux cross-build and its tests under qemu (scripts/test-arm64.sh), the arm64 architecture
# included.
# Does nothing when every package is already present.
set -eu

PACKAGES="
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libcurl4-openssl-dev libssl-dev
  libavutil-dev libswresample-dev libavfilter-dev libavformat-dev libavcodec-dev libswscale-dev
  libavdevice-dev
  librtmp-dev libyuv-dev libspdlog-dev
  nginx-light libnginx-mod-rtmp libnginx-mod-stream openssl
  libcli11-dev
  ffmpeg fonts-dejavu-core
  tinyproxy
  vde2 iproute2
  dpkg-dev file help2man lintian doxygen abigail-tools
"
# The 32-bit Wine is an i386 package: dpkg must know that architecture before apt-get update.
foreign_arch=""
if [ "${1:-}" = windows ]; then
  PACKAGES="cmake make googletest
    g++-mingw-w64-x86-64-posix wine64
    g++-mingw-w64-i686-posix wine32:i386"
  dpkg --print-foreign-architectures | grep -qx i386 || foreign_arch=i386
fi
# The arm64 cross-build links the arm64 builds of the dependencies, installed beside the host's;
# the tests' peers (nginx-rtmp and its TLS front, openssl, ffmpeg, tinyproxy) are the host's own
# programs.
if [ "${1:-}" = arm64 ]; then
  PACKAGES="cmake make pkg-config googletest libcli11-dev
    g++-aarch64-linux-gnu qemu-user
    libjsoncpp-dev:arm64 libavutil-dev:arm64 libswresample-dev:arm64 libavfilter-dev:arm64
    libcurl4-openssl-dev:arm64 libssl-dev:arm64
    librtmp-dev:arm64 libavcodec-dev:arm64
    libbenchmark-dev:arm64 libavformat-dev:arm64 libswscale-dev:arm64 libyuv-dev:arm64
    libavdevice-dev:arm64
    libspdlog-dev:arm64
    nginx-light libnginx-mod-rtmp libnginx-mod-stream openssl ffmpeg fonts-dejavu-core tinyproxy"
  dpkg --print-foreign-architectures | grep -qx arm64 || foreign_arch=arm64
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

# Daemons among the packages (tinyproxy, nginx) must not start as system services: the tests start
# their own on free ports. A policy-rc.d that refuses every start holds while apt-get runs.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=yes
fi
trap '[ -z "$own_policy" ] || $SUDO rm -f "$policy"' EXIT

[ -z "$foreign_arch" ] || $SUDO dpkg --add-architecture "$foreign_arch"
$SUDO apt-get update
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing

# Where systemd manages services, keep tinyproxy's and nginx's off at boot too.
for service in tinyproxy nginx; do
  if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled "$service" >/dev/null 2>&1; then
    $SUDO systemctl disable --now "$service" || true
  fi
done
