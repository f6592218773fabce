#pragma once
// A whole search on a notes store, as `vorl search` and the viewer's search
// page ask it: the query built from what the user typed, every note read in
// one pass, the results marked when no branch reaches their commit.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "search/search.hpp"
#include "store/store.hpp"

namespace vorl::search {

// What the user asked, as typed.
struct Request {
  Pattern pattern;
  std::string fields;  // comma-separated field keys; "": every field
  std::string agent;
  std::string author;
  std::string since;  // dates as git reads them; "": no limit
  std::string until;
  std::string range;      // a revision range; "": every note
  std::string path;       // a pathspec; "": every path
  std::size_t limit = 0;  // the newest this many; 0: all
  Offsets offsets = Offsets::First;
};

struct Found {
  std::vector<Hit> hits;    // newest first
  std::size_t matched = 0;  // sessions that matched, also those past the limit
  // The notes that do not decode: the object each is attached to, and why.
  std::vector<std::pair<std::string, std::string>> malformed;
};

// A request made ready to run: the query compiled, the dates read.
struct Prepared {
  Query query;
  store::NoteFilter notes;
  std::size_t limit = 0;
  Offsets offsets = Offsets::First;
};

// Fails when the request cannot be searched as asked: a pattern that does
// not compile, an unknown field, a date git cannot read.
Result<Prepared> prepare(const store::Store& st, const Request& r);

// Runs the search; fails when git does.
Result<Found> run(const store::Store& st, const Prepared& p);

}  // namespace vorl::search
