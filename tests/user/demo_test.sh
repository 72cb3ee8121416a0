#!/usr/bin/env bash
# The demo of the main job: its files exist, the held A of each shifted
# recording lies where the setting puts it, and the bypassed recording is the
# input itself once the crossfade is over.
. "$(dirname "$0")/lib.sh"

out="$scratch/out dir"
bash "$root/scripts/render-demo.sh" "$ZV_PLUGIN" "$out" || fail "render-demo.sh failed"
for f in demo-input.wav demo-up-a-fifth.wav demo-down-an-octave.wav demo-bypassed.wav demo-spectrogram.png; do
    [ -s "$out/$f" ] || fail "missing or empty: $f"
done
[ "$(head -c 8 "$out/demo-spectrogram.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "demo-spectrogram.png is not a PNG"

# The held A sounds from 1.5 s to 3.3 s; measure 1.8 s to 3 s.
from=79380 to=132300
base="$(freq "$out/demo-input.wav" $from $to)"
within "$(cents "$base" 440)" 1 || fail "the input's held A is at $base Hz, not 440"
while read -r name pitch; do
    want="$(LC_ALL=C awk -v b="$base" -v p="$pitch" 'BEGIN { printf "%.4f", b * 2 ^ (p / 120) }')"
    got="$(freq "$out/$name.wav" $from $to)"
    err="$(cents "$got" "$want")"
    echo "$name: pitch $pitch: $got Hz for $want Hz: $err cents"
    within "$err" 3 || fail "$name: $got Hz is $err cents from $want Hz"
done <<'SETTINGS'
demo-up-a-fifth 70
demo-down-an-octave -120
demo-bypassed 0
SETTINGS

# Bypassed from the start: 68 crossfade blocks of 64 samples, then the input.
fade=$((68 * 64))
"$ZV_WAVTOOL" cmp "$out/demo-input.wav" "$out/demo-bypassed.wav" --from $fade >/dev/null ||
    fail "the bypassed recording is not the input after the crossfade"
! "$ZV_WAVTOOL" cmp "$out/demo-input.wav" "$out/demo-bypassed.wav" --to $fade >/dev/null ||
    fail "the bypassed recording shows no crossfade"
finish
