#pragma once
// Searching the sessions of notes: the fields of one session that match a
// query, and the results of a whole search, newest session first.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "search/query.hpp"
#include "search/snippet.hpp"
#include "session/session.hpp"
#include "timeutil/time.hpp"

namespace vorl::search {

// Whether a field's every match is wanted (JSON output) or only its first
// (the text output shows one line of context per field).
enum class Offsets : std::uint8_t { First, All };

struct FieldHit {
  Field field = Field::Prompt;
  std::vector<Span> matches;  // byte offsets in the field's text after UTF-8 repair
  Snippet context;            // around the first match
};

// One matching session, or the matching text of a note.
struct Hit {
  std::string commit;        // the commit the note is attached to
  std::size_t index = 0;     // the session's place in its note, from 0; for the note's text, `sessions`
  std::size_t sessions = 1;  // how many sessions the note holds
  timeutil::Time timestamp;
  std::optional<timeutil::Time> started, ended;  // the session's own times, when its log told them
  std::string model;
  std::string agent;
  std::string author;
  std::string subject;   // the first line of the stored commit message
  bool onBranch = true;  // false when no branch, tag or HEAD reaches the commit
  std::vector<FieldHit> fields;

  // The note's text beside its sessions matched, not a session.
  bool isText() const { return index >= sessions; }
};

// The fields of `s` that match, in field order; empty when none does or
// when the session fails the query's filters.
std::vector<FieldHit> matchFields(const Query& q, const session::Session& s, Offsets offsets);

// The results of a search: the newest sessions first (by their timestamp;
// equal ones by commit name, then by their place in the note), at most
// `limit` of them when limit is not 0. Only the hits that can still be
// shown are held.
class Results {
 public:
  explicit Results(std::size_t limit = 0) : limit_(limit) {}

  // Looks at the sessions of one note (attached to `commit`) and its text
  // beside them, and keeps the ones that match. The text has no agent,
  // author or date, so a query that filters on them passes over it; it is
  // dated as the note's newest session.
  void addNote(const Query& q, std::string_view commit, std::span<const session::Session> sessions,
               std::string_view text, Offsets offsets);

  // Keeps one hit.
  void add(Hit h);

  // How many sessions matched, counting those dropped for the limit.
  std::size_t matched() const { return matched_; }

  // The hits kept, newest first.
  std::vector<Hit> take();

 private:
  std::size_t limit_;
  std::size_t matched_ = 0;
  std::vector<Hit> heap_;  // with the limit: the oldest kept hit on top
};

// True when a is listed before b.
bool newerFirst(const Hit& a, const Hit& b);

}  // namespace vorl::search
