#include "search/run.hpp"

#include <unordered_set>

namespace vorl::search {

Result<Prepared> prepare(const store::Store& st, const Request& r) {
  FieldSet fields = FieldSet::all();
  if (!r.fields.empty()) {
    auto f = FieldSet::parse(r.fields);
    if (!f) return fail(f.error());
    fields = *f;
  }
  Filters filters;
  filters.agent = r.agent;
  filters.author = r.author;
  if (!r.since.empty()) {
    auto t = st.date(r.since);
    if (!t) return fail(t.error());
    filters.since = *t;
  }
  if (!r.until.empty()) {
    auto t = st.date(r.until);
    if (!t) return fail(t.error());
    filters.until = *t;
  }
  auto q = Query::make(r.pattern, fields, filters);
  if (!q) return fail(q.error());

  store::NoteFilter notes;
  notes.range = r.range;
  if (!r.path.empty()) notes.paths.push_back(r.path);
  return Prepared{std::move(*q), std::move(notes), r.limit, r.offsets};
}

Result<Found> run(const store::Store& st, const Prepared& p) {
  Found found;
  Results results(p.limit);
  auto walked = st.eachNote(p.notes, [&](const std::string& object, const store::Note& note) {
    auto sessions = note.sessions();
    if (!sessions) {
      found.malformed.emplace_back(object, sessions.error().message());
      return;
    }
    results.addNote(p.query, object, *sessions, p.offsets);
  });
  if (!walked) return fail(walked.error());
  found.matched = results.matched();
  found.hits = results.take();

  std::vector<std::string> objects;
  for (const Hit& h : found.hits) objects.push_back(h.commit);
  auto off = st.offBranch(objects);
  if (!off) return fail(off.error());
  const std::unordered_set<std::string> gone(off->begin(), off->end());
  for (Hit& h : found.hits) h.onBranch = !gone.contains(h.commit);
  return found;
}

}  // namespace vorl::search
