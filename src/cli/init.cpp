#include <cstdint>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"

namespace vorl::cli {

int runInit(const Args& args, const Env& env) {
  std::ostream& out = env.out;
  FlagSet fs("init");
  std::string repo, remote;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(remote, "remote", "origin", "remote to configure session-note fetching for");
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("init", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  auto setup = st->configure(remote);
  if (!setup) return failed(setup.error());
  if (setup->removedForced) {
    out << "removed the fetch refspec " << setup->forcedRefspec << " of " << text::quote(remote)
        << ": it replaced local sessions on every fetch\n";
  }
  out << "configured " << store::NotesRef << ": session notes will survive amend/rebase and fetch from "
      << text::quote(remote);
  if (setup->remoteExists) {
    out << " with " << setup->refspec << '\n';
    out << "share sessions with: vorl sync" << (remote == "origin" ? "" : " --remote " + remote) << '\n';
  } else {
    out << '\n'
        << "no remote " << text::quote(remote)
        << " yet: sessions will be fetched from it once it exists and vorl init runs again\n";
  }
  return 0;
}

}  // namespace vorl::cli
