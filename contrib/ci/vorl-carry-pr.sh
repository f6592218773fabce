#!/bin/sh
# Carries the sessions of a merged pull request onto the commits it became
# on the base branch, then shares them with the remote. Hosting services
# merge with a merge commit (the pull request's commits, and their notes,
# become part of the base branch), by squashing (one new commit) or by
# rebasing (one new commit per commit); the last two copy no notes.
#
# Run in a clone with enough history to hold the merge commit, the pull
# request's head commit and their merge base, and with a committer identity
# set (sync makes a notes commit when both sides changed). Environment:
#   VORL_MERGE   the commit the merge made on the base branch (for a rebase,
#                the last of the rebased commits)
#   VORL_HEAD    the pull request's head commit
#   VORL_FORK    "true" when the pull request comes from a fork: this job
#                then has no right to push, and skips
#   VORL_REMOTE  the remote to share with (default: origin)
# Running it again for the same pull request changes nothing.
set -eu

remote=${VORL_REMOTE:-origin}
if [ "${VORL_FORK:-false}" = true ]; then
  echo "vorl: the pull request comes from a fork and this job may not push to it; its sessions stay on its commits"
  exit 0
fi
merge=${VORL_MERGE:?the merge commit (VORL_MERGE) is not set}
head=${VORL_HEAD:?the pull request head (VORL_HEAD) is not set}

# The remote's sessions first, so that those of the pull request are here.
vorl sync --remote "$remote" --no-push

if [ "$(git rev-list --parents -n 1 "$merge" | wc -w)" -gt 2 ]; then
  echo "vorl: merged with a merge commit; the sessions stay on the pull request's commits"
else
  base=$(git merge-base "$merge^" "$head")
  # A squash leaves some commit of the pull request without a twin (the
  # same change) on the base branch; a rebase leaves none.
  if git cherry "$merge" "$head" "$base" | grep -q '^+'; then
    echo "vorl: squash merge; carrying the sessions of $base..$head onto $merge"
    vorl carry "$base..$head" --onto "$merge"
  else
    n=$(git rev-list --count "$base..$head")
    echo "vorl: rebase merge; carrying the sessions of $base..$head onto $merge~$n..$merge"
    vorl carry "$base..$head" --pair "$merge~$n..$merge"
  fi
fi

vorl sync --remote "$remote"
