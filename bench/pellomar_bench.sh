#!/usr/bin/env bash
# Times whole Pellomar runs on generated data files and reports their peak
# memory against the aim of three times the input file plus 16 MB.
#
#   bench/pellomar_bench.sh [build-dir] [runs]
#
# Needs a built tree (cmake --preset default && cmake --build --preset default)
# and GNU time at /usr/bin/time for the peak memory.
set -euo pipefail

build=${1:-build/default}
runs=${2:-7}
pellomar=$build/tool/Pellomar
make_data=$build/tool/pm_make_data
for exe in "$pellomar" "$make_data"; do
    [[ -x $exe ]] || { echo "missing $exe: build the default preset first" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($(nproc) threads)"
printf '%-12s %10s %12s %14s %14s\n' size "input MB" "median ms" "peak RSS MB" "aim MB"

# name width height aperture-diameter
for spec in "1024 1024 1000" "4096 4096 4000"; do
    read -r w h d <<<"$spec"
    in=$work/in_${w}x$h.dat
    "$make_data" "$in" "$w" "$h" "$d" 1.0
    # One set that matches: zoom 1, the camera size, a circle just inside the aperture.
    awk -v w="$w" -v h="$h" -v d="$d" 'BEGIN {
        printf "1.0,0.05,%d,%d,%.1f,%.1f,%.1f,0,0,0,0,0,0,0.02,-0.015,0,0,0,0,0,0,0,0\n",
               w, h, (w - 1) / 2, (h - 1) / 2, d * 0.45 }' >"$work/controls.csv"

    times=()
    peak=0
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        /usr/bin/time -f '%M' -o "$work/rss" \
            "$pellomar" -Overwrite -Controls "$work/controls.csv" "$in" "$work/out.dat"
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
        rss=$(tail -n 1 "$work/rss")
        ((rss > peak)) && peak=$rss
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    bytes=$(stat -c %s "$in")
    awk -v name="${w}x$h" -v b="$bytes" -v us="$median" -v kb="$peak" 'BEGIN {
        mb = 1048576
        printf "%-12s %10.1f %12.1f %14.1f %14.1f\n", name, b / mb, us / 1000, kb * 1024 / mb, (3 * b) / mb + 16 }'
done
