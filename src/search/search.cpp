#include "search/search.hpp"

#include <algorithm>
#include <utility>

namespace vorl::search {

namespace {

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
    if (!q.hasPattern()) {
      // Every session the filters keep: its first field, from its start.
      hit.context = makeSnippet(text, Span{0, 0});
      hits.push_back(std::move(hit));
      return hits;
    }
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

bool newerFirst(const Hit& a, const Hit& b) {
  const auto ka = std::make_pair(a.timestamp.unixSeconds(), a.timestamp.nanoseconds());
  const auto kb = std::make_pair(b.timestamp.unixSeconds(), b.timestamp.nanoseconds());
  if (ka != kb) return ka > kb;
  if (a.commit != b.commit) return a.commit < b.commit;
  return a.index < b.index;
}

void Results::addNote(const Query& q, std::string_view commit, std::span<const session::Session> sessions,
                      Offsets offsets) {
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const session::Session& s = sessions[i];
    auto fields = matchFields(q, s, offsets);
    if (fields.empty()) continue;
    Hit h;
    h.commit = commit;
    h.index = i;
    h.sessions = sessions.size();
    h.timestamp = s.Timestamp;
    h.agent = s.Agent;
    h.author = s.Author;
    std::string buffer;
    h.subject = repairUtf8(firstLine(s.Message), buffer);
    h.fields = std::move(fields);
    add(std::move(h));
  }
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
  if (!newerFirst(h, heap_.front())) return;
  std::pop_heap(heap_.begin(), heap_.end(), newerFirst);
  heap_.back() = std::move(h);
  std::push_heap(heap_.begin(), heap_.end(), newerFirst);
}

std::vector<Hit> Results::take() {
  std::vector<Hit> out = std::move(heap_);
  heap_.clear();
  std::sort(out.begin(), out.end(), newerFirst);
  return out;
}

}  // namespace vorl::search
