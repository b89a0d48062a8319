#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the page's suites, the native
# suites (end-to-end ones in a virtual X display), and the native suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

bash scripts/deps.sh
source scripts/page-tools.sh
use_supported_node

if [[ -f web/package.json ]]; then
  echo "== page: typecheck, tests, build"
  (cd web && npm run --silent typecheck && npm test && npm run --silent build)
fi

echo "== native: build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRINO_BUILD_BENCH=ON >/dev/null
ninja -C build -j"$jobs"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build -j"$jobs" --output-on-failure

echo "== native: tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRINO_SANITIZE=address,undefined \
  -DKESTRINO_BUILD_APP=OFF >/dev/null
ninja -C build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

if [[ -x scripts/fuzz.sh ]]; then
  echo "== native: fuzz targets, a short bounded run each"
  bash scripts/fuzz.sh
fi
