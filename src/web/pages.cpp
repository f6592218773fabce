// The pages, written with Html: one head for all three, one block for a
// session wherever a page shows one.
#include "web/pages.hpp"

#include <string>

#include "search/fields.hpp"
#include "search/snippet.hpp"
#include "web/escape.hpp"
#include "web/diff_view.hpp"
#include "web/html.hpp"
#include "web/markdown.hpp"
#include "web/server.hpp"

namespace vorl::web {

// Writes everything before the page's content: head, stylesheet, key script, site navigation, then
// the title and heading callbacks in that order, and the repository line only when repo is not
// empty. The callbacks write straight into the markup, so they must escape what they add. Leaves
// <main> open; closePage must follow.
void openPage(Html& h, std::string_view repo, const std::function<void(Html&)>& title,
              const std::function<void(Html&)>& heading) {
  h << "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
       "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n  <title>";
  title(h);
  h << "</title>\n  <link rel=\"stylesheet\" href=\"/static/style.css\">"
       "\n  <script src=\"/static/keys.js\" defer></script>\n</head>\n<body>\n  <header>"
       "\n    <nav class=\"site\" aria-label=\"pages\"><a href=\"/\">sessions</a> <a href=\"/search\">search</a> "
       "<a href=\"/stats\">statistics</a></nav>\n    <h1>";
  heading(h);
  h << "</h1>";
  if (!repo.empty()) h << "\n    <p class=\"repo\">" << Text{repo} << "</p>";
  h << "\n  </header>\n  <main>";
}

// Closes the main, body and html elements that openPage opened.
void closePage(Html& h) { h << "\n  </main>\n</body>\n</html>"; }

namespace {

template <class Title, class Heading>
void open(Html& h, std::string_view repo, const Title& title, const Heading& heading) {
  // Any callable is taken here and turned into the std::function openPage expects.
  openPage(h, repo, title, heading);
}

void close(Html& h) { closePage(h); }

// One field of a session under its heading, with its anchor
// ("session-2-prompt"): as Markdown, or preformatted.
enum class Form { Markdown, Preformatted };

void field(Html& h, const std::string& session, std::string_view name, Markup heading, std::string_view text,
           Form form) {
  // The heading's link and the field share one id, e.g. "session-2" and "prompt" give
  // "session-2-prompt", so #session-2-prompt lands on the text itself.
  const std::string id = session + "-" + std::string(name);
  h << "\n      <h3 class=\"field-head\"><a href=\"#" << Attr{id} << "\">" << heading << "</a></h3>";
  if (form == Form::Markdown) {
    h << "\n      <div class=\"field markdown\" id=\"" << Attr{id} << "\">\n";
    writeMarkdown(h, text);
    h << "</div>";
  } else {
    h << "\n      <pre class=\"field\" id=\"" << Attr{id} << "\">" << Text{text} << "</pre>";
  }
}

// A session's facts and texts, under its anchor ("session-2"). One of
// several says which it is; one recorded for another commit than the one
// shown (carried there) says which.
void sessionBlock(Html& h, const session::Session& s, std::size_t index, std::size_t count, std::string_view shown) {
  // index is zero-based and anchors one-based: index 1 gives "session-2".
  const std::string id = "session-" + std::to_string(index + 1);
  h << "<section class=\"session\" id=\"" << Attr{id} << "\">";
  // With a single session there is no number; the heading is still written, with the class
  // sr-only.
  if (count > 1) {
    h << "\n      <h2><a href=\"#" << Attr{id} << "\">session " << Text{std::to_string(index + 1)} << " of "
      << Text{std::to_string(count)} << "</a></h2>";
  } else {
    h << "\n      <h2 class=\"sr-only\">session</h2>";
  }
  // Shown only when the session names a commit other than the page's; the link shows its first 12
  // characters.
  if (!s.CommitSHA.empty() && s.CommitSHA != shown) {
    h << "\n      <p class=\"carried\">recorded for <a class=\"sha\" href=\"" << Link{"/commit/", s.CommitSHA} << "\">"
      << Text{std::string_view(s.CommitSHA).substr(0, 12)} << "</a></p>";
  }
  h << "\n      <dl class=\"meta\">";
  // Only when there are several sessions is each one's full commit listed.
  if (count > 1) {
    h << "\n        <dt>commit</dt><dd><a href=\"" << Link{"/commit/", s.CommitSHA} << "\">" << Text{s.CommitSHA}
      << "</a></dd>";
  }
  h << "\n        <dt>author</dt><dd>" << Text{s.Author} << "</dd>";
  if (!s.Timestamp.isZero()) h << "\n        <dt>recorded</dt><dd>" << Text{s.Timestamp.formatShow()} << "</dd>";
  if (!s.Agent.empty()) {
    h << "\n        <dt>agent</dt><dd id=\"" << Attr{id + "-agent"} << "\">" << Text{s.Agent} << "</dd>";
  }
  if (s.Started) h << "\n        <dt>started</dt><dd>" << Text{s.Started->formatShow()} << "</dd>";
  if (s.Ended) h << "\n        <dt>ended</dt><dd>" << Text{s.Ended->formatShow()} << "</dd>";
  if (!s.Model.empty()) h << "\n        <dt>model</dt><dd>" << Text{s.Model} << "</dd>";
  h << "\n        <dt>message</dt><dd id=\"" << Attr{id + "-message"} << "\">" << Text{s.Message}
    << "</dd>\n      </dl>";
  // The prompt is written even when empty; the other three only when they hold text. Test output
  // and feedback stay preformatted rather than read as Markdown.
  field(h, id, "prompt", "prompt", s.Prompt, Form::Markdown);
  if (!s.Reasoning.empty()) field(h, id, "reasoning", "reasoning", s.Reasoning, Form::Markdown);
  if (!s.TestOutput.empty()) field(h, id, "test_output", "test output", s.TestOutput, Form::Preformatted);
  if (!s.Feedback.empty()) field(h, id, "feedback", "feedback", s.Feedback, Form::Preformatted);
  h << "\n    </section>";
}

// 1 gives "1 session"; 0 and 2 give "0 sessions" and "2 sessions".
std::string sessionCount(std::size_t n) { return std::to_string(n) + (n == 1 ? " session" : " sessions"); }

bool unreservedByte(unsigned char c) {
  // Letters, digits and - . _ ~ are the bytes listQuery gives percentEncode as allowed in its
  // values.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The list page's query string for its filters as typed, `all` and a
// cursor: "" when none is set, else "?" and the parameters.
std::string listQuery(const ListPage& p, bool all, std::string_view after) {
  std::string q;
  // An empty value adds nothing, so "all" appears only when true, and the order of parameters is
  // fixed: all true and agent "x" give "?all=1&agent=x".
  const auto add = [&](std::string_view name, std::string_view value) {
    if (value.empty()) return;
    q += q.empty() ? '?' : '&';
    q += name;
    q += '=';
    q += percentEncode(value, unreservedByte, true);
  };
  add("all", all ? "1" : "");
  add("agent", p.agent);
  add("author", p.author);
  add("since", p.since);
  add("until", p.until);
  add("after", after);
  return q;
}

// The name of "Name <email>", or the whole text when it has no address.
std::string_view personName(std::string_view author) {
  // rfind takes the last " <": "A B <a@b>" gives "A B"; a text without " <" is returned whole.
  const std::size_t lt = author.rfind(" <");
  return lt == std::string_view::npos ? author : author.substr(0, lt);
}

void listFilters(Html& h, const ListPage& p) {
  // The same four fields make listBody's `filtered`; showAll and the cursor do not count.
  const bool filtered = !p.agent.empty() || !p.author.empty() || !p.since.empty() || !p.until.empty();
  h << "\n    <form class=\"list-filters\" action=\"/\" method=\"get\" aria-label=\"filter the list\">";
  if (p.showAll) h << "\n      <input type=\"hidden\" name=\"all\" value=\"1\">";
  h << "\n      <label>agent <input name=\"agent\" value=\"" << Attr{p.agent} << "\"></label>"
    << "\n      <label>author <input name=\"author\" value=\"" << Attr{p.author} << "\"></label>"
    << "\n      <label>since <input name=\"since\" value=\"" << Attr{p.since}
    << "\" placeholder=\"2 weeks ago\"></label>"
    << "\n      <label>until <input name=\"until\" value=\"" << Attr{p.until} << "\"></label>"
    << "\n      <button type=\"submit\">filter</button>";
  if (filtered) {
    // An empty ListPage brings no filters and no cursor, so the link keeps only the all flag and
    // lands on the first page.
    h << "\n      <a href=\"" << Link{"/", listQuery(ListPage{}, p.showAll, {})} << "\">clear filters</a>";
  }
  h << "\n    </form>\n    <p class=\"filter\">";
  // The toggle keeps the filters and the cursor p.after and flips only all.
  if (p.showAll) {
    h << "<a href=\"" << Link{"/", listQuery(p, false, p.after)} << "\">show sessions only</a></p>";
  } else {
    h << "<a href=\"" << Link{"/", listQuery(p, true, p.after)} << "\">show all commits</a></p>";
  }
}

void listRow(Html& h, const store::Row& r) {
  h << (r.HasNote ? Markup("\n        <tr class=\"has-session\">") : Markup("\n        <tr class=\"no-session\">"));
  h << "\n          <td class=\"sha\"><a data-nav href=\"" << Link{"/commit/", r.SHA} << "\">" << Text{r.ShortSHA}
    << "</a></td>\n          <td class=\"date\">" << Text{std::string_view(r.Timestamp).substr(0, 10)}
    << "</td>\n          <td class=\"agent\">";
  for (std::size_t i = 0; i < r.Agents.size(); ++i) {
    if (i > 0) h << ", ";
    h << Text{r.Agents[i]};
  }
  h << "</td>\n          <td class=\"author\">" << Text{personName(r.Author)}
    << "</td>\n          <td class=\"subject\">" << Text{r.Subject} << "</td>\n          <td class=\"count\">";
  // The count and the prompt preview are written only for commits with a note; the preview is cut
  // by truncate to kPromptPreview.
  if (r.HasNote) h << Text{std::to_string(r.Sessions)};
  h << "</td>\n          <td class=\"prompt\">";
  if (r.HasNote) {
    h << Text{truncate(r.Prompt, kPromptPreview)};
  } else {
    h << "<span class=\"muted\">— no session —</span>";
  }
  h << "</td>\n        </tr>";
}

void listBody(Html& h, const ListPage& p) {
  h << "\n    <form class=\"search\" action=\"/search\" method=\"get\" role=\"search\">"
       "\n      <input type=\"search\" name=\"q\" placeholder=\"search sessions\" aria-label=\"search text\">"
       "\n      <button type=\"submit\">search</button>\n    </form>";
  listFilters(h, p);
  // An error replaces the count, the table and the pager: nothing below it is written.
  if (!p.error.empty()) {
    h << "\n    <p class=\"error\">" << Text{p.error} << "</p>";
    return;
  }
  const bool filtered = !p.agent.empty() || !p.author.empty() || !p.since.empty() || !p.until.empty();
  // Filters win over the cursor in choosing the message; with neither, nothing has been recorded
  // at all.
  if (p.rows.empty()) {
    if (filtered) {
      h << "\n    <p class=\"empty\">No session among these commits passes the filters.</p>";
    } else if (!p.after.empty()) {
      h << "\n    <p class=\"empty\">No sessions among these commits.</p>";
    } else {
      h << "\n    <p class=\"empty\">No sessions recorded yet. Commit with <code>vorl commit</code> to create "
           "one.</p>";
    }
  } else {
    std::size_t noted = 0;
    for (const auto& r : p.rows) noted += r.HasNote ? 1 : 0;
    // 3 rows with a note among p.looked 50 on the first page give "3 commits with sessions among
    // the 50 newest commits"; with a cursor the text ends with " commits below " and its first 12
    // characters. noted counts only rows with a note, which can be fewer than rows when all
    // commits are shown.
    std::string count = std::to_string(noted) + (noted == 1 ? " commit" : " commits") + " with sessions among the " +
                        std::to_string(p.looked) + (p.after.empty() ? " newest commits" : " commits below ") +
                        std::string(std::string_view(p.after).substr(0, 12));
    h << "\n    <p class=\"count\">" << Text{count} << "</p>"
      << "\n    <table class=\"commits\">\n      <thead>\n        <tr><th>commit</th><th>date</th><th>agent</th>"
         "<th>author</th><th>subject</th><th>sessions</th><th>prompt</th></tr>\n      </thead>\n      <tbody>";
    for (const auto& r : p.rows) listRow(h, r);
    h << "\n      </tbody>\n    </table>";
  }
  // The pager keeps the filters and showAll and moves the cursor to p.older.
  if (!p.older.empty()) {
    h << "\n    <nav class=\"pager\" aria-label=\"pages of the list\"><a rel=\"next\" href=\""
      << Link{"/", listQuery(p, p.showAll, p.older)} << "\">older commits</a></nav>";
  }
}

void detailBody(Html& h, const DetailPage& p) {
  writeNeighbours(h, p.neighbours);
  if (!p.warning.empty()) h << "\n    <p class=\"warning\" role=\"note\">" << Text{p.warning} << "</p>";
  // The sessions, the empty placeholder and the note text all sit inside .sessions; the diff
  // follows it inside .detail.
  h << "\n    <div class=\"detail\">\n    <div class=\"sessions\">\n    ";
  const std::size_t n = p.sessions.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) h << "\n    ";
    // p.commit is the shown commit, so a session recorded for another commit gets the carried
    // line.
    sessionBlock(h, p.sessions[i], i, n, p.commit);
  }
  if (n == 0) {
    h << "<section class=\"session\">\n      <p class=\"empty\">This commit has no recorded session.</p>\n    "
         "</section>";
  }
  if (!p.text.empty()) {
    h << "\n    <section class=\"note-text\" id=\"note-text\">\n      <h2>note text</h2>\n      <pre class=\"field\">"
      << Text{p.text} << "</pre>\n    </section>";
  }
  h << "\n    </div>";
  // The diff is keyed by p.commit, or by p.sha when commit is empty.
  writeDiff(h, p.diff, p.commit.empty() ? p.sha : p.commit);
  h << "\n    </div>";
}

// The search form, filled with the request as typed; its filters are shown
// open when any is set.
void searchForm(Html& h, const SearchPage& p) {
  // Any set filter, including the regex box, opens the details element so the narrowing is
  // visible.
  const bool filtered = p.regex || !p.letterCase.empty() || !p.in.empty() || !p.agent.empty() || !p.author.empty() ||
                        !p.since.empty() || !p.until.empty() || !p.path.empty() || !p.range.empty() || !p.limit.empty();
  h << "\n    <form class=\"search\" action=\"/search\" method=\"get\" role=\"search\">"
       "\n      <input type=\"search\" name=\"q\" value=\""
    << Attr{p.query}
    << "\" placeholder=\"search sessions\" aria-label=\"search text\">\n      <button type=\"submit\">search</button>";
  h << (filtered ? Markup("\n      <details open>") : Markup("\n      <details>"));
  h << "\n        <summary>filters</summary>\n        <div class=\"filters\">\n          <label>";
  // The checkbox and case options are picked between fixed literals; only typed texts pass through
  // Attr.
  h << (p.regex ? Markup("<input type=\"checkbox\" name=\"regex\" value=\"1\" checked>")
                : Markup("<input type=\"checkbox\" name=\"regex\" value=\"1\">"));
  h << " regular expression</label>\n          <label>case <select name=\"case\">"
       "\n            <option value=\"\">smart</option>";
  // The empty value means smart; "ignore" or "sensitive" marks its own option, and any other
  // letterCase marks none, so the browser shows the first option, smart.
  h << (p.letterCase == "ignore" ? Markup("\n            <option value=\"ignore\" selected>ignore</option>")
                                 : Markup("\n            <option value=\"ignore\">ignore</option>"));
  h << (p.letterCase == "sensitive" ? Markup("\n            <option value=\"sensitive\" selected>sensitive</option>")
                                    : Markup("\n            <option value=\"sensitive\">sensitive</option>"));
  h << "\n          </select></label>"
       "\n          <label>in <input name=\"in\" value=\""
    << Attr{p.in} << "\" placeholder=\"prompt,reasoning,test_output,feedback,message,agent\"></label>"
    << "\n          <label>agent <input name=\"agent\" value=\"" << Attr{p.agent} << "\"></label>"
    << "\n          <label>author <input name=\"author\" value=\"" << Attr{p.author} << "\"></label>"
    << "\n          <label>since <input name=\"since\" value=\"" << Attr{p.since}
    << "\" placeholder=\"2 weeks ago\"></label>"
    << "\n          <label>until <input name=\"until\" value=\"" << Attr{p.until} << "\"></label>"
    << "\n          <label>path <input name=\"path\" value=\"" << Attr{p.path} << "\"></label>"
    << "\n          <label>range <input name=\"range\" value=\"" << Attr{p.range}
    << "\" placeholder=\"main..topic\"></label>"
    << "\n          <label>results <input name=\"n\" value=\"" << Attr{p.limit}
    << "\" placeholder=\"100\" inputmode=\"numeric\"></label>"
    << "\n        </div>\n      </details>\n    </form>";
}

// The anchor of a session's field on the detail page ("session-2-prompt"),
// or of the session alone when field is empty.
std::string sessionAnchor(std::size_t index, std::string_view field) {
  // index 1 with "prompt" gives "session-2-prompt", and with "" gives "session-2", the same ids
  // sessionBlock and field write.
  std::string out = "session-" + std::to_string(index + 1);
  if (!field.empty()) {
    out += '-';
    out += field;
  }
  return out;
}

void searchHit(Html& h, const search::Hit& hit) {
  // A session's hit leads to the field that matched first; the note's text
  // to the commit.
  std::string target = hit.commit;
  // Note-text hits link to the commit with no fragment; a session hit with no fields links to the
  // session's own anchor.
  if (!hit.isText()) {
    target += '#';
    target += sessionAnchor(hit.index, hit.fields.empty() ? "" : search::fieldKey(hit.fields.front().field));
  }
  h << "\n    <article class=\"hit\">\n      <p class=\"hit-head\"><a class=\"sha\" data-nav href=\""
    << Link{"/commit/", target} << "\">" << Text{std::string_view(hit.commit).substr(0, 12)}
    << "</a>\n        <span class=\"date\">" << Text{search::dateOf(hit.timestamp)} << "</span>";
  if (!hit.agent.empty()) h << " <span class=\"agent\">" << Text{hit.agent} << "</span>";
  if (hit.isText()) {
    h << " <span class=\"tag\">note text</span>";
  } else if (hit.sessions > 1) {
    h << " <span class=\"tag\">session " << Text{std::to_string(hit.index + 1)} << " of "
      << Text{std::to_string(hit.sessions)} << "</span>";
  }
  if (!hit.onBranch) h << " <span class=\"tag\">not on a branch</span>";
  h << "\n        <span class=\"subject\">" << Text{hit.subject} << "</span></p>";
  for (const auto& f : hit.fields) {
    h << "\n      <p class=\"context\">";
    // Note text has no per-field anchor, so its label is plain; a session field's label links to
    // that field.
    if (hit.isText()) {
      h << "<span class=\"field\">" << Text{search::fieldLabel(f.field)} << "</span>";
    } else {
      h << "<a class=\"field\" href=\""
        << Link{"/commit/", hit.commit + "#" + sessionAnchor(hit.index, search::fieldKey(f.field))} << "\">"
        << Text{search::fieldLabel(f.field)} << "</a>";
    }
    // The match goes in <mark>, with the text before and after it each escaped apart.
    h << " <span class=\"text\">" << Text{f.context.before} << "<mark>" << Text{f.context.match} << "</mark>"
      << Text{f.context.after} << "</span></p>";
  }
  h << "\n    </article>";
}

void searchBody(Html& h, const SearchPage& p) {
  searchForm(h, p);
  if (!p.error.empty()) {
    h << "\n    <p class=\"error\">" << Text{p.error} << "</p>";
    return;
  }
  // An empty query shows only the form: no count and no hits.
  if (p.query.empty()) return;
  const search::Found& f = p.found;
  const std::size_t shown = f.hits.size();
  // Fewer hits than matches, e.g. 100 of 250, reads "the newest 100 of 250 sessions"; equal counts
  // read just "250 sessions".
  const std::string count = shown == f.matched
                                ? sessionCount(shown)
                                : "the newest " + std::to_string(shown) + " of " + sessionCount(f.matched);
  h << "\n    <p class=\"count\">" << Text{count} << "</p>";
  // Notes whose session does not decode are listed by commit, each a link showing 12 characters.
  if (!f.malformed.empty()) {
    h << "\n    <p class=\"malformed\">notes holding a session that does not decode (searched as text):";
    for (const auto& m : f.malformed) {
      h << " <a class=\"sha\" href=\"" << Link{"/commit/", m.first} << "\">"
        << Text{std::string_view(m.first).substr(0, 12)} << "</a>";
    }
    h << "</p>";
  }
  for (const auto& hit : f.hits) searchHit(h, hit);
}

}  // namespace

Page writeErrorPage(std::string_view repo, int status, std::string_view message) {
  // status 404 gives a heading of "404 " followed by statusText(404); the title and the breadcrumb
  // both use it.
  const std::string heading = std::to_string(status) + " " + std::string(statusText(status));
  return writePage([&](Html& h) {
    open(
        h, repo, [&](Html& t) { t << Text{heading} << " \xC2\xB7 sessions"; },
        [&](Html& t) { t << "<a href=\"/\">sessions</a> / " << Text{heading}; });
    h << "\n    <section class=\"error-page\">\n      <p class=\"error\">" << Text{message}
      << "</p>\n      <p><a href=\"/\">Back to the sessions</a></p>\n    </section>";
    close(h);
  });
}

// Sets the status, the type and the body of w; nosniff keeps the browser on text/html. repo is
// empty, so no repository line is written.
void answerError(Response& w, int status, std::string_view message) {
  w.status = status;
  w.headers.set("Content-Type", "text/html; charset=utf-8");
  w.headers.set("X-Content-Type-Options", "nosniff");
  w.body = writeErrorPage("", status, message).html();
}

void answerNotFound(Response& w, std::string_view message) { answerError(w, 404, message); }

Page writeListPage(const ListPage& p) {
  return writePage([&](Html& h) {
    open(
        h, p.repo,
        [&](Html& t) {
          // Each set filter is added to the title in a fixed order, e.g. agent "x" and since "2
          // weeks ago" give "sessions of x since 2 weeks ago · " and the repo.
          t << (p.showAll ? Markup("all commits") : Markup("sessions"));
          if (!p.agent.empty()) t << " of " << Text{p.agent};
          if (!p.author.empty()) t << " by " << Text{p.author};
          if (!p.since.empty()) t << " since " << Text{p.since};
          if (!p.until.empty()) t << " until " << Text{p.until};
          // A cursor shows in the title as its first 12 characters, as in the count line.
          if (!p.after.empty()) t << " below " << Text{std::string_view(p.after).substr(0, 12)};
          t << " · " << Text{p.repo};
        },
        [](Html& t) { t << "sessions"; });
    listBody(h, p);
    close(h);
  });
}

Page writeDetailPage(const DetailPage& p) {
  return writePage([&](Html& h) {
    // The title and breadcrumb show p.sha as the request named it, while detailBody keys sessions
    // and diff by p.commit.
    open(
        h, p.repo, [&](Html& t) { t << Text{p.sha} << " · sessions"; },
        [&](Html& t) { t << "<a href=\"/\">sessions</a> / " << Text{p.sha}; });
    detailBody(h, p);
    close(h);
  });
}

Page writeSearchPage(const SearchPage& p) {
  return writePage([&](Html& h) {
    open(
        h, p.repo,
        [&](Html& t) {
          // With no query the title reads "search · " and the repo; otherwise the query is shown,
          // escaped, before the repo.
          if (p.query.empty()) {
            t << "search · " << Text{p.repo};
          } else {
            t << "search: " << Text{p.query} << " · " << Text{p.repo};
          }
        },
        [](Html& t) { t << "<a href=\"/\">sessions</a> / search"; });
    searchBody(h, p);
    close(h);
  });
}

}  // namespace vorl::web
