#pragma once
// The viewer's three pages: the data each is written from, and the writers.
#include <string>
#include <vector>

#include "search/run.hpp"
#include "session/session.hpp"
#include "store/store.hpp"
#include "web/html.hpp"
#include "web/http.hpp"

namespace vorl::web {

// The list page: the newest commits with what their notes hold.
struct ListPage {
  std::string repo = {};
  bool showAll = false;               // every commit, not only those with a session
  std::vector<store::Row> rows = {};  // the commits shown, newest first
};

// The detail page: one commit's sessions beside its diff.
struct DetailPage {
  std::string repo;
  std::string sha;                         // the revision as it stood in the address
  std::vector<session::Session> sessions;  // the note's sessions, in order; none without a note
  std::string diff;
  std::string text = {};  // what the note holds beside its sessions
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

Page writeListPage(const ListPage& p);
Page writeDetailPage(const DetailPage& p);
Page writeSearchPage(const SearchPage& p);

// Answers 200 with a page.
void answerPage(Response& w, Page page);

}  // namespace vorl::web
