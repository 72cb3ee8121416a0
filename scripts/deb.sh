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
# The installed-package test holds a machine-wide lock from the install to
# the removal, and leaves alone a pd-z-varmo that it did not install: then it
# says so and skips the install and removal (counted as skipped). A package
# left behind by an interrupted run of the test (which marks its install in
# /var/cache/z_varmo/) is removed.
set -euo pipefail
cd "$(dirname "$0")/.."
ZV_ROOT=$PWD
. scripts/hosts.sh
. scripts/deps.sh

OUT=$ZV_ROOT/build-deb
PKG=pd-z-varmo
EXTRA=/usr/lib/pd/extra/z_varmo~
NATIVE=$(dpkg --print-architecture)
VERSION=$(zv_version)
LOCK=/run/lock/z_varmo-deb-test.lock
MARK=/var/cache/z_varmo/deb-test-installed

deb_file() { echo "$OUT/${PKG}_${VERSION}_$1.deb"; }

# The table of targets (cmake/targets.txt) for a Debian architecture ARCH:
# its Linux targets (linux-ARCH, and its double-precision line where the
# table has one), the plug-in files they make, which ARCH's package holds,
# and the hosts that load them.
targets_of() { zv_targets | grep -E "^linux-$1(-|\$)"; }
files_of() { local t; for t in $(targets_of "$1"); do zv_target_field "$t" file; done; }
# shellcheck disable=SC2046  # a word list
hosts_of() { zv_hosts_of $(targets_of "$1"); }
# The architectures: the table's single-precision Linux targets.
ALL_ARCHS=$(for t in $(zv_targets); do
    case $t in linux-*) [ "$(zv_target_field "$t" float)" != 32 ] || echo "${t#linux-}" ;; esac
done)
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
        zv_result FAIL "deb $arch: dpkg-buildpackage failed (log: $work/build.log)"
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
    _each "$want" build_one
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
            zv_result PASS "deb $a: lintian reports no error and no warning"
        else
            zv_result FAIL "deb $a: lintian:"
            rc=1
        fi
        sed 's/^/    lintian: /' "$log"
    done
    return $rc
}

# The real-host test patches: scripts/pd-tests.sh ARGS..., each of its
# results counted under LABEL.
#   pd_tests LABEL ARGS...
pd_tests() {
    local label=$1
    shift
    zv_pd_results "$label" < <(bash scripts/pd-tests.sh "$@" 2>&1)
}

apt_get() {
    as_root env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get -y -o DPkg::Lock::Timeout=600 "$@"
}

# Purges the package that the test installed, and the test's mark.
uninstall() {
    apt_get purge "$PKG" >/dev/null 2>&1 || true
    as_root rm -f "$MARK"
    as_root rmdir --ignore-fail-on-non-empty "$(dirname "$MARK")"
}

installed() { dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null | grep -q 'install ok installed'; }

# This machine's package, installed as a user installs it, found with no
# -path by each Pd HOST..., and removed again.
#   test_installed HOST...
test_installed() {
    local a=$NATIVE hosts=$* deb work
    deb=$(deb_file "$a")
    work=$OUT/installed
    rm -rf "$work" && mkdir -p "$work/home"
    # Read-only, so that any user can take the lock that another created.
    [ -e "$LOCK" ] || (umask 0 && : >"$LOCK")
    exec 7<"$LOCK"
    flock 7
    if installed && [ -e "$MARK" ]; then
        echo "deb: removing the $PKG that an interrupted run of this test left installed"
        apt_get purge "$PKG" >"$work/leftover.log" 2>&1 || { cat "$work/leftover.log"; return 1; }
    fi
    if installed || [ -e "$EXTRA" ]; then
        zv_result SKIP "deb $a: the installed-package test: $(installed && echo "$PKG $(dpkg-query -W -f='${Version}' "$PKG") is installed" ||
            echo "$EXTRA exists"), not by this test, and is left alone; remove it to run the test"
        exec 7>&-
        return 0
    fi
    # The package's paths, each marked with whether it was there before
    # (shared folders such as /usr/share/doc), to check the removal.
    local f
    dpkg-deb --fsys-tarfile "$deb" | tar -tf - | sed 's|^\./|/|; s|/$||; /^$/d' |
        while IFS= read -r f; do
            if [ -e "$f" ]; then echo "there $f"; else echo "new $f"; fi
        done >"$work/paths.txt"
    as_root mkdir -p "$(dirname "$MARK")"
    as_root touch "$MARK"
    # From here on the package goes again however the test ends (a run
    # killed outright leaves the mark, and the next run removes it).
    trap uninstall EXIT
    trap 'exit 130' INT TERM HUP
    local rc=0
    if (cd "$OUT" && apt_get install "./$(basename "$deb")") >"$work/install.log" 2>&1; then
        if grep -q '^0 upgraded, 1 newly installed, 0 to remove' "$work/install.log"; then
            zv_result PASS "deb $a: apt-get install ./$(basename "$deb") installs the package and nothing else"
        else
            zv_result FAIL "deb $a: apt-get install did more than install the package:"
            sed 's/^/    /' "$work/install.log"
            rc=1
        fi
    else
        zv_result FAIL "deb $a: apt-get install ./$(basename "$deb") failed:"
        sed 's/^/    /' "$work/install.log"
        rc=1
    fi
    if installed; then
        holds_files "$a" "$EXTRA" "installs" || rc=1
        hosts_load_patch >"$work/load.pd"
        local h
        for h in $hosts; do installed_in "$h" "$work" || rc=1; done
    fi
    apt_get remove "$PKG" >"$work/remove.log" 2>&1 || { sed 's/^/    /' "$work/remove.log"; rc=1; }
    local left=() state
    while read -r state f; do
        [ "$state" = there ] || [ ! -e "$f" ] || left+=("$f")
    done <"$work/paths.txt"
    if installed || [ ${#left[@]} -gt 0 ]; then
        zv_result FAIL "deb $a: apt-get remove left behind: ${left[*]:-the package}"
        rc=1
    else
        zv_result PASS "deb $a: apt-get remove leaves no file of the package behind"
    fi
    uninstall
    trap - EXIT INT TERM HUP
    exec 7>&-
    return $rc
}

# The installed package in HOST's Pd, run with no -path and an empty home
# folder, so that only the system's folders count: -verbose shows where it
# found the object; then its help patch, and the test patches.
installed_in() {
    local h=$1 work=$2/$1 name
    name=$(hosts_load_name "$h")
    mkdir -p "$work/home" && cp "$2/load.pd" "$work/"
    local rc=0 log=$work/verbose.log
    HOME=$work/home hosts_run "$h" "$work" "" "$log" 60 -verbose -- load.pd || true
    if grep -qF "tried $EXTRA/$name and succeeded" "$log" && grep -qxF "$ZV_BANNER" "$log"; then
        zv_result PASS "deb $NATIVE: $h's Pd without -path creates [z_varmo~] from $EXTRA/$name"
    else
        zv_result FAIL "deb $NATIVE: $h's Pd without -path did not create [z_varmo~] from $EXTRA/$name:"
        grep -E 'z_varmo|error|couldn' "$log" | sed 's/^/    /'
        rc=1
    fi
    log=$work/help.log
    HOME=$work/home hosts_run "$h" "$work" "" "$log" 60 "$EXTRA/z_varmo~-help.pd" load.pd || true
    if hosts_loaded_cleanly "$log"; then
        zv_result PASS "deb $NATIVE: $h's Pd opens the installed help patch with no console line but the banner"
    else
        zv_result FAIL "deb $NATIVE: $h's Pd, opening the installed help patch:"
        sed 's/^/    /' "$log"
        rc=1
    fi
    HOME=$work/home pd_tests "deb $NATIVE, installed, in $h" --pd "$(hosts_pd "$h")" --no-path --out "$work/pd-tests" || rc=1
    return $rc
}

# The package of ARCH holds its plug-in files, the help patch and the
# README in the folder DIR (where it installed them, or unpacked).
#   holds_files ARCH DIR VERB
holds_files() {
    local f missing=
    for f in $(files_of "$1") z_varmo~-help.pd README.md; do [ -f "$2/$f" ] || missing+=" $f"; done
    if [ -z "$missing" ]; then
        zv_result PASS "deb $1: $3 $(echo $(files_of "$1")), the help patch and the README into $2"
    else
        zv_result FAIL "deb $1: $3 no$missing into $2"
        return 1
    fi
}

# Another architecture's package, unpacked with dpkg -x and loaded in each
# real Pd of that architecture: the object, its help patch and the test
# patches.
test_unpacked() {
    local a=$1 h work dir rc=0
    work=$OUT/unpacked-$a
    rm -rf "$work" && mkdir -p "$work"
    dpkg -x "$(deb_file "$a")" "$work/root"
    dir=$work/root$EXTRA
    holds_files "$a" "$dir" unpacks || return 1
    hosts_load_patch >"$work/load.pd"
    for h in $(hosts_of "$a"); do
        # The package's extra folder on the path, as /usr/lib/pd/extra is for
        # the installed Pd: Pd finds z_varmo~/z_varmo~.EXT in it.
        hosts_run "$h" "$work" "$work/root/usr/lib/pd/extra" "$work/$h.log" 300 \
            "$dir/z_varmo~-help.pd" load.pd || true
        if hosts_loaded_cleanly "$work/$h.log"; then
            zv_result PASS "deb $a: $h's Pd loads z_varmo~ and its help patch from the unpacked package"
        else
            zv_result FAIL "deb $a: $h's Pd, loading from the unpacked package:"
            sed 's/^/    /' "$work/$h.log"
            rc=1
        fi
        local args=(--pd "$(hosts_pd "$h")" --plugin-dir "$dir" --out "$work/pd-tests-$h")
        case $a in arm*) args+=(--timeout 300) ;; esac
        pd_tests "deb $a, unpacked in $h" "${args[@]}" || rc=1
    done
    return $rc
}

cmd_test() {
    local want=$NATIVE a rc=0 passed failed skipped others=
    [ "${ZV_NATIVE_ONLY:-}" = 1 ] || want=$ALL_ARCHS
    export ZV_RESULTS=$OUT/results
    mkdir -p "$OUT" && : >"$ZV_RESULTS"
    for a in $want; do [ "$a" = "$NATIVE" ] || others+=" $a"; done
    # This machine's Pd, and with the other platforms the other Pd hosts of
    # this machine's files and those of the other architectures.
    local native_hosts=linux-$NATIVE
    if [ "${ZV_NATIVE_ONLY:-}" != 1 ]; then
        native_hosts=$(hosts_of "$NATIVE")
        # shellcheck disable=SC2046  # word lists
        hosts_up $native_hosts $(for a in $others; do hosts_of "$a"; done)
    fi
    [ -x build/tests/pd/wavtool ] || bash scripts/build.sh >/dev/null
    # shellcheck disable=SC2086
    cmd_build $want || rc=1
    # The rest for the packages that were built.
    local built=
    for a in $want; do [ -f "$(deb_file "$a")" ] && built+=" $a"; done
    want=$built others=$(for a in $others; do [[ " $built " != *" $a "* ]] || echo "$a"; done)
    # shellcheck disable=SC2086
    cmd_lint $want || rc=1
    if [[ " $want " == *" $NATIVE "* ]]; then
        # shellcheck disable=SC2086
        test_installed $native_hosts || rc=1
    fi
    local pids=()
    for a in $others; do
        test_unpacked "$a" >"$OUT/unpacked-$a.log" 2>&1 &
        pids+=("$a:$!")
    done
    for a in "${pids[@]}"; do
        wait "${a#*:}" || rc=1
        cat "$OUT/unpacked-${a%%:*}.log"
    done
    zv_summary deb || rc=1
    return $rc
}

case ${1:-build} in
    build) shift || true; cmd_build "$@" ;;
    lint) shift; cmd_build "$@" && cmd_lint "$@" ;;
    test) cmd_test ;;
    -h | --help) sed -n '2,/^set -euo/{/^set/d; s/^# \{0,1\}//; p}' "$0"; exit 0 ;;
    *) cmd_build "$@" ;;
esac
