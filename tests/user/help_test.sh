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
finish
