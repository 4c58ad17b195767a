#!/usr/bin/env bash
# Builds and runs the root-analysis benchmark on the OSR photographs (XAL_ROOTS_DIR, else the
# shared traced photographs when present, else the samples).
#   bench/run_roots.sh [build folder] [overlay folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-roots}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DXAL_KERNEL_ONLY="oxerror" \
    -DXAL_TESTS_ONLY="rootcore_test" >/dev/null
cmake --build "$build" -j 4 --target bench_roots >/dev/null
if [ $# -ge 2 ]; then
    mkdir -p "$2"
    "$build/bench/bench_roots" "${XAL_ROOTS_DIR:-}" "$2"
else
    "$build/bench/bench_roots" "${XAL_ROOTS_DIR:-}"
fi
