#!/usr/bin/env bash
# Installs every package that building, testing and benchmarking vorl needs,
# from Debian's archive. Idempotent: when everything is present it only checks.
set -euo pipefail

packages=(
  g++ cmake ninja-build git pkg-config
  libgtest-dev libgmock-dev
  libboost-dev
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  chromium chromium-driver
  hyperfine wrk nginx-light jq time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
