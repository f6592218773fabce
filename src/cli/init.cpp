#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"
#include "gitutil/git.hpp"

namespace vorl::cli {

int runInit(const Args& args, std::ostream& out, std::ostream& err) {
  FlagSet fs("init");
  std::string repo, remote;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(remote, "remote", "origin", "remote to configure session-note fetching for");
  if (fs.parse(args, err) != ParseResult::Ok) return kExitUsage;

  const Failure failed("init", err);
  auto r = openRepo(repo, failed);
  if (!r) return kExitFailure;
  auto fetching = r->ConfigureNotes(remote);
  if (!fetching) return failed(fetching.error());
  out << "configured " << gitutil::NotesRef << ": session notes will survive amend/rebase and fetch from "
      << text::quote(remote) << '\n';
  if (*fetching) {
    out << "push existing sessions with: git push " << remote << ' ' << gitutil::NotesRef << '\n';
  } else {
    out << "no remote " << text::quote(remote)
        << " yet: sessions will be fetched from it once it exists and vorl init runs again\n";
  }
  return 0;
}

}  // namespace vorl::cli
