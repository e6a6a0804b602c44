#!/usr/bin/env bash
# Builds the unit and integration tests and the fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer (Debian's clang and libFuzzer) in a build folder of their own, and runs them
# all through CTest: the tests, then a fixed number of inputs per fuzz target from its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

build_dir=${PIMBRA_SANITIZE_BUILD_DIR:-build-sanitize}
jobs=${PIMBRA_JOBS:-$(nproc)}

# -O1 keeps the sanitizers' reports readable and compiles JUCE much faster than the release flags.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DPIMBRA_SANITIZE=ON -DPIMBRA_BUILD_FUZZERS=ON -DPIMBRA_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
