/*
 * Keeps a commit history, notes, remotes and scripted failures in one shared `data_` block, and
 * serves the `store::Store` calls from it without running git. Every `FakeStore` built on the same
 * `data_` sees and changes the same state, including those from `withContext` and `commit`.
 * History is a single line kept newest first, since `add` inserts at the front, so HEAD is its
 * first entry and ranges are walked from the front. Tests set `failNoteOf`, `syncFailure` and
 * `failEachNote` to make calls fail, and read `contexts`, `configured` and `blamed` to see what
 * was asked.
 */
#include "support/fake_store.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "session/session.hpp"

namespace vorl::test {

namespace {

// Forty hex digits for the n-th commit: digits from its subject, then the
// digits of n, so that no two commits share a name.
std::string nameFor(const std::string& text, std::size_t n) {
  std::string out;
  std::size_t h = std::hash<std::string>{}(text) ^ n;
  while (out.size() < 32) {
    out += "0123456789abcdef"[h & 0xF];
    h = h * 6364136223846793005u + 1442695040888963407u;
  }
  // The last eight digits are n in hex, high digit first, so n = 26 ends the name in 0000001a;
  // names differ for the first 2^32 commits whatever the subjects.
  for (int shift = 28; shift >= 0; shift -= 4) out += "0123456789abcdef"[(n >> shift) & 0xF];
  return out;
}

// The sessions of a note.
std::size_t sessionsIn(const std::string& note) { return session::readNote(note).sessions.size(); }

}  // namespace

std::string FakeStore::add(const std::string& subject) {
  Commit c;
  // The history size before insertion is n, so the first commit gets n = 0 and each later one a
  // new n.
  c.sha = nameFor(subject, data_->history.size());
  c.subject = subject;
  c.diffStat = "f.txt | 1 +\n 1 file changed, 1 insertion(+)";
  c.display = "commit " + c.sha + "\n\n    " + subject + "\n";
  // Inserting at the front keeps the newest commit first, which HEAD in resolve, the ranges in
  // list and range() all rely on.
  data_->history.insert(data_->history.begin(), c);
  return c.sha;
}

void FakeStore::note(const std::string& sha, const std::string& bytes) {
  // A note is stored with exactly one added trailing newline only when it lacks one.
  data_->notes[sha] = bytes.ends_with('\n') ? bytes : bytes + "\n";
}

const FakeStore::Commit* FakeStore::find(const std::string& sha) const {
  for (const auto& c : data_->history) {
    if (c.sha == sha) return &c;
  }
  return nullptr;
}

// The returned store shares `data_`, so its writes show up here; the context pointer is only
// recorded.
std::unique_ptr<store::Store> FakeStore::withContext(const proc::Context* ctx) const {
  data_->contexts.push_back(ctx);
  return std::make_unique<FakeStore>(data_);
}

Result<std::string> FakeStore::resolve(std::string_view revision) const {
  // A leading '-' or an embedded NUL fails with ErrBadRevision, which findCommit passes on
  // unchanged.
  if (revision.starts_with('-') || revision.find('\0') != std::string_view::npos) {
    return fail(Error::wrap("", store::ErrBadRevision, ": " + text::quote(revision)));
  }
  if (revision == "HEAD" && !data_->history.empty()) return data_->history.front().sha;
  std::vector<std::string> found;
  for (const auto& c : data_->history) {
    // Any prefix of four or more characters matches, including the full name.
    if (revision.size() >= 4 && c.sha.starts_with(revision)) found.push_back(c.sha);
  }
  // No match and two or more matches both fail, so an ambiguous prefix is an error.
  if (found.size() != 1) return fail("fake: unknown revision " + std::string(revision));
  return found.front();
}

Result<std::string> FakeStore::findCommit(std::string_view revision) const {
  auto sha = resolve(revision);
  // Unknown or ambiguous revisions become ErrNoCommit quoting the revision; a bad revision error
  // and a found name pass through.
  if (!sha && !sha.error().is(store::ErrBadRevision)) {
    return fail(Error::wrap("", store::ErrNoCommit, " '" + std::string(revision) + "'"));
  }
  return sha;
}

Result<std::optional<store::Note>> FakeStore::read(std::string_view revision) const {
  auto sha = resolve(revision);
  if (!sha) return fail(sha.error());
  if (data_->failNoteOf == *sha) return fail("fake: cannot read the note of " + *sha);
  const auto it = data_->notes.find(*sha);
  // A commit with no note gives an empty optional rather than an error.
  if (it == data_->notes.end()) return std::optional<store::Note>();
  return std::optional<store::Note>(store::Note(it->second));
}

Status FakeStore::write(const std::string& commit, std::string_view note) const {
  if (!find(commit)) return fail("fake: no commit " + commit);
  data_->notes[commit] = std::string(note) + "\n";
  return {};
}

store::Listing FakeStore::list(const store::ListQuery& query) const {
  store::Listing out;
  // The whole history, the history of a commit's parents ("SHA^@", the
  // commits after it here) or the commits newer than one ("SHA..HEAD");
  // other revisions and paths are for git to read.
  auto start = data_->history.begin();
  auto end = data_->history.end();
  // With history [C, B, A], "A..HEAD" stops at A and lists C and B, leaving A itself out.
  if (query.revision.ends_with("..HEAD") && query.paths.empty()) {
    // The commits newer than one: those before it here.
    const std::string before = query.revision.substr(0, query.revision.size() - 6);
    end = std::find_if(data_->history.begin(), data_->history.end(), [&](const Commit& c) { return c.sha == before; });
    if (end == data_->history.end()) {
      out.error = Error("fake: unknown revision " + before);
      return out;
    }
  } else if (query.revision.ends_with("^@") && query.paths.empty()) {
    const std::string after = query.revision.substr(0, query.revision.size() - 2);
    start = std::find_if(data_->history.begin(), data_->history.end(), [&](const Commit& c) { return c.sha == after; });
    if (start == data_->history.end()) {
      out.error = Error("fake: unknown revision " + after);
      return out;
    }
    // Stepping past the named commit starts at its parent, so "B^@" in [C, B, A] lists only A.
    ++start;
  } else if (!query.revision.empty() || !query.paths.empty()) {
    out.error = Error("fake: no revisions or paths");
    return out;
  }
  for (auto it0 = start; it0 != end; ++it0) {
    const Commit& c = *it0;
    // The limit counts rows already kept, so commits dropped by notedOnly don't use it up; zero or
    // less means no limit.
    if (query.limit > 0 && out.rows.size() == static_cast<std::size_t>(query.limit)) break;
    // The rows gathered so far are still returned along with the error.
    if (data_->failNoteOf == c.sha) {
      out.error = Error("fake: cannot read the note of " + c.sha);
      break;
    }
    store::Row row;
    row.SHA = c.sha;
    row.ShortSHA = c.sha.substr(0, 7);
    row.Author = c.author;
    row.Timestamp = c.timestamp;
    row.Subject = c.subject;
    const auto it = data_->notes.find(c.sha);
    // `keep` is consulted only for commits that have a note, and can hide it.
    row.HasNote = it != data_->notes.end() && (!query.keep || query.keep(c.sha));
    if (query.notedOnly && !row.HasNote) continue;
    if (row.HasNote && query.promptBytes > 0) {
      const session::NoteSummary summary = session::summarize(it->second, query.promptBytes);
      row.Prompt = summary.promptStart;
      row.Sessions = summary.sessions;
      row.Agents = summary.agents;
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

store::CommitFacts FakeStore::facts(const std::string& commit) const {
  const Commit* c = find(commit);
  // An unknown commit gives default facts, not an error.
  if (c == nullptr) return {};
  return {c->subject, c->author, c->diffStat};
}

Result<std::string> FakeStore::show(std::string_view revision) const {
  auto sha = resolve(revision);
  if (!sha) return fail(sha.error());
  const Commit* c = find(*sha);
  if (c == nullptr || c->display.empty()) return fail("fake: cannot show " + std::string(revision));
  return c->display;
}

Result<std::string> FakeStore::commit(const store::CommitRequest& request) const {
  // A temporary store on the same `data_` puts the commit into the shared history; only the
  // message is used.
  return FakeStore(data_).add(request.message);
}

Result<bool> FakeStore::update(const std::string& commit, const store::NoteChange& change) const {
  if (!find(commit)) return fail("fake: no commit " + commit);
  std::optional<std::string> current;
  if (auto it = data_->notes.find(commit); it != data_->notes.end()) current = it->second;
  // `change` receives the current note or nothing; an error aborts, and nothing means leave the
  // note alone.
  auto wanted = change(current);
  if (!wanted) return fail(wanted.error());
  if (!*wanted) return false;
  std::string stored = **wanted;
  // Normalising before comparing means a wanted "x" against a stored "x\n" counts as no change.
  if (!stored.ends_with('\n')) stored += '\n';
  if (stored == current) return false;
  data_->notes[commit] = std::move(stored);
  return true;
}

Result<std::size_t> FakeStore::updateMany(const std::vector<std::string>& commits, const store::NotesChange& change,
                                          std::string_view) const {
  std::size_t changed = 0;
  for (const auto& c : commits) {
    // The first failure returns its error; updates already made to earlier commits stay.
    auto done = update(c, [&](const std::optional<std::string>& note) { return change(c, note); });
    if (!done) return fail(done.error());
    changed += *done ? 1 : 0;
  }
  return changed;
}

Result<std::vector<std::optional<store::Note>>> FakeStore::readMany(const std::vector<std::string>& commits) const {
  std::vector<std::optional<store::Note>> out;
  for (const auto& c : commits) {
    auto note = read(c);
    if (!note) return fail(note.error());
    out.push_back(std::move(*note));
  }
  return out;
}

Result<std::vector<store::RangeCommit>> FakeStore::range(std::string_view range) const {
  const std::size_t dots = range.find("..");
  if (dots == std::string_view::npos) return fail("fake: not a range: " + std::string(range));
  auto from = resolve(range.substr(0, dots));
  auto to = resolve(range.substr(dots + 2));
  if (!from) return fail(from.error());
  if (!to) return fail(to.error());
  // The history is one line, newest first.
  std::vector<store::RangeCommit> out;
  // From the front, commits start counting at `to` and stop before `from`; inserting each at the
  // front gives oldest first, so [D, C, B, A] with "A..C" yields B, C, and a `to` older than
  // `from` yields nothing.
  bool in = false;
  for (const auto& c : data_->history) {
    if (c.sha == *from) break;
    in = in || c.sha == *to;
    if (in) out.insert(out.begin(), store::RangeCommit{c.sha, c.subject});
  }
  return out;
}

Result<store::Pairing> FakeStore::pair(std::string_view from, std::string_view to) const {
  auto a = range(from);
  auto b = range(to);
  if (!a) return fail(a.error());
  if (!b) return fail(b.error());
  store::Pairing p;
  std::vector<bool> taken(b->size(), false);
  for (const auto& c : *a) {
    // Commits from range() come from the history, so find succeeds here.
    const std::string& id = find(c.SHA)->patchId;
    bool paired = false;
    // An empty patch id never pairs, and each commit of the second range pairs with at most one
    // commit, the first untaken match in its order.
    for (std::size_t i = 0; i < b->size() && !paired && !id.empty(); ++i) {
      if (!taken[i] && find((*b)[i].SHA)->patchId == id) {
        taken[i] = paired = true;
        p.pairs.emplace_back(c.SHA, (*b)[i].SHA);
      }
    }
    if (!paired) p.unpaired.push_back(c.SHA);
  }
  return p;
}

Result<store::SyncReport> FakeStore::sync(const store::SyncRequest& request) const {
  // The scripted failure comes before the check that the remote is listed.
  if (data_->syncFailure) return fail(*data_->syncFailure);
  if (std::find(data_->remotes.begin(), data_->remotes.end(), request.remote) == data_->remotes.end()) {
    return fail("fetch from " + request.remote + " failed: no such remote");
  }
  auto& remote = data_->remoteNotes[request.remote];
  store::SyncReport report;
  std::map<std::string, std::string> joined = data_->notes;
  for (const auto& [commit, theirs] : remote) {
    auto it = joined.find(commit);
    if (it == joined.end()) {
      // A note only the remote has is copied and all its sessions count as received.
      joined[commit] = theirs;
      report.received += sessionsIn(theirs);
      continue;
    }
    session::NoteUnion u = session::unionNoteTexts(it->second, theirs);
    report.received += u.received;
    report.sent += u.sent;
    if (!u.local && !u.remote) ++report.merged;
    // A read error on either side, the remote's first, is recorded in `kept` with its commit.
    if (u.remoteError || u.localError)
      report.kept.emplace_back(commit, (u.remoteError ? u.remoteError : u.localError)->message());
    it->second = std::move(u.text);
  }
  for (const auto& [commit, ours] : data_->notes) {
    if (!remote.contains(commit)) {
      // A note only held locally counts all its sessions as sent.
      report.sent += sessionsIn(ours);
    }
  }
  // Local notes always become the union; the remote copy changes only on push, and `pushed` is
  // true only if it actually differed.
  data_->notes = joined;
  if (request.push) {
    report.pushed = remote != joined;
    remote = joined;
  } else {
    // Without a push nothing leaves, so the sent count is reset.
    report.sent = 0;
  }
  return report;
}

Result<store::Configured> FakeStore::configure(const std::string& remote) const {
  data_->configured.push_back(remote);
  store::Configured c;
  c.remoteExists = std::find(data_->remotes.begin(), data_->remotes.end(), remote) != data_->remotes.end();
  c.refspec = "+refs/notes/sessions*:refs/vorl/remotes/" + remote + "/sessions*";
  for (const store::OverwritingRefspec& r : data_->overwriting) {
    (r.scope == "local" ? c.fixed : c.elsewhere).push_back(r);
  }
  // Refspecs with scope "local" are reported as fixed and then dropped, so later calls and
  // overwritingRefspecs no longer see them; other scopes stay and are reported as elsewhere.
  std::erase_if(data_->overwriting, [](const store::OverwritingRefspec& r) { return r.scope == "local"; });
  return c;
}

Result<std::vector<store::OverwritingRefspec>> FakeStore::overwritingRefspecs() const { return data_->overwriting; }

Status FakeStore::eachNote(const store::NoteFilter& filter, const store::NoteVisitor& visit) const {
  std::optional<std::vector<std::string>> limit;
  if (!filter.range.empty() || !filter.paths.empty()) {
    // Range "A..B" with paths x and y looks up "A..B -- x y" in `commitsOf`; a missing key fails
    // before any note is visited.
    const std::string key = filter.range + " -- " + text::join(filter.paths, " ");
    const auto it = data_->commitsOf.find(key);
    if (it == data_->commitsOf.end()) return fail("fake: no commits for " + key);
    limit = it->second;
  }
  // Notes are visited in map order, sorted by name, after both the object list and the range limit
  // are applied.
  for (const auto& [sha, bytes] : data_->notes) {
    if (!filter.objects.empty() &&
        std::find(filter.objects.begin(), filter.objects.end(), sha) == filter.objects.end()) {
      continue;
    }
    if (limit && std::find(limit->begin(), limit->end(), sha) == limit->end()) continue;
    visit(sha, store::Note(bytes));
  }
  // The scripted failure comes after the visits, so the visitor has still seen every matching
  // note.
  if (data_->failEachNote) return fail(*data_->failEachNote);
  return {};
}

Result<std::vector<std::string>> FakeStore::offBranch(const std::vector<std::string>& objects) const {
  std::vector<std::string> out;
  for (const auto& o : objects) {
    // Input order and duplicates are kept.
    if (std::find(data_->offBranch.begin(), data_->offBranch.end(), o) != data_->offBranch.end()) out.push_back(o);
  }
  return out;
}

Result<std::int64_t> FakeStore::date(std::string_view text) const {
  // Scripted dates win; otherwise only plain digits parse, so "1700" gives 1700 and a sign or any
  // other character fails.
  if (const auto it = data_->dates.find(std::string(text)); it != data_->dates.end()) return it->second;
  std::int64_t v = 0;
  if (text.empty()) return fail("fake: no date");
  for (const char c : text) {
    if (c < '0' || c > '9') return fail("fake: cannot read the date " + std::string(text));
    v = v * 10 + (c - '0');
  }
  return v;
}

Result<std::string> FakeStore::blame(const store::BlameRequest& request) const {
  // The request is recorded even when no blame is found.
  data_->blamed.push_back(request);
  // The key is "revision:path", so an empty revision looks up ":path".
  const auto it = data_->blames.find(request.revision + ":" + request.path);
  if (it == data_->blames.end()) {
    return fail("no file " + request.path + (request.revision.empty() ? "" : " in " + request.revision));
  }
  return it->second;
}

}  // namespace vorl::test
