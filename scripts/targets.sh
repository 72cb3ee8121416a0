#!/usr/bin/env bash
# The plug-in for every target of cmake/targets.txt, from the one build
# description, tested in the real Pd hosts that the table names for each
# (brought up by scripts/hosts.sh). Every file, the single-precision ones
# included, is built against Pd 0.55's header (Debian 13's puredata-dev);
# the ones for Pd 0.53 keep working there.
#
#   bash scripts/targets.sh build [TARGET...]  build into build-platforms-TARGET/ and
#                                              gather the files in build-platforms/z_varmo~/
#   bash scripts/targets.sh hosts [NAME...]    run the real-host test patches (scripts/pd-tests.sh)
#                                              in each host, or in those NAMEd (a target names
#                                              all of its hosts)
#   bash scripts/targets.sh agree              render one input in every host, compare with x86-64
#   bash scripts/targets.sh test               all of it, then the package and its test
#
# The agreement check demands output bit-identical to the render of Pd 0.53
# on x86-64, and, for each double-precision host, to that of the same Pd in
# single precision.
set -euo pipefail
cd "$(dirname "$0")/.."
ZV_ROOT=$PWD
. scripts/hosts.sh

OUT=$ZV_ROOT/build-platforms
AGREE_RATES="44100 48000"
PLUGDIR=$OUT/z_varmo~

# Configures and builds one target; the log stays in its build folder.
build_one() {
    local t=$1 tc fl dir inc args=(-DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF)
    tc=$(zv_target_field "$t" toolchain)
    fl=$(zv_target_field "$t" float)
    dir=$ZV_ROOT/build-platforms-$t
    inc=$(hosts_pd_include)
    args+=("-DZV_PD_INCLUDE_DIR=$inc" "-DZV_PD_FLOATSIZE=$fl")
    [ "$tc" = - ] || args+=("-DCMAKE_TOOLCHAIN_FILE=$ZV_ROOT/cmake/toolchains/$tc.cmake")
    # A Windows plug-in links against the import library of its host's pd.dll.
    case $t in windows-*) args+=("-DZV_PD_IMPORT_LIB=$(hosts_import_lib "$(_first_host "$t")")") ;; esac
    mkdir -p "$dir"
    if ! { cmake -S "$ZV_ROOT" -B "$dir" "${args[@]}" && cmake --build "$dir" -j8; } >"$dir/build.log" 2>&1; then
        tail -40 "$dir/build.log" >&2
        echo "targets: $t: build failed (log: $dir/build.log)" >&2
        return 1
    fi
}

_first_host() { local h; h=$(zv_target_field "$1" hosts) && echo "${h%%,*}"; }

cmd_build() {
    local want t f win='' rc=0
    want=${*:-$(zv_targets)}
    for t in $want; do zv_target_field "$t" file >/dev/null || return 1; done
    . scripts/deps.sh
    need_base
    need_cross
    for t in $want; do case $t in windows-*) win+=" $(_first_host "$t")" ;; esac; done
    # shellcheck disable=SC2086  # word lists
    [ -z "$win" ] || hosts_up $win
    hosts_pd_include >/dev/null
    _each "$want" build_one || rc=1
    mkdir -p "$PLUGDIR"
    for t in $want; do
        f=$(zv_target_field "$t" file)
        if [ ! -f "$ZV_ROOT/build-platforms-$t/host/$f" ]; then
            zv_result FAIL "$t: the build made no $f"
            rc=1
            continue
        fi
        cp "$ZV_ROOT/build-platforms-$t/host/$f" "$PLUGDIR/"
        # The build compiles the record layout check (static assertions) for the target.
        if [ -n "$(find "$ZV_ROOT/build-platforms-$t/CMakeFiles/zv_record_layout.dir" -name 'record_layout.cpp.o*' ! -name '*.d' 2>/dev/null)" ]; then
            zv_result PASS "$t: $f built, record layout checked"
        else
            zv_result FAIL "$t: the record layout check was not compiled"
            rc=1
        fi
    done
    cp "$ZV_ROOT/pd/help/z_varmo~-help.pd" "$PLUGDIR/"
    echo "targets: built $(cd "$PLUGDIR" && echo z_varmo~.*)"
    return $rc
}

# A folder for each host holding only its own file, under the name it looks
# for: a test then shows that this very file loads there.
_host_folders() {
    local h
    for h in "$@"; do hosts_plugin_folder "$h" "$PLUGDIR" "$OUT/load/$h" || return 1; done
}

# The real-host test patches of pd/tests/ (scripts/pd-tests.sh) in each
# host, all at once; each host's report is printed whole.
cmd_hosts() {
    local want t rc=0 pids=() wavtool=$ZV_ROOT/build/tests/pd/wavtool
    # shellcheck disable=SC2046  # word lists
    if [ $# -gt 0 ]; then want=$(zv_hosts_of "$@"); else want=$(zv_hosts_of $(zv_targets)); fi || return 1
    [ -x "$wavtool" ] || bash scripts/build.sh >/dev/null
    # shellcheck disable=SC2086
    _host_folders $want
    mkdir -p "$OUT/pd-tests"
    for t in $want; do
        local args=(--pd "$(hosts_pd "$t")" --plugin-dir "$OUT/load/$t" --out "$OUT/pd-tests/$t" --wavtool "$wavtool")
        case $t in
            linux-arm*) args+=(--timeout 300) ;;  # emulated: 30 to 40 times slower
            windows-*) args+=(--after "env WINEPREFIX=$(_win_prefix "$t") wineserver -k") ;;
        esac
        hosts_locked "$t" bash scripts/pd-tests.sh "${args[@]}" </dev/null >"$OUT/pd-tests/$t.log" 2>&1 &
        pids+=("$t:$!")
    done
    for t in "${pids[@]}"; do
        wait "${t#*:}" || rc=1
        zv_pd_results "${t%%:*}" <"$OUT/pd-tests/${t%%:*}.log" || rc=1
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
    local t rc=0 dir pids=() hosts
    local base=$OUT/agree
    hosts=$(zv_hosts)
    # shellcheck disable=SC2086
    _host_folders $hosts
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
        for t in $hosts; do
            dir=$base/$r/$t
            mkdir -p "$dir" && cp "$base/agree.pd" "$base/in.wav" "$dir/"
            hosts_run "$t" "$dir" "$OUT/load/$t" "$dir/pd.log" 300 -r "$r" -- agree.pd &
            pids+=($!)
        done
    done
    for t in "${pids[@]}"; do wait "$t" || true; done
    hosts_stop
    for r in $AGREE_RATES; do
        for t in $hosts; do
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
        for t in $hosts; do
            [ "$t" = linux-amd64 ] && continue
            if line=$("$wavtool" cmp "$base/$r/$t/out.wav" "$ref"); then
                zv_result PASS "$t: at $r Hz, bit-identical to x86-64: $line"
            else
                zv_result FAIL "$t: at $r Hz, not bit-identical to x86-64: $line"
                rc=1
            fi
            # A double-precision Pd against the same Pd in single precision:
            # the input is single precision already, so nothing may differ.
            case $t in *-64) ;; *) continue ;; esac
            if line=$("$wavtool" cmp "$base/$r/$t/out.wav" "$base/$r/${t%-64}/out.wav"); then
                zv_result PASS "$t: at $r Hz, bit-identical to ${t%-64} (single precision): $line"
            else
                zv_result FAIL "$t: at $r Hz, not bit-identical to ${t%-64} (single precision): $line"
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
    local rc=0
    echo "targets: real-host tests"
    cmd_hosts || rc=1
    echo "targets: the same render on every target"
    cmd_agree || rc=1
    echo "targets: the package"
    bash scripts/package.sh test || rc=1
    zv_summary targets || rc=1
    return $rc
}

case ${1:-test} in
    build) shift; cmd_build "$@" ;;
    hosts) shift; cmd_hosts "$@" ;;
    agree) cmd_agree ;;
    test) cmd_test ;;
    *) sed -n '2,19p' "$0" >&2; exit 2 ;;
esac
