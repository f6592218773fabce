#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gitutil/git.hpp"
#include "gitutil/test_repo.hpp"

namespace vorl::gitutil {
namespace {

using testing::TempRepo;

bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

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

TEST(Notes, FailuresKeepGitStderrUntrimmed) {
  TempRepo t;
  t.commit("one");
  Repo repo = open(t);

  auto shown = repo.ShowNote("no-such-name");
  ASSERT_FALSE(shown.has_value());
  EXPECT_FALSE(shown.error().is(ErrNoNote));
  const auto& smsg = shown.error().message();
  EXPECT_TRUE(starts_with(smsg, "git notes show: exit status 128: fatal: ")) << smsg;
  EXPECT_TRUE(smsg.ends_with("\n")) << smsg;
  ASSERT_NE(shown.error().cause(), nullptr);
  EXPECT_EQ(shown.error().cause()->message(), "exit status 128");

  auto added = repo.AddNote("no-such-name", "x");
  ASSERT_FALSE(added.has_value());
  const auto& amsg = added.error().message();
  EXPECT_TRUE(starts_with(amsg, "git notes add: exit status 128: ")) << amsg;
  EXPECT_TRUE(amsg.ends_with("\n")) << amsg;
}

TEST(Notes, GitMissingFromPath) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);
  std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (t.base() / "empty-bin").c_str(), 1);
  auto added = repo.AddNote(sha, "x");
  auto shown = repo.ShowNote(sha);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(added.has_value());
  ASSERT_FALSE(shown.has_value());
  EXPECT_FALSE(shown.error().is(ErrNoNote));
  for (const Error* e : {&added.error(), &shown.error()}) {
    ASSERT_NE(e->cause(), nullptr);
    EXPECT_TRUE(e->message().ends_with(e->cause()->message() + ": ")) << e->message();
  }
  EXPECT_TRUE(starts_with(added.error().message(), "git notes add: "));
  EXPECT_TRUE(starts_with(shown.error().message(), "git notes show: "));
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

std::string fetch_specs(const TempRepo& t, const std::string& remote) {
  proc::Options opts;
  auto r = proc::run("git", {"-C", t.root(), "config", "--get-all", "remote." + remote + ".fetch"}, opts);
  return r ? r->out : "";
}

TEST(ConfigureNotes, WritesSettingsAndOneRefspec) {
  TempRepo t;
  t.commit("one");
  t.git({"remote", "add", "origin", "https://example.invalid/x.git"});
  Repo repo = open(t);
  ASSERT_TRUE(repo.ConfigureNotes("origin"));
  ASSERT_TRUE(repo.ConfigureNotes("origin"));
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewriteRef"}), "refs/notes/sessions");
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewrite.amend"}), "true");
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewrite.rebase"}), "true");
  EXPECT_EQ(fetch_specs(t, "origin"),
            "+refs/heads/*:refs/remotes/origin/*\n+refs/notes/sessions:refs/notes/sessions\n");
}

TEST(ConfigureNotes, RefspecChecks) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;  // fetch refspecs before
    std::string want;                   // fetch refspecs after
  };
  const Case cases[] = {
      {"no fetch refspec at all", {}, "+refs/notes/sessions:refs/notes/sessions\n"},
      {"refspec inside a longer one",
       {"x+refs/notes/sessions:refs/notes/sessions-old"},
       "x+refs/notes/sessions:refs/notes/sessions-old\n"},
      {"unforced variant is different", {"refs/notes/sessions:refs/notes/sessions"},
       "refs/notes/sessions:refs/notes/sessions\n+refs/notes/sessions:refs/notes/sessions\n"},
  };
  for (const auto& c : cases) {
    TempRepo t;
    t.git({"config", "remote.up.url", "/nowhere"});
    for (const auto& spec : c.existing) t.git({"config", "--add", "remote.up.fetch", spec});
    Repo repo = open(t);
    auto r = repo.ConfigureNotes("up");
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(fetch_specs(t, "up"), c.want) << c.name;
  }
}

TEST(ConfigureNotes, UnknownRemoteNameStillWritesKey) {
  TempRepo t;
  Repo repo = open(t);
  ASSERT_TRUE(repo.ConfigureNotes("nosuch"));
  EXPECT_EQ(fetch_specs(t, "nosuch"), "+refs/notes/sessions:refs/notes/sessions\n");
  // A name git refuses as part of a key comes back as the runner's error.
  auto bad = repo.ConfigureNotes("a\nb");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(starts_with(bad.error().message(),
                          "git config --add remote.a\nb.fetch +refs/notes/sessions:refs/notes/sessions: exit status "))
      << bad.error().message();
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
  EXPECT_TRUE(starts_with(r.error().message(), "git config notes.rewriteRef refs/notes/sessions: exit status "))
      << r.error().message();
  EXPECT_EQ(fetch_specs(t, "origin"), "");
  auto amend = proc::run("git", {"-C", t.root(), "config", "notes.rewrite.amend"});
  ASSERT_TRUE(amend.has_value());
  EXPECT_EQ(amend->exit_code, 1) << "later settings must not be written";
}

}  // namespace
}  // namespace vorl::gitutil
