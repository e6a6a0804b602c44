#!/usr/bin/env bash
# Builds Pimbra, installs Pimbra.vst3 into ~/.vst3 and plays it in the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

build_dir=${PIMBRA_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)"
