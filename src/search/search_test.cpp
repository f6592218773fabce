/*
 * Tests matchFields and Results on sessions built in memory, with queries in smart case mode.
 * Every session carries the same two-line message, so the message field matches "retry" in all of
 * them and its first line is the subject.
 */
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorl::search {
namespace {

using timeutil::Time;
using timeutil::Zone;

// The query must compile; by default it searches every field.
Query query(const std::string& text, FieldSet fields = FieldSet::all(), Filters f = {}, bool regex = false) {
  auto q = Query::make({text, regex, CaseMode::Smart}, fields, std::move(f));
  EXPECT_TRUE(q.has_value()) << text;
  return std::move(*q);
}

session::Session sessionAt(std::int64_t t, std::string prompt, std::string agent = "claude-code") {
  session::Session s;
  s.Prompt = std::move(prompt);
  s.Agent = std::move(agent);
  s.Message = "Add retry\n\nThe long story.";
  s.Author = "Ada <ada@example.com>";
  s.Timestamp = Time::fromUnix(t, 0, Zone::utc());
  return s;
}

TEST(MatchFields, ListsEachMatchingFieldInOrder) {
  session::Session s = sessionAt(1, "retry the request; RETRY again");
  s.Reasoning = "no match here";
  s.TestOutput = "retry_test passed";
  s.Feedback = "";
  const auto hits = matchFields(query("retry"), s, Offsets::All);
  // "RETRY" at byte 19 matches the lowercase text, giving Prompt spans 0–5 and 19–24. The empty
  // feedback and the non-matching reasoning are skipped, leaving Prompt, TestOutput and Message.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].field, Field::Prompt);
  EXPECT_EQ(hits[0].matches, (std::vector<Span>{{0, 5}, {19, 24}}));
  EXPECT_EQ(hits[0].context, (Snippet{"", "retry", " the request; RETRY again"}));
  EXPECT_EQ(hits[1].field, Field::TestOutput);
  EXPECT_EQ(hits[2].field, Field::Message);

  // Only the first match when only the context is wanted.
  EXPECT_EQ(matchFields(query("retry"), s, Offsets::First)[0].matches, (std::vector<Span>{{0, 5}}));
  // --in narrows the fields.
  const auto onlyTests = matchFields(query("retry", *FieldSet::parse("test_output")), s, Offsets::All);
  ASSERT_EQ(onlyTests.size(), 1u);
  EXPECT_EQ(onlyTests[0].field, Field::TestOutput);
  // The agent is a field too.
  const auto agent = matchFields(query("claude"), s, Offsets::All);
  ASSERT_EQ(agent.size(), 1u);
  EXPECT_EQ(agent[0].field, Field::Agent);
  // A session that fails a filter has no hits.
  EXPECT_TRUE(
      matchFields(query("retry", FieldSet::all(), Filters{"codex", "", std::nullopt, std::nullopt}), s, Offsets::All)
          .empty());
}

TEST(MatchFields, OffsetsCountBytesOfTheRepairedText) {
  // Two invalid bytes become two replacement characters (three bytes each)
  // before the match, as `vorl show` would print them.
  session::Session s = sessionAt(1, "\xff\xfe retry");
  const auto hits = matchFields(query("retry", *FieldSet::parse("prompt")), s, Offsets::All);
  ASSERT_EQ(hits.size(), 1u);
  // The offset 7 is the two three-byte replacement characters plus the space.
  EXPECT_EQ(hits[0].matches, (std::vector<Span>{{7, 12}}));
  EXPECT_EQ(hits[0].context.before, "\xef\xbf\xbd\xef\xbf\xbd ");
  // Matching the replacement character itself.
  EXPECT_EQ(matchFields(query("\xef\xbf\xbd\xef\xbf\xbd"), s, Offsets::All)[0].matches, (std::vector<Span>{{0, 6}}));
}

TEST(RepairUtf8, CopiesOnlyWhenNeeded) {
  std::string buffer;
  const std::string valid = "caf\xc3\xa9 plain ASCII and more text";
  // Valid input comes back as the same view, with its data pointer unchanged and nothing copied.
  EXPECT_EQ(repairUtf8(valid, buffer).data(), valid.data());
  // Each of the three bytes of the invalid sequence gets its own replacement character.
  EXPECT_EQ(repairUtf8("ok \xed\xa0\x80 x", buffer), "ok \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd x");  // a surrogate
  EXPECT_EQ(repairUtf8("12345678\xc3", buffer), "12345678\xef\xbf\xbd");                            // cut short
}

TEST(Results, NewestFirstAndEachSessionOnItsOwn) {
  const auto q = query("retry");
  Results r;
  const std::vector<session::Session> older = {sessionAt(100, "retry one")};
  const std::vector<session::Session> several = {sessionAt(50, "retry first"), sessionAt(300, "nothing"),
                                                 sessionAt(200, "retry third")};
  r.addNote(q, "aaaa", older, "", Offsets::First);
  r.addNote(q, "bbbb", several, "", Offsets::First);
  // The session at 300 whose prompt is "nothing" still matches through its message, so all four
  // sessions count.
  EXPECT_EQ(r.matched(), 4u);  // the message matches in every session
  const auto hits = r.take();
  // Ordered by time: 300 (bbbb, 1), 200 (bbbb, 2), 100 (aaaa, 0), 50 (bbbb, 0); hits from one note
  // are not grouped together.
  ASSERT_EQ(hits.size(), 4u);
  const struct {
    std::string commit;
    std::size_t index;
  } want[] = {{"bbbb", 1}, {"bbbb", 2}, {"aaaa", 0}, {"bbbb", 0}};
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].commit, want[i].commit) << i;
    EXPECT_EQ(hits[i].index, want[i].index) << i;
    EXPECT_EQ(hits[i].sessions, hits[i].commit == "bbbb" ? 3u : 1u);
    EXPECT_EQ(hits[i].subject, "Add retry");
  }
}

TEST(Results, TheLimitKeepsTheNewest) {
  const auto q = query("x", *FieldSet::parse("prompt"));
  Results r(3);
  // Offered in an order that is neither oldest nor newest first; equal
  // times are listed by commit name.
  for (std::int64_t t : {5, 9, 1, 7, 3, 9, 8, 2}) {
    const std::vector<session::Session> one = {sessionAt(t, "x")};
    // The first hit at 9 sees matched() at 1 and is named c9a; the second sees 5 and is named c9b,
    // so the tie is settled by name.
    r.addNote(q, "c" + std::to_string(t) + (t == 9 && r.matched() > 2 ? "b" : "a"), one, "", Offsets::First);
  }
  // With a limit of 3: after 5, 9 and 1 the heap holds 9, 5, 1. Then 7 replaces 1, 3 is dropped,
  // c9b replaces 5, 8 replaces 7, and 2 is dropped, leaving c9a, c9b, c8a while all eight are
  // counted.
  EXPECT_EQ(r.matched(), 8u);
  const auto hits = r.take();
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].commit, "c9a");
  EXPECT_EQ(hits[1].commit, "c9b");
  EXPECT_EQ(hits[2].commit, "c8a");
}

}  // namespace
}  // namespace vorl::search
