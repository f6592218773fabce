// The list and detail pages' handlers, and the preview cut.
#include <utility>
#include <vector>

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
    notFound(w);
    return;
  }
  ListPage p;
  p.repo = repo_->root();
  p.showAll = r.queryValue("all") == "1";
  // One more byte of each prompt than the preview shows tells whether it
  // goes on.
  store::Listing listing = storeFor(r)->list({.limit = kListLimit, .promptBytes = kPromptPreview + 1});
  if (listing.error) {
    httpError(w, listing.error->message(), 500);
    return;
  }
  if (!p.showAll) std::erase_if(listing.rows, [](const store::Row& row) { return !row.HasNote; });
  p.rows = std::move(listing.rows);
  answerPage(w, writeListPage(p));
}

void Server::handleDetail(const Request& r, Response& w) const {
  std::string_view rev = r.path;
  if (rev.starts_with("/commit/")) rev.remove_prefix(8);
  // A "/" would name a path rather than a commit.
  if (rev.empty() || rev.find('/') != std::string_view::npos) {
    notFound(w);
    return;
  }
  const auto st = storeFor(r);
  DetailPage p;
  p.repo = st->root();
  p.sha = std::string(rev);

  auto note = st->read(p.sha);
  if (!note && note.error().is(store::ErrBadRevision)) {
    notFound(w);
    return;
  }
  if (!note) {
    httpError(w, note.error().message(), 500);
    return;
  }
  if (*note) {
    session::NoteContent content = (*note)->content();
    for (auto& n : content.sessions) p.sessions.push_back(std::move(n.session));
    p.text = session::shownText(content);
  }

  auto diff = st->show(p.sha);
  if (!diff) {
    httpError(w, diff.error().message(), 404);
    return;
  }
  p.diff = std::move(*diff);
  answerPage(w, writeDetailPage(p));
}

}  // namespace vorl::web
