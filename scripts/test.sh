#!/usr/bin/env bash
# Builds and runs every test: the normal build with warnings as errors, then
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
VANTRY_WINDOWS_LEG=1 bash scripts/setup.sh
jobs=$(nproc)

# Every C++ file is clang-formatted.
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run --Werror

cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
bash fuzz/run.sh 60 4  # every fuzz target for a minute, four at a time

# The 32-bit Windows DLL under Wine, compared with the Linux tool of the ci build.
VANTRY_REFERENCE_TOOL=build/ci/tools/vantry-transfer bash windows/run_leg.sh
# The DLL's version resource, from the project's version.
bash tests/install/dll_version.sh build/win32
