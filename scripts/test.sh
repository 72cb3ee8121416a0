#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the suites.
set -euo pipefail
cd "$(dirname "$0")/.."
# The libpd tests need Debian 13's libpd, brought up like the other
# platforms' hosts (and, like them, not with ZV_NATIVE_ONLY=1).
libpd=()
if [ "${ZV_NATIVE_ONLY:-}" != 1 ]; then
    root=$(bash scripts/hosts.sh libpd)
    libpd=(-DZV_LIBPD_ROOT="$root")
    # Pd 0.55 on this machine, for the native suites' multichannel checks
    # (the help patch's example, the plug-in under ASan).
    bash scripts/hosts.sh up linux-amd64-pd55
fi
bash scripts/build.sh "${libpd[@]}"
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/reliability.sh
if [ "${ZV_NATIVE_ONLY:-}" = 1 ]; then
    echo "targets: not run (ZV_NATIVE_ONLY=1): the other platforms were not tested"
else
    bash scripts/targets.sh test
fi
# The Debian package: built, linted, installed, tested and removed (with
# ZV_NATIVE_ONLY=1 this machine's alone).
bash scripts/deb.sh test
