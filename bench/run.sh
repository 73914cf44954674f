#!/usr/bin/env bash
# Runs the benchmarks built in the given build folder and prints the figures
# with their baselines (measured in the same run) and targets.
# BENCH_SECONDS sets how long each idle figure is watched (default 10).
set -euo pipefail
build=${1:-build-bench}
bin=$(cd "$build/bin" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
secs=${BENCH_SECONDS:-10}
for p in serial_bench tick_bench door_bench node_bench c_door quarv mkhost; do
  [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is not built" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

get() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }
row() { printf '  %-40s %12s %-6s %s\n' "$@"; }

echo "== serial line: output (8 MiB to a loopback TCP reader)"
out=$("$bin/serial_bench" output)
printf '  %-34s %10s MiB/s\n' "door (TDCommPuts)" "$(get output_door "$out")" \
  "direct, bulk writes of 32 KiB" "$(get output_direct_bulk "$out")" \
  "direct, one write per byte" "$(get output_direct_per_byte "$out")"
printf '  %-34s %10s   (target >= 0.8)\n' "ratio to per-byte writes" "$(get output_ratio_per_byte "$out")"
printf '  %-34s %10s\n' "ratio to bulk writes" "$(get output_ratio_bulk "$out")"

echo "== serial line: idle (TDCommKeyPressed/TDCommIsCarrier loop, child process)"
idle=$("$bin/serial_bench" idle)
printf '  %-34s %10s s\n' "wall time" "$(get idle_wall "$idle")" "CPU time (user + system)" "$(get idle_cpu "$idle")"
printf '  %-34s %10s %%  (target < 1 %%)\n' "share of one core" "$(get idle_core_share "$idle")"

echo "== serial line: latency (peer's byte until the ring holds it, 1,000 bytes)"
lat=$("$bin/serial_bench" latency)
printf '  %-34s %10s us  (target < 1000 us)\n' "median" "$(get latency_median "$lat")"
printf '  %-34s %10s us\n' "99th percentile" "$(get latency_p99 "$lat")" "maximum" "$(get latency_max "$lat")"

echo "== serial line: the tick counter in the transmit wait (a peer that never reads, real clock, 5 s)"
ticks=$("$bin/tick_bench" 5)
printf '  %-34s %10s /s  (the timer: 18.2)\n' "tick changes seen" "$(get transmit_ticks "$ticks")"
printf '  %-34s %10s %%  %s /s wake-ups\n' "share of one core" "$(get transmit_core "$ticks")" "$(get transmit_wakes "$ticks")"
for scale in 60 600; do
  fast=$("$bin/tick_bench" 2 $scale)
  printf '  %-34s %10s %%  (of 18.2 a second of machine time; %s %% of a core)\n' \
    "ticks seen at PC_CLOCK_SCALE=$scale" "$(get transmit_seen "$fast")" "$(get transmit_core "$fast")"
done

# Demo BBS trees: one for the single door, five hundred for the nodes (the
# first fifty at the menu together, all of them for the memory), copies of
# one laid out as the first.
DEMO_LAYOUT_ONLY=1 "$here/../demo/make-bbs.sh" "$bin" "$work/bbs" local >/dev/null
DEMO_LAYOUT_ONLY=1 "$here/../demo/make-bbs.sh" "$bin" "$work/nodes/n1" local >/dev/null
for i in $(seq 2 500); do
  cp -a "$work/nodes/n1" "$work/nodes/n$i"
done
fifty=$(for i in $(seq 1 50); do echo "$work/nodes/n$i"; done)

echo "== door waiting for a key ($secs s each, real clock; CPU from the scheduler, wake-ups = voluntary switches)"
base=$("$bin/node_bench" baseline "$secs")
idle=$("$bin/node_bench" idle "$bin" "$work/bbs" "$secs")
row "" "core %" "wakes/s" ""
row "baseline: C loop waking every 10 ms" "$(get loop10ms_core "$base")" "$(get loop10ms_wakes "$base")" ""
row "baseline: blocking read" "$(get blocking_core "$base")" "$(get blocking_wakes "$base")" ""
for s in menu gets description protocol chat prompt; do
  case $s in
  menu) what="menu (selection prompt)" ;;
  gets) what="TDGets (selection line)" ;;
  description) what="description mode" ;;
  protocol) what="protocol menu" ;;
  chat) what="chat (split screen)" ;;
  prompt) what="paged display's prompt" ;;
  esac
  row "$what" "$(get "${s}_core" "$idle")" "$(get "${s}_wakes" "$idle")" "(target < 0.05 %, <= 5 /s)"
done
row "first key after the silence, echoed in" "$(get first_key_echo "$idle")" "ms" "(target <= 5 ms)"

echo "== 50 doors at the menu together ($secs s)"
# shellcheck disable=SC2086
nodes=$("$bin/node_bench" nodes "$bin" "$secs" $fifty)
row "all 50: share of one core" "$(get nodes_core "$nodes")" "%" "(target < 1 %)"
row "all 50: wake-ups" "$(get nodes_wakes "$nodes")" "/s" "(baseline: 50 loops waking every 10 ms = 5000 /s)"

echo "== key echo at the selection prompt (1000 keys, loopback TCP)"
echo=$("$bin/node_bench" echo "$bin" "$work/bbs" 1000)
row "baseline: C echo server, median" "$(get echo_c_median "$echo")" "us" "(90th: $(get echo_c_p90 "$echo") us)"
row "door, median" "$(get echo_door_median "$echo")" "us" "(90th: $(get echo_door_p90 "$echo") us)"
row "ratio" "$(get echo_ratio "$echo")" "x" "(target <= 1.2)"

echo "== memory: 500 doors at the menu (PSS: each door's share of the pages it maps)"
mem=$("$bin/node_bench" memory "$bin" "$work"/nodes/n*)
row "baseline: C door blocked in read, PSS" "$(get memory_c_pss "$mem")" "MiB" "(RSS $(get memory_c_rss "$mem") MB)"
row "door, PSS" "$(get memory_door_pss "$mem")" "MiB" "(target <= 0.3)"
row "door, RSS" "$(get memory_door_rss "$mem")" "MB" "(target <= 4)"

echo "== start-up: exec to the intro screen's prompt"
if command -v valgrind >/dev/null; then
  su=$("$bin/node_bench" startup "$bin" "$work/bbs")
  row "baseline: C door, first byte" "$(get startup_c_first_byte "$su")" "ms" ""
  row "baseline: C door, the prompt" "$(get startup_c_prompt "$su")" "ms" ""
  row "door, first byte" "$(get startup_door_first_byte "$su")" "ms" ""
  row "door, the prompt" "$(get startup_door_prompt "$su")" "ms" ""
  row "door against the C door, the prompt" "$(get startup_ratio "$su")" "x" "(target <= 1.5)"
  row "baseline: C door, instructions" "$(get startup_c_instr "$su")" "instr" "(its whole run)"
  row "door, instructions (callgrind)" "$(get startup_door_instr "$su")" "instr" "(target <= 500,000)"

  echo "== start-up beside 1000 other files in the door's folder (callgrind, exec to the prompt)"
  fo=$("$bin/node_bench" folder "$bin" "$work/bbs" 1000)
  row "the folder as laid out" "$(get folder_none_instr "$fo")" "instr" "($(get folder_none_listings "$fo") directory listings)"
  row "1000 other files" "$(get folder_many_instr "$fo")" "instr" "($(get folder_many_listings "$fo") directory listings)"
  row "ratio" "$(get folder_ratio "$fo")" "x" "(target <= 1.05; no listing where names exist as written)"

  echo "== start-up with a long QUARV.LST (callgrind, exec to the prompt)"
  li=$("$bin/node_bench" list "$bin" "$work/bbs" 10000)
  row "27 lines" "$(get list_27_instr "$li")" "instr" ""
  row "10,000 lines" "$(get list_many_instr "$li")" "instr" ""
  row "ratio" "$(get list_ratio "$li")" "x" "(target <= 1.0)"

  echo "== a key echoed at the selection prompt (200 keys, each from the idle wait; callgrind)"
  keys=$("$bin/node_bench" keys "$bin" "$work/bbs" 200)
  row "baseline: C echo" "$(get keys_c_instr "$keys")" "instr" ""
  row "door" "$(get keys_door_instr "$keys")" "instr" "(target <= 2,500; $(get keys_door_wakes "$keys") waits a key)"
  row "door, the same keys back to back" "$(get keys_burst_instr "$keys")" "instr" ""
else
  echo "  valgrind is not installed (scripts/setup.sh installs it)"
fi

echo "== a byte shown: the door's intro screen as hosts start it (DOOR.SYS at 38400; callgrind, 1 MiB less 256 bytes)"
if command -v valgrind >/dev/null; then
  shown=$("$bin/node_bench" shown "$bin" "$work/bbs" "$work" $((1 << 20)))
  printf '  %-22s %12s %12s %12s %12s %12s %12s\n' "" "fd:" "fd:, console" "tcp-listen" "listen, console" \
    "telnet" "telnet, console"
  for kind in text ansi long cp437; do
    case $kind in
    text) what="plain text, CR LF" ;;
    ansi) what="ANSI art" ;;
    long) what="long lines (wrap)" ;;
    cp437) what="CP437, all 256 codes" ;;
    esac
    printf '  %-22s' "$what"
    for line in fd listen telnet; do
      printf ' %12s %12s' "$(get "shown_${kind}_$line" "$shown")" "$(get "shown_${kind}_${line}_console" "$shown")"
    done
    echo
  done
  row "worst ($(get shown_worst_is "$shown"))" "$(get shown_worst "$shown")" "instr" "(target <= 150)"
  row "baseline: C door, written in bulk" "$(get shown_c "$shown")" "instr" ""
else
  echo "  valgrind is not installed (scripts/setup.sh installs it)"
fi

echo "== output: the framework alone, TDDisplayFile in a program of its own, remote and local (callgrind)"
if command -v valgrind >/dev/null; then
  big=$((1 << 20))
  small=64
  for kind in drawing text; do
    "$bin/door_bench" screen "$work/$kind.big" $big $kind
    "$bin/door_bench" screen "$work/$kind.small" $small $kind
  done
  # Instructions inside the function named, in the process that ran it.
  count() {
    valgrind --tool=callgrind --toggle-collect="$1" --callgrind-out-file="$work/cg.%p" \
      "$bin/door_bench" "${@:2}" 2>&1 | awk '/Collected :/ { if ($4 > n) n = $4 } END { print n + 0 }'
  }
  per() { awk -v a="$1" -v b="$2" -v n=$((big - small)) 'BEGIN { printf "%.2f", (a - b) / n }'; }
  wbig=$(count 'sendFile(*' write "$work/text.big")
  wsmall=$(count 'sendFile(*' write "$work/text.small")
  row "baseline: written to the socket in bulk" "$(per "$wbig" "$wsmall")" "instr" ""
  pbig=$(count 'sendFileByChar*' putc "$work/text.big")
  psmall=$(count 'sendFileByChar*' putc "$work/text.small")
  row "baseline: a character at a time (stdio)" "$(per "$pbig" "$psmall")" "instr" ""
  for kind in text drawing; do
    for line in plain telnet; do
      dbig=$(count 'TDDisplayFile*' display "$work/$kind.big" $line)
      dsmall=$(count 'TDDisplayFile*' display "$work/$kind.small" $line)
      row "door: $kind screen, $line line" "$(per "$dbig" "$dsmall")" "instr" ""
    done
  done
else
  echo "  valgrind is not installed (scripts/setup.sh installs it)"
fi
