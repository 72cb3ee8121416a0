#!/usr/bin/env bash
# The Debian package pd-z-varmo, built with Debian's own tools
# (dpkg-buildpackage, debhelper and dh-puredata, from debian/) out of the
# project's CMake build:
#
#   bash scripts/deb.sh [build] [ARCH...]  build-deb/pd-z-varmo_VERSION_ARCH.deb for each Debian
#                                          ARCH (amd64 i386 arm64 armhf; default: this machine's),
#                                          the others cross-built (dpkg-buildpackage --host-arch)
#   bash scripts/deb.sh lint [ARCH...]     build, then lintian: any error or warning fails
#   bash scripts/deb.sh test               build and lint all four (this machine's alone with
#                                          ZV_NATIVE_ONLY=1), install this machine's with apt,
#                                          test it in Pd without -path and remove it; unpack each
#                                          other one with dpkg -x and test it in its real Pd
#
# The version is the one in CMakeLists.txt, which the newest entry of the
# tree's debian/changelog must name (the package.changelog test checks it
# too). Each build runs in a copy of the tree (build-deb/ARCH/), so that
# dpkg-buildpackage's products land in build-deb/ and the tree stays as it is.
#
# ZV_JOBS=N sets the parallel jobs of each build (default: all cores).
#
# The tests in the real Pd hosts are the runner's (python3 scripts/zvrun
# deb-test, scripts/zvrun/debtest.py): the installed-package test holds a
# machine-wide lock from the install to the removal, and leaves alone a
# pd-z-varmo that it did not install: then it says so and skips the install
# and removal (counted as skipped). A package left behind by an interrupted
# run of the test (which marks its install in /var/cache/z_varmo/) is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
ZV_ROOT=$PWD
. scripts/deps.sh
zvrun() { python3 scripts/zvrun "$@"; }

OUT=$ZV_ROOT/build-deb
PKG=pd-z-varmo
EXTRA=/usr/lib/pd/extra/z_varmo~
NATIVE=$(dpkg --print-architecture)
VERSION=$(zvrun version)
RESULTS=$OUT/results

deb_file() { echo "$OUT/${PKG}_${VERSION}_$1.deb"; }

# The architectures: those of the table's single-precision Linux targets.
ALL_ARCHS=$(zvrun deb-archs)
known_arch() {
    [[ " $(echo $ALL_ARCHS) " == *" $1 "* ]] || { echo "deb: unknown architecture $1 (known: $(echo $ALL_ARCHS))" >&2; return 1; }
}

# The tree as git sees it (tracked and new files, not the ignored build
# folders), or without git the folder less its build products.
copy_tree() {
    local dest=$1
    mkdir -p "$dest"
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
            tar --null -T - -cf - | tar -xf - -C "$dest"
    else
        tar --exclude='./build*' --exclude=./dist --exclude=./out -cf - . | tar -xf - -C "$dest"
    fi
}

# The tree's debian/changelog names this version in its newest entry.
check_changelog() {
    local top
    top=$(sed -n '1s/^\([^ ]*\) (\([^)]*\)).*/\1 \2/p' debian/changelog 2>/dev/null)
    if [ "$top" != "$PKG $VERSION" ]; then
        echo "deb: debian/changelog's newest entry is '${top:-none}', not '$PKG $VERSION' (CMakeLists.txt)" >&2
        return 1
    fi
}

# This machine's build makes the source package too (pd-z-varmo_VERSION.dsc
# and .tar.xz, which lintian checks with it); the cross builds make the
# binary package alone.
build_one() {
    local arch=$1 work src args=(-us -uc -j"${ZV_JOBS:-$(nproc)}")
    known_arch "$arch"
    work=$OUT/$arch
    src=$work/$PKG-$VERSION
    rm -rf "$work" && mkdir -p "$work"
    copy_tree "$src"
    # What an earlier build of any version left for ARCH goes, so that
    # build-deb/ holds one package per architecture.
    rm -f "$OUT/${PKG}"*"_$arch".*
    local env=()
    if [ "$arch" = "$NATIVE" ]; then
        rm -f "$OUT/${PKG}"_*.dsc "$OUT/${PKG}"_*.tar.xz
    else
        # A cross build runs no tests (the package build runs none anyway)
        # and names the cross compiler, as dpkg and debhelper ask.
        local triplet
        triplet=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
        # shellcheck disable=SC2054  # one option, whose value is a list
        args+=(--build=any --host-arch "$arch" --build-profiles=cross,nocheck)
        env=("DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }nocheck" "CC=$triplet-gcc" "CXX=$triplet-g++")
    fi
    if ! (cd "$src" && env "${env[@]}" dpkg-buildpackage "${args[@]}") >"$work/build.log" 2>&1; then
        tail -40 "$work/build.log" | sed 's/^/    /'
        zvrun report "$RESULTS/build-$arch.txt" FAIL "deb $arch: dpkg-buildpackage failed (log: $work/build.log)"
        return 1
    fi
    mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$OUT/"
    [ "$arch" != "$NATIVE" ] || mv "$work/${PKG}_$VERSION".{dsc,tar.xz} "$OUT/"
    rm -rf "$src"
    echo "deb: $(deb_file "$arch")"
}

cmd_build() {
    local want=${*:-$NATIVE} a cross=
    for a in $want; do known_arch "$a" || exit 2; done
    check_changelog || exit 1
    need_base
    need_deb
    for a in $want; do [ "$a" = "$NATIVE" ] || cross+=" $a"; done
    # shellcheck disable=SC2086  # a word list
    [ -z "$cross" ] || need_deb_cross $cross
    mkdir -p "$OUT"
    local pids=() rc=0
    for a in $want; do build_one "$a" & pids+=($!); done
    for a in "${pids[@]}"; do wait "$a" || rc=1; done
    return $rc
}

# lintian on each build (the package, its debug symbols, the build record
# and for this machine's the source package, through the .changes file): its whole output is shown, overrides
# included; an error or a warning fails.
cmd_lint() {
    local want=${*:-$NATIVE} a rc=0 log
    for a in $want; do
        log=$OUT/lintian-$a.txt
        if lintian --fail-on error,warning --display-info --show-overrides \
            "$OUT/${PKG}_${VERSION}_$a.changes" >"$log" 2>&1; then
            zvrun report "$RESULTS/lint-$a.txt" PASS "deb $a: lintian reports no error and no warning"
        else
            zvrun report "$RESULTS/lint-$a.txt" FAIL "deb $a: lintian:"
            rc=1
        fi
        sed 's/^/    lintian: /' "$log"
    done
    return $rc
}

# Builds and lints the packages, then tests them in the real Pd hosts: this
# machine's installed, the others unpacked (python3 scripts/zvrun deb-test).
cmd_test() {
    local want=$NATIVE a rc=0 built= installed=
    [ "${ZV_NATIVE_ONLY:-}" = 1 ] || want=$ALL_ARCHS
    rm -rf "$RESULTS" && mkdir -p "$RESULTS"
    [ -x build/tests/pd/wavtool ] || bash scripts/build.sh >/dev/null
    # shellcheck disable=SC2086
    cmd_build $want || rc=1
    # The rest for the packages that were built.
    for a in $want; do [ -f "$(deb_file "$a")" ] && built+=" $a"; done
    # shellcheck disable=SC2086
    cmd_lint $built || rc=1
    for a in $built; do [ "$a" != "$NATIVE" ] || installed=--installed; done
    # shellcheck disable=SC2086
    zvrun deb-test "$VERSION" $installed $built || rc=1
    zvrun summary deb "$RESULTS" || rc=1
    return $rc
}

case ${1:-build} in
    build) shift || true; cmd_build "$@" ;;
    lint) shift; cmd_build "$@" && cmd_lint "$@" ;;
    test) cmd_test ;;
    -h | --help) sed -n '2,/^set -euo/{/^set/d; s/^# \{0,1\}//; p}' "$0"; exit 0 ;;
    *) cmd_build "$@" ;;
esac
