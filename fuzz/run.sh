#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-behaviour
# sanitizers, and fuzzes each for SECONDS (default 60), one after another.
# Usage: fuzz/run.sh [SECONDS] [target ...]   (targets: the folder names under fuzz/)
# Environment: FUZZ_JOBS build parallelism (default 2), FUZZ_BUILD_DIR (default build/fuzz).
# Inputs reach 16 KB, room for frames and packets beyond their limits. Each target starts from its committed corpus (fuzz/<name>/corpus) and its dictionary
# (fuzz/<name>/dict); new inputs go to $FUZZ_BUILD_DIR/corpus/<name>, crashes to
# $FUZZ_BUILD_DIR/artifacts/<name>. The last line of each target's log (its executions and
# coverage) is printed; the script fails when any target finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/install-fuzz-deps.sh
build=${FUZZ_BUILD_DIR:-build/fuzz}
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*/*_fuzz.cpp; do
    targets+=("$(basename "$(dirname "$src")")")
  done
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DKXC_BUILD_TESTS=OFF -DKXC_BUILD_TOOLS=OFF \
  -DKXC_BUILD_FUZZ=ON -DKXC_FUZZ_LIBFUZZER=ON \
  "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -fsanitize=fuzzer-no-link" \
  >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-2}" --target "${targets[@]/#/fuzz_}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  log=$build/$t.log
  echo "== fuzz $t for ${seconds}s"
  if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=16384 \
      -dict="fuzz/$t/dict" -artifact_prefix="$artifacts/" "$corpus" "fuzz/$t/corpus" \
      >"$log" 2>&1; then
    grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true
    grep -E 'stat::number_of_executed_units' "$log" || true
  else
    echo "FAULT in $t (log: $log, inputs: $artifacts)"
    tail -40 "$log"
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: faults in ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} target(s) clean for ${seconds}s each"
