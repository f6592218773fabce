# Shared set-up of the benchmark scripts (source it; it sets no traps).

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_build [target...]: builds vorl and the given targets in a Release tree
# (VORL_BENCH_BUILD, default build-bench/) and sets $build and $vorl. The build
# log goes to $build/bench-build.log and is shown only when the build fails.
bench_build() {
  "$bench_root/scripts/setup.sh" build bench
  build=${VORL_BENCH_BUILD:-$bench_root/build-bench}
  mkdir -p "$build"
  local log=$build/bench-build.log
  if ! grep -qs '^VORL_BENCH:BOOL=ON$' "$build/CMakeCache.txt"; then
    cmake -S "$bench_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORL_TESTS=OFF -DVORL_BENCH=ON \
      -DVORL_MAN=OFF >"$log" 2>&1 ||
      { cat "$log" >&2; exit 1; }
  fi
  ninja -C "$build" -j"${VORL_JOBS:-2}" vorl "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  vorl=$build/vorl
}

# bench_vorl: sets $VORL to the binary named by the caller's VORL, or builds
# one with bench_build when none is named.
bench_vorl() {
  if [ -z "${VORL:-}" ]; then
    bench_build
    VORL=$vorl
  fi
}

# bench_workdir name: makes the scratch directory $work and points git at a
# home inside it, so that the machine's and the user's git configuration stay
# out of the figures.
bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/vorl-$1.XXXXXX")
  export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
  mkdir -p "$HOME"
}

# bench_history repo commits every: fills the new repository `repo` with a
# linear history of `commits` commits (authored a second apart, in +0200) and
# gives every `every`-th commit a session note, in one git fast-import run.
bench_history() {
  local repo=$1 commits=$2 every=$3 t=1700000000 i msg content note
  git init -q -b main "$repo"
  {
    for ((i = 1; i <= commits; i++)); do
      printf 'commit refs/heads/main\nmark :%d\n' "$i"
      printf 'author Bench <bench@example.com> %d +0200\ncommitter Bench <bench@example.com> %d +0200\n' $((t + i)) $((t + i))
      msg="change $i"
      printf 'data %d\n%s\n' ${#msg} "$msg"
      content="line $i"
      printf 'M 100644 inline file%d.txt\ndata %d\n%s\n\n' $((i % 50)) ${#content} "$content"
    done
    printf 'commit refs/notes/sessions\ncommitter Bench <bench@example.com> %d +0200\ndata 5\nnotes\n' $((t + commits + 1))
    for ((i = every; i <= commits; i += every)); do
      note="{\"version\": 1, \"commit_sha\": \"\", \"message\": \"change $i\", \"prompt\": \"why $i\", \"author\": \"Bench\", \"timestamp\": \"2024-05-01T10:00:00Z\"}"
      printf 'N inline :%d\ndata %d\n%s\n' "$i" ${#note} "$note"
    done
    printf '\n'
  } | git -C "$repo" fast-import --quiet
  git -C "$repo" reset -q --hard main
}

# bench_search_history commits every word: the path of the generated history
# (bench_history) whose notes are replaced by realistic sessions
# (bench/gen_sessions.py, with `word` in about one session in a hundred),
# made once in $build/bench-repos and kept there; needs $build and $work.
bench_search_history() {
  local dir=$build/bench-repos/search-$1-$2-$3
  if [ ! -f "$dir.done" ]; then
    rm -rf "$dir"
    mkdir -p "$build/bench-repos"
    bench_history "$dir" "$1" "$2" >&2
    git -C "$dir" notes --ref=refs/notes/sessions list >"$work/notes.txt"
    python3 "$bench_root/bench/gen_sessions.py" "$work/notes.txt" "$3" |
      git -C "$dir" fast-import --quiet --force
    git -C "$dir" gc -q
    touch "$dir.done"
  fi
  echo "$dir"
}

# bench_big_commit repo size_mb [marker]: makes the new repository `repo` with
# one commit adding a file of about `size_mb` MB of numbered printable lines
# (each carrying `marker`, for example characters a page has to escape), and
# sets $sha to that commit.
bench_big_commit() {
  local repo=$1 mb=$2 marker=${3:-}
  git init -q -b main "$repo"
  python3 - "$repo/big.txt" "$mb" "$marker" <<'PY'
import sys
path, mb, marker = sys.argv[1], int(sys.argv[2]), sys.argv[3]
line = "".join(chr(33 + (i * 7) % 90) for i in range(100)) + "\n"
with open(path, "w") as f:
    for i in range(mb * 1024 * 1024 // len(line)):
        f.write(f"{i:08d} {marker}{line}")
PY
  git -C "$repo" add big.txt
  git -C "$repo" -c user.name=B -c user.email=b@example.com commit -q -m big
  sha=$(git -C "$repo" rev-parse HEAD)
}

# bench_free_port: prints a loopback port that was free a moment ago.
bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
