#!/usr/bin/env bash
# The file-shifting form of the main job (scripts/shift.sh, reached through
# scripts/demo.sh IN.wav ...): awkward file names, several channels, long
# files in several passes, --force, and every refusal, which must print its
# message and leave the folder as it was.
. "$(dirname "$0")/lib.sh"
export ZV_PLUGIN
export TMPDIR="$scratch/tmp dir"
mkdir -p "$TMPDIR"
shift_sh="$root/scripts/shift.sh"

work="$scratch/files"
mkdir -p "$work"
cd "$work" || exit 1
sox -V1 -n -r 44100 -b 16 tone.wav synth 2 sine 441 gain -6
sox -V1 -n -r 48000 -c 2 -b 16 long.wav synth 300000s whitenoise sine 300 gain -6
printf 'RIFF but not really\n' >text.wav
sox -V1 -n -r 44100 -b 16 empty.wav trim 0 0
mkdir adir
echo old >exists.wav
cp tone.wav tone-pitch70.wav.keep

# --- refusals: "ARGS|MESSAGE", ARGS split at spaces
listing() { find . -path ./tmp -prune -o -print0 | sort -z | xargs -0 ls -ld --time-style=+%s%N; }
before="$(listing)"
while IFS='|' read -r args message; do
    [ -n "$args" ] || continue
    read -r -a argv <<<"$args"
    for cmd in "$shift_sh"; do
        status=0
        msg="$(bash "$cmd" "${argv[@]}" 2>&1 >/dev/null)" || status=$?
        [ "$status" -ne 0 ] || fail "'$args' was accepted"
        grep -qF -- "$message" <<<"$msg" || fail "'$args' said '$msg', not '$message'"
    done
    [ "$(listing)" = "$before" ] || { fail "'$args' changed the folder"; before="$(listing)"; }
done <<'CASES'
nothere.wav|no such file: nothere.wav
adir|not a file: adir
text.wav|cannot read text.wav as a WAV file
empty.wav|empty.wav holds no audio
tone.wav abc|bad pitch 'abc'
tone.wav 1e3|bad pitch '1e3'
tone.wav 121|bad pitch '121': it must lie from -120 to 120
tone.wav -120.5|bad pitch '-120.5'
tone.wav nan|bad pitch 'nan'
tone.wav inf|bad pitch 'inf'
tone.wav 7x|bad pitch '7x'
tone.wav 0x10|bad pitch '0x10'
tone.wav 1,5|bad pitch '1,5'
tone.wav 70 0|bad chunk '0': it must lie from 1 to 10000
tone.wav 70 10001|bad chunk '10001'
tone.wav 70 2048.5|bad chunk '2048.5'
tone.wav 70 -5|bad chunk '-5'
tone.wav 70 1e3|bad chunk '1e3'
tone.wav 70 99999999999999999999|bad chunk '99999999999999999999'
tone.wav 70 2048 exists.wav|exists.wav exists: give --force to replace it
--force tone.wav 70 2048 tone.wav|the output would replace the input
tone.wav 70 2048 nodir/out.wav|no such folder for the output: nodir
tone.wav 70 2048 adir|the output is a folder: adir
-x tone.wav|unknown option '-x'
tone.wav 70 2048 o.wav extra|too many arguments
CASES
# The derived name exists: refused the same way.
cp tone-pitch70.wav.keep tone-pitch70.wav
before="$(listing)"
msg="$(bash "$shift_sh" tone.wav 2>&1)" && fail "an existing derived output was replaced"
grep -qF "tone-pitch70.wav exists: give --force" <<<"$msg" || fail "existing derived output: '$msg'"
[ "$(listing)" = "$before" ] || fail "the refused run changed the folder"
# The main command refuses bad arguments before it installs or builds anything.
msg="$(bash "$root/scripts/demo.sh" tone.wav 70 abc 2>&1)" && fail "demo.sh accepted a bad chunk"
grep -qF "bad chunk 'abc'" <<<"$msg" || fail "demo.sh with a bad chunk: '$msg'"
[ "$(listing)" = "$before" ] || fail "demo.sh with a bad chunk changed the folder"
if [ "$(id -u)" -ne 0 ]; then
    cp tone.wav locked.wav && chmod 000 locked.wav
    msg="$(bash "$shift_sh" locked.wav 2>&1)" && fail "an unreadable input was accepted"
    grep -qF "cannot read locked.wav" <<<"$msg" || fail "unreadable input: '$msg'"
    rm -f locked.wav
fi

# --- an awkward name, two channels at 48 kHz, two passes: with pitch 0 and
# chunk 64 the output is the input 32 samples late (plus tap A at 64 samples
# with a gain of -4.4e-8).
weird='-a b;c,$d'
cp -- long.wav "$weird.wav"
status=0
bash "$shift_sh" -- "$weird.wav" 0 64 >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[ "$status" -eq 0 ] || { fail "shifting '$weird.wav' failed"; cat "$scratch/stderr" >&2; }
result="$weird-pitch0.wav"
if [ -f "$result" ]; then
    grep -qF "wrote ./$result" "$scratch/stdout" || fail "no 'wrote' line: $(cat "$scratch/stdout")"
    grep -qF "channel 2 of 2:  50%" "$scratch/stderr" || fail "no progress shown: $(cat "$scratch/stderr")"
    [ "$(soxi -r "./$result")" = 48000 ] || fail "the output's rate is not 48000"
    [ "$(soxi -c "./$result")" = 2 ] || fail "the output has not 2 channels"
    [ "$(soxi -s "./$result")" = $((300000 + 64)) ] || fail "the output is not 300064 frames long"
    for c in 1 2; do
        sox -V1 "./$weird.wav" -e floating-point -b 32 "$scratch/ref$c.wav" remix $c pad 32s
        sox -V1 "./$result" "$scratch/out$c.wav" remix $c
        report="$("$ZV_WAVTOOL" cmp "$scratch/ref$c.wav" "$scratch/out$c.wav" --to 300032)"
        largest="$(sed -n 's/.*max-abs-diff \([-0-9.e+]*\).*/\1/p' <<<"$report")"
        within "${largest:-1}" 1e-7 || fail "channel $c is not the input delayed by 32 samples: $report"
    done
else
    fail "no output '$result'"
fi
[ -z "$(ls -A "$TMPDIR")" ] || fail "scratch files were left in TMPDIR"

# --- --force replaces an existing output; an octave down measures so. The
# window of 2000 samples holds 20 periods of 441 Hz.
bash "$shift_sh" --force tone.wav -120 2000 exists.wav >/dev/null 2>&1 || fail "--force did not replace exists.wav"
if [ "$(head -c 4 exists.wav)" = RIFF ]; then
    got="$(freq exists.wav 22050 66150)"
    err="$(cents "$got" 220.5)"
    echo "tone.wav down an octave: $got Hz for 220.5 Hz: $err cents"
    within "$err" 3 || fail "an octave down of 441 Hz measured $got Hz ($err cents)"
else
    fail "exists.wav was not replaced"
fi
finish
