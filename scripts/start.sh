#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it; arguments go to the program
# (a video file or a folder to open). A second start with nothing changed only checks: the page is
# rebuilt when its sources changed and the build tree, once configured, reconfigures itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
source scripts/page-tools.sh
use_supported_node
[[ -f build/build.ninja ]] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build kestrino
exec ./build/src/shell/kestrino "$@"
