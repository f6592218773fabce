// The list and detail pages' handlers, and the preview cut.
#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "search/run.hpp"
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

namespace {

// A commit's name as a cursor may give it: 4 to 40 hexadecimal digits.
bool commitName(std::string_view s) {
  if (s.size() < 4 || s.size() > 40) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void Server::handleList(const Request& r, Response& w) const {
  if (r.path != "/") {
    answerNotFound(w, "There is no page at this address.");
    return;
  }
  const auto st = storeFor(r);
  ListPage p;
  p.repo = repo_->root();
  p.showAll = r.queryValue("all") == "1";
  p.agent = r.queryValue("agent");
  p.author = r.queryValue("author");
  p.since = r.queryValue("since");
  p.until = r.queryValue("until");
  p.after = r.queryValue("after");
  const auto refuse = [&](std::string why) {
    p.error = std::move(why);
    answerPage(w, writeListPage(p));
    w.status = 400;
  };
  if (!p.after.empty() && !commitName(p.after)) {
    refuse("the page of older commits is named by a commit (after=SHA)");
    return;
  }

  // One more byte of each prompt than the preview shows tells whether it
  // goes on. A page is the next kListLimit commits of the history below
  // its cursor (the parents of the last commit the page before looked at),
  // so each page costs what the first does however deep it lies.
  store::ListQuery query{.limit = kListLimit, .promptBytes = kPromptPreview + 1};
  if (!p.after.empty()) query.revision = p.after + "^@";

  // A filter on what the sessions say, read as vorl log reads it: only the
  // commits whose note holds a session that passes count as having one.
  std::unordered_set<std::string> kept;
  if (!p.agent.empty() || !p.author.empty() || !p.since.empty() || !p.until.empty()) {
    search::Request filter;
    filter.agent = p.agent;
    filter.author = p.author;
    filter.since = p.since;
    filter.until = p.until;
    auto prepared = search::prepareParts(*st, filter);
    if (!prepared) {
      refuse(std::string(prepared.error().part == search::Part::Since ? "since" : "until") + ": " +
             prepared.error().error.message());
      return;
    }
    auto walked = st->eachNote({}, [&](const std::string& object, const store::Note& note) {
      for (const session::Session& s : note.sessions()) {
        if (prepared->query.passes(s)) {
          kept.insert(object);
          return;
        }
      }
    });
    if (!walked) {
      httpError(w, walked.error().message(), 500);
      return;
    }
    query.keep = [&kept](const std::string& commit) { return kept.contains(commit); };
  }

  store::Listing listing = st->list(query);
  if (listing.error && !p.after.empty() && listing.rows.empty()) {
    notFound(w);  // a cursor that names no commit
    return;
  }
  if (listing.error) {
    answerError(w, 500, listing.error->message());
    return;
  }
  p.looked = listing.rows.size();
  if (p.looked == static_cast<std::size_t>(kListLimit)) p.older = listing.rows.back().SHA;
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
    p.text = session::shownText(content);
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
  if (auto n = neighbours(*st, *sha)) p.neighbours = std::move(*n);
  answerPage(w, writeDetailPage(p));
}

}  // namespace vorl::web
