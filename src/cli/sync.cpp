// vorl sync: share the session notes with a remote without losing any.
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"

namespace vorl::cli {

namespace {

// "1 session", "2 sessions".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  // Example: counted(3, "commit", "commits") gives "3 commits".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

int runSync(const Args& args, const Env& env) {
  FlagSet fs("sync");
  std::string repo, remote;
  bool noPush = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(remote, "remote", "origin", "remote to share sessions with");
  fs.boolean(noPush, "no-push", false, "merge the remote's sessions into the local notes; push nothing");
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("sync", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  // --no-push only merges the remote's notes into the local ones.
  auto report = st->sync({.remote = remote, .push = !noPush});
  if (!report) return failed(report.error());
  // A note that does not decode is left unchanged rather than merged. It is listed here, and sync
  // still exits 0.
  for (const auto& [commit, why] : report->kept) {
    env.err << "vorl sync: kept the note of " << shortSha(commit) << " as it stands (it does not decode: " << why
            << ")\n";
  }
  // The merge-only summary leaves out a sent count, since nothing was pushed.
  if (noPush) {
    env.out << "merged from " << remote << ": " << counted(report->received, "session", "sessions") << " received, "
            << counted(report->merged, "commit", "commits") << " merged, nothing pushed\n";
  } else {
    // The sent value is printed as a bare number, without the counted unit wording.
    env.out << "synced with " << remote << ": " << counted(report->received, "session", "sessions") << " received, "
            << report->sent << " sent, " << counted(report->merged, "commit", "commits") << " merged\n";
  }
  return 0;
}

}  // namespace vorl::cli
