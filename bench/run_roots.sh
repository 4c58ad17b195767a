#!/usr/bin/env bash
# Builds and runs the root-analysis benchmarks on the OSR photographs: accuracy against the
# traces, then the same photographs at 30% to 200% of their size and a 1000 x 1000 piece of each.
#   bench/run_roots.sh [build folder] [overlay folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-roots}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DXAL_KERNEL_ONLY="oxerror" \
    -DXAL_TESTS_ONLY="rootcore_test" >/dev/null
cmake --build "$build" -j 4 --target bench_roots bench_roots_sizes >/dev/null
# The shared photograph set beside the repository when it is there, else the sample set.
roots=../shared/data/roots-osr
[ -d "$roots" ] || roots=runtime/samples
if [ $# -ge 2 ]; then
    mkdir -p "$2"
    "$build/bench/bench_roots" "$roots" "$2"
else
    "$build/bench/bench_roots" "$roots"
fi
echo
"$build/bench/bench_roots_sizes" "$roots"
