#pragma once
// A whole search on a notes store, as `vorl search`, the viewer's search
// page and the MCP server ask it: the query built from what the user typed,
// every note read in one pass, the results marked when no branch reaches
// their commit. And the answer of `vorl why` on a store: the blame of the
// lines with each commit's sessions.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "search/search.hpp"
#include "search/why.hpp"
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
  // The agent labels of the sessions looked at, each once in its own
  // spelling, in byte order; and whether any passed the agent filter.
  std::vector<std::string> agents;
  bool agentKept = false;
};

// A request made ready to run: the query compiled, the dates read.
struct Prepared {
  Query query;
  store::NoteFilter notes;
  std::size_t limit = 0;
  Offsets offsets = Offsets::First;
};

// Fails when the request cannot be searched as asked: a pattern that does
// not compile, an empty one without a filter, an unknown field, a date that
// is not one (checkDate) or that git cannot read.
Result<Prepared> prepare(const store::Store& st, const Request& r);

// The member of a Request that prepare found at fault.
enum class Part : std::uint8_t { Pattern, Fields, Since, Until };

struct RequestError {
  Part part = Part::Pattern;
  Error error;
};

// prepare, saying which member of the request the failure is about (for
// callers that answer with the argument at fault).
std::expected<Prepared, RequestError> prepareParts(const store::Store& st, const Request& r);

// Runs the search; fails when git does.
Result<Found> run(const store::Store& st, const Prepared& p);

// The commits behind lines of a file (Store::blame), in the order of the
// first line each gave, with the sessions of each one's note, all notes read
// in one pass. Of each session only what the output of why shows is kept
// (agent, time, author, prompt). Fails as the blame does, or when git does.
Result<std::vector<WhyCommit>> why(const store::Store& st, const store::BlameRequest& r);

// `path` (relative to the directory `base`, or absolute) as a path inside the
// repository whose top-level directory is `root`, relative to it. Fails for
// a path outside the repository and for the top-level directory itself.
Result<std::string> pathInRepository(const std::string& base, const std::string& path, const std::string& root);

}  // namespace vorl::search
