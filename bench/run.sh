#!/usr/bin/env bash
# Builds the Release benchmarks, makes the inputs with the history generator
# and prints the one table (bench/report.py). From a clean clone:
#
#   bash bench/run.sh
#
# VANTRY_BENCH_BUILD: build folder (default build/bench); VANTRY_BENCH_REPETITIONS:
# repetitions of each in-process benchmark (default 5, the fastest is shown).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTRY_BENCH_BUILD:-$root/build/bench}
inputs=$build/bench-inputs
results=$build/bench-results

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVANTRY_BUILD_BENCH=ON -DVANTRY_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${VANTRY_BENCH_JOBS:-6}" \
  --target vantry_bench pugixml_load vantry-transfer vantry_transfer vantry_manage

mkdir -p "$results"
python3 "$root/bench/make_inputs.py" --out "$inputs"

"$build/bench/vantry_bench" --inputs="$inputs" \
  --benchmark_repetitions="${VANTRY_BENCH_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json >&2

python3 "$root/bench/report.py" --build "$build" --inputs "$inputs" \
  --bench-json "$results/bench.json" --markdown "$results/table.md"
