#!/usr/bin/env bash
# Runs the plug-in's test patches (pd/tests/, and the multichannel ones it
# writes itself) in a real Pd, in batch mode, and checks what Pd printed and
# what the patches recorded. Tests that a Pd's version cannot run are skipped.
#
# usage: scripts/pd-tests.sh [options] [TEST...]      (no TEST: all of them)
#
#   --pd CMD          the Pd command; may be a prefix holding an emulator or wine, e.g.
#                     "qemu-aarch64-static -cpu cortex-a72 /opt/pd-arm64/usr/lib/puredata/bin/pd"
#                     (split at spaces)                          env ZV_PD, default: pd
#   --plugin-dir DIR  folder holding the plug-in file z_varmo~.<extension>
#                                                                env ZV_PLUGIN_DIR, default: build/host
#   --no-path         no plug-in folder: Pd finds the object in its own search path,
#                     as it finds an installed package's          env ZV_PD_NOPATH=1
#   --out DIR         work folder: one subfolder per test with the copied patch, Pd's
#                     console (console.txt) and the recordings    env ZV_PD_OUT, default: build/pd-tests
#   --wavtool FILE    the native WAV analysis tool               env ZV_WAVTOOL, default: build/tests/pd/wavtool
#   --timeout SEC     limit for one Pd run                       env ZV_PD_TIMEOUT, default: 60
#   --path-cmd CMD    turns a local absolute path into the form the Pd reads, e.g.
#                     "winepath -w" for a Windows Pd under wine  env ZV_PD_PATHCMD, default: none
#   --after CMD       run after each Pd run, e.g. "wineserver -k" env ZV_PD_AFTER, default: none
#   --list            print the test names and exit
#
# Pd runs in the test's subfolder with the patch given by a relative path, so
# the recordings land there; the plug-in folder is passed with -path (none
# with --no-path). Pd's exit status is 0 even when an object fails to create,
# so every run is judged by its console and its recordings. Exit status: 0
# when every test passed, 1 otherwise, 2 for a usage error.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pd_cmd=${ZV_PD:-pd}
plugin_dir=${ZV_PLUGIN_DIR:-$root/build/host}
out=${ZV_PD_OUT:-$root/build/pd-tests}
wavtool=${ZV_WAVTOOL:-$root/build/tests/pd/wavtool}
limit=${ZV_PD_TIMEOUT:-60}
path_cmd=${ZV_PD_PATHCMD:-}
after=${ZV_PD_AFTER:-}
no_path=${ZV_PD_NOPATH:-}

all_tests="load listing octave bypass bypass-48k block-change edges rate-change multichannel-1 multichannel-2 multichannel-8 multichannel-changes"
banner="[dorva] z_varmo~: 1 inputs, 1 outputs"

tests=()
while [ $# -gt 0 ]; do
    case "$1" in
        --pd) pd_cmd=$2; shift 2 ;;
        --plugin-dir) plugin_dir=$2; shift 2 ;;
        --no-path) no_path=1; shift ;;
        --out) out=$2; shift 2 ;;
        --wavtool) wavtool=$2; shift 2 ;;
        --timeout) limit=$2; shift 2 ;;
        --path-cmd) path_cmd=$2; shift 2 ;;
        --after) after=$2; shift 2 ;;
        --list) echo "$all_tests"; exit 0 ;;
        -h|--help) sed -n '2,/^set -uo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) echo "pd-tests: unknown option $1" >&2; exit 2 ;;
        *) tests+=("$1"); shift ;;
    esac
done
[ ${#tests[@]} -eq 0 ] && read -r -a tests <<< "$all_tests"

host_path() {
    if [ -n "$path_cmd" ]; then $path_cmd "$1"; else printf '%s\n' "$1"; fi
}

path_args=()
if [ "$no_path" != 1 ]; then
    if ! ls "$plugin_dir"/z_varmo~.* >/dev/null 2>&1; then
        echo "pd-tests: no plug-in file z_varmo~.* in $plugin_dir" >&2
        exit 2
    fi
    plugin_dir=$(cd "$plugin_dir" && pwd)
    path_args=(-path "$(host_path "$plugin_dir")")
fi

# State of the test being run.
name= dir= console= problems=()

problem() { problems+=("$*"); }

# Copies the patch into a fresh folder and runs Pd on it there.
#   run_patch PATCH [PD-OPTIONS...]
run_patch() {
    local patch=$1; shift
    dir=$out/$name
    console=$dir/console.txt
    if [ "$patch" = --made ]; then
        patch=$1; shift  # written into the test's folder already
    else
        rm -rf "$dir" && mkdir -p "$dir" && cp "$root/pd/tests/$patch.pd" "$dir/"
    fi
    local -a pd
    read -r -a pd <<< "$pd_cmd"
    local status=0
    (cd "$dir" && timeout -k 5 "$limit" "${pd[@]}" -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr \
        "$@" "${path_args[@]}" -open "$patch.pd" </dev/null >"$console" 2>&1) || status=$?
    [ -n "$after" ] && $after >/dev/null 2>&1
    sed -i 's/\r$//' "$console"
    case $status in
        0) ;;
        124|137) problem "Pd did not quit within ${limit}s" ;;
        *) problem "Pd exited with status $status" ;;
    esac
    # Load failures and objects that could not be created print no "error:"
    # line in batch mode, only these.
    grep -q "couldn't create" "$console" && problem "an object could not be created"
    local banners
    banners=$(grep -cFx "$banner" "$console")
    [ "$banners" = 1 ] || problem "expected the banner line once, found it $banners times"
}

# Every "error:" line must be one of the expected lines (none by default).
#   only_errors [EXPECTED-FILE]
only_errors() {
    local line
    while IFS= read -r line; do
        if [ -z "${1:-}" ] || ! grep -qFx -- "$line" "$1"; then problem "unexpected console line: $line"; fi
    done < <(grep '^error:' "$console")
}

# The lines of FILE appear in the console in that order (others may come between).
in_order() {
    local missing
    missing=$(awk 'BEGIN { i = 0 } NR == FNR { want[n++] = $0; next } i < n && $0 == want[i] { i++ }
                   END { if (i < n) print want[i] }' "$1" "$console")
    [ -z "$missing" ] || problem "console line missing or out of order: $missing"
}

wav() {
    local output status=0
    output=$("$wavtool" "$@" 2>&1) || status=$?
    [ $status -eq 0 ] || problem "wavtool $*: ${output//$'\n'/ }"
    printf '%s\n' "$output" >>"$dir/analysis.txt"
}

test_load() {
    run_patch load
    only_errors
}

test_listing() {
    run_patch listing
    in_order "$root/pd/tests/listing.console"
    only_errors "$root/pd/tests/listing.console"
}

test_octave() {
    run_patch octave
    only_errors
    # Measured on both sides, past the first two sweeps of the taps.
    wav expect-freq "$dir/in.wav" 441 0.005 --from 4000
    wav expect-freq "$dir/out.wav" 882 0.005 --from 4000
    wav expect-freq "$dir/down.wav" 220.5 0.005 --from 4000
    wav finite "$dir/out.wav"
    wav finite "$dir/down.wav"
}

# After a crossfade of FADE frames (whole blocks of 64) the output is the
# input bit for bit; in the crossfade's last block it is not yet.
#   fade_ends_at FADE
fade_ends_at() {
    local fade=$1 last
    wav cmp "$dir/in.wav" "$dir/out.wav" --from "$fade"
    last=$("$wavtool" lastdiff "$dir/in.wav" "$dir/out.wav" 2>&1)
    if ! [[ "$last" =~ ^[0-9]+$ ]] || [ "$last" -lt $(( fade - 64 )) ] || [ "$last" -ge "$fade" ]; then
        problem "crossfade should end at frame $fade; the last differing frame is $last"
    fi
}

# The bypass at RATE, whose fade is FADE frames: a tenth of a second in
# whole blocks, 68 of them at 44.1 kHz, 75 at 48 kHz.
#   bypass_at RATE FADE
bypass_at() {
    run_patch bypass -r "$1"
    only_errors
    fade_ends_at "$2"
}

test_bypass() { bypass_at 44100 4352; }
test_bypass-48k() { bypass_at 48000 4800; }

# A change of block size during the bypass crossfade (block.pd, at 44.1 kHz):
# active 0 at 200 ms (frame 8820, the fade starting at the next block of 64),
# and at 250 ms the subpatch's blocks become 4096. The fade goes on from
# where it was: the output is the input bit for bit within a tenth of a
# second and one block of 4096 of the message (and not before the change),
# and its largest step from the message on is no larger than in the same
# fade left in blocks of 64 (both 0.16; a fade that jumps back to full gain
# in each long block steps by more than 2).
test_block-change() {
    run_patch block -r 44100
    only_errors
    local done=$((8820 + 64 + 4410 + 4096)) last step ref
    wav cmp "$dir/in.wav" "$dir/out.wav" --from "$done"
    last=$("$wavtool" lastdiff "$dir/in.wav" "$dir/out.wav" 2>&1)
    if ! [[ "$last" =~ ^[0-9]+$ ]] || [ "$last" -lt 11025 ] || [ "$last" -ge "$done" ]; then
        problem "the fade should end after the change at frame 11025 and before frame $done; the last differing frame is $last"
    fi
    step=$(edge_measure "$dir/out.wav" step 8820 60000)
    ref=$(edge_measure "$dir/ref.wav" step 8820 60000)
    printf 'fade step: %s, in blocks of 64 throughout: %s\n' "$step" "$ref" >>"$dir/analysis.txt"
    awk -v v="$step" -v r="$ref" 'BEGIN { exit !(v ~ /^[-+.0-9e]+$/ && r ~ /^[-+.0-9e]+$/ && r <= 0.25 && v <= r + 0.05) }' ||
        problem "the fade steps by ${step//$'\n'/ } (${ref//$'\n'/ } in blocks of 64 throughout), more than 0.05 above it or above 0.25 there"
}

# A rate change while Pd runs (rate.pd: the object's subpatch upsampled to
# 88.2 kHz between two audio starts) leaves the fade as long in samples as
# at the first start at 44.1 kHz; a new object at 88.2 kHz fades over 8768.
test_rate-change() {
    run_patch rate -r 44100
    only_errors
    grep -qxF 'rate: 88200' "$console" || problem "the subpatch did not report a rate of 88200 after the change"
    fade_ends_at 4352
}

# What a patcher hears at the edges of the arithmetic and the protocol (the
# README's "At the edges"), as measured in the recordings of edges.pd, one
# object per recording, at 44.1 kHz. A case a line: the recording, what is
# measured between FROM and TO (ms), the bounds it must lie within, and what
# that shows. Measures: level:HZ the amplitude of the sine at HZ (wavtool
# level), peak, rms, over (the fraction of samples beyond full scale) and
# step (the largest difference between neighbouring samples).
edge_cases='
# recording measure      from to   min   max
fold120     level:441     100 800  0     0.01  chunk 1 (a new object) with pitch 120: the 441 Hz input is gone...
fold120     level:21609   100 800  0.99  1.01  ...folded to 22050 - 441 Hz at full level
fold70      level:441     100 800  0.32  0.37  chunk 1 with pitch 70: the input drops to a third...
fold70      level:14259   100 800  0.63  0.69  ...beside a tone at 14700 - 441 Hz
fresh       level:925.9   100 800  0.49  0.51  a new object with chunk 2048 at pitch 0 is a plain delay
fresh       level:947.461 100 800  0.49  0.51  ...for every frequency
comb        level:925.9   100 800  0     0.01  pitch 0 a quarter sweep into pitch 120: a comb that cuts 925.9 Hz...
comb        level:947.461 100 800  0.69  0.72  ...and lifts 947.5 Hz, 21.5 Hz higher, by 1.41
ghost       peak          260 399  0     0     bypassed, the input silent: the output is silent...
ghost       level:882     400 500  0.3   1     ...until active 1: an octave-up ghost of the sound before the bypass...
ghost       peak          630 800  0     0     ...gone once a window (chunk 10000) has passed
fade        peak          50  150  1.40  1.42  two taps reading a sine in step: 1.41 times its peak
fade        step          150 260  0     0.25  active 0: a crossfade, no step larger than the sound has itself
fade        level:882     260 399  0     0.01  bypassed: nothing of the shifted sound
fade        level:882     402 500  0.3   1     a repeated active 0 brings the shifted sound back and fades it out again
fade1       level:441     300 399  0     0.01  active: nothing of the dry sound
fade1       level:441     402 500  0.3   1     a repeated active 1 brings the dry sound back and fades it out again
reverse     step          447 452  0.5   2     active 1 halfway through the fade of active 0: a jump
cut         step          300 390  0     0.25  in blocks of 8192 (longer than a tenth of a second)...
cut         step          390 800  0.8   2.5   ...active 0 cuts without a fade
jump        step          100 399  0     0.15  steady at chunk 2048...
jump        step          399 402  0.5   2.5   ...a change to chunk 512 jumps
chunk0.5    peak          301 499  0     0     chunk 0.5: silence...
chunk0.5    level:882     550 800  0.9   1.5   ...and once chunk is 2000 again the object plays on
nan         peak          301 499  0     0     pitch NaN: silence...
nan         level:882     550 800  0.9   1.5   ...and it plays on at pitch 120
inf         peak          301 499  0     0     pitch infinite: silence...
inf         level:882     550 800  0.9   1.5   ...and it plays on
big         peak          301 499  0     0     pitch 1e30: silence...
big         level:882     550 800  0.9   1.5   ...and it plays on
notnum      peak          0   800  0     0     the silences are zeros, not NaN or infinity
chunk-5     rms           100 800  0.8   0.95  chunk -5 still sounds
noise       over          100 800  0.03  0.1   full-scale noise: several percent of the output beyond full scale
'

# A measure of a recording between two frames: prints a number.
#   edge_measure FILE MEASURE FROM TO
edge_measure() {
    local file=$1 what=$2 range=(--from "$3" --to "$4")
    case $what in
        level:*) "$wavtool" level "$file" "${what#level:}" "${range[@]}" ;;
        step) "$wavtool" step "$file" "${range[@]}" | awk '{ print $1 }' ;;
        peak|rms|over)
            "$wavtool" info "$file" "${range[@]}" |
                awk -v key="$what" '{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
                                      print key == "over" ? v["over"] / v["frames"] : v[key] }' ;;
        *) echo "no measure $what" ;;
    esac
}

test_edges() {
    run_patch edges -r 44100
    only_errors
    in_order "$root/pd/tests/edges.console"
    local rec what from to min max why value
    while read -r rec what from to min max why; do
        [ -z "$rec" ] || [ "${rec#\#}" != "$rec" ] && continue
        value=$(edge_measure "$dir/$rec.wav" "$what" $((from * 441 / 10)) $((to * 441 / 10)) 2>&1)
        printf '%s %s %s-%s ms: %s\n' "$rec" "$what" "$from" "$to" "$value" >>"$dir/analysis.txt"
        awk -v v="$value" -v lo="$min" -v hi="$max" 'BEGIN { exit !(v ~ /^[-+.0-9e]+$/ && v + 0 >= lo && v + 0 <= hi) }' ||
            problem "$rec: $what at $from-$to ms is ${value//$'\n'/ }, not within [$min, $max]: $why"
    done <<<"$edge_cases"
}

# The running Pd's version as a number, 55 for 0.55 (Pd 1.x would give 100
# and more), from its -version line; cached per run.
pd_minor=
pd_version() {
    if [ -z "$pd_minor" ]; then
        local -a pd
        read -r -a pd <<< "$pd_cmd"
        mkdir -p "$out"
        # Into a file: wine must never write into a pipe.
        timeout -k 5 "$limit" "${pd[@]}" -version </dev/null >"$out/version.txt" 2>&1
        [ -n "$after" ] && $after >/dev/null 2>&1
        pd_minor=$(sed -n 's/^Pd-\([0-9]*\)\.\([0-9]*\).*/\1 \2/p' "$out/version.txt" | head -1 | awk '{ print $1 * 100 + $2 }')
        pd_minor=${pd_minor:-0}
    fi
    echo "$pd_minor"
}

# A patch that drives one [z_varmo~] with a multichannel signal of noise,
# made with [snake~ in], beside one single-channel [z_varmo~] per channel fed
# that channel's noise, and records every output. The patch plays one phase
# of 450 ms per COUNT, recorded for its first 19600 frames (a little less
# than the phase at 44.1 kHz). Between phases audio stops, the object's input
# moves to the next count's [snake~ in], each channel the object gains gets a
# new single-channel object (the object's new channels start afresh), the
# controls are sent again, and audio starts again. In every phase: a new
# pitch at 50 ms, active 0 at 100 ms, active 1 at 250 ms. The recordings are
# mc-P-C.wav (channel C in phase P, through the object) and ref-P-C.wav (its
# single-channel object).
#   multichannel_patch CANVAS COUNT...
multichannel_patch() {
    local canvas=$1; shift
    local -a counts=("$@") src=() snake=() cur=() made=() rec_ref=() pitches=(70 -50 120 35)
    local n=0 last max=0 phases=$# p c t msg frames=19600 writes= wires= previous=0
    _box() { printf '#X %s %s;\n' "$1" "$2"; last=$n; n=$((n + 1)); }
    _wire() { wires+="#X connect $1 $2 $3 $4;"$'\n'; }
    _event() {  # _event MS MESSAGE: the message, that long after the load
        _box obj "600 $((10 + 2 * n)) delay $1"; _wire "$lb" 0 "$last" 0
        _box msg "700 $((10 + 2 * n)) $2"; _wire $((last - 1)) 0 "$last" 0
    }
    for c in "${counts[@]}"; do [ "$c" -gt "$max" ] && max=$c; done
    echo '#N canvas 0 0 1200 800 12;'
    _box obj "10 10 loadbang"; local lb=$last
    _box obj "10 40 r zv"; local rzv=$last
    _box obj "10 70 soundfiler"; local sf=$last
    for ((c = 0; c < max; c++)); do _box obj "$((100 + 60 * c)) 100 noise~"; src[c]=$last; done
    for ((p = 0; p < phases; p++)); do
        _box obj "$((100 + 120 * p)) 150 snake~ in ${counts[p]}"; snake[p]=$last
        for ((c = 0; c < counts[p]; c++)); do _wire "${src[c]}" 0 "${snake[p]}" "$c"; done
    done
    _box obj "10 200 z_varmo~"; local multi=$last
    _wire "$rzv" 0 "$multi" 0
    _wire "${snake[0]}" 0 "$multi" 1
    _box obj "10 250 snake~ out $max"; local out=$last
    _wire "$multi" 1 "$out" 0
    for ((c = 0; c < counts[0]; c++)); do
        _box obj "$((100 + 80 * c)) 200 z_varmo~"; cur[c]=$last; made[c]=0
        _wire "$rzv" 0 "${cur[c]}" 0
        _wire "${src[c]}" 0 "${cur[c]}" 1
    done
    for ((p = 0; p < phases; p++)); do
        _box obj "$((10 + 200 * p)) 300 r rec-$p"; local rec=$last
        for ((c = 0; c < counts[p]; c++)); do
            _box obj "$((10 + 200 * p)) $((330 + 30 * c)) table mc-$p-$c $frames"
            _box obj "$((10 + 200 * p)) $((330 + 30 * c)) table ref-$p-$c $frames"
            _box obj "$((10 + 200 * p)) $((330 + 30 * c)) tabwrite~ mc-$p-$c"
            _wire "$out" "$c" "$last" 0
            _wire "$rec" 0 "$last" 0
            _box obj "$((10 + 200 * p)) $((330 + 30 * c)) tabwrite~ ref-$p-$c"; rec_ref[p * 100 + c]=$last
            _wire "$rec" 0 "$last" 0
            writes+=" \\, write -bytes 4 mc-$p-$c.wav mc-$p-$c \\, write -bytes 4 ref-$p-$c.wav ref-$p-$c"
        done
    done
    # Objects made by a message are numbered after every object of the file:
    # the events' delays and messages, then the last delay, trigger and two
    # messages.
    local next=$((n + 8 * phases + 4))
    for ((p = 0; p < phases; p++)); do
        t=$((450 * p))
        if [ "$p" = 0 ]; then
            msg="\\; pd dsp 1"
        else
            msg="\\; pd dsp 0 \\; pd-$canvas disconnect ${snake[p - 1]} 0 $multi 1 \\; pd-$canvas connect ${snake[p]} 0 $multi 1"
            for ((c = counts[p - 1]; c < counts[p]; c++)); do
                cur[c]=$next; made[c]=1; next=$((next + 1))
                msg+=" \\; pd-$canvas obj $((100 + 80 * c)) $((250 + 30 * p)) z_varmo~"
                msg+=" \\; pd-$canvas connect $rzv 0 ${cur[c]} 0 \\; pd-$canvas connect ${src[c]} 0 ${cur[c]} 1"
            done
            msg+=" \\; pd dsp 1"
        fi
        for ((c = 0; c < counts[p]; c++)); do
            if [ "${made[c]}" = 1 ]; then
                msg+=" \\; pd-$canvas connect ${cur[c]} 1 ${rec_ref[p * 100 + c]} 0"
            else
                _wire "${cur[c]}" 1 "${rec_ref[p * 100 + c]}" 0
            fi
        done
        _event "$t" "$msg \\; zv chunk 1500 \\; zv pitch $previous \\; rec-$p bang"
        previous=${pitches[p % 4]}
        _event $((t + 50)) "\\; zv pitch $previous"
        _event $((t + 100)) "\\; zv active 0"
        _event $((t + 250)) "\\; zv active 1"
    done
    _box obj "600 5 delay $((450 * phases + 20))"; _wire "$lb" 0 "$last" 0
    _box obj "600 35 t b b"; _wire $((last - 1)) 0 "$last" 0
    _box msg "700 35 ${writes# \\, }"; _wire $((last - 1)) 1 "$last" 0; _wire "$last" 0 "$sf" 0
    _box msg "700 5 \\; pd quit"; _wire $((last - 2)) 0 "$last" 0
    printf '%s' "$wires"
}

# Every channel of the multichannel object against its single-channel
# object, bit for bit, in every phase. A Pd before 0.54 has no
# multichannel signals: the test is skipped there.
multichannel_test() {
    local v
    v=$(pd_version)
    if [ "$v" -lt 54 ]; then
        skipped="$(sed -n '1s/^Pd-\([^ ]*\).*/Pd \1/p' "$out/version.txt") has no multichannel signals"
        return
    fi
    dir=$out/$name
    rm -rf "$dir" && mkdir -p "$dir"
    multichannel_patch "$name.pd" "$@" >"$dir/$name.pd"
    run_patch --made "$name"
    only_errors
    local p c
    for ((p = 0; p < $#; p++)); do
        local -a counts=("$@")
        for ((c = 0; c < counts[p]; c++)); do
            wav cmp "$dir/ref-$p-$c.wav" "$dir/mc-$p-$c.wav"
            awk -v v="$(edge_measure "$dir/ref-$p-$c.wav" rms 0 19600)" 'BEGIN { exit !(v > 0.1) }' ||
                problem "ref-$p-$c.wav is all but silent"
        done
    done
}

test_multichannel-1() { multichannel_test 1; }
test_multichannel-2() { multichannel_test 2; }
test_multichannel-8() { multichannel_test 8; }
test_multichannel-changes() { multichannel_test 2 5 3; }

failed=0
for name in "${tests[@]}"; do
    if ! [[ " $all_tests " == *" $name "* ]]; then
        echo "pd-tests: no test $name (tests: $all_tests)" >&2
        exit 2
    fi
    problems=() skipped=
    "test_$name"
    if [ -n "$skipped" ]; then
        echo "SKIP $name ($skipped)"
    elif [ ${#problems[@]} -eq 0 ]; then
        echo "PASS $name"
    else
        failed=1
        echo "FAIL $name ($dir)"
        printf '    %s\n' "${problems[@]}"
        sed 's/^/    | /' "$console"
    fi
done
exit $failed
