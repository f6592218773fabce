// The list and detail pages' handlers, and the preview cut.
#include <utility>
#include <vector>

#include "web/diff_view.hpp"
#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

std::string truncate(std::string_view s, std::size_t n) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  if (out.size() <= n) return out;
  // Cut before the character that byte n falls in, so that no character is
  // left in pieces: step back over continuation bytes (10xxxxxx) to the
  // byte that starts it, at most three, the longest a character continues.
  std::size_t cut = n;
  while (cut > 0 && n - cut < 3 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  if ((static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) cut = n;  // not a character: cut by bytes
  out.resize(cut);
  out += "\xE2\x80\xA6";  // …
  return out;
}

void answerPage(Response& w, Page page) {
  w.status = 200;
  w.headers.set("Content-Type", "text/html; charset=utf-8");
  w.body = std::move(page).html();
}

std::unique_ptr<store::Store> Server::storeFor(const Request& r) const { return repo_->withContext(r.context); }

void Server::handleList(const Request& r, Response& w) const {
  if (r.path != "/") {
    answerNotFound(w, "There is no page at this address.");
    return;
  }
  ListPage p;
  p.repo = repo_->root();
  p.showAll = r.queryValue("all") == "1";
  // One more byte of each prompt than the preview shows tells whether it
  // goes on.
  store::Listing listing = storeFor(r)->list({.limit = kListLimit, .promptBytes = kPromptPreview + 1});
  if (listing.error) {
    answerError(w, 500, listing.error->message());
    return;
  }
  if (!p.showAll) std::erase_if(listing.rows, [](const store::Row& row) { return !row.HasNote; });
  p.rows = std::move(listing.rows);
  answerPage(w, writeListPage(p));
}

void Server::handleDetail(const Request& r, Response& w) const {
  std::string_view rev = r.path;
  if (rev.starts_with("/commit/")) rev.remove_prefix(8);
  // "/commit/REV.diff" is git's display of the commit, whole and as text.
  const bool raw = rev.ends_with(".diff") && rev.size() > 5;
  if (raw) rev.remove_suffix(5);
  // A "/" would name a path rather than a commit.
  if (rev.empty() || rev.find('/') != std::string_view::npos) {
    answerNotFound(w, "There is no page at this address.");
    return;
  }
  const auto st = storeFor(r);
  auto sha = st->findCommit(rev);
  if (!sha) {
    if (sha.error().is(store::ErrBadRevision) || sha.error().is(store::ErrNoCommit)) {
      answerNotFound(w, sha.error().message());
    } else {
      answerError(w, 500, sha.error().message());
    }
    return;
  }
  if (raw) {
    auto whole = st->show(*sha);
    if (!whole) {
      answerError(w, 500, whole.error().message());
      return;
    }
    w.status = 200;
    w.headers.set("Content-Type", "text/plain; charset=utf-8");
    w.headers.set("X-Content-Type-Options", "nosniff");
    w.body = std::move(*whole);
    return;
  }

  DetailPage p;
  p.repo = st->root();
  p.sha = std::string(rev);
  p.commit = *sha;
  // A note that cannot be read or does not decode does not hide the
  // commit: the page says so above the diff and shows what it can.
  auto note = st->read(*sha);
  if (!note) {
    p.warning = "The note of this commit could not be read: " + note.error().message();
  } else if (*note) {
    session::NoteContent content = (*note)->content();
    for (auto& n : content.sessions) p.sessions.push_back(std::move(n.session));
    p.text = content.text();
    if (content.problem) {
      p.warning = "Part of this note does not decode as a session (" + content.problem->message() +
                  "); it is shown below as the note's text, as stored.";
    }
  }

  diff::Parser parser(pageDiffLimits());
  auto shown = st->showEach(*sha, [&parser](std::string_view chunk) { parser.feed(chunk); });
  if (!shown) {
    answerError(w, 500, shown.error().message());
    return;
  }
  p.diff = parser.finish();
  answerPage(w, writeDetailPage(p));
}

}  // namespace vorl::web
