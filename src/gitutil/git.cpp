#include "gitutil/git.hpp"

#include <utility>

#include "common/process.hpp"
#include "common/text.hpp"

namespace vorl::gitutil {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_space(s)); }

std::string join(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += args[i];
  }
  return out;
}

}  // namespace

Result<std::string> run(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.push_back("-C");
  argv.push_back(dir);
  argv.insert(argv.end(), args.begin(), args.end());

  const std::string prefix = "git " + join(args) + ": ";
  // Output is collected whole, so git may buffer it fully: left to itself,
  // git flushes after every record when its output is a pipe, which costs a
  // write (and a wake-up here) per commit of a long listing.
  proc::Options opts;
  opts.env = {"GIT_FLUSH=0"};
  auto outcome = proc::run("git", argv, opts);
  if (!outcome) return fail(Error::wrap(prefix, outcome.error(), ": "));
  if (!outcome->ok()) {
    return fail(Error::wrap(prefix, Error(outcome->status_text()), ": " + trimmed(outcome->err)));
  }
  return std::move(outcome->out);
}

std::vector<LogEntry> parseLog(std::string_view out) {
  std::vector<LogEntry> entries;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = out.find('\x1e', pos);
    std::string_view piece = out.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);

    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
    if (!piece.empty()) {
      std::vector<std::string_view> fields;
      std::size_t fpos = 0;
      for (;;) {
        std::size_t fend = piece.find('\x1f', fpos);
        if (fend == std::string_view::npos) {
          fields.push_back(piece.substr(fpos));
          break;
        }
        fields.push_back(piece.substr(fpos, fend - fpos));
        fpos = fend + 1;
      }
      if (fields.size() == 5) {
        entries.push_back(LogEntry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                                   std::string(fields[3]), std::string(fields[4])});
      }
    }

    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return entries;
}

Result<Repo> Open(const std::string& dir) {
  auto out = gitutil::run(dir, {"rev-parse", "--show-toplevel"});
  if (!out) return fail(Error::wrap("not a git repository: ", out.error()));
  // Only the line feed that git ends its answer with is removed: a
  // directory name may itself end in white space, and trimming it would
  // point every later git call at a directory that does not exist.
  std::string_view root = *out;
  if (root.ends_with('\n')) root.remove_suffix(1);
  Repo repo;
  repo.Root = std::string(root);
  return repo;
}

Result<std::string> Repo::run(const std::vector<std::string>& args) const { return gitutil::run(Root, args); }

Result<std::string> Repo::Head() const {
  auto out = run({"rev-parse", "HEAD"});
  if (!out) return fail(out.error());
  return trimmed(*out);
}

Result<std::string> Repo::Commit(const std::string& message, bool all, bool allowEmpty) const {
  std::vector<std::string> args{"commit", "-m", message};
  if (all) args.push_back("-a");
  if (allowEmpty) args.push_back("--allow-empty");
  auto out = run(args);
  if (!out) return fail(out.error());
  return Head();
}

Result<std::string> Repo::Resolve(const std::string& rev) const {
  auto out = run({"rev-parse", "--verify", rev + "^{commit}"});
  if (!out) return fail(out.error());
  return trimmed(*out);
}

Result<std::string> Repo::Author(const std::string& sha) const {
  auto out = run({"log", "-1", "--format=%an <%ae>", sha});
  if (!out) return fail(out.error());
  return trimmed(*out);
}

Result<std::string> Repo::Subject(const std::string& sha) const {
  auto out = run({"log", "-1", "--format=%s", sha});
  if (!out) return fail(out.error());
  return trimmed(*out);
}

Result<std::string> Repo::DiffStat(const std::string& sha) const {
  auto out = run({"show", "--stat", "--format=", sha});
  if (!out) return fail(out.error());
  return trimmed(*out);
}

Result<std::string> Repo::Show(const std::string& sha) const { return run({"show", sha}); }

Result<std::vector<LogEntry>> Repo::Log(std::int64_t limit) const {
  // git writes the separators 0x1F and 0x1E for its own %x1f and %x1e, so
  // the argument itself holds no control byte that could reach an error line.
  std::vector<std::string> args{"log", "--format=%H%x1f%h%x1f%an <%ae>%x1f%aI%x1f%s%x1e"};
  if (limit > 0) args.push_back("-n" + std::to_string(limit));
  auto out = run(args);
  if (!out) return fail(out.error());
  return parseLog(*out);
}

bool Repo::HeadUnborn() const {
  // HEAD names a branch, and that branch resolves to nothing: git answers
  // the quiet --verify with exit status 1 and no output at all, where a
  // damaged repository makes it complain.
  auto branch = proc::run("git", {"-C", Root, "symbolic-ref", "-q", "HEAD"});
  if (!branch || !branch->ok()) return false;
  auto head = proc::run("git", {"-C", Root, "rev-parse", "-q", "--verify", "HEAD"});
  return head && head->exit_code == 1 && head->out.empty() && head->err.empty();
}

}  // namespace vorl::gitutil
