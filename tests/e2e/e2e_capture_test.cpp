// vorl capture against real git: hook JSON on standard input as Claude Code
// sends it, --transcript by hand, the stored note, every outcome with its
// exit code and message, and that nothing is written on a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"

namespace vorl::e2e {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Fixes the child's time zone, so anything it reads as local time, such as the Markdown history's
// start time in the last test, comes out as UTC.
const RunOptions kUtc{.env = {"TZ=UTC"}};

// The same environment with input fed on standard input, as a hook sends it.
RunOptions stdinUtc(std::string input) { return RunOptions{.input = std::move(input), .env = {"TZ=UTC"}}; }

// Lines of a transcript in the shape Claude Code writes.
std::string typed(const std::string& content, const std::string& source = "typed") {
  // One user line; content is spliced in as raw JSON, so callers pass a quoted JSON string or an
  // array of blocks, and source becomes promptSource, where an empty source stands for a prompt
  // that was not typed. Every line carries session id sess-1, so captures of different files made
  // with this helper count as the same session.
  return R"({"parentUuid":null,"isSidechain":false,"userType":"external","sessionId":"sess-1","version":"2.1.40","type":"user","promptSource":")" +
         source + R"(","message":{"role":"user","content":)" + content + R"(},"uuid":"u1"})";
}
// One assistant line whose blocks are a raw JSON array; its model "m" is the model the expected
// notes show.
std::string assistantLine(const std::string& blocks) {
  return R"({"parentUuid":"u1","isSidechain":false,"sessionId":"sess-1","type":"assistant","message":{"model":"m","role":"assistant","content":)" +
         blocks + R"(},"uuid":"a1"})";
}

// A session with two typed prompts, assistant text and thinking, tool use,
// a side chain, a non-JSON line and Windows line ends.
std::string sampleTranscript() {
  // Traced through the expected note: the summary, the tool_result user line, the non-JSON line
  // and the side chain give no prompt; the typed prompt loses its leading spaces and trailing line
  // feed; the queued prompt counts too, so two prompts are joined by a blank line; the assistant
  // texts become the reasoning, and the thinking block is kept only with --include-thinking.
  return R"({"type":"summary","summary":"Retry work","leafUuid":"x"})" "\n" +
         typed(R"("  Add retry to the client\n")") + "\r\n" +
         assistantLine(R"([{"type":"thinking","thinking":"Backoff is needed.","signature":"s"},{"type":"text","text":"I'll add it."},{"type":"tool_use","id":"t1","name":"Edit","input":{"file_path":"c.go"}}])") +
         "\r\n" +
         R"({"type":"user","sessionId":"sess-1","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":"ok"}]}})" "\n" +
         "this line is not JSON\n" +
         R"({"type":"user","isSidechain":true,"promptSource":"typed","message":{"role":"user","content":"side chain"}})" "\n" +
         typed(R"("Also log each retry \ud83d")", "queued") + "\n" +
         assistantLine(R"([{"type":"text","text":"Done: retries are logged."}])");
}

// True for an RFC 3339 time in UTC as notes store it:
// YYYY-MM-DDTHH:MM:SS, optionally a point and 1 to 9 digits, then Z.
bool utcTimestamp(std::string_view t) {
  // 19 characters of date and time; 'd' marks a digit place, and every other character must match
  // as it stands.
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  // At least the shape plus its final Z, 20 characters.
  if (t.size() < shape.size() + 1 || t.back() != 'Z') return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
  }
  // What lies between the seconds and the Z: empty, or a point with 1 to 9 digits, so ".5" and
  // ".123456789" pass while "." alone or ten digits fail.
  std::string_view frac = t.substr(shape.size(), t.size() - shape.size() - 1);
  if (frac.empty()) return true;
  if (frac[0] != '.' || frac.size() < 2 || frac.size() > 10) return false;
  return std::all_of(frac.begin() + 1, frac.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The note with its timestamp value checked and replaced by "T".
std::string noteWithoutTime(const TempRepo& repo, const std::string& rev = "HEAD") {
  auto note = repo.note(rev);
  if (!note) return "<no note>";
  const std::string key = "\"timestamp\": \"";
  std::size_t at = note->find(key);
  // With the key missing, at is npos and end is set to npos as well, so the one check below covers
  // both a missing key and a missing closing quote.
  std::size_t end = at == std::string::npos ? at : note->find('"', at + key.size());
  if (end == std::string::npos) {
    ADD_FAILURE() << "no timestamp in " << *note;
    return *note;
  }
  at += key.size();
  EXPECT_TRUE(utcTimestamp(std::string_view(*note).substr(at, end - at))) << *note;
  // Only the first timestamp is replaced, so a note with several sessions keeps the later ones as
  // they are.
  return note->replace(at, end - at, "T");
}

// s as it stands inside a JSON string of a note (line feeds escaped).
std::string json(const std::string& s) {
  // Only line feeds are escaped, so an expected text passed through it must hold no quote,
  // backslash or other character the note would escape.
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string hookJson(const std::string& path) {
  // transcript_path is spliced in raw, so the path must need no JSON escaping; the final line feed
  // is only whitespace after the value.
  return R"({"session_id":"sess-1","transcript_path":")" + path +
         R"(","permission_mode":"default","hook_event_name":"Stop","stop_hook_active":false})"
         "\n";
}

// The whole note is compared, key order included, after noteWithoutTime has checked the
// timestamp's shape.
TEST(E2ECapture, HookJsonOnStdin) {
  TempRepo repo;
  std::string sha = repo.commitFile("client.go", "package client\n", "Add retry");
  repo.write("t.jsonl", sampleTranscript());
  // Here the hook names the transcript by its absolute path.
  Ran r = repo.vorl({"capture"}, stdinUtc(hookJson(repo.path("t.jsonl"))));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The commit is shown by its first 12 characters and the count is of prompts, not of lines.
  EXPECT_EQ(r.out, "captured session (2 prompts) onto " + sha.substr(0, 12) + "\n");
  EXPECT_EQ(noteWithoutTime(repo),
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"" +
                sha +
                "\",\n"
                "  \"message\": \"Add retry\",\n"
                "  \"prompt\": \"Add retry to the client\\n\\nAlso log each retry \xEF\xBF\xBD\",\n"
                "  \"reasoning\": \"I'll add it.\\n\\nDone: retries are logged.\",\n"
                "  \"agent\": \"claude-code\",\n"
                "  \"author\": \"Test User \\u003ctest@example.com\\u003e\",\n"
                "  \"timestamp\": \"T\",\n"
                "  \"diff_stat\": \"client.go | 1 +\\n 1 file changed, 1 insertion(+)\",\n"
                "  \"session_id\": \"sess-1\",\n"
                "  \"model\": \"m\"\n"
                "}\n");
}

TEST(E2ECapture, TranscriptByHandWithEveryOption) {
  TempRepo repo;
  std::string first = repo.commitFile("a.txt", "a\n", "First");
  repo.commitFile("b.txt", "b\n", "Second");
  repo.write("sub/t.jsonl", sampleTranscript());
  // Trailing blank lines go from the test output but the carriage return before them stays, giving
  // "ok\r"; the feedback keeps its leading spaces.
  repo.write("tests.txt", "ok\r\n\n\n");
  repo.write("feedback.txt", "  looks good\n\n");
  // A relative transcript path is taken from the working directory, not
  // from --repo; standard input is not read when --transcript is given.
  Ran r = repo.vorl({"capture", "--repo", repo.root(), "--commit", first.substr(0, 7), "--transcript", "t.jsonl",
                     "--include-thinking", "--tests-file", repo.path("tests.txt"), "--feedback-file",
                     repo.path("feedback.txt"), "--agent", ""},
                    {.input = "not hook json", .cwd = repo.path("sub"), .env = {"TZ=UTC"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "captured session (2 prompts) onto " + first.substr(0, 12) + "\n");
  // The 7-character --commit prefix is resolved to the full sha, and --agent "" leaves the agent
  // key out of the note altogether.
  EXPECT_EQ(noteWithoutTime(repo, first),
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"" +
                first +
                "\",\n"
                "  \"message\": \"First\",\n"
                "  \"prompt\": \"Add retry to the client\\n\\nAlso log each retry \xEF\xBF\xBD\",\n"
                "  \"reasoning\": \"I'll add it.\\n\\nDone: retries are logged.\\n\\n--- thinking ---\\n\\nBackoff is "
                "needed.\",\n"
                "  \"test_output\": \"ok\\r\",\n"
                "  \"feedback\": \"  looks good\",\n"
                "  \"author\": \"Test User \\u003ctest@example.com\\u003e\",\n"
                "  \"timestamp\": \"T\",\n"
                "  \"diff_stat\": \"a.txt | 1 +\\n 1 file changed, 1 insertion(+)\",\n"
                "  \"session_id\": \"sess-1\",\n"
                "  \"model\": \"m\"\n"
                "}\n");
  // HEAD, the second commit, stays without a note: the capture went only onto the --commit one.
  EXPECT_FALSE(repo.note("HEAD").has_value());
}

TEST(E2ECapture, EmptyTranscriptFlagReadsStdin) {
  TempRepo repo;
  std::string sha = repo.commitFile("a.txt", "a\n", "A");
  repo.write("t.jsonl", typed(R"("one")") + "\n" + typed(R"("two")") + "\n" + typed(R"("three")"));
  // An empty --transcript= counts as not given, so the hook JSON on standard input is read and its
  // relative path taken from the working directory.
  Ran r = repo.vorl({"capture", "--transcript="}, stdinUtc(hookJson("t.jsonl")));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "captured session (3 prompts) onto " + sha.substr(0, 12) + "\n");
}

// A capture of the session the note already holds (the same session id and
// agent) replaces it in place; any other session is added after it.
TEST(E2ECapture, CapturingTheSameSessionAgainReplacesIt) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  repo.write("one.jsonl", typed(R"("first prompt")"));
  repo.write("two.jsonl", typed(R"("second prompt")"));
  // Both files carry session id sess-1 and neither capture names an agent, so the second capture
  // is the same session and replaces the first in place.
  ASSERT_EQ(repo.vorl({"capture", "--transcript", "one.jsonl"}, kUtc).code, 0);
  Ran r = repo.vorl({"capture", "--transcript", "two.jsonl"}, kUtc);
  ASSERT_EQ(r.code, 0) << r.err;
  std::string note = noteWithoutTime(repo);
  EXPECT_TRUE(note.starts_with("{\n")) << note;
  EXPECT_NE(note.find("\"prompt\": \"second prompt\",\n"), std::string::npos) << note;
  EXPECT_EQ(note.find("first prompt"), std::string::npos) << note;
  // Still a single object: the note ends with that one session's last key.
  EXPECT_TRUE(note.ends_with("  \"session_id\": \"sess-1\"\n}\n")) << note;

  // Another agent's session of that id is another session.
  r = repo.vorl({"capture", "--transcript", "one.jsonl", "--agent", "bot"}, kUtc);
  ASSERT_EQ(r.code, 0) << r.err;
  note = *repo.note();
  // Objects in one note are separated by a blank line, "\n}\n\n{\n"; the replaced session stays
  // first and the other agent's session comes after the separator.
  EXPECT_LT(note.find("second prompt"), note.find("\n}\n\n{\n")) << note;
  EXPECT_GT(note.find("\"agent\": \"bot\",\n"), note.find("\n}\n\n{\n")) << note;
  // One note object in the notes history per capture, the last one current.
  EXPECT_EQ(repo.git({"rev-list", "--count", "refs/notes/sessions"}), "3\n");
}

TEST(E2ECapture, NoTypedPromptLeavesTheRepositoryAlone) {
  TempDir notRepo;
  const std::string msg = "vorl capture: no user prompts found in transcript; nothing to record\n";
  // Prompts without a source in a file that marks its prompts, user content
  // as blocks, assistant lines only, an empty file.
  std::vector<std::string> transcripts = {
      typed(R"("untyped")", "") + "\n" + typed(R"([{"type":"text","text":"in blocks"}])"),
      assistantLine(R"([{"type":"text","text":"only the assistant"}])"),
      "",
  };
  // The first transcript marks its prompts (its second line is typed), so the first line with an
  // empty source is no prompt, and the typed line holds blocks rather than a string, which is no
  // typed prompt either.
  int i = 0;
  for (const std::string& t : transcripts) {
    std::string name = "t" + std::to_string(i++) + ".jsonl";
    notRepo.write(name, t);
    // notRepo is no repository, --repo names a folder that does not exist and --feedback-file a
    // missing file, yet the only message is about prompts: the transcript is judged before any of
    // them is looked at.
    Ran r = notRepo.vorl({"capture", "--repo", notRepo.path("nowhere"), "--transcript", name, "--feedback", "a",
                          "--feedback-file", "b"});
    // By hand an empty result is exit 1; through the hook below, the same message comes with exit
    // 0.
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, msg) << name;
    // A hook fires after sessions that asked nothing (only /clear): said,
    // and no failure for the agent to show.
    Ran hook = notRepo.vorl({"capture", "--repo", notRepo.path("nowhere")},
                            {.input = R"({"transcript_path":")" + notRepo.path(name) + "\"}"});
    EXPECT_EQ(hook.code, 0) << name;
    EXPECT_EQ(hook.err, msg) << name;
  }
}

TEST(E2ECapture, BadHookInput) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  struct Case {
    std::string input;
    std::string err;
  };
  const std::string invalid = "vorl capture: stdin is not valid hook JSON: ";
  // Blank input counts as no hook JSON at all; "{}" and "null" parse but give no path; a wrong
  // type names the key and the type found.
  std::vector<Case> cases = {
      {"", "vorl capture: no --transcript given and no hook JSON on stdin\n"},
      {" \n\t\r\n", "vorl capture: no --transcript given and no hook JSON on stdin\n"},
      {"{}", "vorl capture: hook JSON has no transcript_path\n"},
      {"null", "vorl capture: hook JSON has no transcript_path\n"},
      {R"({"transcript_path":5})", invalid + "\"transcript_path\" must be a string, got a number\n"},
      {R"({"transcript_path":"t.jsonl","cwd":["/w"]})", invalid + "\"cwd\" must be a string, got an array\n"},
      {R"(["t.jsonl"])", invalid + "expected an object, got an array\n"},
      {"path=t.jsonl", invalid + "invalid character 'p' looking for beginning of value\n"},
      {R"({"transcript_path":"t.jsonl"} {})", invalid + "invalid character '{' after top-level value\n"},
      {R"({"transcript_path":"t.jsonl")", invalid + "unexpected end of JSON input\n"},
  };
  for (const Case& c : cases) {
    Ran r = repo.vorl({"capture"}, {.input = c.input});
    // Exit 2 for every problem with the hook input itself, against 1 for a capture that fails
    // later.
    EXPECT_EQ(r.code, 2) << c.input;
    EXPECT_EQ(r.out, "") << c.input;
    EXPECT_EQ(r.err, c.err) << c.input;
  }
  // Standard input that cannot be read is reported with the read error, not
  // taken for an empty one.
  for (std::string redirect : {"< .", "<&-"}) {
    // "< ." makes standard input a directory and "<&-" closes it, so the read itself fails; exec
    // "$0" with vorlBin() as $0 runs the binary in the shell's place with that input.
    Ran r = repo.exec("sh", {"-c", "exec \"$0\" capture " + redirect, vorlBin()});
    EXPECT_EQ(r.code, 2) << redirect;
    EXPECT_TRUE(r.err.starts_with("vorl capture: read standard input: ")) << redirect << ": " << r.err;
  }
  // Extra keys, and keys in another letter case, are fine.
  repo.write("t.jsonl", typed(R"("p")"));
  // A path with a NUL byte names no file, not the file named by its part
  // before the NUL.
  Ran nul = repo.vorl({"capture"}, {.input = R"({"transcript_path":"t.jsonl\u0000.txt"})"});
  EXPECT_EQ(nul.code, 1);
  EXPECT_EQ(nul.err, "vorl capture: open t.jsonl" + std::string(1, '\0') + ".txt: Invalid argument\n");
  EXPECT_FALSE(repo.note().has_value());
  // The key matches whatever its letter case, unknown keys are ignored, and stop_hook_active true
  // does not stop the capture.
  Ran r = repo.vorl({"capture"}, {.input = R"({"Transcript_Path":"t.jsonl","extra":{"a":[1]},"stop_hook_active":true})"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(repo.note().value_or("").empty());
}

TEST(E2ECapture, FailuresWriteNoNote) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  repo.write("t.jsonl", typed(R"("p")"));
  struct Case {
    Args args;
    std::string err;
  };
  // Opening and reading failures have fixed texts; the unknown revision and the folder that is no
  // repository only have to give one line starting with "vorl capture: ".
  std::vector<Case> cases = {
      {{"--transcript", "missing.jsonl"}, "vorl capture: open missing.jsonl: No such file or directory\n"},
      {{"--transcript", "."}, "vorl capture: read .: Is a directory\n"},
      {{"--transcript", "t.jsonl", "--tests-file", "nope.txt"},
       "vorl capture: open nope.txt: No such file or directory\n"},
      {{"--transcript", "t.jsonl", "--commit", "no-such-rev"}, ""},
      {{"--transcript", "t.jsonl", "--repo", "/"}, ""},
  };
  for (const Case& c : cases) {
    Args args = {"capture"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = repo.vorl(args);
    // c.args[1] is the value after the first flag, enough to tell the cases apart in a failure
    // message.
    EXPECT_EQ(r.code, 1) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.rfind("vorl capture: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  // None of the five failures left a note on HEAD.
  EXPECT_FALSE(repo.note().has_value());
  // A line of 16 MiB fails the read.
  std::string head = R"({"type":"user","promptSource":"typed","message":{"content":")";
  // head, the x's and the closing quote and braces add up to exactly 16 * 1024 * 1024 bytes before
  // the line feed, so a line of exactly 16 MiB is already too long.
  repo.write("long.jsonl", head + std::string(16 * 1024 * 1024 - head.size() - 3, 'x') + "\"}}\n");
  Ran r = repo.vorl({"capture", "--transcript", "long.jsonl"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("vorl capture: ") && r.err.ends_with("token too long\n")) << r.err;
  EXPECT_FALSE(repo.note().has_value());
}

// Git behind a wrapper that logs every call and fails "log" and "show": the
// subject, author and diff stat stay empty and the note is stored all the
// same; git is asked in the documented order, and not at all when the

// Hook input is bounded: an endless standard input is refused, not held.
TEST(E2ECapture, HookInputOverSixteenMebibytes) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  const std::string msg = "vorl capture: hook JSON on stdin is larger than 16 MiB\n";
  // (16 << 20) + 1 = 16777217 spaces: blank input, which would otherwise mean no hook JSON, gets
  // the size message instead, so the size is checked before the content.
  Ran r = repo.vorl({"capture"}, {.input = std::string((16 << 20) + 1, ' ')});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, msg);
  // /dev/zero never ends; the run has to stop at the limit and fail with the same message.
  r = repo.exec("sh", {"-c", "exec \"$0\" capture </dev/zero", vorlBin()});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, msg);
  EXPECT_FALSE(repo.note("HEAD").has_value());
}

// transcript holds no typed prompt.
TEST(E2ECapture, GitQueriesThatFail) {
  TempRepo repo;
  std::string sha = repo.commitFile("a.txt", "a\n", "A");
  // The real git is looked up before PATH is changed, so the wrapper can exec it.
  std::string realGit = repo.exec("sh", {"-c", "command -v git"}).out;
  while (!realGit.empty() && realGit.back() == '\n') realGit.pop_back();
  std::string bin = repo.path("../bin");
  const std::string log = repo.path("../git.log");
  // The wrapper appends each argument followed by a space, then one line feed per call; the case
  // pattern wraps $* in spaces so that only a whole "log" or "show" argument fails.
  repo.write("../bin/git", "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s ' \"$a\"; done >>'" + log + "'\n"
                           "echo >>'" + log + "'\n"
                           "case \" $* \" in *\" log \"*|*\" show \"*) echo broken >&2; exit 1;; esac\n"
                           "exec " + realGit + " \"$@\"\n");
  // owner_all makes the wrapper executable.
  fs::permissions(bin + "/git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The wrapper's folder goes first in PATH; a fallback stands in when PATH is unset.
  RunOptions opts{.env = {"TZ=UTC", "PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")}};

  repo.write("none.jsonl", assistantLine(R"([{"type":"text","text":"no prompt"}])"));
  // A transcript without a prompt fails before git runs even once, so the log stays empty.
  EXPECT_EQ(repo.vorl({"capture", "--transcript", "none.jsonl"}, opts).code, 1);
  EXPECT_EQ(repo.read("../git.log"), "");

  repo.write("t.jsonl", typed(R"("why")"));
  Ran r = repo.vorl({"capture", "--transcript", "t.jsonl", "--commit", sha.substr(0, 8)}, opts);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "captured session (1 prompts) onto " + sha.substr(0, 12) + "\n");
  const std::string c = "-C " + repo.root() + " ";
  const std::string calls = repo.read("../git.log");
  // The exact order: the repository's top level from ".", the revision check of the 8-character
  // prefix, the show that the wrapper fails, and the redaction setting; each logged line ends with
  // the space the wrapper writes after every argument.
  const std::string queries = "-C . rev-parse --show-toplevel \n" +                            //
                              c + "rev-parse --verify " + sha.substr(0, 8) + "^{commit} \n" +  //
                              c + "show --stat --format=%an <%ae>%x00%s%x00 " + sha + " \n" +  //
                              c + "config --type=bool --get vorl.redact \n";
  EXPECT_TRUE(calls.starts_with(queries)) << calls;
  // Then the note is written, last of all, as given (fast-import, no
  // clean-up).
  EXPECT_NE(calls.find(c + "fast-import --quiet --done \n", queries.size()), std::string::npos) << calls;
  EXPECT_TRUE(calls.ends_with(c + "-c core.filesRefLockTimeout=5000 -c core.packedRefsTimeout=5000 update-ref -m "
                                  "notes: Notes added by 'git notes add' --stdin \n"))
      << calls;
  // With show failing, message and author are empty and diff_stat is left out; the count still
  // reads "1 prompts".
  EXPECT_EQ(noteWithoutTime(repo),
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"" +
                sha +
                "\",\n"
                "  \"message\": \"\",\n"
                "  \"prompt\": \"why\",\n"
                "  \"agent\": \"claude-code\",\n"
                "  \"author\": \"\",\n"
                "  \"timestamp\": \"T\",\n"
                "  \"session_id\": \"sess-1\"\n"
                "}\n");
}

TEST(E2ECapture, FlagErrorsAndHelp) {
  TempRepo repo;
  Ran help = repo.vorl({"capture", "-h"});
  // -h is handled as a flag error: exit 2, the usage on standard error and nothing on standard
  // output.
  EXPECT_EQ(help.code, 2);
  EXPECT_EQ(help.out, "");
  EXPECT_NE(help.err.find("Usage of capture:\n"), std::string::npos) << help.err;
  EXPECT_NE(help.err.find("include assistant thinking blocks in the reasoning"), std::string::npos);
  Ran bad = repo.vorl({"capture", "--bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
}

std::string agentLog(const std::string& rel) {
  // Fixture logs under the source tree's tests/data/agents, found through VORL_SOURCE_DIR.
  return (fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "agents" / rel).string();
}

// The hook recipes of the README, fed what each agent writes to its hook's
// standard input.
TEST(E2ECapture, EachAgentsHook) {
  struct Case {
    std::string agent;
    std::string hookJson;
    std::string prompt;  // how the note's prompt begins
    std::size_t prompts;
    std::string cwd;    // the working folder the log (or hook) names, outside the test's repository
    std::string model;  // the note's model
  };
  const std::string claude = agentLog("claude/codemie__4c2ddfdc-b619-4525-8d03-1950fb1b0257.jsonl");
  const std::string codex =
      agentLog("codex/codemie__rollout-2026-01-02T18-39-45-019b7f94-51b4-7593-922e-ba12b5b73b52.jsonl");
  const std::string gemini = agentLog("gemini/codemie__session-2025-12-01T21-45-5b959dae.json");
  const std::string geminiJournal = agentLog("gemini/toolpath__test-fixtures__gemini__convo.jsonl");
  // Payload shapes differ by agent: one uses camelCase keys such as transcriptPath, one gives the
  // working folder only as workspace_roots and the model only in the hook, and one agent appears
  // twice, once with a JSON chat and once with JSON Lines.
  const std::vector<Case> cases = {
      // Claude Code, SessionEnd
      {"claude-code",
       R"({"session_id":"4c2ddfdc","transcript_path":")" + claude +
           R"(","cwd":"/tmp/private","hook_event_name":"SessionEnd","reason":"exit"})",
       "create hello.py, md and js\n\nupdate py with one liner comment\n\ndelete js", 3, "/tmp/private",
       "claude-sonnet-4-5-20250929"},
      // Codex CLI, Stop (hooks.json)
      {"codex",
       R"({"session_id":"019b7f94","turn_id":"1","transcript_path":")" + codex +
           R"(","cwd":"/w","hook_event_name":"Stop","model":"gpt-5-codex","permission_mode":"default","stop_hook_active":false,"last_assistant_message":null})",
       "what is current repository about?", 1, "/Users/Nikita_Levyankov/repos/EPMCDME/codemie-ai/codemie-code",
       "gpt-5-1-codex-2025-11-13"},
      // Gemini CLI, AfterAgent (settings.json), both chat forms
      {"gemini-cli",
       R"({"session_id":"5b959dae","transcript_path":")" + gemini +
           R"(","cwd":"/w","hook_event_name":"AfterAgent","timestamp":"2025-12-01T21:50:00Z","prompt":"delete js","prompt_response":"Done.","stop_hook_active":false})",
       "hi\n\nExplain what this is\n\nMake a copy", 3, "/w", "gemini-3-pro-image-preview"},
      {"gemini-cli",
       R"({"session_id":"9534b902","transcript_path":")" + geminiJournal +
           R"(","cwd":"/w","hook_event_name":"AfterAgent","timestamp":"2026-05-07T18:30:00Z","prompt":"p","prompt_response":"r","stop_hook_active":false})",
       "You're going to walk through", 1, "/w", "gemini-3-flash-preview"},
      // Copilot CLI, agentStop (camelCase payload)
      {"copilot-cli",
       R"({"sessionId":"f27af309-ccf3-41da-8f07-b3dcbffd4c90","timestamp":1785962412680,"cwd":"/work","transcriptPath":")" +
           agentLog("copilot/lantern__events.jsonl") + R"(","stopReason":"end_turn"})",
       "Read src/orders.py.", 1, "/work", "qwen3:0.6b"},
      // Cursor, stop: the working folder and the model come from the hook
      {"cursor",
       R"({"conversation_id":"c1","generation_id":"g1","model":"claude-4.5-sonnet","hook_event_name":"stop","cursor_version":"2.0","workspace_roots":["/ws"],"transcript_path":")" +
           agentLog("cursor/agent-sessions__test-session.jsonl") + R"(","status":"completed","loop_count":0})",
       "run ls command\n\nnow show me the git status", 2, "/ws", "claude-4.5-sonnet"},
  };
  for (const Case& c : cases) {
    // A fresh repository per case, so no note carries over between cases.
    TempRepo repo;
    std::string sha = repo.commitFile("a.txt", "a\n", "A");
    Ran r = repo.vorl({"capture"}, stdinUtc(c.hookJson));
    EXPECT_EQ(r.code, 0) << c.agent << ": " << r.err;
    // Every log names a working folder outside the temporary repository, which is reported on
    // standard error but does not fail the capture.
    EXPECT_EQ(r.err,
              "vorl capture: the log's working folder " + c.cwd + " is outside this repository " + repo.root() + "\n")
        << c.agent;
    EXPECT_EQ(r.out, "captured session (" + std::to_string(c.prompts) + " prompts) onto " + sha.substr(0, 12) + "\n");
    std::string note = repo.note().value_or("");
    // json() turns the expected prompt's line feeds into the note's \n escapes; only how the
    // prompt begins is checked.
    EXPECT_NE(note.find("\"prompt\": \"" + json(c.prompt)), std::string::npos) << note;
    EXPECT_NE(note.find("\"agent\": \"" + c.agent + "\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"model\": \"" + c.model + "\""), std::string::npos) << note;
    // --agent given wins over the log's own agent.
    Ran named = repo.vorl({"capture", "--agent", "claude-code"}, stdinUtc(c.hookJson));
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_NE(repo.note().value_or("").find("\"agent\": \"claude-code\""), std::string::npos);
  }

  // A Codex session without a rollout (null) and Gemini with chat recording
  // off (""): nothing to capture, said on one line, and no failure.
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  // A transcript_path that is present but null or empty means no log to capture and exits 0,
  // whereas a missing key, as with "{}" in BadHookInput, exits 2.
  for (std::string input :
       {std::string(R"({"session_id":"s","transcript_path":null,"cwd":"/w","hook_event_name":"SessionEnd","reason":"other"})"),
        std::string(R"({"session_id":"s","transcript_path":"","cwd":"/w","hook_event_name":"AfterAgent"})")}) {
    Ran r = repo.vorl({"capture"}, {.input = input});
    EXPECT_EQ(r.code, 0) << input;
    EXPECT_EQ(r.out, "") << input;
    EXPECT_EQ(r.err,
              "vorl capture: the hook names no session log (transcript_path is null or empty); nothing to capture\n");
  }
  EXPECT_FALSE(repo.note().has_value());
}

// Transcripts of Claude Code versions that mark no prompt: a main
// conversation records the prompts typed in it, a sub-agent's records
// nothing.
TEST(E2ECapture, OlderClaudeTranscriptsThroughTheHook) {
  fs::path corpus = fs::path(VORL_SOURCE_DIR) / "tests" / "data" / "transcripts";
  TempRepo repo;
  std::string sha = repo.commitFile("a.txt", "a\n", "A");
  int files = 0, captured = 0;
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (e.path().extension() != ".jsonl") continue;
    ++files;
    std::string name = e.path().filename().string();
    // Sub-agent logs are told apart by file name alone; they must end with the no-prompts message
    // and exit 0.
    bool subagent = name.find("__subagents__") != std::string::npos || name == "ccrider__agent-session.jsonl";
    // Each corpus file gets up to 10 seconds.
    Ran r = repo.vorl({"capture"}, {.input = hookJson(e.path().string()), .timeoutMs = 10000});
    if (subagent) {
      EXPECT_EQ(r.code, 0) << name;
      EXPECT_EQ(r.err, "vorl capture: no user prompts found in transcript; nothing to record\n") << name;
      continue;
    }
    ++captured;
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("captured session (") && r.out.ends_with(" onto " + sha.substr(0, 12) + "\n"))
        << name << ": " << r.out;
    EXPECT_NE(repo.note().value_or("").find("\"agent\": \"claude-code\""), std::string::npos) << name;
  }
  // Lower bounds: adding files keeps the test passing, while a corpus that lost files, or a filter
  // that treats too many as sub-agents, fails it.
  EXPECT_GE(files, 16);
  EXPECT_GE(captured, 10);
  // The question typed in the short session, as a person reads it.
  ASSERT_EQ(repo.vorl({"capture", "--transcript", (corpus / "spotter__short.jsonl").string()}).code, 0);
  EXPECT_NE(repo.note().value_or("").find("\"prompt\": \"mix phx.server doesnt seem to start\""), std::string::npos);
}

TEST(E2ECapture, ALogOfNoKnownFormatIsRefused) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  repo.write("notes.txt", "just some text\n");
  repo.write("other.jsonl", R"({"event":"start","data":{}})" "\n");
  repo.write("prompts.json", R"([{"sessionId":"s","messageId":0,"type":"user","message":"hi"}])");
  // Plain text, JSON Lines of an unknown shape and a JSON array all give the one message listing
  // every known format, exit 1.
  for (const char* name : {"notes.txt", "other.jsonl", "prompts.json"}) {
    Ran r = repo.vorl({"capture", "--transcript", name});
    EXPECT_EQ(r.code, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err,
              "vorl capture: not a known session log: expected a Claude Code transcript (JSON Lines), a Codex CLI "
              "rollout (JSON Lines), a Gemini CLI chat (JSON or JSON Lines), a GitHub Copilot CLI session (JSON "
              "Lines), a Cursor agent transcript (JSON Lines), an Aider chat history (Markdown) or an OpenCode "
              "database\n")
        << name;
  }
  EXPECT_FALSE(repo.note().has_value());
}

// Secrets in a prompt, in the reasoning and in test output never reach the
// note; texts that only look like them stay; a repository can turn it off.
TEST(E2ECapture, SecretsAreRedacted) {
  TempRepo repo;
  std::string sha = repo.commitFile("a.txt", "a\n", "A");
  // Built at run time from repeated letters: 4 + 36 characters for the token, 4 + 16 for the key,
  // three dot-separated parts for the web token.
  const std::string ghToken = "ghp_" + std::string(18, 'a') + std::string(18, '7');
  const std::string awsKey = "AKIA" + std::string(16, 'Q');
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0." + std::string(43, 'x');
  // The token sits in a typed prompt and the web token in an assistant text, which becomes the
  // reasoning; the third prompt holds only lookalikes that are too short to match and must stay.
  repo.write("t.jsonl", typed("\"push with " + ghToken + " please\"") + "\n" +
                            assistantLine(R"([{"type":"text","text":"Using Bearer )" + jwt + R"( now."}])") + "\n" +
                            typed(R"("the AKIA prefix and ghp_short are fine")") + "\n");
  repo.write("tests.txt", "env: AWS_ACCESS_KEY_ID=" + awsKey + "\nPASS\n");
  Ran r = repo.vorl({"capture", "--transcript", "t.jsonl", "--tests-file", "tests.txt"}, kUtc);
  EXPECT_EQ(r.code, 0) << r.err;
  // Three secrets, one per field, listed in the order prompt, reasoning, test output.
  EXPECT_EQ(r.err, "vorl capture: redacted 3 secrets (github-token, jwt, aws-access-key) from the session note\n");
  std::string note = noteWithoutTime(repo);
  EXPECT_NE(note.find("\"prompt\": \"push with [REDACTED:github-token] please\\n\\nthe AKIA prefix and ghp_short are fine\""),
            std::string::npos)
      << note;
  EXPECT_NE(note.find("\"reasoning\": \"Using Bearer [REDACTED:jwt] now.\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"test_output\": \"env: AWS_ACCESS_KEY_ID=[REDACTED:aws-access-key]\\nPASS\""),
            std::string::npos)
      << note;
  // No secret appears anywhere in the note, not only in the fields checked above.
  for (const std::string& secret : {ghToken, awsKey, jwt}) EXPECT_EQ(note.find(secret), std::string::npos);

  // With vorl.redact, the setting GitQueriesThatFail sees queried, turned off, the same session is
  // captured again and replaces the first, with the token kept and nothing reported.
  repo.git({"config", "vorl.redact", "false"});
  Ran off = repo.vorl({"capture", "--transcript", "t.jsonl"}, kUtc);
  EXPECT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.err, "");
  EXPECT_NE(repo.note().value_or("").find(ghToken), std::string::npos);
  (void)sha;
}

// Every reader's prompts and texts pass through the same redaction.
TEST(E2ECapture, SecretsAreRedactedInEveryAgentsLog) {
  const std::string token = "ghp_" + std::string(18, 'b') + std::string(18, '3');
  struct Case {
    std::string agent, file, log;
  };
  const std::vector<Case> cases = {
      {"copilot-cli", "events.jsonl",
       R"({"type":"session.start","data":{"sessionId":"s"},"id":"1","timestamp":"2026-01-01T00:00:00Z","parentId":null})"
       "\n"
       R"({"type":"user.message","data":{"content":"use )" +
           token +
           R"("},"id":"2","timestamp":"2026-01-01T00:00:01Z","parentId":"1"})"
           "\n"},
      {"cursor", "c.jsonl",
       R"({"role":"user","message":{"content":[{"type":"text","text":"<user_query>use )" + token +
           R"(</user_query>"}]}})"
           "\n"},
      {"aider", "history.md", "# aider chat started at 2026-01-01 10:00:00\n\n#### use " + token + "  \n\nok\n"},
      {"opencode", "storage/session/p/ses_1.json", R"({"id":"ses_1","projectID":"p","time":{"updated":1}})"},
  };
  for (const Case& c : cases) {
    TempRepo repo;
    repo.commitFile("a.txt", "a\n", "A");
    // Each log holds one prompt with the token; a wrapper tag in one and the "#### " prefix with
    // trailing spaces in another are stripped, so every prompt must read exactly "use
    // [REDACTED:github-token]".
    repo.write(c.file, c.log);
    // The session file alone holds no text: its message and that message's part with the token
    // live in separate files under storage, in folders named by the session and message ids.
    if (c.agent == "opencode") {
      repo.write("storage/message/ses_1/msg_1.json", R"({"id":"msg_1","role":"user"})");
      repo.write("storage/part/msg_1/prt_1.json", R"({"id":"prt_1","type":"text","text":"use )" + token + "\"}");
    }
    Ran r = repo.vorl({"capture", "--transcript", c.file}, kUtc);
    EXPECT_EQ(r.code, 0) << c.agent << ": " << r.err;
    EXPECT_EQ(r.err, "vorl capture: redacted 1 secret (github-token) from the session note\n") << c.agent;
    std::string note = repo.note().value_or("");
    EXPECT_NE(note.find("\"prompt\": \"use [REDACTED:github-token]\""), std::string::npos) << note;
    EXPECT_NE(note.find("\"agent\": \"" + c.agent + "\""), std::string::npos) << note;
  }
}

// A log of another folder is recorded with a line saying so, or refused
// with --strict; a log of this repository (or a folder in it) passes
// silently.
TEST(E2ECapture, WorkingFolderOfTheLog) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  const std::string line = R"({"type":"user","promptSource":"typed","sessionId":"s","cwd":")";
  const std::string rest = R"(","timestamp":"2026-11-26T10:00:00Z","message":{"role":"user","content":"go"}})";
  // here.jsonl names a folder inside the repository, there.jsonl one outside it.
  repo.write("here.jsonl", line + repo.root() + "/sub" + rest + "\n");
  repo.write("there.jsonl", line + "/elsewhere" + rest + "\n");

  Ran here = repo.vorl({"capture", "--transcript", "here.jsonl", "--strict"}, kUtc);
  EXPECT_EQ(here.code, 0) << here.err;
  // Inside, even --strict says nothing, and the single line's timestamp becomes both started and
  // ended.
  EXPECT_EQ(here.err, "");
  std::string note = repo.note().value_or("");
  EXPECT_NE(note.find("  \"session_id\": \"s\",\n  \"started\": \"2026-11-26T10:00:00Z\",\n  \"ended\": "
                      "\"2026-11-26T10:00:00Z\"\n}"),
            std::string::npos)
      << note;

  const std::string said = "the log's working folder /elsewhere is outside this repository " + repo.root();
  Ran strict = repo.vorl({"capture", "--transcript", "there.jsonl", "--strict", "--agent", "x"}, kUtc);
  // --strict turns the outside folder into exit 1 with the same line as the error, and the note
  // stays byte for byte what it was.
  EXPECT_EQ(strict.code, 1);
  EXPECT_EQ(strict.err, "vorl capture: " + said + "\n");
  EXPECT_EQ(repo.note().value_or(""), note);
  Ran loose = repo.vorl({"capture", "--transcript", "there.jsonl", "--agent", "x"}, kUtc);
  // Without --strict the same line is only a notice: exit 0, and the session under agent x is
  // stored.
  EXPECT_EQ(loose.code, 0);
  EXPECT_EQ(loose.err, "vorl capture: " + said + "\n");
  EXPECT_NE(repo.note().value_or("").find("\"agent\": \"x\""), std::string::npos);
}

// --latest takes the newest log of any agent whose folder is this
// repository, from the agents' places under HOME; a hook that names only its
// session finds the log the same way.
TEST(E2ECapture, LatestAndSessionsFoundUnderHome) {
  TempRepo repo;
  std::string sha = repo.commitFile("a.txt", "a\n", "A");
  // Logs placed under this folder are what --latest and the session-id lookup below find, so the
  // runs look for the agents' places here.
  const fs::path home = fs::path(repo.base()) / "home";
  const auto put = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  // Before any log exists, --latest fails with exit 1.
  Ran none = repo.vorl({"capture", "--latest"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "vorl capture: no session log of a known agent has its working folder in " + repo.root() + "\n");

  // A log whose session.start context names the repository root as its folder, holding one prompt.
  const fs::path copilot = home / ".copilot/session-state/s-1/events.jsonl";
  put(copilot,
      R"({"type":"session.start","data":{"sessionId":"s-1","context":{"cwd":")" + repo.root() +
          R"("}},"id":"1","timestamp":"2026-11-26T09:00:00Z","parentId":null})"
          "\n" +
          R"({"type":"user.message","data":{"content":"copilot prompt"},"id":"2","timestamp":"2026-11-26T09:01:00Z","parentId":"1"})"
          "\n");
  // --dry-run prints the note on standard output, names the log it took on standard error, and
  // stores nothing.
  Ran dry = repo.vorl({"capture", "--latest", "--dry-run"}, kUtc);
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.err, "vorl capture: newest session log of this repository: " + copilot.string() + " (copilot-cli)\n");
  EXPECT_NE(dry.out.find("\"prompt\": \"copilot prompt\""), std::string::npos) << dry.out;
  EXPECT_FALSE(repo.note().has_value());

  // A session id whose log is nowhere is no log named.
  Ran unknown = repo.vorl({"capture"}, stdinUtc(R"({"sessionId":"s-2","reason":"complete"})"));
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "vorl capture: hook JSON has no transcript_path\n");

  // Copilot CLI's session events carry its id, not the log's path.
  Ran hook = repo.vorl(
      {"capture"}, stdinUtc(R"({"sessionId":"s-1","timestamp":1,"cwd":")" + repo.root() + R"(","reason":"complete"})"));
  EXPECT_EQ(hook.code, 0) << hook.err;
  EXPECT_EQ(hook.out, "captured session (1 prompts) onto " + sha.substr(0, 12) + "\n");
  EXPECT_NE(repo.note().value_or("").find("\"started\": \"2026-11-26T09:00:00Z\""), std::string::npos);

  // A newer OpenCode session of this repository in its database wins.
  const std::string db = agentLog("opencode/lantern__opencode.db");
  // create_directories returns false when the folder already exists, so this also checks that
  // nothing made it earlier.
  ASSERT_TRUE(fs::create_directories(home / ".local/share/opencode"));
  fs::copy_file(db, home / ".local/share/opencode/opencode.db");
  // Named directly, a database with no session of this repository still gives its newest session,
  // with a notice naming it and the outside-folder notice.
  Ran elsewhere = repo.vorl({"capture", "--transcript", db, "--dry-run"}, kUtc);
  EXPECT_EQ(elsewhere.code, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.err, "vorl capture: no session of " + repo.root() + " in " + db +
                               "; took the newest, ses_031541bf9ffeMiy2LOFii47rch\n"
                               "vorl capture: the log's working folder /work is outside this repository " +
                               repo.root() + "\n");
  // --session picks one session of the database by its id instead of the newest.
  Ran picked = repo.vorl({"capture", "--transcript", db, "--session", "ses_03156b771ffeANj3CiDnYkqmmr", "--dry-run"});
  EXPECT_EQ(picked.code, 0) << picked.err;
  EXPECT_NE(picked.out.find("What does average_item_price do?"), std::string::npos) << picked.out;
  EXPECT_NE(picked.out.find("\"model\": \"qwen3:0.6b\""), std::string::npos) << picked.out;
}

// Aider has no hook: its history is captured by hand after the session.
TEST(E2ECapture, AiderHistoryByHand) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "A");
  // The chat header's start time is read as local time, so with TZ=UTC it becomes the started
  // field with a Z; the model is the first word after "Model:", and the prompt is the "#### " line
  // without its trailing spaces.
  repo.write(".aider.chat.history.md",
             "\n# aider chat started at 2025-07-15 11:38:37\n\n> Model: gpt-4o with diff edit "
             "format\n\n#### add a comment  \n\nDone.\n\n> Tokens: 1k sent\n");
  Ran r = repo.vorl({"capture", "--transcript", ".aider.chat.history.md"}, kUtc);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string note = repo.note().value_or("");
  EXPECT_NE(note.find("\"prompt\": \"add a comment\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"agent\": \"aider\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"started\": \"2025-07-15T11:38:37Z\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"model\": \"gpt-4o\""), std::string::npos) << note;
}

}  // namespace
}  // namespace vorl::e2e
