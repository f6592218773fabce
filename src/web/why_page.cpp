// The page of why a line of a file is there: the commits that gave it (git
// blame) and the sessions of each one's note. Each numbered line of a
// detail page's diff links here.
#include <charconv>
#include <string>

#include "search/run.hpp"
#include "web/html.hpp"
#include "web/markdown.hpp"
#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

namespace {

// The request's commit, path and line, the repository label, and the blame results, each with its
// commit's note, that search::why returned.
struct WhyPage {
  std::string repo, commit, path;
  std::int64_t line = 0;
  std::vector<search::WhyCommit> commits;
};

Page writeWhyPage(const WhyPage& p) {
  // The "path:line" label, such as "src/a.c:42", used in both the title and the heading.
  const std::string what = p.path + ":" + std::to_string(p.line);
  return writePage([&](Html& h) {
    h << "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n"
         "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n  <title>why "
      << Text{what} << " \xC2\xB7 sessions</title>\n  <link rel=\"stylesheet\" href=\"/static/style.css\">\n</head>\n"
      << "<body>\n  <header>\n    <h1><a href=\"/\">sessions</a> / why " << Text{what}
      << "</h1>\n    <p class=\"repo\">" << Text{p.repo} << "</p>\n  </header>\n  <main>\n    <p>Line "
      << Text{std::to_string(p.line)} << " of " << Text{p.path} << " as of <a class=\"sha\" href=\""
      << Link{"/commit/", p.commit} << "\">" << Text{std::string_view(p.commit).substr(0, 12)} << "</a> came from:</p>";
    // One section per commit: its sha cut to 12 characters (substr keeps a shorter text whole),
    // its summary, then its author and author time in the author's own zone.
    for (const auto& c : p.commits) {
      const auto& b = c.blame;
      h << "\n    <section class=\"why\">\n      <h2><a class=\"sha\" href=\"" << Link{"/commit/", b.commit} << "\">"
        << Text{std::string_view(b.commit).substr(0, 12)} << "</a> " << Text{b.summary} << "</h2>"
        << "\n      <p class=\"muted\">" << Text{b.author} << ", "
        << Text{timeutil::Time::fromUnix(b.authorTime, 0, timeutil::Zone{b.authorZone, ""}).formatShow()} << "</p>";
      // At most one notice, first match wins: a boundary commit gets only the boundary text, an
      // undecodable note its error, a decoded note without sessions the empty notice; the loop
      // below writes nothing when there are no sessions.
      if (b.boundary) {
        h << "\n      <p class=\"muted\">" << Text{search::kBoundaryText} << "</p>";
      } else if (!c.note.error.empty()) {
        h << "\n      <p class=\"warning\">This commit's note does not decode: " << Text{c.note.error} << "</p>";
      } else if (c.note.sessions.empty()) {
        h << "\n      <p class=\"empty\">This commit has no recorded session.</p>";
      }
      const std::size_t n = c.note.sessions.size();
      for (std::size_t i = 0; i < n; ++i) {
        const auto& s = c.note.sessions[i];
        const std::string id = "session-" + std::to_string(i + 1);
        // Links to session-1, session-2, ... on the commit's page; "of n" is added only when there
        // are several sessions.
        h << "\n      <h3 class=\"field-head\"><a href=\"" << Link{"/commit/", b.commit + "#" + id} << "\">"
          << Text{n > 1 ? "session " + std::to_string(i + 1) + " of " + std::to_string(n) : std::string("session")};
        if (!s.Agent.empty()) h << " \xC2\xB7 " << Text{s.Agent};
        h << "</a></h3>\n      <div class=\"field markdown\">\n";
        writeMarkdown(h, s.Prompt);
        h << "</div>";
      }
      h << "\n    </section>";
    }
    h << "\n  </main>\n</body>\n</html>";
  });
}

}  // namespace

void Server::handleWhy(const Request& r, Response& w) const {
  // Only the exact path /why; anything below it is not found.
  if (r.path != "/why") {
    answerNotFound(w, "There is no page at this address.");
    return;
  }
  WhyPage p;
  p.commit = r.queryValue("commit");
  p.path = r.queryValue("path");
  const std::string line = r.queryValue("line");
  // from_chars reads a decimal int64 and stops at the first other character: "12a" leaves ptr
  // before the a, "" fails with invalid_argument and too many digits with result_out_of_range; all
  // of these, and values below 1, answer 400.
  auto parsed = std::from_chars(line.data(), line.data() + line.size(), p.line);
  if (p.commit.empty() || p.path.empty() || parsed.ec != std::errc() || parsed.ptr != line.data() + line.size() ||
      p.line < 1) {
    answerError(w, 400, "A line is asked for with commit, path and line (a number from 1).");
    return;
  }
  const auto st = storeFor(r);
  p.repo = st->root();
  // First and last both equal the line, so blame covers that one line; any failure answers 404
  // with search::why's message.
  auto found = search::why(*st, {.revision = p.commit, .path = p.path, .first = p.line, .last = p.line});
  if (!found) {
    answerError(w, 404, found.error().message());
    return;
  }
  p.commits = std::move(*found);
  answerPage(w, writeWhyPage(p));
}

}  // namespace vorl::web
