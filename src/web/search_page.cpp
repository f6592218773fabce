// The search page: /search?q=... with the filters of `vorl search` as query
// parameters, its results linking to each commit's detail page.
#include <string>
#include <utility>

#include "search/run.hpp"
#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

void Server::handleSearch(const Request& r, Response& w) const {
  if (r.path != "/search") {
    answerNotFound(w, "There is no page at this address.");
    return;
  }
  const auto st = storeFor(r);
  SearchPage p;
  p.repo = st->root();
  p.query = r.queryValue("q");
  p.regex = r.queryValue("regex") == "1";
  p.letterCase = r.queryValue("case");
  p.in = r.queryValue("in");
  p.agent = r.queryValue("agent");
  p.author = r.queryValue("author");
  p.since = r.queryValue("since");
  p.until = r.queryValue("until");
  p.path = r.queryValue("path");
  p.range = r.queryValue("range");
  p.limit = r.queryValue("n");
  // Without a query the empty form is answered with status 200 and nothing is searched, whatever
  // the other parameters hold.
  if (p.query.empty()) {
    answerPage(w, writeSearchPage(p));
    return;
  }

  search::Request req;
  // Only "ignore" and "sensitive" are taken by name; everything else maps to Smart here, and
  // unknown words are refused below before anything runs.
  req.pattern = {p.query, p.regex,
                 p.letterCase == "ignore"      ? search::CaseMode::Ignore
                 : p.letterCase == "sensitive" ? search::CaseMode::Sensitive
                                               : search::CaseMode::Smart};
  req.fields = p.in;
  req.agent = p.agent;
  req.author = p.author;
  req.since = p.since;
  req.until = p.until;
  req.path = p.path;
  req.range = p.range;
  // The default of 100 results stands unless `n` is given.
  req.limit = kSearchLimit;
  if (!p.limit.empty()) {
    std::size_t n = 0;
    // Allowing nine digits at most keeps `n` below 10^9. For "25", `n` goes 2, then 25; "0" means
    // all results, as the message says. `n` is still computed after a bad character, but the error
    // keeps it from being used.
    bool ok = p.limit.size() <= 9;
    for (const char c : p.limit) {
      ok = ok && c >= '0' && c <= '9';
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!ok) p.error = "the number of results must be a number (0 for all)";
    req.limit = n;
  }
  // This check runs after the limit check and overwrites its message, so only one error is shown.
  if (p.letterCase != "" && p.letterCase != "ignore" && p.letterCase != "sensitive") {
    p.error = "letter case must be smart, ignore or sensitive";
  }
  // A form error skips `prepare` and takes the same path as a failed `prepare`, so both are shown
  // on the form.
  auto prepared = p.error.empty() ? search::prepare(*st, req) : Result<search::Prepared>(fail(p.error));
  if (!prepared) {
    p.error = prepared.error().message();
    answerPage(w, writeSearchPage(p));
    // `answerPage` answers 200, so the status is set only after it.
    w.status = 400;
    return;
  }
  auto found = search::run(*st, *prepared);
  // A revision that does not resolve is the request's fault and shows on the form as 400; any
  // other failure of the run is a plain 500.
  if (!found && found.error().is(store::ErrBadRevision)) {
    p.error = found.error().message();
    answerPage(w, writeSearchPage(p));
    w.status = 400;
    return;
  }
  if (!found) {
    httpError(w, found.error().message(), 500);
    return;
  }
  p.found = std::move(*found);
  answerPage(w, writeSearchPage(p));
}

}  // namespace vorl::web
