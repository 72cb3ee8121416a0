#!/usr/bin/env bash
# The web build's speed against the native SSE2 baseline, side by side in one
# run: bench/web_compute.cpp built natively (build/, by scripts/build.sh) and
# for wasm (the web target's build), run one after the other, each figure
# the median of 15 runs; then the ratio of each wasm figure to the native one.
#   bash bench/run-web-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_web
bash scripts/build.sh >/dev/null
python3 scripts/zvrun build web-wasm32 >/dev/null
wasm=build-platforms-web-wasm32/bench
declare -A out
out[native]=$(build/bench/web_compute)
out[simd]=$(node "$wasm/web_compute.js")
out[scalar]=$(node "$wasm/web_compute-scalar.js")
printf '%-22s %12s %16s %16s\n' setting "native SSE2" "wasm SIMD" "wasm scalar"
paste -d'|' <(echo "${out[native]}") <(echo "${out[simd]}") <(echo "${out[scalar]}") |
    awk -F'|' '{
        split($1, n, ": "); split($2, s, ": "); split($3, c, ": ")
        a = n[2] + 0; b = s[2] + 0; d = c[2] + 0
        printf "%-22s %9.2f ns %9.2f (%.2fx) %9.2f (%.2fx)\n", n[1], a, b, b / a, d, d / a
    }'
echo "(ns per sample in blocks of 128; node $(node --version), $(emcc --version 2>/dev/null | head -1 | cut -c1-40))"
