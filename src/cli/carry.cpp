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

// The note `carried` joins into (`current`, nullopt for none), as the union
// of the two (session::unionNotes); nullopt when it already holds them, or
// when it does not decode (it is then left as it stands). `added` counts
// the sessions it gains.
Result<std::optional<std::string>> joinedNote(const std::optional<std::string>& current,
                                              const std::vector<session::NoteSession>& carried, std::size_t& added,
                                              bool& undecodable) {
  added = 0;
  undecodable = false;
  std::vector<session::NoteSession> have;
  if (current) {
    auto decoded = session::unmarshalNote(*current);
    if (!decoded) {
      undecodable = true;
      return std::optional<std::string>();
    }
    have = std::move(*decoded);
  }
  std::vector<session::NoteSession> joined = session::unionNotes(have, carried);
  for (const auto& s : joined) {
    if (std::find(have.begin(), have.end(), s) == have.end()) ++added;
  }
  if (added == 0) return std::optional<std::string>();
  return std::optional<std::string>(session::marshalNote(joined));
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
  // Each commit's sessions, as the note holds them.
  std::map<std::string, std::vector<session::NoteSession>> sessions;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!(*notes)[i]) continue;
    auto decoded = session::unmarshalNote((*notes)[i]->bytes());
    if (!decoded) {
      env.err << "vorl carry: the note of " << shortSha(names[i])
              << " does not decode, and is not carried: " << decoded.error().message() << '\n';
      continue;
    }
    sessions[names[i]] = std::move(*decoded);
  }

  // Where each commit's sessions go.
  std::map<std::string, std::vector<session::NoteSession>> plan;
  std::vector<std::string> targets, unpaired;
  if (useOnto) {
    auto target = st->findCommit(onto);
    if (!target) return failed(target.error());
    targets.push_back(*target);
    for (const auto& name : names) {
      if (auto it = sessions.find(name); it != sessions.end()) {
        plan[*target].insert(plan[*target].end(), it->second.begin(), it->second.end());
      }
    }
  } else {
    auto paired = st->pair(range, pairWith);
    if (!paired) return failed(paired.error());
    for (const auto& [from, to] : paired->pairs) {
      auto it = sessions.find(from);
      if (it == sessions.end()) continue;
      if (!plan.contains(to)) targets.push_back(to);
      plan[to].insert(plan[to].end(), it->second.begin(), it->second.end());
    }
    for (const auto& from : paired->unpaired) {
      if (sessions.contains(from)) unpaired.push_back(from);
    }
  }

  // The change may be made more than once (when another writer moved the
  // notes meanwhile); what counts is its last making for each commit.
  std::map<std::string, std::size_t> added;
  std::set<std::string> undecodable;
  auto changed = st->updateMany(
      targets,
      [&](const std::string& commit, const std::optional<std::string>& current) -> Result<std::optional<std::string>> {
        bool bad = false;
        auto joined = joinedNote(current, plan[commit], added[commit], bad);
        if (bad) undecodable.insert(commit);
        return joined;
      },
      "Notes added by 'vorl carry'");
  if (!changed) return failed(changed.error());
  for (const auto& commit : undecodable) {
    env.err << "vorl carry: the note of " << shortSha(commit)
            << " does not decode as sessions; nothing was carried onto it\n";
  }
  std::size_t carried = 0;
  for (const auto& [commit, n] : added) carried += n;
  if (*changed == 0) carried = 0;
  env.out << "carried " << counted(carried, "session", "sessions") << " onto " << counted(*changed, "commit", "commits")
          << '\n';
  for (const auto& from : unpaired) env.out << "not paired: " << shortSha(from) << ' ' << subjects[from] << '\n';
  return 0;
}

}  // namespace vorl::cli
