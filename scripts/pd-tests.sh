#!/usr/bin/env bash
# Runs the plug-in's test patches (pd/tests/) in a real Pd, in batch mode,
# and checks what Pd printed and what the patches recorded.
#
# usage: scripts/pd-tests.sh [options] [TEST...]      (no TEST: all of them)
#
#   --pd CMD          the Pd command; may be a prefix holding an emulator or wine, e.g.
#                     "qemu-aarch64-static -cpu cortex-a72 /opt/pd-arm64/usr/lib/puredata/bin/pd"
#                     (split at spaces)                          env ZV_PD, default: pd
#   --plugin-dir DIR  folder holding the plug-in file z_varmo~.<extension>
#                                                                env ZV_PLUGIN_DIR, default: build/host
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
# the recordings land there; the plug-in folder is passed with -path. Pd's
# exit status is 0 even when an object fails to create, so every run is
# judged by its console and its recordings. Exit status: 0 when every test
# passed, 1 otherwise, 2 for a usage error.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pd_cmd=${ZV_PD:-pd}
plugin_dir=${ZV_PLUGIN_DIR:-$root/build/host}
out=${ZV_PD_OUT:-$root/build/pd-tests}
wavtool=${ZV_WAVTOOL:-$root/build/tests/pd/wavtool}
limit=${ZV_PD_TIMEOUT:-60}
path_cmd=${ZV_PD_PATHCMD:-}
after=${ZV_PD_AFTER:-}

all_tests="load listing octave bypass bypass-48k"
banner="[dorva] z_varmo~: 1 inputs, 1 outputs"

tests=()
while [ $# -gt 0 ]; do
    case "$1" in
        --pd) pd_cmd=$2; shift 2 ;;
        --plugin-dir) plugin_dir=$2; shift 2 ;;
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

if ! ls "$plugin_dir"/z_varmo~.* >/dev/null 2>&1; then
    echo "pd-tests: no plug-in file z_varmo~.* in $plugin_dir" >&2
    exit 2
fi
plugin_dir=$(cd "$plugin_dir" && pwd)

host_path() {
    if [ -n "$path_cmd" ]; then $path_cmd "$1"; else printf '%s\n' "$1"; fi
}

# State of the test being run.
name= dir= console= problems=()

problem() { problems+=("$*"); }

# Copies the patch into a fresh folder and runs Pd on it there.
#   run_patch PATCH [PD-OPTIONS...]
run_patch() {
    local patch=$1; shift
    dir=$out/$name
    console=$dir/console.txt
    rm -rf "$dir" && mkdir -p "$dir" && cp "$root/pd/tests/$patch.pd" "$dir/"
    local -a pd
    read -r -a pd <<< "$pd_cmd"
    local status=0
    (cd "$dir" && timeout -k 5 "$limit" "${pd[@]}" -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr \
        "$@" -path "$(host_path "$plugin_dir")" -open "$patch.pd" </dev/null >"$console" 2>&1) || status=$?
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
    missing=$(awk 'NR == FNR { want[n++] = $0; next } i < n && $0 == want[i] { i++ }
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

# After the crossfade of a tenth of a second (blocks of 64), the output is the
# input bit for bit; in the crossfade's last block it is not yet.
bypass_at() {
    local rate=$1 fade
    fade=$(( rate / 640 * 64 ))
    run_patch bypass -r "$rate"
    only_errors
    wav cmp "$dir/in.wav" "$dir/out.wav" --from "$fade"
    local last
    last=$("$wavtool" lastdiff "$dir/in.wav" "$dir/out.wav" 2>&1)
    if ! [[ "$last" =~ ^[0-9]+$ ]] || [ "$last" -lt $(( fade - 64 )) ] || [ "$last" -ge "$fade" ]; then
        problem "crossfade should end at frame $fade; the last differing frame is $last"
    fi
}

test_bypass() { bypass_at 44100; }
test_bypass-48k() { bypass_at 48000; }

failed=0
for name in "${tests[@]}"; do
    if ! [[ " $all_tests " == *" $name "* ]]; then
        echo "pd-tests: no test $name (tests: $all_tests)" >&2
        exit 2
    fi
    problems=()
    "test_$name"
    if [ ${#problems[@]} -eq 0 ]; then
        echo "PASS $name"
    else
        failed=1
        echo "FAIL $name ($dir)"
        printf '    %s\n' "${problems[@]}"
        sed 's/^/    | /' "$console"
    fi
done
exit $failed
