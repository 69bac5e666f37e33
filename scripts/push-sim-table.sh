#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# The push-sim comparison of the controllers: every built-in link (the random one with 20
# seeds) on each link model, 600 s from 1500 kbit/s with a queue of 100 frames dropping GOPs.
# For adaptive, aimd, rate_control and the oracle: p95 queue delay (ms) / frames dropped / mean
# bit rate (kbit/s), and whether adaptive meets its marks:
#   order   p95 <= 0.8 x the lower of aimd's and rate_control's, drops <= aimd's,
#           rate >= 0.95 x aimd's;
#   oracle  where the oracle drops anything: p95 <= 1.3 x and drops <= 1.2 x the oracle's.
#   scripts/push-sim-table.sh [BUILD_DIR]        (default: build)
# PUSH_SIM_SEEDS (20), PUSH_SIM_MODELS ("rate bucket:30000") and PUSH_SIM_DURATION (600)
# change the run; a kelda without --link-model runs the rate model only, and the links it does
# not know are left out.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
kelda="${1:-$root/build}/tools/kelda/kelda"
seeds=${PUSH_SIM_SEEDS:-20}
models=${PUSH_SIM_MODELS:-rate bucket:30000}
duration=${PUSH_SIM_DURATION:-600}
[ -x "$kelda" ] || { echo "no kelda at $kelda; build first" >&2; exit 1; }
help=$("$kelda" push-sim --help)
echo "$help" | grep -q -- --link-model || models=rate

links="step-down ramp flap"
for extra in outage cellular; do
  if echo "$help" | grep -q "$extra"; then links="$links $extra"; fi
done
seed=1
while [ "$seed" -le "$seeds" ]; do
  links="$links random:$seed"
  seed=$((seed + 1))
done

# The JSON summary of one run.
run() {
  link=$1 model=$2 controller=$3
  case $link in
    random:*) where="--scenario random --seed ${link#random:}" ;;
    *) where="--scenario $link" ;;
  esac
  modelArg=""
  [ "$model" = rate ] || modelArg="--link-model $model"
  # shellcheck disable=SC2086  # the words are options
  "$kelda" push-sim --json --duration "$duration" --start-kbps 1500 --queue 100 \
    --policy DROP_GOPS --controller "$controller" $where $modelArg
}

echo "| link | model | adaptive | aimd | rate_control | oracle | order | vs oracle |"
echo "|---|---|---|---|---|---|---|---|"
for model in $models; do
  for link in $links; do
    adaptive=$(run "$link" "$model" adaptive)
    aimd=$(run "$link" "$model" aimd)
    library=$(run "$link" "$model" rate_control)
    jq -rn --arg link "$link" --arg model "$model" \
      --argjson a "$adaptive" --argjson m "$aimd" --argjson r "$library" '
      def cell(p; d; k): "\(p | round) / \(d) / \(k | round)";
      def of(s): cell(s.p95_delay_ms; s.frames_dropped.total; s.mean_bitrate_kbps);
      $a.vs_oracle as $o
      | ([$m.p95_delay_ms, $r.p95_delay_ms] | min) as $best
      | (if $a.p95_delay_ms <= 0.8 * $best and $a.frames_dropped.total <= $m.frames_dropped.total
            and $a.mean_bitrate_kbps >= 0.95 * $m.mean_bitrate_kbps then "met" else "NOT met" end)
        as $order
      | (if $o.frames_dropped == 0 then "-"
         elif $a.p95_delay_ms <= 1.3 * $o.p95_delay_ms
              and $a.frames_dropped.total <= 1.2 * $o.frames_dropped then "met"
         else "NOT met" end) as $vs
      | cell($o.p95_delay_ms; $o.frames_dropped; $o.mean_bitrate_kbps) as $oracle
      | "| \($link) | \($model) | \(of($a)) | \(of($m)) | \(of($r)) | \($oracle) | "
        + "\($order) | \($vs) |"'
  done
done
