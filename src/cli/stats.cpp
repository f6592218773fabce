// vorl stats: sessions per week by agent, the share of commits with a
// session, and the most active agents and authors.
#include <cstdint>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "json/writer.hpp"
#include "search/stats.hpp"

namespace vorl::cli {

namespace {

// An agent label as the table shows it.
std::string agentName(const std::string& agent) { return agent.empty() ? "(no agent)" : agent; }

// "3 of 12 (25%)"; "0 of 0" for a week without commits.
std::string share(std::size_t part, std::size_t whole) {
  std::string out = std::to_string(part) + " of " + std::to_string(whole);
  // Rounds half up: 3 of 12 gives (300+6)/12 = 25, 1 of 3 gives (100+1)/3 = 33, 2 of 3 gives
  // (200+1)/3 = 67.
  if (whole > 0) out += " (" + std::to_string((part * 100 + whole / 2) / whole) + "%)";
  return out;
}

// Pads by byte count, not by displayed width. A string already at or past width is returned whole.
std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Writes key as an array of objects, each pairing the tally's name under nameKey with its session
// count.
void tallies(json::Builder& b, const char* key, const char* nameKey, const std::vector<search::Tally>& ts) {
  b.key(key).beginArray();
  for (const search::Tally& t : ts) {
    b.beginObject().key(nameKey).string(t.name).key("sessions").integer(static_cast<std::int64_t>(t.sessions));
    b.endObject();
  }
  b.endArray();
}

// Converts counts for the JSON builder's signed integers.
std::int64_t count(std::size_t n) { return static_cast<std::int64_t>(n); }

// The top-level agents and authors follow the weeks array. Each week carries its own agents list
// in the same shape.
std::string toJson(const search::Stats& s) {
  json::Builder b;
  b.beginObject().key("scope").string(s.all ? "all" : "branch").key("sessions").integer(count(s.sessions));
  b.key("undated").integer(count(s.undated)).key("commits").integer(count(s.commits));
  b.key("commits_with_session").integer(count(s.noted)).key("weeks").beginArray();
  for (const search::Week& w : s.weeks) {
    b.beginObject().key("week").string(w.start).key("sessions").integer(count(w.sessions));
    b.key("commits").integer(count(w.commits)).key("commits_with_session").integer(count(w.noted));
    tallies(b, "agents", "agent", w.agents);
    b.endObject();
  }
  b.endArray();
  tallies(b, "agents", "agent", s.agents);
  tallies(b, "authors", "author", s.authors);
  b.endObject();
  // The trailing line feed makes the output end with a complete line.
  return b.take() + "\n";
}

void writeTable(std::ostream& out, const search::Stats& s) {
  out << (s.all ? "every note: " : "current branch: ") << s.sessions << (s.sessions == 1 ? " session" : " sessions")
      << "; commits with a session: " << share(s.noted, s.commits) << '\n';
  // Sessions without a timestamp count in the total above but in no week row.
  if (s.undated > 0) out << s.undated << " without a time are in no week\n";
  if (!s.weeks.empty()) {
    out << "\nweek        sessions  commits with a session  agents\n";
    for (const search::Week& w : s.weeks) {
      std::string agents;
      for (const search::Tally& t : w.agents) {
        if (!agents.empty()) agents += ", ";
        agents += agentName(t.name) + " " + std::to_string(t.sessions);
      }
      std::string n = std::to_string(w.sessions);
      // Right-aligns the session count in an eight-wide column; a longer number is printed
      // unpadded.
      out << w.start << "  " << std::string(n.size() < 8 ? 8 - n.size() : 0, ' ') << n << "  ";
      // Without agents the share ends the row, so no trailing padding is written.
      if (agents.empty()) {
        out << share(w.noted, w.commits) << '\n';
      } else {
        // The share column is padded to 22 so that the agents lists of all rows start at one
        // column.
        out << padded(share(w.noted, w.commits), 22) << "  " << agents << '\n';
      }
    }
  }
  // Names are padded to the longest shown name so the counts line up. Empty agent labels show as
  // "(no agent)", while author names are printed as they are.
  const auto ranking = [&](const char* title, const std::vector<search::Tally>& ts, bool agents) {
    if (ts.empty()) return;
    std::size_t width = 0;
    for (const auto& t : ts) width = std::max(width, (agents ? agentName(t.name) : t.name).size());
    out << '\n' << title << '\n';
    for (const auto& t : ts)
      out << "  " << padded(agents ? agentName(t.name) : t.name, width) << "  " << t.sessions << '\n';
  };
  ranking("agents", s.agents, true);
  ranking("authors", s.authors, false);
}

}  // namespace

int runStats(const Args& args, const Env& env) {
  FlagSet fs("stats");
  std::string repo;
  bool all = false, asJSON = false;
  std::int64_t weeks = 0, top = 0;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.boolean(all, "all", false, "count every note, not only those of the current branch's commits");
  fs.integer(weeks, "weeks", 12, "the newest this many weeks (0 for all)");
  fs.integer(top, "top", 10, "how many agents and authors to rank (0 for all)");
  fs.boolean(asJSON, "json", false, "print one JSON object");
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;
  // When both are negative, only the --weeks message is shown.
  if (weeks < 0 || top < 0) {
    fs.fail(env.err, weeks < 0 ? "--weeks must not be negative" : "--top must not be negative");
    return kExitUsage;
  }

  const Failure failed("stats", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  // The check above keeps these casts from turning negative input into huge sizes; 0 means all.
  auto s =
      search::stats(*st, {.all = all, .weeks = static_cast<std::size_t>(weeks), .top = static_cast<std::size_t>(top)});
  if (!s) return failed(s.error());
  if (asJSON) {
    env.out << toJson(*s);
  } else {
    writeTable(env.out, *s);
  }
  return 0;
}

}  // namespace vorl::cli
