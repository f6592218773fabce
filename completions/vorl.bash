# bash completion for vorl: command words (also after help), each command's
# flags (with one or two dashes, as typed, before and after its arguments),
# file names for the --*-file and --transcript flags, for why, for commit's
# paths and for log's paths after "--", directories for --repo, revisions for
# show, log, carry, forget, redact, --commit, --rev, --onto, --pair and search's range,
# remotes for --remote, field names for --in, colour modes for --color.

# _vorl_git ARGS...: git in the repository named by --repo on the line, if any.
_vorl_git() {
  local repo=. i
  for ((i = 2; i < ${#_vorl_words[@]}; i++)); do
    case ${_vorl_words[i]} in
      -repo | --repo) repo=${_vorl_words[i + 1]} ;;
      -repo=* | --repo=*) repo=${_vorl_words[i]#*=} ;;
    esac
  done
  git -C "$repo" "$@" 2>/dev/null
}

_vorl_revisions() {
  local cur=$1
  COMPREPLY=($(compgen -W "HEAD $(_vorl_git for-each-ref --format='%(refname:short)' refs/heads refs/tags)" -- "$cur"))
}

# _vorl_value FLAG CUR: completes the value of FLAG.
_vorl_value() {
  local flag=${1#-} cur=$2
  flag=${flag#-}
  case $flag in
    prompt-file | reasoning-file | tests-file | feedback-file | transcript | path)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
    repo)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      ;;
    commit | rev | onto | pair) _vorl_revisions "$cur" ;;
    in)
      # A comma-separated list: complete its last name.
      local done=""
      [[ $cur == *,* ]] && done=${cur%,*},
      COMPREPLY=($(compgen -P "$done" -W "prompt reasoning test_output feedback message agent text" -- "${cur##*,}"))
      ;;
    remote) COMPREPLY=($(compgen -W "$(_vorl_git remote)" -- "$cur")) ;;
    color) COMPREPLY=($(compgen -W "auto always never" -- "$cur")) ;;
    agent) COMPREPLY=($(compgen -W "claude-code codex gemini-cli cursor human" -- "$cur")) ;;
  esac
}

_vorl() {
  # Put back together what the line splits at "=", so that --flag=value is
  # one word.
  local -a _vorl_words=()
  local cword=0 i w
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    w=${COMP_WORDS[i]}
    if [[ $w == = && ${#_vorl_words[@]} -gt 1 && ${_vorl_words[-1]} == -* && ${_vorl_words[-1]} != *=* ]]; then
      _vorl_words[-1]+==
      ((i == COMP_CWORD)) && cword=$((${#_vorl_words[@]} - 1))
      if ((i + 1 < ${#COMP_WORDS[@]} && i + 1 <= COMP_CWORD)); then
        ((i++))
        _vorl_words[-1]+=${COMP_WORDS[i]}
        ((i == COMP_CWORD)) && cword=$((${#_vorl_words[@]} - 1))
      fi
      continue
    fi
    _vorl_words+=("$w")
    ((i == COMP_CWORD)) && cword=$((${#_vorl_words[@]} - 1))
  done
  local cur=${_vorl_words[cword]}
  COMPREPLY=()

  if ((cword == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "commit capture log show search stats why init doctor sync carry forget redact purge web mcp help" -- "$cur"))
    fi
    return
  fi

  if [[ ${_vorl_words[1]} == help ]]; then
    ((cword == 2)) && COMPREPLY=($(compgen -W "commit capture log show search stats why init doctor sync carry forget redact purge web mcp" -- "$cur"))
    return
  fi

  local flags bools
  case ${_vorl_words[1]} in
    commit)
      flags="agent feedback feedback-file m now prompt prompt-file reasoning-file repo tests-file"
      bools="a allow-empty dry-run"
      ;;
    capture)
      flags="agent commit feedback feedback-file repo session tests-file transcript"
      bools="dry-run include-thinking latest strict"
      ;;
    log)
      flags="agent author color n repo since until"
      bools="all json no-pager"
      ;;
    show) flags="color repo" bools="json no-diff no-pager" ;;
    search)
      flags="agent author color in n path repo since until"
      bools="case-sensitive i json no-pager regex"
      ;;
    stats) flags="repo top weeks" bools="all json" ;;
    why) flags="repo rev" bools="json no-pager" ;;
    init) flags="remote repo" bools="" ;;
    doctor) flags="remote repo" bools="json" ;;
    sync) flags="remote repo" bools="no-push" ;;
    carry) flags="onto pair repo" bools="" ;;
    forget) flags="repo session session-id" bools="all dry-run" ;;
    redact) flags="literal regex repo" bools="dry-run" ;;
    purge) flags="remote repo" bools="" ;;
    web) flags="addr repo" bools="open" ;;
    mcp) flags="repo" bools="" ;;
    *) return ;;
  esac

  # Walk the words before the cursor as the command's flag parser does:
  # flags stand anywhere, a flag's value is the word after it, and after
  # "--" every word is an argument.
  local positional=0 dashes=0 name
  for ((i = 2; i < cword; i++)); do
    w=${_vorl_words[i]}
    if ((dashes)) || [[ $w != -?* ]]; then
      ((positional++))
      continue
    fi
    if [[ $w == -- ]]; then
      dashes=1
      continue
    fi
    name=${w#-}
    name=${name#-}
    if [[ $name != *=* && " $flags " == *" $name "* ]]; then
      if ((i + 1 == cword)); then
        _vorl_value "$name" "$cur"
        return
      fi
      ((i++))
    fi
  done

  if ((dashes)) || [[ $cur != -* ]]; then
    # The arguments: show and carry one revision or range, log one before
    # "--" and paths after it, search a text and then a range, why a file,
    # commit paths.
    case ${_vorl_words[1]}:$positional:$dashes in
      show:0:* | carry:0:* | forget:0:* | redact:0:* | log:0:0 | search:1:*) _vorl_revisions "$cur" ;;
      why:0:* | commit:*:* | log:*:1)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    esac
    return
  fi

  if [[ $cur == -*=* ]]; then
    name=${cur%%=*}
    _vorl_value "$name" "${cur#*=}"
    return
  fi

  if [[ $cur == -* ]]; then
    local f words=""
    for f in $flags $bools; do
      if [[ $cur == --* ]]; then
        words+=" --$f"
      elif [[ $cur == - ]]; then
        # Nothing typed yet: one dash for one-letter flags, two for the rest.
        if ((${#f} == 1)); then words+=" -$f"; else words+=" --$f"; fi
      else
        words+=" -$f"
      fi
    done
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
  fi
}

complete -F _vorl vorl
