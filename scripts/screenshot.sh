#!/usr/bin/env bash
# The pictures of the help patch in docs/: docs/help-patch.png and its
# [pd reference] and [pd multichannel] (docs/help-reference.png,
# docs/help-multichannel.png), each window as this machine's Pd shows it in
# its own GUI (Debian's puredata-gui) on a virtual screen (Xvfb). Installs
# xvfb, x11-apps (xwd) and puredata-gui when missing and builds the plug-in
# first when build/host/ holds none.
#
#   bash scripts/screenshot.sh [OUT_DIR]   (default: docs/)
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in -h | --help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
ls build/host/z_varmo~.* >/dev/null 2>&1 || bash scripts/build.sh
python3 scripts/zvrun screenshot "${1:-docs}"
