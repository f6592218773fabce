#pragma once
// Git access: every question about a repository and every change to it goes
// to the `git` executable, run as a child process without a shell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorl::gitutil {

// The notes ref under which every session note lives.
inline constexpr std::string_view NotesRef = "refs/notes/sessions";

// Returned, unwrapped, by ShowNote for a commit without a note.
inline const Error ErrNoNote{"gitutil: no session note for commit"};

// One commit of the history listing, each field exactly as git printed it.
struct LogEntry {
  std::string SHA;        // %H
  std::string ShortSHA;   // %h
  std::string Author;     // %an <%ae>
  std::string Timestamp;  // %aI
  std::string Subject;    // %s
  bool operator==(const LogEntry&) const = default;
};

// Runs `git -C dir args...` with standard input from the null device and
// returns its standard output whole. On failure the error reads
// "git <args joined by spaces>: <exit status N or start failure>: <stderr trimmed>".
Result<std::string> run(const std::string& dir, const std::vector<std::string>& args);

// Parses the output of `git log` with the 0x1F/0x1E history format.
std::vector<LogEntry> parseLog(std::string_view out);

class Repo {
 public:
  std::string Root;  // absolute top-level directory of the working tree

  Result<std::string> Head() const;
  Result<std::string> Commit(const std::string& message, bool all, bool allowEmpty) const;
  Result<std::string> Resolve(const std::string& rev) const;
  Result<std::string> Author(const std::string& sha) const;
  Result<std::string> Subject(const std::string& sha) const;
  Result<std::string> DiffStat(const std::string& sha) const;
  Result<std::string> Show(const std::string& sha) const;
  Result<std::vector<LogEntry>> Log(std::int64_t limit) const;

  // Notes store.
  Status AddNote(const std::string& sha, std::string_view content) const;
  Result<std::string> ShowNote(const std::string& sha) const;
  Status ConfigureNotes(const std::string& remote) const;

 private:
  Result<std::string> run(const std::vector<std::string>& args) const;
};

// The repository that contains `dir`; fails with "not a git repository: %w".
Result<Repo> Open(const std::string& dir);

}  // namespace vorl::gitutil
