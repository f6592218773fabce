// The page handlers, the page records' template data and the preview cut.
#include <optional>
#include <utility>

#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

Value toValue(const listRow& r) {
  return Value::Fields{{"ShortSHA", r.ShortSHA},     {"SHA", r.SHA},       {"Date", r.Date},  {"Subject", r.Subject},
                       {"HasSession", r.HasSession}, {"Prompt", r.Prompt}, {"Count", r.Count}};
}

Value toValue(const listPage& p) {
  Value::List rows;
  rows.reserve(p.Rows.size());
  for (const auto& r : p.Rows) rows.push_back(toValue(r));
  return Value::Fields{{"Repo", p.Repo}, {"Rows", std::move(rows)}, {"ShowAll", p.ShowAll}};
}

namespace {

Value::Fields sessionFields(const session::Session& s) {
  Value ts = Value::Fields{{"IsZero", s.Timestamp.isZero()}, {"Show", s.Timestamp.formatShow()}};
  return Value::Fields{
      {"Version", std::to_string(s.Version)},
      {"CommitSHA", s.CommitSHA},
      {"Message", s.Message},
      {"Prompt", s.Prompt},
      {"Reasoning", s.Reasoning},
      {"TestOutput", s.TestOutput},
      {"Feedback", s.Feedback},
      {"Agent", s.Agent},
      {"Author", s.Author},
      {"Timestamp", std::move(ts)},
      {"DiffStat", s.DiffStat},
  };
}

}  // namespace

Value toValue(const session::Session& s) { return sessionFields(s); }

Value toValue(const detailPage& p) {
  Value::List sessions;
  for (std::size_t i = 0; i < p.Sessions.size(); ++i) {
    Value::Fields f = sessionFields(p.Sessions[i]);
    f.emplace_back("Index", std::to_string(i + 1));
    f.emplace_back("Count", std::to_string(p.Sessions.size()));
    sessions.push_back(std::move(f));
  }
  return Value::Fields{{"Repo", p.Repo},
                       {"SHA", p.SHA},
                       {"Session", p.Session ? toValue(*p.Session) : Value()},
                       {"Sessions", std::move(sessions)},
                       {"Diff", Value::borrow(p.Diff)}};
}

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

void Server::render(Response& w, std::string_view name, const Value& data) const {
  std::string out;
  auto st = tmpl->execute(out, name, data);
  if (!st && out.empty()) {
    httpError(w, st.error().message(), 500);
    return;
  }
  w.status = 200;
  w.headers.set("Content-Type", "text/html; charset=utf-8");
  if (!st) {
    // Part of the page was already produced: it stands, and the error
    // follows it, as it would on a response streamed as it is rendered.
    out += st.error().message();
    out += '\n';
  }
  w.body = std::move(out);
}

Result<std::vector<listRow>> listRows(const store::Store& repo, bool showAll) {
  // One more byte of each prompt than the preview shows tells whether it
  // goes on.
  store::Listing listing = repo.list({.limit = kListLimit, .promptBytes = kPromptPreview + 1});
  if (listing.error) return fail(*listing.error);
  std::vector<listRow> rows;
  for (auto& e : listing.rows) {
    if (!e.HasNote && !showAll) continue;
    listRow row;
    row.ShortSHA = std::move(e.ShortSHA);
    row.SHA = std::move(e.SHA);
    row.Date = e.Timestamp.substr(0, 10);
    row.Subject = std::move(e.Subject);
    row.HasSession = e.HasNote;
    if (e.HasNote) row.Prompt = truncate(e.Prompt, kPromptPreview);
    if (e.Sessions > 1) row.Count = std::to_string(e.Sessions) + " sessions";
    rows.push_back(std::move(row));
  }
  return rows;
}

std::unique_ptr<store::Store> Server::storeFor(const Request& r) const { return repo->withContext(r.context); }

void Server::handleList(const Request& r, Response& w) const {
  if (r.path != "/") {
    notFound(w);
    return;
  }
  listPage page;
  page.Repo = repo->root();
  page.ShowAll = r.queryValue("all") == "1";
  auto rows = listRows(*storeFor(r), page.ShowAll);
  if (!rows) {
    httpError(w, rows.error().message(), 500);
    return;
  }
  page.Rows = std::move(*rows);
  render(w, "list.html", toValue(page));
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
  detailPage page;
  page.Repo = st->root();
  page.SHA = std::string(rev);

  auto note = st->read(page.SHA);
  if (!note && note.error().is(store::ErrBadRevision)) {
    notFound(w);
    return;
  }
  if (!note) {
    httpError(w, note.error().message(), 500);
    return;
  }
  if (*note) {
    auto sessions = (*note)->sessions();
    if (!sessions) {
      httpError(w, "malformed session note: " + sessions.error().message(), 500);
      return;
    }
    if (sessions->size() == 1) {
      page.Session = std::move(sessions->front());
    } else {
      page.Sessions = std::move(*sessions);
    }
  }

  auto diff = st->show(page.SHA);
  if (!diff) {
    httpError(w, diff.error().message(), 404);
    return;
  }
  page.Diff = std::move(*diff);
  render(w, "detail.html", toValue(page));
}

}  // namespace vorl::web
