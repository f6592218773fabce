#!/usr/bin/env bash
# `vorl carry` over a pull request of 500 commits, each with a session, in a
# history of 1,000 commits, against plain-git recipes of the same work in the
# same run:
#   squash:  vorl carry base..feature --onto SQUASHED
#            against a shell loop joining every `git notes show` of the range
#            into one `git notes add` (which neither skips sessions already
#            there nor keeps the note readable as sessions if run twice)
#   rebase:  vorl carry base..feature --pair main..rebased
#            against `git patch-id --stable` of both ranges, joined, and one
#            `git notes copy` per pair
# Before every run the notes ref goes back to where it was.
#
#   bench/carry_bench.sh                # builds vorl (Release) in build-bench/
#   VORL=/path/to/vorl RUNS=20 bench/carry_bench.sh
set -euo pipefail

. "$(dirname "$0")/lib.sh"
runs=${RUNS:-10}
range=${RANGE:-500}

bench_vorl
bench_workdir carry-bench
scratch=$work
trap 'rm -rf "$scratch"' EXIT
repo=$scratch/repo
git init -q -b main "$repo"
git -C "$repo" config user.name "Bench User"
git -C "$repo" config user.email "bench@example.com"

# main: 1,000 commits; feature: RANGE commits from main's tip, each adding
# its own file, with a session; main then moves on by 10 commits; squashed:
# one commit on main adding every file of feature; rebased: feature's
# commits replayed on main, the same changes.
python3 - "$range" <<'PY' | git -C "$repo" fast-import --quiet
import sys
n = int(sys.argv[1])
out = sys.stdout.buffer
t = 1700000000
mark = 0
def commit(ref, parent, msg, files):
    global mark, t
    mark += 1
    t += 1
    out.write(b"commit %s\nmark :%d\ncommitter Bench <bench@example.com> %d +0000\n" % (ref, mark, t))
    out.write(b"data %d\n%s\n" % (len(msg), msg))
    if parent:
        out.write(b"from :%d\n" % parent)
    for path, body in files:
        out.write(b"M 100644 inline %s\ndata %d\n%s\n" % (path, len(body), body))
    return mark
prev = 0
for i in range(1, 1001):
    prev = commit(b"refs/heads/main", prev, b"main %d" % i, [(b"main%d.txt" % (i % 50), b"line %d\n" % i)])
base = prev
feature, f = [], base
for i in range(1, n + 1):
    f = commit(b"refs/heads/feature", f, b"feature %d" % i, [(b"feature/f%d.txt" % i, b"feature %d\n" % i)])
    feature.append(f)
m = base
for i in range(1, 11):
    m = commit(b"refs/heads/main", m, b"more %d" % i, [(b"more%d.txt" % i, b"more %d\n" % i)])
commit(b"refs/heads/squashed", m, b"Feature (#1)",
       [(b"feature/f%d.txt" % i, b"feature %d\n" % i) for i in range(1, n + 1)])
r = m
for i in range(1, n + 1):
    r = commit(b"refs/heads/rebased", r, b"feature %d" % i, [(b"feature/f%d.txt" % i, b"feature %d\n" % i)])
out.write(b"commit refs/notes/sessions\ncommitter Bench <bench@example.com> %d +0000\ndata 6\nnotes\n" % (t + 1))
for i, f in enumerate(feature, 1):
    note = (b'{\n  "version": 1,\n  "commit_sha": "",\n  "message": "feature %d",\n  "prompt": "why feature %d",\n'
            b'  "agent": "codex",\n  "author": "Bench",\n  "timestamp": "2024-05-01T10:00:00Z",\n'
            b'  "session_id": "s-%d"\n}\n' % (i, i, i))
    out.write(b"N inline :%d\ndata %d\n%s\n" % (f, len(note), note))
PY
base=$(git -C "$repo" rev-parse "feature~$range")
notes0=$(git -C "$repo" rev-parse refs/notes/sessions)

cat >"$scratch/reset.sh" <<SH
#!/bin/sh
git -C "$repo" update-ref refs/notes/sessions $notes0
SH
cat >"$scratch/squash.sh" <<SH
#!/bin/sh
set -e
cd "$repo"
for c in \$(git rev-list --reverse $base..feature); do
  git notes --ref=sessions show "\$c"
  echo
done | git notes --ref=sessions add -f -F - squashed
SH
cat >"$scratch/rebase.sh" <<SH
#!/bin/sh
set -e
cd "$repo"
git log -p --format='commit %H' $base..feature | git patch-id --stable | sort >"$scratch/old.ids"
git log -p --format='commit %H' main..rebased | git patch-id --stable | sort >"$scratch/new.ids"
join "$scratch/old.ids" "$scratch/new.ids" | while read -r id old new; do
  git notes --ref=sessions copy -f "\$old" "\$new"
done
SH

json=$scratch/results.json
hyperfine -N --style basic --runs "$runs" --export-json "$json" --prepare "sh $scratch/reset.sh" \
  -n "vorl carry --onto" "$VORL carry --repo $repo $base..feature --onto squashed" \
  -n "git notes loop (squash)" "sh $scratch/squash.sh" \
  -n "vorl carry --pair" "$VORL carry --repo $repo $base..feature --pair main..rebased" \
  -n "git patch-id and notes copy (rebase)" "sh $scratch/rebase.sh" >&2

echo
echo "medians (ms):"
jq -r '.results[] | "  \(.command): \((.median * 1000 * 10 | round) / 10)"' "$json"
jq -r '(.results | map({(.command): .median}) | add) as $m
  | "ratio vorl carry --onto / git notes loop: \(($m["vorl carry --onto"] / $m["git notes loop (squash)"] * 1000 | round) / 1000)",
    "ratio vorl carry --pair / patch-id and copy: \(($m["vorl carry --pair"] / $m["git patch-id and notes copy (rebase)"] * 1000 | round) / 1000)"' "$json"
