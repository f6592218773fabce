/*
 * Sets up session-note fetching for a remote and reports what changed. runInit parses --repo and
 * --remote, opens the store and calls configure. It then reports the fetch refspecs that configure
 * fixed: pattern refspecs got the notes ref excluded, and plain ones were removed. Refspecs found
 * in other config files are only reported on err, each with the git config command that refspecFix
 * builds. The output ends by saying whether the remote exists yet.
 */
#include <cstdint>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"

namespace vorl::cli {

// Builds a shell command. For a pattern refspec it adds a negative refspec "^source" to the
// remote's fetch key. Otherwise it unsets every value that equals the refspec; --fixed-value makes
// git match that value literally rather than as a regex.
std::string refspecFix(const store::OverwritingRefspec& r) {
  const std::string key = "remote." + r.remote + ".fetch";
  // The file path and every argument are shell-quoted so the printed command can be pasted as it
  // stands.
  const std::string file = text::shellQuote(r.file);
  // A pattern brings other refs as well: it stays, with the notes ref kept
  // out of it.
  if (r.pattern)
    return "git config --file " + file + " --add " + text::shellQuote(key) + " " + text::shellQuote("^" + r.source);
  return "git config --file " + file + " --fixed-value --unset-all " + text::shellQuote(key) + " " +
         text::shellQuote(r.refspec);
}

int runInit(const Args& args, const Env& env) {
  std::ostream& out = env.out;
  FlagSet fs("init");
  std::string repo, remote;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(remote, "remote", "origin", "remote to configure session-note fetching for");
  // Help, an unknown flag or any positional argument ends the command with kExitUsage.
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("init", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  auto setup = st->configure(remote);
  if (!setup) return failed(setup.error());
  // These refspecs were already changed by configure, so this loop only reports them.
  for (const store::OverwritingRefspec& r : setup->fixed) {
    if (r.pattern) {
      out << "kept " << r.source << " out of the fetch refspec " << r.refspec << " of " << text::quote(r.remote)
          << ": it replaced local sessions on every fetch\n";
    } else {
      out << "removed the fetch refspec " << r.refspec << " of " << text::quote(r.remote)
          << ": it replaced local sessions on every fetch\n";
    }
  }
  // These refspecs stay unchanged: they are reported on err with the command that would fix them,
  // and the exit code stays 0.
  for (const store::OverwritingRefspec& r : setup->elsewhere) {
    env.err << "vorl init: the fetch refspec " << r.refspec << " of " << text::quote(r.remote) << " in " << r.file
            << " replaces local sessions on every fetch; fix it with: " << refspecFix(r) << '\n';
  }
  out << "configured " << store::NotesRef << ": session notes will survive amend/rebase and fetch from "
      << text::quote(remote);
  if (setup->remoteExists) {
    out << " with " << setup->refspec << '\n';
    // --remote is added only for a remote other than the default "origin".
    out << "share sessions with: vorl sync" << (remote == "origin" ? "" : " --remote " + text::shellQuote(remote))
        << '\n';
  } else {
    // The line feed closes the "configured" line, which has no " with" part when the remote does
    // not exist.
    out << '\n'
        << "no remote " << text::quote(remote)
        << " yet: sessions will be fetched from it once it exists and vorl init runs again\n";
  }
  return 0;
}

}  // namespace vorl::cli
