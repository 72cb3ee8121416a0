#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-in, and shows it at work.
#
#   bash scripts/demo.sh
#       renders a short synthesized phrase through z_varmo~ in Pd (batch mode)
#       up a fifth, down an octave and bypassed, into out/: four WAV files and
#       one spectrogram picture of them side by side.
#   bash scripts/demo.sh [--force] [--] IN.wav [PITCH [CHUNK [OUT.wav]]]
#       shifts your own WAV file instead (defaults: pitch 70, chunk 2048,
#       OUT beside IN); see bash scripts/demo.sh --help.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

plugin_file() {
    local f
    for f in "$root"/build/host/z_varmo~.*; do
        [ -f "$f" ] && { printf '%s\n' "$f"; return 0; }
    done
    echo "demo: the build made no plug-in in build/host/" >&2
    return 1
}

if [ $# -gt 0 ]; then
    case "$1" in
        --help | -h) bash "$root/scripts/shift.sh" --help; exit 0 ;;
    esac
    # Refuse bad arguments before installing or building anything.
    bash "$root/scripts/shift.sh" --check "$@"
    bash "$root/scripts/build.sh"
    ZV_PLUGIN="$(plugin_file)" exec bash "$root/scripts/shift.sh" "$@"
fi

bash "$root/scripts/build.sh"
plugin="$(plugin_file)"
out="$root/out"
bash "$root/scripts/render-demo.sh" "$plugin" "$out"

echo
echo "The demo is in $out/:"
for f in demo-input demo-up-a-fifth demo-down-an-octave demo-bypassed; do
    echo "  $out/$f.wav"
done
echo "  $out/demo-spectrogram.png   (the four side by side)"

# The held A, measured in each recording (1.8 s to 3 s), when the WAV analysis
# tool of the tests has been built.
wavtool="$root/build/tests/pd/wavtool"
if [ -x "$wavtool" ]; then
    hz() { "$wavtool" freq "$out/$1.wav" --from 79380 --to 132300 | awk '{ print $2 }'; }
    base="$(hz demo-input)"
    echo "The held A measured: input $base Hz"
    for setting in "demo-up-a-fifth 70" "demo-down-an-octave -120" "demo-bypassed 0"; do
        set -- $setting
        LC_ALL=C awk -v f="$(hz "$1")" -v b="$base" -v p="$2" -v n="$1" 'BEGIN {
            want = b * 2 ^ (p / 120)
            printf "  %-20s %9.3f Hz for %9.3f Hz (pitch %d): %+.2f cents\n", n, f, want, p, 1200 * log(f / want) / log(2)
        }'
    done
fi
