#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"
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
            "git rev-parse --verify no-such-name^{commit}: exit status 128: fatal: Needed a single revision");

  // A lock that stays held is waited for a bounded time, then named with
  // its path and git's advice, on one line.
  const auto lock = t.dir() / ".git" / "refs" / "notes" / "sessions.lock";
  ASSERT_TRUE(repo.AddNote(sha, "first"));
  std::ofstream(lock) << "";
  const auto start = std::chrono::steady_clock::now();
  added = repo.AddNote(sha, "second");
  const auto waited = std::chrono::steady_clock::now() - start;
  std::filesystem::remove(lock);
  ASSERT_FALSE(added.has_value());
  const auto& msg = added.error().message();
  EXPECT_TRUE(startsWith(msg, "git update-ref: exit status 128: fatal: ")) << msg;
  EXPECT_NE(msg.find(lock.string() + "': File exists."), std::string::npos) << msg;
  EXPECT_NE(msg.find("remove the file manually to continue."), std::string::npos) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
  EXPECT_GE(waited, std::chrono::milliseconds(kRefLockWaitMs));
  EXPECT_EQ(repo.ShowNote(sha).value_or(""), "first\n");
}

// A note is stored byte for byte: line ends, blank lines and trailing
// white space as given (git's own clean-up would strip them); only a final
// line feed is added, where git adds one too.
TEST(Notes, StoredByteForByte) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);
  const std::pair<std::string, std::string> cases[] = {
      {"{\r\n  \"prompt\": \"crlf\"\r\n}\r\n", "{\r\n  \"prompt\": \"crlf\"\r\n}\r\n"},
      {"\n\nblank lines around  \n\n\n", "\n\nblank lines around  \n\n\n"},
      {"# not a comment\n", "# not a comment\n"},
      {"no final line feed", "no final line feed\n"},
  };
  for (const auto& [given, stored] : cases) {
    ASSERT_TRUE(repo.AddNote(sha, given));
    EXPECT_EQ(t.git({"cat-file", "blob", "refs/notes/sessions:" + sha}) + "\n",
              stored.substr(0, stored.find_last_not_of('\n') + 1) + "\n")
        << given;
    EXPECT_EQ(repo.ShowNote(sha).value_or("<none>"), stored) << given;
  }
  // Writing the same bytes again changes nothing.
  const std::string before = t.git({"rev-parse", "refs/notes/sessions"});
  ASSERT_TRUE(repo.AddNote(sha, "no final line feed\n"));
  EXPECT_EQ(t.git({"rev-parse", "refs/notes/sessions"}), before);
}

// A notes tree with fan-out folders keeps them, and a note git wrote at
// any depth is found and replaced.
TEST(Notes, KeepsTheTreesFanOut) {
  TempRepo t;
  std::vector<std::string> shas;
  const std::string tree = t.git({"mktree"}, "");
  std::string stream = "commit refs/notes/sessions\ncommitter T <t@example.com> 0 +0000\ndata 1\nx\n";
  for (int i = 0; i < 300; ++i) {
    shas.push_back(t.git({"commit-tree", "-m", "c" + std::to_string(i), tree}));
    stream += "N inline " + shas.back() + "\ndata 3\nold\n";
  }
  t.git({"fast-import", "--quiet"}, stream);
  ASSERT_EQ(t.git({"ls-tree", "--name-only", "refs/notes/sessions"}).find(shas[0]), std::string::npos);
  Repo repo = open(t);
  ASSERT_TRUE(
      repo.UpdateNote(shas[7], [](const std::optional<std::string>& note) -> Result<std::optional<std::string>> {
        EXPECT_EQ(note.value_or("<none>"), "old");
        return std::optional<std::string>("new");
      }));
  EXPECT_EQ(repo.ShowNote(shas[7]).value_or("<none>"), "new\n");
  EXPECT_EQ(t.git({"ls-tree", "-r", "--name-only", "refs/notes/sessions"}).find(shas[7]), std::string::npos)
      << "the note stays below its fan-out folder";
  EXPECT_EQ(t.git({"notes", "--ref=refs/notes/sessions", "list"}).size(), 300u * 82 - 1);
}

// gc's pack-refs holds packed-refs.lock for a while: a write waits it out.
TEST(Notes, WaitsOutAHeldPackedRefsLock) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);
  ASSERT_TRUE(repo.AddNote(sha, "first"));
  t.git({"pack-refs", "--all"});
  const auto lock = t.dir() / ".git" / "packed-refs.lock";
  std::ofstream(lock) << "";
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::filesystem::remove(lock);
  });
  auto added = repo.AddNote(sha, "second");
  release.join();
  ASSERT_TRUE(added.has_value()) << added.error().message();
  EXPECT_EQ(repo.ShowNote(sha).value_or("<none>"), "second\n");
}

// Refs that killed runs left behind, loose or packed, go with the next
// write; those of a process that still runs stay.
TEST(Notes, LeftoversOfKilledRunsGo) {
  TempRepo t;
  const std::string sha = t.commit("one");
  Repo repo = open(t);
  // The pid of a process that has ended.
  auto ended = proc::run("sh", {"-c", "echo $$"}, {});
  ASSERT_TRUE(ended.has_value());
  const std::string dead(text::trimSpace(ended->out));
  const std::string live = "1";  // init runs as long as the system does
  const std::vector<std::string> leftovers = {
      "refs/vorl/scratch/sync-" + dead + "-123-1",
      "refs/vorl/scratch/notes-" + dead + "-456-2",
      "refs/notes/sessions-add-" + dead + "-789-1",
  };
  const std::string kept = "refs/notes/sessions-add-" + live + "-1-1";
  for (const auto& ref : leftovers) t.git({"update-ref", ref, sha});
  t.git({"pack-refs", "--all"});
  t.git({"update-ref", "refs/vorl/scratch/sync-" + dead + "-999-3", sha});  // loose
  t.git({"update-ref", kept, sha});
  ASSERT_TRUE(repo.AddNote(sha, "note"));
  EXPECT_EQ(t.git({"for-each-ref", "--format=%(refname)", "refs/vorl/", "refs/notes/"}),
            "refs/notes/sessions\n" + kept);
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

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kProgram = "/opt/vorl it's/bin/vorl";

// git's own note copying goes (it drops notes written meanwhile); the hook
// that copies them safely comes, and running again changes nothing.
TEST(ConfigureNotes, WritesTheHookAndOneRefspec) {
  TempRepo t;
  t.commit("one");
  t.git({"remote", "add", "origin", "https://example.invalid/x.git"});
  t.git({"config", "--add", "notes.rewriteRef", "refs/notes/commits"});
  t.git({"config", "--add", "notes.rewriteRef", "refs/notes/sessions"});
  Repo repo = open(t);
  for (int run = 0; run < 2; ++run) {
    auto setup = repo.ConfigureNotes("origin", kProgram);
    ASSERT_TRUE(setup.has_value()) << setup.error().message();
    EXPECT_TRUE(setup->remoteExists);
    EXPECT_TRUE(setup->fixed.empty());
    EXPECT_EQ(setup->refspec, kTracking);
    EXPECT_EQ(setup->hookPath, (t.dir() / ".git" / "hooks" / "post-rewrite").string());
    EXPECT_EQ(setup->chainedHook, "");
  }
  EXPECT_EQ(t.git({"config", "--get-all", "notes.rewriteRef"}), "refs/notes/commits");
  EXPECT_EQ(readFile(t.dir() / ".git" / "hooks" / "post-rewrite"), postRewriteHook(kProgram, ""));
  EXPECT_EQ(fetchSpecs(t, "origin"), "+refs/heads/*:refs/remotes/origin/*\n" + kTracking + "\n");
}

// The hook goes where core.hooksPath says; a hook of the user's keeps
// running, after ours, and stays chained when init runs again.
TEST(ConfigureNotes, ChainsTheUsersHookWhereHooksLive) {
  TempRepo t;
  t.commit("one");
  t.git({"config", "core.hooksPath", "team-hooks"});
  t.write("team-hooks/post-rewrite", "#!/bin/sh\necho \"theirs $1: $(cat)\" >> \"$(git rev-parse --git-dir)/seen\"\n");
  std::filesystem::permissions(t.dir() / "team-hooks" / "post-rewrite", std::filesystem::perms::owner_all);
  Repo repo = open(t);
  const std::string chained = (t.dir() / "team-hooks" / "post-rewrite.vorl-chained").string();
  for (int run = 0; run < 2; ++run) {
    auto setup = repo.ConfigureNotes("origin", "/bin/true");
    ASSERT_TRUE(setup.has_value()) << setup.error().message();
    EXPECT_EQ(setup->chainedHook, chained);
  }
  EXPECT_EQ(readFile(t.dir() / "team-hooks" / "post-rewrite"), postRewriteHook("/bin/true", chained));
  // An amend runs both: ours (here a program that does nothing), then theirs
  // with git's arguments and input.
  t.git({"commit", "--amend", "-q", "-m", "one again"});
  const std::string seen = readFile(t.dir() / ".git" / "seen");
  EXPECT_TRUE(seen.starts_with("theirs amend: ")) << seen;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;
}

// Every forced refspec of any remote whose destination is the notes ref or
// a pattern covering it: an exact one goes (in either form, as earlier
// versions wrote it), a pattern stays with the notes ref kept out of it;
// nothing else changes.
TEST(ConfigureNotes, RefspecChecks) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;  // fetch refspecs of "up" before
    std::string want;                   // fetch refspecs after
    std::size_t fixed;
  };
  const std::string up = "+refs/notes/sessions*:refs/vorl/remotes/up/sessions*";
  const Case cases[] = {
      {"no fetch refspec at all", {}, up + "\n", 0},
      {"the old forced refspec",
       {"+refs/heads/*:refs/remotes/up/*", "+refs/notes/sessions:refs/notes/sessions"},
       "+refs/heads/*:refs/remotes/up/*\n" + up + "\n",
       1},
      {"its unforced form, twice",
       {"refs/notes/sessions:refs/notes/sessions", "+refs/notes/sessions:refs/notes/sessions"},
       up + "\n",
       2},
      {"a longer refspec stays",
       {"x+refs/notes/sessions:refs/notes/sessions-old"},
       "x+refs/notes/sessions:refs/notes/sessions-old\n" + up + "\n",
       0},
      {"the generic notes pattern",
       {"+refs/notes/*:refs/notes/*"},
       "+refs/notes/*:refs/notes/*\n^refs/notes/sessions\n" + up + "\n",
       1},
      {"a mirror, from another name",
       {"+refs/*:refs/*", "+refs/theirs/*:refs/notes/*"},
       "+refs/*:refs/*\n+refs/theirs/*:refs/notes/*\n^refs/notes/sessions\n^refs/theirs/sessions\n" + up + "\n",
       2},
      {"a pattern that only fast-forwards, or covers other refs, stays",
       {"refs/notes/*:refs/notes/*", "+refs/notes/*:refs/notes/up/*"},
       "refs/notes/*:refs/notes/*\n+refs/notes/*:refs/notes/up/*\n" + up + "\n",
       0},
      {"a pattern already kept off the notes",
       {"+refs/notes/*:refs/notes/*", "^refs/notes/s*"},
       "+refs/notes/*:refs/notes/*\n^refs/notes/s*\n" + up + "\n",
       0},
      {"already there", {up}, up + "\n", 0},
  };
  for (const auto& c : cases) {
    TempRepo t;
    t.git({"config", "remote.up.url", "/nowhere"});
    for (const auto& spec : c.existing) t.git({"config", "--add", "remote.up.fetch", spec});
    Repo repo = open(t);
    auto r = repo.ConfigureNotes("up", kProgram);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(fetchSpecs(t, "up"), c.want) << c.name;
    EXPECT_EQ(r->fixed.size(), c.fixed) << c.name;
    EXPECT_TRUE(r->elsewhere.empty()) << c.name;
    auto again = repo.OverwritingRefspecs();
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_TRUE(again->empty()) << c.name;
  }
}

// Read from git's own config listing: an empty source is the remote's HEAD,
// a pattern names the source ref that fills the notes ref.
TEST(ConfigureNotes, OverwritingRefspecsFromTheListing) {
  using namespace std::string_literals;
  const std::string listing =
      "local\0file:.git/config\0remote.origin.fetch\n :refs/notes/sessions\0"
      "global\0file:/home/u/.gitconfig\0remote.a.b.fetch\n+refs/x/*:refs/notes/*\0"
      "local\0file:.git/config\0remote.origin.fetch\nrefs/heads/*:refs/remotes/origin/*\0"s;
  const auto found = overwritingRefspecs(listing);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].remote, "origin");
  EXPECT_EQ(found[0].source, "HEAD");
  EXPECT_FALSE(found[0].pattern);
  EXPECT_EQ(found[1].remote, "a.b");
  EXPECT_EQ(found[1].file, "/home/u/.gitconfig");
  EXPECT_EQ(found[1].source, "refs/x/sessions");
  EXPECT_TRUE(found[1].pattern);
}

// A refspec in the user's own configuration is not init's to change: it is
// reported with its file, for every remote, and init goes on.
TEST(ConfigureNotes, RefspecsElsewhereAreReported) {
  TempRepo t;
  t.git({"config", "remote.origin.url", "/nowhere"});
  t.git({"config", "remote.team.url", "/nowhere"});
  t.git({"config", "--global", "--add", "remote.origin.fetch", "+refs/notes/sessions:refs/notes/sessions"});
  t.git({"config", "--global", "--add", "remote.team.fetch", "+refs/notes/*:refs/notes/*"});
  Repo repo = open(t);
  auto r = repo.ConfigureNotes("origin", kProgram);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const std::string global = (t.base() / "home" / ".gitconfig").string();
  ASSERT_EQ(r->elsewhere.size(), 2u);
  EXPECT_EQ(r->elsewhere[0].remote, "origin");
  EXPECT_EQ(r->elsewhere[0].file, global);
  EXPECT_EQ(r->elsewhere[0].scope, "global");
  EXPECT_FALSE(r->elsewhere[0].pattern);
  EXPECT_EQ(r->elsewhere[1].remote, "team");
  EXPECT_EQ(r->elsewhere[1].source, "refs/notes/sessions");
  EXPECT_TRUE(r->elsewhere[1].pattern);
  EXPECT_TRUE(r->fixed.empty());
  EXPECT_EQ(t.git({"config", "--global", "--get-all", "remote.origin.fetch"}),
            "+refs/notes/sessions:refs/notes/sessions");
  EXPECT_EQ(repo.OverwritingRefspecs().value_or(std::vector<OverwritingRefspec>{}).size(), 2u);
}

// Without the remote, no fetch refspec is written: it alone would make git
// count the remote as existing, and adding the remote later would fail.
TEST(ConfigureNotes, MissingRemoteGetsNoRefspecUntilItExists) {
  TempRepo t;
  Repo repo = open(t);
  for (const std::string name : {"origin", "a\nb"}) {
    auto r = repo.ConfigureNotes(name, kProgram);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_FALSE(r->remoteExists) << name;
  }
  EXPECT_EQ(fetchSpecs(t, "origin"), "");
  t.git({"remote", "add", "origin", "https://example.invalid/x.git"});
  auto again = repo.ConfigureNotes("origin", kProgram);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->remoteExists);
  EXPECT_EQ(fetchSpecs(t, "origin"), "+refs/heads/*:refs/remotes/origin/*\n" + kTracking + "\n");
}

TEST(ConfigureNotes, FirstSettingFailureStopsEverything) {
  TempRepo t;
  t.git({"config", "remote.origin.url", "/nowhere"});
  t.git({"config", "notes.rewriteRef", "refs/notes/sessions"});
  Repo repo = open(t);
  // A held lock on the configuration file makes every write fail.
  const auto lock = t.dir() / ".git" / "config.lock";
  std::ofstream(lock) << "";
  auto r = repo.ConfigureNotes("origin", kProgram);
  std::filesystem::remove(lock);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(startsWith(r.error().message(), "git config: exit status ")) << r.error().message();
  EXPECT_EQ(fetchSpecs(t, "origin"), "");
  EXPECT_FALSE(std::filesystem::exists(t.dir() / ".git" / "hooks" / "post-rewrite"));
}

}  // namespace
}  // namespace vorl::gitutil
