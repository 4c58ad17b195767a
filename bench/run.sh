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
# XAL_ROOTS_DIR names the photographs; without it the benchmarks take the shared traced
# photographs when present, else the samples.
photos="${XAL_ROOTS_DIR:-}"
echo "== Root analysis on real photographs"
build-bench/bench/bench_roots "$photos"
echo "== A whole run through the runtime on the photographs (pool 1 and 2; cache limits 150 and 500 MB)"
for pool in 1 2; do
    for limit in 150 500; do
        build-bench/bench/bench_photorun "$photos" "$pool" 1 "$limit"
    done
done
echo "== Scaling: 160 photographs, pool 1 and 8 against 8 independent chain processes"
bash bench/run_scaling.sh build-bench
