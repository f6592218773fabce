// Many runs of vorl at once, as several coding agents run it: in one
// repository, across worktrees of one repository, and beside plain git
// writing notes. No run loses another's note, and every success message
// names the commit that got the note.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace vorl::e2e {
namespace {

const std::string kRef = "--ref=refs/notes/sessions";

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Runs `work(i)` for i in [0, n) on n threads at once and waits for all.
template <class F>
void together(std::size_t n, F work) {
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (std::size_t i = 0; i < n; ++i) threads.emplace_back([&work, i] { work(i); });
  for (auto& t : threads) t.join();
}

std::vector<std::string> emptyCommits(const TempRepo& repo, std::size_t n) {
  std::vector<std::string> shas;
  for (std::size_t i = 0; i < n; ++i) {
    repo.git({"commit", "-q", "--allow-empty", "-m", "c" + std::to_string(i)});
    shas.push_back(repo.head());
  }
  return shas;
}

const std::string kTranscript =
    R"({"type":"user","promptSource":"typed","message":{"role":"user","content":"why"},"uuid":"u1"})"
    "\n";

TEST(E2EConcurrency, CapturesOntoManyCommitsAtOnce) {
  for (std::size_t n : {8u, 32u}) {
    TempRepo repo;
    repo.write("t.jsonl", kTranscript);
    const auto shas = emptyCommits(repo, n);
    std::vector<Ran> runs(n);
    together(n, [&](std::size_t i) {
      runs[i] = repo.vorl({"capture", "--commit", shas[i], "--transcript", "t.jsonl"}, {.timeoutMs = 120000});
    });
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(runs[i].code, 0) << n << "/" << i << ": " << runs[i].err;
      EXPECT_EQ(runs[i].out, "captured session (1 prompts) onto " + shas[i].substr(0, 12) + "\n");
      auto note = repo.note(shas[i]);
      ASSERT_TRUE(note.has_value()) << n << "/" << i << " lost";
      EXPECT_NE(note->find("\"commit_sha\": \"" + shas[i] + "\""), std::string::npos) << *note;
    }
    // One notes commit per write, and no private refs left behind.
    EXPECT_EQ(trimmed(repo.git({"rev-list", "--count", "refs/notes/sessions"})), std::to_string(n));
    EXPECT_EQ(trimmed(repo.git({"for-each-ref", "--format=%(refname)", "refs/notes/"})), "refs/notes/sessions");
  }
}

// Each worktree has its own HEAD; the notes ref and the lock are shared.
TEST(E2EConcurrency, CommitsAcrossWorktreesAtOnce) {
  for (std::size_t n : {8u, 32u}) {
    TempRepo repo;
    repo.commitFile("a.txt", "a\n", "base");
    std::vector<std::string> trees;
    for (std::size_t i = 0; i < n; ++i) {
      trees.push_back(repo.path("../wt" + std::to_string(i)));
      repo.git({"worktree", "add", "-q", "-b", "b" + std::to_string(i), trees.back()});
    }
    std::vector<Ran> runs(n);
    together(n, [&](std::size_t i) {
      const std::string tag = std::to_string(i);
      runs[i] = repo.vorl({"commit", "--allow-empty", "-m", "m" + tag, "--prompt", "p" + tag},
                          {.cwd = trees[i], .timeoutMs = 120000});
    });
    for (std::size_t i = 0; i < n; ++i) {
      const std::string tag = std::to_string(i);
      const std::string sha = trimmed(repo.git({"rev-parse", "b" + tag}));
      EXPECT_EQ(runs[i].code, 0) << n << "/" << i << ": " << runs[i].err;
      EXPECT_EQ(runs[i].out, "recorded session for " + sha.substr(0, 12) + "\n");
      EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%s", sha})), "m" + tag);
      auto note = repo.note(sha);
      ASSERT_TRUE(note.has_value()) << n << "/" << i << " lost";
      EXPECT_NE(note->find("\"prompt\": \"p" + tag + "\""), std::string::npos) << *note;
    }
  }
}

// Two git commits at once in one worktree share git's message file, and
// one can commit the other's message; runs of vorl take turns, so each
// commits its own message and reports that commit.
TEST(E2EConcurrency, CommitsInOneWorktreeAtOnce) {
  TempRepo repo;
  repo.commitFile("a.txt", "a\n", "base");
  const std::size_t n = 8;
  std::vector<Ran> runs(n);
  together(n, [&](std::size_t i) {
    const std::string tag = std::to_string(i);
    runs[i] = repo.vorl({"commit", "--allow-empty", "-m", "m" + tag, "--prompt", "p" + tag}, {.timeoutMs = 120000});
  });
  for (std::size_t i = 0; i < n; ++i) {
    const std::string tag = std::to_string(i);
    ASSERT_EQ(runs[i].code, 0) << runs[i].err;
    const std::string mine = trimmed(repo.gitRan({"log", "--format=%H", "--grep=^m" + tag + "$", "HEAD"}).out);
    ASSERT_EQ(mine.size(), 40u) << runs[i].out;
    EXPECT_EQ(runs[i].out, "recorded session for " + mine.substr(0, 12) + "\n");
    auto note = repo.note(mine);
    ASSERT_TRUE(note.has_value());
    EXPECT_NE(note->find("\"prompt\": \"p" + tag + "\""), std::string::npos) << *note;
  }
  EXPECT_EQ(repo.commitCount(), static_cast<int>(n) + 1);
}

// Plain `git notes add` replaces the notes ref without looking at what it
// replaces, so it may drop a note of vorl's; vorl never drops one of its.
TEST(E2EConcurrency, PlainGitWritersBeside) {
  TempRepo repo;
  repo.write("t.jsonl", kTranscript);
  const auto shas = emptyCommits(repo, 24);
  std::vector<Ran> runs(16);
  std::thread plain([&] {
    for (std::size_t i = 16; i < shas.size(); ++i) {
      for (int tries = 0; tries < 50; ++tries) {
        if (repo.gitRan({"notes", kRef, "add", "-f", "-m", "plain" + std::to_string(i), shas[i]}).code == 0) break;
      }
    }
  });
  together(16, [&](std::size_t i) {
    runs[i] = repo.vorl({"capture", "--commit", shas[i], "--transcript", "t.jsonl"}, {.timeoutMs = 120000});
  });
  plain.join();
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(runs[i].code, 0) << runs[i].err;
  for (std::size_t i = 16; i < shas.size(); ++i) {
    EXPECT_EQ(repo.note(shas[i]).value_or("<none>"), "plain" + std::to_string(i) + "\n") << i;
  }
}

}  // namespace
}  // namespace vorl::e2e
