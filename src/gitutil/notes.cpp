// The session notes store. Notes are written so that concurrent writers
// never lose each other's notes: `git notes add` itself moves the notes ref
// without checking what it moved from, so two runs at once (one per
// worktree, say) each build on the same old notes commit and the later one
// silently drops the earlier one's note. Here a write
//   1. takes an exclusive lock on a file in the repository's common git
//      directory, which every worktree shares, so that this program's own
//      writers take turns;
//   2. reads the notes ref, points a private ref at that commit and lets
//      `git notes add` build the new notes commit on the private ref (git
//      keeps its tree layout, commit message and one commit per write);
//   3. moves the notes ref to the new commit only if it still holds the value
//      read in step 2, and deletes the private ref, in one ref transaction;
//   4. when another writer (plain git, or a program that ignores the lock)
//      moved the notes ref meanwhile, starts again from step 2.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/text.hpp"
#include "gitutil/file_lock.hpp"
#include "gitutil/git.hpp"
#include "gitutil/sync.hpp"

namespace vorl::gitutil {
namespace {

const std::string kRefArg = "--ref=" + std::string(NotesRef);

// The message that `git notes add` gives the reflog entry of the notes ref.
constexpr const char* kReflogMessage = "notes: Notes added by 'git notes add'";

constexpr auto kLockWait = std::chrono::seconds(30);
constexpr int kAttempts = 20;

std::string trimmed(std::string_view s) { return std::string(text::trimSpace(s)); }

constexpr std::string_view kAdd = "git notes add";

// A ref name of this write's own, below refs/notes/ because `git notes`
// refuses to write anywhere else.
std::string privateRef(int attempt) {
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string(NotesRef) + "-add-" + std::to_string(::getpid()) + "-" + std::to_string(tick) + "-" +
         std::to_string(attempt);
}

}  // namespace

Result<std::string> Repo::commonDir() const {
  auto common = run({"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return fail(common.error());
  return trimmed(*common);
}

Result<std::string> Repo::notesCommit() const {
  auto read = launch({"rev-parse", "-q", "--verify", std::string(NotesRef) + "^{commit}"});
  if (!read || (read->exitCode != 0 && read->exitCode != 1)) return fail(gitFailure(kAdd, read));
  return read->exitCode == 0 ? trimmed(read->out) : std::string();
}

Result<NotesEdited> Repo::EditNotes(const NotesEdit& edit, std::string_view reflog,
                                    const std::optional<std::string>& seen) const {
  auto common = commonDir();
  if (!common) return fail(common.error());
  detail::FileLock lock;
  if (auto held = lock.acquire(*common + "/vorl-notes.lock", kLockWait, std::string(kAdd) + ": ", "another writer");
      !held) {
    return fail(held.error());
  }

  Error last(std::string(kAdd) + ": gave up");
  std::string failedOn;  // the notes ref's value when the last swap failed
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // The notes ref's current commit, or none before the first note; on the
    // first attempt as the caller saw it, if it did.
    auto read = attempt == 1 && seen ? Result<std::string>(*seen) : notesCommit();
    if (!read) return fail(read.error());
    const std::string old = std::move(*read);
    // The swap failed although nobody moved the notes ref: a lasting
    // obstacle (a stale lock, a conflicting ref), not a race.
    if (attempt > 1 && old == failedOn) return fail(last);

    auto next = edit(old);
    if (!next) return fail(next.error());
    const auto dropScratch = [&] {
      if (!next->scratchRef.empty()) launch({"update-ref", "-d", next->scratchRef});
    };
    if (next->value.empty() || next->value == old) {
      dropScratch();
      return NotesEdited{old, old, false};
    }

    std::string script = old.empty() ? "create " + std::string(NotesRef) + " " + next->value + "\n"
                                     : "update " + std::string(NotesRef) + " " + next->value + " " + old + "\n";
    if (!next->scratchRef.empty()) script += "delete " + next->scratchRef + "\n";
    auto moved = launch({"update-ref", "-m", std::string(reflog), "--stdin"}, std::move(script));
    if (moved && moved->ok()) return NotesEdited{old, next->value == next->scratchRef ? "" : next->value, true};
    dropScratch();
    if (!moved) return fail(gitFailure(kAdd, moved));
    last = gitFailure(kAdd, moved);
    failedOn = old;
    // Another writer moved the notes ref, or held git's lock on it; build on
    // its value after a short pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * attempt));
  }
  return fail(last);
}

Result<bool> Repo::UpdateNote(const std::string& sha, const NoteChange& change) const {
  int attempt = 0;
  auto edited = EditNotes(
      [&](const std::string& old) -> Result<NotesNext> {
        // git builds the notes commit (keeping its tree layout and commit
        // message) on a ref of this write's own.
        const std::string mine = privateRef(++attempt);
        const auto drop = [&] {
          if (!old.empty()) launch({"update-ref", "-d", mine});
        };
        if (!old.empty()) {
          auto set = launch({"update-ref", mine, old, ""});
          if (!set || !set->ok()) return fail(gitFailure(kAdd, set));
        }
        std::optional<std::string> current;
        if (!old.empty()) {
          auto shown = launch({"notes", "--ref=" + mine, "show", sha});
          if (shown && shown->ok()) {
            current = std::move(shown->out);
          } else if (!shown || shown->err.find("no note found") == std::string::npos) {
            drop();
            return fail(gitFailure("git notes show", shown));
          }
        }
        auto wanted = change(current);
        if (!wanted || !*wanted) {
          drop();
          if (!wanted) return fail(wanted.error());
          return NotesNext{};
        }
        auto added = launch({"notes", "--ref=" + mine, "add", "-f", "-F", "-", sha}, std::string_view(**wanted));
        if (!added || !added->ok()) {
          drop();
          return fail(gitFailure(kAdd, added));
        }
        return NotesNext{mine, mine};
      },
      kReflogMessage);
  if (!edited) return fail(edited.error());
  return edited->moved;
}

Status Repo::AddNote(const std::string& sha, std::string_view content) const {
  auto done = UpdateNote(sha, [&](const std::optional<std::string>&) -> Result<std::optional<std::string>> {
    return std::optional<std::string>(content);
  });
  if (!done) return fail(done.error());
  return {};
}

Result<std::string> Repo::ShowNote(const std::string& sha) const {
  auto outcome = launch({"notes", kRefArg, "show", sha});
  if (outcome && !outcome->ok() && outcome->err.find("no note found") != std::string::npos) return fail(ErrNoNote);
  if (!outcome || !outcome->ok()) return fail(gitFailure("git notes show", outcome));
  return std::move(outcome->out);
}

Result<NotesSetup> Repo::ConfigureNotes(const std::string& remote) const {
  const std::string ref(NotesRef);
  const std::pair<const char*, std::string> settings[] = {
      {"notes.rewriteRef", ref},
      {"notes.rewrite.amend", "true"},
      {"notes.rewrite.rebase", "true"},
      // Squashed commits keep every session: git joins their notes.
      {"notes.rewriteMode", "concatenate"},
  };
  for (const auto& [key, value] : settings) {
    auto r = run({"config", key, value});
    if (!r) return fail(r.error());
  }

  // A fetch refspec alone would make git count the remote as configured, and
  // a later `git remote add` of that name would then fail; a remote that
  // does not exist yet gets its refspec when init runs again.
  NotesSetup setup;
  setup.refspec = trackingRefspec(remote);
  setup.forcedRefspec = "+" + ref + ":" + ref;
  auto remotes = run({"remote"});
  if (!remotes) return fail(remotes.error());
  std::string_view rest = *remotes;
  while (!rest.empty() && !setup.remoteExists) {
    const auto nl = rest.find('\n');
    setup.remoteExists = rest.substr(0, nl) == remote;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (!setup.remoteExists) return setup;

  const std::string key = "remote." + remote + ".fetch";
  auto existing = launch({"config", "--get-all", key});
  bool present = false;
  rest = existing && existing->ok() ? std::string_view(existing->out) : std::string_view();
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = text::trimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    present = present || line == setup.refspec;
    // The refspec earlier versions added (with or without its +) made
    // every fetch replace the local notes with the remote's.
    setup.removedForced = setup.removedForced || line == setup.forcedRefspec || line == setup.forcedRefspec.substr(1);
  }
  if (setup.removedForced) {
    auto removed = run({"config", "--unset-all", key, "^\\+?" + ref + ":" + ref + "$"});
    if (!removed) return fail(removed.error());
  }
  if (!present) {
    auto added = run({"config", "--add", key, setup.refspec});
    if (!added) return fail(added.error());
  }
  return setup;
}

}  // namespace vorl::gitutil
