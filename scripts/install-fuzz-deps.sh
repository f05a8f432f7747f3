#!/usr/bin/env bash
# Installs what fuzzing kxc needs on a fresh Debian machine (clang and its libFuzzer and
# sanitizer runtimes), and nothing when it is all there already.
set -euo pipefail
packages=(cmake ninja-build clang libclang-rt-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
