# Sourced by the tests in this folder. They get from CTest:
#   ZV_PLUGIN   the plug-in file just built
#   ZV_WAVTOOL  the WAV analysis tool (tests/pd/wavtool.cpp)
# and work in a fresh scratch folder whose name holds a space.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
: "${ZV_PLUGIN:?ZV_PLUGIN must name the plug-in file}"
: "${ZV_WAVTOOL:=$root/build/tests/pd/wavtool}"
banner="[dorva] z_varmo~: 1 inputs, 1 outputs"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/z_varmo user.XXXXXX")"
trap 'rm -rf -- "$scratch"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

# Runs the installed Pd in batch mode in DIR, through the runner:
#   pd_batch [--host HOST] DIR LOG PD-ARGS...
pd_batch() {
    python3 "$root/scripts/zvrun" batch "$@"
}

# The strongest frequency of FILE between two frames, in Hz.
freq() {
    "$ZV_WAVTOOL" freq "$1" --from "$2" --to "$3" | awk '{ print $2 }'
}

# The error in cents of a measured frequency against an expected one.
cents() {
    LC_ALL=C awk -v f="$1" -v w="$2" 'BEGIN { printf "%.3f", 1200 * log(f / w) / log(2) }'
}

# Fails unless DIR holds the library's meta patch, with the project's version.
meta_ok() {
    local version
    version="$(python3 "$root/scripts/zvrun" version)"
    grep -qx "#X text [0-9]* [0-9]* VERSION $version;" "$1/z_varmo~-meta.pd" 2>/dev/null ||
        fail "$1/z_varmo~-meta.pd is missing or does not give the version $version"
}

# Succeeds when |A| <= B.
within() {
    LC_ALL=C awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b && -a <= b) }'
}
