#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer; the fuzz
# preset, in build/fuzz) and runs each for a bounded time, several at once.
#
#   bash fuzz/run.sh [seconds per target] [targets at once]   (60, 4)
#
# Each target starts from its seeds (fuzz/seeds/<target>, the test fixtures,
# the sample history) and keeps what it finds in build/fuzz/corpus/<target>.
# A crash, leak or sanitizer report fails the run; the input is left in
# build/fuzz/crashes/<target>/ and belongs in fuzz/regressions/<target>/,
# which CTest replays on every build. The figures go to build/fuzz/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
parallel=${2:-4}
build=build/fuzz
targets=(fuzz_parse fuzz_value_decoding fuzz_date_time fuzz_transfer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${VANTRY_BUILD_JOBS:-6}" --target "${targets[@]}"

dict_of() {
  case $1 in
    fuzz_value_decoding) echo fuzz/value_decoding.dict ;;
    fuzz_date_time) echo fuzz/date_time.dict ;;
    *) echo fuzz/markup.dict ;;
  esac
}

seeds_of() {
  case $1 in
    fuzz_value_decoding) echo fuzz/seeds/value_decoding ;;
    fuzz_date_time) echo fuzz/seeds/date_time ;;
    *) echo fuzz/seeds/parse tests/data/e2e examples ;;
  esac
}

# Markup inputs are capped at 8 KiB: the sample history (36 KiB) is cut to
# that, and longer inputs only slow the search down.
max_len_of() {
  case $1 in
    fuzz_parse | fuzz_transfer) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1 corpus=$build/corpus/$1 crashes=$build/crashes/$1/
  local seeds=() d
  mkdir -p "$corpus" "$crashes"
  for d in $(seeds_of "$t") "fuzz/regressions/$t"; do
    [ -d "$d" ] && seeds+=("$d")
  done
  # A corpus dir first: new inputs land there, the seed dirs stay as they are.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$(max_len_of "$t")" \
      -dict="$(dict_of "$t")" -artifact_prefix="$crashes" \
      -print_final_stats=1 "$corpus" "${seeds[@]}" >"$build/$t.log" 2>&1
}

status=0
pids=()
names=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  names+=("$t")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || { echo "FAILED: ${names[0]} (see $build/${names[0]}.log)"; status=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "FAILED: ${names[$i]} (see $build/${names[$i]}.log)"; status=1; }
done

total=0
{
  for t in "${targets[@]}"; do
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)
    runs=${runs:-0}
    total=$((total + runs))
    printf '%-22s %12s executions in %ss\n' "$t" "$runs" "$seconds"
  done
  printf '%-22s %12s executions\n' total "$total"
} | tee "$build/summary.txt"
exit $status
