#!/usr/bin/env bash
# Builds the Release benchmarks, makes the inputs with the history generator
# and prints the one table (bench/report.py). From a clean clone:
#
#   bash bench/run.sh
#
# VANTRY_BENCH_BUILD: build folder (default build/bench); VANTRY_BENCH_REPETITIONS:
# repetitions of each in-process benchmark (default 5, the fastest is shown);
# VANTRY_BENCH_MILLION=0 leaves out the 1,000,000-item history (about 1 GB,
# made once, about a minute; left out anyway with less than 8 GB of free
# disk). With g++ -m32 at hand (g++-multilib) a 32-bit transfer_only is built
# as well, for the peak memory of the 32-bit transfer.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTRY_BENCH_BUILD:-$root/build/bench}
inputs=$build/bench-inputs
results=$build/bench-results

bash "$root/scripts/setup.sh"
cmake -S "$root" --preset bench -B "$build" >/dev/null
cmake --build "$build" -j "${VANTRY_BENCH_JOBS:-6}" \
  --target vantry_bench pugixml_load transfer_only vantry-transfer vantry_transfer \
  vantry_manage

# The transfer alone as the 32-bit host runs it: the library's sources and
# the benchmark's host, nothing else (no store, no benchmark library).
transfer32=()
if echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; then
  mkdir -p "$build/bench32"
  g++ -m32 -O2 -DNDEBUG -std=c++17 -I"$root/src" -I"$root" \
    "$root"/src/{platform,store,markup,convert,transfer}/*.cc \
    "$root/bench/transfer_only.cc" -o "$build/bench32/transfer_only"
  transfer32=(--transfer32 "$build/bench32/transfer_only")
fi

mkdir -p "$results"
items=1000,10000,100000
only=()
free_kb=$(df -Pk "$build" | awk 'NR == 2 { print $4 }')
if [[ "${VANTRY_BENCH_MILLION:-1}" != 0 && "$free_kb" -gt $((8 << 20)) ]]; then
  items=$items,1000000
else
  only=(--benchmark_filter=-items_1000000)
fi
python3 "$root/bench/make_inputs.py" --out "$inputs" --items "$items"

"$build/bench/vantry_bench" --inputs="$inputs" \
  --benchmark_repetitions="${VANTRY_BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true "${only[@]}" \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json >&2

python3 "$root/bench/report.py" --build "$build" --inputs "$inputs" \
  --bench-json "$results/bench.json" --markdown "$results/table.md" \
  "${transfer32[@]}"
