#!/usr/bin/env bash
# Runs the benchmarks built in the given build folder and prints the figures
# with their baselines and targets.
set -euo pipefail
build=${1:-build-bench}
bench="$build/bin/serial_bench"
[ -x "$bench" ] || { echo "run.sh: $bench is not built" >&2; exit 1; }

get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }

echo "== serial line: output (8 MiB to a loopback TCP reader)"
out=$("$bench" output)
printf '  %-34s %10s MiB/s\n' "door (TDCommPuts)" "$(get output_door "$out")" \
  "direct, bulk writes of 32 KiB" "$(get output_direct_bulk "$out")" \
  "direct, one write per byte" "$(get output_direct_per_byte "$out")"
printf '  %-34s %10s   (target >= 0.8)\n' "ratio to per-byte writes" "$(get output_ratio_per_byte "$out")"
printf '  %-34s %10s\n' "ratio to bulk writes" "$(get output_ratio_bulk "$out")"

echo "== serial line: idle (TDCommKeyPressed/TDCommIsCarrier loop, child process)"
idle=$("$bench" idle)
printf '  %-34s %10s s\n' "wall time" "$(get idle_wall "$idle")" "CPU time (user + system)" "$(get idle_cpu "$idle")"
printf '  %-34s %10s %%  (target < 1 %%)\n' "share of one core" "$(get idle_core_share "$idle")"

echo "== serial line: latency (peer's byte until the ring holds it, 1,000 bytes)"
lat=$("$bench" latency)
printf '  %-34s %10s us  (target < 1000 us)\n' "median" "$(get latency_median "$lat")"
printf '  %-34s %10s us\n' "99th percentile" "$(get latency_p99 "$lat")" "maximum" "$(get latency_max "$lat")"
