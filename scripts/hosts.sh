#!/usr/bin/env bash
# The real Pd hosts, brought up once into a cache folder. cmake/targets.txt
# names them and says which plug-in file each one loads. A host is named
# PLATFORM[-pd55][-64]:
#   linux-amd64         the installed Pd (Debian 12's 0.53.1, /usr/bin/pd)
#   linux-ARCH          the same version of Debian's Pd for ARCH (i386, arm64, armhf), extracted
#   linux-ARCH-pd55     Debian 13's Pd 0.55.2 for ARCH (amd64 too), extracted
#   linux-ARCH-pd55-64  its double-precision Pd (pd64, from puredata64-core), extracted beside it
#   windows-ARCH        Pd for Windows (i386, amd64) built from Debian's Pd source with mingw, under wine
#   windows-ARCH-64     the same built with PD_FLOATSIZE=64, in the same wine prefix
# i386 and amd64 run natively, arm64 under qemu as a Cortex-A72, armhf as a Cortex-A7.
#
#   bash scripts/hosts.sh up [HOST...]     bring up the hosts (all by default)
#   bash scripts/hosts.sh list             print every host, and the target whose file it loads
#   bash scripts/hosts.sh pd HOST          print the command that runs HOST's Pd
#   bash scripts/hosts.sh importlib HOST   print the import library a Windows plug-in links against
#   bash scripts/hosts.sh include          print the folder holding Pd 0.55's m_pd.h (Debian 13's
#                                          puredata-dev, unpacked into the cache folder)
#   bash scripts/hosts.sh unpack DIR PKG:ARCH...  download Debian 13's packages and unpack them into DIR
#   bash scripts/hosts.sh libpd            print the folder holding Debian 13's libpd for the build
#                                          machine, unpacked into the cache folder
#   bash scripts/hosts.sh dir              print the cache folder
#   bash scripts/hosts.sh stop             end what is left running in the wine prefixes
#
# Sourced, it gives the same as functions (hosts_up, hosts_pd, hosts_run, ...),
# and the reading of cmake/targets.txt (zv_targets, zv_hosts, zv_target_field, ...).
#
# The cache folder is $ZV_HOSTS_DIR, by default /var/cache/z_varmo/hosts for
# root and ~/.cache/z_varmo/hosts for anyone else. Every step is skipped when
# its result is already there; a host that cannot be brought up fails the run.
# The Windows hosts' Pd prints into a file, never a pipe: wine's service
# processes keep a pipe open. Run `wineserver -k` with the host's WINEPREFIX
# when done (`hosts.sh stop` does it for both prefixes), holding the lock
# file PREFIX.lock (flock) while the prefix is in use, so that two runs in
# one prefix do not end each other.
set -euo pipefail

ZV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${ZV_HOSTS_DIR:-}" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        ZV_HOSTS_DIR=/var/cache/z_varmo/hosts
    else
        ZV_HOSTS_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/z_varmo/hosts
    fi
fi
ZV_TARGETS_TABLE=$ZV_ROOT/cmake/targets.txt

# The table of targets without its comments and blank lines.
_table() { python3 "$ZV_ROOT/scripts/zvrun" legacy-table; }
# Every target, in the table's order.
zv_targets() { _table | awk '{ print $1 }'; }
# Every host, in the table's order.
zv_hosts() { _table | awk '{ n = split($6, h, ","); for (i = 1; i <= n; i++) print h[i] }'; }
# One column of TARGET's line (toolchain, float, file, deken or hosts).
#   zv_target_field TARGET COLUMN
zv_target_field() {
    _table | awk -v t="$1" -v c="$2" '
        BEGIN { n = split("target toolchain float file deken hosts", names); for (i = 1; i <= n; i++) col[names[i]] = i }
        $1 == t && (c in col) { print $(col[c]); found = 1; exit }
        END { exit !found }' || { _log "no target $1 or no column $2 in the table of targets"; return 1; }
}
# The hosts that NAME... stand for: a target stands for all of its hosts.
zv_hosts_of() {
    local n
    for n in "$@"; do
        if zv_target_field "$n" hosts >/dev/null 2>&1; then
            zv_target_field "$n" hosts | tr , '\n'
        else
            zv_host_target "$n" >/dev/null && echo "$n"
        fi
    done
}
# The project's version, from CMakeLists.txt.
zv_version() {
    local v
    v=$(sed -n 's/^project(z_varmo VERSION \([0-9][0-9.]*\).*/\1/p' "$ZV_ROOT/CMakeLists.txt")
    [ -n "$v" ] || { _log "no version in CMakeLists.txt"; return 1; }
    echo "$v"
}
# The file of the target that HOST loads, under the target's own name.
zv_host_file() { zv_target_field "$(zv_host_target "$1")" file; }
# The target whose file HOST loads.
zv_host_target() {
    _table | awk -v h="$1" '{ n = split($6, x, ","); for (i = 1; i <= n; i++) if (x[i] == h) { print $1; found = 1; exit } }
        END { exit !found }' || { _log "unknown host $1"; return 1; }
}

# A host's architecture (the second part of its name, Debian's name for it)
# and the float size of its Pd.
_host_arch() { local r=${1#*-}; echo "${r%%-*}"; }
_host_float() { case $1 in *-64) echo 64 ;; *) echo 32 ;; esac; }
# How a Linux program for ARCH runs here: natively, or under qemu as a real CPU
# (qemu's default CPU accepts instructions that a Raspberry Pi lacks).
_emulator() {
    case $1 in
        arm64) echo "qemu-aarch64-static -cpu cortex-a72" ;;
        armhf) echo "qemu-arm-static -cpu cortex-a7" ;;
    esac
}
# The wine prefix of a Windows host, and its architecture; a double-precision
# host shares the prefix of its architecture's single-precision one.
_win_prefix() { case $(_host_arch "$1") in i386) echo "$ZV_HOSTS_DIR/wine32" ;; *) echo "$ZV_HOSTS_DIR/wine64" ;; esac; }
_win_arch() { case $(_host_arch "$1") in i386) echo win32 ;; *) echo win64 ;; esac; }

_log() { echo "hosts: $*" >&2; }

# Prints one check's outcome, PASS or FAIL, and counts it in the file
# $ZV_RESULTS when that is set.
zv_result() {
    echo "$1 $2"
    [ -z "${ZV_RESULTS:-}" ] || echo "$1" >>"$ZV_RESULTS"
}

# Counts the PASS and FAIL lines of scripts/pd-tests.sh on standard input
# under LABEL, and prints its other lines indented; fails on a FAIL or when
# no test ran.
#   zv_pd_results LABEL
zv_pd_results() {
    local label=$1 line rc=0 n=0
    while IFS= read -r line; do
        case $line in
            PASS\ *|FAIL\ *) zv_result "${line%% *}" "$label: ${line#* }"
                n=$((n + 1)); [ "${line%% *}" = PASS ] || rc=1 ;;
            *) echo "    $line" ;;
        esac
    done
    [ $n -gt 0 ] || { zv_result FAIL "$label: pd-tests ran no test"; rc=1; }
    return $rc
}

# Prints "PREFIX: N passed, M failed[, K skipped]" of the outcomes counted in
# $ZV_RESULTS; fails when one failed.
#   zv_summary PREFIX
zv_summary() {
    local passed failed skipped summary
    passed=$(grep -c '^PASS' "$ZV_RESULTS" || true)
    failed=$(grep -c '^FAIL' "$ZV_RESULTS" || true)
    skipped=$(grep -c '^SKIP' "$ZV_RESULTS" || true)
    summary="$1: $passed passed, $failed failed"
    [ "$skipped" -eq 0 ] || summary+=", $skipped skipped"
    echo "$summary"
    [ "$failed" -eq 0 ]
}

# The line the plug-in prints when Pd loads it.
ZV_BANNER="[dorva] z_varmo~: 1 inputs, 1 outputs"

# A patch that creates the object, lists its controls and quits; opened
# after the help patch, so that both must load.
hosts_load_patch() {
    cat <<'EOF'
#N canvas 0 0 400 300 12;
#X obj 10 10 loadbang;
#X obj 10 40 z_varmo~;
#X obj 10 70 print listing;
#X obj 10 100 del 50;
#X msg 10 130 \; pd quit;
#X connect 0 0 1 0;
#X connect 1 0 2 0;
#X connect 0 0 3 0;
#X connect 3 0 4 0;
EOF
}

# Pd's console LOG after opening the help patch, then the load patch: the
# banner once and the listing, nothing else (a Pd for Windows may add that
# it ignores -nrt, and ends its lines with CR LF).
hosts_loaded_cleanly() {
    local chunk='listing: vslider /z-varmo/chunk 1 1 1 10000 1' pitch='listing: vslider /z-varmo/pitch 0 0 -120 120 1' console
    console=$(tr -d '\r' <"$1" | grep -vxF "Pd compiled without realtime priority-support, ignoring '-nrt' flag")
    ! grep -qvxF -e "$ZV_BANNER" -e "$chunk" -e "$pitch" <<<"$console" &&
        [ "$(grep -cxF "$ZV_BANNER" <<<"$console")" = 1 ] &&
        grep -qxF "$chunk" <<<"$console" && grep -qxF "$pitch" <<<"$console"
}

# The name under which HOST looks for its target's file: the file's own
# name, except that Pd 0.53 for Windows knows no name for double precision
# and looks for NAME.m_ARCH (or NAME.dll) whatever its float size.
hosts_load_name() {
    local f
    f=$(zv_host_file "$1") || return 1
    case $1 in
        windows-*-64) echo "${f%%.*}.m_$(_host_arch "$1")" ;;
        *) echo "$f" ;;
    esac
}

# Makes DEST a folder holding HOST's plug-in file, taken from the folder
# FROM (which holds the files under their own names), under the name HOST
# looks for.
#   hosts_plugin_folder HOST FROM DEST
hosts_plugin_folder() {
    local f name
    f=$(zv_host_file "$1") && name=$(hosts_load_name "$1") || return 1
    rm -rf "$3" && mkdir -p "$3"
    cp "$2/$f" "$3/$name"
}

# The Pd 0.53 hosts run the Pd version installed on the build machine.
_pd_version() { dpkg-query -W -f='${Version}' puredata-core; }

# Extracts Debian's puredata-core for HOST's architecture into the host's folder.
_up_linux() {
    local t=$1 arch dir ver tmp
    arch=$(_host_arch "$t")
    dir=$ZV_HOSTS_DIR/$t
    ver=$(_pd_version)
    if [ "$(cat "$dir/.ok" 2>/dev/null)" = "$ver" ] && [ -x "$dir/root/usr/lib/puredata/bin/pd" ]; then
        return 0
    fi
    _log "$t: extracting puredata-core:$arch $ver"
    rm -rf "$dir" && mkdir -p "$dir"
    tmp=$(mktemp -d "$dir/dl.XXXXXX")
    chmod 777 "$tmp"  # apt's sandbox user writes the download
    (cd "$tmp" && apt-get download -qq "puredata-core:$arch=$ver" >/dev/null)
    dpkg -x "$tmp"/puredata-core_*.deb "$dir/root"
    rm -rf "$tmp"
    echo "$ver" >"$dir/.ok"
}

# Debian's Pd source, unpacked once (with Debian's patches applied).
_up_source() {
    local src=$ZV_HOSTS_DIR/src ver
    ver=$(_pd_version)
    if [ "$(cat "$src/.ok" 2>/dev/null)" = "$ver" ] && [ -f "$src/pd/src/makefile.mingw" ]; then
        return 0
    fi
    _log "fetching the source of puredata $ver"
    rm -rf "$src" && mkdir -p "$src" && chmod 777 "$src"
    (cd "$src" && apt-get source -qq "puredata=$ver" >"$src/source.log" 2>&1) ||
        { cat "$src/source.log" >&2; return 1; }
    mv "$src"/puredata-*/ "$src/pd"
    echo "$ver" >"$src/.ok"
}

# Builds Pd for Windows with the mingw compilers of its target's toolchain,
# for the host's float size: bin/pd.com, bin/pd.exe, bin/pd.dll and the
# import library src/pd.a.
_up_windows_pd() {
    local t=$1 h dir ver flags="-DPD -DPD_INTERNAL -DPA_USE_WMME -DWINVER=0x0502 -DUSEAPI_MMIO -DUSEAPI_PORTAUDIO -mms-bitfields"
    h=$(zv_target_field "$(zv_host_target "$t")" toolchain) || return 1
    dir=$ZV_HOSTS_DIR/$t
    ver="$(cat "$ZV_HOSTS_DIR/src/.ok") $($h-gcc -dumpversion)"
    if [ "$(_host_float "$t")" = 64 ]; then
        flags+=" -DPD_FLOATSIZE=64"
        ver+=" float64"
    fi
    if [ "$(cat "$dir/.ok" 2>/dev/null)" = "$ver" ] && [ -f "$dir/pd/bin/pd.com" ] && [ -f "$dir/pd/src/pd.a" ]; then
        return 0
    fi
    _log "$t: building Pd with $h"
    rm -rf "$dir" && mkdir -p "$dir"
    cp -a "$ZV_HOSTS_DIR/src/pd" "$dir/pd"
    local mk=(make -C "$dir/pd/src" -f makefile.mingw "CC=$h-gcc" "CXX=$h-g++" "WINDRES=$h-windres" ASIOSRC=
        "ARCH_CFLAGS=$flags")
    touch "$dir/pd/src/makefile.dependencies"
    # pd.com links against the import library that the link of pd.dll makes,
    # which the makefile does not say: pd.dll first.
    if ! { "${mk[@]}" -j"$(nproc)" ../bin/pd.dll && "${mk[@]}" -j"$(nproc)"; } >"$dir/build.log" 2>&1; then
        tail -30 "$dir/build.log" >&2
        return 1
    fi
    local pthread
    pthread=$(find /usr/$h/lib /usr/lib/gcc/$h -name libwinpthread-1.dll 2>/dev/null | head -1)
    [ -n "$pthread" ] || { _log "$t: libwinpthread-1.dll of $h not found"; return 1; }
    cp "$pthread" "$dir/pd/bin/"
    [ -f "$dir/pd/bin/pd.com" ] && [ -f "$dir/pd/bin/pd.dll" ] && [ -f "$dir/pd/src/pd.a" ] ||
        { _log "$t: the build left no pd.com, pd.dll or pd.a"; return 1; }
    echo "$ver" >"$dir/.ok"
}

# Creates the wine prefix of a Windows host, with its audio driver silenced.
_up_wine_prefix() {
    local t=$1 p arch
    p=$(_win_prefix "$t")
    arch=$(_win_arch "$t")
    if [ -f "$p/.ok" ] && [ -f "$p/system.reg" ]; then
        return 0
    fi
    _log "$t: creating the $arch wine prefix"
    rm -rf "$p"
    (
        export WINEPREFIX=$p WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        unset DISPLAY
        wineboot -i </dev/null >"$ZV_HOSTS_DIR/$arch-boot.log" 2>&1
        wine reg add 'HKEY_CURRENT_USER\Software\Wine\Drivers' /v Audio /t REG_SZ /d '' /f \
            </dev/null >>"$ZV_HOSTS_DIR/$arch-boot.log" 2>&1
        wineserver -w
    ) || { cat "$ZV_HOSTS_DIR/$arch-boot.log" >&2; return 1; }
    touch "$p/.ok"
}

# Debian 13 ("trixie") packages come through a private apt: its own source
# list (one entry, the mirror that the system's apt sources already name),
# package lists, cache and an empty package status, all in $ZV_HOSTS_DIR/apt-trixie.
# The system's apt configuration, lists and locks are not touched.
ZV_TRIXIE_ARCHS="amd64 i386 arm64 armhf"
_apt_trixie() {
    local d=$ZV_HOSTS_DIR/apt-trixie a opts=()
    for a in $ZV_TRIXIE_ARCHS; do opts+=(-o "APT::Architectures::=$a"); done
    apt-get -qq -o Dir::Etc::sourcelist="$d/sources.list" -o Dir::Etc::sourceparts=/nonexistent \
        -o Dir::Etc::preferences=/nonexistent -o Dir::Etc::preferencesparts=/nonexistent \
        -o Dir::State="$d/state" -o Dir::State::Lists="$d/lists" -o Dir::State::status="$d/status" \
        -o Dir::Cache="$d/cache" -o APT::Architecture=amd64 "${opts[@]}" "$@"
}

# Writes the private source list and reads its package lists when they are
# missing or the list changed (another mirror); with "force", reads them anyway.
_trixie_lists() {
    local d=$ZV_HOSTS_DIR/apt-trixie mirror line
    . "$ZV_ROOT/scripts/deps.sh"
    mirror=$(debian_mirror) || return 1
    line="deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror trixie main"
    mkdir -p "$d/state" "$d/lists/partial" "$d/cache/archives/partial"
    : >>"$d/status"
    if [ "${1:-}" != force ] && [ "$(cat "$d/sources.list" 2>/dev/null)" = "$line" ] &&
        ls "$d/lists/"*_Packages* >/dev/null 2>&1; then
        return 0
    fi
    _log "reading Debian 13's package lists from $mirror"
    echo "$line" >"$d/sources.list"
    _apt_trixie update >"$d/update.log" 2>&1 || { cat "$d/update.log" >&2; return 1; }
}

# Downloads Debian 13's binary packages PKG:ARCH... and unpacks them all
# into DIR (dpkg -x: no scripts run, nothing is installed). Done once: DIR/.ok
# records what was asked for, with the versions unpacked, and a second call
# with the same packages returns at once. DIR is replaced only when it is
# missing, empty or made by an earlier call.
#   hosts_trixie_unpack DIR PKG:ARCH...
hosts_trixie_unpack() {
    local dir=$1
    shift
    [ $# -gt 0 ] || { _log "hosts_trixie_unpack: no package named"; return 1; }
    [ "$(head -1 "$dir/.ok" 2>/dev/null)" = "$*" ] && return 0
    if [ -d "$dir" ] && [ ! -f "$dir/.ok" ] && [ -n "$(ls -A "$dir")" ]; then
        _log "$dir exists and was not made here: not replacing it"
        return 1
    fi
    mkdir -p "$ZV_HOSTS_DIR/apt-trixie" "$(dirname "$dir")"
    (
        exec 7>"$ZV_HOSTS_DIR/apt-trixie/lock"
        flock 7
        [ "$(head -1 "$dir/.ok" 2>/dev/null)" = "$*" ] && exit 0  # done meanwhile
        _trixie_lists || exit 1
        tmp=$(mktemp -d "$dir.dl.XXXXXX")
        trap 'rm -rf "$tmp"' EXIT
        chmod 777 "$tmp"  # apt's sandbox user writes the download
        # Old lists may name files the mirror no longer has: read them again once.
        if ! (cd "$tmp" && _apt_trixie download "$@" >"$tmp/download.log" 2>&1); then
            _trixie_lists force && (cd "$tmp" && _apt_trixie download "$@" >"$tmp/download.log" 2>&1) ||
                { cat "$tmp/download.log" >&2; exit 1; }
        fi
        mkdir "$tmp/root"
        for f in "$tmp"/*.deb; do
            dpkg -x "$f" "$tmp/root" && basename "$f" .deb >>"$tmp/root/.ok.debs" || exit 1
        done
        { echo "$*"; cat "$tmp/root/.ok.debs"; } >"$tmp/root/.ok" && rm "$tmp/root/.ok.debs"
        rm -rf "$dir" && mv "$tmp/root" "$dir"
    )
}

# The folder holding Pd 0.55's m_pd.h (Debian 13's puredata-dev, unpacked).
hosts_pd_include() {
    local dir=$ZV_HOSTS_DIR/trixie-puredata-dev
    hosts_trixie_unpack "$dir" puredata-dev || return 1
    [ -f "$dir/usr/include/pd/m_pd.h" ] || { _log "puredata-dev has no usr/include/pd/m_pd.h"; return 1; }
    echo "$dir/usr/include/pd"
}

# Debian 13's Pd for ARCH, single and double precision in one folder. Its
# ARM builds need a newer C library than Debian 12's (2.38 for libm): Debian
# 13's goes into the same folder, which qemu searches first (-L), with the
# link lib -> usr/lib where the program looks for its loader. The i386 and
# amd64 builds ask for no more than Debian 12's C library has and use it.
_up_trixie() {
    local a=$1 dir=$ZV_HOSTS_DIR/linux-$1-pd55 pkgs=("puredata-core:$1" "puredata64-core:$1")
    [ -z "$(_emulator "$a")" ] || pkgs+=("libc6:$a")
    hosts_trixie_unpack "$dir" "${pkgs[@]}" || return 1
    [ -z "$(_emulator "$a")" ] || ln -sfn usr/lib "$dir/lib"
}

# Debian 13's libpd for the build machine's architecture, for the tests that
# embed the plug-in in an app: libpd.so.0 and libpd.a under usr/lib/TRIPLET,
# z_libpd.h beside Pd 0.55's m_pd.h (which libpd-dev takes from puredata-dev)
# in usr/include/pd.
hosts_libpd() {
    local arch dir
    . "$ZV_ROOT/scripts/deps.sh"
    need_debian || return 1
    arch=$(dpkg --print-architecture)
    dir=$ZV_HOSTS_DIR/trixie-libpd-$arch
    hosts_trixie_unpack "$dir" "libpd0:$arch" "libpd-dev:$arch" puredata-dev || return 1
    [ -f "$dir/usr/include/pd/z_libpd.h" ] && [ -f "$dir/usr/include/pd/m_pd.h" ] &&
        ls "$dir"/usr/lib/*/libpd.so.0 >/dev/null 2>&1 || { _log "$dir holds no libpd"; return 1; }
    echo "$dir"
}

# Runs "$@" for each word of $1 in the background and fails if any failed.
_each() {
    local list=$1 pids=() x rc=0
    shift
    for x in $list; do "$@" "$x" & pids+=($!); done
    for x in "${pids[@]}"; do wait "$x" || rc=1; done
    return $rc
}

# Before anything is fetched with the system's apt for the hosts HOST...:
# reads the package lists again when they lack Pd for a foreign architecture
# or Pd's source (lists older than the architectures or the deb-src entry).
_fresh_lists() {
    local a t ver
    ver=$(_pd_version)
    for t in "$@"; do
        case $t in
            linux-amd64|linux-*-pd55|linux-*-pd55-64) ;;
            linux-*) [ "$(cat "$ZV_HOSTS_DIR/$t/.ok" 2>/dev/null)" = "$ver" ] || break ;;
            windows-*) [ "$(cat "$ZV_HOSTS_DIR/src/.ok" 2>/dev/null)" = "$ver" ] || break ;;
        esac
        shift
    done
    [ $# -gt 0 ] || return 0  # nothing to fetch
    for a in i386 arm64 armhf; do
        apt-cache policy "puredata-core:$a" 2>/dev/null | grep 'Candidate: [0-9]' >/dev/null || { as_root apt-get update -qq; return; }
    done
    apt-cache showsrc puredata 2>/dev/null | grep "^Version:" >/dev/null || as_root apt-get update -qq
}

# Brings up the hosts HOST... (every host of the table by default).
hosts_up() {
    local want t linux='' trixie='' windows='' prefixes='' rc=0
    want=${*:-$(zv_hosts)}
    for t in $want; do
        zv_host_target "$t" >/dev/null || return 1
        case $t in
            linux-amd64) ;;
            linux-*-pd55|linux-*-pd55-64) [[ " $trixie " == *" $(_host_arch "$t") "* ]] || trixie+=" $(_host_arch "$t")" ;;
            linux-*) linux+=" $t" ;;
            windows-*) windows+=" $t"
                [[ " $prefixes " == *" windows-$(_host_arch "$t") "* ]] || prefixes+=" windows-$(_host_arch "$t")" ;;
        esac
    done
    . "$ZV_ROOT/scripts/deps.sh"
    need_base
    # The runtime libraries (and qemu, wine) of every foreign host come from
    # the system's own packages, Debian 13's Pd included.
    # shellcheck disable=SC2086  # $want is a word list
    [ -z "$linux$trixie$windows" ] || { need_hosts && _fresh_lists $want; }
    [ -z "$windows" ] || need_cross
    mkdir -p "$ZV_HOSTS_DIR"
    exec 9>"$ZV_HOSTS_DIR/.lock"
    flock 9
    [ -z "$windows" ] || _up_source || rc=1
    if [ $rc -eq 0 ]; then
        _each "$linux" _up_linux || rc=1
        _each "$trixie" _up_trixie || rc=1
        _each "$windows" _up_windows_pd || rc=1
        _each "$prefixes" _up_wine_prefix || rc=1
    fi
    exec 9>&-
    [ $rc -eq 0 ] || { _log "a host could not be brought up"; return 1; }
    for t in $want; do hosts_pd "$t" >/dev/null || return 1; done
}

# The command line (without Pd's own flags) that starts HOST's Pd.
hosts_pd() {
    local t=$1 a pd emu root
    zv_host_target "$t" >/dev/null || return 1
    a=$(_host_arch "$t")
    emu=$(_emulator "$a")
    case $t in
        linux-amd64) pd=$(command -v pd) || { _log "no pd installed"; return 1; }; echo "$pd" ;;
        linux-*-pd55|linux-*-pd55-64)
            root=$ZV_HOSTS_DIR/linux-$a-pd55
            pd=$root/usr/lib/puredata/bin/pd
            [ "$(_host_float "$t")" = 32 ] || pd+=64
            [ -x "$pd" ] || { _log "$t is not brought up"; return 1; }
            echo "${emu:+$emu -L $root }$pd" ;;
        linux-*) pd=$ZV_HOSTS_DIR/$t/root/usr/lib/puredata/bin/pd
            [ -x "$pd" ] || { _log "$t is not brought up"; return 1; }
            echo "${emu:+$emu }$pd" ;;
        windows-*) pd=$ZV_HOSTS_DIR/$t/pd/bin/pd.com
            [ -f "$pd" ] && [ -f "$(_win_prefix "$t")/.ok" ] || { _log "$t is not brought up"; return 1; }
            echo "env WINEPREFIX=$(_win_prefix "$t") WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine $pd" ;;
    esac
}

# Runs HOST's Pd in batch mode in the working folder DIR, with the
# further Pd options given before "--", opening each PATCH (relative to DIR)
# in turn, with PLUGIN_DIR on the search path (none when it is empty),
# printing into LOG (a file: wine must never write into a pipe), stopped
# after SECONDS (and killed 5 s later if it is still there).
#   hosts_run HOST DIR PLUGIN_DIR LOG SECONDS [PD-OPTION... --] PATCH...
hosts_run() {
    local t=$1 dir=$2 plug=$3 log=$4 secs=$5 pd rc=0 p opens=()
    shift 5
    if [[ " $* " == *" -- "* ]]; then
        while [ "$1" != -- ]; do opens+=("$1"); shift; done
        shift
    fi
    for p in "$@"; do opens+=(-open "$p"); done
    pd=$(hosts_pd "$t")
    case $t in
        windows-*)
            # One run at a time in a wine prefix: the run ends with wineserver -k,
            # which would end any other run there too.
            p=$(_win_prefix "$t")
            (
                exec 8>"$p.lock"
                flock 8
                # shellcheck disable=SC2086  # the host command is a word list
                (cd "$dir" && timeout -k 5 "$secs" $pd -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr \
                    ${plug:+-path "$plug"} "${opens[@]}" </dev/null >"$log" 2>&1 8>&-) || rc=$?
                WINEPREFIX=$p wineserver -k 8>&- 2>/dev/null || true
                exit $rc
            ) || rc=$?
            ;;
        *)
            # shellcheck disable=SC2086
            (cd "$dir" && timeout -k 5 "$secs" $pd -noprefs -nrt -nogui -noaudio -nomidi -batch -stderr \
                ${plug:+-path "$plug"} "${opens[@]}" </dev/null >"$log" 2>&1) || rc=$?
            ;;
    esac
    return $rc
}

# Runs "$@" holding the lock of HOST's wine prefix (for a Windows host;
# others run it as it is).
#   hosts_locked HOST CMD...
hosts_locked() {
    local t=$1
    shift
    case $t in
        windows-*) flock -o "$(_win_prefix "$t").lock" "$@" ;;
        *) "$@" ;;
    esac
}

# The import library of a Windows HOST's pd.dll, which the plug-in it loads links against.
hosts_import_lib() { echo "$ZV_HOSTS_DIR/$1/pd/src/pd.a"; }

# Ends what is left running in the wine prefixes, each under its lock.
hosts_stop() {
    local t p
    for t in windows-i386 windows-amd64; do
        p=$(_win_prefix "$t")
        [ -d "$p" ] || continue
        hosts_locked "$t" env WINEPREFIX="$p" wineserver -k 2>/dev/null || true
    done
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case ${1:-up} in
        up) shift || true; hosts_up "$@" ;;
        list) for t in $(zv_hosts); do echo "$t $(zv_host_target "$t")"; done ;;
        pd) hosts_pd "$2" ;;
        importlib) hosts_import_lib "$2" ;;
        dir) echo "$ZV_HOSTS_DIR" ;;
        include) hosts_pd_include ;;
        unpack) shift; hosts_trixie_unpack "$@" ;;
        libpd) hosts_libpd ;;
        stop) hosts_stop ;;
        *) echo "usage: $0 up [HOST...] | list | pd HOST | importlib HOST | include | unpack DIR PKG:ARCH... | libpd | dir | stop" >&2; exit 2 ;;
    esac
fi
