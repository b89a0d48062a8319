#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each one for a short bounded
# time (FUZZ_SECONDS, default 20). Seeds come from fuzz/<target>.seeds/ and a dictionary from
# fuzz/<target>.dict when present; what a run learns is kept in build-fuzz/corpus/<target>/.
# Exits non-zero when a target crashes; the crashing input is left in build-fuzz/crashes/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
seconds=${FUZZ_SECONDS:-20}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRINO_FUZZ=ON -DKESTRINO_SANITIZE=address,undefined \
  -DKESTRINO_BUILD_APP=OFF -DKESTRINO_BUILD_TESTS=OFF -DKESTRINO_BUILD_BENCH=OFF >/dev/null
ninja -C "$build" kestrino_fuzzers

mkdir -p "$build/crashes"
status=0
for target in $(find "$build/fuzz" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x | sort); do
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$build/crashes/$name-")
  [[ -f "$top/fuzz/$name.dict" ]] && options+=(-dict="$top/fuzz/$name.dict")
  dirs=("$corpus")
  [[ -d "$top/fuzz/$name.seeds" ]] && dirs+=("$top/fuzz/$name.seeds")
  echo "== fuzz: $name for ${seconds}s"
  if ! "$target" "${options[@]}" "${dirs[@]}" >"$build/$name.log" 2>&1; then
    echo "FAILED: $name (see $build/$name.log and $build/crashes/)"
    tail -n 40 "$build/$name.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
  fi
done
exit $status
