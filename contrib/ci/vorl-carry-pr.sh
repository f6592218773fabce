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
#   VORL_MERGE_METHOD  how the service merged ("squash", "rebase" or
#                "merge"), where it says; else the merge's own commits tell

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

if [ "${VORL_MERGE_METHOD:-}" = merge ] || [ "$(git rev-list --parents -n 1 "$merge" | wc -w)" -gt 2 ]; then
  echo "vorl: merged with a merge commit; the sessions stay on the pull request's commits"
else
  base=$(git merge-base "$merge^" "$head")
  n=$(git rev-list --count "$base..$head")
  method=${VORL_MERGE_METHOD:-}
  if [ -z "$method" ]; then
    # A rebase makes one new commit per commit of the pull request, each
    # keeping its author, author date and message, and the same change
    # (patch id) unless the base branch changed lines near it; a squash
    # makes one commit of its own. So the last n commits of the base branch
    # are the pull request's, in order, exactly after a rebase.
    facts() { git log --reverse --no-merges --format='%an <%ae> %ad %s' --date=raw "$@"; }
    method=squash
    if [ "$n" -gt 1 ] && git rev-parse -q --verify "$merge~$n" >/dev/null &&
      [ "$(facts "$merge~$n..$merge")" = "$(facts "$base..$head")" ]; then
      # Paired in order: the changes may differ in their context.
      method=rebase-in-order
    elif [ "$n" -gt 1 ] && git rev-parse -q --verify "$merge~$n" >/dev/null &&
      ! git cherry "$merge" "$head" "$base" | grep -q '^+' &&
      [ "$(git rev-list --count "$merge~$n..$merge")" = "$n" ]; then
      # The same changes, one for one, though the service rewrote the
      # commits' facts.
      method=rebase
    fi
  fi
  if [ "$method" = squash ]; then
    echo "vorl: squash merge; carrying the sessions of $base..$head onto $merge"
    vorl carry "$base..$head" --onto "$merge"
  else
    echo "vorl: rebase merge; carrying the sessions of $base..$head onto $merge~$n..$merge"
    if [ "$method" = rebase-in-order ]; then
      twins=$(mktemp)
      git rev-list --reverse "$merge~$n..$merge" >"$twins"
      git rev-list --reverse "$base..$head" | while read -r commit; do
        read -r twin <&3
        vorl carry "$commit^..$commit" --onto "$twin" </dev/null
      done 3<"$twins"
      rm -f "$twins"
    else
      vorl carry "$base..$head" --pair "$merge~$n..$merge"
    fi
  fi
fi

vorl sync --remote "$remote"
