// vorl carry: add the sessions of a range of commits to the commits that a
// squash merge or a rebase merge made of them, which git gives no notes.
#include <algorithm>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "session/session.hpp"

namespace vorl::cli {

namespace {

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// What a target commit gains from a carry.
struct Gain {
  std::size_t sessions = 0;
  std::size_t lines = 0;
};

// The note `carried` joins into (`current`, nullopt for none): the union of
// the two, whatever `current` holds; nullopt when it already holds all of
// `carried`. `gain` counts what it adds.
std::optional<std::string> joinedNote(const std::optional<std::string>& current, const session::NoteContent& carried,
                                      Gain& gain) {
  gain = {};
  const session::NoteContent have = current ? session::readNote(*current) : session::NoteContent{};
  const session::NoteContent joined = session::unionContent(have, carried);
  for (const auto& s : joined.sessions) {
    if (std::find(have.sessions.begin(), have.sessions.end(), s) == have.sessions.end()) ++gain.sessions;
  }
  // Removal lines travel with the text but are not counted as text.
  std::size_t before = 0, after = 0;
  for (const auto& l : session::shownLines(have)) before += l.empty() ? 0 : 1;
  for (const auto& l : session::shownLines(joined)) after += l.empty() ? 0 : 1;
  gain.lines = after - before;
  if (session::sameContent(have, joined)) return std::nullopt;
  return session::writeNote(joined);
}

}  // namespace

int runCarry(const Args& args, const Env& env) {
  FlagSet fs("carry");
  std::string repo, onto, pairWith;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(onto, "onto", "", "add every session of the range to this commit (after a squash merge)");
  fs.text(pairWith, "pair", "",
          "add each commit's sessions to its twin in this range, paired by patch id (after a rebase merge)");
  if (fs.parse(args, env.err, 1) != ParseResult::Ok) return kExitUsage;
  const Failure failed("carry", env.err);

  if (fs.positional().empty()) return failed("a range of commits is required, as BASE..HEAD", kExitUsage);
  const std::string range = fs.positional().front();
  const bool useOnto = fs.given("onto"), usePair = fs.given("pair");
  if (useOnto == usePair) return failed("one of --onto COMMIT and --pair RANGE is required", kExitUsage);
  // A single commit would name its whole history.
  std::vector<std::string_view> ranges = {range};
  if (usePair) ranges.push_back(pairWith);
  for (std::string_view r : ranges) {
    if (r.find("..") == std::string_view::npos) {
      return failed("not a range of commits: " + std::string(r) + " (want BASE..HEAD)", kExitUsage);
    }
  }

  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  auto commits = st->range(range);
  if (!commits) return failed(commits.error());
  std::vector<std::string> names;
  std::map<std::string, std::string> subjects;
  for (const auto& c : *commits) {
    names.push_back(c.SHA);
    subjects[c.SHA] = c.Subject;
  }
  auto notes = st->readMany(names);
  if (!notes) return failed(notes.error());
  // Each commit's note, read as its sessions and text.
  std::map<std::string, session::NoteContent> sessions;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(*notes)[i]) continue;
    sessions[names[i]] = (*notes)[i]->content();
  }

  // Where each commit's sessions go.
  std::map<std::string, session::NoteContent> plan;
  std::vector<std::string> targets, unpaired;
  if (useOnto) {
    auto target = st->findCommit(onto);
    if (!target) return failed(target.error());
    targets.push_back(*target);
    for (const auto& name : names) {
      if (auto it = sessions.find(name); it != sessions.end()) {
        plan[*target] = session::unionContent(plan[*target], it->second);
      }
    }
  } else {
    auto paired = st->pair(range, pairWith);
    if (!paired) return failed(paired.error());
    for (const auto& [from, to] : paired->pairs) {
      auto it = sessions.find(from);
      if (it == sessions.end()) continue;
      if (!plan.contains(to)) targets.push_back(to);
      plan[to] = session::unionContent(plan[to], it->second);
    }
    for (const auto& from : paired->unpaired) {
      if (sessions.contains(from)) unpaired.push_back(from);
    }
  }

  // The change may be made more than once (when another writer moved the
  // notes meanwhile); what counts is its last making for each commit.
  std::map<std::string, Gain> added;
  auto changed = st->updateMany(
      targets,
      [&](const std::string& commit, const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
        return joinedNote(current, plan[commit], added[commit]);
      },
      "Notes added by 'vorl carry'");
  if (!changed) return failed(changed.error());
  Gain carried;
  for (const auto& [commit, g] : added) {
    carried.sessions += g.sessions;
    carried.lines += g.lines;
  }
  if (*changed == 0) carried = {};
  env.out << "carried " << counted(carried.sessions, "session", "sessions");
  if (carried.lines > 0) env.out << " and " << counted(carried.lines, "line", "lines") << " of note text";
  env.out << " onto " << counted(*changed, "commit", "commits") << '\n';
  for (const auto& from : unpaired) env.out << "not paired: " << shortSha(from) << ' ' << subjects[from] << '\n';
  // A commit whose note found no twin keeps it on a commit the branch no
  // longer holds: the carry is not done.
  if (!unpaired.empty()) {
    env.out.flush();
    return failed(counted(unpaired.size(), "commit's note was", "commits' notes were") + " not carried: no commit of " +
                  pairWith + " makes the same change");
  }
  return 0;
}

}  // namespace vorl::cli
