// vorl why: the sessions behind lines of a file.
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "search/run.hpp"
#include "search/why.hpp"

namespace vorl::cli {

namespace {

// PATH[:LINE[,END]] (or PATH:LINE-END): the path, and lines first..last (0
// and 0 for the whole file). A colon followed by anything but line numbers
// belongs to the path.
struct Target {
  std::string path;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// Digits only, at most 12 of them, so v cannot overflow. An empty or non-digit part gives nullopt,
// and parseTarget then keeps the colon in the path.
std::optional<std::int64_t> lineNumber(std::string_view s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

Result<Target> parseTarget(std::string_view arg) {
  Target t{std::string(arg)};
  const std::size_t colon = arg.rfind(':');
  if (colon == std::string_view::npos) return t;
  const std::string_view lines = arg.substr(colon + 1);
  // A comma or a hyphen splits the range. With "f:3," the empty end gives nullopt, so all of
  // "f:3," is taken as the path.
  const std::size_t comma = lines.find_first_of(",-");
  const auto first = lineNumber(lines.substr(0, comma));
  const auto last = comma == std::string_view::npos ? first : lineNumber(lines.substr(comma + 1));
  if (!first || !last) return t;
  // Checked only once the part after the colon is all line numbers, so "f:0" fails instead of
  // becoming a path.
  if (*first == 0 || *last == 0) return fail("lines are counted from 1: " + std::string(arg));
  if (*last < *first) return fail("the range ends before it starts: " + std::string(arg));
  t.path = arg.substr(0, colon);
  t.first = *first;
  t.last = *last;
  return t;
}

}  // namespace

int runWhy(const Args& args, const Env& env) {
  FlagSet fs("why");
  std::string repo, rev;
  bool asJSON = false;
  fs.text(repo, "repo", ".", "path within the target repository");
  fs.text(rev, "rev", "", "the revision whose lines are asked about (default: the file as it is in the working tree)");
  fs.boolean(asJSON, "json", false, "print JSON Lines, one object per commit");
  Display display;
  display.define(fs, false);
  if (fs.parse(args, env.err, 1) != ParseResult::Ok) return kExitUsage;

  const Failure failed("why", env.err);
  if (fs.positional().empty()) return failed("give one PATH[:LINE[,END]]", kExitUsage);
  auto target = parseTarget(fs.positional().front());
  if (!target) return failed(target.error(), kExitUsage);

  auto st = openStore(env, repo, failed);
  if (!st) return kExitFailure;
  auto path = search::pathInRepository(repo, target->path, st->root());
  if (!path) return failed(path.error());
  // An unset --rev stays empty and means the working tree, so only an explicitly empty --rev is
  // refused.
  if (fs.given("rev") && rev.empty()) return failed("--rev names no revision", kExitUsage);
  auto commits = search::why(*st, {rev, *path, target->first, target->last});
  if (!commits) return failed(commits.error());
  // Held in a local so it lasts until the return, after all the output below has been written.
  auto pager = display.page(env, *st);

  if (asJSON) {
    // Reused across commits and cleared each time, because appendWhyJson appends.
    std::string line;
    for (const auto& c : *commits) {
      line.clear();
      search::appendWhyJson(line, c);
      env.out << line;
    }
  } else {
    search::writeWhyText(env.out, *commits);
  }
  return 0;
}

}  // namespace vorl::cli
