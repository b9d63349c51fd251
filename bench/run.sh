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
# as well, and with the mingw cross compiler and Wine (VANTRY_WINDOWS_LEG=1
# bash scripts/setup.sh) the 32-bit Windows DLL with the benchmark host
# (windows/bench_host.cc) and a store DLL that keeps nothing: the rows of the
# real host, the transfer call alone beside the 64-bit one. Then the
# capacity row: the DLL is given the histories of VANTRY_BENCH_CAPACITY
# (items, default 1000000,2000000; empty: none), each made in a temporary
# folder under the build folder and deleted after.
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

# The transfer alone as the 32-bit host runs it, optimised as the Release
# build is (-O3): the library's sources and the benchmark's host, nothing
# else (no store, no benchmark library).
transfer32=()
if echo 'int main() { return 0; }' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; then
  mkdir -p "$build/bench32"
  g++ -m32 -O3 -DNDEBUG -std=c++17 -I"$root/src" -I"$root" \
    "$root"/src/{platform,store,markup,convert,transfer}/*.cc \
    "$root/bench/transfer_only.cc" -o "$build/bench32/transfer_only"
  transfer32=(--transfer32 "$build/bench32/transfer_only")
fi

# The real host: the 32-bit Windows DLL under Wine, timed by a host of its
# own with a store DLL that keeps nothing.
wine_host=()
if command -v i686-w64-mingw32-g++-win32 >/dev/null && command -v wine >/dev/null; then
  win=$build/win32
  cmake -S "$root" -B "$win" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/windows/toolchain-i686-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$win" -j "${VANTRY_BENCH_JOBS:-6}" \
    --target vantry_transfer vantry_bench_host vantry_manage_bench
  cp "$win/bin/vantry_transfer.dll" "$win/bin/bench/"
  export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEARCH=win32
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  wineserver -p 2>/dev/null || true # one server for every run
  trap 'wineserver -k 2>/dev/null || true' EXIT
  wine_host=(--wine-host "$win/bin/bench/vantry_bench_host.exe")
  [[ -n "${VANTRY_BENCH_CAPACITY-1000000,2000000}" ]] &&
    wine_host+=(--capacity "${VANTRY_BENCH_CAPACITY-1000000,2000000}")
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
python3 "$root/bench/make_inputs.py" --out "$inputs" --items "$items" --nocat 100000

# Repetitions in random order across the benchmarks: on a machine whose
# speed comes and goes, a slow spell does not fall on one benchmark alone.
"$build/bench/vantry_bench" --inputs="$inputs" \
  --benchmark_repetitions="${VANTRY_BENCH_REPETITIONS:-5}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "${only[@]}" \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json >&2

python3 "$root/bench/report.py" --build "$build" --inputs "$inputs" \
  --bench-json "$results/bench.json" --markdown "$results/table.md" \
  "${transfer32[@]}" "${wine_host[@]}"
