#!/usr/bin/env bash
# Runs the CI recipe's script (contrib/ci/vorl-carry-pr.sh) as the workflow
# does, with a bare repository playing the hosting service: developers push
# branches and sessions to it, the "service" merges pull requests by
# squashing, by rebasing and with a merge commit, and a fresh clone plays the
# CI job after each merge. Every process runs under a time limit.
#   tests/contrib/ci_recipe_test.sh path/to/vorl
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
vorl_bin=$(realpath "$1")
recipe=$root/contrib/ci/vorl-carry-pr.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 LC_ALL=C PATH="$work/bin:$PATH"
mkdir -p "$HOME" "$work/bin"
ln -s "$vorl_bin" "$work/bin/vorl"
cd "$work"

t() { timeout 60 "$@"; }
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
notes_ref() { git -C hosted.git rev-parse -q --verify refs/notes/sessions || true; }
note_of() { git -C hosted.git notes --ref=refs/notes/sessions show "$1" 2>/dev/null || true; }

t git config --global user.name "Dev"
t git config --global user.email "dev@example.com"
t git config --global commit.gpgsign false
t git config --global init.defaultBranch main

# The hosted repository, a developer's clone and the service's own working
# clone (where it performs merges).
t git init -q --bare hosted.git
t git clone -q hosted.git dev 2>/dev/null
(cd dev && t git commit -q --allow-empty -m "start" && t git push -q origin main && t vorl init >/dev/null)
t git clone -q hosted.git service

# open_pr N BRANCH PROMPT...: the developer makes one commit with a session
# per prompt on BRANCH, pushes it, shares the sessions; the service keeps
# the pull request's ref.
open_pr() {
  local n=$1 branch=$2 p
  shift 2
  (
    cd dev
    t git fetch -q origin
    t git checkout -q -B "$branch" origin/main
    for p in "$@"; do
      echo "$p" >"$branch-$p.txt"
      t git add .
      t vorl commit -m "Add $p" --prompt "why $p" >/dev/null
    done
    t git push -q origin "$branch" "$branch:refs/pull/$n/head"
    t vorl sync >/dev/null
  )
}

# main moves on, so that a rebase makes new commits.
main_moves() {
  (cd service && t git fetch -q origin && t git checkout -q -B main origin/main &&
    t git commit -q --allow-empty -m "other work $1" && t git push -q origin main)
}

# merge_pr N BRANCH squash|rebase|merge: prints the commit the merge made.
merge_pr() {
  local n=$1 branch=$2 how=$3
  (
    cd service
    t git fetch -q origin
    t git checkout -q -B main origin/main
    case $how in
      squash)
        t git merge -q --squash "origin/$branch" >/dev/null
        t git commit -q -m "PR $n (#$n)"
        ;;
      rebase)
        t git checkout -q -B rebased "origin/$branch"
        t git rebase -q main
        t git checkout -q main
        t git merge -q --ff-only rebased
        ;;
      merge) t git merge -q --no-ff -m "Merge pull request #$n" "origin/$branch" ;;
    esac
    t git push -q origin main
    git rev-parse HEAD
  )
}

# ci N MERGE [FORK]: the CI job in a fresh clone; prints what it printed.
ci() {
  local n=$1 merge=$2 fork=${3:-false} dir=ci-$1-$RANDOM
  t git clone -q hosted.git "$dir"
  (
    cd "$dir"
    t git fetch -q --no-tags origin "+refs/pull/$n/head:refs/remotes/pull/head"
    t git config user.name "ci-bot"
    t git config user.email "ci@example.com"
    VORL_MERGE=$merge VORL_HEAD=$(git rev-parse refs/remotes/pull/head) VORL_FORK=$fork \
      VORL_MERGE_METHOD=${VORL_MERGE_METHOD:-} t sh "$recipe"
  )
}

# A squash merge: the merge commit gets every session of the pull request.
open_pr 1 feat-a alpha beta gamma
main_moves 1
merge=$(merge_pr 1 feat-a squash)
out=$(ci 1 "$merge") || fail "squash: the job failed: $out"
case $out in *"squash merge"*) ;; *) fail "squash: not taken for a squash: $out" ;; esac
note=$(note_of "$merge")
for p in alpha beta gamma; do
  case $note in *"\"prompt\": \"why $p\""*) ;; *) fail "squash: no session for $p on the merge commit" ;; esac
done
[ "$(grep -c '"version": 1,' <<<"$note")" = 3 ] || fail "squash: not 3 sessions: $note"
before=$(notes_ref)
out=$(ci 1 "$merge") || fail "squash again: the job failed: $out"
[ "$(notes_ref)" = "$before" ] || fail "squash again: the notes changed"

# A rebase merge: each rebased commit gets its own session.
open_pr 2 feat-b delta epsilon
main_moves 2
merge=$(merge_pr 2 feat-b rebase)
out=$(ci 2 "$merge") || fail "rebase: the job failed: $out"
case $out in *"rebase merge"*) ;; *) fail "rebase: not taken for a rebase: $out" ;; esac
case $(note_of "$merge~1") in *'"prompt": "why delta"'*) ;; *) fail "rebase: delta's twin has no session" ;; esac
case $(note_of "$merge") in *'"prompt": "why epsilon"'*) ;; *) fail "rebase: epsilon's twin has no session" ;; esac
[ "$(grep -c '"version": 1,' <<<"$(note_of "$merge")")" = 1 ] || fail "rebase: epsilon's twin holds more than its session"

# A rebase merge after main changed lines next to the pull request's
# changes: the rebased commits make the same changes in a different context,
# so their patch ids differ from the originals' (git cherry shows "+"), and
# yet it is a rebase, not a squash.
(cd service && t git fetch -q origin && t git checkout -q -B main origin/main &&
  printf 'line %s\n' 1 2 3 4 5 6 7 8 9 10 11 12 >shared.txt && t git add shared.txt &&
  t git commit -q -m "Add shared.txt" && t git push -q origin main)
(
  cd dev
  t git fetch -q origin
  t git checkout -q -B feat-near origin/main
  sed -i 's/^line 5$/line five/' shared.txt
  t vorl commit -a -m "Change line 5" --prompt "why near one" >/dev/null
  sed -i 's/^line 9$/line nine/' shared.txt
  t vorl commit -a -m "Change line 9" --prompt "why near two" >/dev/null
  t git push -q origin feat-near feat-near:refs/pull/6/head
  t vorl sync >/dev/null
)
(cd service && t git fetch -q origin && t git checkout -q -B main origin/main &&
  sed -i 's/^line 3$/line three/; s/^line 11$/line eleven/' shared.txt &&
  t git commit -q -a -m "Change lines 3 and 11" && t git push -q origin main)
merge=$(merge_pr 6 feat-near rebase)
[ -n "$(cd service && git cherry "$merge" origin/feat-near "$(git merge-base "$merge" origin/feat-near)" | grep '^+')" ] ||
  fail "near: the rebased commits kept their patch ids, so the case shows nothing"
out=$(ci 6 "$merge") || fail "near: the job failed: $out"
case $out in *"rebase merge"*) ;; *) fail "near: not taken for a rebase: $out" ;; esac
case $(note_of "$merge~1") in *'"prompt": "why near one"'*) ;; *) fail "near: the first twin has no session" ;; esac
case $(note_of "$merge") in *'"prompt": "why near two"'*) ;; *) fail "near: the second twin has no session" ;; esac
[ "$(grep -c '"version": 1,' <<<"$(note_of "$merge")")" = 1 ] || fail "near: the last twin holds more than its session"

# The service's own word on the method wins over the commits' facts.
open_pr 7 feat-e theta iota
main_moves 7
merge=$(merge_pr 7 feat-e rebase)
out=$(VORL_MERGE_METHOD=squash ci 7 "$merge") || fail "method: the job failed: $out"
case $out in *"squash merge"*) ;; *) fail "method: the service's squash not taken: $out" ;; esac

# A merge commit: the pull request's commits are on main with their notes.
open_pr 3 feat-c zeta
main_moves 3
merge=$(merge_pr 3 feat-c merge)
before=$(notes_ref)
out=$(ci 3 "$merge") || fail "merge: the job failed: $out"
case $out in *"merge commit"*) ;; *) fail "merge: not taken for a merge commit: $out" ;; esac
[ "$(notes_ref)" = "$before" ] || fail "merge: the notes changed"
[ -z "$(note_of "$merge")" ] || fail "merge: the merge commit got a note"

# A pull request from a fork: skipped with a message, nothing touched.
open_pr 4 feat-d eta
merge=$(merge_pr 4 feat-d squash)
before=$(notes_ref)
out=$(ci 4 "$merge" true) || fail "fork: the job failed: $out"
case $out in *"from a fork"*) ;; *) fail "fork: no message: $out" ;; esac
[ "$(notes_ref)" = "$before" ] || fail "fork: the notes changed"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "ci recipe: all cases pass"
