#pragma once
// The numbers of `vorl stats` and the viewer's statistics page: sessions per
// week by agent, the share of a week's commits that carry a session, and the
// most active agents and authors, for the current branch or every note.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "store/store.hpp"

namespace vorl::search {

struct StatsRequest {
  // Every note under the notes ref, not only those of the current branch's
  // commits. The commits a week's share is taken of are the current
  // branch's either way.
  bool all = false;
  // The newest this many weeks, ending with the newest week that has a
  // commit or a session; 0: back to the oldest such week.
  std::size_t weeks = 12;
  // How many agents and authors the rankings keep; 0: all.
  std::size_t top = 10;
};

// A name (an agent label, an author) and its number of sessions.
struct Tally {
  std::string name;
  std::size_t sessions = 0;
  bool operator==(const Tally&) const = default;
};

// One week, Monday to Sunday in UTC.
struct Week {
  std::string start;          // its Monday, YYYY-MM-DD
  std::size_t sessions = 0;   // sessions recorded in it
  std::vector<Tally> agents;  // those sessions by agent, most first
  std::size_t commits = 0;    // the branch's commits authored in it
  std::size_t noted = 0;      // of those, the ones with a session
};

struct Stats {
  bool all = false;
  std::size_t sessions = 0;    // every session counted, dated or not
  std::size_t undated = 0;     // of those, sessions without a time (in no week)
  std::size_t commits = 0;     // the current branch's commits
  std::size_t noted = 0;       // of those, the ones with a session
  std::vector<Week> weeks;     // oldest first, one for every week of the span
  std::vector<Tally> agents;   // most sessions first, then by name
  std::vector<Tally> authors;  // the same
};

// Fails when git does.
Result<Stats> stats(const store::Store& st, const StatsRequest& r);

// The Monday (YYYY-MM-DD, UTC) of the week that holds the Unix time t.
std::string weekOf(std::int64_t t);

}  // namespace vorl::search
