// vorl search: the sessions whose texts match, newest first.
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/terminal.hpp"
#include "common/text.hpp"
#include "search/format.hpp"
#include "search/run.hpp"

namespace vorl::cli {

namespace {

// Exit codes as grep's: something matched, nothing did, an error.
constexpr int kMatched = 0;
constexpr int kNoMatch = 1;
// Usage mistakes return kExitUsage instead. This code is for failures to open the store, prepare
// the request or run the search.
constexpr int kSearchError = 2;

}  // namespace

int runSearch(const Args& args, const Env& env) {
  FlagSet fs("search");
  std::string repo;
  search::Request req;
  bool ignoreCase = false, caseSensitive = false, asJSON = false;
  std::int64_t limit = 0;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.boolean(ignoreCase, "i", false, "ignore letter case");
  fs.boolean(caseSensitive, "case-sensitive", false, "respect letter case (by default only when TEXT has a capital)");
  fs.boolean(req.pattern.regex, "regex", false, "TEXT is a regular expression (RE2 syntax)");
  fs.text(req.fields, "in", "",
          "search only these fields, comma-separated: prompt, reasoning, test_output, feedback, message, agent, text");
  fs.text(req.agent, "agent", "", "only sessions of this agent");
  fs.text(req.author, "author", "", "only sessions whose author contains this text");
  fs.text(req.since, "since", "", "only sessions recorded at or after this date");
  fs.text(req.until, "until", "", "only sessions recorded at or before this date");
  fs.text(req.path, "path", "", "only commits that touched these paths (a pathspec)");
  fs.integer(limit, "n", 0, "show the newest this many sessions (0 for all)");
  fs.boolean(asJSON, "json", false, "print JSON Lines, one object per session");
  Display display;
  display.define(fs, true);
  // At most two positionals are accepted: TEXT first, then a commit range.
  if (fs.parse(args, env.err, 2) != ParseResult::Ok) return kExitUsage;
  const auto colored = display.colored(fs, env);
  if (!colored) return kExitUsage;

  const Failure failed("search", env.err);
  const auto& pos = fs.positional();
  if (ignoreCase && caseSensitive) return failed("-i and --case-sensitive exclude each other", kExitUsage);
  if (limit < 0) return failed("-n must not be negative", kExitUsage);
  // An --in value that is given but empty would restrict the search to no field at all.
  if (fs.given("in") && req.fields.empty()) return failed("--in names no field", kExitUsage);
  // Without TEXT (or with an empty one) every session the filters keep.
  if (!pos.empty()) req.pattern.text = pos[0];
  // A range as second positional counts as a filter. So `vorl search "" main..topic` lists every
  // session in that range, while `vorl search ""` alone fails below.
  const bool filtered = !req.agent.empty() || !req.author.empty() || !req.since.empty() || !req.until.empty() ||
                        !req.path.empty() || pos.size() == 2;
  if (req.pattern.text.empty() && !filtered) return failed("no TEXT to search for", kExitUsage);
  // -i wins, then --case-sensitive; with neither, Smart respects case only when TEXT has a
  // capital. Both together were already rejected.
  req.pattern.caseMode = ignoreCase      ? search::CaseMode::Ignore
                         : caseSensitive ? search::CaseMode::Sensitive
                                         : search::CaseMode::Smart;
  if (pos.size() == 2) req.range = pos[1];
  // The negative check above keeps this cast from wrapping; 0 means no limit.
  req.limit = static_cast<std::size_t>(limit);
  // JSON output carries every match offset per session, while the text layout needs only the
  // first.
  req.offsets = asJSON ? search::Offsets::All : search::Offsets::First;

  auto st = openStore(env, repo, failed);
  if (!st) return kSearchError;
  auto prepared = search::prepareParts(*st, req);
  if (!prepared) {
    const search::RequestError& e = prepared.error();
    // Bad dates are the user's input and exit as usage errors. Pattern and field errors fall
    // through with the search error code.
    switch (e.part) {
      case search::Part::Since: return failed("--since: " + e.error.message(), kExitUsage);
      case search::Part::Until: return failed("--until: " + e.error.message(), kExitUsage);
      case search::Part::Pattern:
      case search::Part::Fields: break;
    }
    return failed(e.error, kSearchError);
  }
  auto found = search::run(*st, *prepared);
  if (!found) return failed(found.error(), kSearchError);

  // Notes that do not decode are reported one per line and skipped; the search still goes on over
  // the others.
  for (const auto& [object, why] : found->malformed) {
    env.err << "vorl search: malformed session note on " << shortSha(object) << ": " << why << '\n';
  }
  // When the agent filter kept nothing, the known non-empty labels are listed, comma-separated, to
  // show what --agent can match.
  if (!req.agent.empty() && !found->agentKept) {
    std::string labels;
    for (const std::string& a : found->agents) {
      if (a.empty()) continue;
      labels += labels.empty() ? "" : ", ";
      labels += a;
    }
    env.err << "vorl search: no session has the agent label " << text::quote(req.agent)
            << (labels.empty() ? "; no session has an agent label" : "; the labels are: " + labels) << '\n';
  }
  // The pager lives until the function returns; its destructor drains everything written to out
  // into it.
  auto pager = display.page(env, *st);
  if (asJSON) {
    std::string line;
    for (const search::Hit& h : found->hits) {
      line.clear();
      search::appendJson(line, h);
      env.out << line;
    }
  } else {
    // With colour the matches are marked; on a terminal the stream itself makes the
    // notes' texts safe to show there.
    search::Marker marker;
    // writeRaw lets the marks go past a TerminalSafeBuf, which would otherwise escape their
    // control bytes.
    if (*colored) {
      marker = {search::kTerminalMarkOpen, search::kTerminalMarkClose, &writeRaw};
    }
    search::writeText(env.out, found->hits, marker);
  }
  env.out.flush();
  // Exit status is 1 when no session matched, even if notes were read without error.
  return found->hits.empty() ? kNoMatch : kMatched;
}

}  // namespace vorl::cli
