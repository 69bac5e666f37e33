#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# kelda play on a real nginx RTMP server, fed by one kelda push: the time to the first decoded
# picture of kelda play, of ffmpeg and of GStreamer side by side (from process start, 5 runs
# each, medians), then kelda play's glass-to-glass latency at three buffer lengths.
#   scripts/play-bench.sh [BUILD_DIR]     (default: build)
# PLAY_BENCH_RUNS (5) and PLAY_BENCH_SECONDS (10, each latency run) change the run. Installs
# GStreamer's tools and the plugins of its pipeline when they are missing.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
kelda="${1:-$root/build}/tools/kelda/kelda"
runs=${PLAY_BENCH_RUNS:-5}
seconds=${PLAY_BENCH_SECONDS:-10}
[ -x "$kelda" ] || { echo "no kelda at $kelda; build first" >&2; exit 1; }

gst_packages="gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-good
  gstreamer1.0-libav"
if ! gst-inspect-1.0 rtmpsrc >/dev/null 2>&1 || ! gst-inspect-1.0 avdec_h264 >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update >&2
  # shellcheck disable=SC2086
  $SUDO apt-get install -y --no-install-recommends $gst_packages >&2
fi

work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$root/scripts/rtmp-server.sh" "$port" "$work/server" >/dev/null 2>&1 &
server=$!
url="rtmp://127.0.0.1:$port/live/bench"
# A key frame every second, as the tests' streams.
"$kelda" push --url "$url" --gop 1 --duration 86400 >/dev/null 2>"$work/push.err" &
push=$!
trap 'kill $push $server 2>/dev/null; wait $push $server 2>/dev/null; rm -rf "$work"' EXIT INT TERM
sleep 3

echo "Time to the first decoded picture, from process start (ms; median of $runs; the players"
echo "one after the other on the same live stream, each after a random wait of up to a second so"
echo "that the runs fall at different points of the stream's one-second groups of pictures):"
echo
python3 - "$kelda" "$url" "$runs" <<'PY'
import os, random, selectors, statistics, subprocess, sys, time
kelda, url, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def until(command, seen):
    """ms from the start of `command` until `seen(output)` holds for what it has written, or
    until it exits when `seen` is None; None when that did not happen within 20 s."""
    start = time.monotonic()
    deadline = start + 20
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        if seen is None:
            process.wait(timeout=20)
            return (time.monotonic() - start) * 1000 if process.returncode == 0 else None
        selector = selectors.DefaultSelector()
        selector.register(process.stdout, selectors.EVENT_READ)
        window = b""
        while selector.select(timeout=max(0, deadline - time.monotonic())):
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                return None
            window = (window + chunk)[-4096:]
            if seen(window):
                return (time.monotonic() - start) * 1000
        return None
    except subprocess.TimeoutExpired:
        return None
    finally:
        process.kill()
        process.wait()

players = {
    # No jitter buffer, so that the first picture is presented as soon as it is decoded; the
    # first byte of the Y4M output is written with it.
    "kelda play --buffer-ms 0": (
        [kelda, "play", "--url", url, "--buffer-ms", "0", "--video-out", "-"],
        lambda output: True),
    "ffmpeg -i URL -frames:v 1 -f null -": (
        ["ffmpeg", "-nostdin", "-v", "error", "-i", url, "-frames:v", "1", "-f", "null", "-"],
        None),
    # flvdemux stops the pipeline when its audio pad is left unlinked: the audio goes to a
    # fakesink of its own, each branch behind a queue so that both sinks can preroll; the
    # picture's sink does not wait for its clock time and, alone, says what reaches it. Line-
    # buffered, its output tells at once when the first picture came.
    "gst-launch-1.0 rtmpsrc ! flvdemux ! h264parse ! avdec_h264 ! fakesink": (
        ["stdbuf", "-oL", "gst-launch-1.0", "-v", "rtmpsrc", f"location={url} live=1", "!",
         "flvdemux", "name=demux", "demux.video", "!", "queue", "!", "h264parse", "!",
         "avdec_h264", "!", "fakesink", "name=pictures", "sync=false", "silent=false",
         "demux.audio", "!", "queue", "!", "fakesink", "sync=false"],
        lambda output: b"chain" in output),
}
times = {name: [] for name in players}
for _ in range(runs):
    for name, (command, seen) in players.items():
        time.sleep(random.uniform(0, 1))
        times[name].append(until(command, seen))
print("| player | median | runs (ms; - : no picture within 20 s) |")
print("|---|---|---|")
for name, values in times.items():
    pictured = [v for v in values if v is not None]
    median = f"{statistics.median(pictured):.0f}" if pictured else "failed"
    shown = " ".join("-" if v is None else f"{v:.0f}" for v in values)
    print(f"| {name} | {median} | {shown} |")
PY

echo
echo "kelda play's latency, capture to presentation ($seconds s each):"
echo
echo "| --buffer-ms | latency p50 (ms) | p95 (ms) | max (ms) | stalls | A/V sync p95 (ms) | start-up (ms) |"
echo "|---|---|---|---|---|---|---|"
for buffer in 200 500 1000; do
  "$kelda" play --url "$url" --buffer-ms "$buffer" --duration "$seconds" --json \
    >"$work/latency-$buffer.json" 2>"$work/latency-$buffer.err" || true
  python3 - "$buffer" "$work/latency-$buffer.json" <<'PY'
import json, sys
buffer, path = sys.argv[1:3]
try:
    s = json.load(open(path))
except ValueError:
    print(f"| {buffer} | failed: {open(path[:-4] + 'err').read().strip()} | | | | | |")
    sys.exit()
l = s["latency_ms"] or {}
sync = (s["av_sync_ms"] or {}).get("p95", 0)
startup = s["startup_ms"]["first_video"] or 0
print(f"| {buffer} | {l.get('p50', 0):.0f} | {l.get('p95', 0):.0f} | {l.get('max', 0):.0f} | "
      f"{s['stalls']} | {sync:.0f} | {startup:.0f} |")
PY
done
