#pragma once
// The notes store: everything the commands and the viewer ask of a
// repository (its commits, their session notes, and the settings that make
// notes follow commits) behind one interface. GitStore answers on git;
// the tests of the commands and of the viewer use an in-memory fake
// (tests/support/fake_store.hpp). Nothing above this interface builds a git
// command line, and every revision is checked here before git sees it.
//
// A new question about the repository is a method here, implemented in
// GitStore with the git runner of src/gitutil, and answered in the fake.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/process.hpp"
#include "gitutil/shared.hpp"
#include "session/session.hpp"

namespace vorl::store {

// The notes ref under which every session note lives.
using gitutil::NotesRef;

// Distinguished errors, found with Error::is:
// - the git executable is not on the search path;
using gitutil::ErrGitNotFound;
// - git made a commit but its name could not be learnt afterwards (the
//   commit exists and must not be made again);
using gitutil::ErrCommitUnidentified;
// - a revision refused before it reached git: one that git would read as an
//   option, or that holds a NUL byte.
inline const Error ErrBadRevision{"not a revision"};
// - a revision that names no commit (findCommit).
inline const Error ErrNoCommit{"no commit named"};

// A commit's session note.
class Note {
 public:
  explicit Note(std::string bytes) : bytes_(std::move(bytes)) {}

  // The note exactly as git printed it (with git's final line feed).
  const std::string& bytes() const { return bytes_; }

  // The note read as its sessions and the text beside them.
  session::NoteContent content() const { return session::readNote(bytes_); }

  // The sessions the note holds, in order, the same ones once.
  std::vector<session::Session> sessions() const;

 private:
  std::string bytes_;
};

// What a session note records about its commit; each is empty when git
// cannot tell.
struct CommitFacts {
  std::string subject;   // the first line of the message
  std::string author;    // "Name <email>"
  std::string diffStat;  // git's --stat summary
};

// One commit of a listing, each text as git printed it, with what the
// listing learned of its note.
using Row = gitutil::LogEntry;

struct ListQuery {
  // Commits looked at, newest first; 0 or less: the whole history. With
  // `notedOnly`, the number of commits with a note to find instead.
  std::int64_t limit = 0;
  // How many bytes of each note's prompt to give; 0: none, and then no note
  // is read, only whether there is one.
  std::size_t promptBytes = 0;
  // The history: a revision or a range as git log reads it ("" for HEAD),
  // and only the commits that touched these paths (pathspecs) when any are
  // given.
  std::string revision{};
  std::vector<std::string> paths{};
  // Rows only for the commits that have a note, walking back as far as it
  // takes to find `limit` of them (or to the end of the history).
  bool notedOnly = false;
  // When set, a note counts only for the commits it keeps (a caller's
  // filter on what the notes say); the others are listed as without one.
  std::function<bool(const std::string& commit)> keep{};
};

// The newest commits with their notes. When a note cannot be looked up,
// the rows stop before its commit and `error` says why, so that a listing
// printed row by row shows what it would have shown before the failure.
// A history that cannot be listed gives no rows and its error; a branch
// with no commits yet is an empty history, not an error.
struct Listing {
  std::vector<Row> rows;
  std::optional<Error> error;
};

// One commit of a range, oldest first.
struct RangeCommit {
  std::string SHA;
  std::string Subject;
};

// The commits of one range paired with their twins in another: the commits
// that make the same change (`git patch-id --stable`).
struct Pairing {
  std::vector<std::pair<std::string, std::string>> pairs;  // a commit, its twin
  std::vector<std::string> unpaired;                       // commits without one, oldest first
};

// What `update` makes of a commit's note: given the note it has (nullopt:
// none, else its bytes as git prints them), the note to store, or nullopt
// to leave the notes as they are.
using NoteChange = std::function<Result<std::optional<std::string>>(const std::optional<std::string>& note)>;
using NotesChange = std::function<Result<std::optional<std::string>>(const std::string& commit,
                                                                     const std::optional<std::string>& note)>;

struct SyncRequest {
  std::string remote = "origin";
  bool push = true;
};

// What a sync did.
struct SyncReport {
  std::size_t received = 0;  // sessions the local notes gained
  std::size_t sent = 0;      // sessions the remote's notes gained
  std::size_t merged = 0;    // commits whose notes were joined from both sides
  bool pushed = false;
  // Notes kept as they stand because they do not decode: the commit, and why.
  std::vector<std::pair<std::string, std::string>> kept;
};

// What a purge did.
struct PurgeReport {
  std::size_t notes = 0;    // notes in the purged notes
  std::size_t cleaned = 0;  // notes rewritten without forgotten content
  std::string before;       // the notes commit whose history was replaced
  std::string after;        // the purged notes commit, on the remote and here
  bool nothing = false;     // the notes were purged already, or there are none
};

// A fetch refspec that makes every `git fetch` replace the local notes
// with a remote's: forced, into the notes ref or a pattern that covers it
// ("+refs/notes/*:refs/notes/*").
struct OverwritingRefspec {
  std::string remote{};   // the remote whose fetch list holds it
  std::string refspec{};  // as configured
  std::string file{};     // the configuration file that holds it
  std::string scope{};    // git's name of that file's scope: "local", "global", "system", ...
  // The ref of the remote that fills the local notes ref through it, which
  // a negative refspec ("^refs/notes/sessions") keeps out.
  std::string source{};
  bool pattern = false;  // a pattern: other refs are fetched through it too
};

// What configure set up.
struct Configured {
  bool remoteExists = false;
  std::string refspec;  // the fetch refspec of the remote's notes
  // Refspecs that replaced the local notes, dealt with in the repository's
  // own configuration: an exact one removed, a pattern kept with the notes
  // ref excluded from it.
  std::vector<OverwritingRefspec> fixed;
  // Those in files configure does not change (the user's or the system's
  // configuration), left as they are for the user to fix.
  std::vector<OverwritingRefspec> elsewhere;
};

struct CommitRequest {
  std::string message;
  bool all = false;         // stage modified tracked files first
  bool allowEmpty = false;  // allow a commit that changes nothing
  // Commit only these paths (relative to the top-level directory), as
  // `git commit PATH...` does; none: what is staged.
  std::vector<std::string> paths{};
  // When set, gets git's standard error as git writes it (hooks, warnings).
  std::function<void(std::string_view)> onErr{};
};

// Which notes Store::eachNote hands over; every limit given applies.
struct NoteFilter {
  // Only the notes of these objects (full names); empty: no such limit.
  std::vector<std::string> objects{};
  // Only the notes of the commits of this revision range, read by git as
  // one argument ("main..topic", "v1.0..", "HEAD~20"); "": every note.
  std::string range{};
  // Only the notes of commits that touched these paths (pathspecs).
  std::vector<std::string> paths{};
};

// Receives one note of eachNote: the name of the object the note is
// attached to, and the note.
using NoteVisitor = std::function<void(const std::string& object, const Note& note)>;

// Lines of a file at a revision, for Store::blame.
struct BlameRequest {
  std::string revision = "HEAD";
  std::string path;        // relative to the top-level directory
  std::int64_t first = 0;  // lines first..last, counted from 1; 0: the whole file
  std::int64_t last = 0;
};

// How the repository is set up for notes, as `vorl init` leaves it.
struct NotesSetupState {
  bool hook = false;     // the post-rewrite hook that init writes is in place
  std::string hookPath;  // where that hook is (or would be)
  bool remoteExists = false;
  std::string refspec;  // the fetch refspec init adds for the remote
  bool refspecSet = false;
  bool fetched = false;  // the remote's notes have been fetched at least once
};

// How the local notes and the remote's, as last fetched, differ: the
// sessions that only one side holds (as sync would count them).
struct NotesDivergence {
  std::size_t ahead = 0;   // the local notes hold, the remote's lack
  std::size_t behind = 0;  // the remote's hold, the local notes lack
};

class Store {
 public:
  virtual ~Store() = default;

  // The repository's top-level directory.
  virtual const std::string& root() const = 0;

  // The same store, whose git runs obey `ctx` (cancellation and a memory
  // budget, for one request of the viewer); `ctx` must outlive it.
  virtual std::unique_ptr<Store> withContext(const proc::Context* ctx) const = 0;

  // The full name of the commit that `revision` names.
  virtual Result<std::string> resolve(std::string_view revision) const = 0;

  // resolve, failing in the user's words ("no commit named 'x'", an
  // ErrNoCommit) when the revision names no commit.
  virtual Result<std::string> findCommit(std::string_view revision) const { return resolve(revision); }

  // The note of the object that `revision` names (any name git resolves:
  // a commit name, abbreviated or whole, HEAD, a branch); nullopt when it
  // has none.
  virtual Result<std::optional<Note>> read(std::string_view revision) const = 0;

  // Stores `note` as the note of `commit` (a full name), replacing any it
  // had. Safe against concurrent writers, in this process, in other
  // worktrees and in plain git: no write drops another's.
  virtual Status write(const std::string& commit, std::string_view note) const = 0;

  // The note of `commit` (a full name) as `change` makes it from the note it
  // has, as safely as write: another writer's change in between is never
  // lost, the change is then made again from the note as it is. True when
  // the note changed.
  virtual Result<bool> update(const std::string& commit, const NoteChange& change) const = 0;

  // The notes of many commits changed at once, in one notes commit, as
  // update does for one; `why` names the change in the notes history
  // ("Notes added by 'vorl carry'"). Returns how many notes changed.
  virtual Result<std::size_t> updateMany(const std::vector<std::string>& commits, const NotesChange& change,
                                         std::string_view why) const = 0;

  // The notes of many commits (full names), in order.
  virtual Result<std::vector<std::optional<Note>>> readMany(const std::vector<std::string>& commits) const = 0;

  // The commits of `range` ("A..B": reachable from B and not from A), oldest
  // first.
  virtual Result<std::vector<RangeCommit>> range(std::string_view range) const = 0;

  // The commits of the range `from` paired one to one with the commits of
  // the range `to` that make the same change.
  virtual Result<Pairing> pair(std::string_view from, std::string_view to) const = 0;

  // Shares the notes with a remote without losing any: fetches its notes,
  // joins them with the local ones by session (session::unionNoteTexts),
  // moves the local notes as every write does, and (when asked to) pushes
  // the result without force, fetching and joining again while the remote
  // keeps moving. Fails with git's reason when the fetch fails or the push
  // is refused; the local notes then hold what they held, or the union.
  virtual Result<SyncReport> sync(const SyncRequest& request) const = 0;

  // Replaces the notes' history, here and on the remote, with one notes
  // commit of the notes as they stand, without the content of forgotten
  // sessions: shared first as sync shares them, then pushed with a lease on
  // the exact commit the remote held, so that a remote that moved meanwhile
  // keeps what it holds (and the purge fails saying so). Other clones' next
  // sync takes the purge up instead of merging the old history back.
  virtual Result<PurgeReport> purge(const std::string& remote) const {
    (void)remote;
    return fail("this store cannot purge");
  }

  // The newest commits of HEAD with whether each has a note.
  virtual Listing list(const ListQuery& query) const = 0;

  // The subject, author and diff stat of `commit` (a full name).
  virtual CommitFacts facts(const std::string& commit) const = 0;

  // git's display of the commit `revision` names: header, message and patch.
  virtual Result<std::string> show(std::string_view revision) const = 0;

  // show, handed to `take` piece by piece as git writes it, so that a large
  // commit costs only what the caller keeps of it. File names in its diff
  // start with "a/" and "b/" whatever the configuration says.
  virtual Status showEach(std::string_view revision, const std::function<void(std::string_view)>& take) const {
    auto whole = show(revision);
    if (!whole) return fail(whole.error());
    take(*whole);
    return {};
  }

  // show, coloured as git colours it on a terminal.
  virtual Result<std::string> showColored(std::string_view revision) const { return show(revision); }

  // The pager command git pages its output through (GIT_PAGER, core.pager,
  // PAGER, less), "" when paging is turned off.
  virtual std::string pager() const { return {}; }

  // Commits what is staged (and, with `all`, modified tracked files) and
  // returns the new commit's full name.
  virtual Result<std::string> commit(const CommitRequest& request) const = 0;

  // Makes notes follow commits through amend and rebase (squashed commits'
  // notes joined, by a post-rewrite hook that runs this program's
  // `post-rewrite`) and, when the remote exists, fetches bring its notes
  // into a ref of their own, never over the local ones; fetch refspecs that
  // replaced the local notes are dealt with (see Configured).
  virtual Result<Configured> configure(const std::string& remote) const = 0;

  // The fetch refspecs, in every configuration file git reads, that make a
  // fetch replace the local notes.
  virtual Result<std::vector<OverwritingRefspec>> overwritingRefspecs() const = 0;

  // Whether notes are redacted before they are written: yes unless the
  // repository says `vorl.redact false`.
  virtual bool redacts() const = 0;

  // How the repository is set up for sharing notes with `remote`.
  virtual Result<NotesSetupState> setupState(const std::string& remote) const {
    (void)remote;
    return fail("the setup cannot be read from this store");
  }

  // The local notes against the remote's as last fetched (nothing fetched:
  // every local session is ahead).
  virtual Result<NotesDivergence> divergence(const std::string& remote) const {
    (void)remote;
    return fail("the notes cannot be compared in this store");
  }

  // Who is at work in this repository, as git names a committer:
  // "Name <email>"; "" when git cannot tell.
  virtual std::string identity() const { return {}; }

  // Every note under the notes ref that passes `filter`, handed to `visit`
  // one after another in one batched pass: no git run per note, and no more
  // than one note held at a time. Fails when git does, after the notes
  // handed over so far.
  virtual Status eachNote(const NoteFilter& filter, const NoteVisitor& visit) const = 0;

  // Of `objects` (full names), those that no branch, remote-tracking
  // branch, tag or HEAD reaches, and those the repository no longer holds
  // (a squashed pull request's commits, once git has pruned them).
  virtual Result<std::vector<std::string>> offBranch(const std::vector<std::string>& objects) const = 0;

  // The Unix time of a date as git reads the dates of `git log --since`:
  // "2026-12-01", "2026-12-01 14:00 +0100", "2 weeks ago", "yesterday".
  virtual Result<std::int64_t> date(std::string_view text) const = 0;

  // `git blame --porcelain` of the lines asked for. Fails with one line for
  // a revision that does not hold the path, a directory, a binary file and
  // lines past the end of the file. Only a commit whose parents lie outside
  // the history at hand (the edge of a shallow clone) is marked "boundary";
  // a root commit is not.
  virtual Result<std::string> blame(const BlameRequest& request) const = 0;
};

// The store of the repository that contains `dir`; fails with
// "not a git repository: ..." outside one.
Result<std::unique_ptr<Store>> open(const std::string& dir);

}  // namespace vorl::store
