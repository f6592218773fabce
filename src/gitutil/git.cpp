#include "gitutil/git.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "common/process.hpp"
#include "common/text.hpp"
#include "gitutil/file_lock.hpp"
#include "gitutil/launch.hpp"

namespace vorl::gitutil {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trimSpace(s)); }

bool startsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

namespace detail {

namespace {

Result<proc::Outcome> launchWith(const std::string& dir, const std::vector<std::string>& args, proc::Options opts) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 2);
  argv.push_back("-C");
  argv.push_back(dir);
  argv.insert(argv.end(), args.begin(), args.end());

  // Output is collected whole, so git may buffer it fully: left to itself,
  // git flushes after every record when its output is a pipe, which costs a
  // write (and a wake-up here) per commit of a long listing.
  opts.env = {"LC_ALL=C", "GIT_FLUSH=0"};
  auto outcome = proc::run("git", argv, opts);
  if (!outcome) {
    // The process layer words a failed start as "start git: <reason>"; this
    // process never sets a locale, so the reason is the C library's English.
    if (outcome.error().message() == std::string("start git: ") + std::strerror(ENOENT)) return fail(ErrGitNotFound);
    return fail(outcome.error());
  }
  return outcome;
}

}  // namespace

Result<proc::Outcome> launch(const std::string& dir, const std::vector<std::string>& args,
                             std::optional<std::string> input) {
  proc::Options opts;
  opts.input = std::move(input);
  return launchWith(dir, args, std::move(opts));
}

Result<proc::Outcome> launchFeeding(const std::string& dir, const std::vector<std::string>& args,
                                    std::string_view input) {
  proc::Options opts;
  opts.inputView = input;
  return launchWith(dir, args, std::move(opts));
}

}  // namespace detail

std::string failureReason(std::string_view err, std::string_view out) {
  std::vector<std::string_view> lines, errors;
  std::string_view rest = err;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = text::trimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || startsWith(line, "hint:")) continue;
    lines.push_back(line);
    if (startsWith(line, "fatal:") || startsWith(line, "error:")) errors.push_back(line);
  }
  const auto& keep = errors.empty() ? lines : errors;
  std::string reason;
  for (auto line : keep) {
    if (!reason.empty()) reason += ' ';
    reason += line;
  }
  if (!reason.empty() || !text::trimSpace(err).empty()) return reason;

  // Nothing on standard error: git explained itself on standard output.
  std::string_view last;
  rest = out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = text::trimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty()) last = line;
  }
  return std::string(last);
}

std::string commitSummaryName(std::string_view out) {
  // The line is "[<branch or detached HEAD>[ (root-commit)] <name>] <subject>".
  // Branch names hold no spaces, so the name is the first word after the
  // opening one that is hexadecimal up to a closing bracket.
  while (!out.empty()) {
    const auto nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (!line.starts_with('[')) continue;
    std::size_t pos = line.find(' ');
    while (pos != std::string_view::npos) {
      const std::size_t start = pos + 1;
      const std::size_t end = line.find(' ', start);
      std::string_view word = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (word.size() >= 5 && word.back() == ']') {
        word.remove_suffix(1);
        bool hex = true;
        for (char c : word) hex = hex && isHexDigit(c);
        if (hex) return std::string(word);
      }
      pos = end;
    }
  }
  return {};
}

Result<std::string> run(const std::string& dir, const std::vector<std::string>& args) {
  const std::string prefix = "git " + text::join(args, " ") + ": ";
  auto outcome = detail::launch(dir, args);
  if (!outcome) {
    if (outcome.error().is(ErrGitNotFound)) return fail(outcome.error());
    return fail(Error::wrap(prefix, outcome.error(), ": "));
  }
  if (!outcome->ok()) {
    return fail(Error::wrap(prefix, Error(outcome->statusText()), ": " + failureReason(outcome->err, outcome->out)));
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
  if (!out && out.error().is(ErrGitNotFound)) return fail(out.error());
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

  // Two git commits at once in one worktree share .git/COMMIT_EDITMSG, and
  // one of them can commit the other's message; runs of this program in one
  // worktree take turns.
  auto gitDir = run({"rev-parse", "--path-format=absolute", "--git-dir"});
  if (!gitDir) return fail(gitDir.error());
  detail::FileLock lock;
  if (auto held = lock.acquire(trimmed(*gitDir) + "/vorl-commit.lock", std::chrono::seconds(30), "git commit: ",
                               "another vorl commit");
      !held) {
    return fail(held.error());
  }
  auto out = run(args);
  if (!out) return fail(out.error());

  // HEAD is not asked: a post-commit hook, or another run in this worktree,
  // may have moved it since. git names the commit it made in its summary
  // line; that name was unique when git printed it, so it either resolves to
  // this run's commit or fails as ambiguous.
  const auto unidentified = [](const std::string& reason) {
    return fail(Error::wrap("", ErrCommitUnidentified, ": " + reason));
  };
  const std::string name = commitSummaryName(*out);
  if (name.empty()) return unidentified("git commit printed no commit name");
  auto full = run({"rev-parse", "--verify", name + "^{commit}"});
  if (!full) return unidentified(full.error().message());
  std::string sha = trimmed(*full);
  // A branch or tag spelt like the name would resolve first; it is not the commit.
  if (!sha.starts_with(name)) return unidentified("git commit named " + name + ", which resolves to " + sha);
  return sha;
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
  auto branch = detail::launch(Root, {"symbolic-ref", "-q", "HEAD"});
  if (!branch || !branch->ok()) return false;
  auto head = detail::launch(Root, {"rev-parse", "-q", "--verify", "HEAD"});
  return head && head->exitCode == 1 && head->out.empty() && head->err.empty();
}

}  // namespace vorl::gitutil
