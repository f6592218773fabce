// vorl capture: attach a session note, built from a coding agent's session
// log (Claude Code, Codex CLI, Gemini CLI, Copilot CLI, Cursor, OpenCode or
// Aider), to an existing commit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/hook_input.hpp"
#include "cli/record.hpp"
#include "common/text.hpp"
#include "session/session.hpp"
#include "timeutil/time.hpp"
#include "transcript/locate.hpp"
#include "transcript/transcript.hpp"

namespace vorl::cli {

namespace {

// Hook JSON is a small object; a stream that goes on and on (a device, a
// runaway producer) is refused instead of being held in memory.
constexpr std::size_t kMaxHookInput = std::size_t{16} << 20;
constexpr const char* kNoHookInput = "no --transcript given and no hook JSON on stdin";

}  // namespace

Result<hookInput> hookFromStdin(std::istream& in) {
  // A terminal on standard input means that no hook is writing to it:
  // reading would wait silently for someone to type.
  if (&in == &std::cin && ::isatty(STDIN_FILENO) == 1) return fail(kNoHookInput);
  auto input = readInput(in, kMaxHookInput, "hook JSON on stdin");
  if (!input) return fail(input.error());
  const std::string& data = *input;
  if (text::trimSpace(data).empty()) return fail(kNoHookInput);
  auto hook = decodeHookInput(data);
  if (!hook) return fail(Error::wrap("stdin is not valid hook JSON: ", hook.error()));
  if (!hook->TranscriptPathKey && hook->SessionID.empty() && hook->ConversationID.empty()) {
    return fail("hook JSON has no transcript_path");
  }
  return std::move(*hook);
}

namespace {

// The repository's top folder as git would find it from `dir`: the first
// folder up from it that holds .git; the folder itself when none does. Only
// a preference among the sessions of a log of many, before the repository
// is opened.
std::string guessRoot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  for (fs::path q = p; !q.empty(); q = q.parent_path()) {
    if (fs::exists(q / ".git", ec)) return q.string();
    if (q == q.root_path()) break;
  }
  return p.string();
}

// A folder named by a log, as the file system resolves it (symbolic links
// followed) when it exists.
std::string resolved(const std::string& folder) {
  std::error_code ec;
  auto p = std::filesystem::canonical(folder, ec);
  return ec ? folder : p.string();
}

}  // namespace

int runCapture(const Args& args, const Env& env) {
  FlagSet fs("capture");
  std::string repoDir, commit, transcriptPath, agent, testsFile, feedback, feedbackFile, sessionId;
  bool includeThinking = false, dryRun = false, latest = false, strict = false;
  fs.text(repoDir, "repo", ".", "path within the target repository");
  fs.text(commit, "commit", "HEAD", "commit to attach the session to");
  fs.text(transcriptPath, "transcript", "",
          "path to a session log of Claude Code, Codex CLI, Gemini CLI, Copilot CLI, Cursor, OpenCode or Aider; if "
          "empty, read hook JSON from stdin");
  fs.text(agent, "agent", "", "agent label for the session (default: the agent that wrote the log)");
  fs.boolean(includeThinking, "include-thinking", false, "include assistant thinking blocks in the reasoning");
  fs.text(testsFile, "tests-file", "", "read test output from this file");
  fs.text(feedback, "feedback", "", "free-text feedback/review notes");
  fs.text(feedbackFile, "feedback-file", "", "read feedback from this file");
  fs.boolean(dryRun, "dry-run", false, "print the note as it would be written; write nothing");
  fs.boolean(latest, "latest", false,
             "capture the newest session log of any known agent whose working folder is this repository");
  fs.boolean(strict, "strict", false, "fail when the log's working folder is outside this repository");
  fs.text(sessionId, "session", "",
          "session to read from a log of several (OpenCode: its id; Aider: its start, as in the log's heading)");
  if (fs.parse(args, env.err, kNoPositional) != ParseResult::Ok) return kExitUsage;

  const Failure failed("capture", env.err);
  const transcript::Homes homes = transcript::homesFromEnvironment();
  transcript::Choice choice{.session = sessionId, .folder = {}};
  std::unique_ptr<store::Store> st;

  // 1. The log: the newest of this repository, the one given, or the one
  // the hook's input names.
  hookInput hook;
  bool fromHook = false;
  if (latest) {
    st = openStore(env, repoDir, failed);
    if (!st) return kExitFailure;
    auto found = transcript::Latest(homes, st->root());
    if (!found) return failed("no session log of a known agent has its working folder in " + st->root());
    env.err << "vorl capture: newest session log of this repository: " << found->path << " ("
            << transcript::agentLabel(found->format) << (found->session.empty() ? "" : ", session " + found->session)
            << ")\n";
    transcriptPath = found->path;
    if (choice.session.empty()) choice.session = found->session;
  } else if (transcriptPath.empty()) {
    auto h = hookFromStdin(env.in);
    if (!h) return failed(h.error(), kExitUsage);
    hook = std::move(*h);
    fromHook = true;
    transcriptPath = hook.TranscriptPath;
    if (transcriptPath.empty()) {
      transcriptPath =
          transcript::logOfSession(homes, hook.TranscriptPathKey ? "" : hook.SessionID, hook.ConversationID)
              .value_or("");
    }
    if (transcriptPath.empty() && !hook.TranscriptPathKey)
      return failed("hook JSON has no transcript_path", kExitUsage);
    // Not a failure: the hook fired for a session without a log.
    if (transcriptPath.empty()) {
      return failed("the hook names no session log (transcript_path is null or empty); nothing to capture", 0);
    }
  }
  choice.folder = st ? st->root() : guessRoot(repoDir);

  // 2. The log; the repository is not touched when it holds no prompt.
  auto extract = transcript::ParsePath(transcriptPath, choice);
  if (!extract) return failed(extract.error());
  std::string prompt = extract->Prompt();
  if (text::trimSpace(prompt).empty()) {
    // A hook fires after sessions that asked nothing (only /clear): not an
    // error for the agent to show.
    return failed("no user prompts found in transcript; nothing to record", fromHook ? 0 : kExitFailure);
  }
  auto feedbackText = textFromFlagOrFile(feedback, feedbackFile);
  if (!feedbackText) return failed(feedbackText.error());
  auto testOutput = fileText(testsFile);
  if (!testOutput) return failed(testOutput.error());

  // 3. The commit and what git tells of it.
  if (!st) st = openStore(env, repoDir, failed);
  if (!st) return kExitFailure;
  auto sha = st->resolve(commit);
  if (!sha) return failed(sha.error());

  // The working folder the log names, against this repository.
  if (extract->NewestElsewhere) {
    env.err << "vorl capture: no session of " << st->root() << " in " << transcriptPath << "; took the newest, "
            << extract->SessionID << "\n";
  }
  std::string cwd = !extract->Cwd.empty() ? extract->Cwd : hook.CWD;
  if (!cwd.empty() && !transcript::within(resolved(cwd), st->root())) {
    std::string outside = "the log's working folder " + cwd + " is outside this repository " + st->root();
    if (strict) return failed(outside);
    env.err << "vorl capture: " << outside << "\n";
  }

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
  s.Started = std::move(extract->Started);
  s.Ended = std::move(extract->Ended);
  s.Model = !extract->Model.empty() ? std::move(extract->Model) : std::move(hook.Model);
  if (auto ok = s.Validate(); !ok) return failed(ok.error());

  // 5. Redacted, encoded and added to the commit's note.
  auto note = encodeNote(s, st->redacts(), "capture", env.err);
  if (!note) return failed(note.error());
  if (auto added =
          recordSession(*st, *sha, session::NoteSession::withText(std::move(s), std::move(*note)), dryRun, env.out);
      !added) {
    return failed("failed to attach session note to " + *sha + ": " + added.error().message());
  }
  if (dryRun) return 0;
  env.out << "captured session (" << extract->Prompts.size() << " prompts) onto " << shortSha(*sha) << "\n";
  return 0;
}

}  // namespace vorl::cli
