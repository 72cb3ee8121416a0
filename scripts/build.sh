#!/usr/bin/env bash
# Builds the native plug-in, the tests and the benchmarks into build/.
# Arguments are passed on to cmake, e.g. -DZV_LIBPD_ROOT=DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ZV_FOR="the native build" need_base
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$(nproc)"
