#!/usr/bin/env bash
# Soak tests in the real Pd, longer than the test command and not part of it:
#   1. ZV_SOAK_INSTANCES objects (default 500) run ZV_SOAK_SECONDS of audio
#      (default 60, computed as fast as batch Pd can), each output inspected
#      sample by sample by a [zv_probe~]; every 5 ms one object picked at
#      random gets a random control message (values in and far out of range,
#      NaN, bypass switches, listings). No output sample may be NaN,
#      infinite or subnormal, and nothing may be printed.
#   2. ZV_CHURN objects (default 10000) made and deleted one after another by
#      dynamic patching in a running Pd with audio on, after a warm-up of
#      1000; the resident memory is read before and after them and may grow
#      by at most ZV_CHURN_SLACK_KB (default 256).
#
# usage: scripts/soak.sh            work files in build-rel-soak/soak/
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_base
need_reliability

root=$(pwd)
build=$root/build-rel-soak
work=$build/soak
instances=${ZV_SOAK_INSTANCES:-500}
seconds=${ZV_SOAK_SECONDS:-60}
churn=${ZV_CHURN:-10000}
slack=${ZV_CHURN_SLACK_KB:-256}
began=$(date +%s)
failed=0

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target z_varmo_tilde zv_probe_tilde
rm -rf "$work" && mkdir -p "$work"
paths=(-path "$build/host" -path "$build/tests/reliability")

echo "== soak: $instances objects, ${seconds}s of audio, random control messages"
python3 scripts/zvrun/patches.py soak "$work/soak.pd" "$instances" "$seconds"
t0=$(date +%s)
status=0
(cd "$work" && timeout -k 5 1800 pd -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr "${paths[@]}" \
    -open soak.pd </dev/null >soak-console.txt 2>&1) || status=$?
t1=$(date +%s)
c=$work/soak-console.txt
probe=$(grep '^PROBE: ' "$c" || true)
read -r samples nan inf sub < <(sed -n 's/^PROBE: samples \([0-9]*\) nan \([0-9]*\) inf \([0-9]*\) subnormal \([0-9]*\)$/\1 \2 \3 \4/p' "$c") || true
# Whole blocks of 64 at 44100 Hz, for every object.
want=$(( instances * (seconds * 44100 / 64) * 64 ))
others=$(grep -vE -e '^\[dorva\] z_varmo~: 1 inputs, 1 outputs$' -e '^PROBE: ' -e '^RELIABILITY: soak done$' "$c" || true)
problems=()
[ $status -eq 0 ] || problems+=("Pd exited with status $status")
grep -qFx "RELIABILITY: soak done" "$c" || problems+=("the patch did not reach its end")
[ -z "$others" ] || problems+=("unexpected console lines: $(printf '%s\n' "$others" | head -5 | tr '\n' '|')")
if [ -z "${samples:-}" ]; then
    problems+=("no probe totals")
else
    [ "$samples" -ge $(( want * 99 / 100 )) ] || problems+=("only $samples samples inspected, expected about $want")
    [ "$nan$inf$sub" = 000 ] || problems+=("output held $nan NaN, $inf infinite and $sub subnormal samples")
fi
if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS soak: $instances objects, ${seconds}s of audio each, $samples samples, none NaN, infinite or subnormal ($(( t1 - t0 ))s)"
else
    failed=1; echo "FAIL soak ($c)"; printf '    %s\n' "${problems[@]}"
fi

echo "== churn: $churn objects made and deleted one after another"
python3 scripts/zvrun/patches.py churn "$work/churn.pd" "$churn" 1000
c=$work/churn-console.txt
# Not batch mode: the patch waits in real time while the memory is read.
(cd "$work" && exec pd -noprefs -nogui -noaudio -nomidi -stderr "${paths[@]}" -open churn.pd </dev/null >"$c" 2>&1) &
pd_pid=$!
rss() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pd_pid/status" 2>/dev/null; }
wait_for() {
    local i
    for i in $(seq 1 1200); do
        grep -qE "$1" "$c" && return 0
        kill -0 "$pd_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
start_kb= end_kb=
wait_for '^RELIABILITY: churn start$' && start_kb=$(rss)
wait_for '^RELIABILITY: churn end ' && end_kb=$(rss)
wait_for '^RELIABILITY: churn done$' || true
sleep 1
kill -0 "$pd_pid" 2>/dev/null && kill "$pd_pid"
status=0
wait "$pd_pid" || status=$?
made=$(sed -n 's/^RELIABILITY: churn end \([0-9]*\)$/\1/p' "$c")
others=$(grep -vE -e '^\[dorva\] z_varmo~: 1 inputs, 1 outputs$' -e '^RELIABILITY: churn (start|end [0-9]+|done)$' "$c" || true)
problems=()
[ $status -eq 0 ] || problems+=("Pd exited with status $status")
[ "${made:-}" = "$churn" ] || problems+=("made ${made:-no} objects, expected $churn")
[ -z "$others" ] || problems+=("unexpected console lines: $(printf '%s\n' "$others" | head -5 | tr '\n' '|')")
if [ -z "$start_kb" ] || [ -z "$end_kb" ]; then
    problems+=("resident memory not read")
elif [ $(( end_kb - start_kb )) -gt "$slack" ]; then
    problems+=("resident memory grew from $start_kb kB to $end_kb kB")
fi
if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS churn: $churn objects made and deleted, resident memory $start_kb kB before, $end_kb kB after"
else
    failed=1; echo "FAIL churn ($c)"; printf '    %s\n' "${problems[@]}"
fi

echo "soak: $(( $(date +%s) - began ))s"
exit $failed
