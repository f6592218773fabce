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
  std::string agent;                  // the session's agent label, without regard to case
  std::string author;                 // a substring of the stored author, without regard to case
  std::optional<std::int64_t> since;  // the session's timestamp, Unix seconds, at or after
  std::optional<std::int64_t> until;  // at or before
};

// A compiled query: the pattern, the fields looked in and the filters.
class Query {
 public:
  // Fails when the pattern does not compile (Matcher::make). An empty
  // pattern matches every session that passes the filters.
  static Result<Query> make(const Pattern& pattern, FieldSet fields, Filters filters);

  // Whether there is a pattern to look for; matcher() only then.
  bool hasPattern() const { return matcher_.has_value(); }
  const Matcher& matcher() const { return *matcher_; }
  FieldSet fields() const { return fields_; }

  // Whether the session passes the filters. A session without a timestamp
  // passes no date filter.
  bool passes(const session::Session& s) const;

  // Whether a session of agent `label` passes the agent filter.
  bool agentPasses(std::string_view label) const;

 private:
  Query(std::optional<Matcher> m, FieldSet fields, Filters filters, std::optional<Matcher> author)
      : matcher_(std::move(m)), fields_(fields), filters_(std::move(filters)), author_(std::move(author)) {}

  std::optional<Matcher> matcher_;
  FieldSet fields_;
  Filters filters_;
  std::optional<Matcher> author_;
};

}  // namespace vorl::search
