#pragma once
// The session note: the record attached to a commit, and its stored JSON form.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "timeutil/time.hpp"

namespace vorl::session {

inline constexpr std::int64_t SchemaVersion = 1;

inline const Error ErrNoPrompt{"session: prompt is required"};

struct Session {
  std::int64_t Version = 0;
  std::string CommitSHA;
  std::string Message;
  std::string Prompt;
  std::string Reasoning;
  std::string TestOutput;
  std::string Feedback;
  std::string Agent;
  std::string Author;
  timeutil::Time Timestamp;  // zero time by default
  std::string DiffStat;

  // ErrNoPrompt when Prompt is empty.
  Status Validate() const;
  bool operator==(const Session&) const = default;
};

// The indented JSON form (no trailing line feed).
Result<std::string> Marshal(const Session& s);

// Decodes a stored note.
Result<Session> Unmarshal(std::string_view data);

}  // namespace vorl::session
