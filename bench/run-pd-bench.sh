#!/usr/bin/env bash
# The plug-in in the real Pd, in batch mode, against the vanilla-object
# shifter of bench/pd/vanilla_shifter.pd: N instances of each on the same
# noise for the same logical time, CPU seconds per instance-second and their
# ratio; the bypassed object; resident memory and creation time per instance.
#
#   bash bench/run-pd-bench.sh [REPEATS]      (default 5; figures are medians)
#
# Uses the plug-in in $ZV_PLUGIN_DIR (default build-perf/host, else build/host).
# Settings: "chunk" 2000, "pitch" 70, 44100 Hz, blocks of 64.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. bench/pd-bench-lib.sh
need_packages puredata-core time

repeats=${1:-5}
plugin_dir=$(find_plugin_dir)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# patch KIND N MILLISECONDS DSP: writes the patch (bench/pd-bench-lib.sh)
# into the work folder and prints its name.
patch() {
    local file=$work/$1-$2-$3-$4.pd
    shifter_patch "$file" "$@"
    echo "$file"
}

# run PATCH: prints "cpu_seconds max_rss_kib" of one batch run of Pd.
run() {
    local file=$1 log=$work/pd.log
    /usr/bin/time -f "%U %S %M" -o "$work/time" \
        timeout 900 pd -noprefs -nrt -nogui -noaudio -batch -stderr \
        -path "$PWD/bench/pd" -path "$plugin_dir" -open "$file" >"$log" 2>&1 || {
        echo "pd failed on $file" >&2
        cat "$log" >&2
        exit 1
    }
    if grep -q "couldn't create" "$log"; then
        echo "an object could not be created in $file:" >&2
        grep "couldn't create" "$log" | head -3 >&2
        exit 1
    fi
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# cost KIND N SECONDS: median over the repeats of the CPU seconds per
# instance-second above the empty patch, each kind's run next to an empty one.
cost() {
    local kind=$1 n=$2 s=$3 ms r full empty
    ms=$((s * 1000))
    full=$(patch "$kind" "$n" "$ms" 1)
    empty=$(patch empty 0 "$ms" 1)
    for ((r = 0; r < repeats; r++)); do
        local a b
        a=$(run "$full" | cut -d' ' -f1)
        b=$(run "$empty" | cut -d' ' -f1)
        awk -v a="$a" -v b="$b" -v n="$n" -v s="$s" 'BEGIN { printf "%.9f\n", (a - b) / (n * s) }'
    done | median
}

echo "Pd batch runs, $repeats repeats each, medians; chunk 2000, pitch 70, 44100 Hz, 64-sample blocks"
echo
printf "%6s %8s %16s %16s %9s\n" N seconds "z_varmo~ cpu" "vanilla cpu" ratio
for setting in 1:600 10:120 32:60 100:20 1000:4; do
    n=${setting%%:*}
    s=${setting##*:}
    z=$(cost zvarmo "$n" "$s")
    v=$(cost vanilla "$n" "$s")
    awk -v n="$n" -v s="$s" -v z="$z" -v v="$v" \
        'BEGIN { printf "%6d %8d %16.3e %16.3e %9.3f\n", n, s, z, v, (v > 0 ? z / v : 0) }'
done
echo "(cpu: CPU seconds per instance-second of audio; ratio: z_varmo~ / vanilla)"
echo

b=$(cost bypassed 100 10)
z=$(cost zvarmo 100 10)
awk -v b="$b" -v z="$z" 'BEGIN {
    blocks = 44100 / 64
    printf "bypassed, 100 instances: %.1f ns per 64-sample block (active: %.1f ns)\n", b / blocks * 1e9, z / blocks * 1e9 }'
echo

# Memory and creation: 1000 instances against the empty patch.
for kind in zvarmo vanilla; do
    mem=() make=()
    full=$(patch "$kind" 1000 100 1)
    empty=$(patch empty 0 100 1)
    fullc=$(patch "$kind" 1000 0 0)
    emptyc=$(patch empty 0 0 0)
    for ((r = 0; r < repeats; r++)); do
        read -r _ rf < <(run "$full")
        read -r _ re < <(run "$empty")
        read -r cf _ < <(run "$fullc")
        read -r ce _ < <(run "$emptyc")
        mem+=("$(awk -v a="$rf" -v b="$re" 'BEGIN { print (a - b) / 1000 }')")
        make+=("$(awk -v a="$cf" -v b="$ce" 'BEGIN { print (a - b) / 1000 * 1e6 }')")
    done
    m=$(printf '%s\n' "${mem[@]}" | median)
    c=$(printf '%s\n' "${make[@]}" | median)
    printf "%-8s 1000 instances: %.1f KiB resident per instance, %.1f us CPU to create one\n" "$kind" "$m" "$c"
done
