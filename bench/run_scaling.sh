#!/usr/bin/env bash
# Does a whole run scale with the cores and stay inside its memory limit?
#
#   bench/run_scaling.sh [build folder=build-bench] [photographs=160] [cache limit in MB=500]
#
# A temporary folder receives the photographs: links to the photographs of XAL_ROOTS_DIR (else
# the shared traced photographs when present, else the samples), taken in turn until there are
# enough, each with its traced roots. On them:
#   - bench_photorun with a thread pool of 1 and of 8 (import, roadmap for every trait, run, CSV
#     export), for its whole-run time and peak memory;
#   - 8 bench_roots processes at once, each on an eighth of the photographs (the chain alone, one
#     thread each), for the images per second of 8 independent processes.
# The chain processes run as batch work 5 steps nicer, as the runtime's job threads do, so that
# both meet the same competition on a shared machine. Ratios are taken within one run of this
# script; the load average is printed with them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
count=${2:-160}
limit=${3:-500}
if [ ! -x "$build/bench/bench_photorun" ] || [ ! -x "$build/bench/bench_roots" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j 3 --target bench_roots bench_photorun >/dev/null
fi

source=${XAL_ROOTS_DIR:-}
if [ -z "$source" ]; then
    shared=$(sed -n 's/^XAL_SHARED_DATA_DIR:PATH=//p' "$build/CMakeCache.txt")
    if compgen -G "$shared/roots-osr/*.jpg" >/dev/null; then
        source="$shared/roots-osr"
    else
        source="$PWD/runtime/samples"
    fi
fi
source=$(cd "$source" && pwd)
mapfile -t photos < <(cd "$source" && ls -1 -- *.jpg | sort)
[ ${#photos[@]} -gt 0 ] || { echo "no .jpg files in $source" >&2; exit 1; }

work=$(mktemp -d /tmp/xalscaling-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/all"
for ((i = 0; i < count; ++i)); do
    photo=${photos[$((i % ${#photos[@]}))]}
    stem=${photo%.jpg}
    name=$(printf '%s_%03d' "$stem" "$i")
    share="$work/share$((i % 8))"
    mkdir -p "$share"
    for target in "$work/all" "$share"; do
        ln -s "$source/$photo" "$target/$name.jpg"
        [ -e "$source/$stem.rsml" ] && ln -s "$source/$stem.rsml" "$target/$name.rsml"
    done
done

load() { cut -d' ' -f1-3 /proc/loadavg; }
now() { date +%s.%N; }
echo "$count photographs from $source, cache limit $limit MB, $(nproc) cores; load average $(load)"

declare -A rate peak
for pool in 1 8; do
    out=$("$build/bench/bench_photorun" "$work/all" "$pool" 1 "$limit")
    echo "$out" | sed "s/^/  pool $pool: /"
    rate[$pool]=$(echo "$out" | sed -n 's/^whole run .*, \([0-9.]*\) images\/s$/\1/p')
    peak[$pool]=$(echo "$out" | sed -n 's/^peak memory (max RSS): \([0-9.]*\) MB$/\1/p')
done

start=$(now)
for k in 0 1 2 3 4 5 6 7; do
    chrt -b 0 nice -n 5 "$build/bench/bench_roots" "$work/share$k" >"$work/chain$k.txt" &
done
wait
chain=$(echo "$count / ($(now) - $start)" | bc -l)
chainPeak=$(sed -n 's/^peak memory (max RSS): \([0-9.]*\) MB$/\1/p' "$work"/chain*.txt | sort -n | tail -1)
chainMedian=$(sed -n 's/^median time per image.*: \([0-9.]*\) s$/\1/p' "$work"/chain*.txt | sort -n | sed -n 4p)

echo "load average after: $(load)"
printf '%-44s %10s %12s\n' "" "images/s" "peak MB"
printf '%-44s %10.2f %12.1f   (target <= %d)\n' "runtime, pool 1 (whole run)" "${rate[1]}" "${peak[1]}" $((limit + 150))
printf '%-44s %10.2f %12.1f   (target <= %d)\n' "runtime, pool 8 (whole run)" "${rate[8]}" "${peak[8]}" $((limit + 8 * 150))
printf '%-44s %10.2f %12.1f   (each)\n' "8 independent chain processes" "$chain" "$chainPeak"
printf 'pool 8 / pool 1: %.2f (target >= 6.5); pool 8 / 8 chain processes: %.2f (target >= 1)\n' \
    "$(echo "${rate[8]} / ${rate[1]}" | bc -l)" "$(echo "${rate[8]} / $chain" | bc -l)"
printf 'chain alone, median per image in the 8 processes: %s s\n' "$chainMedian"
