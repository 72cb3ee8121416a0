#!/usr/bin/env bash
# The main job: installs what is missing and builds the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
echo "built: $(ls build/host/z_varmo~.* 2>/dev/null || echo 'build/')"
