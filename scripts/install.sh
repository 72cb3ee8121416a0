#!/usr/bin/env bash
# Installs z_varmo~ into a folder on Pd's search path: the plug-in, its help
# patch (Pd opens it from the object's context menu), the library's meta
# patch (z_varmo~-meta.pd, with the version of CMakeLists.txt), the README and
# the licence.
#
#   bash scripts/install.sh                  into ~/.local/lib/pd/extra/z_varmo~/
#   bash scripts/install.sh --prefix PREFIX  into PREFIX/lib/pd/extra/z_varmo~/
#   bash scripts/install.sh --dir DIR        into DIR itself
#
# Builds first when build/host/ holds no plug-in yet. ZV_PLUGIN=FILE installs
# that plug-in file instead of the one in build/host/.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
    sed -n '2,13s/^# \{0,1\}//p' "$0"
}

die() {
    echo "install: $*" >&2
    exit 1
}

dest="${HOME:?HOME is not set}/.local/lib/pd/extra/z_varmo~"
while [ $# -gt 0 ]; do
    case "$1" in
        --dir | --prefix)
            [ $# -ge 2 ] && [ -n "$2" ] || die "$1 needs a folder"
            if [ "$1" = --dir ]; then dest="$2"; else dest="$2/lib/pd/extra/z_varmo~"; fi
            shift ;;
        --help | -h) usage; exit 0 ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
    shift
done

plugins=()
if [ -n "${ZV_PLUGIN:-}" ]; then
    [ -f "$ZV_PLUGIN" ] || die "no plug-in file: $ZV_PLUGIN"
    plugins=("$ZV_PLUGIN")
else
    shopt -s nullglob
    plugins=("$root"/build/host/z_varmo~.*)
    if [ ${#plugins[@]} -eq 0 ]; then
        bash "$root/scripts/build.sh"
        plugins=("$root"/build/host/z_varmo~.*)
    fi
    shopt -u nullglob
    [ ${#plugins[@]} -gt 0 ] || die "the build made no plug-in in build/host/"
fi

[ ! -e "$dest" ] || [ -d "$dest" ] || die "$dest exists and is not a folder"
mkdir -p -- "$dest"
files=("${plugins[@]}" "$root/pd/help/z_varmo~-help.pd" "$root/README.md" "$root/pd/help/README.txt" "$root/LICENSE.txt")
for f in "${files[@]}"; do
    cp -f -- "$f" "$dest/"
done
python3 "$root/scripts/zvrun" meta "$dest"
files+=(z_varmo~-meta.pd)
echo "installed into $dest:"
for f in "${files[@]}"; do
    chmod -- a+r "$dest/$(basename -- "$f")"
    echo "  $(basename -- "$f")"
done
