#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "gitutil/git.hpp"

namespace vorl::cli {

int runLog(const Args& args, std::ostream& out, std::ostream& err) {
  FlagSet fs("log");
  std::string repo;
  std::int64_t n = 0;
  bool all = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.integer(n, "n", 20, "maximum number of commits to show (0 for all)");
  fs.boolean(all, "all", false, "include commits with no session");
  if (fs.parse(args, err) != ParseResult::Ok) return 2;

  auto r = gitutil::Open(repo);
  if (!r) {
    err << "vorl log: " << r.error().message() << '\n';
    return 1;
  }
  // The limit counts commits looked at, not lines shown.
  auto entries = r->Log(n);
  if (!entries) {
    err << "vorl log: " << entries.error().message() << '\n';
    return 1;
  }

  std::size_t shown = 0;
  for (const auto& e : *entries) {
    auto note = r->ShowNote(e.SHA);
    const char* marker = nullptr;
    if (note) {
      marker = "\xE2\x80\xA2 ";  // U+2022 bullet
    } else if (note.error().is(gitutil::ErrNoNote)) {
      if (!all) continue;
      marker = "  ";
    } else {
      // Lines already written stay; make sure they precede the error.
      out.flush();
      err << "vorl log: " << note.error().message() << '\n';
      return 1;
    }
    out << marker << e.ShortSHA << "  " << std::string_view(e.Timestamp).substr(0, 10) << "  " << e.Subject << '\n';
    ++shown;
  }
  if (shown == 0) out << "no sessions recorded (use --all to list commits without sessions)\n";
  return 0;
}

}  // namespace vorl::cli
