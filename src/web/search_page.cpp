// The search page: /search?q=... with the filters of `vorl search` as query
// parameters, its results linking to each commit's detail page.
#include <string>
#include <utility>

#include "search/run.hpp"
#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

namespace {

Value toValue(const searchHit& h) {
  Value::List fields;
  for (const auto& f : h.Fields) {
    fields.push_back(Value::Fields{{"Label", f.Label}, {"Before", f.Before}, {"Match", f.Match}, {"After", f.After}});
  }
  return Value::Fields{{"SHA", h.SHA},         {"ShortSHA", h.ShortSHA},     {"Date", h.Date},
                       {"Agent", h.Agent},     {"Session", h.Session},       {"OnBranch", h.OnBranch},
                       {"Subject", h.Subject}, {"Fields", std::move(fields)}};
}

searchHit toRow(const search::Hit& h) {
  searchHit row;
  row.SHA = h.commit;
  row.ShortSHA = h.commit.substr(0, 12);
  row.Date = search::dateOf(h.timestamp);
  row.Agent = h.agent;
  if (h.sessions > 1) row.Session = "session " + std::to_string(h.index + 1) + " of " + std::to_string(h.sessions);
  row.OnBranch = h.onBranch;
  row.Subject = h.subject;
  for (const auto& f : h.fields) {
    row.Fields.push_back(
        {std::string(search::fieldLabel(f.field)), f.context.before, f.context.match, f.context.after});
  }
  return row;
}

std::string sessions(std::size_t n) { return std::to_string(n) + (n == 1 ? " session" : " sessions"); }

}  // namespace

Value toValue(const searchPage& p) {
  Value::List hits;
  hits.reserve(p.Hits.size());
  for (const auto& h : p.Hits) hits.push_back(toValue(h));
  return Value::Fields{
      {"Repo", p.Repo},
      {"Query", p.Query},
      {"Regex", p.Regex},
      {"CaseIgnore", p.Case == "ignore"},
      {"CaseSensitive", p.Case == "sensitive"},
      {"In", p.In},
      {"Agent", p.Agent},
      {"Author", p.Author},
      {"Since", p.Since},
      {"Until", p.Until},
      {"Path", p.Path},
      {"Range", p.Range},
      {"N", p.N},
      {"Filtered", p.Regex || !p.Case.empty() || !p.In.empty() || !p.Agent.empty() || !p.Author.empty() ||
                       !p.Since.empty() || !p.Until.empty() || !p.Path.empty() || !p.Range.empty() || !p.N.empty()},
      {"Error", p.Error},
      {"Count", p.Count},
      {"Hits", std::move(hits)},
  };
}

void Server::handleSearch(const Request& r, Response& w) const {
  if (r.path != "/search") {
    notFound(w);
    return;
  }
  const auto st = storeFor(r);
  searchPage page;
  page.Repo = st->root();
  page.Query = r.queryValue("q");
  page.Regex = r.queryValue("regex") == "1";
  page.Case = r.queryValue("case");
  page.In = r.queryValue("in");
  page.Agent = r.queryValue("agent");
  page.Author = r.queryValue("author");
  page.Since = r.queryValue("since");
  page.Until = r.queryValue("until");
  page.Path = r.queryValue("path");
  page.Range = r.queryValue("range");
  page.N = r.queryValue("n");
  if (page.Query.empty()) {
    render(w, "search.html", toValue(page));
    return;
  }

  search::Request req;
  req.pattern = {page.Query, page.Regex,
                 page.Case == "ignore"      ? search::CaseMode::Ignore
                 : page.Case == "sensitive" ? search::CaseMode::Sensitive
                                            : search::CaseMode::Smart};
  req.fields = page.In;
  req.agent = page.Agent;
  req.author = page.Author;
  req.since = page.Since;
  req.until = page.Until;
  req.path = page.Path;
  req.range = page.Range;
  req.limit = kSearchLimit;
  if (!page.N.empty()) {
    std::size_t n = 0;
    bool ok = page.N.size() <= 9;
    for (const char c : page.N) {
      ok = ok && c >= '0' && c <= '9';
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (!ok) page.Error = "the number of results must be a number (0 for all)";
    req.limit = n;
  }
  if (page.Case != "" && page.Case != "ignore" && page.Case != "sensitive") {
    page.Error = "letter case must be smart, ignore or sensitive";
  }
  auto prepared = page.Error.empty() ? search::prepare(*st, req) : Result<search::Prepared>(fail(page.Error));
  if (!prepared) {
    page.Error = prepared.error().message();
    render(w, "search.html", toValue(page));
    w.status = 400;
    return;
  }
  auto found = search::run(*st, *prepared);
  if (!found) {
    httpError(w, found.error().message(), 500);
    return;
  }
  for (const auto& h : found->hits) page.Hits.push_back(toRow(h));
  const std::size_t shown = found->hits.size();
  page.Count = shown == found->matched ? sessions(shown)
                                       : "the newest " + std::to_string(shown) + " of " + sessions(found->matched);
  render(w, "search.html", toValue(page));
}

}  // namespace vorl::web
