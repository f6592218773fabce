// The search page: /search?q=... with the filters of `vorl search` as query
// parameters, its results linking to each commit's detail page.
#include <string>
#include <utility>

#include "search/run.hpp"
#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

namespace {

Value toValue(const SearchHit& h) {
  Value::List fields;
  for (const auto& f : h.fields) {
    fields.push_back(Value::Fields{{"Label", f.label}, {"Before", f.before}, {"Match", f.match}, {"After", f.after}});
  }
  return Value::Fields{{"SHA", h.sha},         {"ShortSHA", h.shortSha},     {"Date", h.date},
                       {"Agent", h.agent},     {"Session", h.session},       {"OnBranch", h.onBranch},
                       {"Subject", h.subject}, {"Fields", std::move(fields)}};
}

SearchHit toRow(const search::Hit& h) {
  SearchHit row;
  row.sha = h.commit;
  row.shortSha = h.commit.substr(0, 12);
  row.date = search::dateOf(h.timestamp);
  row.agent = h.agent;
  if (h.sessions > 1) row.session = "session " + std::to_string(h.index + 1) + " of " + std::to_string(h.sessions);
  row.onBranch = h.onBranch;
  row.subject = h.subject;
  for (const auto& f : h.fields) {
    row.fields.push_back(
        {std::string(search::fieldLabel(f.field)), f.context.before, f.context.match, f.context.after});
  }
  return row;
}

std::string sessions(std::size_t n) { return std::to_string(n) + (n == 1 ? " session" : " sessions"); }

}  // namespace

Value toValue(const SearchPage& p) {
  Value::List hits;
  hits.reserve(p.hits.size());
  for (const auto& h : p.hits) hits.push_back(toValue(h));
  Value::List malformed;
  for (const auto& sha : p.malformed) malformed.push_back(Value::Fields{{"SHA", sha}, {"ShortSHA", sha.substr(0, 12)}});
  return Value::Fields{
      {"Repo", p.repo},
      {"Query", p.query},
      {"Regex", p.regex},
      {"CaseIgnore", p.letterCase == "ignore"},
      {"CaseSensitive", p.letterCase == "sensitive"},
      {"In", p.in},
      {"Agent", p.agent},
      {"Author", p.author},
      {"Since", p.since},
      {"Until", p.until},
      {"Path", p.path},
      {"Range", p.range},
      {"N", p.limit},
      {"Filtered", p.regex || !p.letterCase.empty() || !p.in.empty() || !p.agent.empty() || !p.author.empty() ||
                       !p.since.empty() || !p.until.empty() || !p.path.empty() || !p.range.empty() || !p.limit.empty()},
      {"Error", p.error},
      {"Count", p.count},
      {"Hits", std::move(hits)},
      {"Malformed", std::move(malformed)},
  };
}

void Server::handleSearch(const Request& r, Response& w) const {
  if (r.path != "/search") {
    notFound(w);
    return;
  }
  const auto st = storeFor(r);
  SearchPage page;
  page.repo = st->root();
  page.query = r.queryValue("q");
  page.regex = r.queryValue("regex") == "1";
  page.letterCase = r.queryValue("case");
  page.in = r.queryValue("in");
  page.agent = r.queryValue("agent");
  page.author = r.queryValue("author");
  page.since = r.queryValue("since");
  page.until = r.queryValue("until");
  page.path = r.queryValue("path");
  page.range = r.queryValue("range");
  page.limit = r.queryValue("n");
  if (page.query.empty()) {
    render(w, "search.html", toValue(page));
    return;
  }

  search::Request req;
  req.pattern = {page.query, page.regex,
                 page.letterCase == "ignore"      ? search::CaseMode::Ignore
                 : page.letterCase == "sensitive" ? search::CaseMode::Sensitive
                                                  : search::CaseMode::Smart};
  req.fields = page.in;
  req.agent = page.agent;
  req.author = page.author;
  req.since = page.since;
  req.until = page.until;
  req.path = page.path;
  req.range = page.range;
  req.limit = kSearchLimit;
  if (!page.limit.empty()) {
    std::size_t n = 0;
    bool ok = page.limit.size() <= 9;
    for (const char c : page.limit) {
      ok = ok && c >= '0' && c <= '9';
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!ok) page.error = "the number of results must be a number (0 for all)";
    req.limit = n;
  }
  if (page.letterCase != "" && page.letterCase != "ignore" && page.letterCase != "sensitive") {
    page.error = "letter case must be smart, ignore or sensitive";
  }
  auto prepared = page.error.empty() ? search::prepare(*st, req) : Result<search::Prepared>(fail(page.error));
  if (!prepared) {
    page.error = prepared.error().message();
    render(w, "search.html", toValue(page));
    w.status = 400;
    return;
  }
  auto found = search::run(*st, *prepared);
  if (!found && found.error().is(store::ErrBadRevision)) {
    page.error = found.error().message();
    render(w, "search.html", toValue(page));
    w.status = 400;
    return;
  }
  if (!found) {
    httpError(w, found.error().message(), 500);
    return;
  }
  for (const auto& h : found->hits) page.hits.push_back(toRow(h));
  for (const auto& m : found->malformed) page.malformed.push_back(m.first);
  const std::size_t shown = found->hits.size();
  page.count = shown == found->matched ? sessions(shown)
                                       : "the newest " + std::to_string(shown) + " of " + sessions(found->matched);
  render(w, "search.html", toValue(page));
}

}  // namespace vorl::web
