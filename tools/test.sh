#!/usr/bin/env bash
# Builds everything and runs every test (unit and integration) through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

build_dir=${PIMBRA_BUILD_DIR:-build}
jobs=${PIMBRA_JOBS:-$(nproc)}

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DPIMBRA_LIVE_ASSERTIONS=ON
cmake --build "$build_dir" -j "$jobs"
# One test process per core. Tests wait for conditions with generous deadlines, so a loaded 2-core machine
# makes them slower, not flaky. A build that registered no test fails.
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs"
