// Dispatch through the real binary: the usage text, help words, unknown
// commands and the exit codes the shell sees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "harness.hpp"

namespace vorl::e2e {
namespace {

using Args = std::vector<std::string>;

const std::string kUsage =
    "vorl \xE2\x80\x94 record the why behind commits as git-native sessions\n"
    "\n"
    "Usage:\n"
    "  vorl commit   Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)\n"
    "  vorl capture  Attach a session to an existing commit from a coding agent's log (Claude Code, Codex CLI, "
    "Gemini CLI, GitHub Copilot CLI, Cursor, OpenCode, Aider; wire as a hook)\n"
    "  vorl log      List commits and whether they carry a session\n"
    "  vorl show     Show a commit's session note alongside its diff\n"
    "  vorl search   Search the sessions' prompts, reasoning, test output and feedback\n"
    "  vorl stats    Count sessions per week and agent, and the commits that carry one\n"
    "  vorl why      Show the sessions behind lines of a file\n"
    "  vorl init     Configure this repo so session notes survive amend/rebase and fetch from a remote\n"
    "  vorl doctor   Say whether this repo is set up to record and share sessions, and what to run if not\n"
    "  vorl sync     Share session notes with a remote, merging both sides' sessions\n"
    "  vorl carry    Carry sessions onto the commits a squash or rebase merge made\n"
    "  vorl forget   Take sessions out of a commit's note, on every clone that syncs\n"
    "  vorl redact   Replace a text in every stored session with the redaction marker, on every clone that "
    "syncs\n"
    "  vorl purge    Make forgotten and redacted sessions unreachable in the notes' history, here and on the "
    "remote\n"
    "  vorl web      Serve a local web viewer for sessions\n"
    "  vorl mcp      Serve this repository's sessions to a coding agent (Model Context Protocol)\n"
    "\n"
    "Run \"vorl help <command>\" or \"vorl <command> -h\" for command-specific flags.\n";

TEST(E2ECli, Dispatch) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 2, "", kUsage},
      {{"help"}, 0, kUsage, ""},
      {{"-h"}, 0, kUsage, ""},
      {{"-help"}, 2, "", "vorl: unknown command \"-help\"\ndid you mean \"help\"?\n\n" + kUsage},
      {{"Log"}, 2, "", "vorl: unknown command \"Log\"\ndid you mean \"log\"?\n\n" + kUsage},
      {{"comit"}, 2, "", "vorl: unknown command \"comit\"\ndid you mean \"commit\"?\n\n" + kUsage},
      {{"caf\xC3\xA9\x01"}, 2, "", "vorl: unknown command \"caf\xC3\xA9\\x01\"\n\n" + kUsage},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ran r = dir.vorl(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(E2ECli, Version) {
  TempDir dir;
  const Ran r = dir.vorl({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::regex_match(r.out, std::regex("vorl [0-9]+\\.[0-9]+\\.[0-9]+(\\+git\\.[0-9A-Za-z.]+)?\n")))
      << r.out;
}

// A command's help and flag errors reach the shell as exit code 2 with the
// listing on standard error, before any repository is looked for.
TEST(E2ECli, CommandFlagErrorsOutsideARepository) {
  TempDir dir;
  const std::string listing =
      "Usage of init:\n"
      "  -remote string\n"
      "    \tremote to configure session-note fetching for (default \"origin\")\n"
      "  -repo string\n"
      "    \tpath within the target repository (default \".\")\n";
  Ran r = dir.vorl({"init", "--help"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, listing);

  // Asked for with help, the listing is the answer: standard output, 0.
  r = dir.vorl({"help", "init"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, listing);
  EXPECT_EQ(r.err, "");

  r = dir.vorl({"log", "-n", "abc"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "invalid value \"abc\" for flag -n: parse error\n");
  EXPECT_NE(r.err.find("Usage of log:\n"), std::string::npos);
}

TEST(E2ECli, GitMissingFromPath) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "first");
  for (const std::string cmd : {"log", "show", "init"}) {
    const Ran r = repo.vorl({cmd}, {.env = {"PATH=" + repo.path("../no-bin")}});
    EXPECT_EQ(r.code, 1) << cmd;
    EXPECT_EQ(r.err, "vorl " + cmd + ": git not found in PATH\n");
  }
}

// Under a translated language git's messages change; the program reads
// them in the C locale all the same.
TEST(E2ECli, TranslatedLanguage) {
  TempRepo repo;
  const std::string sha = repo.commitFile("a.txt", "a\n", "first");
  // A German locale, as a German user has it: git translates nothing under
  // the C locale, and Debian 13's C library counts C.UTF-8 as C, so the
  // locale must exist (scripts/setup.sh test generates it).
  const RunOptions german{.env = {"LANGUAGE=de", "LC_ALL=de_DE.UTF-8", "LANG=de_DE.UTF-8"}};
  // The environment does translate git's messages on this machine.
  const Ran probe = repo.gitRan({"notes", "--ref=refs/notes/sessions", "show"}, german);
  if (probe.err.find("no note found") != std::string::npos) {
    const char* why = "git has no German messages here (no de_DE.UTF-8 locale? run scripts/setup.sh test)";
    // CI must not pass without this test.
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }

  Ran r = repo.vorl({"log", "--all"}, german);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("  " + repo.git({"log", "-1", "--format=%h"}).substr(0, 7))) << r.out;
  r = repo.vorl({"show"}, german);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorl show: no session recorded for HEAD\n");
  r = repo.vorl({"commit", "-m", "m", "--prompt", "p"}, german);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "vorl commit: git commit -m m: exit status 1: nothing to commit, working tree clean\n");
  ASSERT_EQ(repo.vorl({"commit", "--allow-empty", "-m", "m", "--prompt", "p"}, german).code, 0);
}

// Every command reads its flags wherever they stand, refuses an argument it
// does not take, and takes what follows `--` as arguments, never as flags.
TEST(E2ECli, NoArgumentIgnored) {
  TempRepo repo;
  const std::string first = repo.commitFile("a.txt", "one\ntwo\n", "first");
  repo.write("b.txt", "b\n");
  repo.write("-odd.txt", "odd\n");
  repo.git({"add", "--", "b.txt", "-odd.txt"});
  ASSERT_EQ(repo.vorl({"commit", "-m", "second", "--prompt", "-dash and retry", "--agent", "codex"}).code, 0);
  const std::string second = repo.head();
  repo.write("a.txt", "one\ntwo\nthree\n");
  repo.write("b.txt", "b2\n");
  const std::string listing = "\nUsage of ";

  struct Case {
    Args args;
    int code;
    std::string outStarts;  // what standard output begins with
    std::string errStarts;  // what standard error begins with
  };
  const std::vector<Case> cases = {
      // A flag after a positional argument is honoured.
      {{"show", "HEAD", "--json"}, 0, "{\n  \"version\": 1,", ""},
      {{"show", second.substr(0, 7), "--no-diff", "--color=never"}, 0, "commit:    " + second, ""},
      {{"log", "HEAD", "-n", "1", "--json"}, 0, "{\"commit\":\"" + second + "\"", ""},
      {{"search", "retry", "--json"}, 0, "{\"commit\":\"" + second + "\"", ""},
      {{"why", "b.txt", "--rev", "HEAD", "--json"}, 0, "{\"commit\":\"" + second + "\"", ""},
      // An argument the command does not take is a usage error that names it.
      {{"show", "HEAD", "HEAD~1"}, 2, "", "unexpected argument \"HEAD~1\"\nUsage of show:\n"},
      {{"log", "HEAD", "main"}, 2, "", "unexpected argument \"main\"\nUsage of log:\n"},
      {{"search", "x", "HEAD", "more"}, 2, "", "unexpected argument \"more\"\nUsage of search:\n"},
      {{"why", "a.txt", "b.txt"}, 2, "", "unexpected argument \"b.txt\"\nUsage of why:\n"},
      {{"init", "extra", "--remote", "other"}, 2, "", "unexpected argument \"extra\"\nUsage of init:\n"},
      {{"sync", "upstream"}, 2, "", "unexpected argument \"upstream\"\nUsage of sync:\n"},
      {{"carry", "HEAD~1..HEAD", "x..y", "--onto", "HEAD"}, 2, "", "unexpected argument \"x..y\"\nUsage of carry:\n"},
      {{"capture", "t.jsonl"}, 2, "", "unexpected argument \"t.jsonl\"\nUsage of capture:\n"},
      {{"web", "8080"}, 2, "", "unexpected argument \"8080\"\nUsage of web:\n"},
      {{"mcp", "stdio"}, 2, "", "unexpected argument \"stdio\"\nUsage of mcp:\n"},
      // After `--`, arguments that look like flags are arguments.
      {{"search", "--json", "--", "-dash"}, 0, "{\"commit\":\"" + second + "\"", ""},
      {{"log", "-n", "5", "--", "-odd.txt"}, 0, "\xE2\x80\xA2 ", ""},
      {{"show", "--", "--json"}, 1, "", "vorl show: not a revision: \"--json\""},
      {{"init", "--", "--remote"}, 2, "", "unexpected argument \"--remote\"\nUsage of init:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ran r = repo.vorl(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.outStarts)) << r.out;
    if (c.outStarts.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(r.err.starts_with(c.errStarts)) << r.err;
    if (c.errStarts.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(repo.vorl({"log", "-n", "5", "--", "-odd.txt"}).out.find("first"), std::string::npos);

  // commit takes paths, with its flags before or after them: only those
  // paths are committed, and what else is modified stays as it is.
  const Ran c = repo.vorl({"commit", "-m", "only b", "b.txt", "--prompt", "p"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(repo.git({"show", "--format=", "--name-only", "HEAD"}), "b.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M a.txt\n");
  EXPECT_TRUE(repo.note().has_value());
}

// A reader that stops early ends the output, not the program with SIGPIPE.
TEST(E2ECli, ReaderThatStopsEarly) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "first");
  const Ran put = repo.gitRan({"notes", "--ref=refs/notes/sessions", "add", "-F", "-", "HEAD"},
                              {.input = "{\"prompt\": \"" + std::string(1 << 20, 'x') + "\"}"});
  ASSERT_EQ(put.code, 0) << put.err;
  const Ran r = repo.exec("bash", {"-c", "\"$0\" show --no-diff | head -c 1 >/dev/null; echo \"${PIPESTATUS[0]}\"",
                                   vorlBin()});
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vorl::e2e
