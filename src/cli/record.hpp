#pragma once
// What the two commands that record a session (commit and capture) share:
// the texts read from flags, files and standard input, the session built
// from them, and the redaction and encoding of the note they write.
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "redact/redact.hpp"
#include "session/session.hpp"
#include "store/store.hpp"
#include "timeutil/time.hpp"

namespace vorl::cli {

// The contents of the file at `path`, "" for an empty path. Errors name the
// path with the operation that failed, in the platform's words ("open x: No
// such file or directory").
Result<std::string> fileText(const std::string& path);

// An option's text given inline or as a file, not both.
Result<std::string> textFromFlagOrFile(const std::string& inlineText, const std::string& path);

// Everything on `in` up to its end, failing once it passes `limit` bytes
// with "<what> is larger than <limit in MiB> MiB". The process's own
// standard input is read with read(2), so that a failed read is an error
// rather than an early end.
Result<std::string> readInput(std::istream& in, std::size_t limit, std::string_view what);

// The texts of a session as its command gathered them.
struct Texts {
  std::string message;  // for commit, its -m; for capture, "" (the subject is taken)
  std::string prompt;
  std::string reasoning;
  std::string testOutput;
  std::string feedback;
  std::string agent;
};

// A session of the current schema from `texts`, stamped with `at`: every
// trailing line feed cut from the test output and the feedback (the
// commands trim the other texts as they read them). Not yet tied to a
// commit.
session::Session newSession(Texts texts, timeutil::Time at);

// Ties `s` to `commit`: its name, author and diff stat, and its subject as
// the message when `s` has none.
void tieToCommit(session::Session& s, const std::string& commit, store::CommitFacts facts);

// The note that stores `s`: its secrets replaced when the repository
// redacts (and "vorl <command>: redacted ..." said on err), then encoded.
Result<std::string> encodeNote(session::Session& s, bool redacting, std::string_view command, std::ostream& err);

// The note a commit gets when the session `s` is added to the note it has
// (`current`, nullopt for none), by the rules of session::addSession;
// nullopt when nothing changes. The result has no final line feed (git adds
// one). Text the note holds beside its sessions is kept, after them.
Result<std::optional<std::string>> noteWith(const std::optional<std::string>& current, const session::NoteSession& s);

// Adds the session `s` to the note of `commit` as noteWith does, or with
// `dryRun` prints the note as it would be written (and a line feed) to
// `out` instead.
Status recordSession(const store::Store& st, const std::string& commit, const session::NoteSession& s, bool dryRun,
                     std::ostream& out);

// Replaces the secrets in every text field of s and says what it found.
redact::Findings redactSession(session::Session& s);

// The note `current` with the sessions of these content hashes taken out
// and a removal line for each that it did not record yet, marked with `who`
// and `when`; nullopt when it records them all already.
std::optional<std::string> noteWithout(const std::string& current, const std::vector<std::string>& hashes,
                                       const std::string& who, const std::string& when);

// The time a removal records: now, in RFC 3339.
std::string removalTime();

}  // namespace vorl::cli
