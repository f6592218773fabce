/*
 * Matches sessions against a query and keeps the results. matchFields checks a session's filters
 * once, then matches each selected field, in enum order, on its UTF-8-repaired text, cutting a
 * snippet at the first match. Results::addNote turns each matching session, and the note's text,
 * into a Hit for add, which keeps either all hits or a heap of the newest. newerFirst is the
 * single order shared by that heap and by take's sort.
 */
#include "search/search.hpp"

#include <algorithm>
#include <utility>

namespace vorl::search {

namespace {

// With no line feed, find gives npos, and substr(0, npos) keeps the whole string.
std::string_view firstLine(std::string_view s) { return s.substr(0, s.find('\n')); }

}  // namespace

std::vector<FieldHit> matchFields(const Query& q, const session::Session& s, Offsets offsets) {
  std::vector<FieldHit> hits;
  if (!q.passes(s)) return hits;
  std::string buffer;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const auto f = static_cast<Field>(i);
    if (!q.fields().has(f)) continue;
    const std::string& raw = fieldText(s, f);
    if (raw.empty()) continue;
    const std::string_view text = repairUtf8(raw, buffer);
    FieldHit hit;
    hit.field = f;
    // Without a pattern, only the first non-empty selected field makes the hit; a session whose
    // selected fields are all empty gives none.
    if (!q.hasPattern()) {
      // Every session the filters keep: its first field, from its start.
      hit.context = makeSnippet(text, Span{0, 0});
      hits.push_back(std::move(hit));
      return hits;
    }
    // With Offsets::First the callback returns false, so only the first span is collected.
    q.matcher().forEach(text, [&](Span m) {
      hit.matches.push_back(m);
      return offsets == Offsets::All;
    });
    if (hit.matches.empty()) continue;
    hit.context = makeSnippet(text, hit.matches.front());
    hits.push_back(std::move(hit));
  }
  return hits;
}

// Newer time (seconds, then nanoseconds) comes first, then commit name ascending, then place in
// the note, so equal times sort the same way on every run.
bool newerFirst(const Hit& a, const Hit& b) {
  const auto ka = std::make_pair(a.timestamp.unixSeconds(), a.timestamp.nanoseconds());
  const auto kb = std::make_pair(b.timestamp.unixSeconds(), b.timestamp.nanoseconds());
  if (ka != kb) return ka > kb;
  if (a.commit != b.commit) return a.commit < b.commit;
  return a.index < b.index;
}

void Results::addNote(const Query& q, std::string_view commit, std::span<const session::Session> sessions,
                      std::string_view text, Offsets offsets) {
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const session::Session& s = sessions[i];
    auto fields = matchFields(q, s, offsets);
    if (fields.empty()) continue;
    Hit h;
    h.commit = commit;
    h.index = i;
    h.sessions = sessions.size();
    h.timestamp = s.Timestamp;
    h.started = s.Started;
    h.ended = s.Ended;
    h.model = s.Model;
    h.agent = s.Agent;
    h.author = s.Author;
    std::string buffer;
    h.subject = repairUtf8(firstLine(s.Message), buffer);
    h.fields = std::move(fields);
    add(std::move(h));
  }
  if (text.empty() || !q.fields().has(Field::Text) || !q.passes(session::Session{})) return;
  std::string buffer;
  const std::string_view repaired = repairUtf8(text, buffer);
  FieldHit hit;
  hit.field = Field::Text;
  q.matcher().forEach(repaired, [&](Span m) {
    hit.matches.push_back(m);
    return offsets == Offsets::All;
  });
  if (hit.matches.empty()) return;
  hit.context = makeSnippet(repaired, hit.matches.front());
  Hit h;
  h.commit = commit;
  // An index equal to sessions makes isText true. The timestamp starts default-constructed and
  // takes the newest session's time, so sessions at 50, 300 and 200 date the text at 300.
  h.index = h.sessions = sessions.size();
  for (const session::Session& s : sessions) {
    const auto at = std::make_pair(s.Timestamp.unixSeconds(), s.Timestamp.nanoseconds());
    if (at > std::make_pair(h.timestamp.unixSeconds(), h.timestamp.nanoseconds())) h.timestamp = s.Timestamp;
  }
  if (!sessions.empty()) h.subject = repairUtf8(firstLine(sessions.front().Message), buffer);
  h.fields.push_back(std::move(hit));
  add(std::move(h));
}

void Results::add(Hit h) {
  ++matched_;
  if (limit_ == 0) {
    heap_.push_back(std::move(h));
    return;
  }
  // A heap whose top is the hit listed last: a newer hit replaces it.
  if (heap_.size() < limit_) {
    heap_.push_back(std::move(h));
    std::push_heap(heap_.begin(), heap_.end(), newerFirst);
    return;
  }
  // With a limit of 3 holding 9, 5 and 1, the top is 1. A hit at 7 replaces it, leaving 5 on top;
  // a later hit at 3 is dropped but still counted in matched_.
  if (!newerFirst(h, heap_.front())) return;
  std::pop_heap(heap_.begin(), heap_.end(), newerFirst);
  heap_.back() = std::move(h);
  std::push_heap(heap_.begin(), heap_.end(), newerFirst);
}

std::vector<Hit> Results::take() {
  // heap_ is cleared after the move so the Results can take hits again; matched_ is not reset.
  std::vector<Hit> out = std::move(heap_);
  heap_.clear();
  std::sort(out.begin(), out.end(), newerFirst);
  return out;
}

}  // namespace vorl::search
