// The page handlers, the page records' template data and the preview cut.
#include <utility>

#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

Value toValue(const listRow& r) {
  return Value::Fields{{"ShortSHA", r.ShortSHA}, {"SHA", r.SHA},   {"Date", r.Date},
                       {"Subject", r.Subject},   {"HasSession", r.HasSession}, {"Prompt", r.Prompt}};
}

Value toValue(const listPage& p) {
  Value::List rows;
  rows.reserve(p.Rows.size());
  for (const auto& r : p.Rows) rows.push_back(toValue(r));
  return Value::Fields{{"Repo", p.Repo}, {"Rows", std::move(rows)}, {"ShowAll", p.ShowAll}};
}

Value toValue(const session::Session& s) {
  Value ts = Value::Fields{{"IsZero", s.Timestamp.is_zero()}, {"Show", s.Timestamp.format_show()}};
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

Value toValue(const detailPage& p) {
  return Value::Fields{{"Repo", p.Repo},
                       {"SHA", p.SHA},
                       {"Session", p.Session ? toValue(*p.Session) : Value()},
                       {"Diff", Value::borrow(p.Diff)}};
}

std::string truncate(std::string_view s, std::size_t n) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  if (out.size() <= n) return out;
  out.resize(n);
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

void Server::handleList(const Request& r, Response& w) const {
  if (r.path != "/") {
    notFound(w);
    return;
  }
  listPage page;
  page.Repo = repo.Root;
  page.ShowAll = r.queryValue("all") == "1";

  auto entries = repo.Log(kListLimit);
  if (!entries) {
    httpError(w, entries.error().message(), 500);
    return;
  }
  for (auto& e : *entries) {
    listRow row;
    row.ShortSHA = e.ShortSHA;
    row.SHA = e.SHA;
    row.Date = e.Timestamp.substr(0, 10);
    row.Subject = e.Subject;
    auto note = repo.ShowNote(e.SHA);
    if (note) {
      row.HasSession = true;
      if (auto s = session::Unmarshal(*note)) row.Prompt = truncate(s->Prompt, kPromptPreview);
    } else if (!note.error().is(gitutil::ErrNoNote)) {
      httpError(w, note.error().message(), 500);
      return;
    }
    if (row.HasSession || page.ShowAll) page.Rows.push_back(std::move(row));
  }
  render(w, "list.html", toValue(page));
}

void Server::handleDetail(const Request& r, Response& w) const {
  std::string_view rev = r.path;
  if (rev.starts_with("/commit/")) rev.remove_prefix(8);
  // Such a revision never reaches git: a "/" would name a path rather than a
  // commit, a leading "-" would read as an option, and a NUL byte would cut
  // the argument short.
  if (rev.empty() || rev.find('/') != std::string_view::npos || rev.front() == '-' ||
      rev.find('\0') != std::string_view::npos) {
    notFound(w);
    return;
  }
  detailPage page;
  page.Repo = repo.Root;
  page.SHA = std::string(rev);

  auto note = repo.ShowNote(page.SHA);
  if (note) {
    auto s = session::Unmarshal(*note);
    if (!s) {
      httpError(w, "malformed session note: " + s.error().message(), 500);
      return;
    }
    page.Session = std::move(*s);
  } else if (!note.error().is(gitutil::ErrNoNote)) {
    httpError(w, note.error().message(), 500);
    return;
  }

  auto diff = repo.Show(page.SHA);
  if (!diff) {
    httpError(w, diff.error().message(), 404);
    return;
  }
  page.Diff = std::move(*diff);
  render(w, "detail.html", toValue(page));
}

}  // namespace vorl::web
