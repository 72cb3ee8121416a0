#!/usr/bin/env bash
# The help patch, installed as a user installs it: it opens and runs with
# audio on without a single console line besides the load banner, and its
# live example sounds.
. "$(dirname "$0")/lib.sh"

extra="$scratch/extra dir/z_varmo~"
bash "$root/scripts/install.sh" --dir "$extra" >/dev/null || fail "install.sh --dir failed"
help="$extra/z_varmo~-help.pd"

# A second patch that turns audio on, lets it run for two seconds, and quits.
cat >"$scratch/run.pd" <<'PD'
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd dsp 1;
#X obj 10 70 delay 2000;
#X msg 10 100 \; pd quit;
#X connect 0 0 1 0;
#X connect 0 0 2 0;
#X connect 2 0 3 0;
PD
pd_batch "$scratch" "$scratch/open.log" -open "$help" -open run.pd || fail "Pd failed on the help patch"
if [ "$(cat "$scratch/open.log")" != "$banner" ]; then
    fail "the help patch printed more than the banner:"
    cat "$scratch/open.log" >&2
fi

# The live example again, with its [dac~] replaced by a probe that throws the
# signal to a recorder: a second of audio, half a second after the start.
probe="$scratch/probe"
mkdir -p "$probe"
cp -- "$ZV_PLUGIN" "$probe/"
sed 's/^\(#X obj [0-9-]* [0-9-]*\) dac~;$/\1 zv-probe~;/' "$help" >"$probe/help.pd"
[ "$(grep -c ' zv-probe~;$' "$probe/help.pd")" -ge 1 ] || fail "the help patch has no [dac~]"
cat >"$probe/zv-probe~.pd" <<'PD'
#N canvas 0 50 300 200 12;
#X obj 10 10 inlet~;
#X obj 100 10 inlet~;
#X obj 10 60 throw~ zv-probe;
#X connect 0 0 2 0;
#X connect 1 0 2 0;
PD
cat >"$probe/record.pd" <<'PD'
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd dsp 1;
#X obj 10 70 delay 500;
#X obj 200 70 catch~ zv-probe;
#X obj 200 110 tabwrite~ zv-probe-rec;
#X obj 10 110 delay 1200;
#X obj 10 140 array max zv-probe-rec;
#X obj 10 170 print zv-peak;
#X msg 10 200 \; pd quit;
#X obj 200 150 array define zv-probe-rec 44100;
#X obj 10 230 t b b;
#X connect 0 0 1 0;
#X connect 0 0 2 0;
#X connect 2 0 4 0;
#X connect 3 0 4 0;
#X connect 2 0 5 0;
#X connect 5 0 10 0;
#X connect 10 1 6 0;
#X connect 6 0 7 0;
#X connect 10 0 8 0;
PD
pd_batch "$probe" "$scratch/probe.log" -open help.pd -open record.pd || fail "Pd failed on the probed help patch"
peak="$(sed -n 's/^zv-peak: \([-0-9.e+]*\)$/\1/p' "$scratch/probe.log")"
echo "help patch example: peak $peak"
if [ -z "$peak" ] || within "$peak" 0.001; then
    fail "the help patch's example is silent (peak '${peak}')"
    cat "$scratch/probe.log" >&2
fi

# The multichannel example, built as its click builds it, in a Pd that has
# multichannel signals (the oldest in the hosts table), when the runner has brought it up.
# Its two channels, recorded where [dac~ 1 2] would play them, must be the
# two tones a fifth up.
mc_host=$(python3 "$root/scripts/zvrun" native 0.54 2>/dev/null) &&
    python3 "$root/scripts/zvrun" pd "$mc_host" >/dev/null 2>&1 || mc_host=
if [ -z "$mc_host" ]; then
    echo "no host with Pd 0.54 or later: the multichannel example was not tried"
    finish
    exit
fi
mc="$scratch/multichannel"
mkdir -p "$mc"
cp -- "$ZV_PLUGIN" "$mc/"
sed -e 's/^#X msg \([0-9]* [0-9]*\) build;$/#X obj \1 loadbang;/' -e 's/^\(#X obj [0-9]* [0-9]*\) dac~ 1 2;$/\1 zv-rec2~;/' \
    "$help" >"$mc/help.pd"
[ "$(grep -c -e '^#X obj [0-9]* [0-9]* loadbang;$' -e ' zv-rec2~;$' "$mc/help.pd")" -ge 2 ] &&
    [ "$(grep -c ' zv-rec2~;$' "$mc/help.pd")" = 1 ] ||
    fail "the multichannel example has no [build( or no [dac~ 1 2] where this test expects them"
cat >"$mc/zv-rec2~.pd" <<'PD'
#N canvas 0 50 300 200 12;
#X obj 10 10 inlet~;
#X obj 100 10 inlet~;
#X obj 10 60 tabwrite~ zv-left;
#X obj 100 60 tabwrite~ zv-right;
#X obj 200 10 r zv-record;
#X connect 0 0 2 0;
#X connect 1 0 3 0;
#X connect 4 0 2 0;
#X connect 4 0 3 0;
PD
cat >"$mc/record.pd" <<'PD'
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 \; pd dsp 1;
#X obj 10 70 delay 300;
#X msg 10 100 \; zv-record bang;
#X obj 10 130 delay 1500;
#X msg 10 160 write -bytes 4 left.wav zv-left \, write -bytes 4 right.wav zv-right;
#X obj 10 190 soundfiler;
#X msg 200 160 \; pd quit;
#X obj 300 10 array define zv-left 44100;
#X obj 300 40 array define zv-right 44100;
#X connect 0 0 1 0;
#X connect 0 0 2 0;
#X connect 2 0 3 0;
#X connect 0 0 4 0;
#X connect 4 0 5 0;
#X connect 5 0 6 0;
#X connect 4 0 7 0;
PD
pd_batch --host "$mc_host" "$mc" "$mc/pd.log" -r 44100 -path . -open record.pd -open help.pd ||
    fail "$mc_host's Pd failed on the multichannel example"
grep -v -F -x -e "$banner" "$mc/pd.log" | grep -v ': biggest amplitude = ' | grep . &&
    fail "the multichannel example printed more than the banner"
# 220 and 330 Hz, 70/120 of an octave up.
for side in "left 329.6" "right 494.4"; do
    set -- $side
    f=$(freq "$mc/$1.wav" 4410 44100)
    echo "multichannel example, $1 channel: $f Hz, $(cents "${f:-1}" "$2") cents from $2 Hz"
    within "$(cents "${f:-1}" "$2")" 50 || fail "the multichannel example's $1 channel is not a fifth up: $f Hz"
done
finish
