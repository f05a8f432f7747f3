#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and undefined-behaviour
# sanitizers, and fuzzes each for SECONDS (default 60), one after another.
# Usage: fuzz/run.sh [SECONDS] [target ...]   (targets: the folder names under fuzz/)
# Environment: FUZZ_JOBS build parallelism (default 2), FUZZ_BUILD_DIR (default build/fuzz),
# FUZZ_UNTIL (a time in seconds since the epoch by which fuzzing should end: each target then
# gets an even share of the time left, at most SECONDS and at least FUZZ_MIN_SECONDS,
# default 10).
# Each target starts from its committed corpus (fuzz/<name>/corpus) and its dictionary
# (fuzz/<name>/dict); new inputs go to $FUZZ_BUILD_DIR/corpus/<name>, crashes to
# $FUZZ_BUILD_DIR/artifacts/<name>. Inputs reach 16 KB: room for frames and packets
# beyond their limits. The last line of each target's log (its executions and
# coverage) is printed; the script fails when any target finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/install-deps.sh clang libclang-rt-dev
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
# One table row for fuzz/README.md: target, time, executions, exec/s, cov, ft, corpus.
# $3: the seconds the target ran.
summarize() {
  local last execs rate
  last=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$2" | tail -1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$2")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$2")
  echo "| \`$1\` | $3 s | $execs | $rate |" \
    "$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$last") |" \
    "$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$last") |" \
    "$(sed -E 's/.*corp: ([0-9]+\/[0-9a-zA-Z]+).*/\1/' <<<"$last") | none |"
}
# The time for the next target: SECONDS, or its share of the time left before FUZZ_UNTIL.
# $1: the number of targets still to run.
target_seconds() {
  local share
  if [ -z "${FUZZ_UNTIL:-}" ]; then
    echo "$seconds"
    return
  fi
  share=$(((FUZZ_UNTIL - $(date +%s)) / $1))
  ((share > seconds)) && share=$seconds
  ((share < ${FUZZ_MIN_SECONDS:-10})) && share=${FUZZ_MIN_SECONDS:-10}
  echo "$share"
}
failed=()
summary=()
left=${#targets[@]}
for t in "${targets[@]}"; do
  time=$(target_seconds "$left")
  left=$((left - 1))
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  log=$build/$t.log
  echo "== fuzz $t for ${time}s"
  if "$build/fuzz/fuzz_$t" -max_total_time="$time" -print_final_stats=1 -max_len=16384 \
      -dict="fuzz/$t/dict" -artifact_prefix="$artifacts/" "$corpus" "fuzz/$t/corpus" \
      >"$log" 2>&1; then
    summary+=("$(summarize "$t" "$log" "$time")")
  else
    echo "FAULT in $t (log: $log, inputs: $artifacts)"
    tail -40 "$log"
    failed+=("$t")
  fi
done
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: faults in ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} target(s) clean"
