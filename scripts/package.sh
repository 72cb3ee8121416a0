#!/usr/bin/env bash
# The package for Pd's package manager (deken), from the plug-in files of
# every target of cmake/targets.txt, which scripts/targets.sh builds:
#
#   dist/z_varmo~[vVERSION](Linux-amd64-32)...(Windows-amd64-64).dek   a ZIP whose top folder
#        z_varmo~/ holds the plug-in files, the help patch, the README and the licence; its
#        name carries the deken tag of every file, in the table's order
#   dist/....dek.sha256   the package's SHA-256, the hex digest alone
#   dist/....dek.txt      the objects file: z_varmo~, a tab, a one-line description
#
#   bash scripts/package.sh [build]   make the package (building the plug-ins when missing)
#   bash scripts/package.sh test      make it, unpack it into a fresh folder, and load the
#                                     object and its help patch from there in every real host
set -euo pipefail
cd "$(dirname "$0")/.."
ZV_ROOT=$PWD
. scripts/hosts.sh

PLUGDIR=$ZV_ROOT/build-platforms/z_varmo~
DIST=$ZV_ROOT/dist
VERSION=$(zv_version)
ARCHS=$(for t in $(zv_targets); do printf '(%s)' "$(zv_target_field "$t" deken)"; done)
FILES=$(for t in $(zv_targets); do zv_target_field "$t" file; done | tr '\n' ' ')
DEK="z_varmo~[v$VERSION]$ARCHS.dek"
DESCRIPTION="real-time pitch shifter: transposes a signal up or down by up to an octave, with a crossfading bypass"

cmd_build() {
    local f missing=
    for f in $FILES z_varmo~-help.pd; do [ -f "$PLUGDIR/$f" ] || missing=1; done
    [ -z "$missing" ] || bash scripts/targets.sh build
    . scripts/deps.sh
    need_packages zip unzip

    local stage
    stage=$(mktemp -d)
    mkdir "$stage/z_varmo~"
    for f in $FILES z_varmo~-help.pd; do cp "$PLUGDIR/$f" "$stage/z_varmo~/"; done
    cp README.md "$stage/z_varmo~/"
    local lic
    lic=$(ls LICENSE* LICENCE* COPYING* 2>/dev/null || true)
    if [ -n "$lic" ]; then
        cp $lic "$stage/z_varmo~/"
    else
        echo "package: WARNING: the repository has no licence file (LICENSE): the package holds none" >&2
    fi
    # Fixed times and no extra attributes: the same files give the same ZIP.
    find "$stage/z_varmo~" -exec touch -d '2026-01-01 00:00:00 UTC' {} +
    mkdir -p "$DIST"
    rm -f "$DIST/$DEK" "$DIST/$DEK.sha256" "$DIST/$DEK.txt"
    (cd "$stage" && LC_ALL=C zip -q -X -r "$DIST/$DEK" z_varmo~)
    rm -rf "$stage"
    sha256sum "$DIST/$DEK" | awk '{printf "%s", $1}' >"$DIST/$DEK.sha256"
    printf 'z_varmo~\t%s\n' "$DESCRIPTION" >"$DIST/$DEK.txt"
    echo "package: $DIST/$DEK"
}

cmd_test() {
    cmd_build
    local work t rc=0 pids=() log
    work=$(mktemp -d)
    (cd "$work" && unzip -q "$DIST/$DEK")
    local want="z_varmo~/README.md z_varmo~/z_varmo~-help.pd"
    for t in $FILES; do want+=" z_varmo~/$t"; done
    local missing=
    for t in $want; do [ -f "$work/$t" ] || missing+=" $t"; done
    if [ -z "$missing" ]; then
        zv_result PASS "package: holds the $(wc -w <<<"$FILES") plug-in files, the help patch and the README"
    else
        zv_result FAIL "package: lacks$missing"
        rc=1
    fi
    if [ "$(sha256sum "$DIST/$DEK" | cut -d' ' -f1)" = "$(cat "$DIST/$DEK.sha256")" ] &&
        [ "$(cat "$DIST/$DEK.txt")" = "$(printf 'z_varmo~\t%s' "$DESCRIPTION")" ]; then
        zv_result PASS "package: the .dek.sha256 and .dek.txt files"
    else
        zv_result FAIL "package: the .dek.sha256 or .dek.txt file is wrong"
        rc=1
    fi
    hosts_load_patch >"$work/load.pd"
    local hosts dir file
    hosts=$(zv_hosts)
    for t in $hosts; do
        dir=z_varmo~
        file=$(zv_host_file "$t")
        if [ "$(hosts_load_name "$t")" != "$file" ]; then
            # Pd 0.53 for Windows in double precision looks for the name of the
            # single-precision file: a copy of the package with the host's own
            # file under that name.
            dir=$t/z_varmo~
            mkdir -p "$work/$t" && cp -a "$work/z_varmo~" "$work/$dir"
            cp "$work/z_varmo~/$file" "$work/$dir/$(hosts_load_name "$t")"
        fi
        hosts_run "$t" "$work" "$work/$dir" "$work/$t.log" 300 "$dir/z_varmo~-help.pd" load.pd &
        pids+=($!)
    done
    for t in "${pids[@]}"; do wait "$t" || true; done
    hosts_stop
    for t in $hosts; do
        log=$work/$t.log
        if hosts_loaded_cleanly "$log"; then
            zv_result PASS "$t: loads z_varmo~ and its help patch from the unpacked package"
        else
            zv_result FAIL "$t: loading from the unpacked package:"
            sed 's/^/    /' "$log"
            rc=1
        fi
    done
    rm -rf "$work"
    return $rc
}

case ${1:-build} in
    build) cmd_build ;;
    test) cmd_test ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
esac
