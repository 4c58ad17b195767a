#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them all: image import at scale, job engine
# throughput, and root analysis accuracy, time and memory on the real photographs. Not part of
# the test run: the figures depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target bench_import bench_engine bench_roots
echo "== Image import"
build-bench/bench/bench_import
echo "== Job engine"
build-bench/bench/bench_engine
echo "== Root analysis on real photographs"
build-bench/bench/bench_roots "${XAL_ROOTS_DIR:-../shared/data/roots-osr}"
