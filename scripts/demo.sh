#!/usr/bin/env bash
# The main job on the sample: installs what a fresh Debian 12 machine lacks,
# builds the release tool and libraries, carries the sample old history into
# the default store history.db (in the repository's top folder) and shows it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${VANTRY_JOBS:-$(nproc)}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target vantry-transfer
tool=build/release/tools/vantry-transfer
"$tool" run examples/old_history.xml history.db
"$tool" show history.db
