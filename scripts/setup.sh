#!/usr/bin/env bash
# Installs from Debian's archive what a task needs, by set:
#   scripts/setup.sh build      build vorl and its manual page, run it
#   scripts/setup.sh test       run the test suite: GoogleTest, the browser
#                               test (Chromium, Node.js, npm), the manual page
#                               and shell completion checks
#   scripts/setup.sh package    build and check the .deb
#   scripts/setup.sh fuzz       the libFuzzer targets (clang)
#   scripts/setup.sh bench      the benchmark scripts
#   scripts/setup.sh lint       the layout check and the naming check
# Several sets may be named at once; none names them all. Idempotent: when
# everything is present it only asks dpkg, once.
set -euo pipefail

# One package a word; "package:command" is also satisfied by the command
# being on PATH (Node.js and npm may come from elsewhere than Debian).
declare -A sets=(
  [build]="g++ cmake ninja-build git pkg-config libboost-dev scdoc"
  [test]="libgtest-dev libgmock-dev chromium nodejs:node npm:npm mandoc zsh fish"
  [package]="dpkg-dev file lintian"
  [fuzz]="clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev"
  [bench]="hyperfine wrk nginx-light jq time libre2-dev"
  [lint]="clang-format clang-tidy-16 libc++-16-dev libc++abi-16-dev"
)

# With no set named, every set (everything any script here needs).
if (($# == 0)); then set -- build test package fuzz bench lint; fi
wanted=()
for s in "$@"; do
  if [ -z "${sets[$s]+x}" ]; then
    echo "setup: unknown set '$s' (sets: ${!sets[*]})" >&2
    exit 2
  fi
  read -ra words <<<"${sets[$s]}"
  wanted+=("${words[@]}")
done

names=()
for w in "${wanted[@]}"; do names+=("${w%%:*}"); done
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${names[@]}" 2>/dev/null | awk '$2 == "ii" {print $1}')
missing=()
for w in "${wanted[@]}"; do
  p=${w%%:*}
  grep -qxF "$p" <<<"$installed" && continue
  [[ $w == *:* ]] && command -v "${w#*:}" >/dev/null && continue
  missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
