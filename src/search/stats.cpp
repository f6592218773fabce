/*
 * Builds the Stats for a store in two passes. A listing walk counts commits and noted commits, in
 * total and per week; then one batched note walk counts sessions by agent and author, in total and
 * per week. Weeks are numbered from the first Monday of 1970 and held in an ordered map. The
 * output then runs from the first week seen to the last, trimmed to r.weeks, with empty weeks
 * filled in.
 */
#include "search/stats.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "timeutil/time.hpp"

namespace vorl::search {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;
// 1970-01-01 was a Thursday: the first Monday falls four days later.
constexpr std::int64_t kFirstMonday = 4 * kDay;

// Rounds down where / truncates toward zero: floorDiv(-1, 7) is 0 - 1 = -1, not 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The number of the week that holds t, counted from the first Monday.
std::int64_t weekNumber(std::int64_t t) { return floorDiv(t - kFirstMonday, kWeek); }

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
std::string dateOfDay(std::int64_t z) {
  // Days are shifted so each computed year starts in March, which puts any leap day at its end;
  // the year correction then moves January and February into the next civil year.
  z += 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

// For t = 0, a Thursday, the week number is floorDiv(-345600, 604800) = -1, and its start is day
// floorDiv(-259200, 86400) = -3, which is 1969-12-29.
std::string weekStart(std::int64_t week) { return dateOfDay(floorDiv(week * kWeek + kFirstMonday, kDay)); }

// Tallies, most sessions first, then by name; the first `top` (0: all).
std::vector<Tally> ranked(const std::unordered_map<std::string, std::size_t>& counts, std::size_t top) {
  std::vector<Tally> out;
  out.reserve(counts.size());
  for (const auto& [name, n] : counts) out.push_back({name, n});
  // Ties on count go by name, so the output does not depend on the unordered map's iteration
  // order.
  std::sort(out.begin(), out.end(), [](const Tally& a, const Tally& b) {
    return a.sessions != b.sessions ? a.sessions > b.sessions : a.name < b.name;
  });
  if (top > 0 && out.size() > top) out.resize(top);
  return out;
}

// Commits and noted are counted by commit timestamp, while sessions and agents are counted by
// session timestamp, so a session can fall in another week than its commit.
struct WeekCounts {
  std::unordered_map<std::string, std::size_t> agents;
  std::size_t sessions = 0, commits = 0, noted = 0;
};

}  // namespace

std::string weekOf(std::int64_t t) { return weekStart(weekNumber(t)); }

Result<Stats> stats(const store::Store& st, const StatsRequest& r) {
  Stats out;
  out.all = r.all;
  std::map<std::int64_t, WeekCounts> weeks;

  // The branch's commits with whether each has a note: one walk of the
  // history, no note read.
  store::Listing listing = st.list({});
  if (listing.error) return fail(*listing.error);
  std::vector<std::string> noted;
  for (const store::Row& row : listing.rows) {
    ++out.commits;
    auto when = timeutil::Time::parseRfc3339(row.Timestamp);
    // A row whose timestamp does not parse counts in the totals but in no week.
    WeekCounts* w = when ? &weeks[weekNumber(when->unixSeconds())] : nullptr;
    if (w != nullptr) ++w->commits;
    if (!row.HasNote) continue;
    ++out.noted;
    if (w != nullptr) ++w->noted;
    if (!r.all) noted.push_back(row.SHA);
  }
  // Frees the rows' memory before the note walk starts.
  listing.rows.clear();
  listing.rows.shrink_to_fit();

  // The sessions of those commits' notes (or of every note), read in one
  // batched pass.
  std::unordered_map<std::string, std::size_t> agents, authors;
  // Without r.all and with no noted commit, the walk is skipped and the session counts stay at 0.
  if (r.all || !noted.empty()) {
    store::NoteFilter filter;
    filter.objects = std::move(noted);
    auto walked = st.eachNote(filter, [&](const std::string&, const store::Note& note) {
      for (const session::Session& s : note.sessions()) {
        ++out.sessions;
        ++agents[s.Agent];
        ++authors[s.Author];
        // Undated sessions count in the totals and in the agent and author tallies, but in no
        // week.
        if (s.Timestamp.isZero()) {
          ++out.undated;
          continue;
        }
        WeekCounts& w = weeks[weekNumber(s.Timestamp.unixSeconds())];
        ++w.sessions;
        ++w.agents[s.Agent];
      }
    });
    if (!walked) return fail(walked.error());
  }
  out.agents = ranked(agents, r.top);
  out.authors = ranked(authors, r.top);

  if (weeks.empty()) return out;
  const std::int64_t last = weeks.rbegin()->first;
  std::int64_t first = weeks.begin()->first;
  // r.weeks counts back from the newest week that has data: a last week of 100 with r.weeks 4
  // gives weeks 97 to 100.
  if (r.weeks > 0) first = std::max(first, last - static_cast<std::int64_t>(r.weeks) + 1);
  for (std::int64_t n = first; n <= last; ++n) {
    Week w;
    w.start = weekStart(n);
    // A week with nothing recorded still gets a row with zero counts, so the series has no gaps.
    if (const auto it = weeks.find(n); it != weeks.end()) {
      w.sessions = it->second.sessions;
      w.commits = it->second.commits;
      w.noted = it->second.noted;
      w.agents = ranked(it->second.agents, 0);
    }
    out.weeks.push_back(std::move(w));
  }
  return out;
}

}  // namespace vorl::search
