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

const std::string kUsage =
    "vorl \xE2\x80\x94 record the why behind commits as git-native sessions\n"
    "\n"
    "Usage:\n"
    "  vorl commit   Commit staged changes and attach a session note (prompt, reasoning, tests, feedback)\n"
    "  vorl capture  Attach a session to an existing commit from a Claude Code transcript (wire as a hook)\n"
    "  vorl log      List commits and whether they carry a session\n"
    "  vorl show     Show a commit's session note alongside its diff\n"
    "  vorl init     Configure this repo so session notes survive amend/rebase and fetch from a remote\n"
    "  vorl web      Serve a local web viewer for sessions\n"
    "\n"
    "Run \"vorl <command> -h\" for command-specific flags.\n";

TEST(E2ECli, Dispatch) {
  ASSERT_EQ(kUsage.size(), 604u);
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
      {{"--help", "commit"}, 0, kUsage, ""},
      {{"-help"}, 2, "", "vorl: unknown command \"-help\"\n\n" + kUsage},
      {{"Log"}, 2, "", "vorl: unknown command \"Log\"\n\n" + kUsage},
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
