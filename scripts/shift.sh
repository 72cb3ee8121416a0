#!/usr/bin/env bash
# Shifts the pitch of a WAV file with z_varmo~, running in Pd in batch mode.
#
#   bash scripts/shift.sh [--force] [--] IN.wav [PITCH [CHUNK [OUT.wav]]]
#   bash scripts/shift.sh --check ...   validates the arguments only, writes nothing
#
# The README's first command, bash scripts/demo.sh, comes here when it is given
# a file. This script does not build: it uses build/host/z_varmo~.* (or the
# file that ZV_PLUGIN names) and needs pd and sox installed.
#
# The input is read in segments so that long files need little memory; each
# channel goes through its own pass. Nothing is written to OUT until the whole
# file has been shifted, and nothing at all when an argument is refused.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
prog="shift"
segment_frames=262144   # frames per Pd pass; a multiple of Pd's 64-sample block

usage() {
    cat <<'EOF'
usage: bash scripts/demo.sh [--force] [--] IN.wav [PITCH [CHUNK [OUT.wav]]]

  IN.wav   the WAV file to shift (any rate, any number of channels)
  PITCH    the transposition in 120ths of an octave, from -120 to 120:
           10 is a semitone, 70 a fifth up, -120 an octave down. Default 70.
  CHUNK    the window in samples, a whole number from 1 to 10000. Default 2048.
  OUT.wav  where to write; default IN's name with -pitchPITCH.wav, beside IN
           (song.wav -> song-pitch70.wav). Written as 32-bit float WAV at IN's
           rate and channel count, CHUNK samples longer than IN.
  --force  replace OUT if it exists (without it an existing OUT is refused)
  --       ends the options, for a file name that begins with a dash
EOF
}

die() {
    echo "$prog: $*" >&2
    exit 1
}

# A file name as sox must see it: never taken for an option, a pipe or a URL.
safe_path() {
    case "$1" in
        /*) printf '%s' "$1" ;;
        *) printf './%s' "$1" ;;
    esac
}

check_only=0
force=0
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --force | -f) force=1 ;;
        --check) check_only=1 ;;
        --help | -h) usage; exit 0 ;;
        --) shift; args+=("$@"); break ;;
        -[0-9.]*) args+=("$1") ;;   # a negative number, not an option
        -?*) die "unknown option '$1' (a file name that begins with a dash goes after --; see --help)" ;;
        *) args+=("$1") ;;
    esac
    shift
done
[ ${#args[@]} -ge 1 ] || { usage >&2; exit 2; }
[ ${#args[@]} -le 4 ] || die "too many arguments (at most IN.wav PITCH CHUNK OUT.wav; see --help)"

in="${args[0]}"
pitch_arg="${args[1]:-70}"
chunk_arg="${args[2]:-2048}"
out="${args[3]:-}"

# PITCH: a plain decimal number, no exponent, from -120 to 120.
[[ "$pitch_arg" =~ ^[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)$ ]] ||
    die "bad pitch '$pitch_arg': give a number from -120 to 120 (10 is a semitone)"
pitch="$(LC_ALL=C awk -v x="$pitch_arg" 'BEGIN { v = x + 0; if (v == 0) v = 0; printf "%.10g", v }')"
LC_ALL=C awk -v x="$pitch" 'BEGIN { exit !(x + 0 >= -120 && x + 0 <= 120) }' ||
    die "bad pitch '$pitch_arg': it must lie from -120 to 120"

# CHUNK: a whole number from 1 to 10000.
[[ "$chunk_arg" =~ ^[+]?[0-9]+$ ]] ||
    die "bad chunk '$chunk_arg': give a whole number of samples from 1 to 10000"
chunk="${chunk_arg#+}"
chunk="${chunk#"${chunk%%[!0]*}"}"   # leading zeros off
[ -n "$chunk" ] || chunk=0
{ [ ${#chunk} -le 5 ] && [ "$chunk" -ge 1 ] && [ "$chunk" -le 10000 ]; } ||
    die "bad chunk '$chunk_arg': it must lie from 1 to 10000"

# IN: an existing, readable file.
[ -n "$in" ] || die "no input file given"
[ -e "$in" ] || die "no such file: $in"
[ -f "$in" ] || die "not a file: $in"
[ -r "$in" ] || die "cannot read $in"

# OUT: derived from IN unless given; never IN itself; replaced only with --force.
if [ -z "$out" ]; then
    base="$(basename -- "$in")"
    stem="${base%.[wW][aA][vV]}"
    out="$(dirname -- "$in")/$stem-pitch$pitch.wav"
fi
outdir="$(dirname -- "$out")"
[ -d "$outdir" ] || die "no such folder for the output: $outdir"
[ -w "$outdir" ] || die "cannot write into $outdir"
[ ! -d "$out" ] || die "the output is a folder: $out"
[ ! "$out" -ef "$in" ] || die "the output would replace the input: $out"
if [ -e "$out" ] && [ "$force" -eq 0 ]; then
    die "$out exists: give --force to replace it"
fi

[ "$check_only" -eq 0 ] || exit 0

# The plug-in and the tools.
plugin="${ZV_PLUGIN:-}"
if [ -z "$plugin" ]; then
    for f in "$root"/build/host/z_varmo~.*; do
        [ -f "$f" ] && plugin="$f" && break
    done
fi
[ -n "$plugin" ] && [ -f "$plugin" ] ||
    die "z_varmo~ is not built: run bash scripts/build.sh (bash scripts/demo.sh IN.wav builds it first)"
command -v pd >/dev/null || die "pd is not installed: run bash scripts/build.sh"
command -v sox >/dev/null || die "sox is not installed: run bash scripts/build.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/z_varmo-shift.XXXXXX")"
work="$(cd "$work" && pwd)"
partial=
cleanup() {
    [ -z "$partial" ] || rm -f -- "$partial"
    rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Decode IN once into 32-bit float; this also tells whether it is a WAV file.
if ! sox -V1 -t wav "$(safe_path "$in")" -t wav -e floating-point -b 32 "$work/full.wav" 2>"$work/sox.log"; then
    die "cannot read $in as a WAV file: $(head -n 1 "$work/sox.log")"
fi
frames="$(soxi -s "$work/full.wav")"
rate="$(soxi -r "$work/full.wav")"
channels="$(soxi -c "$work/full.wav")"
[[ "$frames" =~ ^[0-9]+$ && "$rate" =~ ^[0-9]+$ && "$channels" =~ ^[0-9]+$ ]] ||
    die "cannot read the length, rate or channel count of $in"
[ "$frames" -gt 0 ] || die "$in holds no audio"
[ "$rate" -gt 0 ] && [ "$channels" -gt 0 ] || die "$in has no sample rate or no channels"

# The output runs CHUNK frames past the input: the taps still read its end.
total=$((frames + chunk))
segments=$(((total + segment_frames - 1) / segment_frames))
pad=$((segments * segment_frames - frames))
seconds="$(LC_ALL=C awk -v n="$frames" -v r="$rate" 'BEGIN { printf "%.1f", n / r }')"
limit=$((120 + 2 * frames / rate))   # seconds per channel; Pd renders much faster

cp -- "$plugin" "$work/"
cp -- "$root/pd/examples/shift-file.pd" "$work/shift.pd"

echo "shifting $in ($seconds s, $channels channel(s), $rate Hz) by pitch $pitch with chunk $chunk" >&2
tty=0
[ -t 2 ] && tty=1

# Reads Pd's console: one "zv-progress: N" line per segment done, shown as a
# percentage (on a terminal at every segment, otherwise every tenth); every
# other line goes to pd.log.
show_progress() {
    local line done_segments=0 percent shown=-1
    : >"$work/pd.log"
    report() {
        percent=$((100 * done_segments / segments))
        if [ "$tty" -eq 1 ]; then
            printf '\r  channel %d of %d: %3d%%' "$1" "$channels" "$percent" >&2
        elif [ $((percent / 10)) -ne $((shown < 0 ? -1 : shown / 10)) ]; then
            printf '  channel %d of %d: %3d%%\n' "$1" "$channels" "$percent" >&2
        fi
        shown=$percent
    }
    report "$1"
    while IFS= read -r line; do
        case "$line" in
            "zv-progress: "*) done_segments=$((done_segments + 1)); report "$1" ;;
            *) printf '%s\n' "$line" >>"$work/pd.log" ;;
        esac
    done
    [ "$tty" -eq 0 ] || echo >&2
}

channel_files=()
for ((c = 1; c <= channels; c++)); do
    sox -V1 "$work/full.wav" "$work/in.wav" remix "$c" pad 0 "${pad}s"
    rm -f -- "$work"/seg-*.wav
    rc=0
    (cd "$work" && exec timeout "$limit" pd -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr -r "$rate" \
        -open shift.pd -send "zv-shift $pitch $chunk $segments $segment_frames" </dev/null 2>&1) |
        show_progress "$c" || rc=$?
    missing=0
    for ((k = 0; k < segments; k++)); do
        [ -f "$work/seg-$k.wav" ] || missing=1
    done
    if [ "$rc" -ne 0 ] || [ "$missing" -ne 0 ] || grep -qE "error|couldn't create" "$work/pd.log"; then
        echo "$prog: Pd failed on channel $c (status $rc); its console:" >&2
        grep -v 'biggest amplitude' "$work/pd.log" | tail -n 20 >&2
        exit 1
    fi
    segs=()
    for ((k = 0; k < segments; k++)); do segs+=("$work/seg-$k.wav"); done
    if [ "$segments" -eq 1 ]; then
        mv -- "${segs[0]}" "$work/ch-$c.wav"
    else
        sox -V1 "${segs[@]}" "$work/ch-$c.wav"
    fi
    rm -f -- "${segs[@]}"
    channel_files+=("$work/ch-$c.wav")
done

# Join the channels, cut to length, and only then put the result in place.
if [ "$channels" -eq 1 ]; then
    sox -V2 "${channel_files[0]}" "$work/out.wav" trim 0 "${total}s" 2>"$work/join.log"
else
    sox -V2 -M "${channel_files[@]}" "$work/out.wav" trim 0 "${total}s" 2>"$work/join.log"
fi
clipped="$(grep -o 'clipped [0-9]* samples' "$work/join.log" | head -n 1 || true)"
partial="$(mktemp -- "$outdir/.z_varmo-shift.XXXXXX")"
cp -- "$work/out.wav" "$partial"
chmod -- "$(printf '%o' $((0666 & ~0$(umask))))" "$partial"
mv -f -- "$partial" "$out"
partial=
if [ -n "$clipped" ]; then
    echo "$prog: note: ${clipped#clipped } beyond full scale were clipped; lower the input's level to keep them" >&2
fi
echo "wrote $out"
