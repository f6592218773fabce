#include "store/git_store.hpp"

#include <utility>

#include "common/text.hpp"
#include "session/note_scan.hpp"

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

Result<std::vector<session::Session>> Note::sessions() const {
  auto s = session::Unmarshal(bytes_);
  if (!s) return fail(s.error());
  return std::vector<session::Session>{std::move(*s)};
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

Listing GitStore::list(const ListQuery& query) const {
  Listing out;
  // With prompts wanted, each note is checked as git streams it past,
  // keeping only the start of its prompt, so no note is held whole.
  std::vector<std::string> prompts;
  std::optional<session::NoteScan> scan;
  gitutil::NoteSink sink;
  if (query.promptBytes > 0) {
    sink = [&](std::size_t i, std::string_view piece, bool last) {
      if (!scan) scan.emplace(query.promptBytes);
      scan->feed(piece);
      if (!last) return;
      if (prompts.size() <= i) prompts.resize(i + 1);
      if (scan->finish()) prompts[i] = scan->promptStart();
      scan.reset();
    };
  }
  auto listing = repo_.logWithNotes(query.limit, lookup_, sink);
  if (!listing) {
    // A branch without commits has an empty history, not a broken one.
    if (!repo_.HeadUnborn()) out.error = listing.error();
    return out;
  }
  auto& entries = listing->entries;
  const auto& states = listing->states;
  prompts.resize(entries.size());
  out.rows.reserve(entries.size());

  // The batched answers are trusted up to the first commit whose answer is
  // not certain; from there on (from the first commit when the batched
  // lookup failed), each commit is asked on its own, so that a failure
  // comes after the same rows as it would one commit at a time.
  bool certain = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    Row row;
    row.SHA = std::move(e.SHA);
    row.ShortSHA = std::move(e.ShortSHA);
    row.Author = std::move(e.Author);
    row.Timestamp = std::move(e.Timestamp);
    row.Subject = std::move(e.Subject);
    certain = certain && i < states.size() && states[i] != gitutil::NoteState::Unknown;
    if (certain) {
      row.HasNote = states[i] == gitutil::NoteState::Present;
      row.Prompt = std::move(prompts[i]);
    } else {
      auto note = repo_.ShowNote(row.SHA);
      if (note) {
        row.HasNote = true;
        if (query.promptBytes > 0) {
          if (auto s = session::Unmarshal(*note)) row.Prompt = s->Prompt.substr(0, query.promptBytes);
        }
      } else if (!note.error().is(gitutil::ErrNoNote)) {
        out.error = note.error();
        return out;
      }
    }
    out.rows.push_back(std::move(row));
  }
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

Result<std::string> GitStore::commit(const CommitRequest& request) const {
  return repo_.Commit(request.message, request.all, request.allowEmpty);
}

Result<bool> GitStore::configure(const std::string& remote) const { return repo_.ConfigureNotes(remote); }

bool GitStore::redacts() const { return repo_.ConfigBool("vorl.redact").value_or(true); }

Result<std::unique_ptr<Store>> open(const std::string& dir) {
  auto repo = gitutil::Open(dir);
  if (!repo) return fail(repo.error());
  return std::unique_ptr<Store>(std::make_unique<GitStore>(std::move(*repo)));
}

}  // namespace vorl::store
