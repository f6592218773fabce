#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   scripts/fuzz.sh [seconds-per-target] [extra cmake args...]
# Inputs that crash are written to build-fuzz/crashes/; seeds live in
# fuzz/corpus/<target>/ and grow as the fuzzers find new paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
shift || true
dir="$root/build-fuzz"
"$root/scripts/setup.sh" build fuzz
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORL_FUZZ=ON -DVORL_TESTS=OFF -DVORL_MAN=OFF "$@" >/dev/null
# Only the fuzzers and what they link: the rest of the program is not built
# with clang.
ninja -C "$dir" -j"${VORL_JOBS:-2}" fuzzers
mkdir -p "$dir/crashes"
status=0
for bin in "$dir"/fuzz/*_fuzz; do
  name=$(basename "$bin")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  echo "fuzz: $name for ${secs}s"
  if ! "$bin" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$dir/crashes/$name-" "$corpus" "${seeds[@]}" >"$dir/$name.log" 2>&1; then
    echo "fuzz: $name failed; see $dir/$name.log" >&2
    tail -n 30 "$dir/$name.log" >&2
    status=1
  fi
done
exit $status
