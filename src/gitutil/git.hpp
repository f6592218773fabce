#pragma once
// Git access: every question about a repository and every change to it goes
// to the `git` executable, run as a child process without a shell.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"
#include "gitutil/shared.hpp"

namespace vorl::gitutil {

// Returned, unwrapped, by ShowNote for a commit without a note.
inline const Error ErrNoNote{"gitutil: no session note for commit"};

// What a batched lookup learned about one commit's session note.
enum class NoteState : std::uint8_t {
  Absent,   // no note: ShowNote gives ErrNoNote
  Present,  // a note whose object is a readable blob: ShowNote gives its bytes
  Unknown,  // not certain (the note's object is missing or not a blob): ask ShowNote
};

// How a listing looks its notes up: a fixed number of git runs for the whole
// listing, or one `git notes show` per commit. Both give the same answers;
// the per-commit lookup is also the fallback from the first commit whose
// batched answer is not certain.
enum class Lookup : std::uint8_t { Batched, PerCommit };

// Receives the content of each present note in pieces as git streams it,
// with the note's index among the names that were asked for: any number of
// pieces with `last` false, then one (possibly empty) with `last` true.
// Notes arrive one after another, never interleaved; a note whose last piece
// never comes was cut off, and then the whole lookup fails.
using NoteSink = std::function<void(std::size_t index, std::string_view piece, bool last)>;

// git's explanation of a failure on one line: its error lines ("fatal:",
// "error:") when it wrote any, else every non-blank line of its standard
// error but hints, joined by spaces; when standard error is blank, the last
// non-blank line of standard output ("nothing to commit, working tree
// clean"). Lines are trimmed; the result may be empty.
std::string failureReason(std::string_view err, std::string_view out);

// The abbreviated commit name in the summary line that `git commit` prints
// first ("[main 1a2b3c4] subject", "[main (root-commit) 1a2b3c4] subject"),
// or "" when there is none.
std::string commitSummaryName(std::string_view out);

// Parses the output of `git log` with the 0x1F/0x1E history format.
std::vector<LogEntry> parseLog(std::string_view out);

// Which history a listing walks: the commits of `revision` ("" for HEAD; a
// revision or a range as git log reads it), only those touching `paths`
// when any are given, newest first; at most `limit` of them (0 or less: no
// limit).
struct LogQuery {
  std::int64_t limit = 0;
  std::string revision{};
  std::vector<std::string> paths{};
};

// The arguments of `git log` for a listing of `query`, in the history
// format that parseLog reads.
std::vector<std::string> logArgs(const LogQuery& query);

// One line of `git notes list`: a note object and the object it annotates.
struct ListedNote {
  std::string note;
  std::string object;
};

// A history listing with what a batched lookup learned about its notes.
struct NotedLog {
  std::vector<LogEntry> entries;
  // One state for each entry; empty when the lookup failed, and then
  // nothing about the notes is certain.
  std::vector<NoteState> states;
};

// A write to the notes ref (Repo::EditNotes): the notes commit to move it
// to, by its name.
struct NotesNext {
  std::string value;
};
using NotesEdit = std::function<Result<NotesNext>(const std::string& notes)>;
struct NotesEdited {
  std::string before;  // the notes ref's commit the write built on ("" none)
  std::string after;   // its commit now
  bool moved = false;  // the write moved the ref
};
using NoteChange = std::function<Result<std::optional<std::string>>(const std::optional<std::string>& current)>;

// A fetch refspec that makes every `git fetch` replace the local notes
// with a remote's: forced, into the notes ref or a pattern that covers it.
struct OverwritingRefspec {
  std::string remote;   // the remote whose fetch list holds it
  std::string refspec;  // as configured ("+refs/notes/*:refs/notes/*")
  std::string file;     // the configuration file that holds it
  std::string scope;    // git's name of that file's scope: "local", "global", "system", ...
  // The source ref that fills the notes ref ("refs/notes/sessions"), for a
  // negative refspec that keeps it out.
  std::string source;
  bool pattern = false;  // a pattern refspec (other refs go through it too)
};

// The forced fetch refspecs among `lines` (`git config --show-scope
// --show-origin --get-regexp` output of remote.*.fetch) that overwrite the
// notes ref, unless a negative refspec of the same remote keeps it out.
std::vector<OverwritingRefspec> overwritingRefspecs(std::string_view lines);

// What ConfigureNotes set up.
struct NotesSetup {
  bool remoteExists = false;
  std::string refspec;  // the remote's notes fetch refspec
  // Refspecs that overwrote the local notes and are dealt with: an exact one
  // removed, a pattern kept with the notes ref excluded from it.
  std::vector<OverwritingRefspec> fixed;
  // Those in files this repository's set-up does not change (the user's or
  // the system's configuration), left as they are.
  std::vector<OverwritingRefspec> elsewhere;
  bool hookInstalled = false;  // the post-rewrite hook was written
  std::string hookPath;        // where it lives
  std::string chainedHook;     // the hook that was there before, run after it ("" none)
};

// The hook that carries notes to rewritten commits, as ConfigureNotes
// writes it: it hands git's list of rewritten commits to `program`
// (`<program> post-rewrite <amend|rebase>`) and then runs `chained`, the
// hook that stood there before, when there was one.
std::string postRewriteHook(const std::string& program, const std::string& chained);

// True when `hook` is the text of a hook that postRewriteHook wrote.
bool isPostRewriteHook(std::string_view hook);

// The bounded time that a ref write waits for a lock that another git
// process holds (git's `core.filesRefLockTimeout` and
// `core.packedRefsTimeout`), in milliseconds.
inline constexpr int kRefLockWaitMs = 5000;

// The options that make git wait kRefLockWaitMs for a held ref lock or
// packed-refs.lock: to go before the subcommand.
std::vector<std::string> refLockWait();

// True when git failed on a lock file that another process holds
// ("Unable to create '<path>.lock': File exists").
bool lockHeld(std::string_view err);

// git's whole explanation of a failure on one line: every non-blank line of
// its standard error but hints and the advice to check access rights,
// joined by spaces (the ssh error under "Could not read from remote
// repository", a refusing hook's output, a held lock's path and git's
// advice to remove it); failureReason's when there is none.
std::string fullReason(std::string_view err, std::string_view out);

// A repository, and how git is run for it: `git -C Root args...` without a
// shell, with messages in the C locale (the program reads some of git's
// messages, and a translated catalogue would change them; only the plain C
// locale makes the C library ignore LANGUAGE), and under `ctx` when set.
class Repo {
 public:
  std::string Root;  // absolute top-level directory of the working tree
  const proc::Context* ctx = nullptr;

  // The options every git child of this repository runs with (colour off,
  // whatever the configuration says).
  proc::Options options(proc::Input input = {}) const;
  // `-C Root` and then `args`: the arguments of git after its name.
  std::vector<std::string> argv(const std::vector<std::string>& args) const;

  // Starts git with `args` and waits for it. Fails only when git cannot be
  // started: with ErrGitNotFound itself when it is not on the search path.
  Result<proc::Outcome> launch(const std::vector<std::string>& args, proc::Input input = {}) const;

  // Runs git with `args` and returns its standard output whole. On failure
  // the error reads "git <args joined by spaces>: <exit status N or start
  // failure>: <reason>", where the reason is failureReason's.
  Result<std::string> run(const std::vector<std::string>& args) const;

  // `git commit` with the message (and -a, --allow-empty), of only `paths`
  // when any are given. `onErr`, when set, gets git's standard error as git
  // writes it (its hooks' reports, its warnings), and the error of a failed
  // commit then leaves out what it already got.
  Result<std::string> Commit(const std::string& message, bool all, bool allowEmpty,
                             const std::vector<std::string>& paths = {},
                             const std::function<void(std::string_view)>& onErr = nullptr) const;
  Result<std::string> Resolve(const std::string& rev) const;
  // What a session note records of one commit, asked in one git run; each
  // empty when git fails.
  struct CommitFacts {
    std::string author;  // "Name <email>"
    std::string subject;
    std::string diffStat;
  };
  CommitFacts Facts(const std::string& sha) const;
  Result<std::string> Show(const std::string& sha) const;
  Result<std::vector<LogEntry>> Log(std::int64_t limit) const;
  Result<std::vector<LogEntry>> Log(const LogQuery& query) const;
  // The history of `query` handed to `take` an entry at a time as git
  // writes it; when `take` returns false, git is stopped and the walk ends
  // successfully. One git run.
  Status LogWalk(const LogQuery& query, const std::function<bool(LogEntry&& entry)>& take) const;
  // A boolean setting; nullopt when it is unset or git cannot read it as one.
  std::optional<bool> ConfigBool(const std::string& key) const;

  // True when HEAD names a branch that has no commit yet (a fresh
  // repository), so that an empty history is not an error. Asked only after
  // a listing failed.
  bool HeadUnborn() const;

  // Notes. Every write is safe against concurrent writers, in this process,
  // in other worktrees and in plain git: no write drops another's. It takes
  // a lock that this program's writers share, builds on the notes ref's
  // current commit, and moves the ref only if it still holds that commit,
  // building again on its new value when another writer moved it.
  //
  // EditNotes is that write: `edit` gets the notes ref's commit ("" before
  // the first note) and returns the notes commit to move it to ("" or the
  // same commit: no change); it may be called again with a newer commit.
  // `reflog` is the message of the ref's reflog entry.
  // `seen` is the ref's commit as the caller read it a moment before ("" for
  // none): the first attempt builds on it without reading the ref again.
  Result<NotesEdited> EditNotes(const NotesEdit& edit, std::string_view reflog,
                                const std::optional<std::string>& seen = std::nullopt) const;
  // The note of `sha` as `change` makes it from the note it has (nullopt:
  // none); a change that returns nullopt leaves it. True when it changed.
  Result<bool> UpdateNote(const std::string& sha, const NoteChange& change) const;
  // Notes are stored exactly as given (no clean-up of line ends or blank
  // lines), with a line feed added to a note that does not end in one, as
  // git itself ends every note it writes.
  Status AddNote(const std::string& sha, std::string_view content) const;
  Result<std::string> ShowNote(const std::string& sha) const;
  // Makes notes follow rewritten commits through a post-rewrite hook that
  // runs `program` (git's own copying, which can drop a note written
  // meanwhile, is turned off for the notes ref) and, when `remote` exists,
  // sets its notes fetch refspec (into trackingRef(remote)). Every forced
  // refspec of any remote that overwrote the notes ref is dealt with in the
  // repository's own configuration and reported where it lives elsewhere.
  Result<NotesSetup> ConfigureNotes(const std::string& remote, const std::string& program) const;

  // The fetch refspecs, in every configuration file git reads, that make
  // a fetch replace the local notes.
  Result<std::vector<OverwritingRefspec>> OverwritingRefspecs() const;

  // Removes the refs that runs of this program killed mid-write left
  // behind (refs/vorl/scratch/*, refs/notes/sessions-add-*), those whose
  // process is gone. Asks git nothing when there are none.
  void dropLeftovers() const;

  // The git directory that all worktrees of the repository share.
  Result<std::string> commonDir() const;

  // The note state of each of `shas` (full commit names), in a fixed number
  // of git runs however many names there are: one `git cat-file` run that
  // reads the parts of the notes tree that hold the notes of `shas` and then
  // looks at those note objects; when the tree is laid out in an unusual way
  // (or cannot be read that way), `git notes list` says which commits carry
  // a note, and one more `git cat-file` run looks at their note objects (none
  // when no listed commit has a note).
  // Without a sink only the objects' types are asked for, so no note is
  // read; with one, every present note's content is handed to it as git
  // streams it, and no note is held whole. Any failed git run is an error: then
  // nothing is certain and the caller asks per commit.
  Result<std::vector<NoteState>> NoteStates(const std::vector<std::string>& shas,
                                            const NoteSink& sink = nullptr) const;

  // Every note under the notes ref, as `git notes list` gives them: the
  // note object and the object it annotates.
  Result<std::vector<ListedNote>> NotesList() const;

  // The content of each of `notes` (note objects, as NotesList gives them)
  // handed to `sink` as one `git cat-file --batch` run streams it, with its
  // index in `notes`; a state for each (Unknown for an object that is not a
  // readable blob).
  Result<std::vector<NoteState>> NoteContents(const std::vector<std::string>& notes, const NoteSink& sink) const;

  // Log(limit) and, for a Batched lookup, the NoteStates of its commits,
  // with the lookup's git run started before the history is listed so that
  // the two overlap: the same answers and errors as the two asked one after
  // the other. When the history cannot be listed the error is Log's, and
  // the lookup's run, already under way, is stopped unheard, as it is for an
  // empty history. A PerCommit lookup leaves the states empty.
  Result<NotedLog> logWithNotes(std::int64_t limit, Lookup lookup, const NoteSink& sink = nullptr) const;
  Result<NotedLog> logWithNotes(const LogQuery& query, Lookup lookup, const NoteSink& sink = nullptr) const;

 private:
  // The notes ref's commit, "" when there is none yet.
  Result<std::string> notesCommit() const;
};

// The error of a git run that failed to start or exited with a non-zero
// status: "<what>: <start failure or exit status N>: <reason>" (a missing
// git is ErrGitNotFound itself).
Error gitFailure(std::string_view what, const Result<proc::Outcome>& outcome);

// The repository that contains `dir`; fails with "not a git repository: "
// followed by the runner's error, which it wraps.
Result<Repo> Open(const std::string& dir);

}  // namespace vorl::gitutil
