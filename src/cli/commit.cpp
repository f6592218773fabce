// vorl commit: make a commit and attach a session note to it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/record.hpp"
#include "cli/terminal.hpp"
#include "common/text.hpp"
#include "session/session.hpp"
#include "timeutil/time.hpp"

namespace vorl::cli {
namespace {

// Writes a note that could not be attached to `commit` into the
// repository's git directory (the system's temporary directory when that is
// not a plain folder) and returns the file's path, "" when it cannot.
std::string keepUnattached(const std::string& root, const std::string& commit, const std::string& note) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::path(root) / ".git";
  if (!fs::is_directory(dir, ec)) dir = fs::temp_directory_path(ec);
  if (ec) return {};
  const fs::path file = dir / ("vorl-session-" + shortSha(commit) + ".json");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << note << '\n';
  return out.flush() ? file.string() : std::string();
}

}  // namespace

int runCommit(const Args& args, const Env& env) {
  std::ostream& out = env.out;
  std::ostream& err = env.err;
  FlagSet fs("commit");
  std::string repoDir, message, prompt, promptFile, reasoningFile, testsFile, feedback, feedbackFile, agent;
  bool all = false, allowEmpty = false, dryRun = false;
  std::int64_t now = 0;
  fs.text(repoDir, "repo", ".", "path within the target repository");
  fs.text(message, "m", "", "commit message (required)");
  fs.text(prompt, "prompt", "", "the prompt/intent behind this change");
  fs.text(promptFile, "prompt-file", "", "read the prompt from this file");
  fs.text(reasoningFile, "reasoning-file", "", "read agent reasoning/transcript from this file");
  fs.text(testsFile, "tests-file", "", "read test output from this file");
  fs.text(feedback, "feedback", "", "free-text feedback/review notes");
  fs.text(feedbackFile, "feedback-file", "", "read feedback from this file");
  fs.text(agent, "agent", "", "who produced the change, e.g. claude-code, cursor, human");
  fs.boolean(all, "a", false, "stage all tracked, modified files (git commit -a)");
  fs.boolean(allowEmpty, "allow-empty", false, "allow an empty commit");
  fs.boolean(dryRun, "dry-run", false, "print the session note that would be stored; do not commit");
  fs.int64(now, "now", 0, "override the record timestamp (unix seconds); for tests");
  // Any paths given are committed alone, as git commit PATH... does.
  if (fs.parse(args, err, kAnyPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("commit", err);

  if (message.empty()) {
    return failed("-m is required", kExitUsage);
  }

  auto promptText = textFromFlagOrFile(prompt, promptFile);
  if (!promptText) return failed(promptText.error());
  if (text::trimSpace(*promptText).empty()) {
    return failed("a prompt is required (use --prompt or --prompt-file)", kExitUsage);
  }
  auto feedbackText = textFromFlagOrFile(feedback, feedbackFile);
  if (!feedbackText) return failed(feedbackText.error());
  auto reasoningText = fileText(reasoningFile);
  if (!reasoningText) return failed(reasoningText.error());
  auto testText = fileText(testsFile);
  if (!testText) return failed(testText.error());

  auto st = openStore(env, repoDir, failed);
  if (!st) return kExitFailure;

  const timeutil::Time timestamp =
      now > 0 ? timeutil::Time::fromUnix(now, 0, timeutil::Zone::utc()) : timeutil::Time::nowLocal();
  session::Session s = newSession({.message = message,
                                   .prompt = std::string(text::trimTrailingNewlines(*promptText)),
                                   .reasoning = std::string(text::trimTrailingNewlines(*reasoningText)),
                                   .testOutput = std::move(*testText),
                                   .feedback = std::move(*feedbackText),
                                   .agent = agent},
                                  timestamp);
  if (auto ok = s.Validate(); !ok) return failed(ok.error());

  if (dryRun) {
    auto encoded = encodeNote(s, st->redacts(), "commit", err);
    if (!encoded) return failed(encoded.error());
    out << *encoded << '\n';
    return 0;
  }

  std::vector<std::string> paths;
  for (const std::string& p : fs.positional()) {
    auto path = pathFromTop(repoDir, p, st->root());
    if (!path) return failed(path.error());
    paths.push_back(std::move(*path));
  }
  // git's messages (a hook's report, a warning) reach the user as git wrote
  // them, while it runs.
  const auto passOn = [&err](std::string_view chunk) {
    writeRaw(err, chunk);
    err.flush();
  };
  auto sha = st->commit({.message = message, .all = all, .allowEmpty = allowEmpty, .paths = paths, .onErr = passOn});
  if (!sha && sha.error().is(store::ErrCommitUnidentified)) {
    // The commit exists; say so, lest the user commit a second time.
    return failed(sha.error().message() +
                  "; no session note attached (find the commit with git log, then attach one with vorl capture "
                  "--commit)");
  }
  if (!sha) return failed(sha.error());

  // From here on the commit exists and is never undone; failures only mean
  // that the note is missing, and the user is told which commit it is.
  tieToCommit(s, *sha, st->facts(*sha));
  auto encoded = encodeNote(s, st->redacts(), "commit", err);
  if (!encoded) return failed(encoded.error());
  const std::string note = *encoded;
  if (auto added =
          recordSession(*st, *sha, session::NoteSession::withText(std::move(s), std::move(*encoded)), false, out);
      !added) {
    // The session exists nowhere else: it is kept in a file, and the user
    // told how to attach it.
    const std::string kept = keepUnattached(st->root(), *sha, note);
    std::string where = kept.empty() ? "; the session could not be saved either"
                                     : "; the session is saved in " + kept +
                                           " (attach it with: git notes --ref=" + std::string(store::NotesRef) +
                                           " append -F " + text::shellQuote(kept) + " " + shortSha(*sha) + ")";
    return failed("committed " + *sha + " but failed to attach session note: " + added.error().message() + where);
  }
  out << "recorded session for " << shortSha(*sha) << '\n';
  return 0;
}

}  // namespace vorl::cli
