// The page handlers, the page records' template data and the preview cut.
#include <optional>
#include <utility>

#include "session/note_scan.hpp"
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

Result<std::vector<listRow>> listRows(const gitutil::Repo& repo, bool showAll, gitutil::Lookup lookup) {
  std::vector<listRow> rows;
  // The notes of the whole listing, asked once, with the history listing.
  // Each note is checked as git streams it past, keeping only as much of its
  // prompt as the preview can show (one byte past the cut tells whether
  // there is more), so no note is held whole. From the first row whose
  // answer is not certain on (all rows when the batched lookup failed),
  // each row is asked on its own, so that an error is the one the first
  // failing row gives.
  std::vector<std::string> previews;
  std::optional<session::NoteScan> scan;
  const gitutil::NoteSink preview = [&](std::size_t i, std::string_view piece, bool last) {
    if (!scan) scan.emplace(kPromptPreview + 1);
    scan->feed(piece);
    if (!last) return;
    if (previews.size() <= i) previews.resize(i + 1);
    if (scan->finish()) previews[i] = truncate(scan->promptStart(), kPromptPreview);
    scan.reset();
  };
  auto listing = repo.logWithNotes(kListLimit, lookup, preview);
  if (!listing) {
    // A branch without commits has an empty history, not a broken one.
    if (!repo.HeadUnborn()) return fail(listing.error());
    return rows;
  }
  auto& entries = listing->entries;
  const auto& states = listing->states;
  previews.resize(entries.size());

  bool certain = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& e = entries[i];
    listRow row;
    row.ShortSHA = std::move(e.ShortSHA);
    row.SHA = std::move(e.SHA);
    row.Date = e.Timestamp.substr(0, 10);
    row.Subject = std::move(e.Subject);
    certain = certain && i < states.size() && states[i] != gitutil::NoteState::Unknown;
    if (certain) {
      row.HasSession = states[i] == gitutil::NoteState::Present;
      row.Prompt = std::move(previews[i]);
    } else {
      auto note = repo.ShowNote(row.SHA);
      if (note) {
        row.HasSession = true;
        if (auto decoded = session::Unmarshal(*note)) row.Prompt = truncate(decoded->Prompt, kPromptPreview);
      } else if (!note.error().is(gitutil::ErrNoNote)) {
        return fail(note.error());
      }
    }
    if (row.HasSession || showAll) rows.push_back(std::move(row));
  }
  return rows;
}

void Server::handleList(const Request& r, Response& w) const {
  if (r.path != "/") {
    notFound(w);
    return;
  }
  listPage page;
  page.Repo = repo.Root;
  page.ShowAll = r.queryValue("all") == "1";
  auto rows = listRows(repo, page.ShowAll, gitutil::Lookup::Batched);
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
