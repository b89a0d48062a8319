#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it; arguments go to the program
# (a video file or a folder to open).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build kestrino
exec ./build/src/shell/kestrino "$@"
