#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# A real link with delay between two network namespaces, for kelda push: each namespace has a
# tap device on a vde2 hub, and vde2's wirefilter joins the two hubs, delaying both directions
# and limiting their rate. Root only (namespaces and taps).
#   scripts/netns-link.sh up DIR RTT_MS KBPS    namespaces DIR's name-a (10.199.0.1) and
#                                               name-b (10.199.0.2), joined at RTT_MS, KBPS
#   scripts/netns-link.sh rate DIR KBPS         a new rate for both directions
#   scripts/netns-link.sh exec DIR a|b CMD...   runs CMD in one of the namespaces
#   scripts/netns-link.sh rtmp DIR PORT         nginx (scripts/rtmp-server.sh) in b, listening on
#                                               10.199.0.2:PORT, in the background (DIR/rtmp.pid)
#   scripts/netns-link.sh down DIR              stops everything and removes the namespaces
# wirefilter takes a rate of 0 as no limit at all: a rate below 1 kbit/s is set as 1 kbit/s.
# Packets it queued at a low rate still leave at that rate after a raise.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
command=${1:-}
[ $# -ge 2 ] || { sed -n '3,14p' "$0" >&2; exit 2; }
dir=$2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
name=$(basename "$dir" | tr -c 'a-zA-Z0-9\n' '-' | cut -c1-10)
a="kl-$name-a"
b="kl-$name-b"

# Bytes a second of KBPS, at least 125 (1 kbit/s): 0 would lift the limit.
bytes_per_second() {
  awk -v kbps="$1" 'BEGIN { b = int(kbps * 1000 / 8); print (b < 125 ? 125 : b) }'
}

# Sends one command to wirefilter's management socket.
manage() {
  python3 - "$dir/wirefilter.mgmt" "$1" <<'PY'
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(2)
s.recv(4096)  # the banner and prompt
s.sendall(sys.argv[2].encode() + b"\n")
reply = b""
while b"1000 Success" not in reply and b"Error" not in reply.split(b"\n")[-1]:
    chunk = s.recv(4096)
    if not chunk:
        break
    reply += chunk
if b"1000 Success" not in reply:
    sys.exit("wirefilter refused '%s': %s" % (sys.argv[2], reply.decode(errors="replace")))
PY
}

stop_pid() {
  if [ -f "$1" ]; then
    kill "$(cat "$1")" 2>/dev/null || true
    rm -f "$1"
  fi
}

case $command in
  up)
    [ $# -eq 4 ] || { echo "usage: $0 up DIR RTT_MS KBPS" >&2; exit 2; }
    rtt=$3 kbps=$4
    for side in a b; do
      ns=$( [ $side = a ] && echo "$a" || echo "$b" )
      address=$( [ $side = a ] && echo 10.199.0.1 || echo 10.199.0.2 )
      ip netns add "$ns"
      ip netns exec "$ns" ip link set lo up
      ip netns exec "$ns" ip tuntap add dev tap0 mode tap
      ip netns exec "$ns" ip addr add "$address/24" dev tap0
      ip netns exec "$ns" ip link set tap0 up
      ip netns exec "$ns" vde_switch -hub -tap tap0 -sock "$dir/hub-$side.ctl" -daemon \
        -pidfile "$dir/hub-$side.pid"
    done
    # The delay is each direction's: half the round trip.
    wirefilter -v "$dir/hub-a.ctl:$dir/hub-b.ctl" -d "$((rtt / 2))" \
      -b "$(bytes_per_second "$kbps")" -M "$dir/wirefilter.mgmt" --daemon \
      --pidfile "$dir/wirefilter.pid"
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ -S "$dir/wirefilter.mgmt" ] && break
      sleep 0.1
    done
    ;;
  rate)
    [ $# -eq 3 ] || { echo "usage: $0 rate DIR KBPS" >&2; exit 2; }
    manage "bandwidth $(bytes_per_second "$3")"
    ;;
  exec)
    [ $# -ge 4 ] || { echo "usage: $0 exec DIR a|b CMD..." >&2; exit 2; }
    ns=$( [ "$3" = a ] && echo "$a" || echo "$b" )
    shift 3
    exec ip netns exec "$ns" "$@"
    ;;
  rtmp)
    [ $# -eq 3 ] || { echo "usage: $0 rtmp DIR PORT" >&2; exit 2; }
    # The server script as it is, listening on b's address instead of the loopback.
    sed 's/listen 127\.0\.0\.1:/listen 10.199.0.2:/' "$root/scripts/rtmp-server.sh" \
      >"$dir/rtmp-server.sh"
    ip netns exec "$b" sh "$dir/rtmp-server.sh" "$3" "$dir/rtmp" >"$dir/rtmp.log" 2>&1 &
    echo $! >"$dir/rtmp.pid"
    ;;
  down)
    stop_pid "$dir/rtmp.pid"
    stop_pid "$dir/wirefilter.pid"
    stop_pid "$dir/hub-a.pid"
    stop_pid "$dir/hub-b.pid"
    ip netns delete "$a" 2>/dev/null || true
    ip netns delete "$b" 2>/dev/null || true
    ;;
  *)
    sed -n '3,14p' "$0" >&2
    exit 2
    ;;
esac
