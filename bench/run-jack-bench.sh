#!/usr/bin/env bash
# Real-time capacity: the largest number of instances that Pd runs in real
# time for SECONDS without a dropout, at 48 kHz in 64-sample blocks, through
# JACK's dummy backend (no audio hardware) with periods of PERIOD samples,
# for z_varmo~ and for the vanilla-object shifter of
# bench/pd/vanilla_shifter.pd in the same run.
#
#   bash bench/run-jack-bench.sh [SECONDS [PERIOD]]      (default 60 64)
#
# The script starts its own JACK server (named, so it meets no other) and
# stops it at the end. Pd runs in callback mode, so its DSP runs in JACK's
# period, and a period that Pd does not finish in time is a dropout that the
# server reports. A shared or virtual machine also wakes the threads too late
# now and then, whatever their load: so a trial is passed by the first of up
# to 3 attempts (ZV_JACK_TRIES) with no dropout at all. Each count is found
# with trials of 10 s (ZV_JACK_PROBE), doubling and then halving the
# interval, and confirmed with a trial of SECONDS, stepping down 5 % at a
# time while that fails. First of all Pd with no instance must hold the
# period for SECONDS, or no count would mean anything. Uses the plug-in in
# $ZV_PLUGIN_DIR (default build-perf/host, else build/host). "chunk" 2000,
# "pitch" 70, noise in.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
. bench/pd-bench-lib.sh
need_packages puredata-core jackd2 libjack-jackd2-dev g++

seconds=${1:-60}
period=${2:-64}
tries=${ZV_JACK_TRIES:-3}
probe=${ZV_JACK_PROBE:-10}  # seconds of each searching trial
plugin_dir=$(find_plugin_dir)
work=$(mktemp -d)
jackd_pid=
pd_pid=
watch_pid=
cleanup() {
    local p
    for p in $watch_pid $pd_pid $jackd_pid; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

g++ -std=c++17 -O2 -Wall -Wextra bench/jack_xruns.cpp -ljack -o "$work/jack_xruns"

export JACK_DEFAULT_SERVER=zvbench-$$
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "$period" >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for ((t = 0; t < 50; t++)); do
    "$work/jack_xruns" 0 none >/dev/null 2>&1 && break
    sleep 0.2
done
"$work/jack_xruns" 0 none >/dev/null || {
    echo "the JACK server did not start:" >&2
    cat "$work/jackd.log" >&2
    exit 1
}

# attempt KIND N SECS: one run of Pd with N instances; succeeds when the
# server reports no dropout during SECS seconds after DSP has run for 2 s,
# and Pd is still its client at the end.
attempt() {
    local kind=$1 n=$2 secs=$3 file=$work/trial.pd log=$work/pd.log result t
    shifter_patch "$file" "$kind" "$n" $(((secs + 60) * 1000)) 1 2000
    pd -noprefs -nogui -stderr -rt -jack -callback -r 48000 -blocksize 64 -nomidi -jackname pd \
        -path "$PWD/bench/pd" -path "$plugin_dir" -open "$file" >"$log" 2>&1 &
    pd_pid=$!
    for ((t = 0; t < 600; t++)); do
        grep -q "zvbench: ready" "$log" && break
        kill -0 "$pd_pid" 2>/dev/null || break
        sleep 0.1
    done
    if grep -q "zvbench: ready" "$log"; then
        "$work/jack_xruns" "$secs" pd >"$work/watch" &
        watch_pid=$!
        wait "$watch_pid" && result=$(cat "$work/watch") || result="no JACK server"
        watch_pid=
    else
        result="never ready"
    fi
    kill "$pd_pid" 2>/dev/null || true
    wait "$pd_pid" 2>/dev/null || true
    pd_pid=
    if grep -q "couldn't create" "$log"; then
        echo "an object could not be created:" >&2
        grep "couldn't create" "$log" | head -3 >&2
        exit 1
    fi
    printf '  %-8s %5d instances, %3d s: %s\n' "$kind" "$n" "$secs" "$result" >&2
    [[ $result == "xruns 0 "*" present" ]]
}

# trial KIND N SECS: up to $tries attempts; succeeds with the first one
# that has no dropout.
trial() {
    local k
    for ((k = 0; k < tries; k++)); do
        attempt "$@" && return 0
    done
    return 1
}

# capacity KIND: sets found to the largest N that passes a trial of $seconds.
found=0
capacity() {
    local kind=$1 lo=0 hi=0 n=64 mid
    while trial "$kind" "$n" "$probe"; do
        lo=$n
        n=$((n * 2))
        [ "$n" -gt 16384 ] && break
    done
    hi=$n
    while [ $((hi - lo)) -gt $((lo / 32 > 1 ? lo / 32 : 1)) ]; do
        mid=$(((lo + hi) / 2))
        if trial "$kind" "$mid" "$probe"; then lo=$mid; else hi=$mid; fi
    done
    while [ "$lo" -gt 0 ] && ! trial "$kind" "$lo" "$seconds"; do
        lo=$((lo * 95 / 100))
    done
    found=$lo
}

echo "Real-time capacity through JACK's dummy backend: 48000 Hz, Pd's 64-sample blocks in $period-sample periods,"
echo "$seconds s without a dropout, best of $tries attempts (chunk 2000, pitch 70; the trials on stderr)"
trial empty 0 "$seconds" || {
    echo "Pd with no instance already drops out at $period-sample periods here: no count (try a longer PERIOD, such as 1024)" >&2
    exit 1
}
capacity zvarmo
z=$found
capacity vanilla
v=$found
printf "z_varmo~ %d instances, vanilla shifter %d instances, ratio %.2f\n" "$z" "$v" \
    "$(awk -v z="$z" -v v="$v" 'BEGIN { print (v > 0 ? z / v : 0) }')"
