#include <cstdint>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "common/text.hpp"

namespace vorl::cli {

namespace {

// How much of the first session's prompt the line of a commit with several
// sessions shows.
constexpr std::size_t kLogPrompt = 60;

// `prompt` on one line: line feeds as spaces, cut at kLogPrompt bytes (at
// a character's start) with an ellipsis when longer.
std::string promptLine(std::string_view prompt) {
  std::string out = text::toValidUtf8(prompt);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (out.size() <= kLogPrompt) return out;
  std::size_t cut = kLogPrompt;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out + "\xE2\x80\xA6";  // …
}

}  // namespace

int runLog(const Args& args, const Env& env) {
  FlagSet fs("log");
  std::string repo;
  std::int64_t n = 0;
  bool all = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.integer(n, "n", 20, "maximum number of commits to show (0 for all)");
  fs.boolean(all, "all", false, "include commits with no session");
  if (fs.parse(args, env.err) != ParseResult::Ok) return kExitUsage;

  const Failure failed("log", env.err);
  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;

  // The limit counts commits looked at, not lines shown.
  // Each note's first prompt is read only as far as a line shows it.
  const store::Listing listing = st->list({.limit = n, .promptBytes = kLogPrompt + 1});
  std::size_t shown = 0;
  for (const auto& row : listing.rows) {
    if (!row.HasNote && !all) continue;
    const char* marker = row.HasNote ? "\xE2\x80\xA2 " : "  ";  // U+2022 bullet, or two columns of space
    env.out << marker << row.ShortSHA << "  " << std::string_view(row.Timestamp).substr(0, 10) << "  " << row.Subject;
    if (row.Sessions > 1) env.out << "  (" << row.Sessions << " sessions: " << promptLine(row.Prompt) << ')';
    env.out << '\n';
    ++shown;
  }
  if (listing.error) {
    // The lines before the commit whose note could not be looked up stand,
    // ahead of the error.
    env.out.flush();
    return failed(*listing.error);
  }
  if (shown == 0) env.out << "no sessions recorded (use --all to list commits without sessions)\n";
  return 0;
}

}  // namespace vorl::cli
