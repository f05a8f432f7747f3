#!/usr/bin/env bash
# Builds kxc and runs the whole test suite: the README's test command and what CI runs.
# Usage: scripts/test.sh [preset ...]   (default: the "default" preset)
set -euo pipefail
cd "$(dirname "$0")/.."
# nftables: the blackhole fault test drops packets inside a private network namespace.
bash scripts/install-deps.sh nftables
presets=("$@")
((${#presets[@]})) || presets=(default)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset"
done
