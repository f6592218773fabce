/*
 * Builds a Query from a pattern, a field set and filters, and decides whether a session passes the
 * filters. make compiles up to two Matchers, one for the search text and one for the author
 * filter. passes() checks agent, then author, then date, stopping at the first check that fails.
 */
#include "search/query.hpp"

#include <utility>

#include "common/ascii.hpp"

namespace vorl::search {

Result<Query> Query::make(const Pattern& pattern, FieldSet fields, Filters filters) {
  std::optional<Matcher> m;
  // Empty text is allowed here, while Matcher::make itself would refuse it.
  if (!pattern.text.empty()) {
    auto made = Matcher::make(pattern);
    if (!made) return fail(made.error());
    m.emplace(std::move(*made));
  }
  std::optional<Matcher> author;
  if (!filters.author.empty()) {
    // The author filter is compiled as a literal with case ignored, so regex characters in it
    // stand for themselves.
    auto a = Matcher::make(Pattern{filters.author, false, CaseMode::Ignore});
    if (!a) return fail(a.error());
    author.emplace(std::move(*a));
  }
  return Query(std::move(m), fields, std::move(filters), std::move(author));
}

bool Query::agentPasses(std::string_view label) const {
  // The label is compared whole and only case-blind, so a prefix of the label does not pass.
  return filters_.agent.empty() || ascii::iequals(label, filters_.agent);
}

bool Query::passes(const session::Session& s) const {
  if (!agentPasses(s.Agent)) return false;
  if (author_ && !author_->find(s.Author)) return false;
  if (filters_.since || filters_.until) {
    // The session's own start where its log told it, else the capture's time.
    const timeutil::Time& when = s.Started ? *s.Started : s.Timestamp;
    // A zero time counts as no date, and an undated session fails any date filter.
    if (when.isZero()) return false;
    const std::int64_t t = when.unixSeconds();
    // Both bounds are inclusive: since 1000 passes a session at 1000, and since 1001 does not.
    if (filters_.since && t < *filters_.since) return false;
    if (filters_.until && t > *filters_.until) return false;
  }
  return true;
}

}  // namespace vorl::search
