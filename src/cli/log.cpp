#include "cli/log.hpp"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "gitutil/git.hpp"

namespace vorl::cli {

int listLog(const gitutil::Repo& repo, std::int64_t limit, bool all, gitutil::Lookup lookup, std::ostream& out,
            std::ostream& err) {
  const Failure failed("log", err);
  // The limit counts commits looked at, not lines shown. Which commits
  // carry a note is asked once for the whole listing, with the history; from
  // the first commit whose answer is not certain on (all of them when the
  // batched lookup failed), each commit is asked on its own, so that an
  // error comes out after the same lines as it would one commit at a time.
  auto listing = repo.logWithNotes(limit, lookup);
  if (!listing) {
    // A branch without commits has an empty history, not a broken one.
    if (!repo.HeadUnborn()) return failed(listing.error());
    listing.emplace();
  }
  const auto& entries = listing->entries;
  const auto& states = listing->states;

  std::size_t shown = 0;
  bool certain = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    certain = certain && i < states.size() && states[i] != gitutil::NoteState::Unknown;
    bool hasNote = false;
    if (certain) {
      hasNote = states[i] == gitutil::NoteState::Present;
    } else {
      auto note = repo.ShowNote(e.SHA);
      if (note) {
        hasNote = true;
      } else if (!note.error().is(gitutil::ErrNoNote)) {
        // Lines already written stay; make sure they precede the error.
        out.flush();
        return failed(note.error());
      }
    }
    if (!hasNote && !all) continue;
    const char* marker = hasNote ? "\xE2\x80\xA2 " : "  ";  // U+2022 bullet, or two columns of space
    out << marker << e.ShortSHA << "  " << std::string_view(e.Timestamp).substr(0, 10) << "  " << e.Subject << '\n';
    ++shown;
  }
  if (shown == 0) out << "no sessions recorded (use --all to list commits without sessions)\n";
  return 0;
}

int runLog(const Args& args, std::ostream& out, std::ostream& err) {
  FlagSet fs("log");
  std::string repo;
  std::int64_t n = 0;
  bool all = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.integer(n, "n", 20, "maximum number of commits to show (0 for all)");
  fs.boolean(all, "all", false, "include commits with no session");
  if (fs.parse(args, err) != ParseResult::Ok) return kExitUsage;

  auto r = openRepo(repo, Failure("log", err));
  if (!r) return kExitFailure;
  return listLog(*r, n, all, gitutil::Lookup::Batched, out, err);
}

}  // namespace vorl::cli
