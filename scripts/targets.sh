#!/usr/bin/env bash
# The plug-in for every target, from the one build description, tested in
# each target's real Pd host (brought up by scripts/hosts.sh):
#
#   target         file               built with
#   linux-amd64    z_varmo~.l_amd64   the build machine's g++
#   linux-i386     z_varmo~.l_i386    cmake/toolchains/i686-linux-gnu.cmake
#   linux-arm64    z_varmo~.l_arm64   cmake/toolchains/aarch64-linux-gnu.cmake
#   linux-armhf    z_varmo~.l_arm     cmake/toolchains/arm-linux-gnueabihf.cmake
#   windows-i386   z_varmo~.m_i386    cmake/toolchains/i686-w64-mingw32.cmake
#   windows-amd64  z_varmo~.m_amd64   cmake/toolchains/x86_64-w64-mingw32.cmake
#
#   bash scripts/targets.sh build [TARGET...]  build into build-platforms-TARGET/ and
#                                              gather the files in build-platforms/z_varmo~/
#   bash scripts/targets.sh hosts [TARGET...]  run the real-host test patches (scripts/pd-tests.sh)
#   bash scripts/targets.sh agree              render one input on every target, compare with x86-64
#   bash scripts/targets.sh test               all of it, then the package and its test
#
# The agreement check demands output bit-identical to the x86-64 render.
set -euo pipefail
cd "$(dirname "$0")/.."
ZV_ROOT=$PWD
. scripts/hosts.sh

OUT=$ZV_ROOT/build-platforms
AGREE_RATES="44100 48000"
PLUGDIR=$OUT/z_varmo~

toolchain() {
    case $1 in
        linux-amd64) echo "" ;;
        linux-i386) echo i686-linux-gnu ;;
        linux-arm64) echo aarch64-linux-gnu ;;
        linux-armhf) echo arm-linux-gnueabihf ;;
        windows-i386) echo i686-w64-mingw32 ;;
        windows-amd64) echo x86_64-w64-mingw32 ;;
        *) echo "unknown target $1" >&2; return 1 ;;
    esac
}
suffix() {
    case $1 in
        linux-amd64) echo .l_amd64 ;; linux-i386) echo .l_i386 ;; linux-arm64) echo .l_arm64 ;;
        linux-armhf) echo .l_arm ;; windows-i386) echo .m_i386 ;; windows-amd64) echo .m_amd64 ;;
    esac
}

# Configures and builds one target; the log stays in its build folder.
build_one() {
    local t=$1 tc dir args=(-DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF)
    tc=$(toolchain "$t")
    dir=$ZV_ROOT/build-platforms-$t
    [ -z "$tc" ] || args+=("-DCMAKE_TOOLCHAIN_FILE=$ZV_ROOT/cmake/toolchains/$tc.cmake")
    case $t in windows-*) args+=("-DZV_PD_IMPORT_LIB=$(hosts_import_lib "$t")") ;; esac
    mkdir -p "$dir"
    if ! { cmake -S "$ZV_ROOT" -B "$dir" "${args[@]}" && cmake --build "$dir" -j"$(nproc)"; } >"$dir/build.log" 2>&1; then
        tail -40 "$dir/build.log" >&2
        echo "targets: $t: build failed (log: $dir/build.log)" >&2
        return 1
    fi
}

cmd_build() {
    local want=${*:-$ZV_ALL_TARGETS} t
    . scripts/deps.sh
    need_base
    need_cross
    # The Windows plug-ins link against the import library of their host's pd.dll.
    local win=
    for t in $want; do case $t in windows-*) win+=" $t" ;; esac; done
    [ -z "$win" ] || hosts_up $win
    _each "$want" build_one
    mkdir -p "$PLUGDIR"
    for t in $want; do
        cp "$ZV_ROOT/build-platforms-$t/host/z_varmo~$(suffix "$t")" "$PLUGDIR/"
        # The build compiles the record layout check (static assertions) for the target.
        if [ -n "$(find "$ZV_ROOT/build-platforms-$t/CMakeFiles/zv_record_layout.dir" -name 'record_layout.cpp.o*' ! -name '*.d' 2>/dev/null)" ]; then
            zv_result PASS "$t: z_varmo~$(suffix "$t") built, record layout checked"
        else
            zv_result FAIL "$t: the record layout check was not compiled"
        fi
    done
    cp "$ZV_ROOT/pd/help/z_varmo~-help.pd" "$PLUGDIR/"
    echo "targets: built $(cd "$PLUGDIR" && echo z_varmo~.*)"
}

# The real-host test patches of pd/tests/ (scripts/pd-tests.sh) in each
# target's Pd, all targets at once; each target's report is printed whole.
cmd_hosts() {
    local want=${*:-$ZV_ALL_TARGETS} t rc=0 pids=() wavtool=$ZV_ROOT/build/tests/pd/wavtool
    [ -x "$wavtool" ] || bash scripts/build.sh >/dev/null
    mkdir -p "$OUT/pd-tests"
    for t in $want; do
        local args=(--pd "$(hosts_pd "$t")" --plugin-dir "$PLUGDIR" --out "$OUT/pd-tests/$t" --wavtool "$wavtool")
        case $t in
            linux-arm*) args+=(--timeout 300) ;;  # emulated: 30 to 40 times slower
            windows-*) args+=(--after "env WINEPREFIX=$(_win_prefix "$t") wineserver -k") ;;
        esac
        hosts_locked "$t" bash scripts/pd-tests.sh "${args[@]}" </dev/null >"$OUT/pd-tests/$t.log" 2>&1 &
        pids+=("$t:$!")
    done
    local line log
    for t in "${pids[@]}"; do
        wait "${t#*:}" || rc=1
        log=$OUT/pd-tests/${t%%:*}.log
        grep -E '^(PASS|FAIL) ' "$log" >/dev/null || { zv_result FAIL "${t%%:*}: pd-tests ran no test"; rc=1; }
        while IFS= read -r line; do
            case $line in
                PASS\ *|FAIL\ *) zv_result "${line%% *}" "${t%%:*}: ${line#* }" ;;
                *) echo "    $line" ;;
            esac
        done <"$log"
    done
    hosts_stop
    return $rc
}

# The agreement render: a deterministic two-second input (a sweep and a
# noise burst, made here bit for bit the same every time) played through
# z_varmo~ while the patch changes pitch and chunk, and bypasses and
# re-enables it with the crossfade; rendered at each of AGREE_RATES, where
# the object takes the host's rate at its first DSP start.
agree_patch() {
    local i=0 lines=() conns=()
    obj() { lines+=("#X $1;"); eval "$2=$i"; i=$((i + 1)); }
    con() { conns+=("#X connect $1 $2 $3 $4;"); }
    obj "obj 10 10 loadbang" lb
    obj "obj 10 40 t b b b b" tr
    obj "msg 300 70 read -resize in.wav src" rd
    obj "obj 300 100 soundfiler" sf1
    obj "obj 600 10 table src" _
    obj "obj 600 40 table out 88200" _
    obj "msg 200 130 chunk 2048 \\, pitch 7" init
    obj "msg 100 70 \\; pd dsp 1" dsp
    obj "obj 300 300 tabplay~ src" play
    obj "obj 100 400 z_varmo~" zv
    obj "obj 100 450 tabwrite~ out" rec
    con $lb 0 $tr 0; con $tr 3 $rd 0; con $rd 0 $sf1 0; con $tr 2 $init 0; con $init 0 $zv 0
    con $tr 1 $dsp 0; con $tr 0 $play 0; con $tr 0 $rec 0; con $play 0 $zv 1; con $zv 1 $rec 0
    local ev at msg x=400
    for ev in "400:pitch -60" "800:chunk 500 \\, pitch 35" "1000:active 0" "1250:active 1" \
        "1400:pitch 120 \\, chunk 300" "1700:pitch -120 \\, chunk 9000"; do
        at=${ev%%:*} msg=${ev#*:}
        obj "obj $x 130 del $at" d
        obj "msg $x 160 $msg" m
        con $tr 0 $d 0; con $d 0 $m 0; con $m 0 $zv 0
        x=$((x + 120))
    done
    obj "obj 10 500 del 2050" wd
    obj "msg 10 530 write -bytes 4 out.wav out" wr
    obj "obj 10 560 soundfiler" sf2
    obj "msg 10 600 \\; pd quit" q
    con $tr 0 $wd 0; con $wd 0 $wr 0; con $wr 0 $sf2 0; con $sf2 0 $q 0
    printf '%s\n' "#N canvas 0 0 1200 700 12;" "${lines[@]}" "${conns[@]}"
}

cmd_agree() {
    local t rc=0 dir pids=()
    local base=$OUT/agree
    rm -rf "$base" && mkdir -p "$base"
    agree_patch >"$base/agree.pd"
    python3 - "$base/in.wav" <<'PY'
import math, struct, sys
n, rate = 88200, 44100
out, seed = [], 12345
for i in range(n):
    t = i / rate
    x = 0.4 * math.sin(2 * math.pi * (110 * t + 400 * t * t))   # sweep from 110 Hz up
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    if 0.6 <= t < 0.9:                                          # a noise burst
        x += 0.3 * (seed / 0x40000000 - 1.0)
    out.append(struct.unpack('<f', struct.pack('<f', x))[0])
data = struct.pack('<%df' % n, *out)
fmt = struct.pack('<HHIIHH', 3, 1, rate, rate * 4, 4, 32)
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(data)) + b'WAVE')
    f.write(b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data)
PY
    local r
    for r in $AGREE_RATES; do
        for t in $ZV_ALL_TARGETS; do
            dir=$base/$r/$t
            mkdir -p "$dir" && cp "$base/agree.pd" "$base/in.wav" "$dir/"
            hosts_run "$t" "$dir" "$PLUGDIR" "$dir/pd.log" 300 -r "$r" -- agree.pd &
            pids+=($!)
        done
    done
    for t in "${pids[@]}"; do wait "$t" || true; done
    hosts_stop
    for r in $AGREE_RATES; do
        for t in $ZV_ALL_TARGETS; do
            dir=$base/$r/$t
            if ! grep -q '^\[dorva\] z_varmo~: 1 inputs, 1 outputs' "$dir/pd.log" || grep -q "couldn't create" "$dir/pd.log" ||
                [ ! -s "$dir/out.wav" ]; then
                zv_result FAIL "$t: the agreement render at $r Hz did not run:"
                sed 's/^/    /' "$dir/pd.log" | tail -20
                rc=1
            fi
        done
    done
    [ $rc -eq 0 ] || return 1
    local wavtool=$ZV_ROOT/build/tests/pd/wavtool info rms line
    [ -x "$wavtool" ] || bash scripts/build.sh >/dev/null
    for r in $AGREE_RATES; do
        local ref=$base/$r/linux-amd64/out.wav
        info=$("$wavtool" info "$ref")
        rms=$(awk '{for (i = 1; i < NF; i++) if ($i == "rms") print $(i + 1)}' <<<"$info")
        if awk -v v="$rms" 'BEGIN { exit !(v > 0.01) }'; then
            zv_result PASS "linux-amd64: agreement render at $r Hz, $info"
        else
            zv_result FAIL "linux-amd64: agreement render at $r Hz is near silent: $info"
            rc=1
        fi
        for t in $ZV_ALL_TARGETS; do
            [ "$t" = linux-amd64 ] && continue
            if line=$("$wavtool" cmp "$base/$r/$t/out.wav" "$ref"); then
                zv_result PASS "$t: at $r Hz, bit-identical to x86-64: $line"
            else
                zv_result FAIL "$t: at $r Hz, not bit-identical to x86-64: $line"
                rc=1
            fi
        done
    done
    return $rc
}

cmd_test() {
    export ZV_RESULTS=$OUT/results
    mkdir -p "$OUT" && : >"$ZV_RESULTS"
    hosts_up
    cmd_build
    local rc=0 passed failed
    echo "targets: real-host tests"
    cmd_hosts || rc=1
    echo "targets: the same render on every target"
    cmd_agree || rc=1
    echo "targets: the package"
    bash scripts/package.sh test || rc=1
    passed=$(grep -c '^PASS' "$ZV_RESULTS" || true)
    failed=$(grep -c '^FAIL' "$ZV_RESULTS" || true)
    [ "$failed" -eq 0 ] || rc=1
    echo "targets: $passed passed, $failed failed"
    return $rc
}

case ${1:-test} in
    build) shift; cmd_build "$@" ;;
    hosts) shift; cmd_hosts "$@" ;;
    agree) cmd_agree ;;
    test) cmd_test ;;
    *) sed -n '2,20p' "$0" >&2; exit 2 ;;
esac
