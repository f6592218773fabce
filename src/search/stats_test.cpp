#include "search/stats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_store.hpp"

namespace vorl::search {
namespace {

using test::FakeStore;

std::string session(const std::string& agent, const std::string& author, const std::string& timestamp) {
  std::string s = R"({"version": 1, "commit_sha": "", "message": "m", "prompt": "p", "agent": ")" + agent +
                  R"(", "author": ")" + author + "\"";
  if (!timestamp.empty()) s += R"(, "timestamp": ")" + timestamp + "\"";
  return s + "}";
}

TEST(WeekOf, MondayInUtc) {
  struct Case {
    std::int64_t t;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0, "1969-12-29"},           // a Thursday
      {-1, "1969-12-29"},          // the second before
      {4 * 86400, "1970-01-05"},   // the first Monday, at midnight
      {1714953600, "2024-05-06"},  // Monday 2024-05-06 00:00 UTC
      {1714953599, "2024-04-29"},  // the Sunday before, 23:59:59
      {951782400, "2000-02-28"},   // Tuesday 2000-02-29: a leap day
      {-86400 * 365, "1968-12-30"},
  };
  for (const auto& c : cases) EXPECT_EQ(weekOf(c.t), c.want) << c.t;
}

// Four commits over three weeks with a quiet week between; two carry
// notes, and a note of a commit off the branch counts only with `all`.
struct StatsTest : ::testing::Test {
  FakeStore st;
  std::string a, b, c, d;
  void SetUp() override {
    a = st.add("a");
    b = st.add("b");
    c = st.add("c");
    d = st.add("d");
    auto& h = st.data().history;  // newest first: d c b a
    h[3].timestamp = "2024-04-22T09:00:00+00:00";
    h[2].timestamp = "2024-04-23T09:00:00+00:00";
    h[1].timestamp = "2024-05-06T01:00:00+02:00";  // Sunday 23:00 UTC: the week of 04-29
    h[0].timestamp = "2024-05-07T09:00:00Z";
    st.note(
        a, session("codex", "Ada", "2024-04-22T10:00:00Z") + "\n\n" + session("claude", "Bob", "2024-04-24T10:00:00Z"));
    st.note(d, session("claude", "Ada", "2024-05-07T10:00:00Z") + "\n\n" + session("", "Ada", ""));
    st.note("0ff0000000000000000000000000000000000000", session("aider", "Cy", "2024-05-08T10:00:00Z"));
  }
};

TEST_F(StatsTest, BranchWeeksSharesAndRankings) {
  auto s = stats(st, {});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE(s->all);
  EXPECT_EQ(s->commits, 4u);
  EXPECT_EQ(s->noted, 2u);
  EXPECT_EQ(s->sessions, 4u);
  EXPECT_EQ(s->undated, 1u);
  ASSERT_EQ(s->weeks.size(), 3u);
  EXPECT_EQ(s->weeks[0].start, "2024-04-22");
  EXPECT_EQ(s->weeks[0].commits, 2u);
  EXPECT_EQ(s->weeks[0].noted, 1u);
  EXPECT_EQ(s->weeks[0].sessions, 2u);
  EXPECT_EQ(s->weeks[0].agents, (std::vector<Tally>{{"claude", 1}, {"codex", 1}}));
  // The quiet week is there, empty, and the Sunday commit falls in it.
  EXPECT_EQ(s->weeks[1].start, "2024-04-29");
  EXPECT_EQ(s->weeks[1].commits, 1u);
  EXPECT_EQ(s->weeks[1].sessions, 0u);
  EXPECT_EQ(s->weeks[2].start, "2024-05-06");
  EXPECT_EQ(s->weeks[2].commits, 1u);
  EXPECT_EQ(s->weeks[2].noted, 1u);
  EXPECT_EQ(s->agents, (std::vector<Tally>{{"claude", 2}, {"", 1}, {"codex", 1}}));
  EXPECT_EQ(s->authors, (std::vector<Tally>{{"Ada", 3}, {"Bob", 1}}));
}

TEST_F(StatsTest, AllNotesWeeksAndTop) {
  auto s = stats(st, {.all = true, .weeks = 1, .top = 1});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->all);
  EXPECT_EQ(s->sessions, 5u);
  EXPECT_EQ(s->commits, 4u);  // the branch's, as without all
  ASSERT_EQ(s->weeks.size(), 1u);
  EXPECT_EQ(s->weeks[0].start, "2024-05-06");
  EXPECT_EQ(s->weeks[0].agents, (std::vector<Tally>{{"aider", 1}, {"claude", 1}}));
  EXPECT_EQ(s->agents, (std::vector<Tally>{{"claude", 2}}));
  EXPECT_EQ(s->authors, (std::vector<Tally>{{"Ada", 3}}));
}

TEST(Stats, EmptyHistoryAndFailures) {
  FakeStore st;
  auto s = stats(st, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->commits, 0u);
  EXPECT_TRUE(s->weeks.empty());

  // No noted commit on the branch: no note is read, not every note.
  st.add("a");
  st.note("0ff0000000000000000000000000000000000000", session("aider", "Cy", "2024-05-08T10:00:00Z"));
  s = stats(st, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sessions, 0u);

  st.data().failEachNote = "fake: the notes cannot be read";
  EXPECT_FALSE(stats(st, {.all = true}));
  const std::string b = st.add("b");
  st.data().failNoteOf = b;
  EXPECT_FALSE(stats(st, {}));
}

}  // namespace
}  // namespace vorl::search
