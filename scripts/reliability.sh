#!/usr/bin/env bash
# The reliability stage of the test command:
#   1. every unit test built under AddressSanitizer,
#      UndefinedBehaviorSanitizer and LeakSanitizer (build-rel-asan/), and run;
#   2. the tests in the real Pd with that build's plug-in, the ASan runtime
#      preloaded into Pd (the multichannel ones in Pd 0.55 too, when its host
#      is there); then the bad-input patch the same way: odd creation
#      arguments and messages never crash Pd, and the object prints nothing
#      but its bad-argument line;
#   3. the fuzz targets (clang, libFuzzer, ASan and UBSan), each for
#      ZV_FUZZ_SECONDS (default 60), in parallel with the rest;
#   4. the real Pd under valgrind memcheck with the native plug-in (build/,
#      made first when missing): objects with every kind of creation
#      argument, audio, every kind of message, DSP restarts at other block
#      lengths, objects deleted; no memory error, and no block obtained by the
#      plug-in left over at exit.
#
# usage: scripts/reliability.sh [--build-only]
# Work files and logs go to build-rel-asan/reliability/; the fuzz targets are
# built in build-rel-fuzz/ (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_base
need_reliability

root=$(pwd)
build=$root/build-rel-asan
fuzz_build=$root/build-rel-fuzz
work=$build/reliability
fuzz_seconds=${ZV_FUZZ_SECONDS:-60}
began=$(date +%s)
failed=()

# The unit tests and the plug-in with the project's compiler; the fuzz
# targets with clang, which has libFuzzer, in a build of their own.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE="address;undefined" \
    -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DZV_SANITIZE="address;undefined" -DZV_BUILD_FUZZ=ON -DZV_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j"$(nproc)" --target fuzz_processor fuzz_controls fuzz_messages fuzz_messages_64
[ "${1:-}" = --build-only ] && exit 0

rm -rf "$work" && mkdir -p "$work"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asan_runtime=$(g++ -print-file-name=libasan.so)
# Pd itself is not instrumented and keeps its own memory until it exits, so
# leak detection is off inside Pd; valgrind covers leaks in the real host.
asan_env="env LD_PRELOAD=$asan_runtime ASAN_OPTIONS=detect_leaks=0:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
asan_pd="$asan_env pd"

# 3. Fuzzers, in the background: new inputs go to a work folder, the
# committed seeds are only read.
fuzz_pids=()
# messages_64 is the message target in a double-precision Pd, from the same seeds.
for target in processor controls messages messages_64; do
    exe=$fuzz_build/fuzz/fuzz_$target
    [ -x "$exe" ] || continue
    mkdir -p "$work/fuzz/$target"
    dict=()
    [ "${target%_64}" = messages ] && dict=(-dict="$root/fuzz/message.dict")
    (cd "$work/fuzz" && "$exe" "$work/fuzz/$target" "$root/fuzz/corpus/${target%_64}" "${dict[@]}" \
        -max_total_time="$fuzz_seconds" -timeout=20 -print_final_stats=1 -artifact_prefix="$work/fuzz/$target-" \
        >"$work/fuzz/$target.log" 2>&1) &
    fuzz_pids+=("$target:$!")
done

# 1. Unit tests under the sanitizers. The real-Pd tests of that build need
# the preloaded runtime and run below; the exhaustive arithmetic checks are
# about results, not memory, and run in the native build.
echo "== unit tests under ASan, UBSan and LSan"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE 'pd|exhaustive' || failed+=("unit tests under sanitizers")

# 2. The real Pd with the instrumented plug-in.
echo "== tests in the real Pd, plug-in under ASan"
bash scripts/pd-tests.sh --pd "$asan_pd" --plugin-dir "$build/host" --wavtool "$build/tests/pd/wavtool" \
    --out "$work/pd-tests" || failed+=("real-Pd tests under ASan")
# Multichannel signals need Pd 0.54 or later: Debian 13's Pd 0.55, when
# scripts/hosts.sh has brought it up (scripts/test.sh does).
pd55=$(bash scripts/hosts.sh pd linux-amd64-pd55 2>/dev/null) || pd55=
if [ -n "$pd55" ]; then
    echo "== multichannel tests in Pd 0.55, plug-in under ASan"
    bash scripts/pd-tests.sh --pd "$asan_env $pd55" --plugin-dir "$build/host" --wavtool "$build/tests/pd/wavtool" \
        --out "$work/pd-tests-0.55" multichannel-1 multichannel-2 multichannel-8 multichannel-changes ||
        failed+=("multichannel tests in Pd 0.55 under ASan")
else
    echo "== no Pd 0.55 host: the multichannel tests under ASan were not run"
fi

# Runs one generated patch in batch Pd: run_pd NAME PD-COMMAND PLUGIN-DIR [PD-PREFIX...]
run_pd() {
    local name=$1 pd_cmd=$2 plugin=$3; shift 3
    local -a pd
    read -r -a pd <<< "$pd_cmd"
    local status=0
    (cd "$work/$name" && timeout -k 5 300 "$@" "${pd[@]}" -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr \
        -path "$plugin" -open "$name.pd" </dev/null >console.txt 2>&1) || status=$?
    return $status
}

# The console of a run holds the banner once, no "couldn't create", and the
# closing line.
console_ok() {
    local c=$1 closing=$2 ok=0
    grep -q "couldn't create" "$c" && { echo "an object could not be created"; ok=1; }
    [ "$(grep -cFx '[dorva] z_varmo~: 1 inputs, 1 outputs' "$c")" = 1 ] || { echo "banner not printed once"; ok=1; }
    grep -qFx "RELIABILITY: $closing" "$c" || { echo "the patch did not reach its end"; ok=1; }
    return $ok
}

echo "== bad input in the real Pd, plug-in under ASan"
mkdir -p "$work/badinput"
python3 pd/reliability/patches.py badinput "$work/badinput/badinput.pd" "$work/badinput/expected-errors.txt"
bad_ok=1
status=0
run_pd badinput "$asan_pd" "$build/host" || status=$?
c=$work/badinput/console.txt
[ $status -eq 0 ] || { echo "Pd exited with status $status"; bad_ok=0; }
console_ok "$c" "bad input done" || bad_ok=0
others=$(grep -vE -e '^\[dorva\] z_varmo~: 1 inputs, 1 outputs$' \
    -e '^error: \[dorva\] z_varmo~( .*)?: bad control argument: .*$' \
    -e "^error: bad arguments for message 'dsp' to object 'z_varmo~'$" \
    -e '^REPLY: ' -e '^RELIABILITY: bad input done$' "$c" || true)
[ -z "$others" ] || { echo "unexpected console lines:"; printf '%s\n' "$others" | head -20; bad_ok=0; }
errors=$(grep -cE '^error: \[dorva\] z_varmo~( .*)?: bad control argument: ' "$c" || true)
expected=$(cat "$work/badinput/expected-errors.txt")
[ "$errors" = "$expected" ] || { echo "bad-argument lines: $errors, expected $expected"; bad_ok=0; }
if [ $bad_ok = 1 ]; then
    echo "PASS bad input: $errors bad-argument lines as expected, no other line, Pd exited 0"
else
    failed+=("bad input in the real Pd"); echo "FAIL bad input ($c)"
fi

# 4. Valgrind, with the native plug-in.
echo "== the real Pd under valgrind memcheck"
native=${ZV_PLUGIN_DIR:-$root/build/host}
ls "$native"/z_varmo~.* >/dev/null 2>&1 || bash scripts/build.sh
mkdir -p "$work/valgrind"
python3 pd/reliability/patches.py valgrind "$work/valgrind/valgrind.pd"
vg_ok=1
status=0
vglog=$work/valgrind/memcheck.txt
run_pd valgrind pd "$native" valgrind --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=none \
    --num-callers=40 --error-exitcode=99 --log-file="$vglog" || status=$?
[ $status -eq 0 ] || { echo "Pd under valgrind exited with status $status"; vg_ok=0; }
console_ok "$work/valgrind/console.txt" "valgrind done" || vg_ok=0
vg_errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$vglog" | tail -1)
[ "$vg_errors" = 0 ] || { echo "valgrind reported ${vg_errors:-no summary of} errors"; vg_ok=0; }
# Loss records of blocks the plug-in obtained itself: a frame of the plug-in
# comes before any frame of Pd in the allocation's stack. Blocks that Pd
# obtains on the plug-in's behalf (the class, interned symbols, the object
# record) are Pd's to keep or release.
held=$(awk '/^==[0-9]+== [0-9,]+ .*bytes in [0-9,]+ blocks are/ { rec = $0; decided = 0; next }
            rec != "" && !decided && /\(in [^)]*\/(puredata|pd)\)/ { decided = 1 }
            rec != "" && !decided && /z_varmo~\./ { print rec; decided = 1 }
            /^==[0-9]+== $/ { rec = "" }' "$vglog")
[ -z "$held" ] || { echo "blocks of the plug-in left at exit:"; printf '%s\n' "$held"; vg_ok=0; }
lost=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes in \([0-9,]*\) blocks.*/\1 bytes in \2 blocks/p' "$vglog" | tail -1)
if [ $vg_ok = 1 ]; then
    echo "PASS valgrind: 0 errors, no block of the plug-in left at exit (definitely lost, all of it Pd's own: ${lost:-none})"
else
    failed+=("valgrind in the real Pd"); echo "FAIL valgrind ($vglog)"
fi

# The fuzzers' results.
echo "== fuzzers (${fuzz_seconds}s each)"
for entry in "${fuzz_pids[@]}"; do
    target=${entry%%:*}
    status=0
    wait "${entry#*:}" || status=$?
    log=$work/fuzz/$target.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/cov \1, ft \2, corpus \3/p' || true)
    if [ $status -eq 0 ]; then
        echo "PASS fuzz_$target: ${runs:-?} runs, ${cov:-no final stats}"
    else
        failed+=("fuzz_$target"); echo "FAIL fuzz_$target (status $status, $log)"
        grep -E 'ERROR|fuzzer:|SUMMARY|Test unit written' "$log" | head -20
    fi
done

echo "reliability stage: $(( $(date +%s) - began ))s"
if [ ${#failed[@]} -gt 0 ]; then
    printf 'reliability: FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "reliability: all passed"
