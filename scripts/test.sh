#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
bash scripts/reliability.sh
bash scripts/targets.sh test
