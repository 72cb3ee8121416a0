#!/usr/bin/env bash
# The page where anyone hears z_varmo~: Pd and the plug-in compiled to
# WebAssembly, playing in the browser.
#
#   bash scripts/web.sh [PORT]
#       installs what is missing, builds the web target and its page, and
#       serves the page on this machine (http://127.0.0.1:PORT/, default
#       8000) until stopped with Ctrl-C. The folder it serves,
#       build-platforms-web-wasm32/web/site/, is static files only: copy it
#       to any web host (browsers run AudioWorklet on https pages).
#   bash scripts/web.sh --screenshot [FILE]
#       builds the page, runs its browser test in headless Chromium and keeps
#       the test's picture of the page after the offline render of the demo
#       phrase as FILE (default docs/web-page.png, docs/WEB.md's).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_base
need_web
site=build-platforms-web-wasm32/web/site
python3 scripts/zvrun build web-wasm32 >&2
if [ "${1:-}" = --screenshot ]; then
    # The browser test of the page takes the picture (of the page after the
    # demo's offline render).
    python3 scripts/zvrun up web-chromium linux-amd64 >&2
    python3 scripts/zvrun build --no-deps linux-amd64 >&2
    python3 scripts/zvrun case web-chromium page
    cp build-platforms/runs/web-chromium/page/web-page.png "${2:-docs/web-page.png}"
    echo "the page's picture: ${2:-docs/web-page.png}"
    exit 0
fi
echo "Serving the page from $site; open this address in a browser (Ctrl-C stops):" >&2
exec python3 scripts/zvrun/webserve.py "$site" "${1:-8000}"
