// vorl forget: take sessions out of a commit's note, on every clone that
// syncs.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/record.hpp"
#include "common/text.hpp"
#include "session/session.hpp"

namespace vorl::cli {

// Builds a UTC time from the current moment's whole Unix seconds, with the nanoseconds set to 0,
// and formats it as RFC 3339. If formatting fails, it returns an empty string.
std::string removalTime() {
  // To the second, in UTC: the line says when, not where.
  const timeutil::Time now = timeutil::Time::nowLocal();
  auto text = timeutil::Time::fromUnix(now.unixSeconds(), 0, timeutil::Zone::utc()).formatRfc3339();
  return text ? *text : std::string();
}

// Returns the note text with a removal line added for each hash not yet recorded. It returns
// nullopt when nothing was added, so the caller's update can tell the note is unchanged.
std::optional<std::string> noteWithout(const std::string& current, const std::vector<std::string>& hashes,
                                       const std::string& who, const std::string& when) {
  session::NoteContent note = session::readNote(current);
  std::vector<std::string> recorded;
  for (const std::string& l : note.lines) {
    if (auto r = session::parseRemoval(l)) recorded.push_back(std::move(r->hash));
  }
  bool changed = false;
  for (const std::string& h : hashes) {
    // Hashes already recorded, including ones added earlier in this loop, are skipped, so a rerun
    // or a repeated hash adds no second line.
    if (std::find(recorded.begin(), recorded.end(), h) != recorded.end()) continue;
    // The removal lines stand in a paragraph of their own after any text.
    if (!note.lines.empty() && !session::parseRemoval(note.lines.back())) note.lines.emplace_back();
    note.lines.push_back(session::removalLine({h, when, who}));
    recorded.push_back(h);
    changed = true;
  }
  if (!changed) return std::nullopt;
  session::applyRemovals(note);
  return session::writeNote(note) + "\n";
}

namespace {

// The first line of a session's prompt, cut to fit a line.
std::string promptLine(const session::Session& s) {
  // With no newline, find gives npos and the whole prompt is kept. The 60-character cut counts
  // bytes, not characters.
  std::string line = s.Prompt.substr(0, s.Prompt.find('\n'));
  if (line.size() > 60) line = line.substr(0, 60) + "...";
  return text::toValidUtf8(line);
}

}  // namespace

int runForget(const Args& args, const Env& env) {
  FlagSet fs("forget");
  std::string repo, sessionId;
  std::int64_t number = 0;
  bool all = false, dryRun = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.integer(number, "session", 0, "forget the Nth session of the note, counted from 1 as show numbers them");
  fs.text(sessionId, "session-id", "", "forget the sessions with this agent session id");
  fs.boolean(all, "all", false, "forget every session of the note");
  fs.boolean(dryRun, "dry-run", false, "list the sessions that would be forgotten; change nothing");
  // A failed or help parse has already written its output. The limit of 1 admits only the commit
  // argument.
  if (fs.parse(args, env.err, 1) != ParseResult::Ok) return kExitUsage;
  if (fs.positional().empty()) {
    env.err << "vorl forget: name the commit whose sessions to forget\n";
    fs.printUsage(env.err);
    return kExitUsage;
  }
  // Each bool adds 0 or 1, so this counts the selectors given. Zero is allowed and falls through
  // to the single-session case below. A --session of 0 counts as not given.
  if ((number != 0) + !sessionId.empty() + all > 1) {
    env.err << "vorl forget: give one of --session, --session-id and --all\n";
    return kExitUsage;
  }
  const std::string rev = fs.positional().front();

  const Failure failed("forget", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  auto commit = st->findCommit(rev);
  if (!commit) return failed(commit.error());
  auto note = st->read(*commit);
  if (!note) return failed(note.error());
  // The outer result is a read error; an empty inner value means the commit has no note.
  if (!*note) return failed("no session recorded for " + rev);
  const session::NoteContent content = (*note)->content();
  const auto& sessions = content.sessions;
  if (sessions.empty()) return failed("the note of " + rev + " holds no session");

  std::vector<std::size_t> chosen;
  if (number != 0) {
    if (number < 0 || static_cast<std::size_t>(number) > sessions.size()) {
      return failed("the note of " + rev + " has no session " + std::to_string(number) + " (it holds " +
                    std::to_string(sessions.size()) + ")");
    }
    // show numbers sessions from 1, so --session 2 picks index 1.
    chosen.push_back(static_cast<std::size_t>(number - 1));
  } else if (!sessionId.empty()) {
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      // Several sessions may share one id; every match is chosen.
      if (sessions[i].session.SessionID == sessionId) chosen.push_back(i);
    }
    if (chosen.empty()) return failed("the note of " + rev + " holds no session with id " + text::quote(sessionId));
  } else if (all || sessions.size() == 1) {
    for (std::size_t i = 0; i < sessions.size(); ++i) chosen.push_back(i);
  } else {
    return failed("the note of " + rev + " holds " + std::to_string(sessions.size()) +
                  " sessions; say which with --session N, --session-id ID or --all");
  }

  std::vector<std::string> hashes;
  // Sessions are named in removal lines by the hash of their text, not by position.
  for (const std::size_t i : chosen) hashes.push_back(session::contentHash(sessions[i].text));
  const std::string at = shortSha(*commit);
  // A dry run reports the chosen sessions and returns before the identity, the time or the store
  // are touched.
  if (dryRun) {
    for (const std::size_t i : chosen) {
      env.out << "would forget session " << i + 1 << " of " << at << ": " << promptLine(sessions[i].session) << '\n';
    }
    return 0;
  }
  const std::string who = st->identity();
  const std::string when = removalTime();
  // The callback receives the note as it stands at the update. A missing note yields nullopt, and
  // the author and time are fixed once, before the update.
  auto changed = st->update(*commit, [&](const std::optional<std::string>& current) {
    return Result<std::optional<std::string>>(current ? noteWithout(*current, hashes, who, when) : std::nullopt);
  });
  if (!changed) return failed(changed.error());
  env.out << "forgot " << chosen.size() << (chosen.size() == 1 ? " session" : " sessions") << " of " << at
          << "; vorl sync takes " << (chosen.size() == 1 ? "it" : "them") << " out of the remote and every clone\n";
  return 0;
}

}  // namespace vorl::cli
