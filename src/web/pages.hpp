#pragma once
// The records handed to the two page templates, their template data, and the
// parsing of the embedded page templates.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "store/store.hpp"
#include "session/session.hpp"
#include "web/template.hpp"

namespace vorl::web {

// One commit of the list page.
struct listRow {
  std::string ShortSHA;
  std::string SHA;
  std::string Date;  // year-month-day
  std::string Subject;
  bool HasSession = false;
  std::string Prompt;  // the first session's, shortened for one table cell
  std::string Count = "";  // "3 sessions" for a commit with several, else ""
  bool operator==(const listRow&) const = default;
};

// The data of "list.html".
struct listPage {
  std::string Repo;
  std::vector<listRow> Rows;
  bool ShowAll = false;
};

// The data of "detail.html".
struct detailPage {
  std::string Repo;
  std::string SHA;  // the revision as it stood in the address
  std::optional<session::Session> Session;  // a note of one session
  std::string Diff;
  std::vector<session::Session> Sessions = {};  // a note of several, in order
};

// One field of a search result: its name and the first match in its
// context.
struct SearchField {
  std::string label;
  std::string before;
  std::string match;
  std::string after;
};

// One session of the search page.
struct SearchHit {
  std::string sha;
  std::string shortSha;
  std::string date;  // year-month-day, or "-"
  std::string agent;
  std::string session;  // "session 2 of 3" when its note holds several, else ""
  bool onBranch = true;
  std::string subject;
  std::vector<SearchField> fields;
};

// The data of "search.html": the request as typed (to fill the form again)
// and its results, or why it could not be searched.
struct SearchPage {
  std::string repo;
  std::string query;
  bool regex = false;
  std::string letterCase;  // "", "ignore" or "sensitive"
  std::string in, agent, author, since, until, path, range, limit;
  std::string error;
  std::string count;  // "3 sessions", "the newest 100 of 250 sessions"
  std::vector<SearchHit> hits;
  std::vector<std::string> malformed;  // the commits whose notes do not decode
};

// The template data of each record. A session's Timestamp becomes a record
// with IsZero (boolean) and Show (the date, clock and zone as `show` prints
// them); each of several sessions also has Index (from 1) and Count.
Value toValue(const listRow& r);
Value toValue(const listPage& p);
Value toValue(const session::Session& s);
Value toValue(const detailPage& p);
Value toValue(const SearchPage& p);

// The rows of the list page for the 200 newest commits of HEAD (only those
// with a session unless showAll), or the error that the page answers with.
Result<std::vector<listRow>> listRows(const store::Store& repo, bool showAll);

// The page definitions of every embedded "templates/*.html" file.
Result<TemplateSet> parsePages();

}  // namespace vorl::web
