#!/usr/bin/env bash
# The installer: by default into the user's Pd folder, where Pd finds the
# object without any -path; --prefix and --dir, each with the meta patch of
# this version and the licence; refusals.
. "$(dirname "$0")/lib.sh"
export ZV_PLUGIN
install_sh="$root/scripts/install.sh"
files="$(basename -- "$ZV_PLUGIN") z_varmo~-help.pd z_varmo~-meta.pd README.md README.txt LICENSE.txt"

home="$scratch/home dir"
mkdir -p "$home"
HOME="$home" bash "$install_sh" >/dev/null || fail "install.sh failed"
for f in $files; do
    [ -f "$home/.local/lib/pd/extra/z_varmo~/$f" ] || fail "not installed into ~/.local/lib/pd/extra/z_varmo~: $f"
done
meta_ok "$home/.local/lib/pd/extra/z_varmo~"
cat >"$scratch/use.pd" <<'PD'
#N canvas 0 50 450 300 12;
#X obj 10 10 loadbang;
#X msg 10 40 chunk \, \; pd quit;
#X obj 10 80 z_varmo~;
#X obj 10 110 print reply;
#X connect 0 0 1 0;
#X connect 1 0 2 0;
#X connect 2 0 3 0;
PD
HOME="$home" pd_batch "$scratch" "$scratch/use.log" -open use.pd || fail "Pd failed"
[ "$(cat "$scratch/use.log")" = "$banner"$'\n'"reply: /z-varmo/chunk 1" ] ||
    { fail "Pd did not find the installed object:"; cat "$scratch/use.log" >&2; }
# Found there, not in another folder of Pd's search path (such as a
# system-wide install of the package).
installed="$home/.local/lib/pd/extra/z_varmo~/$(basename -- "$ZV_PLUGIN")"
HOME="$home" pd_batch "$scratch" "$scratch/verbose.log" -verbose -open use.pd || fail "Pd -verbose failed"
grep -qF "tried $installed and succeeded" "$scratch/verbose.log" ||
    { fail "Pd did not create [z_varmo~] from $installed:"; grep -F z_varmo "$scratch/verbose.log" >&2; }

HOME="$home" bash "$install_sh" --prefix "$scratch/pre fix" >/dev/null || fail "install.sh --prefix failed"
HOME="$home" bash "$install_sh" --dir "$scratch/-odd;dir" >/dev/null || fail "install.sh --dir failed"
for f in $files; do
    [ -f "$scratch/pre fix/lib/pd/extra/z_varmo~/$f" ] || fail "--prefix did not install $f"
    [ -f "$scratch/-odd;dir/$f" ] || fail "--dir did not install $f"
done
meta_ok "$scratch/pre fix/lib/pd/extra/z_varmo~"
meta_ok "$scratch/-odd;dir"

touch "$scratch/a file"
refused() {   # refused MESSAGE ARGS...
    local message="$1" msg
    shift
    msg="$(HOME="$home" bash "$install_sh" "$@" 2>&1)" && fail "install.sh $* was accepted"
    grep -qF -- "$message" <<<"$msg" || fail "install.sh $* said '$msg', not '$message'"
}
refused "unknown argument '--bogus'" --bogus
refused "--dir needs a folder" --dir
refused "--prefix needs a folder" --prefix ""
refused "exists and is not a folder" --dir "$scratch/a file"
finish
