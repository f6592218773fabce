#pragma once
// What a search asks: the pattern, the fields of a session it looks in, and
// the filters a session must pass before its texts are looked at.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "search/fields.hpp"
#include "search/matcher.hpp"
#include "session/session.hpp"

namespace vorl::search {

// The filters on a session. An empty or absent filter lets every session
// pass.
struct Filters {
  std::string agent;                  // the session's agent label, exactly
  std::string author;                 // a substring of the stored author, without regard to case
  std::optional<std::int64_t> since;  // the session's timestamp, Unix seconds, at or after
  std::optional<std::int64_t> until;  // at or before
};

// A compiled query: the pattern, the fields looked in and the filters.
class Query {
 public:
  // Fails when the pattern does not compile (Matcher::make).
  static Result<Query> make(const Pattern& pattern, FieldSet fields, Filters filters);

  const Matcher& matcher() const { return matcher_; }
  FieldSet fields() const { return fields_; }

  // Whether the session passes the filters. A session without a timestamp
  // passes no date filter.
  bool passes(const session::Session& s) const;

 private:
  Query(Matcher m, FieldSet fields, Filters filters, std::optional<Matcher> author)
      : matcher_(std::move(m)), fields_(fields), filters_(std::move(filters)), author_(std::move(author)) {}

  Matcher matcher_;
  FieldSet fields_;
  Filters filters_;
  std::optional<Matcher> author_;
};

}  // namespace vorl::search
