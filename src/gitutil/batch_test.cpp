#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gitutil/git.hpp"
#include "support/note_cases.hpp"

namespace vorl::gitutil {
namespace {

using testing::GitCounter;
using testing::TempRepo;

// A sink that gathers the notes a lookup streams, checking that each comes
// whole and that one ends before the next begins.
NoteSink collect(std::map<std::size_t, std::string>& bodies) {
  auto open = std::make_shared<std::optional<std::size_t>>();
  return [&bodies, open](std::size_t i, std::string_view piece, bool last) {
    if (!*open) {
      EXPECT_FALSE(bodies.contains(i)) << "note " << i << " streamed twice";
    } else {
      EXPECT_EQ(**open, i) << "note " << i << " began before note " << **open << " ended";
    }
    *open = i;
    bodies[i] += piece;
    if (last) open->reset();
  };
}

std::vector<std::string> history(const TempRepo& t) {
  auto r = Open(t.root());
  EXPECT_TRUE(r.has_value());
  auto entries = r->Log(0);
  EXPECT_TRUE(entries.has_value());
  std::vector<std::string> shas;
  for (const auto& e : *entries) shas.push_back(e.SHA);
  return shas;
}

// Whatever the batched lookup claims to be certain of is what ShowNote
// says, byte for byte; only what it leaves open may differ.
class NoteStatesOn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(NoteStatesOn, CertainAnswersAgreeWithShowNote) {
  TempRepo t;
  testing::noteCases()[GetParam()].build(t);
  const Repo repo = *Open(t.root());
  const auto shas = history(t);
  std::vector<Result<std::string>> shown;
  for (const auto& sha : shas) shown.push_back(repo.ShowNote(sha));
  for (const bool read : {false, true}) {
    std::map<std::size_t, std::string> bodies;
    NoteSink sink;
    if (read) sink = collect(bodies);
    auto states = repo.NoteStates(shas, sink);
    if (!states) continue;  // nothing certain: every commit is asked on its own
    ASSERT_EQ(states->size(), shas.size());
    for (std::size_t i = 0; i < shas.size(); ++i) {
      const auto& note = shown[i];
      switch ((*states)[i]) {
        case NoteState::Absent:
          EXPECT_FALSE(note.has_value()) << i;
          if (!note) {
            EXPECT_TRUE(note.error().is(ErrNoNote)) << note.error().message();
          }
          EXPECT_FALSE(bodies.contains(i));
          break;
        case NoteState::Present:
          ASSERT_TRUE(note.has_value()) << i << ": " << note.error().message();
          if (read) {
            EXPECT_EQ(bodies[i], *note) << i;
          }
          break;
        case NoteState::Unknown:
          EXPECT_FALSE(bodies.contains(i));
          break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NoteCases, NoteStatesOn, ::testing::ValuesIn(testing::noteCaseIndexes()),
                         testing::noteCaseName);

TEST(NoteStates, WhatIsLeftOpen) {
  struct Want {
    const char* name;
    bool fails;
    std::vector<NoteState> states;  // newest first, when it does not fail
  };
  const Want wants[] = {
      {"no notes ref", false, {NoteState::Absent, NoteState::Absent, NoteState::Absent}},
      {"notes ref names a blob", true, {}},
      {"notes ref names the notes tree itself", false, {NoteState::Absent, NoteState::Present, NoteState::Absent}},
      {"a note's object is missing", false,
       {NoteState::Absent, NoteState::Present, NoteState::Unknown, NoteState::Present}},
      {"a note's object is a tree", false, {NoteState::Absent, NoteState::Unknown, NoteState::Absent}},
      {"notes holding NUL, 0x1E, 0x1F and batch-like lines", false,
       {NoteState::Present, NoteState::Present, NoteState::Present, NoteState::Present}},
  };
  const auto cases = testing::noteCases();
  {
    // The fan-out case really is fanned out: notes sit in two-digit folders.
    TempRepo t;
    std::find_if(cases.begin(), cases.end(), [](const auto& x) { return x.name == std::string("many notes, fanned out"); })
        ->build(t);
    EXPECT_TRUE(t.git({"ls-tree", "refs/notes/sessions"}).starts_with("040000 tree "));
  }
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const auto& x) { return x.name == std::string(w.name); });
    ASSERT_NE(c, cases.end());
    TempRepo t;
    c->build(t);
    auto states = Open(t.root())->NoteStates(history(t));
    EXPECT_EQ(!states.has_value(), w.fails);
    if (states) {
      EXPECT_EQ(*states, w.states);
    }
  }
}

// The notes tree is read directly only where it is laid out as git writes
// it (one run for the tree and the note objects); any other layout is left
// to `git notes list` and one more run, whose answers the tests above compare.
TEST(NoteStates, ReadsTheNotesTreeOnlyWhenItsLayoutIsPlain) {
  const std::pair<const char*, std::size_t> wants[] = {
      {"notes on some commits", 1},
      {"many notes, fanned out", 1},
      {"files beside fanned-out notes", 1},
      {"a repository with SHA-256 object names", 1},
      {"no notes ref", 1},
      {"no notes ref, and a branch named like it", 1},
      {"notes ref names the notes tree itself", 3},
      {"a note named in capitals", 3},
      {"names in capitals in fanned-out notes", 3},
      {"notes both at the root and in folders, one object noted twice", 3},
      {"folders two deep", 3},
      {"a two-digit name that is not a folder, and other files", 3},
  };
  const auto cases = testing::noteCases();
  for (const auto& [name, runs] : wants) {
    SCOPED_TRACE(name);
    const auto c = std::find_if(cases.begin(), cases.end(), [&](const auto& x) { return x.name == std::string(name); });
    ASSERT_NE(c, cases.end());
    TempRepo t;
    c->build(t);
    const auto shas = history(t);
    const Repo repo = *Open(t.root());
    GitCounter count(t.base() / "counter");
    ASSERT_TRUE(repo.NoteStates(shas).has_value());
    EXPECT_EQ(count.runs(), runs);
  }
}

TEST(NoteStates, LargeNotesStreamWhole) {
  TempRepo t;
  const auto c1 = t.commit("one");
  const auto c2 = t.commit("two");
  const std::string big = std::string(3 << 20, 'b') + "\n";  // many pipe buffers
  testing::putNote(t, c1, big);
  testing::putNote(t, c2, "small");
  std::map<std::size_t, std::string> got;
  std::size_t pieces = 0;
  const NoteSink gather = collect(got);
  auto states = Open(t.root())->NoteStates({c2, c1}, [&](std::size_t i, std::string_view piece, bool last) {
    pieces += i == 1 && !last ? 1 : 0;
    gather(i, piece, last);
  });
  ASSERT_TRUE(states.has_value()) << states.error().message();
  EXPECT_EQ(got[0], "small\n");
  EXPECT_EQ(got[1], big);
  EXPECT_GT(pieces, 1u);  // handed on as it arrives, not gathered first
}

// The lookup costs one git run however long the listing is, with or without
// notes among the listed commits.
TEST(NoteStates, FixedNumberOfGitRuns) {
  TempRepo t;
  const auto shas = [&] {
    testing::importHistory(t, 120, [](int i) { return i > 100 && i % 2 == 0 ? testing::sessionJSON("\"p\"") : ""; });
    return history(t);
  }();
  const Repo repo = *Open(t.root());
  GitCounter count(t.base() / "counter");
  struct Case {
    std::size_t from, to;
    std::size_t runs;
  } cases[] = {{0, 5, 1}, {0, 120, 1}, {30, 120, 1}};
  for (const auto& c : cases) {
    for (const bool read : {false, true}) {
      count.reset();
      const std::vector<std::string> part(shas.begin() + c.from, shas.begin() + c.to);
      NoteSink sink;
      if (read) sink = [](std::size_t, std::string_view, bool) {};
      ASSERT_TRUE(repo.NoteStates(part, sink).has_value());
      EXPECT_EQ(count.runs(), c.runs) << c.from << ".." << c.to << (read ? " with bodies" : "");
    }
  }
}

// When the history cannot be listed, the listing with notes fails with the
// history's own error, and the lookup's git run, started beside it, is
// stopped and reaped.
TEST(LogWithNotes, AFailedHistoryGivesItsErrorAndLeavesNoChild) {
  const auto noChildLeft = [] {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
  };
  const std::pair<const char*, std::function<void(const TempRepo&)>> cases[] = {
      {"no commit yet", [](const TempRepo&) {}},
      {"the branch names a missing commit",
       [](const TempRepo& t) {
         t.commit("one");
         std::ofstream(std::filesystem::path(t.root()) / ".git" / t.git({"symbolic-ref", "HEAD"}))
             << std::string(40, 'e') << "\n";
       }},
  };
  for (const auto& [name, build] : cases) {
    SCOPED_TRACE(name);
    TempRepo t;
    build(t);
    const Repo repo = *Open(t.root());
    const auto log = repo.Log(0);
    ASSERT_FALSE(log.has_value());
    for (const bool read : {false, true}) {
      NoteSink sink;
      if (read) sink = [](std::size_t, std::string_view, bool) { ADD_FAILURE() << "a note was read"; };
      const auto listed = repo.logWithNotes(0, Lookup::Batched, sink);
      ASSERT_FALSE(listed.has_value());
      EXPECT_EQ(listed.error().message(), log.error().message());
      EXPECT_TRUE(noChildLeft());
    }
  }
}

}  // namespace
}  // namespace vorl::gitutil
