#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gitutil/git.hpp"
#include "support/test_repo.hpp"

namespace vorl::gitutil {
namespace {

using testing::TempRepo;

bool startsWith(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

Repo open(const TempRepo& t) {
  auto r = Open(t.root());
  EXPECT_TRUE(r.has_value());
  return r.value_or(Repo{});
}

TEST(Notes, AddReplacesAndShowReturnsGitBytes) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);

  ASSERT_TRUE(repo.AddNote(sha, "{\n  \"prompt\": \"first\"\n}"));
  ASSERT_TRUE(repo.AddNote(sha, "{\n  \"prompt\": \"second\"\n}"));
  auto note = repo.ShowNote(sha);
  ASSERT_TRUE(note.has_value()) << note.error().message();
  // git ends the note with a line feed when printing it; it is kept.
  EXPECT_EQ(*note, "{\n  \"prompt\": \"second\"\n}\n");
  // The note lives under the sessions ref, not the default notes ref.
  EXPECT_EQ(t.git({"notes", "--ref=refs/notes/sessions", "list"}).substr(41), sha);
  EXPECT_EQ(t.git({"notes", "list"}), "");

  // Any name git resolves to the commit reaches the note.
  for (const std::string& rev : {std::string("HEAD"), std::string("main"), sha.substr(0, 8)}) {
    auto r = repo.ShowNote(rev);
    ASSERT_TRUE(r.has_value()) << rev;
    EXPECT_EQ(*r, *note) << rev;
  }
}

TEST(Notes, ContentBytesPassedThrough) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);
  std::string content = "bad utf8 \xff\xfe, tab\tand \"quotes\" ";
  content += std::string(300000, 'x');  // more than one pipe buffer
  ASSERT_TRUE(repo.AddNote(sha, content));
  auto note = repo.ShowNote(sha);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(*note, content + "\n");
}

TEST(Notes, MissingNoteIsErrNoNoteItself) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);
  auto r = repo.ShowNote(sha);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrNoNote));
  EXPECT_EQ(r.error().cause(), nullptr) << "returned bare, not wrapped";
  EXPECT_EQ(r.error().message(), "gitutil: no session note for commit");
  EXPECT_TRUE(Error::wrap("vorl: ", r.error()).is(ErrNoNote));
}

TEST(Notes, FailuresEndOnGitsMessageOnOneLine) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);

  auto shown = repo.ShowNote("no-such-name");
  ASSERT_FALSE(shown.has_value());
  EXPECT_FALSE(shown.error().is(ErrNoNote));
  EXPECT_EQ(shown.error().message(),
            "git notes show: exit status 128: fatal: failed to resolve 'no-such-name' as a valid ref.");
  ASSERT_NE(shown.error().cause(), nullptr);
  EXPECT_EQ(shown.error().cause()->message(), "exit status 128");

  auto added = repo.AddNote("no-such-name", "x");
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().message(),
            "git notes add: exit status 128: fatal: failed to resolve 'no-such-name' as a valid ref.");

  // git explains a held lock over several lines; the error keeps the first.
  const auto lock = t.dir() / ".git" / "refs" / "notes" / "sessions.lock";
  ASSERT_TRUE(repo.AddNote(sha, "first"));
  std::ofstream(lock) << "";
  added = repo.AddNote(sha, "second");
  std::filesystem::remove(lock);
  ASSERT_FALSE(added.has_value());
  const auto& msg = added.error().message();
  EXPECT_TRUE(startsWith(msg, "git notes add: exit status 128: fatal: ")) << msg;
  EXPECT_NE(msg.find("sessions.lock"), std::string::npos) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
  EXPECT_EQ(repo.ShowNote(sha).value_or(""), "first\n");
}

TEST(Notes, GitMissingFromPath) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);
  std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (t.base() / "empty-bin").c_str(), 1);
  auto added = repo.AddNote(sha, "x");
  auto shown = repo.ShowNote(sha);
  auto opened = Open(t.root());
  auto head = repo.Resolve("HEAD");
  ::setenv("PATH", saved.c_str(), 1);
  for (const Error* e : {&added.error(), &shown.error(), &opened.error(), &head.error()}) {
    EXPECT_EQ(e->message(), "git not found in PATH");
    EXPECT_TRUE(e->is(ErrGitNotFound));
  }
}

// Writers at once, in threads and in plain git beside them: every note that
// any of them stored is there afterwards, and the notes ref has one commit
// per write, as git itself makes them.
TEST(Notes, ConcurrentWritersLoseNothing) {
  TempRepo t;
  std::vector<std::string> shas;
  for (int i = 0; i < 24; ++i) shas.push_back(t.commit("c" + std::to_string(i)));
  Repo repo = open(t);

  std::vector<std::thread> threads;
  std::vector<std::string> failures(16);
  for (std::size_t i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      auto r = repo.AddNote(shas[i], "note " + std::to_string(i));
      if (!r) failures[i] = r.error().message();
    });
  }
  // A plain git writer does not check what it replaces; it can drop a note
  // of ours but must never lose its own because of us.
  std::thread plain([&] {
    for (std::size_t i = 16; i < shas.size(); ++i) {
      for (int tries = 0; tries < 50; ++tries) {
        auto r = proc::run("git", {"-C", t.root(), "notes", "--ref=refs/notes/sessions", "add", "-f", "-m",
                                   "plain " + std::to_string(i), shas[i]});
        if (r && r->ok()) break;
      }
    }
  });
  for (auto& th : threads) th.join();
  plain.join();

  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(failures[i], "") << i;
  for (std::size_t i = 16; i < shas.size(); ++i) {
    EXPECT_EQ(repo.ShowNote(shas[i]).value_or("<none>"), "plain " + std::to_string(i) + "\n") << i;
  }
  int ours = 0;
  for (std::size_t i = 0; i < 16; ++i) ours += repo.ShowNote(shas[i]).has_value() ? 1 : 0;
  EXPECT_GT(ours, 0);
  // No private refs are left behind.
  EXPECT_EQ(t.git({"for-each-ref", "--format=%(refname)", "refs/notes/"}), "refs/notes/sessions");
}

TEST(Notes, WritesWithoutPlainWritersKeepEveryNoteAndOneCommitEach) {
  TempRepo t;
  std::vector<std::string> shas;
  for (int i = 0; i < 12; ++i) shas.push_back(t.commit("c" + std::to_string(i)));
  Repo repo = open(t);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < shas.size(); ++i) {
    threads.emplace_back([&, i] { EXPECT_TRUE(repo.AddNote(shas[i], "n" + std::to_string(i))); });
  }
  for (auto& th : threads) th.join();
  for (std::size_t i = 0; i < shas.size(); ++i) {
    EXPECT_EQ(repo.ShowNote(shas[i]).value_or("<none>"), "n" + std::to_string(i) + "\n") << i;
  }
  EXPECT_EQ(t.git({"rev-list", "--count", "refs/notes/sessions"}), "12");
  EXPECT_EQ(t.git({"log", "-1", "--format=%B", "refs/notes/sessions"}), "Notes added by 'git notes add'");
}

// Writers in every worktree take turns on one lock, in the git directory
// that the worktrees share.
TEST(Notes, WorktreesShareTheWriteLock) {
  TempRepo t;
  const std::string sha = t.commit("one");
  const std::string other = t.base().string() + "/worktree";
  t.git({"worktree", "add", "-q", "--detach", other});
  auto mainRepo = Open(t.root());
  auto linked = Open(other);
  ASSERT_TRUE(mainRepo && linked);
  ASSERT_TRUE(linked->AddNote(sha, "from the worktree"));
  EXPECT_EQ(mainRepo->ShowNote(sha).value_or("<none>"), "from the worktree\n");
  EXPECT_TRUE(std::filesystem::exists(t.root() + "/.git/vorl-notes.lock"));
}

TEST(Notes, ConcurrentLookups) {
  TempRepo t;
  std::vector<std::string> shas;
  for (int i = 0; i < 4; ++i) shas.push_back(t.commit("c" + std::to_string(i)));
  Repo repo = open(t);
  ASSERT_TRUE(repo.AddNote(shas[0], "zero"));
  ASSERT_TRUE(repo.AddNote(shas[2], "two"));
  std::vector<std::string> got(shas.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < shas.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = repo.ShowNote(shas[i]);
      got[i] = r ? *r : (r.error().is(ErrNoNote) ? "<none>" : r.error().message());
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(got, (std::vector<std::string>{"zero\n", "<none>", "two\n", "<none>"}));
}

std::string fetchSpecs(const TempRepo& t, const std::string& remote) {
  proc::Options opts;
  auto r = proc::run("git", {"-C", t.root(), "config", "--get-all", "remote." + remote + ".fetch"}, opts);
  return r ? r->out : "";
}

const std::string kTracking = "+refs/notes/sessions*:refs/vorl/remotes/origin/sessions*";

TEST(ConfigureNotes, WritesSettingsAndOneRefspec) {
  TempRepo t;
  t.commit("one");
  t.git({"remote", "add", "origin", "https://example.invalid/x.git"});
  Repo repo = open(t);
  for (int run = 0; run < 2; ++run) {
    auto setup = repo.ConfigureNotes("origin");
    ASSERT_TRUE(setup.has_value()) << setup.error().message();
    EXPECT_TRUE(setup->remoteExists);
    EXPECT_FALSE(setup->removedForced);
    EXPECT_EQ(setup->refspec, kTracking);
  }
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewriteRef"}), "refs/notes/sessions");
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewrite.amend"}), "true");
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewrite.rebase"}), "true");
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewriteMode"}), "concatenate");
  EXPECT_EQ(fetchSpecs(t, "origin"), "+refs/heads/*:refs/remotes/origin/*\n" + kTracking + "\n");
}

// The refspec earlier versions added replaced the local notes on every
// fetch: it goes, in either form, and nothing else does.
TEST(ConfigureNotes, RefspecChecks) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;  // fetch refspecs before
    std::string want;                   // fetch refspecs after
    bool removed;
  };
  const std::string up = "+refs/notes/sessions*:refs/vorl/remotes/up/sessions*";
  const Case cases[] = {
      {"no fetch refspec at all", {}, up + "\n", false},
      {"the old forced refspec",
       {"+refs/heads/*:refs/remotes/up/*", "+refs/notes/sessions:refs/notes/sessions"},
       "+refs/heads/*:refs/remotes/up/*\n" + up + "\n",
       true},
      {"its unforced form, twice",
       {"refs/notes/sessions:refs/notes/sessions", "+refs/notes/sessions:refs/notes/sessions"},
       up + "\n",
       true},
      {"a longer refspec stays",
       {"x+refs/notes/sessions:refs/notes/sessions-old"},
       "x+refs/notes/sessions:refs/notes/sessions-old\n" + up + "\n",
       false},
      {"already there", {up}, up + "\n", false},
  };
  for (const auto& c : cases) {
    TempRepo t;
    t.git({"config", "remote.up.url", "/nowhere"});
    for (const auto& spec : c.existing) t.git({"config", "--add", "remote.up.fetch", spec});
    Repo repo = open(t);
    auto r = repo.ConfigureNotes("up");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(fetchSpecs(t, "up"), c.want) << c.name;
    EXPECT_EQ(r->removedForced, c.removed) << c.name;
  }
}

// Without the remote, no fetch refspec is written: it alone would make git
// count the remote as existing, and adding the remote later would fail.
TEST(ConfigureNotes, MissingRemoteGetsNoRefspecUntilItExists) {
  TempRepo t;
  Repo repo = open(t);
  for (const std::string name : {"origin", "a\nb"}) {
    auto r = repo.ConfigureNotes(name);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_FALSE(r->remoteExists) << name;
  }
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewriteRef"}), "refs/notes/sessions");
  EXPECT_EQ(fetchSpecs(t, "origin"), "");
  t.git({"remote", "add", "origin", "https://example.invalid/x.git"});
  auto again = repo.ConfigureNotes("origin");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->remoteExists);
  EXPECT_EQ(fetchSpecs(t, "origin"), "+refs/heads/*:refs/remotes/origin/*\n" + kTracking + "\n");
}

TEST(ConfigureNotes, FirstSettingFailureStopsEverything) {
  TempRepo t;
  t.git({"config", "remote.origin.url", "/nowhere"});
  Repo repo = open(t);
  // A held lock on the configuration file makes every write fail.
  const auto lock = t.dir() / ".git" / "config.lock";
  std::ofstream(lock) << "";
  auto r = repo.ConfigureNotes("origin");
  std::filesystem::remove(lock);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(startsWith(r.error().message(), "git config notes.rewriteRef refs/notes/sessions: exit status "))
      << r.error().message();
  EXPECT_EQ(fetchSpecs(t, "origin"), "");
  auto amend = proc::run("git", {"-C", t.root(), "config", "notes.rewrite.amend"});
  ASSERT_TRUE(amend.has_value());
  EXPECT_EQ(amend->exitCode, 1) << "later settings must not be written";
}

}  // namespace
}  // namespace vorl::gitutil
