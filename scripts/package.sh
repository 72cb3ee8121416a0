#!/usr/bin/env bash
# The packages for Pd's package manager (deken), from the plug-in files of
# every target of cmake/targets.txt, which the runner (scripts/zvrun) builds:
#
#   dist/z_varmo~[vVERSION](Linux-amd64-32)...(Windows-amd64-64).dek   a ZIP whose top folder
#        z_varmo~/ holds the plug-in files that real hosts test, the help patch, the meta patch,
#        the README and the licence; its name carries the deken tag of every file, in the table's order
#   dist/z_varmo~[vVERSION](Darwin-amd64-32)...(Darwin-arm64-64).dek   the same for the macOS
#        files, which no Mac here runs (a universal file carries the tags of both of its
#        machines): a package of their own, so that the tested one stays as it is
#   dist/z_varmo~[vVERSION](Sources).dek   the source tree of the commit checked out (git
#        archive of HEAD) in z_varmo~/, with the meta patch: deken's upload refuses a set of
#        packages without the sources of their version
#   dist/....dek.sha256   each package's SHA-256, the hex digest alone
#   dist/....dek.txt      each package's objects file: z_varmo~, a tab, a one-line description
#
# Every package's folder holds the library's meta patch z_varmo~-meta.pd (NAME, VERSION
# from CMakeLists.txt, AUTHOR, LICENSE, DESCRIPTION), which deken reads the version from.
#
#   bash scripts/package.sh [build]   make the packages (building the plug-ins when missing)
#   bash scripts/package.sh test      make them, check them (ask Pd's package manager code
#                                     which platforms it offers each to, and check the set against
#                                     the rules of deken's upload), unpack the tested one
#                                     into a fresh folder in each real host and load the object
#                                     and its help patch from there (python3 scripts/zvrun
#                                     package-test; ctest runs the same as package.contents and
#                                     pd.HOST.package)
set -euo pipefail
cd "$(dirname "$0")/.."
zvrun() { python3 scripts/zvrun "$@"; }

PLUGDIR=build-platforms/z_varmo~
DIST=$PWD/dist
# One line a package: its file name, its description, its files, tab-separated.
mapfile -t PACKAGES < <(zvrun packages)

# One package: make_package DEK DESCRIPTION FILE... (no FILE: the sources)
make_package() {
    local dek=$1 description=$2 f stage lic
    shift 2
    stage=$(mktemp -d)
    mkdir "$stage/z_varmo~"
    if [ $# -eq 0 ]; then
        git archive --format=tar HEAD | tar -x -C "$stage/z_varmo~"
    else
        for f in "$@" z_varmo~-help.pd; do cp "$PLUGDIR/$f" "$stage/z_varmo~/"; done
        cp README.md pd/help/README.txt "$stage/z_varmo~/"
        lic=$(ls LICENSE* LICENCE* COPYING* 2>/dev/null || true)
        if [ -n "$lic" ]; then
            cp $lic "$stage/z_varmo~/"
        else
            echo "package: WARNING: the repository has no licence file (LICENSE): the package holds none" >&2
        fi
    fi
    zvrun meta "$stage/z_varmo~"
    # Fixed times and no extra attributes: the same files give the same ZIP.
    find "$stage/z_varmo~" -exec touch -d '2026-01-01 00:00:00 UTC' {} +
    mkdir -p "$DIST"
    rm -f "$DIST/$dek" "$DIST/$dek.sha256" "$DIST/$dek.txt"
    (cd "$stage" && LC_ALL=C zip -q -X -r "$DIST/$dek" z_varmo~)
    rm -rf "$stage"
    sha256sum "$DIST/$dek" | awk '{printf "%s", $1}' >"$DIST/$dek.sha256"
    printf 'z_varmo~\t%s\n' "$description" >"$DIST/$dek.txt"
    echo "package: $DIST/$dek"
}

cmd_build() {
    local line f missing='' fields
    for line in "${PACKAGES[@]}"; do
        IFS=$'\t' read -r -a fields <<<"$line"
        for f in "${fields[@]:2}" z_varmo~-help.pd; do [ -f "$PLUGDIR/$f" ] || missing=1; done
    done
    [ -z "$missing" ] || zvrun build
    . scripts/deps.sh
    need_packages zip unzip
    for line in "${PACKAGES[@]}"; do
        IFS=$'\t' read -r -a fields <<<"$line"
        make_package "${fields[@]}"
    done
    make_package "$(zvrun sources-package)" "$(zvrun description)"
}

case ${1:-build} in
    build) cmd_build ;;
    test) zvrun package-test ;;
    *) sed -n '2,27p' "$0" >&2; exit 2 ;;
esac
