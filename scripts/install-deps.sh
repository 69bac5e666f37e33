#!/bin/sh
# Installs the Debian packages that the build, the tests, the fuzzers and the benchmarks need.
# Does nothing when every package is already present.
set -eu

PACKAGES="
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libcurl4-openssl-dev libssl-dev
  libavutil-dev libswresample-dev libavfilter-dev libavformat-dev libavcodec-dev libswscale-dev
  librtmp-dev libyuv-dev
  nginx-light libnginx-mod-rtmp
  libcli11-dev
  ffmpeg fonts-dejavu-core
"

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
$SUDO apt-get update
# The push tests start their own nginx; the package's service must neither start nor stay
# bound to port 80, so service starts are refused while the packages go in.
policy="/usr/sbin/policy-rc.d"
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  own_policy=1
fi
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing || status=$?
[ -n "$own_policy" ] && $SUDO rm -f "$policy"
[ "${status:-0}" -eq 0 ] || exit "$status"
# A system nginx that was started anyway (no service manager honouring the policy) is stopped.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nginx 2>/dev/null; then
  $SUDO systemctl disable --now nginx
fi
