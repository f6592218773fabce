#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/log.hpp"
#include "gitutil/note_cases.hpp"

namespace vorl::cli {
namespace {

using gitutil::Lookup;
using gitutil::testing::TempRepo;

struct Listed {
  int code;
  std::string out, err;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
  return os << "exit " << l.code << "\nout:\n" << l.out << "err:\n" << l.err;
}

Listed list(const gitutil::Repo& repo, std::int64_t n, bool all, Lookup lookup) {
  std::ostringstream out, err;
  const int code = listLog(repo, n, all, lookup, out, err);
  return {code, out.str(), err.str()};
}

// The batched lookup prints exactly what one lookup per commit prints:
// every line, marker and error line, and the lines before an error.
class LogListingOn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LogListingOn, BatchedMatchesPerCommit) {
  TempRepo t;
  gitutil::testing::noteCases()[GetParam()].build(t);
  const auto repo = gitutil::Open(t.root());
  ASSERT_TRUE(repo.has_value());
  for (const std::int64_t n : {0, 1, 3, 20}) {
    for (const bool all : {false, true}) {
      const Listed want = list(*repo, n, all, Lookup::PerCommit);
      EXPECT_EQ(list(*repo, n, all, Lookup::Batched), want) << "-n " << n << (all ? " --all" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NoteCases, LogListingOn, ::testing::ValuesIn(gitutil::testing::noteCaseIndexes()),
                         gitutil::testing::noteCaseName);

TEST(LogListing, DamageShowsAfterTheSameLines) {
  // The per-commit reference itself: the missing note object stops the
  // listing after the line of the newer commit that has a note.
  TempRepo t;
  for (const auto& c : gitutil::testing::noteCases()) {
    if (std::string(c.name) == "a note's object is missing") c.build(t);
  }
  const Listed got = list(*gitutil::Open(t.root()), 0, false, Lookup::Batched);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.out, "\xE2\x80\xA2 " + t.git({"log", "-1", "--format=%h  %as  %s", "HEAD~1"}) + "\n");
  EXPECT_TRUE(got.err.starts_with("vorl log: git notes show: exit status 128: fatal: ")) << got.err;
}

TEST(LogListing, GitRunsDoNotGrowWithTheListing) {
  TempRepo t;
  gitutil::testing::importHistory(t, 150, [](int i) { return i % 3 == 0 ? gitutil::testing::sessionJSON("\"p\"") : ""; });
  const auto repo = gitutil::Open(t.root());
  ASSERT_TRUE(repo.has_value());
  gitutil::testing::GitCounter count(t.base() / "counter");
  for (const std::int64_t n : {1, 20, 0}) {
    for (const bool all : {false, true}) {
      count.reset();
      EXPECT_EQ(list(*repo, n, all, Lookup::Batched).code, 0);
      // The history, then one read of the notes tree and the listed notes.
      EXPECT_EQ(count.runs(), 2u) << "-n " << n;
    }
  }
}

}  // namespace
}  // namespace vorl::cli
