#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# kelda push on a real nginx RTMP server: the built-in link scenarios with each controller,
# 60 s each with a viewer; the server restarted five times under a push (restart); as root with vde2, the same over a real link with delay; then the CPU
# time the session takes per second at two sizes.
#   scripts/push-bench.sh [BUILD_DIR]     (default: build)
# The controllers of one scenario run side by side, each on its own shaped connection.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
kelda="${1:-$root/build}/tools/kelda/kelda"
duration=${PUSH_BENCH_DURATION:-60}
[ -x "$kelda" ] || { echo "no kelda at $kelda; build first" >&2; exit 1; }
work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/scripts/rtmp-server.sh" "$port" "$work/server" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT INT TERM
sleep 1
controllers="rate_control fixed aimd"
if "$kelda" push --help | grep -q adaptive; then controllers="$controllers adaptive"; fi

echo "| scenario | controller | utilisation | p95 queue delay (ms) | dropped | mean bit rate (kbps) | viewer p50 / p95 / max (ms) | stalls (s) |"
echo "|---|---|---|---|---|---|---|---|"
for scenario in step-down ramp flap; do
  pids=""
  for controller in $controllers; do
    "$kelda" push --url "rtmp://127.0.0.1:$port/live/$scenario-$controller" --watch --json \
      --duration "$duration" --scenario "$scenario" --controller "$controller" \
      >"$work/$scenario-$controller.json" 2>"$work/$scenario-$controller.err" &
    pids="$pids $!"
  done
  for pid in $pids; do wait "$pid" || true; done
  for controller in $controllers; do
    python3 - "$scenario" "$controller" "$work/$scenario-$controller.json" <<'PY'
import json, sys
scenario, controller, path = sys.argv[1:4]
try:
    s = json.load(open(path))
except ValueError:
    print(f"| {scenario} | {controller} | failed: {open(path[:-4] + 'err').read().strip()} | | | | | |")
    sys.exit()
v = s.get("viewer", {})
print(f"| {scenario} | {controller} | {s['utilisation']:.3f} | {s['p95_delay_ms']:.0f} | "
      f"{s['frames_dropped']['total']} | {s['mean_bitrate_kbps']:.0f} | "
      f"{v.get('p50_delay_ms', 0):.0f} / {v.get('p95_delay_ms', 0):.0f} / {v.get('max_delay_ms', 0):.0f} | "
      f"{v.get('stalls', 0)} ({v.get('stall_s', 0):.1f}) |")
PY
  done
done

# restart: the server killed and started again after 2 s, five times in a 120 s push with a
# viewer, the controllers side by side on a 1500 kbit/s link: the viewer's gap across each
# outage, the frames discarded at the resumes, and the rate each controller resumed at (the
# second after the resume) against the link's.
restart_s=${PUSH_BENCH_RESTART_DURATION:-120}
echo
echo "| restart | controller | viewer gap median / worst (s) | outage (s) | frames discarded | resumed at (kbps, mean) | link (kbps) |"
echo "|---|---|---|---|---|---|---|"
pids=""
for controller in $controllers; do
  "$kelda" push --url "rtmp://127.0.0.1:$port/live/restart-$controller" --watch --json \
    --duration "$restart_s" --link-kbps 1500 --controller "$controller" \
    --csv "$work/restart-$controller.csv" \
    >"$work/restart-$controller.json" 2>"$work/restart-$controller.err" &
  pids="$pids $!"
done
for _ in 1 2 3 4 5; do
  sleep $((restart_s / 6 - 2))
  kill -KILL "$server"; wait "$server" 2>/dev/null || true
  sleep 2
  "$root/scripts/rtmp-server.sh" "$port" "$work/server" >/dev/null 2>&1 &
  server=$!
done
for pid in $pids; do wait "$pid" || true; done
for controller in $controllers; do
  python3 - "$controller" "$work/restart-$controller" <<'PY'
import csv, json, re, statistics, sys
controller, base = sys.argv[1:3]
try:
    s = json.load(open(base + ".json"))
except ValueError:
    print(f"| restart | {controller} | failed: {open(base + '.err').read().strip()[-200:]} | | | | |")
    sys.exit()
gaps = s.get("viewer", {}).get("gaps_s", [])
rows = list(csv.DictReader(open(base + ".csv")))
resumes = [int(m) for m in re.findall(r"publishing again in second (\d+)", open(base + ".err").read())]
rates = [float(rows[n]["bitrate_kbps"]) for n in resumes if n < len(rows)]
r = s["reconnects"]
gap = f"{statistics.median(gaps):.2f} / {max(gaps):.2f}" if gaps else "-"
outage = r["down_s"] / r["count"] if r["count"] else 0
resumed = f"{statistics.mean(rates):.0f}" if rates else "-"
print(f"| restart | {controller} | {gap} | {outage:.2f} | {r['frames_discarded']} | {resumed} | 1500 |")
PY
done

# The same controllers one after another over a real link with 50 ms of round trip (two
# network namespaces joined by vde2's wirefilter, scripts/netns-link.sh), the link's rate
# following the scenario: root and vde2 only.
link_rate_at() {  # scenario second -> kbit/s
  awk -v s="$1" -v t="$2" -v d="$duration" 'BEGIN {
    if (s == "cliff") r = (t < d / 3) ? 1500 : 300;
    else if (s == "flap") r = (int(t / 5) % 2 == 0) ? 1250 : 400;
    else { h = d / 2; r = (t < h) ? 1250 - 950 * t / h : 300 + 950 * (t - h) / h }
    print int(r) }'
}
if [ "$(id -u)" -eq 0 ] && command -v wirefilter >/dev/null 2>&1; then
  echo
  echo "Over a delayed link (50 ms round trip, start 1000 kbit/s):"
  echo
  echo "| scenario | controller | p95 queue delay (ms) | dropped | mean bit rate (kbps) | viewer p50 / p95 / max (ms) |"
  echo "|---|---|---|---|---|---|"
  for scenario in cliff flap ramp; do
    for controller in rate_control aimd adaptive; do
      link="$work/dl-$scenario"
      "$root/scripts/netns-link.sh" up "$link" 50 "$(link_rate_at "$scenario" 0)"
      "$root/scripts/netns-link.sh" rtmp "$link" "$port"
      sleep 1
      (t=1; while [ "$t" -lt "$duration" ]; do
         sleep 1
         "$root/scripts/netns-link.sh" rate "$link" "$(link_rate_at "$scenario" "$t")"
         t=$((t + 1))
       done) &
      schedule=$!
      "$root/scripts/netns-link.sh" exec "$link" a "$kelda" push \
        --url "rtmp://10.199.0.2:$port/live/$scenario-$controller" --watch --json \
        --duration "$duration" --start-kbps 1000 --controller "$controller" \
        >"$work/dl-$scenario-$controller.json" 2>/dev/null || true
      kill "$schedule" 2>/dev/null || true
      wait "$schedule" 2>/dev/null || true
      "$root/scripts/netns-link.sh" down "$link"
      python3 - "$scenario" "$controller" "$work/dl-$scenario-$controller.json" <<'PY'
import json, sys
scenario, controller, path = sys.argv[1:4]
try:
    s = json.load(open(path))
except ValueError:
    print(f"| {scenario} | {controller} | failed | | | |")
    sys.exit()
v = s.get("viewer", {})
print(f"| {scenario} | {controller} | {s['p95_delay_ms']:.0f} | {s['frames_dropped']['total']} | "
      f"{s['mean_bitrate_kbps']:.0f} | {v.get('p50_delay_ms', 0):.0f} / "
      f"{v.get('p95_delay_ms', 0):.0f} / {v.get('max_delay_ms', 0):.0f} |")
PY
    done
  done
fi

echo
echo "| picture | CPU s per session s (user + system) |"
echo "|---|---|"
for size in 640x360 1280x720; do
  kbps=1000; [ "$size" = 1280x720 ] && kbps=2500
  /usr/bin/time -f "%U %S" -o "$work/time-$size" "$kelda" push --json --duration 20 \
    --size "$size" --start-kbps "$kbps" --url "rtmp://127.0.0.1:$port/live/cpu-$size" \
    >"$work/cpu-$size.json" 2>/dev/null || true
  python3 - "$size" "$work/time-$size" "$work/cpu-$size.json" <<'PY'
import json, sys
size, times, summary = sys.argv[1:4]
user, system = map(float, open(times).read().split()[-2:])
duration = json.load(open(summary))["duration_s"]
print(f"| {size} | {(user + system) / duration:.3f} |")
PY
done
