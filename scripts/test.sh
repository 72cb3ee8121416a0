#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/reliability.sh
if [ "${ZV_NATIVE_ONLY:-}" = 1 ]; then
    echo "targets: not run (ZV_NATIVE_ONLY=1): the other platforms were not tested"
else
    bash scripts/targets.sh test
fi
