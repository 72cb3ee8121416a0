#!/usr/bin/env bash
# Renders the demo: pd/examples/render-demo.pd in Pd in batch mode, through
# the given plug-in file, then one spectrogram of all four recordings.
#
#   bash scripts/render-demo.sh PLUGIN OUTDIR
#
# Writes into OUTDIR (made if missing, earlier demo files replaced):
#   demo-input.wav            the synthesized phrase
#   demo-up-a-fifth.wav       through z_varmo~ with pitch 70
#   demo-down-an-octave.wav   through z_varmo~ with pitch -120
#   demo-bypassed.wav         through z_varmo~ switched off with active 0
#   demo-spectrogram.png      the four side by side, left to right
# scripts/demo.sh calls it with the plug-in it has just built and out/.
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: bash scripts/render-demo.sh PLUGIN OUTDIR" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
plugin="$1"
outdir="$2"
[ -f "$plugin" ] || { echo "render-demo: no plug-in file: $plugin" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/z_varmo-demo.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
cp -- "$plugin" "$work/"
cp -- "$root/pd/examples/render-demo.pd" "$work/"

rc=0
(cd "$work" && exec timeout 120 pd -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr -r 44100 \
    -open render-demo.pd </dev/null) >"$work/pd.log" 2>&1 || rc=$?
names=(demo-input demo-up-a-fifth demo-down-an-octave demo-bypassed)
for n in "${names[@]}"; do
    if [ "$rc" -ne 0 ] || [ ! -s "$work/$n.wav" ] || grep -qE "error|couldn't create" "$work/pd.log"; then
        echo "render-demo: Pd did not render the demo (status $rc); its console:" >&2
        cat "$work/pd.log" >&2
        exit 1
    fi
done

files=()
for n in "${names[@]}"; do files+=("$work/$n.wav"); done
sox -V1 "${files[@]}" -n rate 6k spectrogram -x 1000 -y 300 -z 80 \
    -t "z_varmo~ demo: an arpeggio and a held A (440 Hz), 4 s each" \
    -c "left to right: input | pitch 70, up a fifth | pitch -120, down an octave | bypassed (active 0)" \
    -o "$work/demo-spectrogram.png"

mkdir -p -- "$outdir"
for n in "${names[@]}"; do mv -f -- "$work/$n.wav" "$outdir/"; done
mv -f -- "$work/demo-spectrogram.png" "$outdir/"
