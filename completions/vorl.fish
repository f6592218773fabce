# fish completion for vorl: command words, each command's flags (one or two
# dashes), file names, revisions and remotes where a flag takes them.

function __vorl_command
    set -l words (commandline -opc)
    test (count $words) -ge 2; and echo $words[2]
end

function __vorl_needs_command
    test (count (commandline -opc)) -eq 1
end

function __vorl_using
    test "$(__vorl_command)" = $argv[1]
end

# git in the repository named by --repo on the line, if any.
function __vorl_git
    set -l repo .
    set -l words (commandline -opc)
    for i in (seq (count $words))
        switch $words[$i]
            case -repo --repo
                set -l next (math $i + 1)
                test $next -le (count $words); and set repo $words[$next]
            case '-repo=*' '--repo=*'
                set repo (string replace -r '^[^=]*=' '' -- $words[$i])
        end
    end
    git -C $repo $argv 2>/dev/null
end

function __vorl_revisions
    echo HEAD
    __vorl_git for-each-ref --format='%(refname:short)' refs/heads refs/tags
end

complete -c vorl -f
complete -c vorl -n __vorl_needs_command -a commit -d 'Commit staged changes and attach a session note'
complete -c vorl -n __vorl_needs_command -a capture -d 'Attach a session from a coding agent session log'
complete -c vorl -n __vorl_needs_command -a log -d 'List commits and whether they carry a session'
complete -c vorl -n __vorl_needs_command -a show -d "Show a commit's session note alongside its diff"
complete -c vorl -n __vorl_needs_command -a search -d 'Find the sessions whose texts match'
complete -c vorl -n __vorl_needs_command -a stats -d 'Count sessions per week and agent, and the commits that carry one'
complete -c vorl -n __vorl_needs_command -a why -d 'Show the sessions behind lines of a file'
complete -c vorl -n __vorl_needs_command -a init -d 'Configure this repo for session notes'
complete -c vorl -n __vorl_needs_command -a doctor -d 'Say whether this repo is set up to record and share sessions'
complete -c vorl -n __vorl_needs_command -a sync -d 'Share sessions with a remote: fetch, merge by union, push'
complete -c vorl -n __vorl_needs_command -a carry -d 'Carry sessions onto the commits a squash or rebase merge made'
complete -c vorl -n __vorl_needs_command -a forget -d "Take sessions out of a commit's note, on every clone that syncs"
complete -c vorl -n __vorl_needs_command -a redact -d 'Replace a text in every stored session with the redaction marker'
complete -c vorl -n __vorl_needs_command -a purge -d "Make forgotten sessions unreachable in the notes' history"
complete -c vorl -n __vorl_needs_command -a web -d 'Serve a local web viewer for sessions'
complete -c vorl -n __vorl_needs_command -a mcp -d 'Serve sessions to coding agents over the Model Context Protocol'
complete -c vorl -n __vorl_needs_command -a help -d 'Print the usage text'
complete -c vorl -n __vorl_needs_command -l help -d 'Print the usage text'
complete -c vorl -n __vorl_needs_command -l version -d 'Print the version'

# __vorl_flag COMMAND NAME DESCRIPTION [complete options...]: the flag with
# one dash and with two (one-letter flags take one).
function __vorl_flag
    set -l cmd $argv[1]
    set -l name $argv[2]
    if test (string length -- $name) -eq 1
        complete -c vorl -n "__vorl_using $cmd" -s $name -d $argv[3] $argv[4..-1]
    else
        complete -c vorl -n "__vorl_using $cmd" -o $name -l $name -d $argv[3] $argv[4..-1]
    end
end

for cmd in commit capture log show search stats why init doctor sync carry forget redact purge web mcp
    __vorl_flag $cmd repo 'path within the target repository' -x -a '(__fish_complete_directories)'
end
for cmd in commit capture
    __vorl_flag $cmd agent 'who produced the change' -x -a 'claude-code codex gemini-cli cursor human'
    __vorl_flag $cmd feedback 'free-text feedback/review notes' -x
    __vorl_flag $cmd feedback-file 'read feedback from this file' -r -F
    __vorl_flag $cmd tests-file 'read test output from this file' -r -F
end
__vorl_flag commit a 'stage all tracked, modified files'
__vorl_flag commit allow-empty 'allow an empty commit'
__vorl_flag commit dry-run 'print the session note that would be stored; do not commit'
__vorl_flag commit m 'commit message (required)' -x
__vorl_flag commit now 'override the record timestamp (unix seconds)' -x
__vorl_flag commit prompt 'the prompt/intent behind this change' -x
__vorl_flag commit prompt-file 'read the prompt from this file' -r -F
__vorl_flag commit reasoning-file 'read agent reasoning/transcript from this file' -r -F
__vorl_flag capture commit 'commit to attach the session to' -x -a '(__vorl_revisions)'
__vorl_flag capture dry-run 'print the note as it would be written; write nothing'
__vorl_flag capture include-thinking 'include assistant thinking blocks in the reasoning'
__vorl_flag capture latest 'capture the newest session log of this repository'
__vorl_flag capture session 'session to read from a log of several (OpenCode, Aider)' -x
__vorl_flag capture strict 'fail when the working folder of the log is outside this repository'
__vorl_flag capture transcript 'path to a session log (Claude Code, Codex CLI, Gemini CLI, Copilot CLI, Cursor, OpenCode, Aider)' -r -F
for cmd in log show search why
    __vorl_flag $cmd no-pager 'do not page the output on a terminal'
end
for cmd in log show search
    __vorl_flag $cmd color 'colour the output' -x -a 'auto always never'
end
__vorl_flag log agent 'only commits with a session of this agent' -x -a 'claude-code codex gemini-cli cursor human'
__vorl_flag log all 'include commits with no session'
__vorl_flag log author 'only commits with a session whose author contains this text' -x
__vorl_flag log json 'print JSON Lines, one object per commit'
__vorl_flag log n 'maximum number of commits to show (0 for all)' -x
__vorl_flag log since 'only commits with a session recorded at or after this date' -x
__vorl_flag log until 'only commits with a session recorded at or before this date' -x
complete -c vorl -n '__vorl_using log' -a '(__vorl_revisions)'
complete -c vorl -n '__vorl_using log' -F
__vorl_flag show json 'print the raw session note as JSON'
__vorl_flag show no-diff 'omit the commit diff'
complete -c vorl -n '__vorl_using show' -a '(__vorl_revisions)'
complete -c vorl -n '__vorl_using commit' -F
complete -c vorl -n '__vorl_using help' -a 'commit capture log show search stats why init doctor sync carry forget redact purge web mcp'
__vorl_flag search agent 'only sessions of this agent' -x -a 'claude-code codex gemini-cli cursor human'
__vorl_flag search author 'only sessions whose author contains this text' -x
__vorl_flag search case-sensitive 'respect letter case'
__vorl_flag search i 'ignore letter case'
__vorl_flag search in 'search only these fields (comma-separated)' -x -a 'prompt reasoning test_output feedback message agent text'
__vorl_flag search json 'print JSON Lines, one object per session'
__vorl_flag search n 'show the newest this many sessions (0 for all)' -x
__vorl_flag search path 'only commits that touched these paths' -r -F
__vorl_flag search regex 'TEXT is a regular expression (RE2 syntax)'
__vorl_flag search since 'only sessions recorded at or after this date' -x
__vorl_flag search until 'only sessions recorded at or before this date' -x
__vorl_flag stats all "count every note, not only those of the current branch's commits"
__vorl_flag stats json 'print one JSON object'
__vorl_flag stats top 'how many agents and authors to rank (0 for all)' -x
__vorl_flag stats weeks 'the newest this many weeks (0 for all)' -x
__vorl_flag why json 'print JSON Lines, one object per commit'
__vorl_flag why rev 'the revision whose lines are asked about' -x -a '(__vorl_revisions)'
complete -c vorl -n '__vorl_using why' -F
__vorl_flag init remote 'remote to configure session-note fetching for' -x -a '(__vorl_git remote)'
__vorl_flag sync remote 'remote to share sessions with' -x -a '(__vorl_git remote)'
__vorl_flag sync no-push "merge the remote's sessions; push nothing"
__vorl_flag carry onto "add the range's sessions to this commit" -x -a '(__vorl_revisions)'
__vorl_flag carry pair "pair the range's commits with those of this range by patch id" -x -a '(__vorl_revisions)'
complete -c vorl -n '__vorl_using carry' -a '(__vorl_revisions)'
__vorl_flag doctor json 'print the findings as one JSON object'
__vorl_flag doctor remote 'remote that sessions are shared with' -x -a '(__vorl_git remote)'
__vorl_flag forget all 'forget every session of the note'
__vorl_flag forget dry-run 'list the sessions that would be forgotten; change nothing'
__vorl_flag forget session 'forget the Nth session of the note' -x
__vorl_flag forget session-id 'forget the sessions with this agent session id' -x
complete -c vorl -n '__vorl_using forget' -a '(__vorl_revisions)'
__vorl_flag redact dry-run 'list the sessions that would change; write nothing'
__vorl_flag redact literal 'the text to redact, as typed' -x
__vorl_flag redact regex 'a regular expression (RE2) of the text to redact' -x
complete -c vorl -n '__vorl_using redact' -a '(__vorl_revisions)'
__vorl_flag purge remote 'remote whose notes are purged with the local ones' -x -a '(__vorl_git remote)'
__vorl_flag web addr 'address to listen on' -x
__vorl_flag web open 'open the viewer in the browser'
functions -e __vorl_flag
