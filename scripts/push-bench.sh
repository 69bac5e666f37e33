#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# kelda push on a real nginx RTMP server: the built-in link scenarios with each controller,
# 60 s each with a viewer; the server restarted five times under a push (restart); as root with
# vde2, the same over a real link with delay; then the CPU time the session takes per second at
# two sizes, and over RTMPS against plain RTMP.
#   scripts/push-bench.sh [--input FILE] [BUILD_DIR]     (default: build)
# With --input the link scenarios run a second time on FILE, looped, besides the test pattern;
# a FILE that does not exist is made first by Debian's ffmpeg (20 s of 640x360 H.264 at 30 fps
# with AAC sound at 48 kHz, in MP4) and kept for the next run.
# The controllers of one scenario run side by side, each on its own shaped connection.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
input=""
if [ "${1:-}" = --input ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--input FILE] [BUILD_DIR]" >&2; exit 2; }
  input=$2
  shift 2
fi
kelda="${1:-$root/build}/tools/kelda/kelda"
if [ -n "$input" ] && [ ! -e "$input" ]; then
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -c:a aac -b:a 96k "$input"
fi
duration=${PUSH_BENCH_DURATION:-60}
[ -x "$kelda" ] || { echo "no kelda at $kelda; build first" >&2; exit 1; }
work=$(mktemp -d)
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
tls_port=$(free_port)
# The RTMPS case's server certificate, for 127.0.0.1 and trusted by itself (--ca-file).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$work/tls.key" -out "$work/tls.pem" 2>/dev/null
"$root/scripts/rtmp-server.sh" "$port" "$work/server" "$tls_port" "$work/tls.pem" "$work/tls.key" \
  >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$work"' EXIT INT TERM
sleep 1

# One table row of a run's summary JSON. COLUMNS: full (with the utilisation and the stalls,
# a failed run's reason read beside the JSON in .err) or delayed (without them).
summary_row() {  # COLUMNS SCENARIO CONTROLLER JSON_FILE
  python3 - "$@" <<'PY'
import json, sys
columns, scenario, controller, path = sys.argv[1:5]
full = columns == "full"
try:
    s = json.load(open(path))
except ValueError:
    reason = "failed: " + open(path[:-4] + "err").read().strip() if full else "failed"
    print(f"| {scenario} | {controller} | {reason} |" + " |" * (5 if full else 3))
    sys.exit()
v = s.get("viewer", {})
cells = [scenario, controller] + ([f"{s['utilisation']:.3f}"] if full else [])
cells += [f"{s['p95_delay_ms']:.0f}", str(s["frames_dropped"]["total"]),
          f"{s['mean_bitrate_kbps']:.0f}",
          f"{v.get('p50_delay_ms', 0):.0f} / {v.get('p95_delay_ms', 0):.0f} / "
          f"{v.get('max_delay_ms', 0):.0f}"]
if full:
    cells.append(f"{v.get('stalls', 0)} ({v.get('stall_s', 0):.1f})")
print("| " + " | ".join(cells) + " |")
PY
}

controllers="rate_control fixed aimd"
if "$kelda" push --help | grep -q adaptive; then controllers="$controllers adaptive"; fi

# The link scenarios with every controller side by side; $1 names the source, the rest are
# kelda push's arguments for it.
link_cases() {
  source=$1
  shift
  echo "| scenario | controller | utilisation | p95 queue delay (ms) | dropped | mean bit rate (kbps) | viewer p50 / p95 / max (ms) | stalls (s) |"
  echo "|---|---|---|---|---|---|---|---|"
  for scenario in step-down ramp flap; do
    pids=""
    for controller in $controllers; do
      "$kelda" push --url "rtmp://127.0.0.1:$port/live/$source-$scenario-$controller" --watch --json \
        --duration "$duration" --scenario "$scenario" --controller "$controller" "$@" \
        >"$work/$scenario-$controller.json" 2>"$work/$scenario-$controller.err" &
      pids="$pids $!"
    done
    for pid in $pids; do wait "$pid" || true; done
    for controller in $controllers; do
      summary_row full "$scenario" "$controller" "$work/$scenario-$controller.json"
    done
  done
}
link_cases pattern
if [ -n "$input" ]; then
  echo
  echo "On $input (looped):"
  echo
  link_cases input --input "$input" --loop
fi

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
      summary_row delayed "$scenario" "$controller" "$work/dl-$scenario-$controller.json"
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

# The same session over RTMPS (the tool's TLS relay, certificate checked) and over plain RTMP,
# one after the other, twice: TLS should cost within 5 % of the session's CPU time.
echo
echo "| connection (640x360, 1000 kbit/s) | CPU s per session s (user + system) |"
echo "|---|---|"
for round in 1 2; do
  for scheme in rtmp rtmps; do
    url="rtmp://127.0.0.1:$port/live/cpu-plain-$round"
    [ "$scheme" = rtmps ] && url="rtmps://127.0.0.1:$tls_port/live/cpu-tls-$round --ca-file $work/tls.pem"
    # shellcheck disable=SC2086
    /usr/bin/time -f "%U %S" -o "$work/time-$scheme-$round" "$kelda" push --json --duration 20 \
      --size 640x360 --start-kbps 1000 --url $url >"$work/cpu-$scheme-$round.json" 2>/dev/null || true
  done
done
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def cpu(scheme):
    used = seconds = 0.0
    for round in (1, 2):
        user, system = map(float, open(f"{work}/time-{scheme}-{round}").read().split()[-2:])
        used += user + system
        seconds += json.load(open(f"{work}/cpu-{scheme}-{round}.json"))["duration_s"]
    return used / seconds
plain, tls = cpu("rtmp"), cpu("rtmps")
print(f"| rtmp:// | {plain:.3f} |")
print(f"| rtmps:// | {tls:.3f} ({(tls / plain - 1) * 100:+.1f} %) |")
PY
