#!/usr/bin/env bash
# Builds the library, the plug-in and the unit and integration tests with ThreadSanitizer (Debian's clang) in
# a build folder of their own, and runs them through CTest; a race that ThreadSanitizer reports fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

build_dir=${PIMBRA_TSAN_BUILD_DIR:-build-tsan}
jobs=${PIMBRA_JOBS:-$(nproc)}

# -O1 keeps the reports readable and compiles JUCE much faster than the release flags.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DPIMBRA_THREAD_SANITIZE=ON -DPIMBRA_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" -j "$jobs"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=0:second_deadlock_stack=1:suppressions=$PWD/tests/thread-sanitizer-suppressions.txt}
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs"
