#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them all: image import at scale, job engine
# throughput, and root analysis accuracy, time and memory on the real photographs. Not part of
# the test run: the figures depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target bench_import bench_engine bench_roots bench_photorun
echo "== Image import"
build-bench/bench/bench_import
echo "== Job engine"
build-bench/bench/bench_engine
echo "== Root analysis on real photographs"
# XAL_ROOTS_DIR names another photograph folder; without it, the shared set beside the repository
# when it is there, else the sample set.
roots=${XAL_ROOTS_DIR:-../shared/data/roots-osr}
[ -d "$roots" ] || roots=runtime/samples
build-bench/bench/bench_roots "$roots"
echo "== A whole run through the runtime on the photographs (pool 1 and 2; cache limits 150 and 500 MB)"
for pool in 1 2; do
    for limit in 150 500; do
        build-bench/bench/bench_photorun "$roots" "$pool" 1 "$limit" | grep -v '^0+'
    done
done
