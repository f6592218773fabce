#pragma once
// The viewer's three pages: the data each is written from, and the writers.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "search/run.hpp"
#include "search/stats.hpp"
#include "session/session.hpp"
#include "store/store.hpp"
#include "web/diff.hpp"
#include "web/html.hpp"
#include "web/http.hpp"
#include "web/navigation.hpp"

namespace vorl::web {

// The list page: the newest commits with what their notes hold.
struct ListPage {
  std::string repo = {};
  bool showAll = false;               // every commit, not only those with a session
  std::vector<store::Row> rows = {};  // the commits shown, newest first
  // The filters on what the sessions say, as typed (the words of vorl log),
  // and why they could not be applied.
  std::string agent = {}, author = {}, since = {}, until = {};
  std::string error = {};
  std::string after = {};  // the commit this page's history starts below ("": HEAD)
  std::string older = {};  // the cursor of the page of older commits ("": none)
  std::size_t looked = 0;  // the commits looked at
};

// The detail page: one commit's sessions beside its diff.
struct DetailPage {
  std::string repo;
  std::string sha;                         // the revision as it stood in the address
  std::vector<session::Session> sessions;  // the note's sessions, in order; none without a note
  diff::Diff diff = {};
  std::string text = {};       // what the note holds beside its sessions
  std::string commit = {};     // the commit's full name
  std::string warning = {};    // why the note is not shown as sessions, in part or whole
  Neighbours neighbours = {};  // the nearest commits with sessions
};

// The search page: the request as typed (to fill the form again) and its
// results, or why it could not be searched.
struct SearchPage {
  std::string repo = {};
  std::string query = {};
  bool regex = false;
  std::string letterCase = {};  // "", "ignore" or "sensitive"
  std::string in = {}, agent = {}, author = {}, since = {}, until = {}, path = {}, range = {}, limit = {};
  std::string error = {};
  search::Found found = {};
};

// The statistics page.
struct StatsPage {
  std::string repo = {};
  search::Stats stats = {};
};

// The document up to the opening of <main>, written by `title` and
// `heading`, and from the closing of <main> to the end: the frame every
// page shares (its head, the links to the other pages, the key script).
void openPage(Html& h, std::string_view repo, const std::function<void(Html&)>& title,
              const std::function<void(Html&)>& heading);
void closePage(Html& h);

Page writeListPage(const ListPage& p);
Page writeDetailPage(const DetailPage& p);
Page writeSearchPage(const SearchPage& p);
Page writeStatsPage(const StatsPage& p);
// A page that says why a request could not be answered, with a link back
// to the list.
Page writeErrorPage(std::string_view repo, int status, std::string_view message);

// Answers 200 with a page.
void answerPage(Response& w, Page page);
// Answers with an error page: 404 for what does not exist, 500 when git
// failed, with the reason.
void answerError(Response& w, int status, std::string_view message);
void answerNotFound(Response& w, std::string_view message);

}  // namespace vorl::web
