# Sourced by the other scripts: installs Debian packages when missing.
#   need_packages PKG...   installs those of PKG that are not installed yet
# Runs apt-get as root, or through sudo for a normal user.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

_zv_apt_updated=
apt_update_once() {
    if [ -z "$_zv_apt_updated" ]; then
        as_root apt-get update -qq
        _zv_apt_updated=1
    fi
}

need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    apt_update_once
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building and testing the native plug-in needs.
need_base() {
    need_packages cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
        puredata-core puredata-dev sox
}

# The sanitizer and fuzzing build (clang with libFuzzer and the sanitizer
# runtimes), valgrind for the real host, python3 for the generated patches.
need_reliability() {
    need_packages clang libclang-rt-14-dev llvm valgrind python3
}
