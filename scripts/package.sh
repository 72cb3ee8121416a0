#!/usr/bin/env bash
# The package for Pd's package manager (deken), from the plug-in files of
# every target of cmake/targets.txt, which the runner (scripts/zvrun) builds:
#
#   dist/z_varmo~[vVERSION](Linux-amd64-32)...(Windows-amd64-64).dek   a ZIP whose top folder
#        z_varmo~/ holds the plug-in files, the help patch, the README and the licence; its
#        name carries the deken tag of every file, in the table's order
#   dist/....dek.sha256   the package's SHA-256, the hex digest alone
#   dist/....dek.txt      the objects file: z_varmo~, a tab, a one-line description
#
#   bash scripts/package.sh [build]   make the package (building the plug-ins when missing)
#   bash scripts/package.sh test      make it, check it, unpack it into a fresh folder in each
#                                     real host and load the object and its help patch from there
#                                     (python3 scripts/zvrun package-test; ctest runs the same as
#                                     package.contents and pd.HOST.package)
set -euo pipefail
cd "$(dirname "$0")/.."
zvrun() { python3 scripts/zvrun "$@"; }

PLUGDIR=build-platforms/z_varmo~
DIST=$PWD/dist
DEK=$(zvrun dek)
mapfile -t FILES < <(zvrun column file)

cmd_build() {
    local f missing=
    for f in "${FILES[@]}" z_varmo~-help.pd; do [ -f "$PLUGDIR/$f" ] || missing=1; done
    [ -z "$missing" ] || zvrun build
    . scripts/deps.sh
    need_packages zip unzip

    local stage
    stage=$(mktemp -d)
    mkdir "$stage/z_varmo~"
    for f in "${FILES[@]}" z_varmo~-help.pd; do cp "$PLUGDIR/$f" "$stage/z_varmo~/"; done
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
    printf 'z_varmo~\t%s\n' "$(zvrun dek-description)" >"$DIST/$DEK.txt"
    echo "package: $DIST/$DEK"
}

case ${1:-build} in
    build) cmd_build ;;
    test) zvrun package-test ;;
    *) sed -n '2,15p' "$0" >&2; exit 2 ;;
esac
