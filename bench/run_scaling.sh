#!/usr/bin/env bash
# Does a whole run scale with the cores and stay inside its memory limit?
#
#   bench/run_scaling.sh [build folder=build-bench] [photographs=160] [cache limit in MB=500]
#                        [rounds=2]
#
# A temporary folder receives the photographs: copies of the photographs of XAL_ROOTS_DIR (else
# the shared traced photographs when present, else the samples), taken in turn until there are
# enough, each with its traced roots. (Copies, not symbolic links: links to one photograph are one
# image to the import.) The eighths for the chain processes are hard links to those copies. On them:
#   - bench_photorun with a thread pool of 1 and of 8 (import, roadmap for every trait, run, CSV
#     export), for its whole-run time and peak memory;
#   - 8 bench_roots processes at once, each on an eighth of the photographs (the chain alone, one
#     thread each), for the images per second of 8 independent processes.
# The chain processes run as batch work 5 steps nicer, as the runtime's job threads do, so that
# both meet the same competition on a shared machine. Every configuration runs once per round and
# the best round counts; the load average is printed with every run, and the CPU time per image
# (which other work on the machine disturbs far less than the wall time) with every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
count=${2:-160}
limit=${3:-500}
rounds=${4:-2}
if [ ! -x "$build/bench/bench_photorun" ] || [ ! -x "$build/bench/bench_roots" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j 3 --target bench_roots bench_photorun >/dev/null
fi

source=${XAL_ROOTS_DIR:-../shared/data/roots-osr}
[ -d "$source" ] || source=runtime/samples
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
    cp "$source/$photo" "$work/all/$name.jpg"
    ln "$work/all/$name.jpg" "$share/$name.jpg"
    if [ -e "$source/$stem.rsml" ]; then
        cp "$source/$stem.rsml" "$work/all/$name.rsml"
        ln "$work/all/$name.rsml" "$share/$name.rsml"
    fi
done

load() { cut -d' ' -f1 /proc/loadavg; }
now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | tail -1; }
echo "$count photographs from $source, cache limit $limit MB, $(nproc) cores, $rounds rounds"

# One round: pool 8, the chain processes, pool 1. Each figure is the best of the rounds, the one
# least disturbed by whatever else the machine did; the load average is printed with each run.
declare -a rate1 rate8 chains
peak1=0 peak8=0 chainPeak=0
cpu1="" cpu8="" cpuChain=""
photorun() { # pool -> r p c: images/s, peak MB, CPU seconds per image; ends the script when the
             # run was not the one meant (other images, images lost, results missing)
    local out failed=0
    out=$( { /usr/bin/time -f "cpu %U %S" "$build/bench/bench_photorun" "$work/all" "$1" 1 "$limit"; } 2>&1) \
        || failed=1
    echo "$out" | grep -E '^(images|whole run|CSV rows|image results)' | sed "s/^/    pool $1: /" >&2
    if [ $failed -ne 0 ] || ! echo "$out" | grep -q "^images $count," \
        || ! echo "$out" | grep -q "^CSV rows: $count of $count"; then
        echo "$out" | sed "s/^/    pool $1: /" >&2
        echo "pool $1: the run did not run the $count photographs it was meant to; no figures" >&2
        exit 1
    fi
    r=$(echo "$out" | sed -n 's/^whole run .*, \([0-9.]*\) images\/s$/\1/p')
    p=$(echo "$out" | sed -n 's/^peak memory (max RSS): \([0-9.]*\) MB$/\1/p')
    c=$(echo "$out" | awk -v n="$count" '/^cpu /{printf "%.3f", ($2 + $3) / n}')
}
for ((round = 1; round <= rounds; ++round)); do
    echo "round $round, load average $(load)"
    photorun 8
    rate8+=("$r"); peak8=$(best "$peak8" "$p"); cpu8="$cpu8 $c"
    echo "  runtime pool 8: $r images/s, peak $p MB, $c CPU s per image (load $(load))"

    start=$(now)
    for k in 0 1 2 3 4 5 6 7; do
        { /usr/bin/time -f "cpu %U %S" chrt -b 0 nice -n 5 "$build/bench/bench_roots" "$work/share$k"; } \
            >"$work/chain$k.txt" 2>&1 &
    done
    wait
    r=$(echo "$count / ($(now) - $start)" | bc -l)
    c=$(awk -v n="$count" '/^cpu /{s += $2 + $3} END {printf "%.3f", s / n}' "$work"/chain*.txt)
    p=$(sed -n 's/^peak memory (max RSS): \([0-9.]*\) MB$/\1/p' "$work"/chain*.txt | sort -g | tail -1)
    chains+=("$r"); chainPeak=$(best "$chainPeak" "$p"); cpuChain="$cpuChain $c"
    printf '  8 chain processes: %.2f images/s, %s CPU s per image (load %s)\n' "$r" "$c" "$(load)"

    photorun 1
    rate1+=("$r"); peak1=$(best "$peak1" "$p"); cpu1="$cpu1 $c"
    echo "  runtime pool 1: $r images/s, peak $p MB, $c CPU s per image (load $(load))"
done
r1=$(best "${rate1[@]}"); r8=$(best "${rate8[@]}"); rc=$(best "${chains[@]}")

echo
printf '%-36s %10s %10s %22s\n' "best of $rounds rounds" "images/s" "peak MB" "CPU s per image"
printf '%-36s %10.2f %10.1f %22s   (peak target <= %d)\n' "runtime, pool 1 (whole run)" "$r1" "$peak1" "$cpu1" $((limit + 150))
printf '%-36s %10.2f %10.1f %22s   (peak target <= %d)\n' "runtime, pool 8 (whole run)" "$r8" "$peak8" "$cpu8" $((limit + 8 * 150))
printf '%-36s %10.2f %10.1f %22s   (each)\n' "8 independent chain processes" "$rc" "$chainPeak" "$cpuChain"
printf 'pool 8 / pool 1: %.2f (target >= 6.5); pool 8 / 8 chain processes: %.2f (target >= 1)\n' \
    "$(echo "$r8 / $r1" | bc -l)" "$(echo "$r8 / $rc" | bc -l)"
