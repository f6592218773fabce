// vorl purge: make forgotten and redacted sessions unreachable in the notes'
// history, here and on the remote.
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"

namespace vorl::cli {

// Parses --repo and --remote (default "origin"), opens the store and has it purge both the local
// and the remote notes history. It then prints what was kept and the steps each clone still needs.
int runPurge(const Args& args, const Env& env) {
  FlagSet fs("purge");
  std::string repo, remote;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(remote, "remote", "origin", "remote whose notes are purged with the local ones");
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("purge", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  // Any failure of the purge goes through Failure with the store's message.
  auto done = st->purge(remote);
  if (!done) return failed(done.error());
  // When there is nothing forgotten to purge, it prints a single line and exits 0 with none of the
  // follow-up steps.
  if (done->nothing) {
    env.out << "nothing to purge: the notes' history holds no forgotten session\n";
    return 0;
  }
  // The sync command shown carries --remote only for a remote other than "origin", with the name
  // shell-quoted.
  const std::string sync =
      remote == "origin" ? std::string("vorl sync") : "vorl sync --remote " + text::shellQuote(remote);
  // The count picks singular or plural: 1 prints "1 note", and 0 or 3 print "notes". The notes
  // commits before and after are shown shortened.
  env.out << "purged the notes' history on " << remote << " and here: " << done->notes
          << (done->notes == 1 ? " note" : " notes") << " kept in one notes commit (" << shortSha(done->after)
          << ", replacing " << shortSha(done->before) << "), " << done->cleaned << " of them rewritten\n"
          << "teammates: run " << sync
          << " in every clone; it takes the purge up and keeps every session the clone has that was not forgotten\n"
          << "a clone on a vorl without purge merges the old history back on its next sync: upgrade it first, or "
             "run vorl purge again after it synced\n"
          << "this clone still holds the old objects until: git reflog expire --expire=now " << store::NotesRef
          << " && git gc --prune=now\n";
  return 0;
}

}  // namespace vorl::cli
