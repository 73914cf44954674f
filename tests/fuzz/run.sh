#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build for a bounded time each, JOBS at a
# time, and says in one closing line whether every target stayed clean.
#
#   tests/fuzz/run.sh quick|long BUILD SECONDS JOBS [TARGET...]
#
# Each target starts from its seed corpus and the inputs that once found a
# fault (replayed first, so an old fault that comes back fails the run). A
# long run also keeps what it finds in BUILD/fuzz-corpus and starts from
# what earlier long runs found; a quick run (make test) starts afresh each
# time, so its time stays bounded. A crash, a sanitizer report or a broken
# property fails the run; the input is written to BUILD/fuzz-artifacts/TARGET/
# and the report to BUILD/fuzz-logs/TARGET.log.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: run.sh quick|long BUILD SECONDS JOBS [TARGET...]"
mode=${1:?$usage}
build=${2:?$usage}
seconds=${3:?$usage}
jobs=${4:?$usage}
shift 4
case $mode in
quick | long) ;;
*)
  echo "$usage" >&2
  exit 2
  ;;
esac

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$build"/bin/fuzz_*; do
    [ -x "$f" ] && targets+=("${f##*/fuzz_}")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $build/bin" >&2
  exit 2
fi

mkdir -p "$build/fuzz-logs"

run_one() {
  local t=$1 bin="$build/bin/fuzz_$1"
  local corpus="$build/fuzz-corpus/$t" artifacts="$build/fuzz-artifacts/$t/"
  if [ "$mode" = quick ]; then
    corpus="$build/fuzz-quick/$t"
    rm -rf "$corpus"
  fi
  mkdir -p "$corpus" "$artifacts"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=3
    -print_final_stats=1 -artifact_prefix="$artifacts")
  local dict=$t
  case $t in
  doorsys | dorinfo1def | callinfobbs | sfdoorsdat | chaintxt | tribbssys | door32sys | doorcfg) dict=dropfile ;;
  esac
  [ -f "$here/dict/$dict.dict" ] && args+=(-dict="$here/dict/$dict.dict")
  local dirs=("$corpus" "$here/seeds/$t")
  [ -d "$here/regressions/$t" ] && dirs+=("$here/regressions/$t")
  if [ ! -x "$bin" ]; then
    echo "no program $bin" >"$build/fuzz-logs/$t.log"
    return 1
  fi
  "$bin" "${args[@]}" "${dirs[@]}" >"$build/fuzz-logs/$t.log" 2>&1
}

# Up to `jobs` targets at once.
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  (run_one "$t"; echo $? >"$build/fuzz-logs/$t.rc") &
  running=$((running + 1))
done
wait

failed=()
inputs=0
for t in "${targets[@]}"; do
  rc=$(cat "$build/fuzz-logs/$t.rc" 2>/dev/null || echo 1)
  log="$build/fuzz-logs/$t.log"
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$rc" != 0 ]; then
    failed+=("$t")
    echo "---- fuzz target $t FAILED (status $rc); the whole report is in $log:"
    if grep -q 'PROPERTY BROKEN' "$log"; then
      grep -m1 'PROPERTY BROKEN' "$log"
    else
      grep -m1 -E '==ERROR|runtime error|no program' "$log"
      grep -E '^ +#[0-4] ' "$log" | head -5
      grep -m1 '^SUMMARY' "$log"
    fi
    input=$(sed -n "s/.*Test unit written to //p" "$log" | tail -1)
    if [ -n "$input" ]; then
      echo "  input: $input"
      echo "  again: $build/bin/fuzz_$t $input"
      echo "  keep it as a regression case: cp $input tests/fuzz/regressions/$t/<what-it-found>"
    fi
  else
    echo "fuzz target $t: clean, ${n:-0} inputs in ${seconds} s"
    inputs=$((inputs + ${n:-0}))
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FUZZ FAILED: ${#failed[@]} of ${#targets[@]} targets found a fault: ${failed[*]}"
  exit 1
fi
echo "FUZZ PASSED: all ${#targets[@]} targets clean, ${seconds} s each, $inputs inputs (kept inputs replayed)"
