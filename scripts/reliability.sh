#!/usr/bin/env bash
# The reliability stage of the test command:
#   1. every unit test built under AddressSanitizer,
#      UndefinedBehaviorSanitizer and LeakSanitizer (build-rel-asan/), and run;
#   2. the tests in the real Pd with that build's plug-in, the ASan runtime
#      preloaded into Pd (the multichannel ones in Pd 0.55 too, when its host
#      is there); then the bad-input patch the same way: odd creation
#      arguments and messages never crash Pd, and the object prints nothing
#      but its bad-argument line;
#      1 and 2 once with each build of the vector code that the CPU has
#      (baseline, avx2, avx2_fma: the ZV_LANE_BUILD option), the best last;
#   3. the fuzz targets (clang, libFuzzer, ASan and UBSan), each for
#      ZV_FUZZ_SECONDS (default 60), in parallel with the rest; those that
#      compute once with each build of the vector code, sharing that time;
#   4. the real Pd under valgrind memcheck with the native plug-in (build/,
#      made first when missing): objects with every kind of creation
#      argument, audio, every kind of message, DSP restarts at other block
#      lengths, objects deleted; no memory error, and no block obtained by the
#      plug-in left over at exit;
#   5. the vector code built by clang, as the fuzz builds have it, without
#      sanitizers (build-rel-clang/): the processor's equivalence and
#      exhaustive tests, every build of the cosine against the scalar one.
#
# usage: scripts/reliability.sh [--build-only]
# Work files and logs go to build-rel-asan/reliability/; the fuzz targets are
# built in build-rel-fuzz/ (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ZV_FOR="the native build" need_base
ZV_FOR="the sanitizer, fuzzing and valgrind runs" need_reliability

root=$(pwd)
build=$root/build-rel-asan
fuzz_build=$root/build-rel-fuzz
work=$build/reliability
fuzz_seconds=${ZV_FUZZ_SECONDS:-60}
began=$(date +%s)
failed=()

# The builds of the vector code that this CPU runs, the best last.
lane_builds=(baseline)
if grep -qw avx2 /proc/cpuinfo; then
    lane_builds+=(avx2)
    grep -qw fma /proc/cpuinfo && lane_builds+=(avx2_fma)
fi
best=${lane_builds[-1]}

# The unit tests and the plug-in with the project's compiler, running the
# given build of the vector code; the fuzz targets with clang, which has
# libFuzzer, in a build of their own, made with each build of the vector
# code into lanes-BUILD/.
asan_build() {
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE="address;undefined" \
        -DZV_BUILD_BENCH=OFF -DZV_HOST_TESTS=OFF -DZV_LANE_BUILD="$1" >/dev/null
    cmake --build "$build" -j"$(nproc)"
}
asan_build "${lane_builds[0]}"
for lanes in "${lane_builds[@]}"; do
    cmake -S . -B "$fuzz_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DZV_SANITIZE="address;undefined" -DZV_BUILD_FUZZ=ON -DZV_BUILD_BENCH=OFF -DZV_HOST_TESTS=OFF \
        -DZV_LANE_BUILD="$lanes" >/dev/null
    cmake --build "$fuzz_build" -j"$(nproc)" --target fuzz_processor fuzz_controls fuzz_messages fuzz_messages_64
    mkdir -p "$fuzz_build/lanes-$lanes"
    cp "$fuzz_build"/fuzz/fuzz_{processor,controls,messages,messages_64} "$fuzz_build/lanes-$lanes/"
done
[ "${1:-}" = --build-only ] && exit 0

rm -rf "$work" && mkdir -p "$work"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
asan_runtime=$(g++ -print-file-name=libasan.so)
# Pd runs through the runner (scripts/zvrun).
zvrun() { python3 scripts/zvrun "$@"; }

# 3. Fuzzers, in the background: new inputs go to a work folder, the
# committed seeds are only read. The control table has no vector code: it
# runs once.
fuzz_pids=()
# messages_64 is the message target in a double-precision Pd, from the same seeds.
for target in processor controls messages messages_64; do
    levels=("${lane_builds[@]}")
    [ "$target" = controls ] && levels=("$best")
    seconds=$((fuzz_seconds / ${#levels[@]}))
    [ $seconds -ge 1 ] || seconds=1
    for lanes in "${levels[@]}"; do
        exe=$fuzz_build/lanes-$lanes/fuzz_$target
        [ -x "$exe" ] || continue
        mkdir -p "$work/fuzz/$target"
        dict=()
        [ "${target%_64}" = messages ] && dict=(-dict="$root/fuzz/message.dict")
        (cd "$work/fuzz" && "$exe" "$work/fuzz/$target" "$root/fuzz/corpus/${target%_64}" "${dict[@]}" \
            -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
            -artifact_prefix="$work/fuzz/$target-$lanes-" >"$work/fuzz/$target-$lanes.log" 2>&1) &
        fuzz_pids+=("$target:$lanes:$!")
    done
done

# Pd itself is not instrumented and keeps its own memory until it exits, so
# leak detection is off inside Pd; valgrind covers leaks in the real host.
asan_env=(--env "LD_PRELOAD=$asan_runtime" --env ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
    --env UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
# Multichannel signals need Pd 0.54 or later: the oldest such host of the
# table on this machine, when the runner has brought it up (scripts/test.sh does).
mc_host=$(zvrun native 0.54 2>/dev/null) && zvrun pd "$mc_host" >/dev/null 2>&1 || mc_host=

for lanes in "${lane_builds[@]}"; do
    [ "$lanes" = "${lane_builds[0]}" ] || asan_build "$lanes"
    on=" (vector build $lanes)"

    # 1. Unit tests under the sanitizers. The real-Pd tests of that build need
    # the preloaded runtime and run below; the exhaustive arithmetic checks are
    # about results, not memory, and run in the native build.
    echo "== unit tests under ASan, UBSan and LSan$on"
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE 'pd|exhaustive' ||
        failed+=("unit tests under sanitizers$on")

    # 2. The real Pd with the instrumented plug-in (the runner's real-Pd cases).
    echo "== tests in the real Pd, plug-in under ASan$on"
    zvrun pd-tests "${asan_env[@]}" --plugin-dir "$build/host" --wavtool "$build/tests/pd/wavtool" \
        --out "$work/$lanes/pd-tests" || failed+=("real-Pd tests under ASan$on")
    if [ -n "$mc_host" ]; then
        echo "== multichannel tests in $mc_host, plug-in under ASan$on"
        zvrun pd-tests --host "$mc_host" "${asan_env[@]}" --plugin-dir "$build/host" --wavtool "$build/tests/pd/wavtool" \
            --out "$work/$lanes/pd-tests-$mc_host" multichannel-1 multichannel-2 multichannel-8 multichannel-changes ||
            failed+=("multichannel tests in $mc_host under ASan$on")
    else
        echo "== no host with Pd 0.54 or later: the multichannel tests under ASan were not run"
    fi

    echo "== bad input in the real Pd, plug-in under ASan$on"
    mkdir -p "$work/$lanes"
    zvrun badinput "${asan_env[@]}" "$build/host" "$work/$lanes" || failed+=("bad input in the real Pd$on")
done

# 4. Valgrind, with the native plug-in.
echo "== the real Pd under valgrind memcheck"
native=${ZV_PLUGIN_DIR:-$root/build/host}
ls "$native"/z_varmo~.* >/dev/null 2>&1 || bash scripts/build.sh
zvrun valgrind "$native" "$work" || failed+=("valgrind in the real Pd")

# 5. The vector code's results under clang.
echo "== the vector code built by clang: equivalence and exhaustive tests"
cmake -S . -B "$root/build-rel-clang" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DZV_BUILD_BENCH=OFF -DZV_HOST_TESTS=OFF >/dev/null
cmake --build "$root/build-rel-clang" -j"$(nproc)" --target test_processor_equivalence test_processor_exhaustive
ctest --test-dir "$root/build-rel-clang" --output-on-failure -j"$(nproc)" -R '^(Equivalence|Phases|FloatMath)\.' ||
    failed+=("the vector code built by clang")

# The fuzzers' results.
echo "== fuzzers (${fuzz_seconds}s each target)"
for entry in "${fuzz_pids[@]}"; do
    IFS=: read -r target lanes pid <<< "$entry"
    status=0
    wait "$pid" || status=$?
    log=$work/fuzz/$target-$lanes.log
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/cov \1, ft \2, corpus \3/p' || true)
    # The targets that compute name the build of the vector code that ran.
    on=
    if [ "$target" != controls ]; then
        on=" (vector build $lanes)"
        ran=$(sed -n 's/^vector build: //p' "$log" | head -1)
        [ "$ran" = "${lanes/_/+}" ] || { echo "fuzz_$target$on ran vector build ${ran:-unknown}"; status=1; }
    fi
    if [ $status -eq 0 ]; then
        echo "PASS fuzz_$target$on: ${runs:-?} runs, ${cov:-no final stats}"
    else
        failed+=("fuzz_$target$on"); echo "FAIL fuzz_$target$on (status $status, $log)"
        grep -E 'ERROR|fuzzer:|SUMMARY|Test unit written' "$log" | head -20
    fi
done

echo "reliability stage: $(( $(date +%s) - began ))s"
if [ ${#failed[@]} -gt 0 ]; then
    printf 'reliability: FAILED: %s\n' "${failed[@]}"
    exit 1
fi
echo "reliability: all passed"
