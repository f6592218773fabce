// vorl log: the commits of a history and whether they carry a session.
#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"
#include "json/writer.hpp"
#include "search/run.hpp"

namespace vorl::cli {

namespace {

// How much of the first session's prompt the line of a commit with several
// sessions shows.
constexpr std::size_t kLogPrompt = 60;

// `prompt` on one line: line feeds as spaces, cut at kLogPrompt bytes (at
// a character's start) with an ellipsis when longer.
std::string promptLine(std::string_view prompt) {
  std::string out = text::toValidUtf8(prompt);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (out.size() <= kLogPrompt) return out;
  std::size_t cut = kLogPrompt;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out + "\xE2\x80\xA6";  // …
}

void appendJson(std::string& line, const store::Row& row) {
  json::Builder b;
  b.beginObject().key("commit").string(row.SHA).key("short").string(row.ShortSHA);
  b.key("author").string(row.Author).key("date").string(row.Timestamp).key("subject").string(row.Subject);
  b.key("session").boolean(row.HasNote).key("sessions").integer(static_cast<std::int64_t>(row.Sessions));
  b.endObject();
  line += b.text();
  line += '\n';
}

}  // namespace

int runLog(const Args& args, const Env& env) {
  FlagSet fs("log");
  std::string repo;
  std::int64_t n = 0;
  bool all = false, asJSON = false;
  search::Request filter;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.integer(n, "n", 20, "maximum number of commits to show (0 for all)");
  fs.boolean(all, "all", false, "include commits with no session");
  fs.text(filter.agent, "agent", "", "only commits with a session of this agent");
  fs.text(filter.author, "author", "", "only commits with a session whose author contains this text");
  fs.text(filter.since, "since", "", "only commits with a session recorded at or after this date");
  fs.text(filter.until, "until", "", "only commits with a session recorded at or before this date");
  fs.boolean(asJSON, "json", false, "print JSON Lines, one object per commit");
  Display display;
  display.define(fs, true);
  if (fs.parse(args, env.err, kAnyPositional) != ParseResult::Ok) return kExitUsage;
  // One revision or range, then the paths after `--`.
  const Args& pos = fs.positional();
  if (fs.beforeDashes() > 1) {
    fs.fail(env.err, "unexpected argument " + text::quote(pos[1]));
    return kExitUsage;
  }
  const auto colored = display.colored(fs, env);
  if (!colored) return kExitUsage;

  const Failure failed("log", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;

  store::ListQuery query{.limit = n, .promptBytes = kLogPrompt + 1};
  if (fs.beforeDashes() == 1) query.revision = pos[0];
  for (std::size_t i = fs.beforeDashes(); i < pos.size(); ++i) {
    auto path = pathFromTop(repo, pos[i], st->root());
    if (!path) return failed(path.error());
    query.paths.push_back(std::move(*path));
  }
  // Without --all the limit counts the commits shown, so the walk goes back
  // until it has found them.
  query.notedOnly = !all;

  // A filter on what the sessions say: the commits whose note holds a
  // session that passes it, as vorl search reads the same words.
  std::unordered_set<std::string> kept;
  if (!filter.agent.empty() || !filter.author.empty() || !filter.since.empty() || !filter.until.empty()) {
    auto prepared = search::prepareParts(*st, filter);
    if (!prepared) {
      const char* flag = prepared.error().part == search::Part::Since ? "--since" : "--until";
      return failed(std::string(flag) + ": " + prepared.error().error.message(), kExitUsage);
    }
    auto walked = st->eachNote({}, [&](const std::string& object, const store::Note& note) {
      for (const session::Session& s : note.sessions()) {
        if (prepared->query.passes(s)) {
          kept.insert(object);
          return;
        }
      }
    });
    if (!walked) return failed(walked.error());
    query.keep = [&kept](const std::string& commit) { return kept.contains(commit); };
  }

  const store::Listing listing = st->list(query);
  if (listing.error && listing.rows.empty()) return failed(*listing.error);
  auto pager = display.page(env, *st);
  std::size_t shown = 0;
  std::string line;
  for (const auto& row : listing.rows) {
    if (!row.HasNote && !all) continue;
    ++shown;
    if (asJSON) {
      line.clear();
      appendJson(line, row);
      env.out << line;
      continue;
    }
    const char* marker = row.HasNote ? "\xE2\x80\xA2 " : "  ";  // U+2022 bullet, or two columns of space
    env.out << marker;
    if (*colored) {
      writeRaw(env.out, kYellow);
      env.out << row.ShortSHA;
      writeRaw(env.out, kReset);
    } else {
      env.out << row.ShortSHA;
    }
    env.out << "  " << std::string_view(row.Timestamp).substr(0, 10) << "  " << row.Subject;
    if (row.Sessions > 1) env.out << "  (" << row.Sessions << " sessions: " << promptLine(row.Prompt) << ')';
    env.out << '\n';
  }
  if (listing.error) {
    // The lines before the commit whose note could not be looked up stand,
    // ahead of the error.
    env.out.flush();
    return failed(*listing.error);
  }
  if (shown == 0 && !asJSON) env.out << "no sessions recorded (use --all to list commits without sessions)\n";
  return 0;
}

}  // namespace vorl::cli
