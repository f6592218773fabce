# Shared set-up of the benchmark scripts (source it; it sets no traps).

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_build [target...]: builds vorl and the given targets in a Release tree
# (VORL_BENCH_BUILD, default build-bench/) and sets $build and $vorl. The build
# log goes to $build/bench-build.log and is shown only when the build fails.
bench_build() {
  build=${VORL_BENCH_BUILD:-$bench_root/build-bench}
  mkdir -p "$build"
  local log=$build/bench-build.log
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$bench_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORL_TESTS=OFF >"$log" 2>&1 ||
      { cat "$log" >&2; exit 1; }
  fi
  ninja -C "$build" -j"${VORL_JOBS:-2}" vorl "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  vorl=$build/vorl
}

# bench_workdir name: makes the scratch directory $work and points git at a
# home inside it, so that the machine's and the user's git configuration stay
# out of the figures.
bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/vorl-$1.XXXXXX")
  export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
  mkdir -p "$HOME"
}
