// The router, the Host check and the pages, served in process from an
// in-memory store.
#include "web/server.hpp"

#include <gtest/gtest.h>

#include "support/fake_store.hpp"
#include "web/diff.hpp"
#include "web/pages.hpp"

namespace vorl::web {
namespace {

using test::FakeStore;

// The tests change `st.data()` after building the server and expect the answers to follow, so a
// copied FakeStore shares the data behind `data()`.
std::unique_ptr<Server> server(const FakeStore& st = FakeStore()) {
  return makeServer(std::make_unique<FakeStore>(st));
}

Response serve(const Server& s, const std::string& method, const std::string& target, bool restrict = false,
               std::optional<std::string> host = "127.0.0.1:8765", unsigned version = 11) {
  Headers h;
  if (host) h.set("Host", *host);
  auto r = Request::make(method, target, h, version);
  // `Request::make` can refuse a target; the target is printed when it does.
  EXPECT_TRUE(r) << target;
  return s.respond(*r, restrict);
}

// Every target goes through `respond` with the Host check off. The cases cover exact and subtree
// matches, the slash redirect with its query kept and its `&` escaped in the body, cleaning
// redirects (with "%2F" decoded before "..", so "/commit/..%2F..%2Fstatic%2Fstyle.css" leaves
// /commit), and the static listing.
TEST(Router, Table) {
  auto s = server();
  struct Case {
    const char* target;
    int status;
    const char* location;  // "" when none
    const char* body;      // nullptr: not checked
  } cases[] = {
      {"/healthz", 200, "", "ok"},
      {"/healthz/", 404, "", nullptr},
      {"/index.html", 404, "", nullptr},
      {"/commit", 301, "/commit/", "<a href=\"/commit/\">Moved Permanently</a>.\n\n"},
      {"/commit?all=1&x", 301, "/commit/?all=1&x", "<a href=\"/commit/?all=1&amp;x\">Moved Permanently</a>.\n\n"},
      {"/static", 301, "/static/", nullptr},
      {"/commit/", 404, "", nullptr},
      {"/commit/a%2Fb", 404, "", nullptr},
      {"/commit/-p", 404, "", nullptr},
      {"/commit/--output=x", 404, "", nullptr},
      {"/commit/a%00b", 404, "", nullptr},
      {"//healthz", 301, "/healthz", nullptr},
      {"/./healthz?x=1", 301, "/healthz?x=1", nullptr},
      {"/a/..", 301, "/", nullptr},
      {"/commit/../static/style.css", 301, "/static/style.css", nullptr},
      {"/commit/..%2F..%2Fstatic%2Fstyle.css", 301, "/static/style.css", nullptr},
      {"/x%20y//", 301, "/x%20y/", nullptr},
      {"/static/", 200, "", "<pre>\n<a href=\"keys.js\">keys.js</a>\n<a href=\"style.css\">style.css</a>\n</pre>\n"},
      {"/static/nope.css", 404, "", "404 page not found\n"},
      {"/static/../templates/list.html", 301, "/templates/list.html", nullptr},
      {"/templates/list.html", 404, "", nullptr},
  };
  for (const auto& c : cases) {
    auto w = serve(*s, "GET", c.target);
    EXPECT_EQ(w.status, c.status) << c.target;
    EXPECT_EQ(w.headers.get("Location").value_or(""), c.location) << c.target;
    if (c.body) {
      EXPECT_EQ(w.body, c.body) << c.target;
    }
    // `answer` sets Content-Length from the body after the handler has run, so redirects and 404s
    // carry it too.
    EXPECT_EQ(w.headers.get("Content-Length"), std::to_string(w.body.size())) << c.target;
    EXPECT_TRUE(w.headers.get("Date")) << c.target;
    if (c.status == 404) {
      // A page that does not exist is told on a page; a missing file of the
      // stylesheet's folder plainly.
      const bool file = std::string_view(c.target).starts_with("/static/");
      EXPECT_EQ(w.headers.get("Content-Type"), file ? "text/plain; charset=utf-8" : "text/html; charset=utf-8")
          << c.target;
      // Both kinds of 404, the page and the plain file answer, carry nosniff.
      EXPECT_EQ(w.headers.get("X-Content-Type-Options"), "nosniff");
      if (!file) {
        EXPECT_TRUE(w.body.find("<a href=\"/\">Back to the sessions</a>") != std::string::npos) << c.target;
      }
    }
  }
}

// HEAD keeps the length of the body it would have had: "ok" gives Content-Length 2 with an empty
// body, because `answer` sets the length before clearing the body for HEAD.
TEST(Router, MethodsAndHead) {
  auto s = server();
  auto head = serve(*s, "HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.get("Content-Length"), "2");

  // The stylesheet's HEAD length is checked against a real GET of the same file.
  auto css = serve(*s, "HEAD", "/static/style.css");
  EXPECT_EQ(css.body, "");
  EXPECT_EQ(css.headers.get("Content-Length"), std::to_string(serve(*s, "GET", "/static/style.css").body.size()));
  EXPECT_EQ(css.headers.get("Content-Type"), "text/css; charset=utf-8");

  // The router ignores the method, so POST reaches the health check.
  EXPECT_EQ(serve(*s, "POST", "/healthz").body, "ok");
  // The redirect of a POST carries no body and a length of 0, unlike the GET redirect in
  // Router.Table.
  auto post = serve(*s, "POST", "/commit");
  EXPECT_EQ(post.status, 301);
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.headers.get("Content-Length"), "0");
}

// With the check on, a foreign name is refused with or without a port, while "localhost" and IPv4
// and IPv6 literals pass, a private network address included. With the check off, any name passes.
// A missing Host passes only for HTTP/1.0 (10); HTTP/1.1 without Host gets 400 whether or not the
// check is on.
TEST(Router, HostCheck) {
  auto s = server();
  struct Case {
    bool restrict;
    std::optional<std::string> host;
    unsigned version;
    int status;
  } cases[] = {
      {true, "evil.example:8765", 11, 403},
      {true, "evil.example", 11, 403},
      {true, "localhost:8765", 11, 200},
      {true, "127.0.0.1", 11, 200},
      {true, "[::1]:8765", 11, 200},
      {true, "192.168.1.20:8765", 11, 200},
      {false, "evil.example", 11, 200},
      {true, std::nullopt, 10, 200},
      {true, std::nullopt, 11, 400},
      {false, std::nullopt, 11, 400},
  };
  for (const auto& c : cases) {
    auto w = serve(*s, "GET", "/healthz", c.restrict, c.host, c.version);
    EXPECT_EQ(w.status, c.status) << c.host.value_or("(none)") << " restrict=" << c.restrict;
    // The message passed to `httpError` has no line feed; the body ends with one.
    if (c.status == 403) {
      EXPECT_EQ(w.body, "403 forbidden: host not allowed\n");
      EXPECT_EQ(w.headers.get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  // The authority of an absolute-form target counts as the host.
  EXPECT_EQ(serve(*s, "GET", "http://evil.example/healthz", true).status, 403);
}

// Line feeds become spaces (a "\r" stays), and the cut is made by bytes at a character boundary.
// The "…" is three bytes added past `n`, so a result can be up to three bytes over `n`. Input
// exactly `n` bytes long is kept whole, since only longer input is cut.
TEST(Truncate, Table) {
  std::string a200(200, 'a');
  std::string a120(120, 'a');
  std::string cut = std::string(119, 'a') + "\xC3\xA9";  // 121 bytes, byte 120 inside "é"
  const std::string jp = "\xE6\x97\xA5\xE6\x9C\xAC";     // two three-byte characters
  // With two three-byte characters, `n` 4 or 5 keeps one, `n` 6 keeps both and `n` 2 keeps none
  // but the ellipsis. With `n` 0, "abc" becomes "…" alone while "" stays "".
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  } cases[] = {
      {a200, 120, a120 + "\xE2\x80\xA6"},
      {a120, 120, a120},
      {"one\ntwo\r\n", 120, "one two\r "},
      {cut, 120, std::string(119, 'a') + "\xE2\x80\xA6"},
      {std::string(118, 'a') + "\xC3\xA9z", 120, std::string(118, 'a') + "\xC3\xA9\xE2\x80\xA6"},
      {jp + jp, 4, jp.substr(0, 3) + "\xE2\x80\xA6"},
      {jp + jp, 5, jp.substr(0, 3) + "\xE2\x80\xA6"},
      {jp + jp, 6, jp + "\xE2\x80\xA6"},
      {jp + jp, 2, "\xE2\x80\xA6"},
      // Bytes that are no character at all are cut by bytes.
      {std::string(8, '\x80'), 4, std::string(4, '\x80') + "\xE2\x80\xA6"},
      {"abc", 0, "\xE2\x80\xA6"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.in, c.n), c.want) << c.in;
}

// This is a plain substring test, so each check below pins the exact markup and escaping it
// quotes.
bool has(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// A page is a whole document.
void expectDocument(const std::string& out) {
  // These are the opening and closing of the shared frame written by `openPage` and `closePage`.
  EXPECT_TRUE(out.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">")) << out;
  EXPECT_TRUE(out.ends_with("\n  </main>\n</body>\n</html>")) << out;
}

// The full name is the short one plus "full", so a check can tell which one the page used: links
// take the full name and cells the short one. Without a note, the session count is forced to 0
// whatever is passed.
store::Row row(std::string sha, std::string subject, bool hasNote, std::string prompt, std::size_t sessions = 1) {
  return {.SHA = sha + "full",
          .ShortSHA = sha,
          .Author = "Ann <ann@example.com>",
          .Timestamp = "2024-05-01T10:00:00+02:00",
          .Subject = std::move(subject),
          .HasNote = hasNote,
          .Prompt = std::move(prompt),
          .Sessions = hasNote ? sessions : 0};
}

TEST(Pages, ListRowsAndEscaping) {
  // The repository path holds `&` to test escaping in the title and the header line.
  ListPage p{.repo = "/tmp/r&d"};
  p.rows.push_back(row("abc1234", "Fix <b> & \"quotes\" + 'more'", true, "do <i>it</i>"));
  p.rows.back().Agents = {"codex", "<claude>"};
  p.rows.push_back(row("def5678", "plain", false, ""));
  p.rows.push_back(row("0a0a0a0", "empty prompt", true, ""));
  p.rows.push_back(row("1b1b1b1", "squashed", true, "first <p>", 3));
  // The count counts noted rows, the one with an empty prompt included, and not sessions: three
  // noted rows among `looked` = 4 give "3 commits with sessions among the 4 newest commits",
  // although one row holds 3 sessions.
  p.looked = 4;
  std::string out = writeListPage(p).html();
  expectDocument(out);
  EXPECT_TRUE(has(out, "<title>sessions · /tmp/r&amp;d</title>"));
  EXPECT_TRUE(has(out, "<p class=\"repo\">/tmp/r&amp;d</p>"));
  EXPECT_TRUE(has(out, "<a href=\"/stats\">statistics</a>"));
  EXPECT_TRUE(has(out, "<script src=\"/static/keys.js\" defer></script>"));
  EXPECT_TRUE(has(out, "<p class=\"filter\"><a href=\"/?all=1\">show all commits</a></p>"));
  EXPECT_TRUE(has(out, "<p class=\"count\">3 commits with sessions among the 4 newest commits</p>"));
  EXPECT_TRUE(has(out,
                  "<th>commit</th><th>date</th><th>agent</th><th>author</th><th>subject</th><th>sessions</th>"
                  "<th>prompt</th>"));
  EXPECT_TRUE(
      has(out,
          "<tr class=\"has-session\">\n          <td class=\"sha\"><a data-nav href=\"/commit/abc1234full\">"
          "abc1234</a></td>\n          <td class=\"date\">2024-05-01</td>\n          <td class=\"agent\">codex, "
          "&lt;claude&gt;</td>\n          <td class=\"author\">Ann</td>"));
  // Double quotes become &#34;, single quotes &#39; and `+` becomes &#43;, besides `<`, `>` and
  // `&`.
  EXPECT_TRUE(has(out, "<td class=\"subject\">Fix &lt;b&gt; &amp; &#34;quotes&#34; &#43; &#39;more&#39;</td>"));
  EXPECT_TRUE(has(out, "<td class=\"count\">1</td>\n          <td class=\"prompt\">do &lt;i&gt;it&lt;/i&gt;</td>"));
  EXPECT_TRUE(has(out, "<tr class=\"no-session\">"));
  // A commit without a note has an empty count cell and a muted marker in place of the prompt; a
  // noted commit with an empty prompt just has an empty prompt cell.
  EXPECT_TRUE(
      has(out, "<td class=\"count\"></td>\n          <td class=\"prompt\"><span class=\"muted\">— no session —"));
  EXPECT_TRUE(has(out, "<td class=\"prompt\"></td>"));
  EXPECT_TRUE(has(out, "<td class=\"count\">3</td>\n          <td class=\"prompt\">first &lt;p&gt;</td>"));
  // The empty-list message appears only without rows, and the older-commits link only when `older`
  // is set.
  EXPECT_FALSE(has(out, "class=\"empty\""));
  EXPECT_FALSE(has(out, "older commits"));

  // With every commit shown, the filter link offers the way back to sessions only.
  p.showAll = true;
  EXPECT_TRUE(has(writeListPage(p).html(), "<p class=\"filter\"><a href=\"/\">show sessions only</a></p>"));

  // Filters and the cursor are carried by every link that keeps the list,
  // each value encoded; the filter form is filled again, escaped.
  p.agent = "a&b c";
  // An agent with `&` and a space, a `since` phrase, and both cursors test how values are carried
  // into links and the form.
  p.since = "2 weeks ago";
  p.after = "abc1234full";
  p.older = "1b1b1b1full";
  out = writeListPage(p).html();
  // The title reads the state back: "all commits" for `showAll`, "of" the agent, "since" the date,
  // "below" the cursor.
  EXPECT_TRUE(has(out, "<title>all commits of a&amp;b c since 2 weeks ago below abc1234full · /tmp/r&amp;d</title>"));
  EXPECT_TRUE(has(out, "<input name=\"agent\" value=\"a&amp;b c\">"));
  // `showAll` travels as a hidden field, so submitting the filter form keeps every commit shown.
  EXPECT_TRUE(has(out, "<input type=\"hidden\" name=\"all\" value=\"1\">"));
  // Clearing keeps the `all=1` choice but drops the filters and the cursor.
  EXPECT_TRUE(has(out, "<a href=\"/?all=1\">clear filters</a>"));
  // Dropping `all` keeps the filters and `after`. The values are percent-encoded (`&` as %26, a
  // space as %20), and the `&` between parameters is written as &amp; inside the attribute.
  EXPECT_TRUE(has(out,
                  "<a href=\"/?agent=a%26b%20c&amp;since=2%20weeks%20ago&amp;after=abc1234full\">show sessions "
                  "only</a>"));
  // With a cursor, the count says "commits below" the cursor instead of "newest commits".
  EXPECT_TRUE(has(out, "among the 4 commits below abc1234full</p>"));
  // The older link keeps `all=1` and the filters, and moves `after` to the value of `older`.
  EXPECT_TRUE(has(out,
                  "<a rel=\"next\" href=\"/?all=1&amp;agent=a%26b%20c&amp;since=2%20weeks%20ago&amp;after=1b1b1b1full"
                  "\">older commits</a>"));

  // Without rows, both settings show the same message and no table.
  for (bool all : {false, true}) {
    out = writeListPage({.repo = "/r", .showAll = all}).html();
    expectDocument(out);
    EXPECT_TRUE(has(out,
                    "</p>\n    <p class=\"empty\">No sessions recorded yet. Commit with <code>vorl commit</code> to "
                    "create one.</p>\n  </main>"));
    EXPECT_FALSE(has(out, "<table"));
  }
  // With a filter set and no rows, the message says that nothing passes the filters instead of
  // inviting a first commit.
  EXPECT_TRUE(has(writeListPage({.repo = "/r", .author = "x"}).html(), "passes the filters"));
  // The filter error is escaped and ends the page in place of the table.
  out = writeListPage({.repo = "/r", .error = "since: <bad>"}).html();
  EXPECT_TRUE(has(out, "<p class=\"error\">since: &lt;bad&gt;</p>\n  </main>"));
}

// The diff is parsed from git's display text as given; `commit` defaults to "c0ffee", the commit
// the single-session test's session is recorded for.
DetailPage detail(std::string sha, std::vector<session::Session> sessions, std::string_view display,
                  std::string commit = "c0ffee") {
  diff::Parser parser;
  parser.feed(display);
  return {.repo = "/r",
          .sha = std::move(sha),
          .sessions = std::move(sessions),
          .diff = parser.finish(),
          .commit = std::move(commit)};
}

TEST(Pages, DetailOfOneSession) {
  session::Session s;
  s.CommitSHA = "c0ffee";
  s.Author = "Ann <ann@example.com>";
  // Unix 1714557600 in UTC is shown as "2024-05-01 10:00:00 UTC" on the recorded line.
  s.Timestamp = timeutil::Time::fromUnix(1714557600, 0, timeutil::Zone{0, "UTC"});
  s.Agent = "claude";
  s.Message = "Add retry";
  s.Prompt = "Retry <failed>\nrequests";
  s.Reasoning = "because **this**";
  s.TestOutput = "ok 1";
  s.Feedback = "lgtm";
  // The display's text before "diff --git" becomes the `commit-head` block above the parsed files.
  std::string out =
      writeDetailPage(detail("HEAD", {s}, "commit 123\n\ndiff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -0,0 +1 @@\n+<x>\n"))
          .html();
  expectDocument(out);
  // The title and heading use the revision as it was in the address ("HEAD"), not the commit's
  // full name.
  EXPECT_TRUE(has(out, "<title>HEAD · sessions</title>"));
  EXPECT_TRUE(has(out, "<h1><a href=\"/\">sessions</a> / HEAD</h1>"));
  // The session beside the diff, each field under its anchor; the prompt and
  // reasoning as Markdown, test output and feedback as written.
  EXPECT_TRUE(
      has(out,
          "<main>\n    <div class=\"detail\">\n    <div class=\"sessions\">\n    <section class=\"session\" "
          "id=\"session-1\">\n      <h2 class=\"sr-only\">session</h2>\n      <dl class=\"meta\">"
          "\n        <dt>author</dt><dd>Ann &lt;ann@example.com&gt;</dd>\n        <dt>recorded</dt><dd>2024-05-01 "
          "10:00:00 UTC</dd>\n        <dt>agent</dt><dd id=\"session-1-agent\">claude</dd>\n        "
          "<dt>message</dt><dd id=\"session-1-message\">Add retry</dd>\n      </dl>"
          "\n      <h3 class=\"field-head\"><a href=\"#session-1-prompt\">prompt</a></h3>"
          "\n      <div class=\"field markdown\" id=\"session-1-prompt\">\n<p>Retry &lt;failed&gt;\nrequests</p>\n"
          "</div>\n      <h3 class=\"field-head\"><a href=\"#session-1-reasoning\">reasoning</a></h3>"
          "\n      <div class=\"field markdown\" id=\"session-1-reasoning\">\n<p>because <strong>this</strong></p>\n"
          "</div>\n      <h3 class=\"field-head\"><a href=\"#session-1-test_output\">test output</a></h3>"
          "\n      <pre class=\"field\" id=\"session-1-test_output\">ok 1</pre>"
          "\n      <h3 class=\"field-head\"><a href=\"#session-1-feedback\">feedback</a></h3>"
          "\n      <pre class=\"field\" id=\"session-1-feedback\">lgtm</pre>\n    </section>\n    </div>"
          "\n    <section class=\"diff\" id=\"diff\">\n      <h2>diff</h2>"
          "\n      <pre class=\"commit-head\">commit 123\n\n</pre>"))
      << out;
  // The added line's `<x>` is escaped inside its code cell.
  EXPECT_TRUE(has(out, "<td class=\"code\">&lt;x&gt;</td>"));
  // The session's `CommitSHA` equals the page's commit ("c0ffee"), so nothing is marked as carried
  // from another commit.
  EXPECT_FALSE(has(out, "carried"));

  // A session with only an author and a message has no recorded line (no timestamp) and no agent
  // line. The prompt's section is written even when empty, the other empty fields are left out,
  // and a single session gets no "session 1 of" heading.
  session::Session bare;
  bare.Author = "Ann";
  bare.Message = "m";
  out = writeDetailPage(detail("abc", {bare}, "diff")).html();
  EXPECT_FALSE(has(out, "recorded"));
  EXPECT_FALSE(has(out, "<dt>agent"));
  EXPECT_TRUE(has(out, "<div class=\"field markdown\" id=\"session-1-prompt\">\n</div>\n    </section>"));
  for (const char* h : {"reasoning", "test output", "feedback", "session 1 of"}) EXPECT_FALSE(has(out, h)) << h;

  // Without sessions, the sessions column holds one section with the empty message and no metadata
  // list.
  out = writeDetailPage(detail("abc", {}, "diff")).html();
  EXPECT_TRUE(has(out,
                  "<section class=\"session\">\n      <p class=\"empty\">This commit has no recorded session.</p>"
                  "\n    </section>\n    </div>\n    <section class=\"diff\" id=\"diff\">"));
  EXPECT_FALSE(has(out, "<dl"));
}

// Two sessions: `a` for the page's commit "aaaa", and `b` for a name holding a space, a quote and
// `<`, to test escaping in both the link and the text.
TEST(Pages, DetailOfSeveralSessions) {
  session::Session a, b;
  a.CommitSHA = "aaaa";
  a.Prompt = "one";
  b.CommitSHA = "b b\"<";
  b.Prompt = "two <b>";
  b.Agent = "codex";
  // With several sessions, each gets a visible numbered heading and a commit line in its metadata
  // list, even the one recorded for the page's own commit.
  std::string out = writeDetailPage(detail("HEAD", {a, b}, "diff", "aaaa")).html();
  // Each session under its heading and anchor, in order, with the commit it
  // was recorded for; a session carried from another commit says so; then
  // the diff once.
  EXPECT_TRUE(has(out,
                  "<div class=\"sessions\">\n    <section class=\"session\" id=\"session-1\">\n      <h2><a "
                  "href=\"#session-1\">session 1 of 2</a></h2>\n      <dl class=\"meta\">"
                  "\n        <dt>commit</dt><dd><a href=\"/commit/aaaa\">aaaa</a></dd>"))
      << out;
  // Only `b`, whose commit differs from "aaaa", gets the "recorded for" line, with its name
  // percent-encoded in the path (lowercase %3c) and escaped as text.
  EXPECT_TRUE(
      has(out,
          "<p>one</p>\n</div>\n    </section>\n    <section class=\"session\" id=\"session-2\">"
          "\n      <h2><a href=\"#session-2\">session 2 of 2</a></h2>"
          "\n      <p class=\"carried\">recorded for <a class=\"sha\" href=\"/commit/b%20b%22%3c\">b b&#34;&lt;</a>"
          "</p>"));
  EXPECT_TRUE(has(out, "<dt>commit</dt><dd><a href=\"/commit/b%20b%22%3c\">b b&#34;&lt;</a></dd>"));
  EXPECT_TRUE(has(out, "<dd id=\"session-2-agent\">codex</dd>"));
  EXPECT_TRUE(has(out, "<p>two &lt;b&gt;</p>\n</div>\n    </section>\n    </div>\n    <section class=\"diff\""));
  EXPECT_FALSE(has(out, "no recorded session"));
  // `find` equal to `rfind` means the phrase occurs once, for `b` alone.
  EXPECT_EQ(out.find("recorded for"), out.rfind("recorded for"));
}

// The status's name goes into the title, and the message is escaped, its single quotes included.
TEST(Pages, ErrorPage) {
  const std::string out = writeErrorPage("/r", 404, "no commit named '<x>'").html();
  expectDocument(out);
  EXPECT_TRUE(has(out, "<title>404 Not Found · sessions</title>"));
  EXPECT_TRUE(has(out,
                  "<section class=\"error-page\">\n      <p class=\"error\">no commit named &#39;&lt;x&gt;&#39;</p>"
                  "\n      <p><a href=\"/\">Back to the sessions</a></p>"))
      << out;
}

TEST(Pages, SearchFormAndResults) {
  // A query that would close the attribute and open a tag is escaped both in the title and in the
  // search box's value.
  SearchPage p{.repo = "/r", .query = "\"><x>"};
  std::string out = writeSearchPage(p).html();
  expectDocument(out);
  EXPECT_TRUE(has(out, "<title>search: &#34;&gt;&lt;x&gt; · /r</title>"));
  // An empty query gives the bare "search" title.
  EXPECT_TRUE(has(writeSearchPage({.repo = "/r"}).html(), "<title>search · /r</title>"));
  EXPECT_TRUE(has(out, "<input type=\"search\" name=\"q\" value=\"&#34;&gt;&lt;x&gt;\""));
  // With no options set, the advanced options are written closed; once regex, case and agent are
  // set, they are written open.
  EXPECT_TRUE(has(out, "\n      <details>\n        <summary>"));
  EXPECT_TRUE(has(out, "<label><input type=\"checkbox\" name=\"regex\" value=\"1\"> regular expression</label>"));
  EXPECT_TRUE(has(out, "<p class=\"count\">0 sessions</p>\n  </main>"));

  p.regex = true;
  p.letterCase = "sensitive";
  p.agent = "co'dex";
  // `matched` counts every matching session, while `hits` holds those shown: 1 hit of 3 gives "the
  // newest 1 of 3 sessions".
  p.found.matched = 3;
  search::Hit hit;
  hit.commit = "0123456789abcdef0123";
  hit.index = 1;
  hit.sessions = 2;
  hit.agent = "codex";
  hit.onBranch = false;
  hit.subject = "s <u>";
  // The context is written as three parts, and the middle one, "M&", is the one wrapped in
  // `<mark>`.
  hit.fields.push_back({search::Field::Prompt, {}, {"be<", "M&", "af"}});
  p.found.hits.push_back(hit);
  // A note that did not decode is listed with a link to its commit, shown by its first 12
  // characters.
  p.found.malformed.push_back({"fedcba9876543210fedc", "bad"});
  out = writeSearchPage(p).html();
  EXPECT_TRUE(has(out, "\n      <details open>"));
  EXPECT_TRUE(has(out, "<input type=\"checkbox\" name=\"regex\" value=\"1\" checked>"));
  EXPECT_TRUE(has(out, "<option value=\"ignore\">ignore</option>\n            <option value=\"sensitive\" selected>"));
  EXPECT_TRUE(has(out, "<input name=\"agent\" value=\"co&#39;dex\">"));
  EXPECT_TRUE(has(out,
                  "<p class=\"count\">the newest 1 of 3 sessions</p>\n    <p class=\"malformed\">notes holding a session that does "
                  "not decode (searched as text): <a class=\"sha\" href=\"/commit/fedcba9876543210fedc\">fedcba987654</a>"
                  "</p>"));
  // `index` counts from 0 and the page from 1: index 1 of 2 sessions shows "session 2 of 2" and
  // anchors at session-2-prompt. The commit is cut to 12 characters, a hit without a date shows
  // "-", and `onBranch` false adds the "not on a branch" tag.
  EXPECT_TRUE(has(out,
                  "<a class=\"sha\" data-nav href=\"/commit/0123456789abcdef0123#session-2-prompt\">0123456789ab"
                  "</a>\n        <span "
                  "class=\"date\">-</span> <span class=\"agent\">codex</span> <span class=\"tag\">session 2 of 2"
                  "</span> <span class=\"tag\">not on a branch</span>\n        <span class=\"subject\">s &lt;u&gt;"
                  "</span></p>\n      <p class=\"context\"><a class=\"field\" href=\"/commit/0123456789abcdef0123#"
                  "session-2-prompt\">prompt</a> <span class=\"text\">"
                  "be&lt;<mark>M&amp;</mark>af</span></p>\n    </article>"))
      << out;
  // A hit in a note's text leads to its commit.
  p.found.hits.front().index = 2;
  // A hit in the note's text links to the commit without a session anchor, and its field name is
  // plain text instead of a link.
  p.found.hits.front().fields.front().field = search::Field::Text;
  out = writeSearchPage(p).html();
  EXPECT_TRUE(has(out, "data-nav href=\"/commit/0123456789abcdef0123\">"));
  EXPECT_TRUE(has(out, "<span class=\"field\">note text</span>"));

  // An error replaces the results: after it, no count is written.
  p.error = "bad <pattern>";
  out = writeSearchPage(p).html();
  EXPECT_TRUE(has(out, "</form>\n    <p class=\"error\">bad &lt;pattern&gt;</p>\n  </main>"));
  EXPECT_FALSE(has(out, "class=\"count\""));
}

// The commit name and the prompt are pasted into the JSON as they are, so callers pass only text
// with no quote or backslash. The note has no agent.
std::string noteFor(const std::string& sha, const std::string& prompt) {
  return "{\"version\": 1, \"commit_sha\": \"" + sha + "\", \"message\": \"m\", \"prompt\": \"" + prompt +
         "\", \"author\": \"A <a@x>\", \"timestamp\": \"2024-05-01T10:00:00Z\"}";
}

// This is `noteFor` with an agent and a timestamp of the caller's choosing, for the filter and
// statistics tests.
std::string session(const std::string& sha, const std::string& prompt, const std::string& agent,
                    const std::string& timestamp) {
  return "{\"version\": 1, \"commit_sha\": \"" + sha + "\", \"message\": \"m\", \"prompt\": \"" + prompt +
         "\", \"agent\": \"" + agent + "\", \"author\": \"A <a@x>\", \"timestamp\": \"" + timestamp + "\"}";
}

// The handlers on a store: rows and previews, and the answers to what
// cannot be shown.
TEST(Handlers, ListPage) {
  FakeStore st;
  // Each `add` makes a newer commit and returns its name, so `c` is the newest and `a` the oldest.
  const std::string a = st.add("with session"), b = st.add("without"), c = st.add("long prompt");
  st.note(a, noteFor(a, "do <it>"));
  // 119 x's followed by the two-byte "é" put byte 120, the preview limit, inside "é". The preview
  // keeps the 119 x's and adds "…", as the check below expects.
  st.note(c, noteFor(c, std::string(119, 'x') + "\u00e9 and more"));
  auto s = server(st);

  const Response sessions = serve(*s, "GET", "/");
  EXPECT_EQ(sessions.status, 200);
  EXPECT_TRUE(has(sessions.body, "<td class=\"prompt\">do &lt;it&gt;</td>"));
  EXPECT_TRUE(has(sessions.body, "<td class=\"prompt\">" + std::string(119, 'x') + "\xE2\x80\xA6</td>"));
  // The commit without a note is left out of the default list but is linked when `all=1` asks for
  // every commit.
  EXPECT_FALSE(has(sessions.body, b));
  EXPECT_TRUE(has(serve(*s, "GET", "/?all=1").body, "/commit/" + b));

  // Failing to read a single note turns the whole list into a 500 page carrying the store's
  // message.
  st.data().failNoteOf = b;
  const Response failed = serve(*s, "GET", "/");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(has(failed.body, "<p class=\"error\">fake: cannot read the note of " + b + "</p>")) << failed.body;
}

// Pages of older commits and the filters on what the sessions say.
TEST(Handlers, ListPagesAndFilters) {
  FakeStore st;
  std::vector<std::string> shas;
  // `kListLimit` + 3 gives 203 commits, so one page of 200 leaves 3 for the next.
  for (int i = 0; i < kListLimit + 3; ++i) shas.push_back(st.add("c" + std::to_string(i)));
  // history, newest first: shas[202] ... shas[0]
  st.note(shas[0], session(shas[0], "oldest", "codex", "2024-04-01T10:00:00Z"));
  st.note(shas[100], session(shas[100], "middle", "claude", "2024-05-01T10:00:00Z"));
  st.note(shas[202], session(shas[202], "newest", "codex", "2024-06-01T10:00:00Z"));
  auto s = server(st);

  const Response first = serve(*s, "GET", "/");
  EXPECT_EQ(first.status, 200);
  // The first page looks at `shas[202]` down to `shas[3]`. Of the noted commits, 202 and 100 fall
  // inside it and `shas[0]` does not, hence 2 among 200.
  EXPECT_TRUE(has(first.body, "2 commits with sessions among the 200 newest commits"));
  EXPECT_FALSE(has(first.body, ">oldest</td>"));
  // The cursor is the last commit looked at, and the next page starts below it.
  const std::string older = "/?after=" + shas[3];
  // The last commit looked at is `shas[3]`, so the link's `after` names it.
  EXPECT_TRUE(has(first.body, "href=\"" + older + "\">older commits</a>")) << first.body;
  const Response second = serve(*s, "GET", older);
  EXPECT_EQ(second.status, 200);
  // Below `shas[3]` remain `shas[2]`, `shas[1]` and `shas[0]`, one of them noted. History ends
  // there, so no older link follows.
  EXPECT_TRUE(has(second.body, "1 commit with sessions among the 3 commits below"));
  EXPECT_TRUE(has(second.body, "<td class=\"prompt\">oldest</td>"));
  EXPECT_TRUE(has(second.body, "<td class=\"agent\">codex</td>"));
  EXPECT_FALSE(has(second.body, "older commits"));
  // With `all=1` and the same cursor, the page lists the unnoted commits below the cursor too.
  EXPECT_TRUE(has(serve(*s, "GET", "/?all=1&after=" + shas[3]).body, "/commit/" + shas[1]));

  // The agent filter ignores letter case: "CODEX" matches the codex session. Only the newest 200
  // are looked at, so the oldest codex session is not on this page.
  const Response codex = serve(*s, "GET", "/?agent=CODEX");
  EXPECT_EQ(codex.status, 200);
  EXPECT_TRUE(has(codex.body, ">newest</td>"));
  EXPECT_FALSE(has(codex.body, ">middle</td>"));
  // The fake store turns these date words into Unix seconds. The middle session (2024-05-01) falls
  // between them, and the newest (2024-06-01) after `until`.
  st.data().dates = {{"2024-04-15", 1713139200}, {"2024-05-15", 1715731200}};
  const Response since = serve(*s, "GET", "/?since=2024-04-15&until=2024-05-15");
  EXPECT_TRUE(has(since.body, ">middle</td>"));
  EXPECT_FALSE(has(since.body, ">newest</td>"));

  struct Bad {
    std::string target;
    int status;
    const char* says;
  };
  // `after` must look like a commit name. "HEAD", an option-like "-p", the too short "abc" and 41
  // characters are refused with 400. A well-formed name that is no commit gets a plain 404, and an
  // unreadable `since` gets 400 with the error on the page.
  const std::vector<Bad> bad = {
      {"/?after=HEAD", 400, "named by a commit"},     {"/?after=-p", 400, "named by a commit"},
      {"/?after=abc", 400, "named by a commit"},      {"/?after=" + std::string(41, 'a'), 400, "named by a commit"},
      {"/?after=abcdef0", 404, "404 page not found"}, {"/?since=yesterdayish", 400, "<p class=\"error\">since: "},
  };
  for (const auto& b : bad) {
    const Response w = serve(*s, "GET", b.target);
    EXPECT_EQ(w.status, b.status) << b.target;
    EXPECT_TRUE(has(w.body, b.says)) << b.target << "\n" << w.body;
  }
  // With every note failing to read, the agent filter cannot be applied, and the answer is 500.
  st.data().failEachNote = "fake: the notes cannot be read";
  EXPECT_EQ(serve(*s, "GET", "/?agent=codex").status, 500);
}

// From oldest to newest the history is a, b, c, d, with a and c noted. Each commit's neighbours
// are the nearest noted commits on either side, itself excluded: for a, no older and c newer; for
// d, c older and no newer.
TEST(Handlers, Neighbours) {
  FakeStore st;
  const std::string a = st.add("a"), b = st.add("b"), c = st.add("c"), d = st.add("d");
  st.note(a, noteFor(a, "x"));
  st.note(c, noteFor(c, "y"));
  struct Case {
    std::string of, older, newer;
  };
  for (const auto& k : std::vector<Case>{{a, "", c}, {b, a, c}, {c, a, ""}, {d, c, ""}}) {
    auto n = neighbours(st, k.of);
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->older, k.older) << k.of;
    EXPECT_EQ(n->newer, k.newer) << k.of;
  }
  // A name the store does not know is an error, not an empty pair.
  EXPECT_FALSE(neighbours(st, "nope"));

  // The detail page of the unnoted `b` links back to `a` and on to `c`, each shown by its first 7
  // characters.
  const Response page = serve(*server(st), "GET", "/commit/" + b);
  EXPECT_TRUE(
      has(page.body, "<nav class=\"neighbours\" aria-label=\"commits with sessions\"><a rel=\"prev\" href=\"/commit/" +
                         a + "\">\xE2\x86\x90 older session <span class=\"sha\">" + a.substr(0, 7) +
                         "</span></a><a rel=\"next\" href=\"/commit/" + c + "\">newer session"))
      << page.body;
  // Empty neighbours write nothing at all, not even an empty nav.
  std::string none;
  Html h(&none);
  writeNeighbours(h, {});
  EXPECT_EQ(none, "");
}

TEST(Handlers, StatsPage) {
  FakeStore st;
  const std::string a = st.add("a"), b = st.add("b");
  // `history[0]` is the newest commit, `b`, dated 2024-05-07; `a` is dated 2024-04-22.
  st.data().history[0].timestamp = "2024-05-07T10:00:00Z";
  st.data().history[1].timestamp = "2024-04-22T10:00:00Z";
  st.note(b, session(b, "p", "<b>agent</b>", "2024-05-07T10:00:00Z"));
  // A note on a commit that is not in the history counts only when every note is asked for
  // (`all=1`).
  st.note("0ff0000000000000000000000000000000000000", session("0ff0", "p", "codex", "2024-05-08T10:00:00Z"));
  auto s = server(st);

  const Response branch = serve(*s, "GET", "/stats");
  EXPECT_EQ(branch.status, 200);
  expectDocument(branch.body);
  EXPECT_TRUE(has(branch.body, "<title>statistics of the current branch · /fake/repo</title>"));
  // On the branch, `b` holds the only session, and 1 of 2 commits noted is 50%.
  EXPECT_TRUE(has(branch.body, "<p class=\"count\">1 session; commits with a session: 1 of 2 (50%)</p>"));
  // Three weeks, the quiet one between drawn empty; the agent's name is
  // text in the legend, the tooltip and the table.
  EXPECT_TRUE(has(branch.body, "<svg id=\"sessions-chart\" viewBox=\"0 0 110 198\" role=\"img\""));
  // From the week of 2024-04-22 to that of 2024-05-06 there are three weeks; the week between has
  // no commit and is drawn empty.
  EXPECT_TRUE(has(branch.body, "<title>week of 2024-04-29: 0 sessions</title></g>"));
  EXPECT_TRUE(
      has(branch.body,
          "<title>week of 2024-05-06: 1 session\n&lt;b&gt;agent&lt;/b&gt;: 1</title><rect class=\"s0\" x=\"84\" "
          "y=\"10\" width=\"16\" height=\"160\"/></g>"))
      << branch.body;
  EXPECT_TRUE(has(branch.body, "<span class=\"swatch s0\"></span>&lt;b&gt;agent&lt;/b&gt;</li>"));
  // The week of `a` has one commit and no session, hence "0 of 1 (0%)".
  EXPECT_TRUE(has(branch.body, "<title>week of 2024-04-22: 0 of 1 commits with a session (0%)</title></g>"));
  // The agent named "<b>agent</b>" appears escaped everywhere, never as markup, and the codex
  // session off the branch is not counted.
  EXPECT_FALSE(has(branch.body, "<b>"));
  EXPECT_FALSE(has(branch.body, "codex"));

  // With `all=1` the title changes, and the note on the commit outside the history is counted
  // under codex.
  const Response all = serve(*s, "GET", "/stats?all=1");
  EXPECT_TRUE(has(all.body, "<title>statistics of every note · /fake/repo</title>"));
  EXPECT_TRUE(has(all.body, "<tr><td>codex</td><td class=\"num\">1</td></tr>"));

  // A server over an empty store says so instead of drawing charts.
  EXPECT_TRUE(has(serve(*server(), "GET", "/stats").body, "No commits or sessions to count yet."));
  EXPECT_EQ(serve(*s, "GET", "/stats/x").status, 404);
  // One unreadable note fails the whole statistics page with 500.
  st.data().failNoteOf = a;
  EXPECT_EQ(serve(*s, "GET", "/stats").status, 500);
}

// The script comes from the files compiled into the program, served with its JavaScript type.
TEST(Handlers, KeyScript) {
  const Response js = serve(*server(), "GET", "/static/keys.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.headers.get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_TRUE(has(js.body, "addEventListener('keydown'"));
}

TEST(Handlers, DetailPage) {
  FakeStore st;
  const std::string a = st.add("first"), b = st.add("second"), c = st.add("third");
  // Three notes: a valid session on `a`, plain text on `b`, and on `c` a JSON note whose prompt is
  // a number, which cannot decode as a session.
  st.note(a, noteFor(a, "the why"));
  st.note(b, "not json");
  st.note(c, "{\"version\": 1, \"prompt\": 5}");
  auto s = server(st);

  // A 10-character prefix of `a`'s full name resolves, and the diff's header names the full
  // commit.
  const Response shown = serve(*s, "GET", "/commit/" + a.substr(0, 10));
  EXPECT_EQ(shown.status, 200);
  EXPECT_TRUE(has(shown.body, "id=\"session-1-prompt\">\n<p>the why</p>"));
  EXPECT_TRUE(has(shown.body, "commit " + a));
  EXPECT_FALSE(has(shown.body, "class=\"warning\""));

  // A plain note holds no session: its text is shown, and the commit.
  const Response plain = serve(*s, "GET", "/commit/" + b);
  // A plain note is not an error: the page keeps 200, says there is no session, and shows the
  // note's text in a section of its own.
  EXPECT_EQ(plain.status, 200);
  EXPECT_TRUE(has(plain.body,
                  "<p class=\"empty\">This commit has no recorded session.</p>\n    </section>\n    "
                  "<section class=\"note-text\" id=\"note-text\">\n      <h2>note text</h2>\n      "
                  "<pre class=\"field\">not json</pre>\n    </section>"))
      << plain.body;
  EXPECT_TRUE(has(plain.body, "commit " + b)) << plain.body;

  // A session that does not decode: a warning above the diff, the note's
  // text as stored, and the diff.
  const Response broken = serve(*s, "GET", "/commit/" + c);
  // The warning comes right after the neighbours nav, and the stored JSON is shown escaped.
  EXPECT_EQ(broken.status, 200);
  EXPECT_TRUE(has(broken.body,
                  "</nav>\n    <p class=\"warning\" role=\"note\">Part of this note does not decode as a "
                  "session ("))
      << broken.body;
  EXPECT_TRUE(has(broken.body, "&#34;prompt&#34;: 5}</pre>"));
  EXPECT_TRUE(has(broken.body, "commit " + c));

  // A note that cannot be read does not hide the commit either.
  st.data().failNoteOf = a;
  // The store's failure message is shown in the warning, and the diff still follows.
  const Response unread = serve(*s, "GET", "/commit/" + a);
  EXPECT_EQ(unread.status, 200);
  EXPECT_TRUE(has(unread.body,
                  "<p class=\"warning\" role=\"note\">The note of this commit could not be read: fake: "
                  "cannot read the note of " +
                      a))
      << unread.body;
  EXPECT_TRUE(has(unread.body, "commit " + a));
  // The failure is lifted so the cases below read notes again.
  st.data().failNoteOf.reset();

  // What names no commit, and a path that names nothing, are pages of
  // their own that lead back.
  for (const char* t : {"/commit/nope", "/commit/-p", "/nosuch", "/commit/a%2Fb", "/commit/"}) {
    // Each of these is answered by the same HTML error page with a link back: an unknown revision,
    // an option-like name, a path with no handler, an encoded slash in the revision, and an empty
    // revision.
    const Response missing = serve(*s, "GET", t);
    EXPECT_EQ(missing.status, 404) << t;
    EXPECT_EQ(missing.headers.get("Content-Type"), "text/html; charset=utf-8") << t;
    EXPECT_TRUE(has(missing.body, "<a href=\"/\">Back to the sessions</a>")) << t;
  }
  EXPECT_TRUE(has(serve(*s, "GET", "/commit/nope").body, "<p class=\"error\">no commit named &#39;nope&#39;</p>"));

  // The raw diff: git's display as text.
  const Response raw = serve(*s, "GET", "/commit/" + a + ".diff");
  // A name ending in ".diff" gets git's display as plain text instead of a page.
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(raw.body.starts_with("commit " + a)) << raw.body;
  EXPECT_EQ(serve(*s, "GET", "/commit/nope.diff").status, 404);

  // The page's git work obeys the request's context.
  proc::Context ctx;
  // HTTP/1.0 (10) without a Host header passes the precheck, so this request reaches the detail
  // handler with its context.
  auto r = Request::make("GET", "/commit/" + a, {}, 10);
  ASSERT_TRUE(r.has_value());
  r->context = &ctx;
  EXPECT_EQ(s->respond(*r).status, 200);
  // The fake store records the context of each call, and the last one is the request's.
  EXPECT_EQ(st.data().contexts.back(), &ctx);

  // git cannot show a commit it resolves: a server error, said on a page.
  st.data().history.front().display.clear();
  // `history.front()` is `c`, the newest, and clearing its display makes showing it fail, which is
  // a 500 page.
  const Response failed = serve(*s, "GET", "/commit/" + c);
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(has(failed.body, "<p class=\"error\">fake: cannot show " + c + "</p>")) << failed.body;
}

// Each numbered line of the new file leads to the page of why it is there:
// the commits that gave it, with their sessions as Markdown.
TEST(Handlers, WhyOfALine) {
  FakeStore st;
  const std::string a = st.add("first");
  st.note(a, noteFor(a, "keep **it**"));
  // A path with a space and `&` tests both the percent-encoding in links and the escaping in the
  // title.
  st.data().history.front().display =
      "commit " + a +
      "\n\ndiff --git a/s r/x&y.txt b/s r/x&y.txt\n--- a/s r/x&y.txt\n+++ b/s r/x&y.txt\n"
      "@@ -1 +1,2 @@\n-old\n+new\n+more\n";
  // The fake's blames are keyed by "commit:path". This one gives git's porcelain form for one line
  // of the file, attributed to `a`.
  st.data().blames[a + ":s r/x&y.txt"] =
      a +
      " 1 1 1\nauthor Ann\nauthor-mail <ann@example.com>\nauthor-time 1714557600\nauthor-tz +0000\n"
      "summary first\nfilename s r/x&y.txt\n\tnew\n";
  auto s = server(st);

  const Response page = serve(*s, "GET", "/commit/" + a);
  // Each line number of the new file links to /why with the commit, the path encoded (a space as
  // %20, `&` as %26, the slash kept) and the line. The removed line gets an old number only, with
  // no link.
  EXPECT_TRUE(has(page.body, "<td class=\"ln\"><a href=\"/why?commit=" + a +
                                 "&amp;path=s%20r/x%26y.txt&amp;line=2\" aria-label=\"why line 2\">2</a></td>"))
      << page.body;
  // The removed line has no line of the new file to ask about.
  EXPECT_TRUE(has(page.body, "<tr class=\"del\"><td class=\"ln\">1</td><td class=\"ln\"></td>"));

  const Response why = serve(*s, "GET", "/why?commit=" + a + "&path=s%20r/x%26y.txt&line=1");
  EXPECT_EQ(why.status, 200) << why.body;
  EXPECT_TRUE(has(why.body, "<title>why s r/x&amp;y.txt:1 · sessions</title>"));
  // The heading shows the commit cut to 12 characters, then its summary; the prompt below is
  // rendered as Markdown.
  EXPECT_TRUE(has(why.body, "<h2><a class=\"sha\" href=\"/commit/" + a + "\">" + a.substr(0, 12) + "</a> first</h2>"));
  EXPECT_TRUE(has(why.body, "<p>keep <strong>it</strong></p>")) << why.body;
  // The store was asked to blame exactly the one line given, first and last both 1.
  EXPECT_EQ(st.data().blamed.back().first, 1);
  EXPECT_EQ(st.data().blamed.back().last, 1);

  // A path the commit does not have gives 404.
  EXPECT_EQ(serve(*s, "GET", "/why?commit=" + a + "&path=nope&line=1").status, 404);
  // The line must be digits only and at least 1: zero, letters, trailing text and an empty value
  // each give 400. So does a missing commit.
  for (const char* bad : {"line=0", "line=x", "line=1x", "line="}) {
    EXPECT_EQ(serve(*s, "GET", "/why?commit=" + a + "&path=p&" + bad).status, 400) << bad;
  }
  EXPECT_EQ(serve(*s, "GET", "/why?path=p&line=1").status, 400);
}

// A note of several sessions: the list says how many beside the first
// prompt, the detail page shows each.
TEST(Handlers, SeveralSessions) {
  FakeStore st;
  const std::string a = st.add("squashed");
  // Three sessions, with the third equal to the first: the list counts 2 beside the first prompt,
  // so the repeat is counted once.
  st.note(a, noteFor(a, "first") + "\n\n" + noteFor(a, "second") + "\n\n" + noteFor(a, "first"));
  auto s = server(st);
  EXPECT_TRUE(has(serve(*s, "GET", "/").body, "<td class=\"count\">2</td>\n          <td class=\"prompt\">first</td>"));
  const Response shown = serve(*s, "GET", "/commit/" + a);
  EXPECT_EQ(shown.status, 200);
  // The detail page numbers the second distinct session "2 of 2".
  EXPECT_TRUE(has(shown.body, "<h2><a href=\"#session-2\">session 2 of 2</a></h2>")) << shown.body;
  EXPECT_TRUE(has(shown.body, "id=\"session-2-prompt\">\n<p>second</p>"));
  // The search finds each session on its own and says which it is.
  const Response found = serve(*s, "GET", "/search?q=second");
  EXPECT_EQ(found.status, 200);
  // The search matches the second session alone and tags it with its place in the note.
  EXPECT_TRUE(has(found.body, "<p class=\"count\">1 session</p>")) << found.body;
  EXPECT_TRUE(has(found.body, "<span class=\"tag\">session 2 of 2</span>")) << found.body;
}

}  // namespace
}  // namespace vorl::web
