// vorl capture: attach a session note, built from a coding agent's session
// log (Claude Code, Codex CLI or Gemini CLI), to an existing commit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/hook_input.hpp"
#include "cli/record.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "session/session.hpp"
#include "timeutil/time.hpp"
#include "transcript/transcript.hpp"

namespace vorl::cli {

namespace {

// Hook JSON is a small object; a stream that goes on and on (a device, a
// runaway producer) is refused instead of being held in memory.
constexpr std::size_t kMaxHookInput = std::size_t{16} << 20;
constexpr const char* kNoHookInput = "no --transcript given and no hook JSON on stdin";

}  // namespace

Result<std::optional<std::string>> transcriptPathFromHook(std::istream& in) {
  // A terminal on standard input means that no hook is writing to it:
  // reading would wait silently for someone to type.
  if (&in == &std::cin && ::isatty(STDIN_FILENO) == 1) return fail(kNoHookInput);
  auto input = readInput(in, kMaxHookInput, "hook JSON on stdin");
  if (!input) return fail(input.error());
  const std::string& data = *input;
  if (text::trimSpace(data).empty()) return fail(kNoHookInput);
  auto hook = decodeHookInput(data);
  if (!hook) return fail(Error::wrap("stdin is not valid hook JSON: ", hook.error()));
  if (hook->TranscriptPath.empty()) {
    if (hook->TranscriptPathKey) return std::optional<std::string>{};
    return fail("hook JSON has no transcript_path");
  }
  return std::optional<std::string>{std::move(hook->TranscriptPath)};
}

int runCapture(const Args& args, const Env& env) {
  FlagSet fs("capture");
  std::string repoDir, commit, transcriptPath, agent, testsFile, feedback, feedbackFile;
  bool includeThinking = false, dryRun = false;
  fs.text(repoDir, "repo", ".", "path within the target repository");
  fs.text(commit, "commit", "HEAD", "commit to attach the session to");
  fs.text(transcriptPath, "transcript", "",
          "path to a session log of Claude Code, Codex CLI or Gemini CLI; if empty, read hook JSON from stdin");
  fs.text(agent, "agent", "", "agent label for the session (default: the agent that wrote the log)");
  fs.boolean(includeThinking, "include-thinking", false, "include assistant thinking blocks in the reasoning");
  fs.text(testsFile, "tests-file", "", "read test output from this file");
  fs.text(feedback, "feedback", "", "free-text feedback/review notes");
  fs.text(feedbackFile, "feedback-file", "", "read feedback from this file");
  fs.boolean(dryRun, "dry-run", false, "print the note as it would be written; write nothing");
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("capture", env.err);

  // 1. The hook's input, read only when no transcript path was given.
  if (transcriptPath.empty()) {
    auto p = transcriptPathFromHook(env.in);
    if (!p) return failed(p.error(), kExitUsage);
    // Not a failure: the hook fired for a session without a log.
    if (!*p) return failed("the hook names no session log (transcript_path is null or empty); nothing to capture", 0);
    transcriptPath = std::move(**p);
  }

  // A path from hook JSON can hold a NUL byte (\u0000); the system would cut
  // the path there and open another file than the one named.
  UniqueFd fd;  // closed on every path out from here
  if (transcriptPath.find('\0') != std::string::npos) {
    errno = EINVAL;
  } else {
    fd = UniqueFd(::open(transcriptPath.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!fd.valid()) return failed(Error("open " + transcriptPath + ": " + std::strerror(errno)));

  // 2. The log; the repository is not touched when it holds no prompt.
  auto extract = transcript::Parse(fd.get(), transcriptPath);
  if (!extract) return failed(extract.error());
  std::string prompt = extract->Prompt();
  if (text::trimSpace(prompt).empty()) {
    return failed("no user prompts found in transcript; nothing to record");
  }
  auto feedbackText = textFromFlagOrFile(feedback, feedbackFile);
  if (!feedbackText) return failed(feedbackText.error());
  auto testOutput = fileText(testsFile);
  if (!testOutput) return failed(testOutput.error());

  // 3. The commit and what git tells of it.
  auto st = openStore(env, repoDir, failed);
  if (!st) return kExitFailure;
  auto sha = st->resolve(commit);
  if (!sha) return failed(sha.error());

  // 4. The session.
  session::Session s =
      newSession({.message = {},
                  .prompt = std::move(prompt),
                  .reasoning = extract->Reasoning(includeThinking),
                  .testOutput = std::move(*testOutput),
                  .feedback = std::move(*feedbackText),
                  .agent = fs.given("agent") ? agent : std::string(transcript::agentLabel(extract->Source))},
                 timeutil::Time::nowLocal());
  tieToCommit(s, *sha, st->facts(*sha));
  // The agent's own id of the session: a later capture of the same session
  // replaces this one on the commit.
  s.SessionID = std::move(extract->SessionID);
  if (auto ok = s.Validate(); !ok) return failed(ok.error());

  // 5. Redacted, encoded and added to the commit's note.
  auto note = encodeNote(s, st->redacts(), "capture", env.err);
  if (!note) return failed(note.error());
  if (auto added = recordSession(*st, *sha, {std::move(s), std::move(*note)}, dryRun, "capture", env.out, env.err);
      !added) {
    return failed("failed to attach session note to " + *sha + ": " + added.error().message());
  }
  if (dryRun) return 0;
  env.out << "captured session (" << extract->Prompts.size() << " prompts) onto " << shortSha(*sha) << "\n";
  return 0;
}

}  // namespace vorl::cli
