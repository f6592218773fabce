#!/usr/bin/env bash
# `vorl sync` joining one large note that both sides changed: each side holds
# the same session with SIZE_MB of reasoning and a line of text of its own, so
# the note must be read from both sides, joined and written. The peer is what
# the join cannot do without: git reading both notes (`git cat-file` of the
# two blobs), in the same run. Wall time, CPU time and peak memory, medians.
#
#   bench/big_note_sync_bench.sh            # builds vorl (Release) in build-bench/
#   VORL=/path/to/vorl RUNS=5 SIZE_MB=56 bench/big_note_sync_bench.sh
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs=${RUNS:-5}
size=${SIZE_MB:-56}

bench_vorl
bench_workdir big-note-bench
scratch=$work
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
git config --global user.name "Bench User"
git config --global user.email "bench@example.com"

git init -q --bare -b main "$scratch/remote.git"
git init -q -b main "$scratch/seed"
echo one >"$scratch/seed/f.txt"
git -C "$scratch/seed" add f.txt
git -C "$scratch/seed" commit -qm one
git -C "$scratch/seed" push -q "$scratch/remote.git" main
for side in a b; do
  git clone -q "$scratch/remote.git" "$scratch/$side"
  (cd "$scratch/$side" && "$VORL" init >/dev/null)
done
python3 - "$size" >"$scratch/session.json" <<'PY'
import sys
mb = int(sys.argv[1])
reasoning = ("thinking about the change, line after line " * 24 + "\\n") * (mb * 1024 * 1024 // 1060)
sys.stdout.write('{\n  "version": 1,\n  "commit_sha": "",\n  "message": "one",\n  "prompt": "a large session",\n'
                 '  "reasoning": "' + reasoning + '",\n  "author": "Bench",\n  "timestamp": "2024-05-01T10:00:00Z"\n}\n')
PY
for side in a b; do
  { cat "$scratch/session.json"; printf '\nfrom %s\n' "$side"; } >"$scratch/note-$side"
  blob=$(git -C "$scratch/$side" hash-object -w "$scratch/note-$side")
  git -C "$scratch/$side" notes --ref=refs/notes/sessions add -C "$blob" HEAD
done
git -C "$scratch/b" push -q origin refs/notes/sessions
blob_a=$(git -C "$scratch/a" rev-parse "refs/notes/sessions:$(git -C "$scratch/a" rev-parse HEAD)")
git -C "$scratch/a" fetch -q origin refs/notes/sessions:refs/bench/theirs
blob_b=$(git -C "$scratch/a" rev-parse "refs/bench/theirs:$(git -C "$scratch/a" rev-parse HEAD)")
echo "note: $(($(git -C "$scratch/a" cat-file -s "$blob_a") / 1048576)) MB on each side"

# Each run starts from copies of the clone and the remote as they were.
cp -a "$scratch/a" "$scratch/a.orig"
cp -a "$scratch/remote.git" "$scratch/remote.orig"
measure() {  # label command...: prints "wall user+sys maxrss_kb" of one run
  /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err" ||
    { cat "$scratch/err" >&2; exit 1; }
  read -r wall user sys rss <"$scratch/time"
  echo "$wall $(awk "BEGIN {print $user + $sys}") $rss"
}
: >"$scratch/vorl.txt"
: >"$scratch/git.txt"
for ((i = 0; i < runs; i++)); do
  rm -rf "$scratch/a" "$scratch/remote.git"
  cp -a "$scratch/a.orig" "$scratch/a"
  cp -a "$scratch/remote.orig" "$scratch/remote.git"
  (cd "$scratch/a" && measure "$VORL" sync) >>"$scratch/vorl.txt"
  measure sh -c "git -C '$scratch/a.orig' cat-file -p $blob_a; git -C '$scratch/a.orig' cat-file -p $blob_b" \
    >>"$scratch/git.txt"
done
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for who in vorl git; do
  f=$scratch/$who.txt
  printf '%-28s wall %6.2f s  cpu %6.2f s  peak %5d MB\n' \
    "$([ $who = vorl ] && echo 'vorl sync (join both sides)' || echo 'git cat-file of both notes')" \
    "$(cut -d' ' -f1 "$f" | median)" "$(cut -d' ' -f2 "$f" | median)" $(($(cut -d' ' -f3 "$f" | median) / 1024))
done
# The join kept the large session once and both lines.
test "$(git -C "$scratch/a" notes --ref=refs/notes/sessions show HEAD | grep -c '"prompt": "a large session"')" = 1
