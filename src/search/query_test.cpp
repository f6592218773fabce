/*
 * Tests field-list parsing and Query's session filters. Each filter case is checked against one
 * dated session and a copy with a zero timestamp. A second table checks that a session's started
 * time, when set, is used for dates instead of its capture time. The last test checks that a regex
 * that fails to compile makes Query::make fail with RE2's message.
 */
#include "search/query.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorl::search {
namespace {

using timeutil::Time;
using timeutil::Zone;

TEST(FieldSet, ParsesNamesAndRefusesUnknownOnes) {
  auto s = FieldSet::parse("prompt,test_output");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->has(Field::Prompt));
  EXPECT_TRUE(s->has(Field::TestOutput));
  EXPECT_FALSE(s->has(Field::Reasoning));
  EXPECT_FALSE(s->has(Field::Agent));
  // All seven names, in any order, parse to the full set.
  EXPECT_EQ(*FieldSet::parse("agent,message,feedback,reasoning,test_output,prompt,text"), FieldSet::all());

  const struct {
    std::string list, want;
  } bad[] = {
      {"prompts", "unknown field \"prompts\""},      {"prompt,,agent", "empty field name"},  {"", "empty field name"},
      {"prompt,author", "unknown field \"author\""}, {"Prompt", "unknown field \"Prompt\""},
  };
  for (const auto& c : bad) {
    auto r = FieldSet::parse(c.list);
    ASSERT_FALSE(r.has_value()) << c.list;
    EXPECT_EQ(r.error().message(),
              c.want + " (fields: prompt, reasoning, test_output, feedback, message, agent, text)");
  }
}

TEST(Query, FiltersSessions) {
  session::Session s;
  s.Agent = "claude-code";
  s.Author = "Ada Lovelace <ada@example.com>";
  s.Timestamp = Time::fromUnix(1000, 0, Zone::utc());
  session::Session undated = s;
  // A default Time is zero, which the date filters treat as undated.
  undated.Timestamp = Time();

  using std::nullopt;
  const struct {
    Filters f;
    bool session, undatedSession;
  } cases[] = {
      {{"", "", nullopt, nullopt}, true, true},
      {{"claude-code", "", nullopt, nullopt}, true, true},
      {{"claude", "", nullopt, nullopt}, false, false},     // the whole label
      {{"Claude-CODE", "", nullopt, nullopt}, true, true},  // in any case
      {{"", "lovelace", nullopt, nullopt}, true, true},
      {{"", "ADA@EXAMPLE", nullopt, nullopt}, true, true},
      {{"", "Babbage", nullopt, nullopt}, false, false},
      {{"", "", 1000, nullopt}, true, false},
      {{"", "", 1001, nullopt}, false, false},
      {{"", "", nullopt, 1000}, true, false},
      {{"", "", nullopt, 999}, false, false},
      {{"", "", 0, 2000}, true, false},
  };
  for (const auto& c : cases) {
    // The pattern plays no part in passes(); it only has to compile.
    auto q = Query::make({"x", false, CaseMode::Smart}, FieldSet::all(), c.f);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->passes(s), c.session) << c.f.agent << c.f.author;
    EXPECT_EQ(q->passes(undated), c.undatedSession) << c.f.agent << c.f.author;
  }

  // A session whose log told its start is dated by it, not by its capture
  // (at 1000), even when it has no capture time.
  session::Session started = s;
  // Started at 500 but captured at 1000: since 600 fails and until 600 passes, so the start time
  // decides.
  started.Started = Time::fromUnix(500, 0, Zone::utc());
  session::Session startedUndated = undated;
  // The start is copied, so the undated copy is dated by its start alone.
  startedUndated.Started = started.Started;
  const std::pair<Filters, bool> byStart[] = {
      {{"", "", 600, nullopt}, false},
      {{"", "", nullopt, 600}, true},
      {{"", "", 400, 500}, true},
  };
  for (const auto& [f, want] : byStart) {
    auto q = Query::make({"x", false, CaseMode::Smart}, FieldSet::all(), f);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->passes(started), want);
    EXPECT_EQ(q->passes(startedUndated), want);
  }
}

TEST(Query, ReportsAPatternThatDoesNotCompile) {
  auto q = Query::make({"a)", true, CaseMode::Smart}, FieldSet::all(), {});
  ASSERT_FALSE(q.has_value());
  // RE2's description of the fault follows the prefix that Matcher::make adds.
  EXPECT_EQ(q.error().message(), "invalid regular expression: unexpected ): a)");
}

}  // namespace
}  // namespace vorl::search
