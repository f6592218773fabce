#include "store/git_store.hpp"

#include <filesystem>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <map>
#include <unordered_set>
#include <utility>

#include "common/text.hpp"
#include "gitutil/notes_tree.hpp"
#include "gitutil/patch_id.hpp"
#include "gitutil/sync.hpp"

namespace vorl::store {
namespace {

// A revision goes to git as an argument of its own; one that begins with a
// dash would be read as an option (`--output=<file>` writes a file), and a
// NUL byte would cut the argument short. Notes and addresses come from other
// people's repositories and from web pages, so neither reaches git.
Result<std::string> checked(std::string_view revision) {
  if (revision.starts_with('-') || revision.find('\0') != std::string_view::npos) {
    return fail(Error::wrap("", ErrBadRevision, ": " + text::quote(revision)));
  }
  return std::string(revision);
}

}  // namespace

std::vector<session::Session> Note::sessions() const {
  session::NoteContent note = content();
  std::vector<session::Session> out;
  out.reserve(note.sessions.size());
  for (auto& n : note.sessions) out.push_back(std::move(n.session));
  return out;
}

std::unique_ptr<Store> GitStore::withContext(const proc::Context* ctx) const {
  gitutil::Repo repo = repo_;
  repo.ctx = ctx;
  return std::make_unique<GitStore>(std::move(repo), lookup_);
}

Result<std::string> GitStore::resolve(std::string_view revision) const {
  auto rev = checked(revision);
  if (!rev) return fail(rev.error());
  return repo_.Resolve(*rev);
}

Result<std::optional<Note>> GitStore::read(std::string_view revision) const {
  auto rev = checked(revision);
  if (!rev) return fail(rev.error());
  auto note = repo_.ShowNote(*rev);
  if (!note) {
    if (note.error().is(gitutil::ErrNoNote)) return std::optional<Note>();
    return fail(note.error());
  }
  return std::optional<Note>(Note(std::move(*note)));
}

Status GitStore::write(const std::string& commit, std::string_view note) const {
  auto rev = checked(commit);
  if (!rev) return fail(rev.error());
  return repo_.AddNote(*rev, note);
}

Error GitStore::revisionError(std::string_view revision, const Error& cause) const {
  // A range names no commits when one of its ends names none; an end left
  // out is HEAD.
  std::vector<std::string_view> ends;
  const std::size_t three = revision.find("...");
  const std::size_t two = revision.find("..");
  if (three != std::string_view::npos) {
    ends = {revision.substr(0, three), revision.substr(three + 3)};
  } else if (two != std::string_view::npos) {
    ends = {revision.substr(0, two), revision.substr(two + 2)};
  } else {
    ends = {revision};
  }
  for (std::string_view end : ends) {
    if (end.empty()) continue;
    auto named = repo_.launch({"rev-parse", "-q", "--verify", std::string(end) + "^{commit}"});
    if (!named || named->ok()) continue;
    if (ends.size() > 1) return Error("no such range '" + std::string(revision) + "'");
    return Error::wrap("", ErrNoCommit, " '" + std::string(revision) + "'");
  }
  return cause;
}

Result<std::string> GitStore::findCommit(std::string_view revision) const {
  auto sha = resolve(revision);
  if (!sha && !sha.error().is(ErrBadRevision) && !sha.error().is(gitutil::ErrGitNotFound)) {
    return fail(revisionError(revision, sha.error()));
  }
  return sha;
}

namespace {

// Reads the start of each note's prompt and its number of sessions as git
// streams the notes past (a gitutil::NoteSink), so that no note is held
// whole; the answers by the note's index.
class PromptReader {
 public:
  explicit PromptReader(std::size_t bytes) : bytes_(bytes) {}

  // Each note is gathered as git streams it past and read for what a row
  // shows; one note is held at a time.
  gitutil::NoteSink sink() {
    if (bytes_ == 0) return nullptr;
    return [this](std::size_t i, std::string_view piece, bool last) {
      gathered_ += piece;
      if (!last) return;
      if (prompts_.size() <= i) prompts_.resize(i + 1);
      if (counts_.size() <= i) counts_.resize(i + 1);
      session::NoteSummary summary = session::summarize(gathered_, bytes_);
      if (agents_.size() <= i) agents_.resize(i + 1);
      prompts_[i] = std::move(summary.promptStart);
      counts_[i] = summary.sessions;
      agents_[i] = std::move(summary.agents);
      gathered_.clear();
      if (gathered_.capacity() > (std::size_t{1} << 20)) gathered_.shrink_to_fit();
    };
  }

  void fill(std::size_t i, Row& row) {
    if (i < prompts_.size()) row.Prompt = std::move(prompts_[i]);
    if (i < counts_.size()) row.Sessions = counts_[i];
    if (i < agents_.size()) row.Agents = std::move(agents_[i]);
  }

  // A row whose note was read on its own.
  void fill(Row& row, const std::string& note) const {
    if (bytes_ == 0) return;
    session::NoteSummary summary = session::summarize(note, bytes_);
    row.Prompt = std::move(summary.promptStart);
    row.Sessions = summary.sessions;
    row.Agents = std::move(summary.agents);
  }

 private:
  std::size_t bytes_;
  std::string gathered_;
  std::vector<std::string> prompts_;
  std::vector<std::size_t> counts_;
  std::vector<std::vector<std::string>> agents_;
};

}  // namespace

Listing GitStore::list(const ListQuery& query) const {
  if (!query.revision.empty()) {
    if (auto rev = checked(query.revision); !rev) return Listing{{}, rev.error()};
  }
  if (!query.notedOnly || query.limit <= 0) {
    Listing out = listLooked(query);
    if (query.notedOnly) std::erase_if(out.rows, [](const Row& r) { return !r.HasNote; });
    return out;
  }
  // The newest `limit` commits first, in the runs of a listing of them: when
  // each has a note (the usual case) or the history is no longer, that is
  // the answer, and no longer history is walked.
  Listing first = listLooked(query);
  if (first.error || first.rows.size() < static_cast<std::size_t>(query.limit) ||
      std::all_of(first.rows.begin(), first.rows.end(), [](const Row& r) { return r.HasNote; })) {
    std::erase_if(first.rows, [](const Row& r) { return !r.HasNote; });
    return first;
  }
  return listNoted(query);
}

Listing GitStore::listLooked(const ListQuery& query) const {
  Listing out;
  // With prompts wanted, each note is checked as git streams it past,
  // keeping only the start of its prompt, so no note is held whole.
  PromptReader prompts(query.promptBytes);
  const gitutil::LogQuery history{query.limit, query.revision, query.paths};
  auto listing = repo_.logWithNotes(history, lookup_, prompts.sink());
  if (!listing) {
    // A branch without commits has an empty history, not a broken one.
    if (!query.revision.empty()) {
      out.error = revisionError(query.revision, listing.error());
    } else if (!repo_.HeadUnborn()) {
      out.error = listing.error();
    }
    return out;
  }
  out.rows = std::move(listing->entries);
  const auto& states = listing->states;

  // The batched answers are trusted up to the first commit whose answer is
  // not certain; from there on (from the first commit when the batched
  // lookup failed), each commit is asked on its own, so that a failure
  // comes after the same rows as it would one commit at a time.
  bool certain = true;
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    Row& row = out.rows[i];
    certain = certain && i < states.size() && states[i] != gitutil::NoteState::Unknown;
    if (certain) {
      row.HasNote = states[i] == gitutil::NoteState::Present;
      prompts.fill(i, row);
    } else {
      auto note = repo_.ShowNote(row.SHA);
      if (note) {
        row.HasNote = true;
        prompts.fill(row, *note);
      } else if (!note.error().is(gitutil::ErrNoNote)) {
        out.error = note.error();
        out.rows.resize(i);
        return out;
      }
    }
    if (row.HasNote && query.keep && !query.keep(row.SHA)) {
      row.HasNote = false;
      row.Prompt.clear();
      row.Sessions = 0;
      row.Agents.clear();
    }
  }
  return out;
}

Listing GitStore::listNoted(const ListQuery& query) const {
  Listing out;
  // Which commits have notes, and their note objects; then the history,
  // newest first, until enough of them have turned up; then those notes.
  auto listed = repo_.NotesList();
  if (!listed) {
    out.error = listed.error();
    return out;
  }
  std::unordered_map<std::string, std::string> noteOf;
  noteOf.reserve(listed->size());
  for (auto& n : *listed) {
    if (!query.keep || query.keep(n.object)) noteOf.emplace(std::move(n.object), std::move(n.note));
  }
  std::vector<std::string> notes;
  const auto want = static_cast<std::size_t>(query.limit);
  if (!noteOf.empty()) {
    auto walked = repo_.LogWalk({0, query.revision, query.paths}, [&](gitutil::LogEntry&& e) {
      const auto it = noteOf.find(e.SHA);
      if (it == noteOf.end()) return true;
      notes.push_back(it->second);
      out.rows.push_back(std::move(e));
      return out.rows.size() < want;
    });
    if (!walked) {
      out.error = query.revision.empty() ? walked.error() : revisionError(query.revision, walked.error());
      out.rows.clear();
      return out;
    }
  }
  // The notes are read even when no prompt is wanted, so that a note whose
  // object is damaged fails here as it does in a listing of every commit.
  PromptReader prompts(query.promptBytes);
  std::vector<gitutil::NoteState> states;
  if (!notes.empty()) {
    gitutil::NoteSink sink = prompts.sink();
    if (!sink) sink = [](std::size_t, std::string_view, bool) {};
    if (auto read = repo_.NoteContents(notes, sink)) states = std::move(*read);
  }
  for (std::size_t i = 0; i < out.rows.size(); ++i) {
    Row& row = out.rows[i];
    row.HasNote = true;
    if (i < states.size() && states[i] == gitutil::NoteState::Present) {
      prompts.fill(i, row);
      continue;
    }
    // Not read in the batch (a note that is not a readable blob, or a
    // batch that failed): asked on its own, as a listing does.
    auto note = repo_.ShowNote(row.SHA);
    if (note) {
      prompts.fill(row, *note);
    } else if (note.error().is(gitutil::ErrNoNote)) {
      row.HasNote = false;  // listed, but git finds no note: dropped below
    } else {
      out.error = note.error();
      out.rows.resize(i);
      break;
    }
  }
  std::erase_if(out.rows, [](const Row& r) { return !r.HasNote; });
  return out;
}

CommitFacts GitStore::facts(const std::string& commit) const {
  if (!checked(commit)) return {};
  auto f = repo_.Facts(commit);
  return {std::move(f.subject), std::move(f.author), std::move(f.diffStat)};
}

Result<std::string> GitStore::show(std::string_view revision) const {
  auto rev = checked(revision);
  if (!rev) return fail(rev.error());
  return repo_.Show(*rev);
}

Status GitStore::showEach(std::string_view revision, const std::function<void(std::string_view)>& take) const {
  auto rev = checked(revision);
  if (!rev) return fail(rev.error());
  const std::vector<std::string> args = {"show", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/", *rev};
  proc::Options opts = repo_.options();
  opts.onOut = take;
  auto outcome = proc::run("git", repo_.argv(args), opts);
  if (!outcome || !outcome->ok()) return fail(gitutil::gitFailure("git " + text::join(args, " "), outcome));
  return {};
}

Result<std::string> GitStore::showColored(std::string_view revision) const {
  auto rev = checked(revision);
  if (!rev) return fail(rev.error());
  return repo_.run({"show", "--color=always", *rev});
}

std::string GitStore::pager() const {
  // git's own choice: GIT_PAGER, core.pager, PAGER, else its default.
  auto out = repo_.run({"var", "GIT_PAGER"});
  if (!out) return {};
  std::string pager(text::trimSpace(*out));
  if (pager == "cat") return {};
  return pager;
}

Result<std::string> GitStore::commit(const CommitRequest& request) const {
  return repo_.Commit(request.message, request.all, request.allowEmpty, request.paths, request.onErr);
}

Result<bool> GitStore::update(const std::string& commit, const NoteChange& change) const {
  auto rev = checked(commit);
  if (!rev) return fail(rev.error());
  return repo_.UpdateNote(*rev, change);
}

Result<std::size_t> GitStore::updateMany(const std::vector<std::string>& commits, const NotesChange& change,
                                         std::string_view why) const {
  for (const auto& c : commits) {
    if (auto rev = checked(c); !rev) return fail(rev.error());
  }
  return gitutil::updateNotes(repo_, commits, change, std::string(why));
}

Result<std::vector<std::optional<Note>>> GitStore::readMany(const std::vector<std::string>& commits) const {
  auto notes = gitutil::currentNotes(repo_);
  if (!notes) return fail(notes.error());
  auto tree = gitutil::readNotesTree(repo_, *notes);
  if (!tree) return fail(tree.error());
  std::vector<std::string> blobs;
  for (const auto& c : commits) {
    if (auto it = tree->find(c); it != tree->end()) blobs.push_back(it->second.blob);
  }
  auto texts = gitutil::readBlobs(repo_, blobs);
  if (!texts) return fail(texts.error());
  std::vector<std::optional<Note>> out;
  out.reserve(commits.size());
  std::size_t next = 0;
  for (const auto& c : commits) {
    if (tree->contains(c)) {
      out.emplace_back(Note(std::move((*texts)[next++])));
    } else {
      out.emplace_back();
    }
  }
  return out;
}

Result<std::vector<RangeCommit>> GitStore::range(std::string_view range) const {
  auto rev = checked(range);
  if (!rev) return fail(rev.error());
  auto out = repo_.run({"log", "--reverse", "--format=%H%x1f%s", *rev, "--"});
  if (!out) return fail(revisionError(*rev, out.error()));
  std::vector<RangeCommit> commits;
  std::string_view rest = *out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t sep = line.find('\x1f');
    if (sep == std::string_view::npos) continue;
    commits.push_back(RangeCommit{std::string(line.substr(0, sep)), std::string(line.substr(sep + 1))});
  }
  return commits;
}

Result<Pairing> GitStore::pair(std::string_view from, std::string_view to) const {
  std::vector<std::string> commits[2];
  std::map<std::string, std::string> ids;
  const std::string_view ranges[2] = {from, to};
  for (int side = 0; side < 2; ++side) {
    auto listed = range(ranges[side]);
    if (!listed) return fail(listed.error());
    for (auto& c : *listed) commits[side].push_back(std::move(c.SHA));
    // Every patch in git's own form, whatever the configuration says of
    // colour, prefixes and external diff programs.
    auto patches =
        repo_.run({"log", "-p", "--no-merges", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/",
                   "--dst-prefix=b/", "--format=commit %H", std::string(ranges[side]), "--"});
    if (!patches) return fail(patches.error());
    auto read = repo_.launch({"patch-id", "--stable"}, std::move(*patches));
    if (!read || !read->ok()) return fail(gitutil::gitFailure("git patch-id", read));
    ids.merge(gitutil::readPatchIds(read->out));
  }
  gitutil::Pairing p = gitutil::pairByPatchId(commits[0], commits[1], ids);
  return Pairing{std::move(p.pairs), std::move(p.unpaired)};
}

namespace {

// How notes are joined, counted and cleaned when they are shared.
gitutil::SyncHooks sharingHooks() {
  gitutil::SyncHooks hooks;
  hooks.join = [](const std::string& local, const std::string& remote) {
    session::NoteUnion u = session::unionNoteTexts(local, remote);
    // Text beside the sessions, and a value that does not decode, is joined
    // line by line like any text: nothing is kept back.
    return gitutil::NoteJoin{std::move(u.text), u.local, u.remote, u.received, u.sent, std::nullopt};
  };
  hooks.count = [](const std::string& note) {
    return gitutil::NoteCount{session::summarize(note, 0).sessions, std::nullopt};
  };
  // A note that records removals may still hold the bytes of a session it
  // removed (as an older version's union leaves it); written again, it
  // holds none.
  hooks.clean = [](const std::string& note) -> std::optional<std::string> {
    if (note.find(session::kRemovalMark) == std::string::npos) return std::nullopt;
    std::string out = session::writeNote(session::readNote(note)) + "\n";
    if (out == note) return std::nullopt;
    return out;
  };
  return hooks;
}

}  // namespace

Result<PurgeReport> GitStore::purge(const std::string& remote) const {
  const gitutil::SyncHooks hooks = sharingHooks();
  auto done = gitutil::purgeNotes(repo_, {.remote = remote, .push = true}, hooks);
  if (!done) return fail(done.error());
  return PurgeReport{done->notes, done->cleaned, std::move(done->before), std::move(done->after), done->nothing};
}

Result<SyncReport> GitStore::sync(const SyncRequest& request) const {
  const gitutil::SyncHooks hooks = sharingHooks();
  auto done = gitutil::syncNotes(repo_, {.remote = request.remote, .push = request.push}, hooks);
  if (!done) return fail(done.error());
  SyncReport report{done->received, done->sent, done->merged, done->pushed, {}};
  for (auto& [object, why] : done->problems) report.kept.emplace_back(object, why.message());
  return report;
}

namespace {

OverwritingRefspec fromGit(gitutil::OverwritingRefspec&& r) {
  return OverwritingRefspec{std::move(r.remote), std::move(r.refspec), std::move(r.file),
                            std::move(r.scope),  std::move(r.source),  r.pattern};
}

// This program's own file, for the hook that runs it; its name alone (found
// on the search path) when the system cannot tell.
std::string thisProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec || self.empty() ? std::string("vorl") : self.string();
}

}  // namespace

Result<Configured> GitStore::configure(const std::string& remote) const {
  auto setup = repo_.ConfigureNotes(remote, thisProgram());
  if (!setup) return fail(setup.error());
  Configured c{setup->remoteExists, std::move(setup->refspec), {}, {}};
  for (auto& r : setup->fixed) c.fixed.push_back(fromGit(std::move(r)));
  for (auto& r : setup->elsewhere) c.elsewhere.push_back(fromGit(std::move(r)));
  return c;
}

Result<std::vector<OverwritingRefspec>> GitStore::overwritingRefspecs() const {
  auto found = repo_.OverwritingRefspecs();
  if (!found) return fail(found.error());
  std::vector<OverwritingRefspec> out;
  for (auto& r : *found) out.push_back(fromGit(std::move(r)));
  return out;
}

bool GitStore::redacts() const { return repo_.ConfigBool("vorl.redact").value_or(true); }

Result<NotesSetupState> GitStore::setupState(const std::string& remote) const {
  NotesSetupState state;
  auto hooks = repo_.run({"rev-parse", "--path-format=absolute", "--git-path", "hooks"});
  if (!hooks) return fail(hooks.error());
  state.hookPath = std::string(text::trimSpace(*hooks)) + "/post-rewrite";
  if (std::ifstream in(state.hookPath, std::ios::binary); in) {
    const std::string hook{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    state.hook = gitutil::isPostRewriteHook(hook);
  }
  state.refspec = gitutil::trackingRefspec(remote);
  auto remotes = repo_.run({"remote"});
  if (!remotes) return fail(remotes.error());
  std::string_view rest = *remotes;
  while (!rest.empty() && !state.remoteExists) {
    const std::size_t nl = rest.find('\n');
    state.remoteExists = rest.substr(0, nl) == remote;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  if (!state.remoteExists) return state;
  auto fetch = repo_.launch({"config", "--get-all", "remote." + remote + ".fetch"});
  rest = fetch && fetch->ok() ? std::string_view(fetch->out) : std::string_view();
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    state.refspecSet = state.refspecSet || text::trimSpace(rest.substr(0, nl)) == state.refspec;
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  auto tracked = repo_.launch({"rev-parse", "-q", "--verify", gitutil::trackingRef(remote) + "^{commit}"});
  state.fetched = tracked && tracked->ok();
  return state;
}

Result<NotesDivergence> GitStore::divergence(const std::string& remote) const {
  auto local = gitutil::currentNotes(repo_);
  if (!local) return fail(local.error());
  std::string theirs;
  auto tracked = repo_.launch({"rev-parse", "-q", "--verify", gitutil::trackingRef(remote) + "^{commit}"});
  if (tracked && tracked->ok()) theirs = std::string(text::trimSpace(tracked->out));
  NotesDivergence d;
  if (*local == theirs) return d;
  auto deltas = gitutil::diffNotes(repo_, *local, theirs);
  if (!deltas) return fail(deltas.error());
  // Each note that differs, read once a side: a note only one side has
  // counts whole, one both have counts what their union takes from each.
  std::vector<std::string> blobs;
  for (const gitutil::NotesDelta& n : *deltas) {
    if (n.a) blobs.push_back(n.a->blob);
    if (n.b) blobs.push_back(n.b->blob);
  }
  auto texts = gitutil::readBlobs(repo_, blobs);
  if (!texts) return fail(texts.error());
  std::size_t next = 0;
  for (const gitutil::NotesDelta& n : *deltas) {
    const std::string empty;
    const std::string& ours = n.a ? (*texts)[next++] : empty;
    const std::string& other = n.b ? (*texts)[next++] : empty;
    const session::NoteUnion u = session::unionNoteTexts(ours, other);
    d.ahead += u.sent;
    d.behind += u.received;
  }
  return d;
}

std::string GitStore::identity() const {
  // "Name <email> 1766000000 +0100": the name and address without the time.
  auto out = repo_.run({"var", "GIT_COMMITTER_IDENT"});
  if (!out) return {};
  std::string_view id = text::trimSpace(*out);
  const std::size_t close = id.rfind('>');
  return std::string(close == std::string_view::npos ? id : id.substr(0, close + 1));
}

Result<std::unique_ptr<Store>> open(const std::string& dir) {
  auto repo = gitutil::Open(dir);
  if (!repo) return fail(repo.error());
  return std::unique_ptr<Store>(std::make_unique<GitStore>(std::move(*repo)));
}

}  // namespace vorl::store

namespace vorl::store {
namespace {

// The names one per line, as git reads them with --stdin.
std::string lines(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    out += n;
    out += '\n';
  }
  return out;
}

// The lines of `out` (git's lists of commit names).
std::vector<std::string> names(std::string_view out) {
  std::vector<std::string> names;
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

// Runs git with `input` on its standard input; its standard output whole.
Result<std::string> runWith(const gitutil::Repo& repo, const std::vector<std::string>& args, std::string input) {
  auto outcome = repo.launch(args, std::move(input));
  if (!outcome || !outcome->ok()) return fail(gitutil::gitFailure("git " + text::join(args, " "), outcome));
  return std::move(outcome->out);
}

}  // namespace

Status GitStore::eachNote(const NoteFilter& filter, const NoteVisitor& visit) const {
  auto listed = repo_.NotesList();
  if (!listed) return fail(listed.error());
  if (!filter.objects.empty()) {
    const std::unordered_set<std::string> wanted(filter.objects.begin(), filter.objects.end());
    std::erase_if(*listed, [&](const gitutil::ListedNote& n) { return !wanted.contains(n.object); });
  }
  // A range is read even when no note is listed, so that one that names no
  // commits is reported as such.
  if (!filter.range.empty() || (!listed->empty() && !filter.paths.empty())) {
    // The commits of the range (touching the paths), or, without a range,
    // those of the noted commits that touch the paths.
    Result<std::string> commits = std::string();
    if (!filter.range.empty()) {
      auto range = checked(filter.range);
      if (!range) return fail(range.error());
      std::vector<std::string> args = {"rev-list", *range, "--"};
      args.insert(args.end(), filter.paths.begin(), filter.paths.end());
      commits = repo_.run(args);
      if (!commits) return fail(revisionError(*range, commits.error()));
    } else {
      std::vector<std::string> args = {"rev-list", "--no-walk=unsorted", "--ignore-missing", "--stdin", "--"};
      args.insert(args.end(), filter.paths.begin(), filter.paths.end());
      std::string input;
      for (const auto& n : *listed) input += n.object + "\n";
      commits = runWith(repo_, args, std::move(input));
    }
    if (!commits) return fail(commits.error());
    const std::vector<std::string> in = names(*commits);
    const std::unordered_set<std::string> inRange(in.begin(), in.end());
    std::erase_if(*listed, [&](const gitutil::ListedNote& n) { return !inRange.contains(n.object); });
  }
  if (listed->empty()) return {};

  // One note at a time, as git streams them.
  std::vector<std::string> notes;
  notes.reserve(listed->size());
  for (const auto& n : *listed) notes.push_back(n.note);
  std::string bytes;
  auto states = repo_.NoteContents(notes, [&](std::size_t i, std::string_view piece, bool last) {
    bytes += piece;
    if (!last) return;
    visit((*listed)[i].object, Note(std::move(bytes)));
    bytes.clear();
  });
  if (!states) return fail(states.error());
  // A note object git could not hand over as a blob is asked for on its own.
  for (std::size_t i = 0; i < states->size(); ++i) {
    if ((*states)[i] != gitutil::NoteState::Unknown) continue;
    auto note = repo_.ShowNote((*listed)[i].object);
    if (!note) {
      if (note.error().is(gitutil::ErrNoNote)) continue;
      return fail(note.error());
    }
    visit((*listed)[i].object, Note(std::move(*note)));
  }
  return {};
}

Result<std::vector<std::string>> GitStore::offBranch(const std::vector<std::string>& objects) const {
  if (objects.empty()) return std::vector<std::string>();
  // The commits among them that the repository holds, and those of these
  // that nothing reaches; what is neither is not on a branch either.
  auto held = runWith(repo_, {"rev-list", "--no-walk=unsorted", "--ignore-missing", "--stdin"}, lines(objects));
  if (!held) return fail(held.error());
  auto unreached =
      runWith(repo_, {"rev-list", "--ignore-missing", "--not", "--branches", "--tags", "--remotes", "HEAD", "--stdin"},
              lines(objects));
  if (!unreached) return fail(unreached.error());
  const std::vector<std::string> heldList = names(*held), unreachedList = names(*unreached);
  const std::unordered_set<std::string> commits(heldList.begin(), heldList.end());
  const std::unordered_set<std::string> gone(unreachedList.begin(), unreachedList.end());
  std::vector<std::string> out;
  for (const auto& o : objects) {
    if (!commits.contains(o) || gone.contains(o)) out.push_back(o);
  }
  return out;
}

Result<std::int64_t> GitStore::date(std::string_view text) const {
  // git rev-parse turns --since into the --max-age of the same instant.
  auto out = repo_.run({"rev-parse", "--since=" + std::string(text)});
  if (!out) return fail(out.error());
  const std::string_view got = text::trimSpace(*out);
  constexpr std::string_view kPrefix = "--max-age=";
  if (got.starts_with(kPrefix)) {
    std::int64_t v = 0;
    const std::string_view digits = got.substr(kPrefix.size());
    bool ok = !digits.empty() && digits.size() <= 18;
    for (const char c : digits) {
      ok = ok && c >= '0' && c <= '9';
      v = v * 10 + (c - '0');
    }
    if (ok) return v;
  }
  return fail("git cannot read the date " + text::quote(text));
}

namespace {

// What blame checks of the file before git reads it: its kind, whether it
// is binary (a NUL byte among its first 8000 bytes, as git judges), and how
// many lines it has.
struct FileFacts {
  std::string type;  // "blob", "tree", or anything else for neither; "" for none
  bool binary = false;
  std::size_t lineFeeds = 0;
  char lastByte = '\n';
  std::size_t seen = 0;

  void add(std::string_view content) {
    if (seen < 8000 && content.substr(0, 8000 - seen).find('\0') != std::string_view::npos) binary = true;
    lineFeeds += static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    if (!content.empty()) lastByte = content.back();
    seen += content.size();
  }
  std::int64_t lines() const { return static_cast<std::int64_t>(lineFeeds + (lastByte != '\n' ? 1 : 0)); }
};

// The file at `path` in the working tree.
FileFacts workingFile(const std::string& path) {
  namespace fs = std::filesystem;
  FileFacts f;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return f;
  if (fs::is_directory(st)) {
    f.type = "tree";
    return f;
  }
  if (!fs::is_regular_file(st)) {
    f.type = "other";
    return f;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    f.type = "other";
    return f;
  }
  f.type = "blob";
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0)
    f.add(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
  return f;
}

}  // namespace

Result<std::string> GitStore::blame(const BlameRequest& request) const {
  // No revision: the file as it is in the working tree, as git blame reads
  // it, with lines not committed yet given to the all-zero commit.
  const bool working = request.revision.empty();
  std::string rev;
  if (!working) {
    auto resolved = findCommit(request.revision);
    if (!resolved) return fail(resolved.error());
    rev = std::move(*resolved);
  }
  const std::string& path = request.path;
  if (path.empty() || path.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
    return fail("not a path: " + text::quote(path));
  }
  FileFacts file;
  if (working) {
    file = workingFile(repo_.Root + "/" + path);
    if (file.type.empty()) return fail("no file " + path);
  } else {
    // The file as the revision holds it, read as it streams past.
    std::string header;
    bool haveHeader = false;
    std::size_t left = 0;
    proc::Options opts = repo_.options(rev + ":" + path + "\n");
    opts.onOut = [&](std::string_view chunk) {
      if (!haveHeader) {
        const std::size_t nl = chunk.find('\n');
        header += chunk.substr(0, nl);
        if (nl == std::string_view::npos) return;
        haveHeader = true;
        chunk.remove_prefix(nl + 1);
        // "<name> <type> <size>"; "<what was asked> missing" holds no size.
        const std::size_t sp = header.rfind(' ');
        for (const char c : std::string_view(header).substr(sp + 1)) {
          if (c < '0' || c > '9') {
            left = 0;
            break;
          }
          left = left * 10 + static_cast<std::size_t>(c - '0');
        }
      }
      const std::string_view content = chunk.substr(0, std::min(left, chunk.size()));
      file.add(content);
      left -= content.size();
    };
    auto outcome = proc::run("git", repo_.argv({"cat-file", "--batch"}), opts);
    if (!outcome && outcome.error().is(proc::ErrNotFound)) return fail(gitutil::ErrGitNotFound);
    if (!outcome || !outcome->ok()) return fail(gitutil::gitFailure("git cat-file --batch", outcome));
    if (header.ends_with(" missing") || header.ends_with(" ambiguous")) {
      return fail("no file " + path + " in " + request.revision);
    }
    const std::size_t sp2 = header.rfind(' '), sp1 = header.rfind(' ', sp2 - 1);
    file.type = sp2 == std::string::npos || sp1 == std::string::npos ? "" : header.substr(sp1 + 1, sp2 - sp1 - 1);
  }

  const std::string in = working ? std::string() : " in " + request.revision;
  if (file.type == "tree") return fail(path + " is a directory" + in);
  if (file.type != "blob") return fail(path + " is not a file" + in);
  if (file.binary) return fail(path + " is a binary file");
  const std::int64_t lines = file.lines();
  for (const std::int64_t line : {request.first, request.last}) {
    if (line > lines) {
      return fail("line " + std::to_string(line) + " is past the end of " + path + " (" + std::to_string(lines) +
                  (lines == 1 ? " line)" : " lines)"));
    }
  }

  std::vector<std::string> args = {"blame", "--porcelain"};
  if (request.first > 0) args.push_back("-L" + std::to_string(request.first) + "," + std::to_string(request.last));
  if (!working) args.push_back(rev);
  args.insert(args.end(), {"--", path});
  auto outcome = repo_.launch(args);
  if (!outcome) return fail(outcome.error());
  if (!outcome->ok()) {
    // A file git does not track has no history to blame; git's reason says so.
    std::string reason = gitutil::failureReason(outcome->err, "");
    if (reason.starts_with("fatal: ")) reason.erase(0, 7);
    if (reason.empty()) reason = outcome->statusText();
    return fail("cannot blame " + path + ": " + reason);
  }
  return unmarkRoots(std::move(outcome->out));
}

namespace {

// The commit named by a head line of blame's porcelain output ("<name>
// <line> <line>[ <lines>]"), or "" for any other line.
std::string_view blameHead(std::string_view line) {
  const std::size_t sp = line.find(' ');
  if (sp != 40 && sp != 64) return {};
  const std::string_view name = line.substr(0, sp);
  return name.find_first_not_of("0123456789abcdef") == std::string_view::npos ? name : std::string_view();
}

}  // namespace

// git's blame marks as "boundary" both a commit whose parents lie outside
// the history at hand (the edge of a shallow clone, where a graft hides
// them) and a root commit, which has no parents at all. A root commit made
// its lines, so its mark is taken away: what stays marked is a commit whose
// lines are older than the history that was read. The commit objects are
// read as stored, where a shallow clone's edge still names its parents.
Result<std::string> GitStore::unmarkRoots(std::string porcelain) const {
  std::vector<std::string_view> marked;
  std::string_view head;
  for (std::string_view rest = porcelain; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (const std::string_view h = blameHead(line); !h.empty()) head = h;
    if (line == "boundary" && !head.empty()) marked.push_back(head);
  }
  if (marked.empty()) return porcelain;

  std::string request;
  for (const std::string_view c : marked) (request += c) += '\n';
  auto objects = repo_.launch({"cat-file", "--batch"}, std::move(request));
  if (!objects || !objects->ok()) return fail(gitutil::gitFailure("git cat-file --batch", objects));
  // Each object comes as "<name> commit <size>", its bytes and a line feed;
  // its headers end at the first empty line.
  std::vector<std::string> roots;
  for (std::string_view rest = objects->out; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) break;
    const std::string_view header = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    std::size_t size = 0;
    for (const char c : header.substr(header.rfind(' ') + 1)) {
      if (c < '0' || c > '9') return fail("git cat-file --batch: unexpected header " + text::quote(header));
      size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    if (size > rest.size()) break;
    const std::string_view object = rest.substr(0, size);
    rest.remove_prefix(std::min(rest.size(), size + 1));
    const std::string_view headers = object.substr(0, object.find("\n\n"));
    if (!headers.starts_with("parent ") && headers.find("\nparent ") == std::string_view::npos) {
      roots.emplace_back(header.substr(0, header.find(' ')));
    }
  }
  if (roots.empty()) return porcelain;

  std::string out;
  out.reserve(porcelain.size());
  head = {};
  for (std::string_view rest = porcelain; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    rest.remove_prefix(line.size());
    const std::string_view bare = line.substr(0, line.find('\n'));
    if (const std::string_view h = blameHead(bare); !h.empty()) head = h;
    if (bare == "boundary" && std::find(roots.begin(), roots.end(), head) != roots.end()) continue;
    out += line;
  }
  return out;
}

}  // namespace vorl::store
