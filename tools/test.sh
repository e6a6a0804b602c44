#!/usr/bin/env bash
# Builds everything and runs every test (unit and integration) through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

build_dir=${PIMBRA_BUILD_DIR:-build}
jobs=$(nproc)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
