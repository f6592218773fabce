// vorl post-rewrite: the hook side of `vorl init`. git runs the repository's
// post-rewrite hook after `git commit --amend` and `git rebase` with the
// rewritten commits on standard input ("<old> <new>" a line); the hook hands
// them here, and each old commit's sessions go onto the commit it became,
// joined with what that commit has already (a squash makes several old
// commits one). The notes are written as every note is, so a note written
// meanwhile by a capture or a sync is never dropped; git's own copying,
// which can drop one, is off.
#include <istream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "common/text.hpp"
#include "session/session.hpp"

namespace vorl::cli {

int runPostRewrite(const Args& args, const Env& env) {
  const Failure failed("post-rewrite", env.err);
  if (args.size() > 1 || (args.size() == 1 && args[0].starts_with('-'))) {
    return failed("usage: vorl post-rewrite [amend|rebase] < rewritten commits", kExitUsage);
  }
  // The old commits of each new one, in git's order.
  std::map<std::string, std::vector<std::string>> sources;
  std::vector<std::string> olds, news;
  std::set<std::string> seen;
  for (std::string line; std::getline(env.in, line);) {
    // "<old> <new>", and for a rebase's squash perhaps more words.
    const std::string_view l = text::trimSpace(line);
    const std::size_t sp = l.find(' ');
    if (sp == std::string_view::npos) continue;
    const std::string from(l.substr(0, sp));
    const std::string_view rest = text::trimSpace(l.substr(sp + 1));
    const std::string to(rest.substr(0, rest.find(' ')));
    if (from == to || to.empty()) continue;
    auto& s = sources[to];
    if (s.empty()) news.push_back(to);
    s.push_back(from);
    if (seen.insert(from).second) olds.push_back(from);
  }
  if (news.empty()) return 0;

  auto st = openStore(env, ".", failed);
  if (!st) return kExitFailure;
  // Every old note is read from the same notes commit as the new ones are
  // written on: the old commits come first.
  std::vector<std::string> objects = olds;
  for (const std::string& n : news) {
    if (!seen.contains(n)) objects.push_back(n);
  }
  std::map<std::string, std::string> oldNotes;
  auto changed = st->updateMany(
      objects,
      [&](const std::string& commit, const std::optional<std::string>& note) -> Result<std::optional<std::string>> {
        // A write made again (the notes moved meanwhile) reads them afresh.
        if (commit == objects.front()) oldNotes.clear();
        if (seen.contains(commit) && note) oldNotes[commit] = *note;
        const auto it = sources.find(commit);
        if (it == sources.end()) return std::optional<std::string>();
        std::optional<std::string> joined = note;
        for (const std::string& from : it->second) {
          const auto old = oldNotes.find(from);
          if (old == oldNotes.end()) continue;
          joined = joined ? session::unionNoteTexts(*joined, old->second).text : old->second;
        }
        return joined == note ? std::optional<std::string>() : joined;
      },
      "Notes added by 'vorl post-rewrite'");
  if (!changed)
    return failed("the sessions of the rewritten commits stay on the commits they were: " + changed.error().message());
  return 0;
}

}  // namespace vorl::cli
