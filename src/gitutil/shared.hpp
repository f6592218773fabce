#pragma once
// What the notes store shares with the git layer under it: the notes ref,
// a commit of a listing, and the failures that callers tell apart from all
// others.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vorl::gitutil {

// The notes ref under which every session note lives.
inline constexpr std::string_view NotesRef = "refs/notes/sessions";

// One commit of the history listing, each field exactly as git printed it,
// and what the listing learned of its session note (filled by the notes
// store, in place, so that a long listing is never copied).
struct LogEntry {
  std::string SHA;        // %H
  std::string ShortSHA;   // %h
  std::string Author;     // %an <%ae>
  std::string Timestamp;  // %aI
  std::string Subject;    // %s
  bool HasNote = false;
  // When prompts were asked for: the first bytes of the note's first
  // session's prompt, "" for a note that does not decode; and how many
  // sessions the note holds (0 for one that does not decode).
  std::string Prompt;
  std::size_t Sessions = 0;
  // With the prompts: the agent labels of the note's sessions, each once.
  std::vector<std::string> Agents{};
  bool operator==(const LogEntry&) const = default;
};

// Returned, unwrapped, when the git executable is not on the search path.
inline const Error ErrGitNotFound{"git not found in PATH"};

// Wrapped when git made a commit but its name could not be learnt
// afterwards; the commit exists and must not be made again.
inline const Error ErrCommitUnidentified{"a commit was made but could not be identified"};

}  // namespace vorl::gitutil
