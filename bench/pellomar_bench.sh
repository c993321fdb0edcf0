#!/usr/bin/env bash
# Times whole Pellomar runs on generated data files: on every processor and
# on one (pinned with taskset), beside the time to read the file and write as
# many bytes (the floor for a program that must read and write them), the
# numpy reference script on the smaller file where python3 has numpy, and
# the peak memory against the aim of three times the input file plus 16 MB;
# then the split by stage from bench_pellomar_stages_bench where it is built.
#
#   bench/pellomar_bench.sh [build-dir] [runs]
#
# Without a build folder it configures and builds the default preset's
# programs that it runs; GNU time (/usr/bin/time, for the peak memory) is
# installed when missing. Reports; never fails on a figure.
set -euo pipefail

build=${1:-build/default}
runs=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)
pellomar=$build/tool/Pellomar
make_data=$build/tool/pm_make_data
if [[ $# -eq 0 ]]; then
    (cd "$here/.." && bash .ci/setup time && cmake --preset default >/dev/null &&
        cmake --build --preset default --target Pellomar pm_make_data bench_pellomar_stages_bench)
fi
for exe in "$pellomar" "$make_data"; do
    [[ -x $exe ]] || { echo "missing $exe: build the default preset first" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 2; }
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
numpy=""
for py in python3 /usr/bin/python3; do
    if command -v "$py" >/dev/null && "$py" -c 'import numpy' 2>/dev/null; then
        numpy=$py
        break
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The median of `runs` runs of a command, in milliseconds. The clock is
# read without starting a process (as $(date) would), which would add a few
# milliseconds to every figure, the floor's too.
median_ms() {
    local times=() start end
    for ((i = 0; i < runs; i++)); do
        start=${EPOCHREALTIME//[!0-9]/}
        "$@" >/dev/null
        end=${EPOCHREALTIME//[!0-9]/}
        times+=($((end - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($(nproc) threads)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %9s %11s %11s %10s %10s %11s %10s %12s %8s\n' size "input MB" "all ms" "1 core ms" \
    "floor ms" "all/floor" "numpy ms" "numpy/all" "peak RSS MB" "aim MB"

# width height aperture-diameter
for spec in "1024 1024 1000" "4096 4096 4000"; do
    read -r w h d <<<"$spec"
    in=$work/in_${w}x$h.dat
    "$make_data" "$in" "$w" "$h" "$d" 1.0
    # One set that matches: zoom 1, the camera size, a circle just inside the aperture.
    awk -v w="$w" -v h="$h" -v d="$d" 'BEGIN {
        printf "1.0,0.05,%d,%d,%.1f,%.1f,%.1f,0,0,0,0,0,0,0.02,-0.015,0,0,0,0,0,0,0,0\n",
               w, h, (w - 1) / 2, (h - 1) / 2, d * 0.45 }' >"$work/controls.csv"
    run=("$pellomar" -Overwrite -Controls "$work/controls.csv" "$in" "$work/out.dat")

    all=$(median_ms "${run[@]}")
    one=n/a
    ((${#pin[@]})) && one=$(median_ms "${pin[@]}" "${run[@]}")
    floor=$(median_ms dd if="$in" of="$work/floor.dat" bs=1M status=none)
    peak=0
    for ((i = 0; i < 3; i++)); do
        /usr/bin/time -f '%M' -o "$work/rss" "${run[@]}"
        rss=$(tail -n 1 "$work/rss")
        ((rss > peak)) && peak=$rss
    done
    # The reference builds a 37-column matrix of every point: the smaller file only.
    np=n/a
    if [[ -n $numpy && $w -le 1024 ]]; then
        np=$(runs=3 median_ms "$numpy" "$here/numpy_reference.py" "$in" "$work/numpy_out.dat" \
            $(((w - 1) / 2)) $(((h - 1) / 2)) "$(awk -v d="$d" 'BEGIN { print d * 0.45 }')" 0.02 -0.015)
    fi
    bytes=$(stat -c %s "$in")
    awk -v name="${w}x$h" -v b="$bytes" -v all="$all" -v one="$one" -v floor="$floor" -v np="$np" \
        -v kb="$peak" 'BEGIN {
        mb = 1048576
        ratio = np == "n/a" ? "n/a" : sprintf("%.1f", np / all)
        printf "%-10s %9.1f %11.1f %11s %10.1f %10.1f %11s %10s %12.1f %8.1f\n", name, b / mb, all, one,
               floor, all / floor, np, ratio, kb * 1024 / mb, (3 * b) / mb + 16 }'
done

# The split by stage, on one thread and on every processor: each stage's
# mean over at least two seconds of runs.
stages=$build/bench/bench_pellomar_stages_bench
echo
if [[ -x $stages ]]; then
    echo "per stage, ms (threads 0: every processor):"
    "$stages" --benchmark_min_time=2 2>/dev/null | awk '
        BEGIN { printf "%-10s %7s %7s %7s %7s %7s %7s %7s %8s\n", "size", "threads", "read", "valid", "fit",
                       "remove", "crop", "write", "total" }
        /^BM_PellomarStages/ {
            split($1, part, "[/:]")
            delete ms
            for (i = 2; i <= NF; i++)
                if (split($i, kv, "=") == 2) {
                    sub(/_ms$/, "", kv[1])
                    ms[kv[1]] = kv[2]
                }
            printf "%-10s %7s %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f %8.1f\n", part[3] "x" part[3], part[5],
                   ms["read"], ms["valid"], ms["fit"], ms["remove"], ms["crop"], ms["write"], $2
        }'
else
    echo "per stage: cmake --build --preset default --target bench_pellomar_stages_bench && $stages"
fi
