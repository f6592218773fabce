#include "gitutil/git.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "gitutil/file_lock.hpp"

namespace vorl::gitutil {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trimSpace(s)); }

bool startsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

}  // namespace

namespace {

// Colour is switched off for every run, whatever the repository or the user
// asks for (`color.ui=always`): git's output is read, stored in notes and
// handed to other programs, never shown on a terminal as it comes, so
// escape codes in it would only be junk. Each setting that can override
// color.ui for a command vorl runs is set too. They are given in the
// environment (GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n>, GIT_CONFIG_VALUE_<n>,
// which count as -c on the command line), after any the environment
// already gives, so that the command lines stay as they are.
constexpr std::array<std::string_view, 11> kNoColour = {
    "color.ui",          "color.diff",   "color.status", "color.branch", "color.grep",     "color.showBranch",
    "color.interactive", "color.advice", "color.push",   "color.remote", "color.transport"};

const std::vector<std::string>& noColourEnv() {
  static const std::vector<std::string> env = [] {
    std::size_t given = 0;
    if (const char* count = std::getenv("GIT_CONFIG_COUNT")) {
      for (const char* c = count; *c >= '0' && *c <= '9' && given < 100000; ++c) {
        given = given * 10 + static_cast<std::size_t>(*c - '0');
      }
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < kNoColour.size(); ++i) {
      out.push_back("GIT_CONFIG_KEY_" + std::to_string(given + i) + "=" + std::string(kNoColour[i]));
      out.push_back("GIT_CONFIG_VALUE_" + std::to_string(given + i) + "=never");
    }
    out.push_back("GIT_CONFIG_COUNT=" + std::to_string(given + kNoColour.size()));
    return out;
  }();
  return env;
}

}  // namespace

proc::Options Repo::options(proc::Input input) const {
  proc::Options opts;
  opts.input = std::move(input);
  // Output is collected whole, so git may buffer it fully: left to itself,
  // git flushes after every record when its output is a pipe, which costs a
  // write (and a wake-up here) per commit of a long listing.
  opts.env = {"LC_ALL=C", "GIT_FLUSH=0"};
  const auto& noColour = noColourEnv();
  opts.env.insert(opts.env.end(), noColour.begin(), noColour.end());
  opts.context = ctx;
  return opts;
}

std::vector<std::string> Repo::argv(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  out.reserve(args.size() + 2);
  out.push_back("-C");
  out.push_back(Root);
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Result<proc::Outcome> Repo::launch(const std::vector<std::string>& args, proc::Input input) const {
  auto outcome = proc::run("git", argv(args), options(std::move(input)));
  if (!outcome && outcome.error().is(proc::ErrNotFound)) return fail(ErrGitNotFound);
  return outcome;
}

Error gitFailure(std::string_view what, const Result<proc::Outcome>& outcome) {
  const std::string prefix = std::string(what) + ": ";
  if (!outcome) {
    if (outcome.error().is(ErrGitNotFound)) return outcome.error();
    return Error::wrap(prefix, outcome.error(), ": ");
  }
  // A held lock is told whole: its path and git's advice on removing it.
  const std::string reason =
      lockHeld(outcome->err) ? fullReason(outcome->err, outcome->out) : failureReason(outcome->err, outcome->out);
  return Error::wrap(prefix, Error(outcome->statusText()), ": " + reason);
}

std::vector<std::string> refLockWait() {
  const std::string ms = std::to_string(kRefLockWaitMs);
  return {"-c", "core.filesRefLockTimeout=" + ms, "-c", "core.packedRefsTimeout=" + ms};
}

bool lockHeld(std::string_view err) { return err.find(".lock': File exists") != std::string_view::npos; }

std::string fullReason(std::string_view err, std::string_view out) {
  // Advice that says nothing about this failure.
  constexpr std::string_view kBoilerplate[] = {"Please make sure you have the correct access rights",
                                               "and the repository exists."};
  std::string reason;
  std::string_view rest = err;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = text::trimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || startsWith(line, "hint:")) continue;
    if (std::find(std::begin(kBoilerplate), std::end(kBoilerplate), line) != std::end(kBoilerplate)) continue;
    if (!reason.empty()) reason += ' ';
    reason += line;
  }
  return reason.empty() ? failureReason(err, out) : reason;
}

Result<std::string> Repo::run(const std::vector<std::string>& args) const {
  auto outcome = launch(args);
  if (!outcome || !outcome->ok()) return fail(gitFailure("git " + text::join(args, " "), outcome));
  return std::move(outcome->out);
}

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
        for (char c : word) hex = hex && ascii::isLowerHexDigit(c);
        if (hex) return std::string(word);
      }
      pos = end;
    }
  }
  return {};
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
        LogEntry& e = entries.emplace_back();
        e.SHA = fields[0];
        e.ShortSHA = fields[1];
        e.Author = fields[2];
        e.Timestamp = fields[3];
        e.Subject = fields[4];
      }
    }

    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return entries;
}

Result<Repo> Open(const std::string& dir) {
  Repo probe;
  probe.Root = dir;
  auto out = probe.run({"rev-parse", "--show-toplevel"});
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

Result<std::string> Repo::Commit(const std::string& message, bool all, bool allowEmpty,
                                 const std::vector<std::string>& paths,
                                 const std::function<void(std::string_view)>& onErr) const {
  std::vector<std::string> args{"commit", "-m", message};
  if (all) args.push_back("-a");
  if (allowEmpty) args.push_back("--allow-empty");
  if (!paths.empty()) {
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
  }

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
  Result<std::string> out = std::string();
  if (onErr) {
    proc::Options opts = options();
    opts.onErr = onErr;
    auto outcome = proc::run("git", argv(args), opts);
    if (!outcome && outcome.error().is(proc::ErrNotFound)) return fail(ErrGitNotFound);
    if (!outcome) return fail(gitFailure("git " + text::join(args, " "), outcome));
    if (!outcome->ok()) {
      // What git wrote on standard error has been shown; its standard
      // output has not ("nothing to commit").
      std::string reason = failureReason("", text::trimSpace(outcome->err).empty() ? outcome->out : "");
      return fail("git " + text::join(args, " ") + ": " + outcome->statusText() +
                  (reason.empty() ? "" : ": " + reason));
    }
    out = std::move(outcome->out);
  } else {
    out = run(args);
  }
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

Repo::CommitFacts Repo::Facts(const std::string& sha) const {
  // The author and subject end in NUL bytes, which neither can hold; the
  // diff stat follows.
  auto out = run({"show", "--stat", "--format=%an <%ae>%x00%s%x00", sha});
  if (!out) return {};
  std::string_view rest = *out;
  const auto first = rest.find('\0');
  const auto second = first == std::string_view::npos ? first : rest.find('\0', first + 1);
  if (second == std::string_view::npos) return {};
  return {trimmed(rest.substr(0, first)), trimmed(rest.substr(first + 1, second - first - 1)),
          trimmed(rest.substr(second + 1))};
}

Result<std::string> Repo::Show(const std::string& sha) const { return run({"show", sha}); }

Result<std::vector<LogEntry>> Repo::Log(std::int64_t limit) const { return Log(LogQuery{.limit = limit}); }

std::vector<std::string> logArgs(const LogQuery& query) {
  // git writes the separators 0x1F and 0x1E for its own %x1f and %x1e, so
  // the argument itself holds no control byte that could reach an error line.
  std::vector<std::string> args{"log", "--format=%H%x1f%h%x1f%an <%ae>%x1f%aI%x1f%s%x1e"};
  if (query.limit > 0) args.push_back("-n" + std::to_string(query.limit));
  // The revision stands before the end of options, and the paths after it,
  // so that neither is read as the other.
  if (!query.revision.empty()) args.push_back(query.revision);
  if (!query.paths.empty() || !query.revision.empty()) {
    args.push_back("--");
    args.insert(args.end(), query.paths.begin(), query.paths.end());
  }
  return args;
}

Result<std::vector<LogEntry>> Repo::Log(const LogQuery& query) const {
  auto out = run(logArgs(query));
  if (!out) return fail(out.error());
  return parseLog(*out);
}

std::optional<bool> Repo::ConfigBool(const std::string& key) const {
  auto value = run({"config", "--type=bool", "--get", key});
  if (!value) return std::nullopt;
  const std::string_view v = text::trimSpace(*value);
  if (v == "true") return true;
  if (v == "false") return false;
  return std::nullopt;
}

bool Repo::HeadUnborn() const {
  // HEAD names a branch, and that branch resolves to nothing: git answers
  // the quiet --verify with exit status 1 and no output at all, where a
  // damaged repository makes it complain.
  auto branch = launch({"symbolic-ref", "-q", "HEAD"});
  if (!branch || !branch->ok()) return false;
  auto head = launch({"rev-parse", "-q", "--verify", "HEAD"});
  return head && head->exitCode == 1 && head->out.empty() && head->err.empty();
}

}  // namespace vorl::gitutil
