/*
 * Tests the git access layer two ways: against real throwaway repositories made by TempRepo, and
 * against crafted strings for the pure parsers failureReason, commitSummaryName and parseLog.
 * Repository tests compare what Repo and Open report with what plain git says through t.git. Tests
 * that change PATH or the locale variables of this process put them back before any assertion,
 * because a failed ASSERT returns at once and would leave the change behind for every later test.
 */
#include "gitutil/git.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_repo.hpp"

namespace vorl::gitutil {
namespace {

using testing::TempRepo;

// rfind starting at position 0 can only match at index 0, so this is a prefix test; an empty
// prefix always matches.
bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

// The runner of a repository at `dir`.
Result<std::string> run(const std::string& dir, const std::vector<std::string>& args) {
  // Builds the Repo by hand rather than through Open, so `dir` needs no repository yet and is used
  // as given, not resolved to a top level; ctx stays null.
  Repo repo;
  repo.Root = dir;
  return repo.run(args);
}

// The top level itself, a nested subdirectory and a path through ".." must all give the same Root.
TEST(GitOpen, FromSubdirectoryGivesTopLevel) {
  TempRepo t;
  std::filesystem::create_directories(t.dir() / "a" / "b");
  for (const std::string& dir : {t.root(), (t.dir() / "a" / "b").string(), t.root() + "/a/../a"}) {
    auto repo = Open(dir);
    ASSERT_TRUE(repo.has_value()) << repo.error().message();
    EXPECT_EQ(repo->Root, t.root()) << dir;
  }
}

// The expected Root keeps its trailing space and tab, so whatever Open strips from git's answer
// must not be general white space.
TEST(GitOpen, DirectoryNameEndingInWhiteSpace) {
  TempRepo t;
  const auto odd = t.base() / "odd \t";
  std::filesystem::create_directories(odd);
  // Open cannot work here yet, so the repository is made through the hand-built runner.
  ASSERT_TRUE(run(odd.string(), {"init", "-q", "-b", "main"}).has_value());
  std::filesystem::create_directories(odd / "sub");
  auto repo = Open((odd / "sub").string());
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  EXPECT_EQ(repo->Root, odd.string());
  // The handle works: git is pointed at the real directory.
  ASSERT_TRUE(run(repo->Root, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q",
                            "--allow-empty", "-m", "x"})
                  .has_value());
  auto head = repo->Resolve("HEAD");
  ASSERT_TRUE(head.has_value()) << head.error().message();
  // 40 characters: Resolve gives a full commit name, not an abbreviation.
  EXPECT_EQ(head->size(), 40u);
}

// The error is three layers deep: Open's prefix, the runner's "git <args>: exit status N: reason",
// and the bare exit status at the bottom.
TEST(GitOpen, OutsideAnyRepositoryWrapsRunnerError) {
  TempRepo t;
  auto outside = t.base() / "outside";
  std::filesystem::create_directories(outside);
  auto repo = Open(outside.string());
  ASSERT_FALSE(repo.has_value());
  const auto& msg = repo.error().message();
  EXPECT_TRUE(startsWith(msg, "not a git repository: git rev-parse --show-toplevel: exit status 128: fatal: ")) << msg;
  // git's standard error ends in a line feed; the message must not.
  EXPECT_NE(msg.back(), '\n');
  // The runner's error and its exit status stay reachable through the wrapping.
  ASSERT_NE(repo.error().cause(), nullptr);
  EXPECT_TRUE(startsWith(repo.error().cause()->message(), "git rev-parse --show-toplevel: exit status 128: "));
  ASSERT_NE(repo.error().cause()->cause(), nullptr);
  EXPECT_EQ(repo.error().cause()->cause()->message(), "exit status 128");
}

// A missing key makes git exit 1 with nothing on standard error, so the reason is empty but the ":
// " before it stays.
TEST(GitRun, ErrorWithEmptyStderrKeepsTrailingSeparator) {
  TempRepo t;
  auto r = run(t.root(), {"config", "--get", "no.such-key"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "git config --get no.such-key: exit status 1: ");
}

TEST(GitRun, OutputReturnedUntrimmed) {
  TempRepo t;
  auto r = run(t.root(), {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(r.has_value());
  // run hands back standard output whole, line feed included, unlike Open and Resolve.
  EXPECT_EQ(*r, t.root() + "\n");
}

TEST(GitRun, GitMissingFromPathIsSaidSo) {
  TempRepo t;
  std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (t.base() / "empty-bin").c_str(), 1);
  auto r = run(t.root(), {"rev-parse", "HEAD"});
  auto repo = Open(t.root());
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "git not found in PATH");
  ASSERT_FALSE(repo.has_value());
  // Open passes ErrGitNotFound through itself, without its "not a git repository" prefix.
  EXPECT_EQ(repo.error().message(), "git not found in PATH");
}

// git runs in the C locale whatever the user's language, so that the
// messages the program reads are the ones it looks for.
TEST(GitRun, MessagesInCLocaleUnderTranslatedLanguage) {
  TempRepo t;
  const std::string sha = t.commit("one");
  // A German user's locale (scripts/setup.sh test generates it): git must
  // really translate under it, or the test proves nothing.
  proc::Options german;
  german.env = {"LANGUAGE=de", "LC_ALL=de_DE.UTF-8"};
  // Asks git directly, outside Repo, whether German messages exist here; if the English text still
  // appears, the test below could not tell a C-locale child from an untranslated one.
  auto probe = proc::run("git", {"-C", t.root(), "notes", "--ref=refs/notes/sessions", "show", sha}, german);
  if (!probe || probe->err.find("no note found") != std::string::npos) {
    const char* why = "git has no German messages here (no de_DE.UTF-8 locale? run scripts/setup.sh test)";
    // CI must not pass without this test.
    if (const char* ci = ::getenv("CI"); ci != nullptr && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << why;
  }
  ::setenv("LANGUAGE", "de", 1);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  auto repo = Open(t.root());
  // The variables are now set in this process, so the git children inherit them unless Repo's
  // options override the locale; ShowNote still recognising the absent note as ErrNoNote shows
  // that git's messages came in English.
  auto note = repo ? repo->ShowNote(sha) : fail("no repo");
  auto resolved = repo ? repo->Resolve("nosuch") : fail("no repo");
  ::unsetenv("LANGUAGE");
  ::unsetenv("LC_ALL");
  ASSERT_FALSE(note.has_value());
  EXPECT_TRUE(note.error().is(ErrNoNote)) << note.error().message();
  ASSERT_FALSE(resolved.has_value());
  // Resolve asks for `--verify <rev>^{commit}`, and git's answer must be the untranslated text.
  EXPECT_EQ(resolved.error().message(), "git rev-parse --verify nosuch^{commit}: exit status 128: fatal: Needed a single revision");
}

// Traced cases: an error line ends the reason, so the lock advice after it is dropped; an error
// line wins over a plain line before it; without error lines, non-hint lines are trimmed (CR too)
// and joined by spaces; only blank standard error lets standard output speak, so a hint-only
// standard error gives "".
TEST(GitRun, FailureReasonOnOneLine) {
  const struct {
    std::string err, out, want;
  } cases[] = {
      {"fatal: bad revision 'x'\n", "", "fatal: bad revision 'x'"},
      {"fatal: Unable to create '/r/.git/index.lock': File exists.\n\nAnother git process seems to be running in "
       "this repository, e.g.\nan editor opened by 'git commit'.\n",
       "", "fatal: Unable to create '/r/.git/index.lock': File exists."},
      {"Overwriting existing notes for object abc\nerror: cannot lock ref 'refs/notes/sessions'\n", "",
       "error: cannot lock ref 'refs/notes/sessions'"},
      {"hook says no\r\n  second line  \nhint: try again\n", "", "hook says no second line"},
      {"", "On branch main\nnothing to commit, working tree clean\n\n", "nothing to commit, working tree clean"},
      {" \n", "blank stderr counts as none\n", "blank stderr counts as none"},
      {"hint: only a hint\n", "stdout counts only without stderr\n", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(failureReason(c.err, c.out), c.want) << c.err << "|" << c.out;
}

// The name is the last word before the first "] " that follows a lowercase hex word: "feature/a]b"
// does not end the bracket, "deadbeef]" after it is ignored, four hex digits suffice, three or
// uppercase do not.
TEST(GitCommit, SummaryName) {
  const struct {
    std::string out, want;
  } cases[] = {
      {"[main 1a2b3c4] subject\n 1 file changed\n", "1a2b3c4"},
      {"[main (root-commit) 1a2b3c4d] Add x\n", "1a2b3c4d"},
      {"[detached HEAD 0123abcd] deadbeef] x\n", "0123abcd"},
      {"[feature/a]b 0aa1] s\n", "0aa1"},
      {"[main 1A2B3C4] upper case is not git's\n", ""},
      {"[main abc] too short\n", ""},
      {"nothing of the kind\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commitSummaryName(c.out), c.want) << c.out;
}

TEST(GitQueries, TrimmedAnswersAndUntrimmedShow) {
  TempRepo t;
  t.commit("first", "a.txt", "one\n");
  t.write("b.txt", "two\n");
  t.write("a.txt", "one\nmore\n");
  t.git({"add", "."});
  t.git({"commit", "-q", "-m", "second subject", "-m", "body"});
  const std::string head = t.git({"rev-parse", "HEAD"});
  auto repo = Open(t.root());
  ASSERT_TRUE(repo.has_value());

  EXPECT_EQ(repo->Resolve("HEAD").value_or("?"), head);
  const auto facts = repo->Facts(head);
  EXPECT_EQ(facts.author, "Test User <test@example.com>");
  // Facts trims each answer: the subject loses its line feed.
  EXPECT_EQ(facts.subject, "second subject");
  // Only the whole text is trimmed: the first file line loses its leading
  // space, the later ones keep it.
  EXPECT_EQ(facts.diffStat,
            "a.txt | 1 +\n"
            " b.txt | 1 +\n"
            " 2 files changed, 2 insertions(+)");

  // What git cannot tell stays empty; an empty commit has no diff stat.
  t.git({"commit", "-q", "--allow-empty", "-m", "nothing"});
  const auto empty = repo->Facts(t.git({"rev-parse", "HEAD"}));
  EXPECT_EQ(empty.author + "|" + empty.subject + "|" + empty.diffStat, "Test User <test@example.com>|nothing|");
  // A commit git cannot find gives three empty fields, not an error.
  const auto unknown = repo->Facts("0000000000000000000000000000000000000000");
  EXPECT_EQ(unknown.author + unknown.subject + unknown.diffStat, "");

  auto show = repo->Show(head);
  ASSERT_TRUE(show.has_value());
  EXPECT_TRUE(startsWith(*show, "commit " + head + "\n"));
  // Show keeps git's output untrimmed, ending in the last diff line's line feed.
  EXPECT_TRUE(show->ends_with("+two\n"));
}

TEST(GitResolve, NamesOfOneCommit) {
  TempRepo t;
  const std::string first = t.commit("first");
  const std::string second = t.commit("second");
  t.git({"tag", "light", first});
  t.git({"tag", "-a", "-m", "annotated", "annot", first});
  t.git({"branch", "side", first});
  auto repo = Open(t.root());
  ASSERT_TRUE(repo.has_value());
  // An abbreviation, a relative name, a lightweight tag, an annotated tag (peeled to its commit by
  // ^{commit}) and a branch all resolve to the full commit name.
  const std::pair<std::string, std::string> cases[] = {
      {"HEAD", second}, {second, second}, {second.substr(0, 7), second}, {"HEAD~1", first},
      {"light", first}, {"annot", first}, {"side", first},
  };
  for (const auto& [rev, want] : cases) {
    auto r = repo->Resolve(rev);
    ASSERT_TRUE(r.has_value()) << rev << ": " << r.error().message();
    EXPECT_EQ(*r, want) << rev;
  }
  auto missing = repo->Resolve("no-such-name");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(startsWith(missing.error().message(), "git rev-parse --verify no-such-name^{commit}: exit status 128: "))
      << missing.error().message();
}

TEST(GitCommit, MakesCommitAndReturnsItsName) {
  TempRepo t;
  t.commit("base", "a.txt", "a\n");
  auto repo = Open(t.root());
  ASSERT_TRUE(repo.has_value());

  // A message beginning with a dash is still the message.
  t.write("b.txt", "b\n");
  t.git({"add", "b.txt"});
  // The message is passed as the value of -m, so a leading dash is not read as an option.
  auto c1 = repo->Commit("-starts with dash", false, false);
  ASSERT_TRUE(c1.has_value()) << c1.error().message();
  EXPECT_EQ(*c1, t.git({"rev-parse", "HEAD"}));
  EXPECT_EQ(t.git({"log", "-1", "--format=%s"}), "-starts with dash");

  // -a takes modified tracked files.
  t.write("a.txt", "changed\n");
  auto c2 = repo->Commit("all", true, false);
  ASSERT_TRUE(c2.has_value()) << c2.error().message();
  EXPECT_EQ(t.git({"status", "--porcelain"}), "");

  // Nothing to commit fails with git's explanation, which git writes to
  // standard output; --allow-empty succeeds.
  auto c3 = repo->Commit("nothing", false, false);
  ASSERT_FALSE(c3.has_value());
  // git writes "nothing to commit" to standard output with standard error empty, so the reason
  // comes from standard output; the command part lists the arguments as passed.
  EXPECT_EQ(c3.error().message(), "git commit -m nothing: exit status 1: nothing to commit, working tree clean");
  EXPECT_EQ(t.git({"rev-parse", "HEAD"}), *c2);
  auto c4 = repo->Commit("empty", false, true);
  ASSERT_TRUE(c4.has_value()) << c4.error().message();
  EXPECT_NE(*c4, *c2);
}

// The name returned is that of the commit this call made, even when a hook
// moves HEAD on before git returns.
TEST(GitCommit, NamesItsOwnCommitWhenAHookCommitsToo) {
  TempRepo t;
  const std::string base = t.commit("base");
  const auto hook = t.dir() / ".git" / "hooks" / "post-commit";
  std::filesystem::create_directories(hook.parent_path());
  // The hook commits once more; the IN variable stops the nested commit's own hook from committing
  // again.
  std::ofstream(hook) << "#!/bin/sh\n[ -n \"$IN\" ] || IN=1 git commit -q --allow-empty -m by-hook\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  auto repo = Open(t.root());
  ASSERT_TRUE(repo.has_value());
  auto sha = repo->Commit("mine", false, true);
  ASSERT_TRUE(sha.has_value()) << sha.error().message();
  // The returned commit is "mine" on top of base while HEAD is already the hook's, so the name
  // cannot come from reading HEAD after git returns.
  EXPECT_EQ(t.git({"log", "-1", "--format=%s", *sha}), "mine");
  EXPECT_EQ(t.git({"rev-parse", *sha + "^"}), base);
  EXPECT_EQ(t.git({"log", "-1", "--format=%s"}), "by-hook");
}

TEST(GitLog, LimitsAndFields) {
  TempRepo t;
  std::vector<std::string> shas;
  for (int i = 0; i < 5; ++i) shas.push_back(t.commit("commit " + std::to_string(i)));
  auto repo = Open(t.root());
  ASSERT_TRUE(repo.has_value());

  // 0 and negative limits mean no limit; a limit beyond the history gives all five commits.
  const std::pair<std::int64_t, std::size_t> cases[] = {{0, 5}, {-5, 5}, {3, 3}, {1, 1}, {100, 5}};
  for (const auto& [limit, want] : cases) {
    auto log = repo->Log(limit);
    ASSERT_TRUE(log.has_value()) << log.error().message();
    EXPECT_EQ(log->size(), want) << "limit " << limit;
  }

  auto log = repo->Log(0);
  ASSERT_TRUE(log.has_value());
  const LogEntry& newest = log->front();
  EXPECT_EQ(newest.SHA, shas.back());
  EXPECT_TRUE(shas.back().starts_with(newest.ShortSHA));
  EXPECT_GE(newest.ShortSHA.size(), 7u);
  EXPECT_EQ(newest.Author, "Test User <test@example.com>");
  // Timestamp is git's strict ISO author date (%aI).
  EXPECT_EQ(newest.Timestamp, t.git({"log", "-1", "--format=%aI"}));
  EXPECT_EQ(newest.Subject, "commit 4");
  EXPECT_EQ(log->back().SHA, shas.front());
}

// A subject holding 0x1F gives its record six fields and it is dropped; one holding 0x1E ends its
// record early with subject "record", and the leftover "sep" piece is a one-field record, also
// dropped, so two entries remain.
TEST(GitLog, SeparatorBytesInSubjects) {
  TempRepo t;
  t.commit("plain");
  t.commit(std::string("unit\x1fsep"));
  t.commit(std::string("record\x1esep"));
  auto repo = Open(t.root());
  ASSERT_TRUE(repo.has_value());
  auto log = repo->Log(0);
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0].Subject, "record");
  EXPECT_EQ((*log)[1].Subject, "plain");
}

TEST(GitLog, EmptyRepositoryFails) {
  TempRepo t;
  auto repo = Open(t.root());
  ASSERT_TRUE(repo.has_value());
  auto log = repo->Log(0);
  ASSERT_FALSE(log.has_value());
  // An unborn HEAD makes the listing fail with git log's error rather than give an empty history.
  EXPECT_TRUE(startsWith(log.error().message(), "git log --format=")) << log.error().message();
}

// Records split on 0x1E and fields on 0x1F; only five-field records are kept; line feeds are
// stripped from a record's ends but spaces and carriage returns stay; empty pieces are skipped,
// and a last record without a separator still counts.
TEST(ParseLog, CraftedOutputs) {
  const auto entry = [](std::string sha, std::string shortSha, std::string author, std::string time,
                        std::string subject) {
    LogEntry e;
    e.SHA = std::move(sha);
    e.ShortSHA = std::move(shortSha);
    e.Author = std::move(author);
    e.Timestamp = std::move(time);
    e.Subject = std::move(subject);
    return e;
  };
  const LogEntry a = entry("A", "a", "N <e>", "T", "S");
  const LogEntry b = entry("B", "b", "M <f>", "U", "");
  struct Case {
    std::string name;
    std::string out;
    std::vector<LogEntry> want;
  };
  // clang-format off
  const Case cases[] = {
      {"empty", "", {}},
      {"only line feeds", "\n\n\n", {}},
      {"one record", "A\x1f" "a\x1fN <e>\x1fT\x1fS\x1e\n", {a}},
      {"two records, empty subject", "A\x1f" "a\x1fN <e>\x1fT\x1fS\x1e\nB\x1f" "b\x1fM <f>\x1fU\x1f\x1e\n", {a, b}},
      {"no record separator at all", "A\x1f" "a\x1fN <e>\x1fT\x1fS", {a}},
      {"six fields skipped", "A\x1f" "a\x1fN <e>\x1fT\x1fS\x1fX\x1e\nB\x1f" "b\x1fM <f>\x1fU\x1f\x1e\n", {b}},
      {"four fields skipped", "A\x1f" "a\x1fN <e>\x1fT\x1e\n", {}},
      {"carriage returns kept", "A\x1f" "a\x1fN <e>\x1fT\x1fS\r\x1e\n", {entry("A", "a", "N <e>", "T", "S\r")}},
      {"only line feeds stripped from ends", " A\x1f" "a\x1fN <e>\x1fT\x1fS \x1e", {entry(" A", "a", "N <e>", "T", "S ")}},
      {"empty pieces between separators", "\x1e\x1e\n\x1e" "A\x1f" "a\x1fN <e>\x1fT\x1fS\x1e", {a}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(parseLog(c.out), c.want) << c.name;
}

}  // namespace
}  // namespace vorl::gitutil
