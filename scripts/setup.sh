#!/usr/bin/env bash
# Installs from Debian's archive what a task needs, by set:
#   scripts/setup.sh build      build vorl and its manual page, run it
#   scripts/setup.sh test       run the test suite: GoogleTest, the browser
#                               test (Chromium, Node.js, npm), the manual page
#                               and shell completion checks, the German
#                               locale that the translated-git test asks for,
#                               and jq (reading the JSON Lines of search and
#                               why)
#   scripts/setup.sh package    build and check the .deb
#   scripts/setup.sh fuzz       the libFuzzer targets (clang)
#   scripts/setup.sh bench      the benchmark scripts
#   scripts/setup.sh lint       the layout check and the naming check
# Several sets may be named at once; with none, every set. Idempotent: when
# everything is present it only asks dpkg, once (and lists the locales when a
# set needs one). Installing needs root, or sudo. Every failure is told on
# standard error, with a non-zero exit status.
set -euo pipefail

# One package a word; "package:command" is also satisfied by the command
# being on PATH (Node.js and npm may come from elsewhere than Debian).
declare -A sets=(
  [build]="g++ cmake ninja-build git pkg-config libboost-dev libre2-dev libsqlite3-dev nettle-dev libmd4c-dev scdoc"
  [test]="libgtest-dev libgmock-dev chromium nodejs:node npm:npm mandoc zsh fish locales jq"
  [package]="dpkg-dev file lintian"
  [fuzz]="clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev"
  [bench]="hyperfine wrk nginx-light jq sqlite3 time libre2-dev"
  [lint]="clang-format clang-tidy-16 libc++-16-dev libc++abi-16-dev"
)
# Locales a set needs, generated from the sources of Debian's locales package.
declare -A set_locales=(
  [test]="de_DE.UTF-8"
)
# Where Debian lists the locales to generate (another file for the tests).
locale_gen=${SETUP_LOCALE_GEN:-/etc/locale.gen}

fail() {
  echo "setup: $*" >&2
  exit 1
}

if (($# == 0)); then set -- build test package fuzz bench lint; fi
wanted=()
wanted_locales=()
for s in "$@"; do
  if [ -z "${sets[$s]+x}" ]; then
    echo "setup: unknown set '$s' (sets: ${!sets[*]})" >&2
    exit 2
  fi
  read -ra words <<<"${sets[$s]}"
  wanted+=("${words[@]}")
  if [ -n "${set_locales[$s]+x}" ]; then
    read -ra words <<<"${set_locales[$s]}"
    wanted_locales+=("${words[@]}")
  fi
done

# One question to dpkg. It lists the packages it knows, whatever their state,
# and exits with 1 when it has never heard of one (every package, on a fresh
# machine): unknown counts as missing.
names=()
for w in "${wanted[@]}"; do names+=("${w%%:*}"); done
status=""
if command -v dpkg-query >/dev/null; then
  status=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${names[@]}" 2>/dev/null) || true
fi
declare -A installed=()
while read -r p state; do
  if [ "$state" = ii ]; then installed[$p]=1; fi
done <<<"$status"
missing=()
for w in "${wanted[@]}"; do
  p=${w%%:*}
  [ -n "${installed[$p]+x}" ] && continue
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  [[ $w == *:* ]] && command -v "${w#*:}" >/dev/null && continue
  missing+=("$p")
done

# Locales by the names `locale -a` gives them (de_DE.utf8 for de_DE.UTF-8).
missing_locales=()
if ((${#wanted_locales[@]})); then
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/') || have=""
  for l in "${wanted_locales[@]}"; do
    n=$(tr '[:upper:]' '[:lower:]' <<<"$l" | sed 's/utf-8$/utf8/')
    grep -qxF "$n" <<<"$have" || missing_locales+=("$l")
  done
fi

if ((${#missing[@]} == 0 && ${#missing_locales[@]} == 0)); then exit 0; fi

todo=()
((${#missing[@]})) && todo+=("the packages ${missing[*]}")
((${#missing_locales[@]})) && todo+=("the locales ${missing_locales[*]}")
need="${todo[0]}${todo[1]:+ and ${todo[1]}}"

if ((${#missing[@]})) && ! command -v apt-get >/dev/null; then
  fail "no apt-get here (not a Debian system?): install ${need} (or their equivalents), then run this again"
fi
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "installing ${need} needs root: run this as root, or install sudo"
  SUDO=(sudo)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  # sudo drops the environment; env passes the front end to apt-get.
  apt=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
  "${apt[@]}" update -qq || fail "apt-get update failed, so ${missing[*]} could not be installed"
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    fail "apt-get install failed for ${missing[*]}"
fi

if ((${#missing_locales[@]})); then
  echo "setup: generating the locales ${missing_locales[*]}" >&2
  command -v locale-gen >/dev/null || fail "no locale-gen (Debian's locales package) to generate ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    line="$l ${l#*.}" # de_DE.UTF-8 UTF-8
    grep -qxF "$line" "$locale_gen" 2>/dev/null && continue
    if grep -qxE "# *${line//./\\.}" "$locale_gen" 2>/dev/null; then
      "${SUDO[@]}" sed -i -E "s/^# *(${line//./\\.})\$/\\1/" "$locale_gen"
    else
      echo "$line" | "${SUDO[@]}" tee -a "$locale_gen" >/dev/null
    fi || fail "cannot add $line to $locale_gen"
  done
  "${SUDO[@]}" locale-gen >/dev/null || fail "locale-gen failed to generate ${missing_locales[*]}"
fi
