#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gitutil/note_cases.hpp"
#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {
namespace {

using gitutil::Lookup;
using gitutil::testing::TempRepo;

// The rows, or the text that the page's 500 answer would carry.
std::string describe(const Result<std::vector<listRow>>& rows) {
  if (!rows) return "error: " + rows.error().message();
  std::string out;
  for (const auto& r : *rows) {
    out += r.ShortSHA + " " + r.SHA + " " + r.Date + " " + r.Subject + (r.HasSession ? " [session] " : " [none] ") +
           r.Prompt + "\n";
  }
  return out;
}

// The list page built from the batched lookup has exactly the rows, prompt
// previews and errors of the one built from one lookup per commit.
class ListRowsOn : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ListRowsOn, BatchedMatchesPerCommit) {
  TempRepo t;
  gitutil::testing::noteCases()[GetParam()].build(t);
  const auto repo = gitutil::Open(t.root());
  ASSERT_TRUE(repo.has_value());
  for (const bool all : {false, true}) {
    EXPECT_EQ(describe(listRows(*repo, all, Lookup::Batched)), describe(listRows(*repo, all, Lookup::PerCommit)))
        << (all ? "all" : "sessions only");
  }
}

INSTANTIATE_TEST_SUITE_P(NoteCases, ListRowsOn, ::testing::ValuesIn(gitutil::testing::noteCaseIndexes()),
                         gitutil::testing::noteCaseName);

TEST(ListRows, PreviewsAndEmptyRepository) {
  TempRepo t;
  const auto repo = gitutil::Open(t.root());
  ASSERT_TRUE(repo.has_value());
  for (const Lookup l : {Lookup::Batched, Lookup::PerCommit}) {
    auto rows = listRows(*repo, true, l);
    ASSERT_TRUE(rows.has_value()) << rows.error().message();
    EXPECT_TRUE(rows->empty());
  }

  for (const auto& c : gitutil::testing::noteCases()) {
    if (std::string(c.name) == "notes on some commits") c.build(t);
  }
  auto rows = listRows(*repo, false, Lookup::Batched);
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> prompts;
  for (const auto& r : *rows) prompts.push_back(r.Prompt);
  // Newest first; the note that is not JSON keeps its row with no prompt;
  // the long prompt is cut before the character that byte 120 falls in.
  EXPECT_EQ(prompts, (std::vector<std::string>{"newest", std::string(119, 'x') + "\xE2\x80\xA6", "", "oldest"}));
}

TEST(ListRows, GitRunsDoNotGrowWithTheListing) {
  for (const int commits : {10, 250}) {
    TempRepo t;
    gitutil::testing::importHistory(t, commits, [](int i) { return i % 2 ? gitutil::testing::sessionJSON("\"p\"") : ""; });
    const auto repo = gitutil::Open(t.root());
    ASSERT_TRUE(repo.has_value());
    gitutil::testing::GitCounter count(t.base() / "counter");
    for (const bool all : {false, true}) {
      count.reset();
      ASSERT_TRUE(listRows(*repo, all, Lookup::Batched).has_value());
      // The history, then one read of the notes tree and the listed notes.
      EXPECT_EQ(count.runs(), 2u) << commits << " commits";
    }
  }
}

}  // namespace
}  // namespace vorl::web
