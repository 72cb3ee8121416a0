#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the suites.
set -euo pipefail
cd "$(dirname "$0")/.."
zvrun() { python3 scripts/zvrun "$@"; }
. scripts/deps.sh
need_packages python3
# The libpd tests need Debian 13's libpd, brought up like the other
# platforms' hosts, and the hosts of kind libpd (libpd 0.16.1 built from its
# source in its forms), with the plug-in for several Pd instances built
# against the header of that libpd (like the hosts, not with
# ZV_NATIVE_ONLY=1).
args=(-DZV_HOST_TESTS=OFF)
if [ "${ZV_NATIVE_ONLY:-}" != 1 ]; then
    args=(-DZV_HOST_TESTS=ON -DZV_LIBPD_ROOT="$(zvrun libpd)" -DZV_LIBPD_FORMS="$(zvrun libpd-forms)"
        -DZV_MULTI_INSTANCE=ON)
    # A Pd with multichannel signals on this machine, for the native suites'
    # multichannel checks (the help patch's example, the plug-in under ASan).
    zvrun up "$(zvrun native 0.54)"
fi
bash scripts/build.sh "${args[@]}"
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE hosts
bash scripts/reliability.sh
if [ "${ZV_NATIVE_ONLY:-}" = 1 ]; then
    echo "targets: not run (ZV_NATIVE_ONLY=1): the other platforms were not tested"
else
    # Every target in each of its real Pd hosts (cmake/hosts.txt): a test per
    # host and case, the hosts brought up, the targets built and the deken
    # package made by fixtures; then every result line counted.
    rm -rf build-platforms/results
    rc=0
    ctest --test-dir build --output-on-failure -j"$(nproc)" -L hosts || rc=1
    zvrun summary --lines targets || rc=1
    [ $rc = 0 ]
fi
# The Debian package: built, linted, installed, tested and removed (with
# ZV_NATIVE_ONLY=1 this machine's alone).
bash scripts/deb.sh test
