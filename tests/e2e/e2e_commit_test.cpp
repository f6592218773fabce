// vorl commit against real git: the stored note, dry runs, every outcome
// with its exit code and message, and that a made commit is never lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.hpp"

namespace vorl::e2e {
namespace {

using Args = std::vector<std::string>;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// git's own error text for a directory outside any repository.
std::string notARepoMessage(const TempDir& dir, const std::string& path) {
  Ran r = dir.exec("git", {"-C", path, "rev-parse", "--show-toplevel"});
  std::string e = r.err;
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return "not a git repository: git rev-parse --show-toplevel: exit status 128: " + e;
}

// The user's own hooks speak to the user: a pre-commit hook's report
// reaches standard error line by line, as the hook wrote it, whether it
// refuses the commit or lets it through.
TEST(E2ECommit, HookOutputReachesTheUser) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "first");
  const std::string base = repo.head();
  const std::string hook = repo.path(".git/hooks/pre-commit");
  std::filesystem::create_directories(repo.path(".git/hooks"));
  repo.write(".git/hooks/pre-commit",
             "#!/bin/sh\necho 'lint: a.txt:1: trailing space' >&2\necho 'lint: a.txt:2: tab' >&2\n"
             "[ -e .git/lint-ok ] || exit 1\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  repo.write("a.txt", "b\n");

  Ran r = repo.vorl({"commit", "-a", "-m", "m", "--prompt", "p"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "lint: a.txt:1: trailing space\nlint: a.txt:2: tab\n"
            "vorl commit: git commit -m m -a: exit status 1\n");
  EXPECT_EQ(repo.head(), base);

  repo.write(".git/lint-ok", "");
  r = repo.vorl({"commit", "-a", "-m", "m", "--prompt", "p"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "lint: a.txt:1: trailing space\nlint: a.txt:2: tab\n");
  EXPECT_EQ(r.out, "recorded session for " + repo.head().substr(0, 12) + "\n");
}

// Paths given to commit are committed alone, from wherever the user stands;
// git refuses a path it does not know, in its own words.
TEST(E2ECommit, OnlyTheGivenPaths) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "first");
  repo.commitFile("sub/b.txt", "b\n", "second");
  repo.write("a.txt", "a2\n");
  repo.write("sub/b.txt", "b2\n");
  repo.git({"add", "a.txt"});  // staged, and not asked for: left staged

  Ran r = repo.vorl({"commit", "-m", "b only", "--prompt", "p", "b.txt"}, {.cwd = repo.path("sub")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(repo.git({"show", "--format=", "--name-only", "HEAD"}), "sub/b.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "M  a.txt\n");

  const std::string base = repo.head();
  r = repo.vorl({"commit", "-m", "m", "--prompt", "p", "--", "nope.txt"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "error: pathspec 'nope.txt' did not match any file(s) known to git\n"
            "vorl commit: git commit -m m -- nope.txt: exit status 1\n");
  EXPECT_EQ(repo.head(), base);
}

TEST(E2ECommit, DryRunWorkedExample) {
  TempRepo repo;
  const Ran r = repo.vorl({"commit", "--dry-run", "-m", "Add retry", "--prompt", "Retry failed requests", "--now", "1"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"\",\n"
            "  \"message\": \"Add retry\",\n"
            "  \"prompt\": \"Retry failed requests\",\n"
            "  \"author\": \"\",\n"
            "  \"timestamp\": \"1970-01-01T00:00:01Z\"\n"
            "}\n");
  EXPECT_EQ(repo.commitCount(), 0);
  EXPECT_EQ(repo.gitRan({"for-each-ref", "refs/notes/"}).out, "");
}

TEST(E2ECommit, DryRunKeepsTextsAsGiven) {
  TempRepo repo;
  repo.write("p.txt", "  lead and crlf\r\n\n\n");
  const Ran r = repo.vorl({"commit", "--dry-run", "-m", "  spaced  ", "--prompt", "", "--prompt-file", "p.txt",
                           "--agent", " human ", "--feedback", "why <b>\n", "--now", "253402300799"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"\",\n"
            "  \"message\": \"  spaced  \",\n"
            "  \"prompt\": \"  lead and crlf\\r\",\n"
            "  \"feedback\": \"why \\u003cb\\u003e\",\n"
            "  \"agent\": \" human \",\n"
            "  \"author\": \"\",\n"
            "  \"timestamp\": \"9999-12-31T23:59:59Z\"\n"
            "}\n");
}

// Without a positive --now the clock is read in the local zone.
TEST(E2ECommit, DryRunUsesLocalClockForZeroOrNegativeNow) {
  TempRepo repo;
  for (const std::string now : {"0", "-5"}) {
    const Ran r = repo.vorl({"commit", "--dry-run", "-m", "m", "--prompt", "p", "--now", now},
                            {.env = {"TZ=XST-05:30"}});
    EXPECT_EQ(r.code, 0) << r.err;
    const auto at = r.out.find("\"timestamp\": \"");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string ts = r.out.substr(at + 14, r.out.find('"', at + 14) - (at + 14));
    EXPECT_GE(ts.substr(0, 4), "2024") << ts;
    EXPECT_EQ(ts.substr(ts.size() - 6), "+05:30") << ts;
  }
}

TEST(E2ECommit, RecordsNoteOnRealCommit) {
  TempRepo repo;
  repo.write("a.txt", "hello\n");
  repo.git({"add", "a.txt"});
  repo.write("notes/prompt.txt", "  why <b>\r\n\n\n");
  // Invalid UTF-8, control characters, NUL, markup, U+2028, DEL, escapes.
  repo.write("notes/reasoning.txt",
             std::string("\xff\x01\x1b<&>\xe2\x80\xa8 \xc3\xa9\x7f\t\"q\"\\") + std::string(1, '\0') + "\n");
  repo.write("notes/tests.txt", "ok 1\n\nok 2\n");

  const Ran r = repo.vorl({"commit", "-m", "Add a", "--prompt-file", "notes/prompt.txt", "--reasoning-file",
                           "notes/reasoning.txt", "--tests-file", "notes/tests.txt", "--feedback", "lgtm", "--agent",
                           "claude-code", "--now", "1700000000"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string sha = repo.head();
  ASSERT_EQ(sha.size(), 40u);
  EXPECT_EQ(r.out, "recorded session for " + sha.substr(0, 12) + "\n");
  EXPECT_EQ(repo.git({"log", "-1", "--format=%B"}), "Add a\n\n");

  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"commit_sha\": \"" + sha + "\",\n"
      "  \"message\": \"Add a\",\n"
      "  \"prompt\": \"  why \\u003cb\\u003e\\r\",\n"
      "  \"reasoning\": \"\\ufffd\\u0001\\u001b\\u003c\\u0026\\u003e\\u2028 \xc3\xa9\x7f\\t\\\"q\\\"\\\\\\u0000\",\n"
      "  \"test_output\": \"ok 1\\n\\nok 2\",\n"
      "  \"feedback\": \"lgtm\",\n"
      "  \"agent\": \"claude-code\",\n"
      "  \"author\": \"Test User \\u003ctest@example.com\\u003e\",\n"
      "  \"timestamp\": \"2023-11-14T22:13:20Z\",\n"
      "  \"diff_stat\": \"a.txt | 1 +\\n 1 file changed, 1 insertion(+)\"\n"
      "}";
  // git ends the stored note with a line feed of its own.
  EXPECT_EQ(repo.note("HEAD"), expected + "\n");
}

// git's colour settings never reach a note: with colour forced on, the
// stored diff stat is plain text.
TEST(E2ECommit, DiffStatWithoutColourWhateverGitIsTold) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "First");
  repo.git({"config", "color.ui", "always"});
  repo.git({"config", "color.diff", "always"});
  repo.write("a.txt", "a\nb\n");
  repo.git({"add", "a.txt"});
  const Ran r = repo.vorl({"commit", "-m", "Second", "--prompt", "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string note = repo.note().value_or("");
  EXPECT_NE(note.find(R"("diff_stat": "a.txt | 1 +)"), std::string::npos) << note;
  EXPECT_EQ(note.find("\\u001b"), std::string::npos) << note;
  const Ran shown = repo.vorl({"show"});
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
}

TEST(E2ECommit, PassesAllAndAllowEmptyToGit) {
  TempRepo repo;
  const std::string first = repo.commitFile("a.txt", "one\n", "first");
  repo.write("a.txt", "two\n");

  Ran r = repo.vorl({"commit", "-a", "-m", "-starts with dash", "--prompt", "p", "--now", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(repo.head(), first);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "-starts with dash\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");

  r = repo.vorl({"commit", "--allow-empty", "-m", "empty", "--prompt", "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(repo.commitCount(), 3);
  const auto note = repo.note("HEAD");
  ASSERT_TRUE(note.has_value());
  // An empty commit has no diff summary, so the key is left out.
  EXPECT_EQ(note->find("diff_stat"), std::string::npos) << *note;
  EXPECT_NE(note->find("\"author\": \"Test User \\u003ctest@example.com\\u003e\""), std::string::npos) << *note;
}

// Every refusal before the commit: exact message, exit code, and nothing
// committed or noted.
TEST(E2ECommit, RefusalsLeaveRepositoryUntouched) {
  TempRepo repo;
  const std::string base = repo.commitFile("a.txt", "one\n", "first");
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  repo.write("blank.txt", " \t\r\n\xe3\x80\x80\n");
  repo.write("p.txt", "from file\n");
  std::filesystem::create_directories(repo.path("adir"));
  TempDir outside;

  struct Case {
    Args args;
    int code;
    std::string err;
  };
  const std::string promptMsg = "vorl commit: a prompt is required (use --prompt or --prompt-file)\n";
  const std::string both = "vorl commit: provide only one of the inline value or its file\n";
  const std::vector<Case> cases = {
      {{"commit", "--prompt", "x"}, 2, "vorl commit: -m is required\n"},
      {{"commit", "-m", "", "--prompt", "x", "--prompt-file", "p.txt"}, 2, "vorl commit: -m is required\n"},
      {{"commit", "-m", "m"}, 2, promptMsg},
      {{"commit", "-m", "m", "--prompt", " \t\n "}, 2, promptMsg},
      {{"commit", "-m", "m", "--prompt-file", "blank.txt"}, 2, promptMsg},
      {{"commit", "-m", "m", "extra.txt"}, 2, promptMsg},
      // The prompt is judged before the other inputs are read.
      {{"commit", "-m", "m", "--feedback", "f", "--feedback-file", "p.txt"}, 2, promptMsg},
      {{"commit", "-m", "m", "--prompt", "x", "--prompt-file", "p.txt"}, 1, both},
      {{"commit", "-m", "m", "--prompt", "x", "--feedback", "f", "--feedback-file", "p.txt"}, 1, both},
      {{"commit", "-m", "m", "--prompt-file", "missing.txt"},
       1,
       "vorl commit: open missing.txt: No such file or directory\n"},
      {{"commit", "-m", "m", "--prompt", "x", "--feedback-file", "nope/f.txt"},
       1,
       "vorl commit: open nope/f.txt: No such file or directory\n"},
      {{"commit", "-m", "m", "--prompt", "x", "--reasoning-file", "adir"},
       1,
       "vorl commit: read adir: Is a directory\n"},
      {{"commit", "-m", "m", "--prompt", "x", "--tests-file", repo.path("gone")},
       1,
       "vorl commit: open " + repo.path("gone") + ": No such file or directory\n"},
      {{"commit", "-m", "m", "--prompt", "x", "--repo", outside.root()},
       1,
       "vorl commit: " + notARepoMessage(outside, outside.root()) + "\n"},
      {{"commit", "--dry-run", "-m", "m", "--prompt", "x", "--repo", outside.root()},
       1,
       "vorl commit: " + notARepoMessage(outside, outside.root()) + "\n"},
      // git's own message reaches the user as git wrote it, and vorl's line
      // does not repeat it.
      {{"commit", "-m", "   ", "--prompt", "x"},
       1,
       "Aborting commit due to empty commit message.\nvorl commit: git commit -m    : exit status 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Ran r = repo.vorl(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(repo.head(), base);
    EXPECT_EQ(repo.gitRan({"for-each-ref", "refs/notes/"}).out, "");
  }

  // Nothing staged: git refuses, and says why on its standard output only;
  // that line is the reason.
  repo.git({"reset", "-q"});
  const Ran r = repo.vorl({"commit", "-m", "m", "--prompt", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "vorl commit: git commit -m m: exit status 1: no changes added to commit (use \"git add\" and/or \"git "
            "commit -a\")\n");
  EXPECT_EQ(repo.head(), base);
}

// A post-commit hook that commits moves HEAD on before git returns: the
// note still goes on this run's commit, and the message names it.
TEST(E2ECommit, NoteGoesOnOwnCommitWhenAHookCommits) {
  TempRepo repo;
  repo.commitFile("a.txt", "one\n", "first");
  repo.write(".git/hooks/post-commit", "#!/bin/sh\n[ -n \"$IN\" ] || IN=1 git commit -q --allow-empty -m by-hook\n");
  std::filesystem::permissions(repo.path(".git/hooks/post-commit"), std::filesystem::perms::owner_all);

  const Ran r = repo.vorl({"commit", "--allow-empty", "-m", "mine", "--prompt", "my why"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string mine = repo.git({"rev-parse", "HEAD~1"}).substr(0, 40);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s", mine}), "mine\n");
  EXPECT_EQ(r.out, "recorded session for " + mine.substr(0, 12) + "\n");
  ASSERT_TRUE(repo.note(mine).has_value());
  EXPECT_NE(repo.note(mine)->find("\"prompt\": \"my why\""), std::string::npos);
  EXPECT_FALSE(repo.note("HEAD").has_value()) << "the hook's commit got the note";
}

// When the commit is made but cannot be named afterwards, nothing is
// attached and the message says that the commit exists.
TEST(E2ECommit, CommitMadeButNotIdentified) {
  TempRepo repo;
  const std::string base = repo.commitFile("a.txt", "one\n", "first");
  std::string realGit = repo.exec("sh", {"-c", "command -v git"}).out;
  while (!realGit.empty() && realGit.back() == '\n') realGit.pop_back();
  const std::string bin = repo.path("../bin");
  // Naming the new commit is killed, as an out-of-memory kill would.
  repo.write("../bin/git", "#!/bin/sh\n"
                           "case \" $* \" in *\" rev-parse --verify \"*) kill -9 $$;; esac\n"
                           "exec " + realGit + " \"$@\"\n");
  std::filesystem::permissions(bin + "/git", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const Ran r = repo.vorl({"commit", "--allow-empty", "-m", "made", "--prompt", "p"},
                          {.env = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  const std::string made = repo.head();
  ASSERT_NE(made, base);
  EXPECT_EQ(r.err, "vorl commit: a commit was made but could not be identified: git rev-parse --verify " +
                       made.substr(0, 7) +
                       "^{commit}: signal: killed: ; no session note attached (find the commit with git log, then "
                       "attach one with vorl capture --commit)\n");
  EXPECT_FALSE(repo.note("HEAD").has_value());
}

TEST(E2ECommit, HelpAndFlagErrorsExitTwo) {
  TempRepo repo;
  Ran r = repo.vorl({"commit", "-am", "msg"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(startsWith(r.err, "flag provided but not defined: -am\nUsage of commit:\n  -a\tstage all")) << r.err;
  r = repo.vorl({"commit", "--now", "1.5", "-m", "m", "--prompt", "p"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(startsWith(r.err, "invalid value \"1.5\" for flag -now: parse error\nUsage of commit:\n")) << r.err;
  EXPECT_EQ(repo.commitCount(), 0);
}

// The commit is made before the note is attached; when attaching fails the
// commit stays and the message names it in full so the note can be retried.
TEST(E2ECommit, NoteFailureKeepsCommitAndNamesIt) {
  TempRepo repo;
  const std::string base = repo.commitFile("a.txt", "one\n", "first");
  // A ref below refs/notes/sessions keeps git from creating the notes ref.
  repo.git({"update-ref", "refs/notes/sessions/x", base});
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});

  const Ran r = repo.vorl({"commit", "-m", "second", "--prompt", "p", "--now", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  const std::string sha = repo.head();
  ASSERT_NE(sha, base);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "second\n");
  const std::string prefix =
      "vorl commit: committed " + sha + " but failed to attach session note: git update-ref: exit status ";
  EXPECT_TRUE(startsWith(r.err, prefix)) << r.err;
  EXPECT_NE(r.err.find("refs/notes/sessions"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\n');
}

// A timestamp past the year 9999 cannot be encoded: a dry run fails before
// anything happens; a real run keeps its commit, without a note.
TEST(E2ECommit, TimestampBeyondYear9999) {
  TempRepo repo;
  const std::string base = repo.commitFile("a.txt", "one\n", "first");
  const std::string tooLate = "253402300800";  // 10000-01-01T00:00:00Z

  Ran r = repo.vorl({"commit", "--dry-run", "--allow-empty", "-m", "m", "--prompt", "p", "--now", tooLate});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(startsWith(r.err, "vorl commit: ")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(repo.head(), base);

  const std::string dryRunErr = r.err;
  r = repo.vorl({"commit", "--allow-empty", "-m", "late", "--prompt", "p", "--now", tooLate});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, dryRunErr);
  EXPECT_NE(repo.head(), base);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "late\n");
  EXPECT_FALSE(repo.note("HEAD").has_value());

  r = repo.vorl({"commit", "--dry-run", "-m", "m", "--prompt", "p", "--now", "9223372036854775807"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(startsWith(r.err, "vorl commit: ")) << r.err;
}

// Running inside a subdirectory and with --repo pointing into the tree both
// find the same repository.
TEST(E2ECommit, RepoFlagAndSubdirectory) {
  TempRepo repo;
  repo.write("sub/dir/f.txt", "x\n");
  repo.git({"add", "."});
  Ran r = repo.vorl({"commit", "-m", "from sub", "--prompt", "p"}, {.cwd = repo.path("sub/dir")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(repo.note("HEAD").has_value());

  TempDir elsewhere;
  r = elsewhere.vorl({"commit", "--allow-empty", "-m", "via flag", "--prompt", "p", "--repo", repo.path("sub")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "via flag\n");
  EXPECT_TRUE(repo.note("HEAD").has_value());
}

// Secrets in what is given for the note are redacted before it is shown or
// stored; the commit itself is git's and stays as given.
TEST(E2ECommit, SecretsAreRedacted) {
  TempRepo repo;
  const std::string key = "sk-ant-api03-" + std::string(60, 'k') + std::string(33, '9') + "AA";
  const std::string pem = "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE" + std::string(56, 'b') + "\n-----END EC PRIVATE KEY-----";
  repo.write("reasoning.txt", "used " + key + "\n");
  repo.write("tests.txt", pem + "\nok\n");
  const Args args = {"commit", "--dry-run", "-m", "m", "--prompt", "rotate " + key, "--reasoning-file", "reasoning.txt",
                     "--tests-file", "tests.txt", "--now", "1"};
  Ran r = repo.vorl(args);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "vorl commit: redacted 3 secrets (anthropic-key, private-key) from the session note\n");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"version\": 1,\n"
            "  \"commit_sha\": \"\",\n"
            "  \"message\": \"m\",\n"
            "  \"prompt\": \"rotate [REDACTED:anthropic-key]\",\n"
            "  \"reasoning\": \"used [REDACTED:anthropic-key]\",\n"
            "  \"test_output\": \"[REDACTED:private-key]\\nok\",\n"
            "  \"author\": \"\",\n"
            "  \"timestamp\": \"1970-01-01T00:00:01Z\"\n"
            "}\n");

  Args real(args.begin() + 2, args.end());
  real.insert(real.begin(), {"commit", "--allow-empty"});
  Ran stored = repo.vorl(real);
  EXPECT_EQ(stored.code, 0) << stored.err;
  EXPECT_EQ(stored.err, "vorl commit: redacted 3 secrets (anthropic-key, private-key) from the session note\n");
  EXPECT_EQ(repo.note().value_or("").find(key), std::string::npos);

  repo.git({"config", "vorl.redact", "false"});
  Ran off = repo.vorl(args);
  EXPECT_EQ(off.err, "");
  EXPECT_NE(off.out.find(key), std::string::npos);
}

}  // namespace
}  // namespace vorl::e2e
