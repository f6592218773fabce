// vorl capture: attach a session note, built from a coding agent's session
// log (Claude Code, Codex CLI or Gemini CLI), to an existing commit.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <iostream>
#include <ostream>
#include <string>
#include <system_error>

#include "cli/cli.hpp"
#include "cli/flags.hpp"
#include "cli/heap.hpp"
#include "cli/hook_input.hpp"
#include "cli/redaction.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "gitutil/git.hpp"
#include "session/session.hpp"
#include "timeutil/time.hpp"
#include "transcript/transcript.hpp"

namespace vorl::cli {

namespace {

// Hook JSON is a small object; a stream that goes on and on (a device, a
// runaway producer) is refused instead of being held in memory.
constexpr std::size_t kMaxHookInput = std::size_t{16} << 20;
constexpr const char* kNoHookInput = "no --transcript given and no hook JSON on stdin";

// Reads `in` to its end, at most kMaxHookInput bytes. The process's own
// standard input is read with read(2): the standard stream turns a failed
// read into a plain end of input, and an unreadable standard input would then
// pass for an empty one.
Result<std::string> readAll(std::istream& in) {
  const auto tooLarge = [] { return fail("hook JSON on stdin is larger than 16 MiB"); };
  std::string data;
  char buf[65536];
  if (&in == &std::cin) {
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > kMaxHookInput) return tooLarge();
      } else if (n == 0) {
        return data;
      } else if (errno != EINTR) {
        return fail(std::string("read standard input: ") + std::strerror(errno));
      }
    }
  }
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    data.append(buf, static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMaxHookInput) return tooLarge();
  }
  if (in.bad()) return fail("read standard input: input/output error");
  return data;
}

// What the note needs from git. It is asked for on a second thread while the
// session log is read: the questions are read-only, and reading a large log
// keeps one core busy for a while that the git children would otherwise add.
struct RepoFacts {
  std::optional<Error> openError;  // the repository could not be opened
  gitutil::Repo repo;
  Result<std::string> sha = std::string();
  std::optional<std::string> subject, author, diffStat;  // what git could tell
  bool redact = true;
  Result<std::string> commonDir = std::string();  // for the note write
  std::optional<std::string> notesCommit;         // the notes ref as the write will likely find it
};

RepoFacts askGit(const std::string& repoDir, const std::string& commit) {
  RepoFacts f;
  auto repo = gitutil::Open(repoDir);
  if (!repo) {
    f.openError = repo.error();
    return f;
  }
  f.repo = std::move(*repo);
  f.sha = f.repo.Resolve(commit);
  if (!f.sha) return f;
  if (auto subject = f.repo.Subject(*f.sha)) f.subject = std::move(*subject);
  if (auto author = f.repo.Author(*f.sha)) f.author = std::move(*author);
  if (auto stat = f.repo.DiffStat(*f.sha)) f.diffStat = std::move(*stat);
  f.redact = redactionEnabled(f.repo);
  f.commonDir = f.repo.CommonDir();
  if (auto notes = f.repo.NotesCommit()) f.notesCommit = std::move(*notes);
  return f;
}

}  // namespace

Result<std::optional<std::string>> transcriptPathFromHook(std::istream& in) {
  // A terminal on standard input means that no hook is writing to it:
  // reading would wait silently for someone to type.
  if (&in == &std::cin && ::isatty(STDIN_FILENO) == 1) return fail(kNoHookInput);
  auto input = readAll(in);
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

int runCapture(const Args& args, std::istream& in, std::ostream& out, std::ostream& err) {
  FlagSet fs("capture");
  std::string repoDir, commit, transcriptPath, agent, testsFile, feedback, feedbackFile;
  bool includeThinking = false;
  fs.text(repoDir, "repo", ".", "path within the target repository");
  fs.text(commit, "commit", "HEAD", "commit to attach the session to");
  fs.text(transcriptPath, "transcript", "",
          "path to a session log of Claude Code, Codex CLI or Gemini CLI; if empty, read hook JSON from stdin");
  fs.text(agent, "agent", "", "agent label for the session (default: the agent that wrote the log)");
  fs.boolean(includeThinking, "include-thinking", false, "include assistant thinking blocks in the reasoning");
  fs.text(testsFile, "tests-file", "", "read test output from this file");
  fs.text(feedback, "feedback", "", "free-text feedback/review notes");
  fs.text(feedbackFile, "feedback-file", "", "read feedback from this file");
  if (fs.parse(args, err) != ParseResult::Ok) return kExitUsage;

  const Failure failed("capture", err);

  // Standard input is read only when no transcript path was given.
  if (transcriptPath.empty()) {
    auto p = transcriptPathFromHook(in);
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

  // The questions to git start as soon as the reader meets a prompt, not
  // before: a log that never shows one leaves the repository alone. Every
  // way out waits for them to finish.
  std::future<RepoFacts> gitFacts;
  preferHugeHeap();
  auto extract = transcript::Parse(fd.get(), transcriptPath, [&] {
    try {
      gitFacts = std::async(std::launch::async, askGit, repoDir, commit);
    } catch (const std::system_error&) {
      // No thread to spare: the questions are asked after reading instead.
    }
  });
  if (!extract) return failed(extract.error());
  preferHugeHeap();  // the heap may have grown while reading

  // Each list of pieces is given up once joined, so that the note built
  // next reuses its memory.
  std::string prompt = extract->Prompt();
  const std::size_t prompts = extract->Prompts.size();
  extract->Prompts = {};
  if (text::trimSpace(prompt).empty()) {
    return failed("no user prompts found in transcript; nothing to record");
  }

  auto feedbackText = textFromFlagOrFile(feedback, feedbackFile);
  if (!feedbackText) return failed(feedbackText.error());
  auto testOutput = fileText(testsFile);
  if (!testOutput) return failed(testOutput.error());

  RepoFacts facts = gitFacts.valid() ? gitFacts.get() : askGit(repoDir, commit);
  if (facts.openError) return failed(*facts.openError);
  const gitutil::Repo& repo = facts.repo;
  const Result<std::string>& sha = facts.sha;
  if (!sha) return failed(sha.error());

  session::Session s;
  s.Version = session::SchemaVersion;
  s.CommitSHA = *sha;
  s.Prompt = std::move(prompt);
  s.Reasoning = extract->Reasoning(includeThinking);
  extract->Text = {};
  extract->Thinking = {};
  s.TestOutput = std::string(text::trimTrailingNewlines(*testOutput));
  s.Feedback = std::string(text::trimTrailingNewlines(*feedbackText));
  s.Agent = fs.given("agent") ? agent : std::string(transcript::agentLabel(extract->Source));
  s.Timestamp = timeutil::Time::nowLocal();

  // What git cannot tell stays empty; the note is stored all the same.
  if (facts.subject) s.Message = std::move(*facts.subject);
  if (facts.author) s.Author = std::move(*facts.author);
  if (facts.diffStat) s.DiffStat = std::move(*facts.diffStat);

  if (auto ok = s.Validate(); !ok) return failed(ok.error());
  if (facts.redact) reportRedaction(redactSession(s), "capture", err);
  auto note = session::Marshal(s);
  if (!note) return failed(note.error());
  auto added =
      facts.commonDir ? repo.AddNote(*sha, *note, *facts.commonDir, facts.notesCommit) : repo.AddNote(*sha, *note);
  if (!added) return failed("failed to attach session note to " + *sha + ": " + added.error().message());

  out << "captured session (" << prompts << " prompts) onto " << shortSha(*sha) << "\n";
  return 0;
}

}  // namespace vorl::cli
