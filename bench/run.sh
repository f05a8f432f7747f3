#!/usr/bin/env bash
# Builds the benchmarks (release build) and runs each one pinned to CPU 0.
# Usage: bench/run.sh [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKXC_BUILD_BENCH=ON \
  -DKXC_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
for exe in build/bench/bench/*_bench; do
  case "$(basename "$exe")" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $(basename "$exe")"
  taskset -c 0 "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
