// vorl commit: make a commit and attach a session note to it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/redaction.hpp"
#include "common/text.hpp"
#include "gitutil/git.hpp"
#include "session/session.hpp"
#include "timeutil/time.hpp"

namespace vorl::cli {

Result<std::string> fileText(const std::string& path) {
  if (path.empty()) return std::string();
  // A directory opens fine with fopen on Linux and only fails on read, so
  // both the open and every read are checked; the message names the path
  // with the operation that failed, in the platform's words.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail("open " + path + ": " + std::strerror(errno));
  std::string data;
  char buf[65536];
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    if (n < sizeof buf) {
      if (std::ferror(f)) {
        const int e = errno;
        std::fclose(f);
        return fail("read " + path + ": " + std::strerror(e));
      }
      break;
    }
  }
  std::fclose(f);
  return data;
}

Result<std::string> textFromFlagOrFile(const std::string& inlineText, const std::string& path) {
  if (!inlineText.empty() && !path.empty()) return fail("provide only one of the inline value or its file");
  if (!inlineText.empty()) return inlineText;
  return fileText(path);
}

int runCommit(const Args& args, std::ostream& out, std::ostream& err) {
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
  if (fs.parse(args, err) != ParseResult::Ok) return kExitUsage;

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

  auto repo = openRepo(repoDir, failed);
  if (!repo) return kExitFailure;

  const timeutil::Time timestamp =
      now > 0 ? timeutil::Time::fromUnix(now, 0, timeutil::Zone::utc()) : timeutil::Time::nowLocal();

  session::Session s;
  s.Version = session::SchemaVersion;
  s.Message = message;
  s.Prompt = std::string(text::trimTrailingNewlines(*promptText));
  s.Reasoning = std::string(text::trimTrailingNewlines(*reasoningText));
  s.TestOutput = std::string(text::trimTrailingNewlines(*testText));
  s.Feedback = std::string(text::trimTrailingNewlines(*feedbackText));
  s.Agent = agent;
  s.Timestamp = timestamp;

  if (auto ok = s.Validate(); !ok) return failed(ok.error());

  if (dryRun) {
    redactNote(*repo, s, "commit", err);
    auto encoded = session::Marshal(s);
    if (!encoded) return failed(encoded.error());
    out << *encoded << '\n';
    return 0;
  }

  auto sha = repo->Commit(message, all, allowEmpty);
  if (!sha && sha.error().is(gitutil::ErrCommitUnidentified)) {
    // The commit exists; say so, lest the user commit a second time.
    err << "vorl commit: " << sha.error().message()
        << "; no session note attached (find the commit with git log, then attach one with vorl capture --commit)\n";
    return 1;
  }
  if (!sha) return failed(sha.error());

  // From here on the commit exists and is never undone; failures only mean
  // that the note is missing, and the user is told which commit it is.
  s.CommitSHA = *sha;
  if (auto author = repo->Author(*sha)) s.Author = std::move(*author);
  if (auto stat = repo->DiffStat(*sha)) s.DiffStat = std::move(*stat);

  redactNote(*repo, s, "commit", err);
  auto encoded = session::Marshal(s);
  if (!encoded) return failed(encoded.error());
  if (auto added = repo->AddNote(*sha, *encoded); !added) {
    return failed("committed " + *sha + " but failed to attach session note: " + added.error().message());
  }
  out << "recorded session for " << shortSha(*sha) << '\n';
  return 0;
}

}  // namespace vorl::cli
