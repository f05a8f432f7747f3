#!/usr/bin/env bash
# Builds kxdemo and runs it: the README's demo command. Arguments go to kxdemo
# (bash scripts/demo.sh --help). Installs what is missing first (needs root or sudo for that).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)" --target kxdemo
# Run inside the build folder, where the demo's profiler log is written.
cd build/default
exec ./tools/kxdemo/kxdemo "$@"
