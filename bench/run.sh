#!/usr/bin/env bash
# Builds the benchmarks (release build in build/bench), runs every bench/*_bench.cpp
# program pinned to CPU 0 (five repetitions, aggregates only) and prints the ratio table
# of the goals (bench/ratio_table.py, medians). Then the same programs run once more
# unpinned, one repetition, for information (skip with BENCH_UNPINNED=0), and net_scale
# connects 64, 256 and 512 clients to one reference server (skip with BENCH_SCALE=0).
# Results: build/bench/results/{pinned,unpinned}/<program>.json.
# Usage: bench/run.sh [program-name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
# ENet is a peer the network benchmarks compare against.
bash scripts/install-deps.sh libenet-dev
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKXC_BUILD_BENCH=ON \
  -DKXC_BUILD_TESTS=OFF -DKXC_BUILD_FUZZ=OFF >/dev/null
cmake --build build/bench -j 2

run_all() {  # run_all <results dir> <repetitions> [command prefix...]
  local dir=$1 reps=$2
  shift 2
  rm -rf "$dir" && mkdir -p "$dir"
  for exe in build/bench/bench/*_bench; do
    local name
    name=$(basename "$exe")
    case "$name" in *"${FILTER}"*) ;; *) continue ;; esac
    echo "== $name ($*)"
    "$@" "$exe" --benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true \
      --benchmark_out="$dir/$name.json" --benchmark_out_format=json
  done
  echo "== load when done: $(uptime)"
  python3 bench/ratio_table.py "$dir"/*.json
}

FILTER=${1:-}
echo "== load at start: $(uptime)"
echo "==== pinned to CPU 0 (taskset -c 0), median of 5"
run_all build/bench/results/pinned 5 taskset -c 0
if [ "${BENCH_UNPINNED:-1}" != 0 ]; then
  echo "==== unpinned, one repetition (for information)"
  run_all build/bench/results/unpinned 1 env
fi
if [ "${BENCH_SCALE:-1}" != 0 ] && [ -x build/bench/bench/net_scale ]; then
  case net_scale in *"${FILTER}"*)
    echo "==== net_scale: clients of one reference server (load: $(uptime))"
    build/bench/bench/net_scale ;;
  esac
fi
