#!/usr/bin/env bash
# Builds the benchmarks in Release mode and runs them all: image import at scale, job engine
# throughput, root analysis accuracy, time and memory on the real photographs, and the interface's
# pages and worker threads. Not part of the test run: the figures depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target bench_import bench_engine bench_roots bench_photorun \
    bench_ui_thumbnails bench_ui_import bench_ui_progress bench_ui_tiles bench_ui_pages bench_ui_pages_preview \
    bench_ui_rerun bench_ui_runend bench_pluginstartup bench_ui_export bench_ui_open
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
        build-bench/bench/bench_photorun "$roots" "$pool" 1 "$limit"
    done
done
echo "== Plug-in start-up: the trial loads of the libraries, cold and warm (8 and 32 libraries)"
build-bench/bench/bench_pluginstartup 0 5 | grep -v '^0+'
build-bench/bench/bench_pluginstartup 3 3 | grep -v '^0+'
echo "== Scaling: 160 photographs, pool 1 and 8 against 8 independent chain processes"
XAL_ROOTS_DIR="$roots" bash bench/run_scaling.sh build-bench
# The interface's benchmarks: each prints its own figures and targets.
ui_benchmarks=(
    "bench_ui_thumbnails|Thumbnails of 1,000 photographs through the session's thumbnail thread"
    "bench_ui_import|Import of 10,000 files through the upload thread, with the interface thread's longest stall"
    "bench_ui_progress|Progress reports of a run on a 10,000-image project: the interface thread's time per report"
    "bench_ui_tiles|Thumbnail tile layout with 10,000 tiles (show, relayout on resize, memory)"
    "bench_ui_pages|The data and outputs pages on 10,000 images with results (show, search keystrokes, memory)"
    "bench_ui_pages_preview|Parameters page: a parameter edit to the refreshed preview image"
    "bench_ui_rerun|A run of 2,000 photographs three times: project.xml writes, the run's end, the folder's size"
    "bench_ui_runend|Runs of 500 and 2,000 photographs with the Output, Data and Compute! pages shown: the window's longest hold"
    "bench_ui_export|All Data of 2,000 photographs exported twice into one folder: the time, the window's longest hold, a second click"
    "bench_ui_open|Opening a project of 2,000 photographs with results: the window's holds and the time until it answers with the project shown"
)
for entry in "${ui_benchmarks[@]}"; do
    echo "== ${entry#*|}"
    "build-bench/bench/${entry%%|*}" | grep -v '^0+'
done
