/*
 * Turns a search request into a prepared query and runs it over the store's notes. It also answers
 * why lines exist by joining blame output with the sessions of the commits it names. prepareParts
 * checks the request parts in order (fields, since, until, pattern) and reports which part failed;
 * prepare keeps only the error. run walks the notes and feeds each note's sessions to Results,
 * then marks hits whose commits lie on no branch. pathInRepository resolves a user's path against
 * the repository root.
 */
#include "search/run.hpp"

#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"
#include "search/blame.hpp"
#include "search/date.hpp"

namespace vorl::search {

namespace {

// Tags an error with the request part it belongs to.
std::unexpected<RequestError> faulty(Part part, Error e) { return std::unexpected(RequestError{part, std::move(e)}); }

}  // namespace

Result<Prepared> prepare(const store::Store& st, const Request& r) {
  auto p = prepareParts(st, r);
  // Only the error is kept, and which part failed is dropped.
  if (!p) return fail(std::move(p.error().error));
  return std::move(*p);
}

std::expected<Prepared, RequestError> prepareParts(const store::Store& st, const Request& r) {
  FieldSet fields = FieldSet::all();
  if (!r.fields.empty()) {
    auto f = FieldSet::parse(r.fields);
    if (!f) return faulty(Part::Fields, f.error());
    fields = *f;
  }
  Filters filters;
  filters.agent = r.agent;
  filters.author = r.author;
  if (!r.since.empty()) {
    // The date text is checked before the store resolves it, so a malformed date fails as that
    // part.
    if (auto checked = checkDate(r.since); !checked) return faulty(Part::Since, checked.error());
    auto t = st.date(r.since);
    if (!t) return faulty(Part::Since, t.error());
    filters.since = *t;
  }
  if (!r.until.empty()) {
    if (auto checked = checkDate(r.until); !checked) return faulty(Part::Until, checked.error());
    auto t = st.date(r.until);
    if (!t) return faulty(Part::Until, t.error());
    filters.until = *t;
  }
  // Any filter, range or path lets an empty pattern through. With none of them the request is
  // refused.
  const bool filtered = !r.agent.empty() || !r.author.empty() || !r.since.empty() || !r.until.empty() ||
                        !r.range.empty() || !r.path.empty();
  if (r.pattern.text.empty() && !filtered) return faulty(Part::Pattern, Error("empty search text"));
  auto q = Query::make(r.pattern, fields, filters);
  if (!q) return faulty(Part::Pattern, q.error());

  store::NoteFilter notes;
  notes.range = r.range;
  // At most one path is given to the note filter.
  if (!r.path.empty()) notes.paths.push_back(r.path);
  return Prepared{std::move(*q), std::move(notes), r.limit, r.offsets};
}

Result<Found> run(const store::Store& st, const Prepared& p) {
  Found found;
  Results results(p.limit);
  std::set<std::string> agents;
  auto walked = st.eachNote(p.notes, [&](const std::string& object, const store::Note& note) {
    session::NoteContent content = note.content();
    // A note with a problem is still searched for the sessions it yielded, and its problem is
    // recorded in malformed.
    if (content.problem) found.malformed.emplace_back(object, content.problem->message());
    std::vector<session::Session> sessions;
    sessions.reserve(content.sessions.size());
    for (auto& n : content.sessions) sessions.push_back(std::move(n.session));
    for (const session::Session& s : sessions) {
      // Every agent seen is collected. agentKept records whether any session passed the agent
      // filter, whatever the other filters and the pattern say.
      agents.insert(s.Agent);
      found.agentKept = found.agentKept || p.query.agentPasses(s.Agent);
    }
    results.addNote(p.query, object, sessions, session::shownText(content), p.offsets);
  });
  found.agents.assign(agents.begin(), agents.end());
  if (!walked) return fail(walked.error());
  // matched is read before the hits are taken from Results.
  found.matched = results.matched();
  found.hits = results.take();

  std::vector<std::string> objects;
  for (const Hit& h : found.hits) objects.push_back(h.commit);
  // One store call covers all hit commits; a commit it lists gets onBranch false.
  auto off = st.offBranch(objects);
  if (!off) return fail(off.error());
  const std::unordered_set<std::string> gone(off->begin(), off->end());
  for (Hit& h : found.hits) h.onBranch = !gone.contains(h.commit);
  return found;
}

Result<std::vector<WhyCommit>> why(const store::Store& st, const store::BlameRequest& r) {
  auto porcelain = st.blame(r);
  if (!porcelain) return fail(porcelain.error());
  auto blame = parseBlame(*porcelain);
  if (!blame) return fail(blame.error());

  std::vector<WhyCommit> commits;
  std::unordered_map<std::string, std::size_t> at;
  store::NoteFilter which;
  for (auto& c : blame->commits) {
    // A boundary commit did not make the lines it is given: its sessions
    // are no reason for them.
    if (!c.boundary) {
      // Only non-boundary commits are mapped and asked for. Every commit keeps its place in
      // commits, with an empty note until one is read.
      at.emplace(c.commit, commits.size());
      which.objects.push_back(c.commit);
    }
    commits.push_back({std::move(c), {}});
  }
  // With only boundary commits there is nothing to read.
  if (which.objects.empty()) return commits;
  auto walked = st.eachNote(which, [&](const std::string& object, const store::Note& note) {
    const auto it = at.find(object);
    // A note for an object that was not asked for is ignored.
    if (it == at.end()) return;
    NoteSessions& n = commits[it->second].note;
    session::NoteContent content = note.content();
    // An error is recorded only when the note yielded no session; a note that yields some sessions
    // keeps them without an error.
    if (content.sessions.empty() && content.problem) n.error = content.problem->message();
    std::vector<session::Session> sessions;
    for (auto& ns : content.sessions) sessions.push_back(std::move(ns.session));
    for (auto& s : sessions) {
      // These four texts are cleared, so they are not returned with the sessions.
      s.Reasoning.clear();
      s.TestOutput.clear();
      s.Feedback.clear();
      s.DiffStat.clear();
    }
    n.sessions = std::move(sessions);
  });
  if (!walked) return fail(walked.error());
  return commits;
}

Result<std::string> pathInRepository(const std::string& base, const std::string& path, const std::string& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The path is joined to base, made absolute and resolved through the parts that exist. The root
  // is resolved the same way, so the two compare like for like. Failures land in ec.
  const fs::path full = fs::weakly_canonical(fs::absolute(fs::path(base) / path, ec), ec);
  const fs::path top = fs::weakly_canonical(fs::path(root), ec);
  const fs::path rel = full.lexically_relative(top);
  // An empty relative path means the two could not be related, for example on different roots. A
  // leading ".." means the path lies outside the root.
  if (ec || rel.empty() || *rel.begin() == "..") return fail("path outside the repository: " + path);
  // "." means the path is the root itself.
  if (rel == ".") return fail(path + " is a directory");
  // The result is relative to the root and uses forward slashes.
  return rel.generic_string();
}

}  // namespace vorl::search
